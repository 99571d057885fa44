#include "formats/gif.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/byte_reader.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "image/image.h"
#include "image/palette.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpenNil = 1,
    locOpenSignature = 2,
    locOpenHeader = 3,
    locOpenScreen = 4,
    locScanAlloc = 5,
    locScanTable = 6,
    locScanFrame = 7,
    locLoadEnd = 8,
    locLoadNil = 9,
    locLoadNotOpen = 10,
    locLoadImage = 11,
    locLoadHeader = 12,
    locLoadPlace = 13,
    locLoadData = 14,
    locLoadAlloc = 15,
    locLoadDecode = 16,
    locLoadPrev = 17,
    locLoadRange = 18,
    locCacheAlloc = 19
};

constexpr uint8_t GifExtension = 0x21;
constexpr uint8_t GifImage = 0x2C;
constexpr uint8_t GifTrailer = 0x3B;
constexpr uint8_t GifControlLabel = 0xF9;
constexpr int64_t GifHeaderSize = 13;
constexpr int64_t GifDescriptorSize = 10;
constexpr int64_t ScanBufferSize = 65536;

// Descriptor flags.
constexpr uint8_t GifHasTable = 0x80;
constexpr uint8_t GifInterlaced = 0x40;
// Control flags.
constexpr uint8_t GifTransparentFlag = 0x01;

// Screens and frames: an LZW code of at most 12 bits stands for at most 4096
// pixels, so a file cannot describe more than 4096 pixels per byte; a
// screen much larger than that is a damaged header, not a picture.
constexpr int64_t MaxPixels = int64_t{1} << 28;
constexpr int64_t PixelsPerByte = 4096;
constexpr int64_t ScreenAllowance = int64_t{1} << 24;

// The module's state: the one-entry cache of the last file fully scanned
// (its lower-case name, size and last-write time, what the scan found), so
// that opening a file just described does not scan it again.
struct GifCache {
    std::mutex lock;
    bool valid = false;
    std::string name;
    int64_t size = 0;
    int64_t time = 0;
    int32_t frames = 0;
    double frameRate = 0;
    bool sprites = false;
    int32_t firstRight = 0, firstBottom = 0;
    std::array<GifFramePos, GifMaxFrames> pos{};
    int64_t scans = 0;
};
GifCache gGifCache;

