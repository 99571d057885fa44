// Rows of pixels in the layouts of bitmaps and DIBs: decoding to 0x00RRGGBB
// values, encoding back, filling and masking.  Every blit of the stand-in
// goes through a row of values, so any layout converts to any other; the
// format is chosen once per row, never per pixel.
#include <bit>
#include <cstring>

#include "platform/gdi/gdi_internal.h"

namespace rix::platform::gdi::impl {

namespace {

// A PixelLayout built by LayoutOf drives the rest: its fmt picks the loop, and its lut or its
// masks, shifts and widths translate the colours. DecodeRow and EncodeRow work on 0x00RRGGBB
// values, while FillRow and MaskRow take a value already in the stored format, so EncodeColour has
// to run before them, as it does in FillBitmapRect. MaskRow hands its runs and leftover bits to
// FillRow. Row functions trust x0 and n to lie inside the row; only FillBitmapRect clips. No state
// is kept between calls.
inline uint32_t Load16(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
inline uint32_t Load32(const uint8_t *p)
{
    // The copy through memcpy allows p to have any alignment, which a cast to uint32_t pointer
    // would not. The bytes are taken in host order, so blue is the low byte of the result on a
    // little-endian machine.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A channel of a masked value as 8 bits: the top 8 bits of a wider
// channel, a narrower one shifted up.
inline uint32_t Channel(uint32_t v, uint32_t mask, int32_t shift, int32_t width)
{
    if (width == 0) return 0;
    const uint32_t c = (v & mask) >> shift;
    return width >= 8 ? c >> (width - 8) : c << (8 - width);
}
// The reverse of Channel: an 8-bit channel loses its low bits for a narrow field or gains zero
// bits for a wide one. With width 5 and shift 10, 0xFF becomes 0x1F and then 0x7C00; with width 10
// it becomes 0x3FC before the shift.
inline uint32_t Place(uint32_t c8, int32_t shift, int32_t width)
{
    if (width == 0) return 0;
    const uint32_t c = width >= 8 ? c8 << (width - 8) : c8 >> (8 - width);
    return c << shift;
}

// Squared distance over the three colour bytes, with the top byte ignored. The largest result is 3
// * 255 * 255 = 195075, well inside int32_t.
inline int32_t Distance(uint32_t a, uint32_t b)
{
    const int32_t db = int32_t(a & 0xFF) - int32_t(b & 0xFF);
    const int32_t dg = int32_t((a >> 8) & 0xFF) - int32_t((b >> 8) & 0xFF);
    const int32_t dr = int32_t((a >> 16) & 0xFF) - int32_t((b >> 16) & 0xFF);
    return dr * dr + dg * dg + db * db;
}

// The entry of the table nearest to a colour (the first of equals).
uint32_t Nearest(uint32_t bgrx, const PixelLayout &l)
{
    // An empty table still has entry 0 examined, so the result is index 0 rather than an unset
    // value.
    const int32_t n = l.colorCount > 0 ? l.colorCount : 1;
    uint32_t best = 0;
    // The start value exceeds any possible Distance, so entry 0 is always taken first. The strict
    // comparison below then keeps the lower index on a tie.
    int32_t bestDistance = 1 << 30;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = Distance(bgrx, l.lut[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint32_t>(i);
            if (d == 0) break;
        }
    }
    return best;
}

}  // namespace

// Builds the layout that the row functions need. Indexed depths copy the colour table and ignore
// masks; 16 bits and the default case use masks and ignore the table; 24 bits needs neither. A
// depth not named in the switch is handled as 32-bit pixels, though bpp keeps the number passed
// in.
PixelLayout LayoutOf(int32_t bpp, const uint32_t masks[3], const RGBQUAD *colors, int32_t colorCount)
{
    PixelLayout l;
    l.bpp = bpp;
    // A null or all-zero set of masks selects the defaults. If even one mask is nonzero, all three
    // are taken as given, and a zero one among them becomes a channel of width 0.
    const bool anyMask = masks && (masks[0] | masks[1] | masks[2]) != 0;
    switch (bpp) {
    case 1:
    case 4:
    case 8: {
        l.fmt = bpp == 1 ? PixFmt::Mono : bpp == 4 ? PixFmt::Index4 : PixFmt::Index8;
        const int32_t limit = 1 << bpp;
        // The count is held between 0 and the number of indexes the depth can express, so 300
        // colours at 8 bits become 256. This also bounds what Nearest can return, so an encoded
        // index fits its pixel.
        l.colorCount = colorCount < 0 ? 0 : colorCount > limit ? limit : colorCount;
        // With a null colors pointer the count stays as clamped, but no entry is written.
        for (int32_t i = 0; i < l.colorCount && colors; ++i)
            l.lut[i] = (uint32_t{colors[i].rgbRed} << 16) | (uint32_t{colors[i].rgbGreen} << 8) | colors[i].rgbBlue;
        if (l.colorCount == 0 && bpp == 1) {
            // A device monochrome bitmap: black and white.
            l.colorCount = 2;
            l.lut[1] = 0xFFFFFF;
        }
        return l;
    }
    case 16:
        l.masks[0] = anyMask ? masks[0] : 0x7C00;
        l.masks[1] = anyMask ? masks[1] : 0x03E0;
        l.masks[2] = anyMask ? masks[2] : 0x001F;
        // The two common mask sets get their own formats with fixed shifts, whether they were
        // passed in or came from the defaults. Other sets go through the slower per-channel path.
        if (l.masks[0] == 0x7C00 && l.masks[1] == 0x03E0 && l.masks[2] == 0x001F)
            l.fmt = PixFmt::Rgb555;
        else if (l.masks[0] == 0xF800 && l.masks[1] == 0x07E0 && l.masks[2] == 0x001F)
            l.fmt = PixFmt::Rgb565;
        else
            l.fmt = PixFmt::Masks16;
        break;
    case 24:
        l.fmt = PixFmt::Bgr24;
        return l;
    default:
        l.masks[0] = anyMask ? masks[0] : 0xFF0000;
        l.masks[1] = anyMask ? masks[1] : 0x00FF00;
        l.masks[2] = anyMask ? masks[2] : 0x0000FF;
        l.fmt = l.masks[0] == 0xFF0000 && l.masks[1] == 0x00FF00 && l.masks[2] == 0x0000FF ? PixFmt::Bgrx32
                                                                                           : PixFmt::Masks32;
        break;
    }
    for (int32_t c = 0; c < 3; ++c) {
        // countr_zero gives 32 for a zero mask, and shifting a 32-bit value by 32 is undefined, so
        // an absent channel gets shift 0. For 0x07E0 the shift is 5 and the width 6. The width is
        // a count of set bits, so Channel and Place rely on the bits of a mask being adjacent.
        l.shift[c] = l.masks[c] ? std::countr_zero(l.masks[c]) : 0;
        l.width[c] = std::popcount(l.masks[c]);
    }
    return l;
}

// Writes n values to out, starting with pixel x0 of the row. Indexes go straight to lut without a
// comparison to colorCount, so a pixel beyond a short table yields whatever that entry holds.
void DecodeRow(const uint8_t *row, int32_t x0, int32_t n, const PixelLayout &l, uint32_t *out)
{
    switch (l.fmt) {
    case PixFmt::Mono:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
            out[i] = l.lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
        }
        return;
    case PixFmt::Index4:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            // An even x is the high half of its byte and an odd x the low half.
            out[i] = l.lut[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        }
        return;
    case PixFmt::Index8: {
        const uint8_t *p = row + x0;
        for (int32_t i = 0; i < n; ++i) out[i] = l.lut[p[i]];
        return;
    }
    case PixFmt::Rgb555: {
        const uint8_t *p = row + 2 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = Load16(p + 2 * i);
            // Each 5-bit field moves to the top of its byte and the low three bits stay zero, so
            // full red 0x7C00 decodes to 0xF80000. Encoding it again gives back the same 15 bits.
            out[i] = ((v & 0x7C00) << 9) | ((v & 0x03E0) << 6) | ((v & 0x001F) << 3);
        }
        return;
    }
    case PixFmt::Rgb565: {
        const uint8_t *p = row + 2 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = Load16(p + 2 * i);
            out[i] = ((v & 0xF800) << 8) | ((v & 0x07E0) << 5) | ((v & 0x001F) << 3);
        }
        return;
    }
    case PixFmt::Masks16:
    case PixFmt::Masks32: {
        const int32_t bytes = l.fmt == PixFmt::Masks16 ? 2 : 4;
        const uint8_t *p = row + int64_t{bytes} * x0;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = bytes == 2 ? Load16(p + 2 * i) : Load32(p + 4 * i);
            out[i] = (Channel(v, l.masks[0], l.shift[0], l.width[0]) << 16) |
                     (Channel(v, l.masks[1], l.shift[1], l.width[1]) << 8) |
                     Channel(v, l.masks[2], l.shift[2], l.width[2]);
        }
        return;
    }
    case PixFmt::Bgr24: {
        const uint8_t *p = row + 3 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i, p += 3)
            out[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        return;
    }
    case PixFmt::Bgrx32: {
        const uint8_t *p = row + 4 * int64_t{x0};
        // The fourth byte of the pixel is dropped, which keeps the promise of a zero top byte in
        // out.
        for (int32_t i = 0; i < n; ++i) out[i] = Load32(p + 4 * i) & 0xFFFFFF;
        return;
    }
    }
}

