#include "image/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "image/image.h"
#include "image/resize.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_guards.h"

namespace rix {

using namespace platform::gdi;

namespace {

enum : int32_t {
    locSprite = 5501,
    locFontName = 5502,
    locSpriteInfo = 5503,
    locSpriteBits = 5504,
    locCreateImg = 5505,
    locShadow = 5506,
    locBorder = 5507,
    locAllocPtr = 5508,
    locPut = 5509,
    locVisible = 5510
};

constexpr int64_t BitmapInfoBlock = 1064;  // the header and a table of 256 colours
constexpr int32_t PointsPerInch = 72;
constexpr int32_t BackColorStep = 64;
// Outlines up to this many columns or rows across are grown by joining
// shifted rows.
constexpr int32_t SmallSpan = 16;

constexpr TextStyle DefaultStyle = [] {
    TextStyle s{};
    s.FontName[0] = 5;
    s.FontName[1] = 'A';
    s.FontName[2] = 'r';
    s.FontName[3] = 'i';
    s.FontName[4] = 'a';
    s.FontName[5] = 'l';
    s.FontSize = 12;
    s.FontStyle = 0;
    s.OffsetX = 1;
    s.OffsetY = 1;
    s.BackIndex = 0;
    s.TextIndex = 1;
    s.ShadowIndex = 2;
    s.CharSet = 0;
    s.Effect = teNone;
    s.BackColor = 0xFFFFFF;
    s.TextColor = 0;
    s.ShadowColor = 0x808080;
    s.Transparent = -1;
    return s;
}();

inline uint8_t Index(int32_t v)
{
    return static_cast<uint8_t>(v);
}

// Rows of bytes eight at a time: the loops of the outline run over every
// pixel of the text image, on every frame of a captioned movie.
constexpr uint64_t ByteOnes = 0x0101010101010101ULL, ByteLow7 = 0x7F7F7F7F7F7F7F7FULL;
inline uint64_t Load8_(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8_(uint8_t *p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}
// 0xFF in each byte of v that is zero, 0 in the others (exact: no carry
// crosses a byte).
inline uint64_t ZeroBytes_(uint64_t v)
{
    const uint64_t high = ~(((v & ByteLow7) + ByteLow7) | v | ByteLow7);
    return (high >> 7) * 0xFF;
}

// out[i] = 0xFF where s[i] == b, else 0.
void MatchBytes_(const uint8_t *s, uint8_t b, uint8_t *out, int32_t n)
{
    const uint64_t bb = ByteOnes * b;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) Store8_(out + i, ZeroBytes_(Load8_(s + i) ^ bb));
    for (; i < n; ++i) out[i] = s[i] == b ? 0xFF : 0;
}

// d[i] |= s[i].
void OrBytes_(uint8_t *d, const uint8_t *s, int32_t n)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) Store8_(d + i, Load8_(d + i) | Load8_(s + i));
    for (; i < n; ++i) d[i] |= s[i];
}

// d[i] = value where mask[i] is 0xFF (mask bytes are 0 or 0xFF).
void SelectBytes_(uint8_t *d, const uint8_t *mask, uint8_t value, int32_t n)
{
    const uint64_t vv = ByteOnes * value;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t m = Load8_(mask + i);
        Store8_(d + i, (Load8_(d + i) & ~m) | (vv & m));
    }
    for (; i < n; ++i) d[i] = mask[i] ? value : d[i];
}

// An 8-bit image of width x height filled with one index.
void NewFilled_(Qimg *img, int64_t width, int64_t height, uint8_t fill, const char *name, int32_t location)
{
    if (width > INT32_MAX || height > INT32_MAX) ErrRaise(MemErr::InvalidRequest, location);
    _imgalloc_(img, static_cast<int32_t>(width), static_cast<int32_t>(height), name, location, 8);
    std::memset(img->Data, fill, static_cast<size_t>(width * height));
}

int64_t Abs64(int32_t v)
{
    return v < 0 ? -int64_t{v} : int64_t{v};
}

