// Conversion between the colour depths of Qimg.
#include <cstring>

#include "core/error.h"
#include "image/image.h"
#include "image/palette.h"

namespace rix {

namespace {

enum : int32_t { locTemp = 1101, locDest = 1102, locDepth = 1103 };

inline uint16_t Load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool KnownDepth(int32_t bpp)
{
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// 15- and 16-bit words to blue, green, red bytes (low bits zero).
inline void From15(uint16_t v, uint8_t *d)
{
    d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
    d[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
}
inline void From16(uint16_t v, uint8_t *d)
{
    d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
    d[2] = static_cast<uint8_t>(((v >> 11) & 0x1F) << 3);
}
inline uint32_t To15(const uint8_t *s)
{
    return ((s[2] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[0] >> 3);
}
inline uint32_t To16(const uint8_t *s)
{
    return ((s[2] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[0] >> 3);
}

// Grey of one pixel from 8-bit channels; 15/16-bit channels are widened with
// their vacated low bits set (8c + 7, 4c + 3).
inline uint8_t GreyOf(const uint8_t *s, int32_t bpp)
{
    uint32_t r = 0, g = 0, b = 0;
    if (bpp == 15) {
        const uint16_t v = Load16(s);
        b = (v & 0x1F) * 8 + 7;
        g = ((v >> 5) & 0x1F) * 8 + 7;
        r = ((v >> 10) & 0x1F) * 8 + 7;
    } else if (bpp == 16) {
        const uint16_t v = Load16(s);
        b = (v & 0x1F) * 8 + 7;
        g = ((v >> 5) & 0x3F) * 4 + 3;
        r = ((v >> 11) & 0x1F) * 8 + 7;
    } else {
        b = s[0];
        g = s[1];
        r = s[2];
    }
    return static_cast<uint8_t>((r + g + b) / 3);
}

// Converts n pixels of a source of depth from into the target of depth to
// (neither 8-bit target nor equal depths).
void ConvertPixels(const Qimg &src, uint8_t *dst, int64_t n, int32_t to)
{
    const uint8_t *s = src.Data;
    const int32_t from = src.Bpp;
    if (from == 8) {
        if (to == 15 || to == 16) {
            uint16_t table[256];
            for (int i = 0; i < 256; ++i)
                table[i] = static_cast<uint16_t>(to == 15 ? To15(src.Palette + 3 * i) : To16(src.Palette + 3 * i));
            for (int64_t i = 0; i < n; ++i) Store16(dst + 2 * i, table[s[i]]);
        } else {
            const int step = to == 32 ? 4 : 3;
            for (int64_t i = 0; i < n; ++i, dst += step) {
                std::memcpy(dst, src.Palette + 3 * s[i], 3);
                if (step == 4) dst[3] = 0;
            }
        }
        return;
    }
    if (from == 15 || from == 16) {
        if (to == 15 || to == 16) {
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t v = Load16(s + 2 * i);
                Store16(dst + 2 * i, from == 15 ? ((v & 0x7C00) << 1) | ((v & 0x03E0) << 1) | (v & 0x1F)
                                                : ((v >> 1) & 0x7C00) | ((v >> 1) & 0x03E0) | (v & 0x1F));
            }
        } else {
            const int step = to == 32 ? 4 : 3;
            for (int64_t i = 0; i < n; ++i, dst += step) {
                if (from == 15) From15(Load16(s + 2 * i), dst);
                else From16(Load16(s + 2 * i), dst);
                if (step == 4) dst[3] = 0;
            }
        }
        return;
    }
    const int sstep = from == 32 ? 4 : 3;
    if (to == 15) {
        for (int64_t i = 0; i < n; ++i, s += sstep) Store16(dst + 2 * i, To15(s));
    } else if (to == 16) {
        for (int64_t i = 0; i < n; ++i, s += sstep) Store16(dst + 2 * i, To16(s));
    } else if (to == 32) {
        for (int64_t i = 0; i < n; ++i, s += 3, dst += 4) {
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
            dst[3] = 0;
        }
    } else {
        for (int64_t i = 0; i < n; ++i, s += 4, dst += 3) {
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
        }
    }
}

void ConvertToGrey(const Qimg &src, Qimg &target)
{
    const int64_t n = int64_t{src.Width} * src.Height;
    PalGrey(target.Palette);
    const uint8_t *s = src.Data;
    for (int64_t i = 0; i < n; ++i, s += src.BytesPP) target.Data[i] = GreyOf(s, src.Bpp);
}

}  // namespace

void ImgConvBppEx(Qimg *src, Qimg *dst, int32_t bpp, int32_t mode)
{
    Monitored("ImgBasic.ImgConvBppEx", [&] {
        if (!src || !dst) ErrRaise(ecImage, 6, locDepth);
        ImgRequire(src);
        if (!KnownDepth(bpp)) ErrRaise(ecImage, 2, locDepth);
        const bool same = src == dst;
        if (src->Bpp == bpp) {
            if (!same) ImgCopy(src, dst);
            MonAbort();
        }
        Qimg temp{};
        Qimg *target = same ? &temp : dst;
        if (bpp == 8 && mode != 3) {
            // The optimised palette: mode 1 dithers heavily, mode 2 lightly.
            const int32_t kind = mode == 1 ? rmDitherHeavy : (mode == 2 ? rmDitherLite : rmNearest);
            ConvTo8bit(src, target, kind);
        } else {
            if (same) _imgalloc_(target, src->Width, src->Height, "ImgBasic.ImgConvBppEx.ih_temp", locTemp, bpp);
            else _imgalloc_(target, src->Width, src->Height, "ImgBasic.ImgConvBppEx.dest", locDest, bpp);
            ImgSetInfo(target, src->Width, src->Height, bpp);
            if (bpp == 8) ConvertToGrey(*src, *target);
            else ConvertPixels(*src, target->Data, int64_t{src->Width} * src->Height, bpp);
        }
        if (same) ImgAdopt(src, &temp);
    });
}

void ImgConvBpp(Qimg *src, Qimg *dst, int32_t bpp)
{
    ImgConvBppEx(src, dst, bpp, 0);
}

}  // namespace rix
