// Tone adjustments through three 256-entry channel tables.  On 8-bit images
// the framework hands over the 256 palette entries instead of the pixels,
// so the indices stay as they are; other depths are worked on at 24 bits.
#include "image/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/error.h"
#include "core/utils.h"
#include "image/image.h"

namespace rix {

namespace {

enum : int32_t { locAutoTune = 1301, locWhiteBalance = 1302 };

// Process-wide state of the unit: ln(i / 255) for the gamma tables, made at
// the first gamma call (once, whichever thread makes it).
struct AdjustState {
    std::once_flag logsReady;
    double logs[256] = {};
};
AdjustState gAdjust;

using TableBuilder = void (*)(double, uint8_t *);

inline int32_t HeightOf(const Qimg *img)
{
    return img ? img->Height : 0;
}
inline int32_t WidthOf(const Qimg *img)
{
    return img ? img->Width : 0;
}

void Identity(uint8_t *table)
{
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

// The common routine of brightness, contrast and gamma.  Values of 0 mean no
// change; gamma also takes (100, 100, 100) as no change.
void AutoTune_(int32_t op, Qimg *src, Qimg *dst, TableBuilder build, double red, double green, double blue)
{
    const bool none =
        (red == 0 && green == 0 && blue == 0) || (op == opGamma && red == 100 && green == 100 && blue == 100);
    if (none) {
        ImgCopy(src, dst);
        return;
    }
    ImgOpInfo info;
    ImgInfo(info, op);
    ImgOpPair p;
    ImgInitEx(info, p, src, HeightOf(src), WidthOf(src), dst);
    const double values[3] = {ClampFloat(red, info.Params[0].Min, info.Params[0].Max),
                              ClampFloat(green, info.Params[1].Min, info.Params[1].Max),
                              ClampFloat(blue, info.Params[2].Min, info.Params[2].Max)};
    uint8_t tables[3][256];
    for (int c = 0; c < 3; ++c) build(values[c], tables[c]);
    MapTriples(p.SrcData, p.DstData, p.SrcCount, tables[0], tables[1], tables[2]);
    ImgDone(p);
}

}  // namespace

void MapTriples(const uint8_t *s, uint8_t *d, int64_t count, const uint8_t *red, const uint8_t *green,
                const uint8_t *blue)
{
    for (int64_t i = 0; i < count; ++i, s += 3, d += 3) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = blue[b];
        d[1] = green[g];
        d[2] = red[r];
    }
}

void BrightnessCalc_(double value, uint8_t *table)
{
    if (value == 0) {
        Identity(table);
        return;
    }
    const int32_t s = static_cast<int32_t>(std::trunc(value * 255 / 100));
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = i + s;
        table[i] = static_cast<uint8_t>(s > 0 ? (v > 255 ? 255 : v) : (v < 0 ? 0 : v));
    }
}

void ContrastCalc_(double value, uint8_t *table)
{
    if (value == 0) {
        Identity(table);
        return;
    }
    const int32_t b = std::abs(static_cast<int32_t>(std::trunc(value)));
    // 1 up to b = 50, 3 for 75, 9 for 90, 128 for 100: the jump at the midpoint.
    const int32_t c = static_cast<int32_t>(std::trunc(128 / (128 - 1.27 * b)));
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v;
        if (value > 0) {
            if (i < 128)
                v = MaxInt(i - c - (b * std::abs(i - 127)) / 100, 0);
            else
                v = std::min(i + c + (b * (i - 128)) / 100, 255);
        } else {
            if (i < 128)
                v = std::min(i + c + (b * std::abs(i - 127)) / 100, 128);
            else
                v = MaxInt(i - c - (b * (i - 128)) / 100, 128);
        }
        table[i] = static_cast<uint8_t>(v);
    }
}

void GammaCalc_(double gamma, uint8_t *table)
{
    std::call_once(gAdjust.logsReady, [] {
        gAdjust.logs[0] = 0;
        for (int i = 1; i < 256; ++i) gAdjust.logs[i] = std::log(i / 255.0);
    });
    table[0] = 0;
    table[255] = 255;
    for (int i = 1; i < 255; ++i) {
        const int64_t v = RoundEven(255 * std::exp(gAdjust.logs[i] / gamma));
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

void WhiteBalanceCalc_(int32_t red, int32_t green, int32_t blue, uint8_t *redTable, uint8_t *greenTable,
                       uint8_t *blueTable)
{
    const int32_t m = MaxInt(red, MaxInt(green, blue));
    // The weakest channels are amplified up to the strongest, then all are
    // darkened by h.
    const double h = (3.0 * m - red - green - blue) / 9;
    const int32_t values[3] = {red, green, blue};
    uint8_t *tables[3] = {redTable, greenTable, blueTable};
    for (int c = 0; c < 3; ++c) {
        const double v = values[c];
        for (int i = 0; i < 256; ++i) {
            const double amplified = ClampFloat(i * static_cast<double>(m) / v, 0, 255);
            tables[c][i] = static_cast<uint8_t>(std::trunc(ClampFloat(amplified - h, 0, 255)));
        }
    }
}

void ImgBrightness(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue)
{
    Monitored("impress.ImgBrightness", [&] { AutoTune_(opBrightness, src, dst, BrightnessCalc_, red, green, blue); });
}

void ImgContrast(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue)
{
    Monitored("impress.ImgContrast", [&] { AutoTune_(opContrast, src, dst, ContrastCalc_, red, green, blue); });
}

void ImgGamma(Qimg *src, Qimg *dst, double red, double green, double blue)
{
    Monitored("impress.ImgGamma", [&] { AutoTune_(opGamma, src, dst, GammaCalc_, red, green, blue); });
}

void ImgWhiteBalance(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue)
{
    Monitored("impress.ImgWhiteBalance", [&] {
        if (red == 255 && green == 255 && blue == 255) {
            ImgCopy(src, dst);
            return;
        }
        ImgOpInfo info;
        ImgInfo(info, opWhiteBalance);
        ImgOpPair p;
        ImgInitEx(info, p, src, HeightOf(src), WidthOf(src), dst);
        // Levels outside 0..255 are clamped like the other adjustments' values;
        // a level of 0 is taken as 1 (it divides).
        int32_t v[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c) {
            v[c] = ClampInt(v[c], static_cast<int32_t>(info.Params[c].Min), static_cast<int32_t>(info.Params[c].Max));
            if (v[c] == 0) v[c] = 1;
        }
        uint8_t tables[3][256];
        WhiteBalanceCalc_(v[0], v[1], v[2], tables[0], tables[1], tables[2]);
        MapTriples(p.SrcData, p.DstData, p.SrcCount, tables[0], tables[1], tables[2]);
        ImgDone(p);
    });
}

}  // namespace rix