// The part of a text image that lands on a target of tw x th at (x, y),
// moved to (x, y) corrected: what lies outside the target is never seen.
bool VisiblePart_(Qimg &text, int32_t tw, int32_t th, int32_t &x, int32_t &y)
{
    const int64_t x0 = std::max<int64_t>(0, -int64_t{x}), y0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t x1 = std::min<int64_t>(text.Width, int64_t{tw} - x),
                  y1 = std::min<int64_t>(text.Height, int64_t{th} - y);
    if (x0 >= x1 || y0 >= y1) return false;
    if (x0 > 0 || y0 > 0 || x1 < text.Width || y1 < text.Height) {
        Qimg part{};
        _imgalloc_(&part, static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0), "textgen.TextPut.visible",
                   locVisible, 8);
        for (int64_t r = y0; r < y1; ++r)
            std::memcpy(part.Data + (r - y0) * (x1 - x0), text.Data + r * text.Width + x0,
                        static_cast<size_t>(x1 - x0));
        std::memcpy(part.Palette, text.Palette, sizeof part.Palette);
        ImgAdopt(&text, &part);
    }
    x = static_cast<int32_t>(std::max<int64_t>(x, 0));
    y = static_cast<int32_t>(std::max<int64_t>(y, 0));
    return true;
}

// Places the text image into an 8-bit target, whose palette stays its own.
template <class Place>
void KeepingPalette_(Qimg *target, Place place)
{
    uint8_t palette[768];
    std::memcpy(palette, target->Palette, sizeof palette);
    place();
    std::memcpy(target->Palette, palette, sizeof palette);
}

// The pixels of an 8-bit src other than transparent, put into the 8-bit dst
// at (x, y), which holds them: what ImgSprite of the two does, palette
// included, without its general conversions.
void Overlay8_(Qimg *dst, const Qimg *src, int32_t x, int32_t y, uint8_t transparent)
{
    const int32_t w = src->Width, h = src->Height;
    const uint64_t tt = ByteOnes * transparent;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t *s = src->Data + int64_t{r} * w;
        uint8_t *d = dst->Data + (int64_t{r} + y) * dst->Width + x;
        int32_t c = 0;
        for (; c + 8 <= w; c += 8) {
            const uint64_t v = Load8_(s + c), keep = ZeroBytes_(v ^ tt);
            Store8_(d + c, (Load8_(d + c) & keep) | (v & ~keep));
        }
        for (; c < w; ++c) d[c] = s[c] == transparent ? d[c] : s[c];
    }
    std::memcpy(dst->Palette, src->Palette, sizeof dst->Palette);
}

// Puts the 8-bit text image into a 24-bit target at (x, y) (the text lies
// inside it) through its palette, leaving the pixels whose colour is the
// transparent one: what converting it to 24 bits and ImgSprite give.
void SpriteThroughPalette_(Qimg *target, const Qimg &text, int32_t x, int32_t y, uint32_t transparent,
                           uint8_t background)
{
    uint32_t colour[256];
    for (int32_t i = 0; i < 256; ++i)
        colour[i] = uint32_t{text.Palette[3 * i]} | (uint32_t{text.Palette[3 * i + 1]} << 8) |
                    (uint32_t{text.Palette[3 * i + 2]} << 16);
    transparent &= 0xFFFFFF;
    // Eight pixels of the background index at once are skipped at once.
    const bool skip = colour[background] == transparent;
    const uint64_t bb = ByteOnes * background;
    for (int32_t r = 0; r < text.Height; ++r) {
        const uint8_t *s = text.Data + int64_t{r} * text.Width;
        uint8_t *d = target->Data + ((int64_t{r} + y) * target->Width + x) * 3;
        for (int32_t c = 0; c < text.Width; ++c, d += 3) {
            if (skip && c + 8 <= text.Width && Load8_(s + c) == bb) {
                c += 7;
                d += 21;
                continue;
            }
            const uint32_t v = colour[s[c]];
            if (v == transparent) continue;
            d[0] = static_cast<uint8_t>(v);
            d[1] = static_cast<uint8_t>(v >> 8);
            d[2] = static_cast<uint8_t>(v >> 16);
        }
    }
}

}  // namespace

void TextStyleDefaults(TextStyle *style)
{
    if (style) *style = DefaultStyle;
}