std::string LowerName(const std::string &name)
{
    std::string s = name;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

int64_t FileTime(const std::string &name)
{
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(name, ec);
    return ec ? 0 : static_cast<int64_t>(t.time_since_epoch().count());
}

// Colour tables of the file: red, green, blue; the palette: blue, green, red.
void ConvertTable(const uint8_t *rgb, int32_t count, uint8_t *palette)
{
    std::memset(palette, 0, 768);
    for (int32_t i = 0; i < count; ++i) {
        palette[3 * i] = rgb[3 * i + 2];
        palette[3 * i + 1] = rgb[3 * i + 1];
        palette[3 * i + 2] = rgb[3 * i];
    }
}

// ------------------------------------------------------------- scanning

// Reads the file forward through the scan buffer.
struct ScanReader {
    int32_t handle;
    uint8_t *buf;
    int64_t bufPos = 0;  // file position of buf[0]
    int64_t fill = 0, at = 0;
    int64_t fileSize;

    int64_t Pos() const { return bufPos + at; }
    bool Refill()
    {
        bufPos += at;
        fill -= at;
        if (fill > 0) std::memmove(buf, buf + at, static_cast<size_t>(fill));
        at = 0;
        const int64_t want = std::min(ScanBufferSize - fill, fileSize - (bufPos + fill));
        if (want > 0) fill += FReadAvail(handle, buf + fill, want);
        return fill > 0;
    }
    // Next byte, or -1 at the end of the file.
    int32_t Byte()
    {
        if (at >= fill && !Refill()) return -1;
        if (at >= fill) return -1;
        return buf[at++];
    }
    // Skips n bytes; false when the file ends first.
    bool Skip(int64_t n)
    {
        if (n > fileSize - Pos()) {
            bufPos = fileSize;
            at = fill = 0;
            return false;
        }
        if (n <= fill - at) {
            at += n;
            return true;
        }
        // Past the buffer: read on from there (the file's position stays
        // at bufPos + fill).
        bufPos = Pos() + n;
        at = fill = 0;
        FSeek(handle, bufPos);
        return true;
    }
    bool Bytes(uint8_t *dst, int64_t n)
    {
        for (int64_t i = 0; i < n; ++i) {
            const int32_t b = Byte();
            if (b < 0) return false;
            dst[i] = static_cast<uint8_t>(b);
        }
        return true;
    }
    // Passes data sub-blocks up to the terminator; false at the end of the file.
    bool SkipSubBlocks()
    {
        for (;;) {
            const int32_t n = Byte();
            if (n < 0) return false;
            if (n == 0) return true;
            if (!Skip(n)) return false;
        }
    }
};

struct ScanResult {
    int32_t frames = 0;
    int64_t delaySum = 0;
    uint16_t firstDelay = 0;
    bool sprites = false;
    int32_t firstRight = 0, firstBottom = 0;
};

// Makes room for entry n of the position table.
void GIFChk4ImgFPos_(GifFile *gf, int32_t n, int32_t &capacity)
{
    if (n < capacity) return;
    capacity = std::max<int32_t>(256, std::min<int32_t>(capacity * 2, GifMaxFrames));
    MemAlloc(gf->ImgFPos, int64_t{capacity} * static_cast<int64_t>(sizeof(GifFramePos)), locScanTable,
             "FF_GIF.GIFChk4ImgFPos_.GIFCached.ImgFPosBlk[requested_blk]");
}

// Walks the blocks after the screen descriptor and its colour table,
// recording each image; extensions are passed over, a control extension
// belongs to the image after it.  Ends at the trailer, at the end of the
// file or at a byte that starts no block.
ScanResult GIFGetImgHdrs_(GifFile *gf, int64_t start, bool quick)
{
    ScanResult res;
    uint8_t *buf = nullptr;
    MemAlloc(buf, ScanBufferSize, locScanAlloc, "FF_GIF.GIFOpen.GIFCmpsBuf");
    FSeek(gf->Handle, start);
    ScanReader r{gf->Handle, buf, start, 0, 0, gf->FileSize};
    int32_t capacity = 0;
    uint8_t control = 0, transparent = 0;
    uint16_t delay = 0;
    for (;;) {
        const int32_t b = r.Byte();
        if (b < 0 || b == GifTrailer) break;
        if (b == GifExtension) {
            const int32_t label = r.Byte();
            if (label < 0) break;
            if (label == GifControlLabel) {
                uint8_t cb[5];
                if (!r.Bytes(cb, 1)) break;
                if (cb[0] >= 4) {
                    if (!r.Bytes(cb + 1, 4)) break;
                    control = cb[1];
                    delay = static_cast<uint16_t>(cb[2] | (cb[3] << 8));
                    transparent = cb[4];
                    if (!r.Skip(cb[0] - 4)) break;
                } else if (!r.Skip(cb[0])) {
                    break;
                }
            }
            if (!r.SkipSubBlocks()) break;
            continue;
        }
        if (b != GifImage) break;  // not a block: the images end here
        const int64_t pos = r.Pos() - 1;
        uint8_t d[GifDescriptorSize - 1];
        if (!r.Bytes(d, sizeof d)) break;
        const int32_t left = d[0] | (d[1] << 8), top = d[2] | (d[3] << 8);
        const int32_t w = d[4] | (d[5] << 8), h = d[6] | (d[7] << 8);
        // A local colour table past the end of the file: the file is damaged.
        if ((d[8] & GifHasTable) && !r.Skip(3 * (int64_t{2} << (d[8] & 7))))
            ErrRaise(ImgErr::HeaderInvalid, locScanFrame);
        r.Byte();  // the code size
        r.SkipSubBlocks();
        const int64_t length = r.Pos() - pos;
        if (length > UINT32_MAX) ErrRaise(ImgErr::HeaderInvalid, locScanFrame);
        GIFChk4ImgFPos_(gf, res.frames, capacity);
        gf->ImgFPos[res.frames] = {pos, static_cast<uint32_t>(length), control, transparent, delay};
        if (res.frames == 0) {
            res.firstDelay = delay;
            res.firstRight = left + w;
            res.firstBottom = top + h;
        } else {
            // A frame that leaves part of the screen, or shows it through
            // transparent pixels, depends on the frames before.
            const bool covers = left == 0 && top == 0 && w >= gf->Width && h >= gf->Height;
            if (!covers || (control & GifTransparentFlag)) res.sprites = true;
        }
        res.delaySum += delay;
        ++res.frames;
        control = transparent = 0;
        delay = 0;
        if (quick || res.frames >= GifMaxFrames) break;
    }
    MemFreeP(buf);
    return res;
}

void SetScreen(GifFile *gf, int32_t right, int32_t bottom)
{
    // A screen of no size takes the first image's.
    if (gf->Width == 0 || gf->Height == 0) {
        gf->Width = right;
        gf->Height = bottom;
    }
    const int64_t pixels = int64_t{gf->Width} * gf->Height;
    if (pixels > MaxPixels || pixels > gf->FileSize * PixelsPerByte + ScreenAllowance)
        ErrRaise(ImgErr::HeaderInvalid, locOpenScreen);
}

}  // namespace

