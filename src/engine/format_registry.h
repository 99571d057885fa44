// The format registry: the read and write tables that map file-name
// extensions to format identifiers, composed at compile time from the
// format descriptors of the modules (formats/format.h), the lookups over
// them, and the dispatcher FFInfo of the information record FmtInfo.
//
// The list of descriptors in format_registry.cpp is the one place that names
// every format; everything else asks FFFormat(id) what a format can do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/format.h"
#include "rix.h"

namespace rix {

struct FmtEntry {
    FileFmtID id;
    int32_t flags;
    const char *ext;  // extensions with their leading dots, concatenated
    const char *shortName;
    const char *longName;
    const char *full;  // short name, ", ", long name (as shown to hosts)
};

// The tables in lookup order.
extern const std::span<const FmtEntry> FFReadTable;
extern const std::span<const FmtEntry> FFWriteTable;

// The descriptor of an identifier; an identifier outside 1..19 gives an
// empty descriptor (no rows, no operations).
const FormatDescriptor &FFFormat(FileFmtID id);

FmtEntry FFFindByExt(std::string_view name, int32_t side);
FileFmtID FFGetID(std::string_view name, int32_t side);
bool FFCanWrite(FileFmtID id);
int32_t FFGetFlags(FileFmtID id, int32_t side);
// The flags of the row a file of format id is known by: the row its name's
// extension finds when that row belongs to id (an ".mp3" name takes the
// sound row of MPEG), else the first row of id.
int32_t FFGetFlagsFor(std::string_view name, FileFmtID id, int32_t side);
// The full read-table name of an identifier, empty when there is none.
const char *FFFullName(FileFmtID id);
void FFInfo(const std::string &name, FileFmtID id, FmtInfo &info);
int32_t FFCompatibleBpp(FileFmtID id, int32_t bpp);
void FFInit(FileFmtID id, FFInitRec &ffi, Qimg *img, int32_t align);

double FramesToSeconds(double count, double rate);
int32_t SecondsToFrames(double seconds, double rate);

}  // namespace rix