void TextFontName(const TextStyle *style, char (&name)[TextFontNameMax + 1])
{
    const int32_t n = std::min<int32_t>(style->FontName[0], TextFontNameMax);
    std::memcpy(name, style->FontName + 1, static_cast<size_t>(n));
    name[n] = '\0';
}

void TextSetFontName(TextStyle *style, const char *name)
{
    size_t n = 0;
    while (name && n < TextFontNameMax && name[n]) ++n;
    std::memset(style->FontName, 0, sizeof style->FontName);
    style->FontName[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(style->FontName + 1, name, n);
}

void TextSetPalette(Qimg *img, const TextStyle *style)
{
    if (!img || !style) return;
    const int32_t roles[3][2] = {{style->BackIndex, style->BackColor},
                                 {style->TextIndex, style->TextColor},
                                 {style->ShadowIndex, style->ShadowColor}};
    for (const auto &role : roles) {
        uint8_t *e = img->Palette + 3 * Index(role[0]);
        const uint32_t c = static_cast<uint32_t>(role[1]);
        e[0] = static_cast<uint8_t>(c >> 16);
        e[1] = static_cast<uint8_t>(c >> 8);
        e[2] = static_cast<uint8_t>(c);
    }
}

void CreateTextImg(Qimg *img, int32_t width, int32_t height, const TextStyle *style, const uint8_t *bits, int32_t bpp)
{
    Monitored("textgen.CreateTextImg", [&] {
        if (!img || !style || !bits) ErrRaise(ImgErr::InitFunction, locCreateImg);
        _imgalloc_(img, width, height, "textgen.CreateTextImg.img", locCreateImg, 8);
        const uint8_t back = Index(style->BackIndex), ink = Index(style->TextIndex);
        if (bpp != 1) {
            std::memset(img->Data, back, static_cast<size_t>(int64_t{width} * height));
            return;
        }
        // Each byte of the bitmap gives eight pixels: a table of the eight
        // bytes of every bit pattern.
        uint8_t expand[256][8];
        for (int32_t b = 0; b < 256; ++b)
            for (int32_t i = 0; i < 8; ++i) expand[b][i] = (b >> (7 - i)) & 1 ? ink : back;
        const int64_t rowBytes = (int64_t{width} + 7) / 8;
        const int64_t stride = (rowBytes + 3) & ~int64_t{3};
        const int32_t whole = width / 8, rest = width % 8;
        for (int32_t r = 0; r < height; ++r) {
            const uint8_t *in = bits + r * stride;
            uint8_t *out = img->Data + int64_t{r} * width;
            for (int32_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, expand[in[i]], 8);
            if (rest) std::memcpy(out + 8 * whole, expand[in[whole]], static_cast<size_t>(rest));
        }
    });
}

void Text_MakeSprite(Qimg *img, const char *text, TextStyle *style)
{
    if (!img || !style) return;
    const bool clean = ErrNone();
    MonCatchNext();
    Monitored("textgen.Text_MakeSprite", [&] {
        const char *s = text ? text : "";
        const int32_t length = static_cast<int32_t>(std::min<size_t>(std::strlen(s), INT32_MAX));
        DcOwner dc(CreateCompatibleDC(nullptr));
        if (!dc) ErrRaise(ImgErr::General, locSprite);
        SetTextColor(dc.get(), RGB(255, 255, 255));
        SetBkMode(dc.get(), OPAQUE);
        SetBkColor(dc.get(), RGB(0, 0, 0));
        const int32_t height = -MulDiv(style->FontSize, GetDeviceCaps(dc.get(), LOGPIXELSY), PointsPerInch);
        char *fontName = nullptr;
        MemAlloc(fontName, LF_FACESIZE, locFontName, "textgen.Text_MakeSprite.fontName", mkText);
        const int32_t n = std::min<int32_t>(style->FontName[0], LF_FACESIZE - 1);
        std::memcpy(fontName, style->FontName + 1, static_cast<size_t>(n));
        fontName[n] = '\0';
        const int32_t bits = style->FontStyle;
        GdiOwner<HFONT> font(CreateFontA(height, 0, 0, 0, (bits & tsBold) ? FW_BOLD : FW_NORMAL, (bits & tsItalic) != 0,
                                         (bits & tsUnderline) != 0, (bits & tsStrikeOut) != 0,
                                         static_cast<DWORD>(style->CharSet) & 0xFF, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                         DRAFT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, fontName));
        if (!font) ErrRaise(ImgErr::General, locSprite);
        Selection withFont(dc.get(), font.get());
        SIZE size{};
        if (!GetTextExtentPoint32A(dc.get(), s, length, &size)) ErrRaise(ImgErr::General, locSprite);
        style->ExtentX = size.cx;
        style->ExtentY = size.cy;
        // A whole number of 32-pixel units: the rows need no padding.
        const int64_t width = ((int64_t{size.cx} + 7) / 8 + 3) / 4 * 4 * 8;
        if (width > INT32_MAX) ErrRaise(ImgErr::General, locSprite);
        GdiOwner<HBITMAP> bitmap(CreateCompatibleBitmap(dc.get(), static_cast<int32_t>(width), size.cy));
        if (!bitmap) ErrRaise(ImgErr::General, locSprite);
        Selection withBitmap(dc.get(), bitmap.get());
        BitBlt(dc.get(), 0, 0, static_cast<int32_t>(width), size.cy, nullptr, 0, 0, BLACKNESS);
        TextOutA(dc.get(), 0, 0, s, length);
        uint8_t *info = nullptr;
        MemAlloc(info, BitmapInfoBlock, locSpriteInfo, "textgen.Text_MakeSprite.bmpInfoP");
        BITMAP bm{};
        if (GetObjectA(bitmap.get(), sizeof bm, info) != static_cast<int32_t>(sizeof bm))
            ErrRaise(ImgErr::General, locSprite);
        std::memcpy(&bm, info, sizeof bm);
        if (bm.bmBitsPixel == 1) {
            const int64_t stride = ((int64_t{bm.bmWidth} + 7) / 8 + 3) & ~int64_t{3};
            uint8_t *rows = nullptr;
            MemAlloc(rows, stride * bm.bmHeight, locSpriteBits, "textgen.Text_MakeSprite.bmpBitsP");
            if (GetBitmapBits(bitmap.get(), static_cast<LONG>(stride * bm.bmHeight), rows) != stride * bm.bmHeight)
                ErrRaise(ImgErr::General, locSprite);
            CreateTextImg(img, bm.bmWidth, bm.bmHeight, style, rows, 1);
            TextSetPalette(img, style);
            MemFreeP(rows);
        } else {
            TraceWrite(std::to_string(bm.bmBitsPixel) + "-bit DC");
        }
        MemFreeP(info);
        MemFreeP(fontName);
    });
    if (!ErrNone()) {
        // The failure stays in the trace; the caller sees an empty image.
        if (!MemTracked(img->Data)) std::memset(static_cast<void *>(img), 0, sizeof(Qimg));
        if (clean) ErrClear();
    }
}

Qimg *_AllocImgPtr()
{
    return Monitored("textgen._AllocImgPtr", [&] {
        Qimg *img = nullptr;
        MemAlloc(img, sizeof(Qimg), locAllocPtr, "textgen._AllocImgPtr.result");
        std::memset(static_cast<void *>(img), 0, sizeof(Qimg));
        return img;
    });
}

void TextStamp(Qimg *dst, const Qimg *src, int32_t x, int32_t y, int32_t value, int32_t match)
{
    if (!dst || !src || dst->Bpp != 8 || src->Bpp != 8 || !dst->Data || !src->Data) return;
    const int64_t x0 = std::max<int64_t>(0, -int64_t{x}), y0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t x1 = std::min<int64_t>(src->Width, int64_t{dst->Width} - x);
    const int64_t y1 = std::min<int64_t>(src->Height, int64_t{dst->Height} - y);
    const uint8_t m = Index(match), v = Index(value);
    for (int64_t r = y0; r < y1; ++r) {
        const uint8_t *s = src->Data + r * src->Width;
        uint8_t *d = dst->Data + (r + y) * dst->Width + x;
        for (int64_t c = x0; c < x1; ++c) d[c] = s[c] == m ? v : d[c];
    }
}

void _Text_AddShadow(Qimg *dst, Qimg *src, const TextStyle *style)
{
    Monitored("textgen._Text_AddShadow", [&] {
        ImgRequire(src);
        if (src->Bpp != 8) ErrRaise(ImgErr::InvalidFormat, locShadow);
        const int32_t ox = style->OffsetX, oy = style->OffsetY;
        NewFilled_(dst, int64_t{src->Width} + Abs64(ox), int64_t{src->Height} + Abs64(oy), Index(style->BackIndex),
                   "textgen._Text_AddShadow.imgDest", locShadow);
        // The shadow falls toward the offset, the text at the opposite corner.
        TextStamp(dst, src, std::max(ox, 0), std::max(oy, 0), style->ShadowIndex, style->TextIndex);
        Overlay8_(dst, src, ox < 0 ? static_cast<int32_t>(-int64_t{ox}) : 0,
                  oy < 0 ? static_cast<int32_t>(-int64_t{oy}) : 0, Index(style->BackIndex));
    });
}

void _Text_AddBorder(Qimg *dst, Qimg *src, const TextStyle *style)
{
    Monitored("textgen._Text_AddBorder", [&] {
        ImgRequire(src);
        if (src->Bpp != 8) ErrRaise(ImgErr::InvalidFormat, locBorder);
        const int64_t ax = Abs64(style->OffsetX), ay = Abs64(style->OffsetY);
        const int64_t w = src->Width, h = src->Height;
        NewFilled_(dst, w + 2 * ax, h + 2 * ay, Index(style->BackIndex), "textgen._Text_AddBorder.imgDest", locBorder);
        // The outline is what stamping the text at every offset of
        // 0..2ax x 0..2ay would give: a pixel is shadow when a text pixel
        // lies within 2ax columns to its left and 2ay rows above it.  Rows
        // are grown to the left first, then the grown rows downward.
        const uint8_t ink = Index(style->TextIndex), shade = Index(style->ShadowIndex);
        const int32_t dw = dst->Width, dh = dst->Height, sw = static_cast<int32_t>(w);
        const int32_t spanX = static_cast<int32_t>(2 * ax), spanY = static_cast<int32_t>(2 * ay);
        std::vector<uint8_t> mask(static_cast<size_t>(dw), 0), grown(static_cast<size_t>(dw), 0);
        // Thin outlines keep the last rows and join them; thick ones keep,
        // for each column, the last row with a grown pixel.
        const bool thin = spanX <= SmallSpan && spanY <= SmallSpan;
        std::vector<uint8_t> ring(thin ? static_cast<size_t>(spanY + 1) * static_cast<size_t>(dw) : 0, 0);
        std::vector<int32_t> lastRow(thin ? 0 : static_cast<size_t>(dw), INT32_MIN / 2);
        for (int32_t Y = 0; Y < dh; ++Y) {
            uint8_t *g = grown.data();
            if (Y < h) {
                uint8_t *m = mask.data();
                MatchBytes_(src->Data + int64_t{Y} * sw, ink, m, sw);
                if (spanX <= SmallSpan) {
                    std::memcpy(g, m, static_cast<size_t>(dw));
                    for (int32_t k = 1; k <= spanX; ++k) OrBytes_(g + k, m, dw - k);
                } else {
                    int32_t last = INT32_MIN / 2;
                    for (int32_t X = 0; X < dw; ++X) {
                        if (m[X]) last = X;
                        g[X] = last >= X - spanX ? 0xFF : 0;
                    }
                }
            } else {
                std::memset(g, 0, static_cast<size_t>(dw));
            }
            uint8_t *d = dst->Data + int64_t{Y} * dw;
            if (thin) {
                // The rows of the window: this one and the spanY above it.
                std::memcpy(ring.data() + static_cast<size_t>(Y % (spanY + 1)) * static_cast<size_t>(dw), g,
                            static_cast<size_t>(dw));
                std::memcpy(g, ring.data(), static_cast<size_t>(dw));
                for (int32_t k = 1; k <= spanY; ++k)
                    OrBytes_(g, ring.data() + static_cast<size_t>(k) * static_cast<size_t>(dw), dw);
                SelectBytes_(d, g, shade, dw);
            } else {
                int32_t *lr = lastRow.data();
                for (int32_t X = 0; X < dw; ++X) lr[X] = g[X] ? Y : lr[X];
                const int32_t since = Y - spanY;
                for (int32_t X = 0; X < dw; ++X) d[X] = lr[X] >= since ? shade : d[X];
            }
        }
        Overlay8_(dst, src, static_cast<int32_t>(ax), static_cast<int32_t>(ay), Index(style->BackIndex));
    });
}

void TextRender(Qimg *img, const char *text, TextStyle *style)
{
    Monitored("textgen.TextRender", [&] {
        if (!img || !style) ErrRaise(ImgErr::InitFunction, locPut);
        style->OutWidth = 0;
        style->OutHeight = 0;
        if (!text || !*text) return;
        if (style->Transparent) {
            // The background takes the first index that is neither role.
            uint8_t back = 0;
            while (back == Index(style->TextIndex) || back == Index(style->ShadowIndex)) ++back;
            style->BackIndex = back;
        }
        Qimg *result = _AllocImgPtr();
        Text_MakeSprite(result, text, style);
        const bool drawn = result->Data && result->Width > 0 && result->Height > 0;
        if (drawn && (style->Effect == teShadow || style->Effect == teOutline)) {
            Qimg *plain = result;
            result = _AllocImgPtr();
            if (style->Effect == teShadow)
                _Text_AddShadow(result, plain, style);
            else
                _Text_AddBorder(result, plain, style);
            ImgFree(plain);
            MemFreeP(plain);
        }
        style->OutWidth = result->Width;
        style->OutHeight = result->Height;
        ImgAdopt(img, result);
        TextSetPalette(img, style);
        ImgFree(result);
        MemFreeP(result);
    });
}

void TextPut(Qimg *target, const char *text, int32_t x, int32_t y, TextStyle *style)
{
    Monitored("textgen.TextPut", [&] {
        if (!target || !style) ErrRaise(ImgErr::InitFunction, locPut);
        Qimg local{};
        TextRender(&local, text, style);
        if (local.Data && local.Width > 0 && local.Height > 0 &&
            VisiblePart_(local, target->Width, target->Height, x, y)) {
            if (!style->Transparent) {
                if (target->Bpp == 8)
                    KeepingPalette_(target, [&] { ImgInsert(&local, target, x, y); });
                else
                    ImgInsert(&local, target, x, y);
            } else if (target->Bpp == 8) {
                // The indices go in as they are.
                KeepingPalette_(target, [&] { ImgSprite(&local, target, x, y, Index(style->BackIndex)); });
            } else {
                // A background colour that neither the text nor its shadow has
                // (as pixels: the colours' low three bytes), kept in the style.
                int32_t back = 0;
                while ((back & 0xFFFFFF) == (style->TextColor & 0xFFFFFF) ||
                       (back & 0xFFFFFF) == (style->ShadowColor & 0xFFFFFF))
                    back += BackColorStep;
                style->BackColor = back;
                TextSetPalette(&local, style);
                const uint32_t transparent = ColorToPixel(static_cast<uint32_t>(back));
                if (target->Bpp == 24) {
                    ImgRequire(target);
                    // A host's buffer stays as it is, as ImgSprite keeps it.
                    if (target->External) {
                        Qimg own{};
                        ImgCopy(target, &own);
                        ImgAdopt(target, &own);
                    }
                    SpriteThroughPalette_(target, local, x, y, transparent, Index(style->BackIndex));
                } else {
                    ImgConvBpp(&local, &local, 24);
                    ImgSprite(&local, target, x, y, transparent);
                }
            }
        }
        ImgFree(&local);
    });
}

void TextExtents(const char *text, TextStyle *style)
{
    Monitored("textgen.TextExtents", [&] {
        if (!style) ErrRaise(ImgErr::InitFunction, locPut);
        Qimg temp{};
        Text_MakeSprite(&temp, text, style);
        ImgFree(&temp);
    });
}

}  // namespace rix
