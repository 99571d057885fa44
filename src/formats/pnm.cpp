#include "formats/pnm.h"

#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

PnmModule PnmState;

namespace {

enum : int32_t {
    locMagic = 1,
    locEnd = 2,
    locHeader = 3,
    locUnsupported = 4,
    locLoadArgs = 5,
    locLoadAlloc = 6,
    locRows = 7,
    locSample = 8,
    locSaveAlloc = 9
};

constexpr int32_t PnmBufferBytes = 4096;
constexpr int32_t PnmSideMin = 4, PnmSideMax = 4096;
constexpr int64_t PnmLargestValue = 0x7FFFFFFF;
constexpr int32_t PnmMaxValueMost = 65535;

bool IsSpace(int c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// The file read through a buffer of its own from the current position,
// counting the characters consumed.
struct PnmText {
    int32_t handle;
    int64_t consumed = 0;
    int32_t len = 0, pos = 0;
    uint8_t buf[PnmBufferBytes];

    explicit PnmText(int32_t h) : handle(h) {}
    // The next character, or -1 at the end of the file.
    int Get()
    {
        if (pos == len) {
            len = static_cast<int32_t>(FReadAvail(handle, buf, PnmBufferBytes));
            pos = 0;
            if (len <= 0) {
                len = 0;
                return -1;
            }
        }
        ++consumed;
        return buf[pos++];
    }
    // The same where the file must go on: its end raises (7, 9).
    int Need()
    {
        const int c = Get();
        if (c < 0) ErrRaise(ImgErr::DataCorrupted, locEnd);
        return c;
    }
    // The first character after white space and comments (a comment runs
    // to the end of its line and counts as white space).
    int SkipSpace()
    {
        for (;;) {
            int c = Need();
            if (c == '#') {
                while (c != 10 && c != 13) c = Need();
                continue;
            }
            if (!IsSpace(c)) return c;
        }
    }
    // A decimal number ended by white space, a comment or the end of the
    // file; the white space that ends it is consumed.  A character that is
    // not a digit or a value above most raises err.
    int64_t Number(ImgErr err, int32_t loc, int64_t most)
    {
        int c = SkipSpace();
        int64_t v = 0;
        for (;;) {
            if (c < '0' || c > '9') ErrRaise(err, loc);
            v = v * 10 + (c - '0');
            if (v > most) ErrRaise(err, loc);
            c = Get();
            if (c < 0 || IsSpace(c)) return v;
            if (c == '#') {
                while (c >= 0 && c != 10 && c != 13) c = Get();
                return v;
            }
        }
    }
};

// The shift that widens samples of a maximum value up to 255 to 8 bits:
// 7 - c for the first c from 7 down to 1 with (m >> c) not zero, else 0.
int32_t ShiftOf(int32_t m)
{
    for (int32_t c = 7; c >= 1; --c)
        if ((m >> c) != 0) return 7 - c;
    return 0;
}

// Samples to bytes: for maximum values up to 255 by a table of the shifted
// values, above 255 scaled; samples above the maximum count as it.
struct SampleMap {
    uint8_t table[256];
    int32_t max;
    explicit SampleMap(const PNMLayout &lay) : max(lay.MaxValue)
    {
        for (int32_t v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(((v < max ? v : max) << lay.Shift) & 255);
    }
    uint8_t operator()(int64_t v) const
    {
        if (max <= 255) return table[v < 255 ? v : 255];
        const int64_t s = v < max ? v : max;
        return static_cast<uint8_t>((s * 255 + max / 2) / max);
    }
};

void LoadBinary(ImgFile &imgf, const PNMLayout &lay, Qimg &ih)
{
    const int32_t w = imgf.Width;
    const SampleMap map(lay);
    const bool wide = lay.MaxValue > 255;
    if (lay.Kind == 4) {
        ForEachStoredRow(imgf, (int64_t{w} + 7) / 8, (int64_t{w} + 7) / 8, [&](int32_t y, const uint8_t *line) {
            uint8_t *d = ih.Data + int64_t{y} * w;
            for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((line[x >> 3] >> (7 - (x & 7))) & 1);
        });
        return;
    }
    if (lay.MaxValue == 255) {
        // The stored rows are the image's, but for the order of red and blue.
        Dsk2Mem_(imgf, ih.Data, 0);
        if (lay.Channels == 3) SwapRedBlue(ih.Data, int64_t{w} * imgf.Height);
        return;
    }
    const int64_t samples = int64_t{w} * lay.Channels, lineBytes = samples * (wide ? 2 : 1);
    ForEachStoredRow(imgf, lineBytes, lineBytes, [&](int32_t y, const uint8_t *line) {
        uint8_t *d = ih.Data + y * samples;
        if (wide) {
            for (int64_t i = 0; i < samples; ++i) d[i] = map((line[2 * i] << 8) | line[2 * i + 1]);
        } else {
            for (int64_t i = 0; i < samples; ++i) d[i] = map.table[line[i]];
        }
        if (lay.Channels == 3) SwapRedBlue(d, w);
    });
}

void LoadAscii(ImgFile &imgf, const PNMLayout &lay, Qimg &ih)
{
    FSeek(imgf.Handle, imgf.DataOffset);
    PnmText t(imgf.Handle);
    const int64_t pixels = int64_t{imgf.Width} * imgf.Height;
    if (lay.Kind == 1) {
        // Bits need no white space between them.
        for (int64_t i = 0; i < pixels; ++i) {
            const int c = t.SkipSpace();
            if (c != '0' && c != '1') ErrRaise(ImgErr::DataCorrupted, locSample);
            ih.Data[i] = static_cast<uint8_t>(c - '0');
        }
        return;
    }
    const SampleMap map(lay);
    uint8_t *d = ih.Data;
    for (int64_t i = 0; i < pixels; ++i, d += lay.Channels) {
        for (int32_t c = 0; c < lay.Channels; ++c) {
            // Red, green, blue in the file; blue, green, red in the image.
            const int32_t at = lay.Channels == 3 ? 2 - c : 0;
            d[at] = map(t.Number(ImgErr::DataCorrupted, locSample, PnmLargestValue));
        }
    }
}

}  // namespace

void PNMOpen_(ImgFile &imgf, const std::string &name, PNMLayout *layout)
{
    Monitored("FF_PNM.PNMOpen_", [&] {
        PNMLayout lay{};
        ImgFileOpen(imgf, name, nullptr, 0);
        PnmText t(imgf.Handle);
        if (t.Get() != 'P') ErrRaise(ImgErr::InvalidFormat, locMagic);
        const int kind = t.Need();
        lay.Kind = kind >= '1' && kind <= '9' ? kind - '0' : 0;
        const bool known = lay.Kind >= 1 && lay.Kind <= 6;
        int32_t width = 0, height = 0;
        if (known) {
            lay.Ascii = lay.Kind <= 3;
            lay.Channels = lay.Kind == 3 || lay.Kind == 6 ? 3 : 1;
            // The magic ends with white space or a comment.
            const int after = t.Need();
            if (after == '#') {
                for (int c = after; c != 10 && c != 13;) c = t.Need();
            } else if (!IsSpace(after)) {
                ErrRaise(ImgErr::HeaderInvalid, locHeader);
            }
            width = static_cast<int32_t>(t.Number(ImgErr::HeaderInvalid, locHeader, PnmLargestValue));
            height = static_cast<int32_t>(t.Number(ImgErr::HeaderInvalid, locHeader, PnmLargestValue));
            lay.MaxValue = 1;
            if (lay.Kind != 1 && lay.Kind != 4) {
                lay.MaxValue = static_cast<int32_t>(t.Number(ImgErr::HeaderInvalid, locHeader, PnmMaxValueMost));
                if (lay.MaxValue == 0) ErrRaise(ImgErr::HeaderInvalid, locHeader);
            }
            lay.Shift = lay.MaxValue <= 255 ? ShiftOf(lay.MaxValue) : 0;
        }
        const bool supported =
            known && width >= PnmSideMin && width <= PnmSideMax && height >= PnmSideMin && height <= PnmSideMax;
        imgf.Supported = FFFlag(supported);
        imgf.DataOffset = t.consumed;
        ImgFileSetSize(imgf, width, height, known ? 8 * lay.Channels : 0);
        if (layout) *layout = lay;
    });
}

void PNMInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_PNM.PNMInfo", [&] {
        ImgFile imgf;
        PNMLayout lay;
        PNMOpen_(imgf, name, &lay);
        ImgFileDescribe(imgf, info);
        FFSetText(info.VideoCodec, lay.Ascii ? "Ascii encoded" : "Binary encoded");
        info.HasVideo = FFFlag(imgf.Width > 0);
        ImgFileClose(imgf);
    });
}

void PNMLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_PNM.PNMLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        PNMLayout lay;
        PNMOpen_(imgf, name, &lay);
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        // The samples must be in the file before anything is allocated: an
        // ASCII sample takes a character and (but the last) white space.
        const int64_t pixels = int64_t{imgf.Width} * imgf.Height, samples = pixels * lay.Channels;
        const int64_t left = imgf.FileSize - imgf.DataOffset;
        if (lay.Ascii) {
            if (left < (lay.Kind == 1 ? pixels : 2 * samples - 1)) ErrRaise(ImgErr::DataCorrupted, locRows);
        } else {
            const int64_t lineBytes = lay.Kind == 4 ? (int64_t{imgf.Width} + 7) / 8
                                                    : int64_t{imgf.Width} * lay.Channels * (lay.MaxValue > 255 ? 2 : 1);
            if (!RowsFit(imgf.DataOffset, lineBytes, imgf.Height, lineBytes, imgf.FileSize))
                ErrRaise(ImgErr::DataCorrupted, locRows);
        }
        Qimg ih{};
        _imgalloc_(&ih, imgf.Width, imgf.Height, "FF_PNM.PNMLoad.img", locLoadAlloc, imgf.BitsPerPixel);
        std::memset(ih.Palette, 0, sizeof ih.Palette);
        if (lay.Kind == 1 || lay.Kind == 4)
            std::memset(ih.Palette, 255, 3);  // 0 white, 1 black
        else if (lay.Channels == 1)
            PalGrey(ih.Palette);
        if (lay.Ascii)
            LoadAscii(imgf, lay, ih);
        else
            LoadBinary(imgf, lay, ih);
        ImgAdopt(img, &ih);
        ImgFileClose(imgf);
    });
}