// Turns a 0x00RRGGBB value into what a pixel stores: a table index for the indexed formats, packed
// bits for the others. White gives 0x7FFF in Rgb555 and 0xFFFF in Rgb565.
uint32_t EncodeColour(uint32_t v, const PixelLayout &l)
{
    switch (l.fmt) {
    case PixFmt::Mono:
    case PixFmt::Index4:
    case PixFmt::Index8:
        return Nearest(v, l);
    case PixFmt::Rgb555:
        return ((v >> 9) & 0x7C00) | ((v >> 6) & 0x03E0) | ((v >> 3) & 0x001F);
    case PixFmt::Rgb565:
        return ((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F);
    case PixFmt::Masks16:
    case PixFmt::Masks32:
        return Place((v >> 16) & 0xFF, l.shift[0], l.width[0]) | Place((v >> 8) & 0xFF, l.shift[1], l.width[1]) |
               Place(v & 0xFF, l.shift[2], l.width[2]);
    case PixFmt::Bgr24:
    case PixFmt::Bgrx32:
        return v & 0xFFFFFF;
    }
    return 0;
}

void EncodeRow(const uint32_t *in, int32_t n, const PixelLayout &l, uint8_t *row, int32_t x0)
{
    switch (l.fmt) {
    case PixFmt::Mono:
    case PixFmt::Index4:
    case PixFmt::Index8: {
        // Runs of one colour are common: the nearest entry is looked up
        // only when the colour changes.
        uint32_t last = 0xFFFFFFFF, index = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (in[i] != last) {
                last = in[i];
                index = Nearest(last, l);
            }
            const int32_t x = x0 + i;
            if (l.fmt == PixFmt::Index8) {
                row[x] = static_cast<uint8_t>(index);
            } else if (l.fmt == PixFmt::Index4) {
                uint8_t &b = row[x >> 1];
                // Pixels sharing a byte are updated by read and write back, so the neighbour
                // outside the range survives.
                b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | index)
                            : static_cast<uint8_t>((b & 0x0F) | (index << 4));
            } else {
                uint8_t &b = row[x >> 3];
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                b = index ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
            }
        }
        return;
    }
    case PixFmt::Rgb555:
    case PixFmt::Rgb565:
    case PixFmt::Masks16: {
        uint8_t *p = row + 2 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i) Store16(p + 2 * i, EncodeColour(in[i], l));
        return;
    }
    case PixFmt::Masks32: {
        uint8_t *p = row + 4 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i) Store32(p + 4 * i, EncodeColour(in[i], l));
        return;
    }
    case PixFmt::Bgr24: {
        uint8_t *p = row + 3 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i, p += 3) {
            p[0] = static_cast<uint8_t>(in[i]);
            p[1] = static_cast<uint8_t>(in[i] >> 8);
            p[2] = static_cast<uint8_t>(in[i] >> 16);
        }
        return;
    }
    case PixFmt::Bgrx32: {
        uint8_t *p = row + 4 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i) Store32(p + 4 * i, in[i] & 0xFFFFFF);
        return;
    }
    }
}

