/*
 * Converts images to and from the platform's bitmaps and draws them on device contexts. Incoming
 * pixels pass through MakeQimg when their layout already matches an image's, and through the
 * expanding or unmasking helpers when it does not; outgoing rows pass through RowsToDib, which
 * pads them and turns them bottom-up. The header writers are shared by drawing, by section
 * creation and by packed DIBs, so row order, header height and masks must agree wherever they
 * meet. The one piece of state kept between calls is the logical palette: PalPut replaces it, and
 * ImgPutEx selects it again for 8-bit images on palette devices.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/memory.h"
#include "image/image.h"
#include "platform/gdi/gdi_guards.h"

namespace rix {

using namespace platform::gdi;

namespace {

// Place numbers handed to allocations and raised errors. Keep them distinct, so that a reported
// number points to one kind of step.
enum : int32_t {
    locRaw = 5601,
    locMake = 5602,
    locDibNil = 5603,
    locDibHeader = 5604,
    locDibSize = 5605,
    locDibKind = 5606,
    locDibMasks = 5607,
    locDibTable = 5608,
    locDibData = 5609,
    locDibImg = 5610,
    locPutInfo = 5611,
    locPutBits = 5612,
    locPalPut = 5613,
    locBitmapNil = 5614,
    locBitmapData = 5615,
    locBitmapInfo = 5616,
    locToBitmap = 5617,
    locWin3 = 5618
};

// Packed DIBs.
constexpr uint32_t DibInfoSize = 40;  // the information header
constexpr uint32_t DibV2Size = 52;    // the first header that holds the masks itself
constexpr uint32_t DibRgb = 0, DibBitFields = 3, DibAlphaBitFields = 6;
// The alpha form of bit fields carries a fourth mask. It is stepped over to find the colour table
// but never read, because images take only red, green and blue from masked pixels.
constexpr int64_t DibMaskBytes = 12, DibAlphaMaskBytes = 16;
constexpr int64_t DibTableBytes = 256 * 4;
// The header block of ImgPutEx and the DIB of an 8-bit image: the header
// and a table of 256 colours (or palette indices, or the masks).
constexpr int64_t DibInfoBlock = DibInfoSize + DibTableBytes;
constexpr int64_t DibHeaderBlock = 44;  // the header of QimgToHBitmap's section, with room for one colour
constexpr WORD LogPaletteVersion = 0x300;

// Masks are held in the order red, green, blue, the order in which a DIB stores them, so these
// arrays can be compared with or written to a header directly.
constexpr uint32_t Mask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t Mask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t Mask888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

bool SameMasks(const uint32_t *a, const uint32_t *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The process-wide logical palette of PalPut.
struct BitmapState {
    // Guards the handle below. It is not recursive, so PalPut, which takes it, must not be called
    // while it is held.
    std::mutex lock;
    // Null until PalPut first succeeds; afterwards it is owned here and deleted only when a newer
    // palette takes its place.
    HPALETTE palette = nullptr;
};
BitmapState gBitmap;

// Writes a 40-byte information header.
void PutInfoHeader(uint8_t *at, int32_t width, int32_t height, int32_t bpp, uint32_t compression, int64_t imageSize,
                   uint32_t colours)
{
    // Nine 4-byte and two 2-byte values fill exactly the 40 bytes the writer is given, so a field
    // cannot be added or dropped without changing the size.
    ByteWriter w(at, DibInfoSize, {ecImage, static_cast<int32_t>(ImgErr::General), locPutInfo});
    w.u32le(DibInfoSize);
    w.u32le(static_cast<uint32_t>(width));
    // A negative height marks rows stored top-down. The cast keeps its bit pattern, so -2 is
    // written as FE FF FF FF.
    w.u32le(static_cast<uint32_t>(height));
    w.u16le(1);
    w.u16le(static_cast<uint32_t>(bpp));
    w.u32le(compression);
    w.u32le(static_cast<uint32_t>(imageSize));
    w.u32le(0);
    w.u32le(0);
    w.u32le(colours);
    w.u32le(0);
}

void PutMasks(uint8_t *at, const uint32_t *masks)
{
    ByteWriter w(at, DibMaskBytes, {ecImage, static_cast<int32_t>(ImgErr::General), locPutInfo});
    for (int32_t i = 0; i < 3; ++i) w.u32le(masks[i]);
}

// The colour table of an image's palette: blue, green, red, 0.
void PutColourTable(uint8_t *at, const uint8_t *palette)
{
    for (int32_t i = 0; i < 256; ++i) {
        at[4 * i] = palette[3 * i];
        at[4 * i + 1] = palette[3 * i + 1];
        at[4 * i + 2] = palette[3 * i + 2];
        at[4 * i + 3] = 0;
    }
}

// Rewrites only the height, bytes 8 to 11 of a finished header, low byte first. ImgPutEx uses it
// to switch between top-down (negative) and bottom-up (positive) rows without building the header
// again.
void SetHeaderHeight(uint8_t *info, int32_t height)
{
    const uint32_t v = static_cast<uint32_t>(height);
    info[8] = static_cast<uint8_t>(v);
    info[9] = static_cast<uint8_t>(v >> 8);
    info[10] = static_cast<uint8_t>(v >> 16);
    info[11] = static_cast<uint8_t>(v >> 24);
}

// Only changes the pointer's type. The block must already hold the header and whatever colours,
// indices or masks the call that receives it will read, since no size travels with it.
const BITMAPINFO *AsInfo(const uint8_t *block)
{
    return reinterpret_cast<const BITMAPINFO *>(block);
}

// A mask that is one run of bits (or empty), as channels are.
bool Contiguous(uint32_t m)
{
    // An absent channel is acceptable. The early return also keeps zero from the next line, where
    // its 32 trailing zeros would make the shift undefined.
    if (m == 0) return true;
    const uint32_t s = m >> std::countr_zero(m);
    // A run of ones plus one shares no bit with itself: 0x07E0 shifts down to 0x3F, and 0x3F &
    // 0x40 is 0. A mask with a gap such as 0x0505 gives 0x505 & 0x506 = 0x504 and fails.
    return (s & (s + 1)) == 0;
}

// One channel of a masked pixel scaled to 8 bits.
struct MaskChannel {
    uint32_t mask = 0;
    int32_t shift = 0;
    uint32_t max = 0;
    explicit MaskChannel(uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> shift : 0) {}
    uint8_t operator()(uint32_t v) const
    {
        // An empty mask has no range to scale, so its channel is 0 for all pixels; this also
        // avoids a division by zero.
        if (max == 0) return 0;
        // Adding half of max rounds to nearest. With the red mask 0xF800, the pixel 0x8000 gives
        // 16, and (16 * 255 + 15) / 31 is 132.
        return static_cast<uint8_t>((((v & mask) >> shift) * 255 + max / 2) / max);
    }
};

// Rows of 1 or 4 bits become 8-bit indices.
void ExpandIndexRows_(Qimg &img, const uint8_t *data, int64_t stride, int32_t bpp, bool topDown)
{
    const int32_t w = img.Width, h = img.Height;
    for (int32_t r = 0; r < h; ++r) {
        // The output is always top-down, so bottom-up input is read from its last stored row: with
        // h = 3, output row 0 comes from stored row 2.
        const uint8_t *in = data + int64_t{topDown ? r : h - 1 - r} * stride;
        uint8_t *out = img.Data + int64_t{r} * w;
        if (bpp == 1) {
            // The leftmost pixel is the highest bit of its byte: x = 10 reads bit 5 of byte 1.
            for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
        } else {
            // The even pixel is the high half of the byte and the odd one the low half: x = 3
            // takes the low four bits of byte 1.
            for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        }
    }
}

// Rows of masked 16 or 32-bit pixels become 24-bit pixels.
void UnmaskRows_(Qimg &img, const uint8_t *data, int64_t stride, int32_t bpp, bool topDown, const uint32_t *masks)
{
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    const int32_t w = img.Width, h = img.Height;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t *in = data + int64_t{topDown ? r : h - 1 - r} * stride;
        uint8_t *out = img.Data + int64_t{r} * w * 3;
        for (int32_t x = 0; x < w; ++x, out += 3) {
            uint32_t v;
            if (bpp == 16) {
                // Pixels are put together byte by byte, low byte first, so the rows need no
                // particular alignment.
                v = uint32_t{in[2 * x]} | (uint32_t{in[2 * x + 1]} << 8);
            } else {
                const uint8_t *p = in + 4 * int64_t{x};
                v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            }
            // Images store blue first, while the masks arrive red first.
            out[0] = blue(v);
            out[1] = green(v);
            out[2] = red(v);
        }
    }
}

// The palette of a colour table (blue, green, red, reserved), the entries
// after it black.
void PaletteFromTable_(Qimg &img, const uint8_t *table, int64_t count)
{
    // Clearing first is what makes the entries beyond a short table black. The loop's second bound
    // keeps a larger count from writing past the 256 entries.
    std::memset(img.Palette, 0, sizeof img.Palette);
    for (int64_t i = 0; i < count && i < 256; ++i) {
        img.Palette[3 * i] = table[4 * i];
        img.Palette[3 * i + 1] = table[4 * i + 1];
        img.Palette[3 * i + 2] = table[4 * i + 2];
    }
}

// The counterpart of PaletteFromTable_ for colours that come from GetDIBColorTable rather than
// from raw bytes.
void PaletteFromQuads_(Qimg &img, const RGBQUAD *quads, int64_t count)
{
    std::memset(img.Palette, 0, sizeof img.Palette);
    for (int64_t i = 0; i < count && i < 256; ++i) {
        img.Palette[3 * i] = quads[i].rgbBlue;
        img.Palette[3 * i + 1] = quads[i].rgbGreen;
        img.Palette[3 * i + 2] = quads[i].rgbRed;
    }
}

// Reads a bitmap through a DIB of bpp bits (bottom-up) into img, with the
// colour table for 8 bits.  False when the platform cannot give the rows.
bool ReadThroughDib_(HBITMAP bitmap, Qimg *img, int32_t width, int32_t height, int32_t bpp)
{
    uint8_t *info = nullptr;
    // Room for 256 colours follows the header because GetDIBits writes the colour table there when
    // 8 bits are asked for.
    MemAlloc(info, DibInfoBlock, locBitmapInfo, "ImgBasic.HBitmapToQimg.bmi");
    std::memset(info, 0, static_cast<size_t>(DibInfoBlock));
    PutInfoHeader(info, width, height, bpp, BI_RGB, DibStride(width, bpp) * height, 0);
    const int64_t stride = DibStride(width, bpp);
    uint8_t *data = nullptr;
    MemAlloc(data, stride * height, locBitmapData, "ImgBasic.HBitmapToQimg.bitmapData");
    DcOwner dc(CreateCompatibleDC(nullptr));
    const int32_t lines = dc ? GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), data,
                                         reinterpret_cast<BITMAPINFO *>(info), DIB_RGB_COLORS)
                             : 0;
    // Without a context lines is 0, and a partial read counts as failure too, so img is not
    // touched unless all the rows arrived.
    const bool ok = lines == height;
    if (ok) {
        // The header was given a positive height, so the rows come back bottom-up.
        MakeQimg(img, data, width, height, bpp, stride, false);
        if (bpp == 8) PaletteFromTable_(*img, info + DibInfoSize, 256);
    }
    MemFreeP(data);
    MemFreeP(info);
    return ok;
}

}  // namespace

void RowsToDib(const uint8_t *src, uint8_t *dst, int32_t width, int32_t bpp, int32_t height)
{
    // row is the length of the image's rows and stride that of the padded ones: three 24-bit
    // pixels take 9 bytes in the source and 12 in the destination.
    const int64_t row = int64_t{width} * BytesOf(bpp);
    const int64_t stride = DibStride(width, bpp);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *out = dst + int64_t{height - 1 - r} * stride;
        std::memcpy(out, src + int64_t{r} * row, static_cast<size_t>(row));
        // Clears the padding, so the destination holds no leftover memory and equal images give
        // equal bytes.
        if (stride > row) std::memset(out + row, 0, static_cast<size_t>(stride - row));
    }
}

void PalPut(const uint8_t *palette, HDC dc)
{
    Monitored("ImgBasic.PalPut", [&] {
        if (!palette || !(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) return;
        uint8_t *block = nullptr;
        MemAlloc(block, sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY), locPalPut, "ImgBasic.PalPut.logpal");
        LOGPALETTE *lp = reinterpret_cast<LOGPALETTE *>(block);
        lp->palVersion = LogPaletteVersion;
        lp->palNumEntries = 256;
        PALETTEENTRY *e = PaletteEntries(lp);
        // Turns the image's blue, green, red bytes into red, green, blue entries. PC_NOCOLLAPSE
        // asks for an entry of its own rather than a match with a colour already in the system
        // palette.
        for (int32_t i = 0; i < 256; ++i)
            e[i] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], PC_NOCOLLAPSE};
        {
            std::lock_guard<std::mutex> guard(gBitmap.lock);
            // The new palette is selected before the previous one is deleted:
            // an object still selected into this context could not be.
            const HPALETTE created = CreatePalette(lp);
            // When creation fails the earlier palette stays stored and selected, and the steps
            // below still run with it.
            if (created) {
                SelectPalette(dc, created, 1);
                if (gBitmap.palette) DeleteObject(gBitmap.palette);
                gBitmap.palette = created;
            }
        }
        SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
        // The order of the two calls counts: the last one leaves the static system colours in
        // force when the palette is realised.
        SetSystemPaletteUse(dc, SYSPAL_STATIC);
        RealizePalette(dc);
        MemFreeP(block);
    });
}

void ImgPutEx(Qimg *img, ImgRect &rect, HDC dc, int32_t mode, int32_t y, int32_t x)
{
    Monitored("ImgBasic.ImgPutEx", [&] {
        if (!ImgValid(img) || !img->Data || img->Width <= 0 || img->Height <= 0) return;
        // Other depths are passed over silently, like an image without pixels.
        if (img->Bpp != 8 && img->Bpp != 15 && img->Bpp != 16 && img->Bpp != 24 && img->Bpp != 32) return;
        uint8_t *info = nullptr;
        MemAlloc(info, DibInfoBlock, locPutInfo, "ImgBasic.ImgPutEx.DIBinfo");
        std::memset(info, 0, static_cast<size_t>(DibInfoBlock));
        const bool paletteDevice = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
        Qimg img8{};
        // drawn is the image whose rows reach the device: the caller's own, or the reduced copy in
        // img8, which otherwise stays empty.
        Qimg *drawn = img;
        UINT usage = DIB_RGB_COLORS;
        uint32_t compression = BI_RGB;
        if (paletteDevice) {
            // Colours come from the palette selected into the context: the
            // table holds the indices 0..255.
            usage = DIB_PAL_COLORS;
            for (int32_t i = 0; i < 256; ++i) {
                // With DIB_PAL_COLORS the table is made of 16-bit indices, so each entry takes two
                // bytes, low byte first.
                info[DibInfoSize + 2 * i] = static_cast<uint8_t>(i);
                info[DibInfoSize + 2 * i + 1] = 0;
            }
            if (img->Bpp == 8) {
                // An 8-bit image is shown with the palette of the latest PalPut, not with its own
                // palette bytes. A caller who wants the image's colours must call PalPut with them
                // first.
                std::lock_guard<std::mutex> guard(gBitmap.lock);
                if (gBitmap.palette) SelectPalette(dc, gBitmap.palette, 1);
            } else {
                ImgConvBppEx(img, &img8, 8, mode);
                // PalPut locks the shared palette itself, which is why this branch does not hold
                // the lock.
                PalPut(img8.Palette, dc);
                drawn = &img8;
            }
        } else if (img->Bpp == 8) {
            PutColourTable(info + DibInfoSize, img->Palette);
        } else if (img->Bpp == 16) {
            // Plain 16-bit DIBs mean 5-5-5, so 5-6-5 rows need explicit masks. These take the
            // place of the colour table after the header.
            compression = BI_BITFIELDS;
            PutMasks(info + DibInfoSize, Mask565);
        }
        const int32_t w = drawn->Width, h = drawn->Height;
        // Taken from the pixel size rather than from Bpp, so a 15-bit image is announced as 16
        // bits.
        const int32_t bpp = drawn->BytesPP * 8;
        PutInfoHeader(info, w, -h, bpp, compression, int64_t{w} * h * drawn->BytesPP, 0);
        // The rectangle, corrected against the image.
        if (rect.X >= w || rect.X < 0) rect.X = 0;
        if (rect.Y >= h || rect.Y < 0) rect.Y = 0;
        // The origin has to be settled before the size is cut. With w = 100, X = 30 and Width = 90
        // leave 70 columns, while X = 120 is first reset to 0 and the 90 columns then fit. The
        // caller sees the corrected values.
        if (rect.Width <= 0) rect.Width = w;
        if (rect.Height <= 0) rect.Height = h;
        if (rect.Width > w - rect.X) rect.Width = w - rect.X;
        if (rect.Height > h - rect.Y) rect.Height = h - rect.Y;
        // Rows whose length is a multiple of 4 are DIB rows already (top-down);
        // others are copied into padded bottom-up rows.
        const int64_t row = int64_t{w} * drawn->BytesPP;
        uint8_t *padded = nullptr;
        const uint8_t *bits = drawn->Data;
        // Five 24-bit pixels make 15 bytes, which must become 16, so such rows are copied. An
        // aligned image is drawn straight from its own memory, and padded stays null.
        if (row % 4 != 0) {
            MemAlloc(padded, DibStride(w, drawn->Bpp) * h, locPutBits, "ImgBasic.ImgPutEx.bmpBits");
            RowsToDib(drawn->Data, padded, w, drawn->Bpp, h);
            // RowsToDib has turned the rows over, so the height must become positive with them or
            // the picture would appear upside down.
            SetHeaderHeight(info, h);
            bits = padded;
        }
        const int32_t lines =
            SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(rect.Width), static_cast<DWORD>(rect.Height), rect.X,
                              h - rect.Height - rect.Y, 0, static_cast<UINT>(h), bits, AsInfo(info), usage);
        MemFreeP(padded);
        SetHeaderHeight(info, -h);
        if (lines == 0) {
            // The fallback: a section filled with the rows, copied by a block
            // transfer; its own failures are silent.
            DcOwner memory(CreateCompatibleDC(dc));
            // The section is made bottom-up because RowsToDib fills it that way.
            SetHeaderHeight(info, h);
            void *sectionBits = nullptr;
            GdiOwner<HBITMAP> section(
                memory ? CreateDIBSection(memory.get(), AsInfo(info), usage, &sectionBits, nullptr, 0) : nullptr);
            if (section && sectionBits) {
                RowsToDib(drawn->Data, static_cast<uint8_t *>(sectionBits), w, drawn->Bpp, h);
                // Locals are destroyed in reverse order, so the selection ends before the section
                // and the context go. Keep the three declarations in this order.
                Selection selected(memory.get(), section.get());
                // The block transfer counts source rows from the top, so rect.Y is used as it
                // stands.
                if (selected) BitBlt(dc, x, y, rect.Width, rect.Height, memory.get(), rect.X, rect.Y, SRCCOPY);
            }
        }
        ImgFree(&img8);
        MemFreeP(info);
    });
}

void ImgPut(Qimg *img, HDC dc, int32_t x, int32_t y)
{
    ImgRect rect{0, 0, img ? img->Width : 0, img ? img->Height : 0};
    // ImgPutEx takes y before x, the reverse of this function's own order.
    ImgPutEx(img, rect, dc, 0, y, x);
}

void RawToQimg(Qimg *img, const void *pixels, const void *palette, int32_t width, int32_t height, int32_t bpp)
{
    Monitored("ImgBasic.RawToQimg", [&] {
        if (!img || !pixels) ErrRaise(ImgErr::InitFunction, locRaw);
        if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) ErrRaise(ImgErr::InvalidFormat, locRaw);
        _imgalloc_(img, width, height, "ImgBasic.RawToQimg.img", locRaw, bpp);
        // The product is formed in 64 bits: 40000 x 30000 pixels of 4 bytes are 4.8 billion bytes,
        // too many for 32.
        std::memcpy(img->Data, pixels, static_cast<size_t>(int64_t{width} * height * img->BytesPP));
        // Without palette bytes the palette stays as _imgalloc_ leaves it.
        if (palette) std::memcpy(img->Palette, palette, sizeof img->Palette);
    });
}

void MakeQimg(Qimg *img, const uint8_t *data, int32_t width, int32_t height, int32_t bpp, int64_t stride, bool topDown)
{
    Monitored("ImgBasic.MakeQimg", [&] {
        if (!img || !data) ErrRaise(ImgErr::InitFunction, locMake);
        _imgalloc_(img, width, height, "ImgBasic.MakeQimg.img", locMake, bpp);
        const int64_t row = int64_t{width} * img->BytesPP;
        // Unpadded top-down rows are already one block in the image's layout and are copied at
        // once. Padding or bottom-up order needs the loop.
        if (stride == row && topDown) {
            std::memcpy(img->Data, data, static_cast<size_t>(row * height));
            return;
        }
        // Copies only row bytes of each stride, dropping the padding. For bottom-up data of height
        // 3, stored row 0 lands in image row 2. The palette is left to the caller.
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(img->Data + int64_t{topDown ? r : height - 1 - r} * row, data + int64_t{r} * stride,
                        static_cast<size_t>(row));
    });
}

void DibToQimg(Qimg *img, const uint8_t *dib, int64_t size)
{
    Monitored("ImgBasic.DibToQimg", [&] {
        if (!img || !dib) ErrRaise(ImgErr::InitFunction, locDibNil);
        // The header is checked in full before the first allocation, so a DIB that fails these
        // checks leaves img as it was.
        ByteReader r(dib, size, {ecImage, static_cast<int32_t>(ImgErr::HeaderInvalid), locDibHeader});
        const uint32_t headerSize = r.u32le();
        // The lower bound turns away the older 12-byte header, whose fields are laid out
        // differently.
        if (headerSize < DibInfoSize || headerSize > size) ErrRaise(ImgErr::HeaderInvalid, locDibSize);
        const int32_t width = r.i32le();
        const int32_t rawHeight = r.i32le();
        r.Skip(2);  // planes
        const int32_t bpp = r.u16le();
        const uint32_t compression = r.u32le();
        r.Skip(12);  // image size and resolution: not trusted, not needed
        const uint32_t clrUsed = r.u32le();
        // INT_MIN is refused because it has no positive counterpart, and the height is negated
        // below.
        if (width <= 0 || rawHeight == 0 || rawHeight == INT_MIN) ErrRaise(ImgErr::HeaderInvalid, locDibSize);
        const bool topDown = rawHeight < 0;
        const int32_t height = topDown ? -rawHeight : rawHeight;
        const bool fields = compression == DibBitFields || compression == DibAlphaBitFields;
        if (compression != DibRgb && !fields) ErrRaise(ImgErr::NotSupported, locDibKind);
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            ErrRaise(ImgErr::NotSupported, locDibKind);
        if (fields && bpp != 16 && bpp != 32) ErrRaise(ImgErr::HeaderInvalid, locDibMasks);
        // Masks sit inside the larger headers, or after a 40-byte one and
        // before its colour table.
        int64_t tableAt = headerSize;
        uint32_t masks[3] = {};
        if (fields) {
            if (headerSize >= DibV2Size) {
                // Headers of 52 bytes or more keep the masks at offset 40, inside the header, so
                // the colour table still begins right after headerSize.
                r.Seek(DibInfoSize);
            } else {
                r.Seek(headerSize);
                tableAt += compression == DibAlphaBitFields ? DibAlphaMaskBytes : DibMaskBytes;
            }
            for (uint32_t &m : masks) m = r.u32le();
            // UnmaskRows_ reads two bytes for a 16-bit pixel, so a mask above 0xFFFF would select
            // bits that do not exist.
            for (uint32_t m : masks)
                if (!Contiguous(m) || (bpp == 16 && m > 0xFFFF)) ErrRaise(ImgErr::HeaderInvalid, locDibMasks);
        }
        // Depths up to 8 bits index a table of the colour count's entries
        // (all of them for 0); deeper ones may carry a table of colours they
        // do not use, which the rows follow.
        int64_t colours = clrUsed;
        if (bpp <= 8) {
            const int64_t most = int64_t{1} << bpp;
            // A 4-bit DIB has at most 16 colours: a count of 20 is refused, and a count of 0
            // stands for all 16.
            if (colours > most) ErrRaise(ImgErr::HeaderInvalid, locDibTable);
            if (colours == 0) colours = most;
        }
        // A 4-bit DIB with a 40-byte header and 16 colours has its rows at 40 + 64 = 104. The sum
        // is in 64 bits, so a huge colour count from the header cannot wrap round and pass the
        // next check.
        const int64_t dataAt = tableAt + colours * 4;
        if (dataAt > size) ErrRaise(ImgErr::HeaderInvalid, locDibTable);
        const int64_t stride = DibStride(width, bpp);
        // Dividing the remaining bytes avoids the product stride * height, which could overflow
        // for extreme sizes. The stride is not zero, because the width is at least 1.
        if (height > (size - dataAt) / stride) ErrRaise(ImgErr::DataCorrupted, locDibData);
        const uint8_t *data = dib + dataAt;
        switch (bpp) {
        case 1:
        case 4:
            // One byte is stored for each pixel whatever the packed depth, hence an 8-bit image.
            _imgalloc_(img, width, height, "ImgBasic.DibToQimg.img", locDibImg, 8);
            ExpandIndexRows_(*img, data, stride, bpp, topDown);
            break;
        case 16:
            // Without bit fields, 16-bit pixels are 5-5-5, the same as with the explicit 5-5-5
            // masks.
            if (!fields || SameMasks(masks, Mask555))
                MakeQimg(img, data, width, height, 15, stride, topDown);
            else if (SameMasks(masks, Mask565))
                MakeQimg(img, data, width, height, 16, stride, topDown);
            else {
                _imgalloc_(img, width, height, "ImgBasic.DibToQimg.img", locDibImg, 24);
                UnmaskRows_(*img, data, stride, bpp, topDown, masks);
            }
            break;
        case 32:
            if (!fields || SameMasks(masks, Mask888)) {
                MakeQimg(img, data, width, height, 32, stride, topDown);
            } else {
                _imgalloc_(img, width, height, "ImgBasic.DibToQimg.img", locDibImg, 24);
                UnmaskRows_(*img, data, stride, bpp, topDown, masks);
            }
            break;
        default:
            MakeQimg(img, data, width, height, bpp, stride, topDown);
            break;
        }
        if (bpp <= 8)
            PaletteFromTable_(*img, dib + tableAt, colours);
        else
            std::memset(img->Palette, 0, sizeof img->Palette);
    });
}

int32_t HBitmapToQimg(HBITMAP bitmap, Qimg *img)
{
    return Monitored("ImgBasic.HBitmapToQimg", [&]() -> int32_t {
        if (!img) ErrRaise(ImgErr::InitFunction, locBitmapNil);
        DIBSECTION ds{};
        // The result tells what the handle is: 0 for no bitmap, the full structure for a DIB
        // section, and only its leading part for a device-dependent bitmap.
        const int32_t got = GetObjectA(bitmap, sizeof ds, &ds);
        if (got == 0) return 0;
        const int32_t w = ds.dsBm.bmWidth, h = ds.dsBm.bmHeight < 0 ? -ds.dsBm.bmHeight : ds.dsBm.bmHeight;
        const int32_t bpp = ds.dsBm.bmBitsPixel;
        const bool section = got == static_cast<int32_t>(sizeof(DIBSECTION)) && ds.dsBm.bmBits;
        // The depth of the image: the bitmap's own where the layouts agree.
        int32_t depth = 0;
        if (bpp == 8 || bpp == 24) {
            depth = bpp;
        } else if (bpp == 32 && (!section || SameMasks(ds.dsBitfields, Mask888))) {
            // A 16-bit bitmap that is not a section offers no masks to tell 5-5-5 from 5-6-5. Its
            // depth stays 0 and the platform converts it to 24 bits.
            depth = 32;
        } else if (bpp == 16 && section) {
            if (SameMasks(ds.dsBitfields, Mask565))
                depth = 16;
            else if (SameMasks(ds.dsBitfields, Mask555))
                depth = 15;
        }
        if (depth == 0) {
            // Depths below 8 bits become 8-bit images, other layouts 24-bit
            // ones, through the platform's conversion.
            return ReadThroughDib_(bitmap, img, w, h, bpp < 8 ? 8 : 24) ? 1 : 0;
        }
        const int64_t stride = DibStride(w, bpp);
        if (section) {
            MakeQimg(img, static_cast<const uint8_t *>(ds.dsBm.bmBits), w, h, depth, stride, ds.dsBmih.biHeight < 0);
        } else {
            uint8_t *data = nullptr;
            MemAlloc(data, stride * h, locBitmapData, "ImgBasic.HBitmapToQimg.bitmapData");
            // GetBitmapBits gives rows aligned to 2 bytes, while stride is aligned to 4. Two
            // 24-bit pixels make 6 bytes a row against a stride of 8, so the count differs and the
            // DIB route below is taken instead.
            const bool read = GetBitmapBits(bitmap, static_cast<LONG>(stride * h), data) == stride * h;
            if (read) MakeQimg(img, data, w, h, depth, stride, true);
            MemFreeP(data);
            if (!read) return ReadThroughDib_(bitmap, img, w, h, bpp) ? 1 : 0;
        }
        if (depth == 8) {
            // The colour table, from a context with the bitmap selected.
            RGBQUAD quads[256] = {};
            DcOwner dc(CreateCompatibleDC(nullptr));
            // Stays 0 when there is no context or the bitmap cannot be selected, as when another
            // context already holds it. The whole image is then read again through a DIB, which
            // brings its colour table along.
            UINT n = 0;
            if (dc) {
                Selection selected(dc.get(), bitmap);
                if (selected) n = GetDIBColorTable(dc.get(), 0, 256, quads);
            }
            if (n == 0) return ReadThroughDib_(bitmap, img, w, h, 8) ? 1 : 0;
            PaletteFromQuads_(*img, quads, n);
        } else {
            std::memset(img->Palette, 0, sizeof img->Palette);
        }
        return 1;
    });
}

bool QimgToHBitmap(Qimg *img, HBITMAP &bitmap)
{
    // Cleared before anything can fail, so the caller does not find an old handle there.
    bitmap = nullptr;
    return Monitored("ImgBasic.QimgToHBitmap", [&]() -> bool {
        ImgRequire(img);
        uint8_t *info = nullptr;
        MemAlloc(info, DibHeaderBlock, locToBitmap, "ImgBasic.QimgToHBitmap.bmiP");
        std::memset(info, 0, static_cast<size_t>(DibHeaderBlock));
        Qimg temp{};
        // src points to the caller's image when it already has 24 bits, and to the converted copy
        // otherwise, so temp must outlive the copying of the rows.
        const Qimg *src = img;
        if (img->Bpp != 24) {
            ImgConvBpp(img, &temp, 24);
            src = &temp;
        }
        const int32_t w = src->Width, h = src->Height;
        PutInfoHeader(info, w, h, 24, BI_RGB, DibStride(w, 24) * h, 0);
        void *bits = nullptr;
        HBITMAP made = nullptr;
        {
            // The context is needed only to create the section, which lives on after it, so it is
            // released at the end of this block.
            DcOwner dc(CreateCompatibleDC(nullptr));
            if (dc) made = CreateDIBSection(dc.get(), AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
        }
        if (made && bits) RowsToDib(src->Data, static_cast<uint8_t *>(bits), w, 24, h);
        ImgFree(&temp);
        MemFreeP(info);
        bitmap = made;
        return made != nullptr;
    });
}

int64_t DibPackedSize(const Qimg *img)
{
    // Must match what QimgToDib writes. An 8-bit image of 10 x 4 takes 40 + 1024 + 12 * 4 = 1112
    // bytes, and a 5-6-5 image of 3 x 2 takes 40 + 12 + 8 * 2 = 68.
    const int64_t extra = img->Bpp == 8 ? DibTableBytes : img->Bpp == 16 ? DibMaskBytes : 0;
    return DibInfoSize + extra + DibStride(img->Width, img->Bpp) * img->Height;
}

void QimgToDib(const Qimg *img, uint8_t *out)
{
    const int32_t w = img->Width, h = img->Height;
    // 15-bit images are the default layout of 16-bit DIBs; 5-6-5 images need
    // their masks, which follow the header.
    const int32_t bpp = img->Bpp == 15 ? 16 : img->Bpp;
    const uint32_t compression = img->Bpp == 16 ? BI_BITFIELDS : BI_RGB;
    const int64_t stride = DibStride(w, img->Bpp);
    // The colour count is spelled out for 8 bits. At 15 and 16 bits it is 0, since a reader would
    // otherwise look for the rows behind a table that was not written.
    PutInfoHeader(out, w, h, bpp, compression, stride * h, img->Bpp == 8 ? 256 : 0);
    // at moves past the table or the masks, so the rows begin directly after whichever was
    // written.
    uint8_t *at = out + DibInfoSize;
    if (img->Bpp == 8) {
        PutColourTable(at, img->Palette);
        at += DibTableBytes;
    } else if (img->Bpp == 16) {
        PutMasks(at, Mask565);
        at += DibMaskBytes;
    }
    RowsToDib(img->Data, at, w, img->Bpp, h);
}

bool QimgToDibWin3(Qimg *img, HGLOBAL &memory)
{
    memory = nullptr;
    return Monitored("ImgBasic.QimgToDibWin3", [&]() -> bool {
        ImgRequire(img);
        const int64_t size = DibPackedSize(img);
        // Checked before allocating; a DIB of more than 2147483647 bytes raises, whereas failing
        // to get the memory only returns false.
        if (size > INT32_MAX) ErrRaise(MemErr::InvalidRequest, locWin3);
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, static_cast<size_t>(size));
        if (!block) return false;
        uint8_t *p = static_cast<uint8_t *>(GlobalLock(block));
        if (!p) {
            GlobalFree(block);
            return false;
        }
        QimgToDib(img, p);
        GlobalUnlock(block);
        // The handle is passed on only once the DIB is complete. On the paths that return false it
        // stays null and the caller has nothing to free.
        memory = block;
        return true;
    });
}

void ClearDC(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour)
{
    GdiOwner<HBRUSH> brush(CreateSolidBrush(static_cast<COLORREF>(colour)));
    // The far edges are added in 64 bits and capped: x = 2147483000 with width 1000 ends at
    // 2147483647 instead of wrapping to a negative edge.
    const RECT r{x, y, static_cast<LONG>(std::min<int64_t>(int64_t{x} + width, INT32_MAX)),
                 static_cast<LONG>(std::min<int64_t>(int64_t{y} + height, INT32_MAX))};
    if (brush) FillRect(dc, &r, brush.get());
}

}  // namespace rix