int64_t GIFScanCount_()
{
    std::lock_guard<std::mutex> guard(gGifCache.lock);
    return gGifCache.scans;
}

void GIFOpen(GifFile *gf, const std::string &name, bool quick)
{
    Monitored("FF_GIF.GIFOpen", [&] {
        if (!gf) ErrRaise(ImgErr::InvalidFormat, locOpenNil);
        std::memset(static_cast<void *>(gf), 0, sizeof *gf);
        try {
            FOpen(gf->Handle, name, fmRead);
            gf->FileSize = FSize(gf->Handle);
            gf->BytesPP = 1;
            gf->Bpp = 8;
            gf->Quick = quick;
            uint8_t head[GifHeaderSize];
            const int64_t got = FReadAvail(gf->Handle, head, sizeof head);
            if (got < 6 || !GIFProbe_(std::span<const uint8_t>(head, static_cast<size_t>(got))))
                ErrRaise(ImgErr::InvalidFormat, locOpenSignature);
            ByteReader r(head, got, {ecImage, 4, locOpenHeader});
            r.Skip(6);
            gf->Width = r.u16le();
            gf->Height = r.u16le();
            const uint8_t flags = r.u8();
            const uint8_t background = r.u8();
            r.Skip(1);  // aspect
            gf->Background = -1;
            if (flags & GifHasTable) {
                gf->GlobalCount = 2 << (flags & 7);
                uint8_t table[768];
                if (FReadAvail(gf->Handle, table, 3 * gf->GlobalCount) != 3 * gf->GlobalCount)
                    ErrRaise(ImgErr::HeaderInvalid, locOpenHeader);
                ConvertTable(table, gf->GlobalCount, gf->GlobalPal);
                gf->Background = background;
            }
            const int64_t start = GifHeaderSize + 3 * int64_t{gf->GlobalCount};
            if (quick) {
                const ScanResult s = GIFGetImgHdrs_(gf, start, true);
                gf->Frames = s.frames;
                gf->FrameRate = s.firstDelay ? static_cast<double>(100 / s.firstDelay) : 0.0;
                SetScreen(gf, s.firstRight, s.firstBottom);
                return;
            }
            const std::string key = LowerName(name);
            const int64_t time = FileTime(name);
            {
                std::lock_guard<std::mutex> guard(gGifCache.lock);
                GifCache &c = gGifCache;
                if (c.valid && c.name == key && c.size == gf->FileSize && c.time == time) {
                    gf->Frames = c.frames;
                    gf->FrameRate = c.frameRate;
                    gf->Sprites = c.sprites;
                    if (c.frames > 0) {
                        MemAlloc(gf->ImgFPos, int64_t{c.frames} * static_cast<int64_t>(sizeof(GifFramePos)),
                                 locCacheAlloc, "FF_GIF.GIFChk4ImgFPos_.GIFCached.ImgFPosBlk[requested_blk]");
                        std::memcpy(gf->ImgFPos, c.pos.data(), sizeof(GifFramePos) * static_cast<size_t>(c.frames));
                    }
                    SetScreen(gf, c.firstRight, c.firstBottom);
                    return;
                }
            }
            const ScanResult s = GIFGetImgHdrs_(gf, start, false);
            gf->Frames = s.frames;
            gf->Sprites = s.sprites;
            gf->FrameRate = s.delaySum ? static_cast<double>(s.frames) * 100.0 / static_cast<double>(s.delaySum) : 0.0;
            SetScreen(gf, s.firstRight, s.firstBottom);
            std::lock_guard<std::mutex> guard(gGifCache.lock);
            GifCache &c = gGifCache;
            ++c.scans;
            c.valid = true;
            c.name = key;
            c.size = gf->FileSize;
            c.time = time;
            c.frames = s.frames;
            c.frameRate = gf->FrameRate;
            c.sprites = s.sprites;
            c.firstRight = s.firstRight;
            c.firstBottom = s.firstBottom;
            if (s.frames > 0)
                std::memcpy(c.pos.data(), gf->ImgFPos, sizeof(GifFramePos) * static_cast<size_t>(s.frames));
        } catch (...) {
            // The frame closes the file and frees the table.
            std::memset(static_cast<void *>(gf), 0, sizeof *gf);
            throw;
        }
    });
}

// ------------------------------------------------------------- LZW

