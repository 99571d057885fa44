// Conversion between the colour depths of Qimg.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#  include <immintrin.h>
#  define RIX_DEPTH_AVX2 1
#endif

#include "core/error.h"
#include "image/image.h"
#include "image/palette.h"

namespace rix {

namespace {

enum : int32_t { locTemp = 1101, locDest = 1102, locDepth = 1103 };

inline uint16_t Load16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Store16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool KnownDepth(int32_t bpp)
{
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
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

// Pixels are handled as 32-bit values blue | green << 8 | red << 16.  The
// 24-bit loops move four pixels through three unaligned 32-bit words, so
// that a pixel costs a few shifts instead of three byte loads or stores.
inline uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline uint32_t Load24(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
}
inline void Store24(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Four 24-bit pixels from twelve bytes, and back.
inline void Unpack4(const uint8_t *s, uint32_t (&p)[4])
{
    const uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
    p[0] = w0 & 0xFFFFFF;
    p[1] = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
    p[2] = (w1 >> 16) | ((w2 & 0xFF) << 16);
    p[3] = w2 >> 8;
}
inline void Pack4(uint8_t *d, const uint32_t (&p)[4])
{
    Store32(d, (p[0] & 0xFFFFFF) | (p[1] << 24));
    Store32(d + 4, ((p[1] >> 8) & 0xFFFF) | (p[2] << 16));
    Store32(d + 8, ((p[2] >> 16) & 0xFF) | ((p[3] & 0xFFFFFF) << 8));
}

// The channel rules of the conversion table on a pixel value.
inline uint32_t Pix15(uint32_t p)
{
    return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x1F);
}
inline uint32_t Pix16(uint32_t p)
{
    return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x1F);
}
inline uint32_t Expand15(uint32_t v)
{
    return ((v & 0x7C00) << 9) | ((v & 0x03E0) << 6) | ((v & 0x1F) << 3);
}
inline uint32_t Expand16(uint32_t v)
{
    return ((v & 0xF800) << 8) | ((v & 0x07E0) << 5) | ((v & 0x1F) << 3);
}

// A source pixel of depth From as a pixel value.
template <int32_t From>
struct Reader;
template <>
struct Reader<15> {
    static uint32_t At(const uint8_t *s, int64_t i) { return Expand15(Load16(s + 2 * i)); }
};
template <>
struct Reader<16> {
    static uint32_t At(const uint8_t *s, int64_t i) { return Expand16(Load16(s + 2 * i)); }
};
template <>
struct Reader<32> {
    static uint32_t At(const uint8_t *s, int64_t i) { return Load32(s + 4 * i) & 0xFFFFFF; }
};

// Depth 15/16/32 to 24: four pixels per step through Pack4.
template <int32_t From>
void To24(const uint8_t *__restrict s, uint8_t *__restrict d, int64_t n)
{
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, d += 12) {
        const uint32_t p[4] = {Reader<From>::At(s, i), Reader<From>::At(s, i + 1), Reader<From>::At(s, i + 2),
                               Reader<From>::At(s, i + 3)};
        Pack4(d, p);
    }
    for (; i < n; ++i, d += 3) Store24(d, Reader<From>::At(s, i));
}

// Depth 15/16 to 32 (the 24-bit rule and a zero fourth byte).
template <int32_t From>
void To32(const uint8_t *__restrict s, uint8_t *__restrict d, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) Store32(d + 4 * i, Reader<From>::At(s, i));
}

// Depth 24 or 32 to a 16-bit word by rule (Pix15 or Pix16).
template <int32_t From, uint32_t (*Rule)(uint32_t)>
void ToWord(const uint8_t *__restrict s, uint8_t *__restrict d, int64_t n)
{
    int64_t i = 0;
    if constexpr (From == 24) {
        for (; i + 4 <= n; i += 4, s += 12) {
            uint32_t p[4];
            Unpack4(s, p);
            const uint64_t w = uint64_t{Rule(p[0])} | (uint64_t{Rule(p[1])} << 16) | (uint64_t{Rule(p[2])} << 32) |
                               (uint64_t{Rule(p[3])} << 48);
            std::memcpy(d + 2 * i, &w, 8);
        }
        for (; i < n; ++i, s += 3) Store16(d + 2 * i, Rule(Load24(s)));
    } else {
        for (; i < n; ++i) Store16(d + 2 * i, Rule(Load32(s + 4 * i)));
    }
}

void From24To32(const uint8_t *__restrict s, uint8_t *__restrict d, int64_t n)
{
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, s += 12) {
        uint32_t p[4];
        Unpack4(s, p);
        Store32(d + 4 * i, p[0]);
        Store32(d + 4 * i + 4, p[1]);
        Store32(d + 4 * i + 8, p[2]);
        Store32(d + 4 * i + 12, p[3]);
    }
    for (; i < n; ++i, s += 3) Store32(d + 4 * i, Load24(s));
}

