// The bridge between Qimg and the bitmaps of the platform: images built from
// raw pixel arrays.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// img becomes width x height at bpp with the pixels copied in (top-down,
// unpadded rows in the Qimg layout) and, when given, the 768 palette bytes.
void RawToQimg(Qimg *img, const void *pixels, const void *palette, int32_t width, int32_t height, int32_t bpp);

}  // namespace rix
