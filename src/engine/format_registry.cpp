/*
 * Composes the read and write tables at compile time from the format descriptors and answers
 * lookups over them by extension or by identifier. The searches return the first match, so the
 * Order numbers in the descriptors decide which row wins. A name leads to a row, the row's
 * identifier to a descriptor, and FFInfo follows that path to the routine that fills the
 * information record. The tables are constant, so the lookups share no changing state. The two
 * conversions between frame counts and seconds at the end stand on their own.
 */
#include "engine/format_registry.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "formats/avi.h"
#include "formats/bayer.h"
#include "formats/bmp.h"
#include "formats/flc.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/mpeg.h"
#include "formats/ogg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/sgi.h"
#include "formats/sun.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "formats/voz.h"
#include "formats/wav.h"
#include "formats/xpm.h"

namespace rix {

namespace {

enum : int32_t { locInfo = 1 };

// Every format, indexed by FileFmtID.  Adding a format is its module and
// its line here.
constexpr const FormatDescriptor *Formats[] = {
    nullptr,    &TgaFormat,  &PcxFormat, &BmpFormat,  &GifFormat, &FlcFormat, &AviFormat,
    &VozFormat, &JpegFormat, &PngFormat, &TiffFormat, &MpgFormat, &WavFormat, &SgiFormat,
    &RasFormat, &PnmFormat,  &BayFormat, &XpmFormat,  &Mp2Format, &OggFormat,
};
// Slot 0 holds null so that an identifier indexes the list directly; the size is therefore one
// more than the highest identifier.
static_assert(std::size(Formats) == FFMaxID + 1);

// A missing entry does not compile either: it cannot be read in a constant
// expression.  (Comparing the addresses with null is no constant expression
// when the sanitizers instrument the globals.)
constexpr bool IdsInPlace()
{
    for (FileFmtID id = 1; id <= FFMaxID; ++id)
        if (Formats[id]->Id != id) return false;
    return true;
}
static_assert(IdsInPlace(), "every descriptor stands at its identifier");

constexpr FormatDescriptor EmptyFormat{};

// The rows of one side, in the order the descriptors give them.
template <class Pick>
constexpr int32_t CountRows(Pick pick)
{
    // A row with Order 0 counts as absent; the other rows give the table its size N.
    int32_t n = 0;
    for (FileFmtID id = 1; id <= FFMaxID; ++id)
        for (const FmtRow *row : pick(*Formats[id]))
            if (row->Order != 0) ++n;
    return n;
}

template <size_t N, class Pick>
constexpr std::array<FmtEntry, N> ComposeRows(Pick pick)
{
    std::array<FmtEntry, N> table{};
    // Counts the uses of each position. Exactly N rows are placed, each in 1..N and none twice, so
    // no slot can stay empty. Order 3, for example, fills index 2.
    std::array<int32_t, N> seen{};
    for (FileFmtID id = 1; id <= FFMaxID; ++id) {
        for (const FmtRow *row : pick(*Formats[id])) {
            if (row->Order == 0) continue;
            // A position outside the table or given twice does not compile.
            if (row->Order < 1 || static_cast<size_t>(row->Order) > N || seen[row->Order - 1]++)
                throw "format table positions must be 1..N, each once";
            table[row->Order - 1] = {id, row->Flags, row->Ext, row->ShortName, row->LongName, row->Full};
        }
    }
    return table;
}

// A format may have two read rows but has one write row, so an identifier can occur twice in the
// read table.
constexpr auto ReadRowsOf = [](const FormatDescriptor &d) { return std::array{&d.Read, &d.Read2}; };
constexpr auto WriteRowsOf = [](const FormatDescriptor &d) { return std::array{&d.Write}; };

constexpr int32_t ReadCount = CountRows(ReadRowsOf);
constexpr int32_t WriteCount = CountRows(WriteRowsOf);
static_assert(ReadCount == 19 && WriteCount == 17, "the read table has 19 rows, the write table 17");

constexpr auto ReadRows = ComposeRows<ReadCount>(ReadRowsOf);
constexpr auto WriteRows = ComposeRows<WriteCount>(WriteRowsOf);

inline char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The extension of the final path component, lowered, with a dot appended;
// empty when the component has no dot.
std::string ExtKey(std::string_view name)
{
    // The path is cut first so that a dot in a directory name is not taken for an extension:
    // "a.b/movie" gives an empty key, "clips/Intro.MPG" gives ".mpg.".
    const size_t slash = name.find_last_of("/\\");
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string key(file.substr(dot));
    for (char &c : key) c = Lower(c);
    key += '.';
    return key;
}

// Returns the first row of the identifier in table order, or null; for a format with two read rows
// the one with the lower Order is found.
const FmtEntry *FindRow(std::span<const FmtEntry> table, FileFmtID id)
{
    for (const FmtEntry &row : table)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

const std::span<const FmtEntry> FFReadTable{ReadRows};
const std::span<const FmtEntry> FFWriteTable{WriteRows};

const FormatDescriptor &FFFormat(FileFmtID id)
{
    // Identifier 0 has to be caught here as well, because its slot in the list is null.
    if (id < 1 || id > FFMaxID) return EmptyFormat;
    return *Formats[id];
}

FmtEntry FFFindByExt(std::string_view name, int32_t side)
{
    TraceScope scope("DadOrov.FFFindByExt");
    FmtEntry none{NoValue, 0, "", "", "", ""};
    const std::string key = ExtKey(name);
    if (key.empty() || key == ".") return none;
    for (const FmtEntry &row : side == ffWrite ? FFWriteTable : FFReadTable) {
        // The list gets the same closing dot as the key, so only whole extensions match: in
        // ".jpg.jpeg." the key ".jpeg." is found, while ".jp." is not.
        std::string list(row.ext);
        list += '.';
        if (list.find(key) != std::string::npos) return row;
    }
    return none;
}

FileFmtID FFGetID(std::string_view name, int32_t side)
{
    return FFFindByExt(name, side).id;
}

bool FFCanWrite(FileFmtID id)
{
    return FindRow(FFWriteTable, id) != nullptr;
}

int32_t FFGetFlags(FileFmtID id, int32_t side)
{
    const FmtEntry *row = FindRow(side == ffWrite ? FFWriteTable : FFReadTable, id);
    return row ? row->flags : NoValue;
}

int32_t FFGetFlagsFor(std::string_view name, FileFmtID id, int32_t side)
{
    const FmtEntry byName = FFFindByExt(name, side);
    return byName.id == id ? byName.flags : FFGetFlags(id, side);
}

const char *FFFullName(FileFmtID id)
{
    const FmtEntry *row = FindRow(FFReadTable, id);
    return row ? row->full : "";
}

void FFInfo(const std::string &name, FileFmtID id, FmtInfo &info)
{
    Monitored("DadOrov.FFInfo", [&] {
        // Clearing comes first because the tests for empty codec texts below rely on it when a
        // module sets no codec.
        std::memset(&info, 0, sizeof info);
        if (id == NoValue) id = FFGetID(name, ffRead);
        // A format without a read row (the MPEG audio writer) is read under
        // another identifier.
        const FormatDescriptor &fmt = FFFormat(id);
        // A format's own Info routine takes precedence over the one of its movie module.
        const FFInfoFn fill = !fmt.Readable() ? nullptr : fmt.Info ? fmt.Info : fmt.Movie ? fmt.Movie->Info : nullptr;
        // (14, 2): no format reads the file.
        if (!fill) ErrRaise(MovieFmtErr::Write, locInfo);
        fill(name, info);
        info.Fmt = id;
        FFSetText(info.FormatName, FFFullName(id));
        if (info.VideoCodec[0] == 0) FFSetText(info.VideoCodec, "Uncompressed, full frames");
        if (info.AudioCodec[0] == 0) FFSetText(info.AudioCodec, "PCM, uncompressed");
    });
}

int32_t FFCompatibleBpp(FileFmtID id, int32_t bpp)
{
    return FFCompatibleBpp(FFFormat(id), bpp);
}

void FFInit(FileFmtID id, FFInitRec &ffi, Qimg *img, int32_t align)
{
    FFInit(FFFormat(id), ffi, img, align);
}

double FramesToSeconds(double count, double rate)
{
    // 50 frames at rate 25 give 2.0 seconds; a count or rate of zero or less gives 0, which also
    // keeps the division from zero.
    return count > 0 && rate > 0 ? count / rate : 0.0;
}

int32_t SecondsToFrames(double seconds, double rate)
{
    // The negated comparisons also turn NaN into 0. Part frames are dropped: 1.99 seconds at rate
    // 25 are 49.75, so 49. The upper limit is applied before the cast, since converting a double
    // outside the integer range is undefined.
    if (!(seconds > 0) || !(rate > 0)) return 0;
    const double v = std::trunc(seconds * rate);
    if (v >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(v);
}

}  // namespace rix
