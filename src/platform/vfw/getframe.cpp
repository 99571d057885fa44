// The frame getter: a video stream's frames as packed bitmaps, decoded by
// the stream's decompressor or, for uncompressed video, converted here.
//
// Compressed frames after a key frame depend on the frames before them: a
// frame is decoded by going on from the last one when it lies ahead of it
// with no key frame between, else from the key frame before it.  Palette
// changes ("xxpc" chunks) apply to the frames after them.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/trace.h"
#include "platform/vfw/vfw_internal.h"

namespace rix::platform {

// One open getter. It holds a reference on its stream from a successful open until the close, and
// owns the decompressor handle and the picture buffer. The handle has no destructor to close it,
// so each path that drops the object has to close it by hand.
struct AviGetFrameObj {
    AviStreamObj *stream = nullptr;
    std::vector<uint8_t> formatBytes;
    BITMAPINFO in{};  // the stored format, with the palette in force
    // The palette as the stream's format stores it, kept so that a step back to an earlier frame
    // can start again from it.
    RGBQUAD initial[256]{};
    bool raw = false;
    HIC hic = nullptr;
    // When set, a frame may need the ones before it, so decoding starts at a key frame; otherwise
    // it starts at the wanted frame itself.
    bool temporal = false;
    bool ready = false;  // the decoder has begun
    BITMAPINFO out{};
    // What callers receive: the header, then 256 colours when the depth is 8 bits, then the rows,
    // which bits points to.
    std::unique_ptr<uint8_t[]> buffer;
    int64_t stride = 0;
    uint8_t *bits = nullptr;
    int32_t shown = -1;    // the frame in the buffer
    // Runs ahead of outputs when the decoder holds pictures back: with a delay of one picture,
    // after chunks 0 and 1 next is 2 while outputs is 1.
    int32_t next = 0;      // the next chunk the decoder takes
    int32_t outputs = 0;   // pictures out of the decoder: the frame after the last one shown
    bool drained = false;  // the decoder was asked for its last pictures
    // How many of the stream's palette changes are already in the input palette; palFrame is the
    // frame they were applied for.
    size_t palApplied = 0;
    int32_t palFrame = -1;
    std::vector<uint8_t> chunk;
};

namespace {

// Frames larger than the library's images (4096 on a side) are not decoded.
constexpr int32_t SideMax = 4096;
constexpr int64_t PictureMax = int64_t{1} << 30;
constexpr FOURCC FccRaw = mmioFOURCC('R', 'A', 'W', ' ');
constexpr FOURCC FccRgb = mmioFOURCC('R', 'G', 'B', ' ');
constexpr FOURCC FccDib = mmioFOURCC('D', 'I', 'B', ' ');

bool RawCompression(uint32_t c)
{
    const FOURCC u = FccUpper(c);
    return c == BI_RGB || c == BI_BITFIELDS || u == FccRaw || u == FccRgb || u == FccDib;
}

// Channel masks stand where the colour table would be, so a mask is put together again from the
// bytes of a colour entry, blue lowest. 0x7C00 is stored as 00 7C 00 00, which gives blue 0 and
// green 0x7C.
uint32_t Mask(const BITMAPINFO &bi, int i)
{
    const RGBQUAD &q = bi.bmiColors[i];
    return uint32_t{q.rgbBlue} | (uint32_t{q.rgbGreen} << 8) | (uint32_t{q.rgbRed} << 16) |
           (uint32_t{q.rgbReserved} << 24);
}

// The position of the lowest set bit: 0x7C00 gives 10. A mask of 0 gives 0, as the loop would not
// end without the test of m.
int32_t Shift(uint32_t m)
{
    int32_t s = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}

// The depth uncompressed video is delivered at: palette indices stay 8 bits,
// 5-5-5 words stay 16 bits, everything else becomes 24 bits.
int32_t RawOutBits(const BITMAPINFO &in)
{
    const BITMAPINFOHEADER &h = in.bmiHeader;
    if (h.biBitCount <= 8) return 8;
    if (h.biBitCount == 16) {
        if (h.biCompression != BI_BITFIELDS) return 16;
        // The delivered header is BI_RGB and carries no masks, which for 16 bits means 5-5-5.
        // Words with other masks, such as 5-6-5, therefore have to be widened to 24 bits.
        return Mask(in, 0) == 0x7C00 && Mask(in, 1) == 0x03E0 && Mask(in, 2) == 0x001F ? 16 : 24;
    }
    return 24;
}

bool RawSupported(const BITMAPINFOHEADER &h)
{
    switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        return h.biCompression != BI_BITFIELDS;
    case 16:
    case 32:
        return true;
    default:
        return false;
    }
}

// One stored row into one delivered row.
void ConvertRow(const BITMAPINFO &in, const uint8_t *src, uint8_t *dst, int32_t width, int32_t outBits)
{
    const BITMAPINFOHEADER &h = in.bmiHeader;
    switch (h.biBitCount) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        for (int32_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        return;
    case 4:
        // The left pixel of each pair is in the high half of the byte: x = 3 reads the low half of
        // byte 1.
        for (int32_t x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        return;
    case 8:
        std::memcpy(dst, src, static_cast<size_t>(width));
        return;
    case 24:
        std::memcpy(dst, src, static_cast<size_t>(width) * 3);
        return;
    default:
        break;
    }
    if (h.biBitCount == 16 && outBits == 16) {
        std::memcpy(dst, src, static_cast<size_t>(width) * 2);
        return;
    }
    const bool fields = h.biCompression == BI_BITFIELDS;
    // Plain 32-bit pixels are already in blue, green, red order; the fourth byte is dropped.
    if (h.biBitCount == 32 && !fields) {
        for (int32_t x = 0; x < width; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
        return;
    }
    // Bit fields: each channel scaled to 8 bits.
    const uint32_t m[3] = {Mask(in, 0), Mask(in, 1), Mask(in, 2)};
    int32_t sh[3], top[3];
    for (int i = 0; i < 3; ++i) {
        sh[i] = Shift(m[i]);
        // The channel's largest value, the divisor below: mask 0xF800 gives shift 11 and top 31.
        // An absent channel gets 1, so that it comes out as 0 without a division by zero.
        top[i] = m[i] ? static_cast<int32_t>(m[i] >> sh[i]) : 1;
    }
    const int32_t bytes = h.biBitCount / 8;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t v = 0;
        for (int32_t k = 0; k < bytes; ++k) v |= uint32_t{src[bytes * x + k]} << (8 * k);
        for (int i = 0; i < 3; ++i) {
            const uint32_t c = (v & m[i]) >> sh[i];
            // Rounded scaling to 0..255: a 5-bit 16 becomes (16 * 255 + 15) / 31 = 132, and 31
            // becomes 255. The masks come red first while delivered pixels are blue first, hence 2
            // - i.
            dst[3 * x + 2 - i] = static_cast<uint8_t>(top[i] ? (c * 255 + top[i] / 2) / top[i] : 0);
        }
    }
}

// The palette in force at frame: the stored one with the changes before it.
void ApplyPalettes(AviGetFrameObj &g, int32_t frame)
{
    AviStreamObj &s = *g.stream;
    if (s.palChanges.empty() || g.in.bmiHeader.biBitCount > 8) return;
    // Changes overwrite entries and cannot be undone, so going back means starting from the stored
    // palette and applying them again from the first.
    if (frame < g.palFrame) {
        std::memcpy(g.in.bmiColors, g.initial, sizeof g.initial);
        g.palApplied = 0;
    }
    g.palFrame = frame;
    uint8_t b[4 + 4 * 256];
    // Relies on the changes being in frame order, as it stops at the first later one. A change
    // numbered with this very frame counts already.
    while (g.palApplied < s.palChanges.size() && s.palChanges[g.palApplied].frame <= frame) {
        const AviPalChange &c = s.palChanges[g.palApplied++];
        const int64_t n = std::min<int64_t>(c.size, sizeof b);
        // A record that is too short or cannot be read is passed over for good, since palApplied
        // has moved on; the colours stay as they were.
        if (n < 4 || !AviReadAt_(*s.file, c.offset, b, n)) continue;
        const int32_t first = b[0];
        // The count is one byte, so 0 stands for all 256 entries.
        const int32_t count = b[1] ? b[1] : 256;
        // Stops at the end of the table and at the last whole entry read: first = 250 with a count
        // of 256 sets only entries 250 to 255.
        for (int32_t k = 0; k < count && first + k < 256 && 4 + 4 * int64_t{k} + 3 < n; ++k) {
            const uint8_t *e = b + 4 + 4 * k;
            g.in.bmiColors[first + k] = {e[2], e[1], e[0], 0};
        }
    }
    // The colours go to the delivered header and to its copy in the buffer, which is the one
    // callers see.
    if (g.out.bmiHeader.biBitCount == 8) {
        std::memcpy(g.out.bmiColors, g.in.bmiColors, sizeof g.in.bmiColors);
        std::memcpy(g.buffer.get() + sizeof(BITMAPINFOHEADER), g.out.bmiColors, sizeof g.out.bmiColors);
    }
}

// Loads a whole chunk into the shared scratch buffer, replacing the one before. The size comes
// from the index, so a failed allocation is reported like a failed read.
bool ReadChunk(AviGetFrameObj &g, int32_t pos)
{
    const AviIndexEntry &e = g.stream->index[static_cast<size_t>(pos)];
    try {
        g.chunk.resize(e.size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return AviReadAt_(*g.stream->file, e.offset, g.chunk.data(), e.size);
}

bool RawFrame(AviGetFrameObj &g, int32_t pos)
{
    // An empty chunk repeats the frame before it.
    int32_t j = pos;
    while (j >= 0 && g.stream->index[static_cast<size_t>(j)].size == 0) --j;
    // The palette is the one for pos, not for j: a repeated picture still takes the colour changes
    // made since it was stored.
    ApplyPalettes(g, pos);
    const BITMAPINFOHEADER &h = g.in.bmiHeader;
    const int32_t width = h.biWidth, height = static_cast<int32_t>(BIRows(h));
    const int64_t outRow = int64_t{width} * g.out.bmiHeader.biBitCount / 8;
    // Nothing but empty chunks up to here, so there is no picture to repeat and the frame is all
    // zero.
    if (j < 0) {
        std::memset(g.bits, 0, static_cast<size_t>(g.stride * height));
        return true;
    }
    // Stored as delivered (bottom-up rows of the same depth): straight in.
    const AviIndexEntry &e = g.stream->index[static_cast<size_t>(j)];
    if (h.biBitCount == g.out.bmiHeader.biBitCount && h.biHeight > 0 && h.biCompression == BI_RGB &&
        e.size >= g.stride * height)
        return AviReadAt_(*g.stream->file, e.offset, g.bits, g.stride * height);
    if (!ReadChunk(g, j)) return false;
    // Rows padded to 4 bytes, or (some writers) not padded at all.
    int64_t stored = BIStride(width, h.biBitCount);
    // Width 5 at 24 bits takes 16 bytes a row padded and 15 packed. With two rows, a chunk of 30
    // bytes is too short for 32 and is read as packed; one shorter than 30 fails.
    if (static_cast<int64_t>(g.chunk.size()) < stored * height) {
        stored = (int64_t{width} * h.biBitCount + 7) / 8;
        if (static_cast<int64_t>(g.chunk.size()) < stored * height) return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        // Delivered rows are bottom-up; top-down video is turned.
        const int32_t from = h.biHeight < 0 ? height - 1 - y : y;
        uint8_t *dst = g.bits + g.stride * y;
        ConvertRow(g.in, g.chunk.data() + stored * from, dst, width, g.out.bmiHeader.biBitCount);
        // Clears the padding, so no bytes of an earlier frame or of the heap remain at the row
        // ends.
        std::memset(dst + outRow, 0, static_cast<size_t>(g.stride - outRow));
    }
    return true;
}

// Feeds the decoder one chunk (or, past the last one, nothing, to drain
// it); true when a picture came out.
bool Feed(AviGetFrameObj &g, bool &failed)
{
    failed = false;
    AviStreamObj &s = *g.stream;
    ICDECOMPRESS d{};
    d.lpbiOutput = &g.out;
    d.lpOutput = g.bits;
    // Passed anew with each chunk because ApplyPalettes changes the colours in it.
    d.lpbiInput = &g.in;
    if (g.next < static_cast<int32_t>(s.index.size())) {
        const int32_t pos = g.next++;
        ApplyPalettes(g, pos);
        if (s.index[static_cast<size_t>(pos)].size == 0) {
            // A dropped frame repeats the picture before it.
            return g.outputs > 0 || g.shown >= 0;
        }
        if (!ReadChunk(g, pos)) {
            failed = true;
            return false;
        }
        d.lpInput = g.chunk.data();
        d.cbInput = static_cast<uint32_t>(g.chunk.size());
        if (!(s.index[static_cast<size_t>(pos)].flags & AVIIF_KEYFRAME)) d.dwFlags |= ICDECOMPRESS_NOTKEYFRAME;
    } else {
        // Once drained, asking again would bring nothing; CompressedFrame reads the flag to end
        // its loop.
        if (g.drained) return false;
        d.lpInput = nullptr;
    }
    const LRESULT r = ICSendMessage(g.hic, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&d), sizeof d);
    if (r == ICERR_OK) return true;
    // The decoder took the data but has no picture yet. As the answer to an empty input, it means
    // that none are left.
    if (r == ICERR_DONTDRAW) {
        if (!d.lpInput) g.drained = true;
        return false;
    }
    failed = true;
    return false;
}

// Begins decoding at chunk from and counts the first picture to come out as frame from, so from
// has to be a frame that decodes without the ones before it.
bool Restart(AviGetFrameObj &g, int32_t from)
{
    if (g.ready) ICSendMessage(g.hic, ICM_DECOMPRESS_END, 0, 0);
    g.ready = ICSendMessage(g.hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&g.in),
                            reinterpret_cast<intptr_t>(&g.out)) == ICERR_OK;
    g.next = from;
    g.outputs = from;
    g.shown = -1;
    g.drained = false;
    return g.ready;
}

bool CompressedFrame(AviGetFrameObj &g, int32_t pos)
{
    AviStreamObj &s = *g.stream;
    // The key frame the decoding has to start from.
    int32_t key = pos;
    if (g.temporal) {
        while (key > 0 && !(s.index[static_cast<size_t>(key)].flags & AVIIF_KEYFRAME)) --key;
    }
    // Going on is cheaper than starting again when no key frame lies between.
    const bool ahead = g.ready && g.outputs <= pos && g.outputs > key;
    if (!ahead && !Restart(g, key)) return false;
    while (g.outputs <= pos) {
        bool failed = false;
        const bool picture = Feed(g, failed);
        if (failed) {
            // The decoder's state is unknown after a failure; clearing ready makes the next
            // request start from a key frame.
            g.ready = false;
            return false;
        }
        if (picture) {
            // Frames on the way to pos are written to the same buffer, each over the last.
            g.shown = g.outputs++;
            continue;
        }
        if (g.drained) return false;
    }
    return g.shown == pos;
}

}  // namespace

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, const BITMAPINFOHEADER *wanted)
{
    TraceScope scope("VFW.AVIStreamGetFrameOpen");
    if (wanted || !VfwStreamLive(pavi) || pavi->kind != AviStreamKind::Plain || pavi->file->writing ||
        pavi->info.fccType != streamtypeVIDEO || pavi->index.empty())
        return nullptr;
    std::unique_ptr<AviGetFrameObj> g;
    try {
        g = std::make_unique<AviGetFrameObj>();
        // No reference is taken yet, so the early returns below have nothing to release.
        g->stream = pavi;
        g->formatBytes = pavi->format;
        if (!BIParse(g->formatBytes.data(), static_cast<int64_t>(g->formatBytes.size()), g->in)) return nullptr;
        const BITMAPINFOHEADER &h = g->in.bmiHeader;
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > SideMax || BIRows(h) > SideMax) return nullptr;
        std::memcpy(g->initial, g->in.bmiColors, sizeof g->initial);
        BITMAPINFOHEADER &o = g->out.bmiHeader;
        if (RawCompression(h.biCompression)) {
            if (!RawSupported(h)) return nullptr;
            g->raw = true;
            // The height is positive whatever the stored sign: delivered rows are bottom-up.
            o = BITMAPINFOHEADER{BitmapHeaderBytes,
                                 h.biWidth,
                                 static_cast<int32_t>(BIRows(h)),
                                 1,
                                 static_cast<uint16_t>(RawOutBits(g->in)),
                                 BI_RGB,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
            if (o.biBitCount == 8) {
                o.biClrUsed = 256;
                std::memcpy(g->out.bmiColors, g->in.bmiColors, sizeof g->in.bmiColors);
            }
        } else {
            g->hic = ICLocate(ICTYPE_VIDEO, pavi->info.fccHandler, &g->in, nullptr, ICMODE_DECOMPRESS);
            if (!g->hic) return nullptr;
            ICINFO info{};
            ICGetInfo(g->hic, &info, sizeof info);
            // A stream without keyInfo is treated as temporal even if the decompressor does not
            // claim to be.
            g->temporal = (info.dwFlags & VIDCF_TEMPORAL) != 0 || !pavi->keyInfo;
            // The decompressor names its own output format, accepted only at a depth handled here,
            // at the same width and with bottom-up rows.
            if (ICSendMessage(g->hic, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&g->in),
                              reinterpret_cast<intptr_t>(&g->out)) != ICERR_OK ||
                (o.biBitCount != 8 && o.biBitCount != 16 && o.biBitCount != 24) || o.biWidth != h.biWidth ||
                o.biHeight != BIRows(h)) {
                ICClose(g->hic);
                g->hic = nullptr;
                return nullptr;
            }
            if (o.biBitCount == 8) {
                o.biClrUsed = 256;
                std::memcpy(g->out.bmiColors, g->in.bmiColors, sizeof g->in.bmiColors);
            }
        }
        g->stride = BIStride(o.biWidth, o.biBitCount);
        o.biSizeImage = static_cast<uint32_t>(std::min<int64_t>(g->stride * o.biHeight, UINT32_MAX));
        if (g->stride * o.biHeight > PictureMax) {
            if (g->hic) ICClose(g->hic);
            return nullptr;
        }
        const int64_t colors = o.biBitCount == 8 ? 256 : 0;
        // The rows begin at byte 40 + 1024 = 1064 for 8 bits and at byte 40 for the other depths.
        const int64_t head = static_cast<int64_t>(sizeof(BITMAPINFOHEADER)) + 4 * colors;
        g->buffer.reset(new uint8_t[static_cast<size_t>(head + g->stride * o.biHeight)]());
        std::memcpy(g->buffer.get(), &o, sizeof o);
        if (colors) std::memcpy(g->buffer.get() + sizeof o, g->out.bmiColors, sizeof g->out.bmiColors);
        g->bits = g->buffer.get() + head;
    } catch (const std::bad_alloc &) {
        if (g && g->hic) ICClose(g->hic);
        return nullptr;
    }
    ++pavi->refs;
    VfwState &v = Vfw();
    std::lock_guard<std::mutex> guard(v.lock);
    // The list is what makes a handle valid: the other two calls look a pointer up in it before
    // they use it.
    v.getters.push_back(g.release());
    return v.getters.back();
}