namespace {

// Eight bytes through a register: source and destination may overlap.
inline void CopyWord(uint8_t *d, const uint8_t *s)
{
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

}  // namespace

int64_t GIFLzwDecode_(std::span<const uint8_t> data, int32_t minCodeSize, uint8_t *out, int64_t capacity,
                      GifLzwTable &table)
{
    if (minCodeSize < 1 || minCodeSize > 11) return -1;
    const uint8_t *in = data.data();
    const uint8_t *const inEnd = in + data.size();
    const uint32_t clear = 1u << minCodeSize, eoi = clear + 1;
    uint32_t codeSize = minCodeSize + 1, mask = (1u << codeSize) - 1;
    uint32_t next = clear + 2;
    uint64_t bits = 0;
    int32_t count = 0;
    int64_t n = 0;
    bool havePrev = false;
    int64_t prevPos = 0;
    uint32_t prevLen = 0;
    uint32_t *const off = table.Offset;
    uint16_t *const len = table.Length;
    while (n < capacity) {
        while (count <= 56 && in < inEnd) {
            bits |= uint64_t{*in++} << count;
            count += 8;
        }
        if (count < static_cast<int32_t>(codeSize)) break;  // the data ends early
        const uint32_t code = static_cast<uint32_t>(bits) & mask;
        bits >>= codeSize;
        count -= static_cast<int32_t>(codeSize);
        if (code == clear) {
            codeSize = minCodeSize + 1;
            mask = (1u << codeSize) - 1;
            next = clear + 2;
            havePrev = false;
            continue;
        }
        if (code == eoi) break;
        const int64_t start = n;
        uint32_t length;
        if (code < clear) {
            out[n++] = static_cast<uint8_t>(code);
            length = 1;
        } else if (!havePrev) {
            return -1;  // a string code before any string
        } else if (code < next) {
            length = len[code];
            const int64_t take = std::min<int64_t>(length, capacity - n);
            // Whole words: the source ends before n, the output has room
            // beyond capacity, and bytes past take are rewritten later.
            const uint8_t *s = out + off[code];
            uint8_t *d = out + n;
            for (int64_t i = 0; i < take; i += 8) CopyWord(d + i, s + i);
            n += take;
        } else if (code == next && next < GifLzwCodes) {
            // The string just defined: the last string and its first byte.
            length = prevLen + 1;
            const int64_t take = std::min<int64_t>(length, capacity - n);
            const int64_t copy = std::min<int64_t>(take, prevLen);
            const uint8_t *s = out + prevPos;
            uint8_t *d = out + n;
            for (int64_t i = 0; i < copy; i += 8) CopyWord(d + i, s + i);
            if (take == length) d[prevLen] = s[0];
            n += take;
        } else {
            return -1;  // beyond the table
        }
        if (havePrev && next < GifLzwCodes) {
            off[next] = static_cast<uint32_t>(prevPos);
            len[next] = static_cast<uint16_t>(prevLen + 1);
            ++next;
            if (next > mask && codeSize < 12) {
                ++codeSize;
                mask = (1u << codeSize) - 1;
            }
        }
        havePrev = true;
        prevPos = start;
        prevLen = length;
    }
    return n;
}

int32_t GIFunInterlace_(int32_t n, int32_t height)
{
    const int32_t p1 = (height + 7) / 8, p2 = (height + 3) / 8, p3 = (height + 1) / 4;
    if (n < p1) return n * 8;
    n -= p1;
    if (n < p2) return n * 8 + 4;
    n -= p2;
    if (n < p3) return n * 4 + 2;
    n -= p3;
    return n * 2 + 1;
}

namespace {

// The coded row of frame row y of an interlaced image.
int32_t InterlacedIndex(int32_t y, int32_t height)
{
    const int32_t p1 = (height + 7) / 8, p2 = (height + 3) / 8, p3 = (height + 1) / 4;
    if (y % 8 == 0) return y / 8;
    if (y % 8 == 4) return p1 + y / 8;
    if (y % 4 == 2) return p1 + p2 + y / 4;
    return p1 + p2 + p3 + y / 2;
}

// ------------------------------------------------------------- composing

// One decoded frame and where it goes.
struct FramePlace {
    const uint8_t *pixels;  // coded order
    int64_t decoded;        // pixels the data filled
    int32_t left, top, width, height;
    bool interlaced;
    int32_t transparent;  // -1: none
    // The part of the screen the frame reaches.
    int32_t x0, y0, x1, y1;
};

// The frame's row that screen row y shows, or -1 when it is not decoded.
inline int64_t CodedRow(const FramePlace &f, int32_t y)
{
    const int32_t fy = y - f.top;
    const int64_t r = f.interlaced ? InterlacedIndex(fy, f.height) : fy;
    return r * f.width < f.decoded ? r : -1;
}

// Calls visit(screen row, screen x from, frame pixels, count) for the decoded
// part of every row the frame reaches.
template <class Visit>
void ForFrameRows(const FramePlace &f, Visit &&visit)
{
    for (int32_t y = f.y0; y < f.y1; ++y) {
        const int64_t r = CodedRow(f, y);
        if (r < 0) continue;
        const int64_t rowStart = r * f.width;
        int64_t from = f.x0 - f.left, to = f.x1 - f.left;
        to = std::min<int64_t>(to, f.decoded - rowStart);
        if (to <= from) continue;
        visit(y, f.x0, f.pixels + rowStart + from, static_cast<int32_t>(to - from));
    }
}

void DrawFrame(const FramePlace &f, Qimg *img)
{
    const int32_t W = img->Width;
    const int32_t t = f.transparent;
    ForFrameRows(f, [&](int32_t y, int32_t x, const uint8_t *src, int32_t count) {
        uint8_t *dst = img->Data + int64_t{y} * W + x;
        if (t < 0) {
            std::memcpy(dst, src, static_cast<size_t>(count));
            return;
        }
        const uint8_t tv = static_cast<uint8_t>(t);
        for (int32_t i = 0; i < count; ++i) dst[i] = src[i] == tv ? dst[i] : src[i];
    });
}

// Entries of a palette under construction: pinned entries hold a colour some
// visible pixel needs; the others are free.  Free entries are taken from
// firstFree on, then from 0: entries past a colour table's end before its
// own.
struct PalBuild {
    uint8_t *pal;
    std::array<bool, 256> pinned{};
    int32_t firstFree = 0;

