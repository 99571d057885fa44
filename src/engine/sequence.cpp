/*
 * Takes file names apart around their last number and joins them again, so that a run of numbered
 * files can be walked by arithmetic on that number. SeqSplit yields the parts that SeqNumberName
 * puts back together, and SeqName does the same for a filled SeqRec. SeqCheck uses this naming to
 * ask whether a further file belongs to a run.
 */
#include "engine/sequence.h"

#include "core/error.h"
#include "engine/universal_file.h"

namespace rix {

namespace {

constexpr size_t ExtMax = 254;
// More digits than this are read as this many: the number stays well inside
// 64 bits whatever a name holds.
constexpr size_t NumberDigitsMax = 18;

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool SeqSplit(std::string_view name, bool allowNeg, std::string &prefix, int32_t &digits, int64_t &number,
              std::string &ext)
{
    TraceScope scope("DadOrov.SeqSplit");
    // Only the part after the last slash is searched, so digits in a directory name are not taken
    // for the number.
    const size_t slash = name.find_last_of("/\\");
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    prefix.assign(dir);
    ext.clear();
    std::string digitText;
    bool seen = false, negative = false;
    // Walks from the right: d/shot12_003.tga gives ext .tga, then digits 003, and the underscore
    // ends the walk with prefix d/shot12_. A file name that starts with its number has no such end
    // and keeps the directory alone as prefix.
    for (size_t i = file.size(); i-- > 0;) {
        const char c = file[i];
        if (IsDigit(c)) {
            digitText.insert(digitText.begin(), c);
            seen = true;
        } else if (allowNeg && !negative && c == '-') {
            negative = true;
        } else if (!seen) {
            if (ext.size() < ExtMax)
                ext.insert(ext.begin(), c);
            else
                ext = std::string(1, c) + ext.substr(0, ExtMax - 1);
        } else {
            prefix.assign(dir);
            prefix.append(file.substr(0, i + 1));
            break;
        }
    }
    digits = static_cast<int32_t>(digitText.size());
    number = 0;
    for (size_t i = 0; i < digitText.size() && i < NumberDigitsMax; ++i) number = number * 10 + (digitText[i] - '0');
    if (negative) number = -number;
    if (!seen) {
        const size_t dot = file.rfind('.');
        const std::string_view e = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
        ext.assign(e);
        prefix.assign(dir);
        prefix.append(file.substr(0, file.size() - e.size()));
    }
    return seen;
}

std::string SeqNumberName(std::string_view prefix, std::string_view ext, int64_t k, int32_t digits)
{
    // Negating as unsigned is defined even for the smallest int64_t, whose magnitude has no signed
    // form. With k -7 and digits 4 the name gets -0007.
    const uint64_t magnitude = k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    std::string number = std::to_string(magnitude);
    if (digits > static_cast<int32_t>(number.size()) && digits <= 255)
        number.insert(number.begin(), static_cast<size_t>(digits) - number.size(), '0');
    std::string name(prefix);
    if (k < 0) name += '-';
    name += number;
    name += ext;
    return name;
}

std::string SeqName(const SeqRec &seq, int64_t n)
{
    TraceScope scope("DadOrov.SeqName");
    return SeqNumberName(seq.Prefix, seq.Ext, seq.First + n - 1, seq.Digits);
}

bool SeqCheck(std::string_view prefix, std::string_view ext, int64_t k, int64_t &size, const UniFileInfo &first,
              int32_t digits)
{
    TraceScope scope("DadOrov.SeqCheck");
    const std::string name = SeqNumberName(prefix, ext, k, digits);
    FmtInfo info;
    MonCatchNext();
    FFInfo(name, NoValue, info);
    size = info.FileSize;
    // ErrNone is tested first, so the fields of a failed call are not compared. size is set either
    // way and means something only when the result is true.
    const bool ok = ErrNone() && info.Width == first.Width && info.Height == first.Height &&
                    info.BitsPerPixel == first.BitsPerPixel && first.FrameCount == 1 && first.VideoReadable != 0;
    // A member that is missing or different ends the sequence; it is not a
    // failure of the caller.
    ErrClear();
    return ok;
}

}  // namespace rix