// Sets n pixels from x0 to one stored value, as made by EncodeColour. For Mono any nonzero value
// sets the bits.
void FillRow(uint8_t *row, int32_t x0, int32_t n, const PixelLayout &l, uint32_t value)
{
    switch (l.fmt) {
    case PixFmt::Mono: {
        // Bits up to the first whole byte, whole bytes, then the bits after.
        int32_t x = x0;
        const int32_t end = x0 + n;
        for (; x < end && (x & 7); ++x) {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = value ? static_cast<uint8_t>(row[x >> 3] | bit) : static_cast<uint8_t>(row[x >> 3] & ~bit);
        }
        // With x0 = 5 and n = 14 the first loop does bits 5 to 7, one whole byte covers 8 to 15,
        // and the last loop does 16 to 18. A short run that ends inside its first byte leaves zero
        // here and skips the memset.
        const int32_t bytes = (end - x) >> 3;
        if (bytes > 0) {
            std::memset(row + (x >> 3), value ? 0xFF : 0x00, static_cast<size_t>(bytes));
            x += bytes * 8;
        }
        for (; x < end; ++x) {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = value ? static_cast<uint8_t>(row[x >> 3] | bit) : static_cast<uint8_t>(row[x >> 3] & ~bit);
        }
        return;
    }
    case PixFmt::Index4:
        for (int32_t x = x0; x < x0 + n; ++x) {
            uint8_t &b = row[x >> 1];
            b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                        : static_cast<uint8_t>((b & 0x0F) | ((value & 0x0F) << 4));
        }
        return;
    case PixFmt::Index8:
        // n is converted to size_t, so it must not be negative.
        std::memset(row + x0, static_cast<int>(value & 0xFF), static_cast<size_t>(n));
        return;
    case PixFmt::Rgb555:
    case PixFmt::Rgb565:
    case PixFmt::Masks16:
        for (int32_t i = 0; i < n; ++i) Store16(row + 2 * (int64_t{x0} + i), value);
        return;
    case PixFmt::Bgr24: {
        uint8_t *p = row + 3 * int64_t{x0};
        for (int32_t i = 0; i < n; ++i, p += 3) {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
        }
        return;
    }
    case PixFmt::Bgrx32:
    case PixFmt::Masks32:
        for (int32_t i = 0; i < n; ++i) Store32(row + 4 * (int64_t{x0} + i), value);
        return;
    }
}