    // The entry for a colour: one that holds it already, else a free one,
    // else the nearest pinned colour (more than 256 colours on the screen).
    uint8_t Place(const uint8_t *bgr)
    {
        for (int32_t i = 0; i < 256; ++i)
            if (pal[3 * i] == bgr[0] && pal[3 * i + 1] == bgr[1] && pal[3 * i + 2] == bgr[2]) {
                pinned[static_cast<size_t>(i)] = true;
                return static_cast<uint8_t>(i);
            }
        for (int32_t k = 0; k < 256; ++k) {
            const int32_t i = (firstFree + k) & 255;
            if (!pinned[static_cast<size_t>(i)]) {
                std::memcpy(pal + 3 * i, bgr, 3);
                pinned[static_cast<size_t>(i)] = true;
                return static_cast<uint8_t>(i);
            }
        }
        return static_cast<uint8_t>(PalNearest(pal, bgr[2], bgr[1], bgr[0], 256));
    }
};

// Marks the entries that screen pixels outside the rectangle use.
void PinOutside(const Qimg *img, int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::array<bool, 256> &pinned)
{
    const int32_t W = img->Width;
    for (int32_t y = 0; y < img->Height; ++y) {
        const uint8_t *row = img->Data + int64_t{y} * W;
        if (y < y0 || y >= y1) {
            for (int32_t x = 0; x < W; ++x) pinned[row[x]] = true;
            continue;
        }
        for (int32_t x = 0; x < x0; ++x) pinned[row[x]] = true;
        for (int32_t x = x1; x < W; ++x) pinned[row[x]] = true;
    }
}

// The background the screen shows where nothing is drawn.
void BackgroundColour(const GifFile *gf, uint8_t *bgr)
{
    if (gf->Background >= 0)
        std::memcpy(bgr, gf->GlobalPal + 3 * gf->Background, 3);
    else
        std::memset(bgr, 0, 3);
}

// Undoes the last frame as its disposal method says: 2 shows the background
// in its rectangle, 3 what the rectangle showed before.
void UndoDisposal(GifFile *gf, Qimg *img)
{
    if ((gf->Disposal != 2 && gf->Disposal != 3) || gf->DispWidth <= 0 || gf->DispHeight <= 0) return;
    const int32_t W = img->Width;
    const int32_t x0 = gf->DispLeft, y0 = gf->DispTop, w = gf->DispWidth, h = gf->DispHeight;
    if (gf->Disposal == 2) {
        uint8_t bgr[3];
        BackgroundColour(gf, bgr);
        PalBuild b{img->Palette};
        int32_t index = -1;
        for (int32_t i = 0; i < 256 && index < 0; ++i)
            if (std::memcmp(img->Palette + 3 * i, bgr, 3) == 0) index = i;
        if (index < 0) {
            PinOutside(img, x0, y0, x0 + w, y0 + h, b.pinned);
            index = b.Place(bgr);
        }
        for (int32_t y = y0; y < y0 + h; ++y)
            std::memset(img->Data + int64_t{y} * W + x0, index, static_cast<size_t>(w));
        return;
    }
    if (!gf->PrevImg) return;
    std::array<uint8_t, 256> map;
    for (int32_t i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    if (std::memcmp(gf->PrevPal, img->Palette, 768) != 0) {
        // The screen's palette changed since: the saved colours are placed anew.
        std::array<bool, 256> used{};
        for (int64_t i = 0; i < int64_t{w} * h; ++i) used[gf->PrevImg[i]] = true;
        PalBuild b{img->Palette};
        PinOutside(img, x0, y0, x0 + w, y0 + h, b.pinned);
        for (int32_t i = 0; i < 256; ++i)
            if (used[static_cast<size_t>(i)]) map[static_cast<size_t>(i)] = b.Place(gf->PrevPal + 3 * i);
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *dst = img->Data + int64_t{y0 + y} * W + x0;
        const uint8_t *src = gf->PrevImg + int64_t{y} * w;
        for (int32_t x = 0; x < w; ++x) dst[x] = map[src[x]];
    }
}

// Draws the frame.  The screen takes the frame's colour table as its
// palette; colours of earlier frames still shown keep their entry when the
// table holds the same colour there, else move to an entry the frame does
// not use.
void ComposeFrame(const FramePlace &f, const uint8_t *framePal, int32_t tableCount, Qimg *img)
{
    if (std::memcmp(framePal, img->Palette, 768) == 0) {
        DrawFrame(f, img);
        return;
    }
    std::array<bool, 256> used{};
    const int32_t t = f.transparent;
    ForFrameRows(f, [&](int32_t, int32_t, const uint8_t *src, int32_t count) {
        for (int32_t i = 0; i < count; ++i) used[src[i]] = true;
    });
    if (t >= 0) used[static_cast<size_t>(t)] = false;
    // The screen's entries that stay visible: outside the frame, where it is
    // transparent or where its data ended.
    std::array<bool, 256> shown{};
    const int32_t W = img->Width;
    for (int32_t y = 0; y < img->Height; ++y) {
        const uint8_t *row = img->Data + int64_t{y} * W;
        const int64_t r = y >= f.y0 && y < f.y1 ? CodedRow(f, y) : -1;
        if (r < 0) {
            for (int32_t x = 0; x < W; ++x) shown[row[x]] = true;
            continue;
        }
        const int64_t rowStart = r * f.width;
        for (int32_t x = 0; x < W; ++x) {
            const int64_t k = rowStart + (x - f.left);
            const bool covered = x >= f.x0 && x < f.x1 && k < f.decoded && f.pixels[k] != t;
            if (!covered) shown[row[x]] = true;
        }
    }
    uint8_t oldPal[768];
    std::memcpy(oldPal, img->Palette, sizeof oldPal);
    std::memcpy(img->Palette, framePal, 768);
    PalBuild b{img->Palette};
    b.firstFree = tableCount;
    b.pinned = used;
    std::array<uint8_t, 256> map;
    for (int32_t i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    auto keeps = [&](int32_t i) { return std::memcmp(oldPal + 3 * i, img->Palette + 3 * i, 3) == 0; };
    for (int32_t i = 0; i < 256; ++i)
        if (shown[static_cast<size_t>(i)] && keeps(i)) b.pinned[static_cast<size_t>(i)] = true;
    bool moved = false;
    for (int32_t i = 0; i < 256; ++i)
        if (shown[static_cast<size_t>(i)] && !keeps(i)) {
            map[static_cast<size_t>(i)] = b.Place(oldPal + 3 * i);
            moved = moved || map[static_cast<size_t>(i)] != i;
        }
    if (moved) {
        const int64_t pixels = int64_t{W} * img->Height;
        for (int64_t i = 0; i < pixels; ++i) img->Data[i] = map[img->Data[i]];
    }
    DrawFrame(f, img);
}

// Drops what a failing load acquired: the frames release those blocks, and
// the records must not keep their addresses.
template <class Body>
void KeepBlocksOnFailure(GifFile *gf, Qimg *img, Body &&body)
{
    const bool hadImage = MemTracked(img->Data);
    const bool hadPrev = gf->PrevImg != nullptr;
    try {
        body();
    } catch (...) {
        if (!hadImage) std::memset(static_cast<void *>(img), 0, sizeof *img);
        if (!hadPrev) gf->PrevImg = nullptr;
        throw;
    }
}

void LoadFrame(GifFile *gf, Qimg *img)
{
    const GifFramePos &e = gf->ImgFPos[gf->Current];
    const bool first = gf->Current == 0;
    if (gf->Width <= 0 || gf->Height <= 0) ErrRaise(ImgErr::HeaderInvalid, locOpenScreen);
    _imgalloc_(img, gf->Width, gf->Height, "FF_GIF.GIFLoadNext.ih", locLoadImage, 8);
    uint8_t before[768];
    std::memcpy(before, img->Palette, sizeof before);
    if (first) {
        // The screen starts as the background.
        std::memcpy(img->Palette, gf->GlobalPal, 768);
        std::memset(img->Data, gf->Background >= 0 ? gf->Background : 0,
                    static_cast<size_t>(int64_t{gf->Width} * gf->Height));
        gf->Disposal = 0;
    } else {
        UndoDisposal(gf, img);
    }

    // The image's headers and data, read in one piece.
    uint8_t *cmps = nullptr;
    if (e.Length < GifDescriptorSize + 1) ErrRaise(ImgErr::DataCorrupted, locLoadData);
    MemAlloc(cmps, int64_t{e.Length}, locLoadAlloc, "FF_GIF.GIFLoadNext.GIFCmpsBuf");
    FSeek(gf->Handle, e.Pos);
    FRead(gf->Handle, cmps, e.Length);
    ByteReader r(cmps, e.Length, {ecImage, 4, locLoadHeader});
    r.Skip(1);
    FramePlace f{};
    f.left = r.u16le();
    f.top = r.u16le();
    f.width = r.u16le();
    f.height = r.u16le();
    const uint8_t flags = r.u8();
    f.interlaced = (flags & GifInterlaced) != 0;
    f.transparent = (e.Control & GifTransparentFlag) ? e.Transparent : -1;
    // A frame partly off the screen is cut to it; one wholly off is damaged.
    f.x0 = f.left;
    f.y0 = f.top;
    f.x1 = std::min(f.left + f.width, gf->Width);
    f.y1 = std::min(f.top + f.height, gf->Height);
    if (f.x0 >= f.x1 || f.y0 >= f.y1) ErrRaise(ImgErr::HeaderInvalid, locLoadPlace);
    uint8_t framePal[768];
    gf->Local = (flags & GifHasTable) != 0;
    int32_t tableCount = gf->GlobalCount;
    if (gf->Local) {
        tableCount = 2 << (flags & 7);
        const uint8_t *table = r.Span(3 * int64_t{tableCount});
        ConvertTable(table, tableCount, framePal);
    } else {
        std::memcpy(framePal, gf->GlobalPal, sizeof framePal);
    }
    r.SetFail({ecImage, 9, locLoadData});
    const int32_t minCodeSize = r.u8();

    // The sub-blocks' bytes joined in place, up to the terminator.
    const int64_t dataStart = r.Pos();
    int64_t joined = dataStart, at = dataStart;
    while (at < e.Length) {
        const int64_t n = cmps[at++];
        if (n == 0) break;
        const int64_t take = std::min<int64_t>(n, e.Length - at);
        std::memmove(cmps + joined, cmps + at, static_cast<size_t>(take));
        joined += take;
        at += take;
    }

    // The decoded pixels: never more than the data can code.
    const int64_t framePixels = int64_t{f.width} * f.height;
    const int64_t capacity = std::min(framePixels, (joined - dataStart) * PixelsPerByte + GifLzwCodes);
    if (capacity > MaxPixels) ErrRaise(ImgErr::HeaderInvalid, locLoadPlace);
    uint8_t *pixels = nullptr;
    MemAlloc(pixels, capacity + 8, locLoadAlloc, "FF_GIF.GIFLoadNext.ih_temp");
    f.decoded = GIFLzwDecode_(std::span<const uint8_t>(cmps + dataStart, static_cast<size_t>(joined - dataStart)),
                              minCodeSize, pixels, capacity, gf->Lzw);
    if (f.decoded < 0) ErrRaise(ImgErr::Decompress, locLoadDecode);
    f.pixels = pixels;
    MemFreeP(cmps);

    // The rectangle this frame's disposal method will undo.
    gf->Disposal = (e.Control >> 2) & 7;
    gf->DispLeft = f.x0;
    gf->DispTop = f.y0;
    gf->DispWidth = f.x1 - f.x0;
    gf->DispHeight = f.y1 - f.y0;
    if (gf->Disposal == 3) {
        const int64_t w = gf->DispWidth, h = gf->DispHeight;
        MemAlloc(gf->PrevImg, w * h, locLoadPrev, "FF_GIF.GIFLoadNext.gf.PrevImg");
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(gf->PrevImg + y * w, img->Data + (f.y0 + y) * int64_t{gf->Width} + f.x0,
                        static_cast<size_t>(w));
        std::memcpy(gf->PrevPal, img->Palette, sizeof gf->PrevPal);
    }
    ComposeFrame(f, framePal, tableCount, img);
    MemFreeP(pixels);
    gf->PalChanged = first || std::memcmp(before, img->Palette, sizeof before) != 0;
    ImgSetInfo(img, gf->Width, gf->Height, 8);
}

}  // namespace

void GIFLoadNext(GifFile *gf, Qimg *img)
{
    Monitored("FF_GIF.GIFLoadNext", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadNil);
        if (!gf || !gf->Handle) ErrRaise(MovieErr::InvalidFormat, locLoadNotOpen);
        if (gf->Current + 1 > gf->Frames) ErrRaise(MovieErr::End, locLoadEnd);
        KeepBlocksOnFailure(gf, img, [&] { LoadFrame(gf, img); });
        ++gf->Current;
    });
}

void GIFLoad(GifFile *gf, Qimg *img, int32_t n, int32_t flags)
{
    Monitored("FF_GIF.GIFLoad", [&] {
        if (!gf || !gf->Handle) ErrRaise(MovieErr::InvalidFormat, locLoadNotOpen);
        const bool cont = (flags & mvContinue) != 0;
        if (n < 0 || n > gf->Frames) ErrRaise(MovieErr::InvalidFormat, locLoadRange);
        if (n == 0 || n == gf->Current + 1) {
            GIFLoadNext(gf, img);
            return;
        }
        if (cont && n == gf->Current) return;
        if (!gf->Sprites) {
            // Every frame covers the screen: it can be decoded on its own.
            gf->Current = n - 1;
            GIFLoadNext(gf, img);
            return;
        }
        if (!(cont && gf->Current < n)) gf->Current = 0;
        while (gf->Current < n) GIFLoadNext(gf, img);
    });
}

void GIFClose(GifFile *gf)
{
    Monitored("FF_GIF.GIFClose", [&] {
        if (!gf) return;
        MemFreeP(gf->PrevImg);
        MemFreeP(gf->ImgFPos);
        if (gf->Handle) FClose(gf->Handle);
        std::memset(static_cast<void *>(gf), 0, sizeof *gf);
    });
}

void GIFInfo(const std::string &name, FmtInfo &info, bool full)
{
    Monitored("FF_GIF.GIFInfo", [&] {
        GifFile *gf = nullptr;
        // The record holds the decoder's tables: too large for the stack.
        MemAlloc(gf, sizeof(GifFile), locOpenNil, "FF_GIF.GIFInfo.gf");
        GIFOpen(gf, name, !full);
        info.FileSize = gf->FileSize;
        info.Width = gf->Width;
        info.Height = gf->Height;
        info.BytesPerPixel = 1;
        info.BitsPerPixel = 8;
        info.FrameCount = gf->Frames;
        info.FrameRate = gf->FrameRate;
        FFSetText(info.VideoCodec, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
        info.HasVideo = FFFlag(gf->Width > 0);
        info.VideoReadable = FFFlag(gf->Width > 0);
        GIFClose(gf);
        MemFreeP(gf);
    });
}

bool GIFProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, "GIF87a") || FmtHeadIs(head, 0, "GIF89a");
}

namespace {

GifFile *Rec(void *rec)
{
    return static_cast<GifFile *>(rec);
}
const GifFile *Rec(const void *rec)
{
    return static_cast<const GifFile *>(rec);
}

}  // namespace

const MovieModule GifMovieModule = {
    fidGIF,
    sizeof(GifFile),
    "DadOrov.MviOpen.mf.GIF",
    "DadOrov.MviCreate.mf.GIF",
    [](const std::string &name, FmtInfo &info) { GIFInfo(name, info, true); },
    [](void *rec, const std::string &name, int32_t flags) { GIFOpen(Rec(rec), name, (flags & mvQuick) != 0); },
    [](void *rec, Qimg *img, int32_t frame, int32_t mode) { GIFLoad(Rec(rec), img, frame, mode); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void *rec) { GIFClose(Rec(rec)); },
    [](const void *rec) -> int32_t { return Rec(rec)->Frames; },
    [](const void *rec) -> int32_t { return Rec(rec)->Current; },
    [](const void *) -> int32_t { return 0; },
    [](const void *) { return false; },
};

}  // namespace rix
