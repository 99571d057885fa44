// Tone adjustments: brightness, contrast, gamma and white balance, each done
// with three 256-entry channel tables (red, green, blue) applied to the
// pixels, or to the 256 palette entries of an 8-bit image.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// Values -100..100 per channel; (0, 0, 0) copies the image.
void ImgBrightness(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue);
void ImgContrast(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue);
// Gamma values 0.01..5.0 per channel.
void ImgGamma(Qimg *src, Qimg *dst, double red, double green, double blue);
// The measured level 0..255 of each channel in an area that ought to be
// white; (255, 255, 255) copies the image.
void ImgWhiteBalance(Qimg *src, Qimg *dst, int32_t red, int32_t green, int32_t blue);

// The table builders, for one channel value (already clamped to its range).
void BrightnessCalc_(double value, uint8_t *table);
void ContrastCalc_(double value, uint8_t *table);
void GammaCalc_(double gamma, uint8_t *table);
// White balance needs all three levels (its darkening depends on them).
void WhiteBalanceCalc_(int32_t red, int32_t green, int32_t blue, uint8_t *redTable, uint8_t *greenTable,
                       uint8_t *blueTable);

// Maps count blue-green-red triples from s to d through the channel tables;
// s and d may be the same.
void MapTriples(const uint8_t *s, uint8_t *d, int64_t count, const uint8_t *red, const uint8_t *green,
                const uint8_t *blue);

}  // namespace rix