void From8(const Qimg &src, uint8_t *__restrict d, int64_t n, int32_t to)
{
    const uint8_t *__restrict s = src.Data;
    uint32_t pix[256];
    for (int i = 0; i < 256; ++i) {
        const uint32_t p = Load24(src.Palette + 3 * i);
        pix[i] = to == 15 ? Pix15(p) : (to == 16 ? Pix16(p) : p);
    }
    if (to == 15 || to == 16) {
        for (int64_t i = 0; i < n; ++i) Store16(d + 2 * i, pix[s[i]]);
    } else if (to == 32) {
        for (int64_t i = 0; i < n; ++i) Store32(d + 4 * i, pix[s[i]]);
    } else {
        int64_t i = 0;
        for (; i + 4 <= n; i += 4, d += 12) {
            const uint32_t p[4] = {pix[s[i]], pix[s[i + 1]], pix[s[i + 2]], pix[s[i + 3]]};
            Pack4(d, p);
        }
        for (; i < n; ++i, d += 3) Store24(d, pix[s[i]]);
    }
}

#ifdef RIX_DEPTH_AVX2
// The conversions between 24/32 bits and 15/16/24/32 bits, 16 pixels per
// step with AVX2 when the processor has it.  They compute the same rules as
// the scalar loops above on vectors of pixel values; each kernel returns how
// many pixels it converted, the scalar loops finish the rest.  The bounds
// keep every 16-byte load and store inside the pixels of the two images.
namespace avx2 {

#  define RIX_AVX2_TARGET __attribute__((target("avx2")))

// Eight 24-bit pixels (24 bytes; 28 are read) as 32-bit pixel values.
RIX_AVX2_TARGET inline __m256i Load24x8(const uint8_t *s)
{
    const __m256i expand = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 12)), 1);
    return _mm256_shuffle_epi8(v, expand);
}

// Each 128-bit half of eight pixel values packed to 12 bytes (and 4 bytes of
// rubbish after them, overwritten by the next store).
RIX_AVX2_TARGET inline __m256i Pack24(__m256i p)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(p, pack);
}
RIX_AVX2_TARGET inline void Store12(uint8_t *d, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
}
RIX_AVX2_TARGET inline void Store24x8(uint8_t *d, __m256i p)
{
    const __m256i v = Pack24(p);
    Store12(d, _mm256_castsi256_si128(v));
    Store12(d + 12, _mm256_extracti128_si256(v, 1));
}

RIX_AVX2_TARGET inline __m256i Rule(__m256i p, int32_t to)
{
    const __m256i m5 = _mm256_set1_epi32(0x1F);
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi32(p, 3), m5);
    if (to == 15)
        return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 9), _mm256_set1_epi32(0x7C00)),
                                               _mm256_and_si256(_mm256_srli_epi32(p, 6), _mm256_set1_epi32(0x03E0))),
                               blue);
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xF800)),
                                           _mm256_and_si256(_mm256_srli_epi32(p, 5), _mm256_set1_epi32(0x07E0))),
                           blue);
}

// Eight pixels of a 24- or 32-bit source as pixel values (the fourth byte of
// 32 bits is masked off where it would show).
template <int32_t From>
RIX_AVX2_TARGET inline __m256i Source8(const uint8_t *s)
{
    if constexpr (From == 24)
        return Load24x8(s);
    else
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)), _mm256_set1_epi32(0xFFFFFF));
}

// 24/32 bits to 15, 16, 24 or 32 bits.
template <int32_t From, int32_t To>
RIX_AVX2_TARGET int64_t FromDeep(const uint8_t *s, uint8_t *d, int64_t n)
{
    constexpr int32_t sb = From / 8;
    int64_t i = 0;
    for (; i + 18 <= n; i += 16) {
        const __m256i a = Source8<From>(s + sb * i), b = Source8<From>(s + sb * (i + 8));
        if constexpr (To == 15 || To == 16) {
            const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(Rule(a, To), Rule(b, To)), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * i), w);
        } else if constexpr (To == 24) {
            Store24x8(d + 3 * i, a);
            Store24x8(d + 3 * i + 24, b);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i + 32), b);
        }
    }
    return i;
}