// The result points into the getter's buffer: the next frame overwrites it and closing the getter
// frees it. The lock covers the lookup only, so calls on one getter must not overlap.
const BITMAPINFOHEADER *AVIStreamGetFrame(PGETFRAME pg, int32_t pos)
{
    VfwState &v = Vfw();
    {
        std::lock_guard<std::mutex> guard(v.lock);
        if (!pg || std::find(v.getters.begin(), v.getters.end(), pg) == v.getters.end()) return nullptr;
    }
    AviGetFrameObj &g = *pg;
    if (pos < 0 || static_cast<size_t>(pos) >= g.stream->index.size()) return nullptr;
    if (pos != g.shown) {
        const bool ok = g.raw ? RawFrame(g, pos) : CompressedFrame(g, pos);
        if (!ok) {
            // A failed attempt may have overwritten part of the buffer, so no frame counts as
            // shown and the next request decodes again.
            g.shown = -1;
            return nullptr;
        }
        g.shown = pos;
        if (g.out.bmiHeader.biBitCount == 8)
            std::memcpy(g.buffer.get() + sizeof(BITMAPINFOHEADER), g.out.bmiColors, sizeof g.out.bmiColors);
    }
    return reinterpret_cast<const BITMAPINFOHEADER *>(g.buffer.get());
}

HRESULT AVIStreamGetFrameClose(PGETFRAME pg)
{
    VfwState &v = Vfw();
    {
        std::lock_guard<std::mutex> guard(v.lock);
        auto it = std::find(v.getters.begin(), v.getters.end(), pg);
        if (!pg || it == v.getters.end()) return AVIERR_BADHANDLE;
        // Taken off the list first, so a second close of the same handle finds nothing and returns
        // AVIERR_BADHANDLE.
        v.getters.erase(it);
    }
    if (pg->hic) {
        if (pg->ready) ICSendMessage(pg->hic, ICM_DECOMPRESS_END, 0, 0);
        ICClose(pg->hic);
    }
    // Kept aside because the getter is deleted before its stream reference is given back.
    AviStreamObj *s = pg->stream;
    delete pg;
    AVIStreamRelease(s);
    return AVIERR_OK;
}

}  // namespace rix::platform
