// Numbered sequences: runs of still image files whose names differ only in a
// number (clip0001.tga, clip0002.tga, ...), handled as one source or target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format_registry.h"

namespace rix {

struct UniFileInfo;  // engine/universal_file.h

struct SeqRec {
    FFText Prefix;   // directory and the part of the name before the number
    FFText Ext;      // the part after the number, extension included
    int64_t First;   // number of member 1
    int32_t Count;   // members found, or written so far
    int32_t Digits;  // width of the number field (zero-padded, never cut)
};

// Splits name at the last group of digits of its file-name part.  Returns
// whether there is one; without one, prefix is the name without its
// extension and ext the extension.  With allowNeg the first minus sign met
// from the right is the number's sign.
bool SeqSplit(std::string_view name, bool allowNeg, std::string &prefix, int32_t &digits, int64_t &number,
              std::string &ext);
// The name of number k: prefix, the digits of |k| zero-padded to digits (a
// minus sign before them when k < 0), ext.
std::string SeqNumberName(std::string_view prefix, std::string_view ext, int64_t k, int32_t digits);
// The name of member n (1-based).
std::string SeqName(const SeqRec &seq, int64_t n);
// Whether the file numbered k exists and matches first (width, height, depth;
// first a readable single image); size receives its file size.  Leaves no
// error behind.
bool SeqCheck(std::string_view prefix, std::string_view ext, int64_t k, int64_t &size, const UniFileInfo &first,
              int32_t digits);

}  // namespace rix