void PNMSave(const std::string &name, Qimg *img)
{
    Monitored("FF_PNM.PNMSave", [&] {
        FFInitRec ffi;
        FFInit(PnmFormat, ffi, img, 1);
        const Qimg *src = ffi.img;
        const int32_t w = src->Width, h = src->Height;
        const bool ascii = PnmState.Ascii != 0;
        const std::string head =
            std::string(ascii ? "P3" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        int32_t handle = 0;
        // Creating the file replaces an older file of the name.
        FOpen(handle, name, fmWrite | fmCreate);
        FWrite(handle, head.data(), static_cast<int64_t>(head.size()));
        // A value takes at most three digits and its line feed.
        const int64_t rowBytes = int64_t{w} * 3, most = ascii ? 4 * rowBytes : rowBytes;
        WriteStage stage;
        WriteStageOpen(stage, handle, most, "FF_PNM.PNMSave.tmpdata");
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t *p = src->Data + y * rowBytes;
            uint8_t *out = WriteStageRoom(stage, most), *o = out;
            if (!ascii) {
                SwapRedBlueCopy(p, out, w);
                WriteStageCommit(stage, rowBytes);
                continue;
            }
            for (int32_t x = 0; x < w; ++x, p += 3) {
                const uint8_t rgb[3] = {p[2], p[1], p[0]};
                for (const uint8_t v : rgb) {
                    if (v >= 100) *o++ = static_cast<uint8_t>('0' + v / 100);
                    if (v >= 10) *o++ = static_cast<uint8_t>('0' + v / 10 % 10);
                    *o++ = static_cast<uint8_t>('0' + v % 10);
                    *o++ = '\n';
                }
            }
            WriteStageCommit(stage, o - out);
        }
        WriteStageClose(stage);
        FClose(handle);
        FFDone(ffi);
    });
}

void PNMHandOver_(const FmtHandOver &options)
{
    PnmState.Ascii = FFFlag(options.Codec != 0);
}

bool PNMProbe_(std::span<const uint8_t> head)
{
    return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
           (IsSpace(head[2]) || head[2] == '#');
}

}  // namespace rix
