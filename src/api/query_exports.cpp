// Format queries: the writable format of an output name, and what a file is.
#include <cstring>

#include "api/call_frame.h"
#include "api/driver.h"
#include "engine/format_registry.h"
#include "engine/universal_file.h"
#include "formats/movie_module.h"

namespace rix::api {

namespace {

// Copies text into a fixed field whose size the compiler deduces from the array. At most N - 1
// characters are taken and a zero always follows: "abcdef" in a field of 5 becomes "abcd". A null
// text gives an empty string. The source is read no further than those N - 1 characters.
template <size_t N>
void CopyText(char (&field)[N], const char *text)
{
    const size_t n = text ? strnlen(text, N - 1) : 0;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void CopyInfo(const UniFileInfo &u, RixFileInfo &r)
{
    CopyText(r.Name, u.Name);
    CopyText(r.FormatName, u.FormatName);
    // The host's record holds the size as a double, which is exact for whole numbers up to 2 to
    // the power 53.
    r.FileSize = static_cast<double>(u.FileSize);
    r.HasVideo = u.HasVideo ? RIX_TRUE : RIX_FALSE;
    r.VideoReadable = u.VideoReadable ? RIX_TRUE : RIX_FALSE;
    CopyText(r.VideoCodec, u.VideoCodec);
    r.FrameCount = u.FrameCount;
    r.Duration = u.Duration;
    r.VideoBytes = u.VideoBytes;
    r.FrameRate = u.FrameRate;
    r.Width = u.Width;
    r.Height = u.Height;
    r.BytesPerPixel = u.BytesPerPixel;
    r.BitsPerPixel = u.BitsPerPixel;
    r.HasAudio = u.HasAudio ? RIX_TRUE : RIX_FALSE;
    r.AudioReadable = u.AudioReadable ? RIX_TRUE : RIX_FALSE;
    CopyText(r.AudioCodec, u.AudioCodec);
    r.SampleCount = u.SampleCount;
    r.SndDuration = u.SndDuration;
    r.SndBytes = u.SndBytes;
    r.SampleRate = u.SampleRate;
    r.Channels = u.Channels;
    r.BitsPerSample = u.BitsPerSample;
    r.BlockAlign = u.BlockAlign;
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" int32_t RIXAPI RixGetFileFmtID(const char *name)
{
    // NoValue is passed as the answer for a failed call; it is also the mark a new conversion
    // record carries for having no format.
    return ApiCallR("rixmain.RixGetFileFmtID", int32_t{NoValue}, [&] { return GetFileFmtID(name); });
}

extern "C" void RIXAPI RixGetFileInfo(const char *name, RixFileInfo *info, RixBool sequence)
{
    ApiCall("rixmain.RixGetFileInfo", [&] {
        // Checked before the query, so no file is examined when there is nowhere to put the
        // answer.
        ApiRequire(info);
        UniFileInfo u;
        // CopyInfo copies every field it knows, so the source is cleared first: whatever UniInfo
        // leaves unset reaches the host as 0 or an empty string.
        std::memset(static_cast<void *>(&u), 0, sizeof u);
        UniInfo(LogStr(name), u, sequence ? 2147483647 : 1, false);
        CopyInfo(u, *info);
    });
}

extern "C" RixBool RIXAPI RixGetFormatRow(int32_t side, int32_t index, RixFormatRow *row)
{
    return ApiCallR("rixmain.RixGetFormatRow", RixBool{RIX_FALSE}, [&] {
        ApiLine("RixGetFormatRow: ", LogInt(side), ", ", LogInt(index), ", ", LogPtr(row));
        RixFormatRow &r = *ApiRequire(row);
        // Cleared before side and index are tested, so a refused request leaves an empty row and
        // not the contents of an earlier call.
        std::memset(&r, 0, sizeof r);
        if (side != ffRead && side != ffWrite) return RixBool{RIX_FALSE};
        const std::span<const FmtEntry> table = side == ffWrite ? FFWriteTable : FFReadTable;
        // Rows are numbered from 0 without gaps, so a host can list a table by counting up until
        // it gets RIX_FALSE.
        if (index < 0 || static_cast<size_t>(index) >= table.size()) return RixBool{RIX_FALSE};
        const FmtEntry &e = table[static_cast<size_t>(index)];
        const FormatDescriptor &fmt = FFFormat(e.id);
        r.FileFmtID = e.id;
        r.Flags = e.flags;
        // A file is read through the descriptor of the row's identifier; the
        // MPEG audio writer has a descriptor of its own.
        r.CanRead = fmt.Readable() && (fmt.Info || fmt.Movie) ? RIX_TRUE : RIX_FALSE;
        // The flag needs both permission and a routine to do the work: Save, or a movie module
        // with Create. Movie is tested first because it may be null.
        r.CanWrite = fmt.Writable() && (fmt.Save || (fmt.Movie && fmt.Movie->Create)) ? RIX_TRUE : RIX_FALSE;
        CopyText(r.Ext, e.ext);
        CopyText(r.ShortName, e.shortName);
        CopyText(r.LongName, e.longName);
        CopyText(r.FullName, e.full);
        return RixBool{RIX_TRUE};
    });
}

extern "C" int32_t RIXAPI RixCodecsInit(int32_t fmt, int32_t width, int32_t height, int32_t bpp)
{
    return ApiCallR("rixmain.RixCodecsInit", int32_t{0},
                    [&] { return FFCodecCount(static_cast<FileFmtID>(fmt), width, height, bpp); });
}

extern "C" int32_t RIXAPI RixCodecsGetInfo(int32_t index, RixCodecInfo *info, int32_t fmt)
{
    // FFCodecInfo fills the record through a reference, so the pointer is checked while the
    // argument is formed.
    return ApiCall("rixmain.RixCodecsGetInfo",
                   [&] { FFCodecInfo(static_cast<FileFmtID>(fmt), index, *ApiRequire(info)); });
}