// Paints value where the mask has a set bit and leaves the other pixels alone. The mask is read
// from its own bit 0, highest bit first, whatever x0 is, so mask bit x belongs to pixel x0 + x.
void MaskRow(uint8_t *row, int32_t x0, const uint8_t *mask, int32_t n, const PixelLayout &l, uint32_t value)
{
    if (l.fmt == PixFmt::Mono && (x0 & 7) == 0) {
        // Whole bytes of the mask land on whole bytes of the row.
        uint8_t *p = row + (x0 >> 3);
        const int32_t bytes = n >> 3;
        for (int32_t i = 0; i < bytes; ++i)
            p[i] = value ? static_cast<uint8_t>(p[i] | mask[i]) : static_cast<uint8_t>(p[i] & ~mask[i]);
        for (int32_t x = bytes * 8; x < n; ++x)
            if ((mask[x >> 3] >> (7 - (x & 7))) & 1) FillRow(row, x0 + x, 1, l, value);
        return;
    }
    if (l.fmt == PixFmt::Mono) {
        // A byte of the mask covers parts of two bytes of the row.
        const int32_t shift = x0 & 7;
        uint8_t *p = row + (x0 >> 3);
        const int32_t bytes = n >> 3;
        for (int32_t i = 0; i < bytes; ++i) {
            const uint8_t hi = static_cast<uint8_t>(mask[i] >> shift);
            const uint8_t lo = static_cast<uint8_t>(mask[i] << (8 - shift));
            if (value) {
                p[i] |= hi;
                p[i + 1] |= lo;
            } else {
                p[i] &= static_cast<uint8_t>(~hi);
                p[i + 1] &= static_cast<uint8_t>(~lo);
            }
        }
        for (int32_t x = bytes * 8; x < n; ++x)
            if ((mask[x >> 3] >> (7 - (x & 7))) & 1) FillRow(row, x0 + x, 1, l, value);
        return;
    }
    // Runs of set bits become fills.
    int32_t x = 0;
    while (x < n) {
        if (!((mask[x >> 3] >> (7 - (x & 7))) & 1)) {
            ++x;
            continue;
        }
        // The run grows to the first clear bit or to n, so FillRow gets at least one pixel. Mask
        // bits 01110 give a single fill of three pixels at x0 + 1.
        int32_t end = x + 1;
        while (end < n && ((mask[end >> 3] >> (7 - (end & 7))) & 1)) ++end;
        FillRow(row, x0 + x, end - x, l, value);
        x = end;
    }
}

// Fills the part of the rectangle that lies on the bitmap; right and bottom are exclusive.
void FillBitmapRect(Bitmap &bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t bgrx)
{
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > bitmap.width) right = bitmap.width;
    if (bottom > bitmap.height) bottom = bitmap.height;
    // Clipping can leave nothing, for instance when left is at or past the width. Returning here
    // also guarantees FillRow a positive count.
    if (left >= right || top >= bottom) return;
    const PixelLayout l = bitmap.Layout();
    // The colour is encoded once for the whole rectangle, so an indexed bitmap pays for one table
    // search rather than one per row.
    const uint32_t value = EncodeColour(bgrx, l);
    for (int32_t y = top; y < bottom; ++y) FillRow(bitmap.Row(y), left, right - left, l, value);
}

}  // namespace rix::platform::gdi::impl