// 15/16 bits to 24 or 32 bits: sixteen words per step, widened in 16-bit
// lanes to blue | green << 8 and red, then interleaved to pixel values.
template <int32_t From, int32_t To>
RIX_AVX2_TARGET int64_t FromWord(const uint8_t *s, uint8_t *d, int64_t n)
{
    int64_t i = 0;
    const __m256i f8 = _mm256_set1_epi16(0xF8);
    for (; i + 18 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * i));
        const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(v, 3), f8);
        __m256i green, red;
        if constexpr (From == 15) {
            green = _mm256_and_si256(_mm256_slli_epi16(v, 6), _mm256_set1_epi16(static_cast<int16_t>(0xF800)));
            red = _mm256_and_si256(_mm256_srli_epi16(v, 7), f8);
        } else {
            green = _mm256_and_si256(_mm256_slli_epi16(v, 5), _mm256_set1_epi16(static_cast<int16_t>(0xFC00)));
            red = _mm256_and_si256(_mm256_srli_epi16(v, 8), f8);
        }
        const __m256i bg = _mm256_or_si256(blue, green);
        // In-lane interleaving: lo holds pixels 0-3 and 8-11, hi 4-7 and 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(bg, red), hi = _mm256_unpackhi_epi16(bg, red);
        if constexpr (To == 24) {
            const __m256i pl = Pack24(lo), ph = Pack24(hi);
            uint8_t *o = d + 3 * i;
            Store12(o, _mm256_castsi256_si128(pl));
            Store12(o + 12, _mm256_castsi256_si128(ph));
            Store12(o + 24, _mm256_extracti128_si256(pl, 1));
            Store12(o + 36, _mm256_extracti128_si256(ph, 1));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * i + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    return i;
}

#  undef RIX_AVX2_TARGET

bool Available()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Converts a leading part of the n pixels; returns how many.
int64_t Convert(int32_t from, int32_t to, const uint8_t *s, uint8_t *d, int64_t n)
{
    if (!Available()) return 0;
    switch (from * 100 + to) {
    case 2415:
        return FromDeep<24, 15>(s, d, n);
    case 2416:
        return FromDeep<24, 16>(s, d, n);
    case 2432:
        return FromDeep<24, 32>(s, d, n);
    case 3215:
        return FromDeep<32, 15>(s, d, n);
    case 3216:
        return FromDeep<32, 16>(s, d, n);
    case 3224:
        return FromDeep<32, 24>(s, d, n);
    case 1524:
        return FromWord<15, 24>(s, d, n);
    case 1532:
        return FromWord<15, 32>(s, d, n);
    case 1624:
        return FromWord<16, 24>(s, d, n);
    case 1632:
        return FromWord<16, 32>(s, d, n);
    default:
        return 0;
    }
}

}  // namespace avx2
#endif

// Converts the n pixels of src into dst at depth to (a target of more than
// 8 bits and a depth other than the source's).
void ConvertPixels(const Qimg &src, uint8_t *__restrict dst, int64_t n, int32_t to)
{
    const uint8_t *__restrict s = src.Data;
#ifdef RIX_DEPTH_AVX2
    if (src.Bpp != 8) {
        const int64_t done = avx2::Convert(src.Bpp, to, s, dst, n);
        s += done * src.BytesPP;
        dst += done * BytesOf(to);
        n -= done;
    }
#endif
    switch (src.Bpp) {
    case 8:
        From8(src, dst, n, to);
        return;
    case 15:
        if (to == 16) {
            // Red kept, green doubled (new low bit 0), blue kept.
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t v = Load16(s + 2 * i);
                Store16(dst + 2 * i, ((v & 0x7FE0) << 1) | (v & 0x1F));
            }
        } else if (to == 24) {
            To24<15>(s, dst, n);
        } else {
            To32<15>(s, dst, n);
        }
        return;
    case 16:
        if (to == 15) {
            // Green's lowest bit dropped.
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t v = Load16(s + 2 * i);
                Store16(dst + 2 * i, ((v >> 1) & 0x7FE0) | (v & 0x1F));
            }
        } else if (to == 24) {
            To24<16>(s, dst, n);
        } else {
            To32<16>(s, dst, n);
        }
        return;
    case 24:
        if (to == 15)
            ToWord<24, Pix15>(s, dst, n);
        else if (to == 16)
            ToWord<24, Pix16>(s, dst, n);
        else
            From24To32(s, dst, n);
        return;
    default:  // 32
        if (to == 15)
            ToWord<32, Pix15>(s, dst, n);
        else if (to == 16)
            ToWord<32, Pix16>(s, dst, n);
        else
            To24<32>(s, dst, n);
        return;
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
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locDepth);
        ImgRequire(src);
        if (!KnownDepth(bpp)) ErrRaise(ImgErr::InvalidFormat, locDepth);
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
            if (same)
                _imgalloc_(target, src->Width, src->Height, "ImgBasic.ImgConvBppEx.ih_temp", locTemp, bpp);
            else
                _imgalloc_(target, src->Width, src->Height, "ImgBasic.ImgConvBppEx.dest", locDest, bpp);
            ImgSetInfo(target, src->Width, src->Height, bpp);
            if (bpp == 8)
                ConvertToGrey(*src, *target);
            else
                ConvertPixels(*src, target->Data, int64_t{src->Width} * src->Height, bpp);
        }
        if (same) ImgAdopt(src, &temp);
    });
}

void ImgConvBpp(Qimg *src, Qimg *dst, int32_t bpp)
{
    ImgConvBppEx(src, dst, bpp, 0);
}

}  // namespace rix
