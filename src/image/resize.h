// Resizing and compositing: nearest-neighbour resizing that keeps palette
// images, resampling to 24 bits (averaging when shrinking, interpolating when
// enlarging), inserting one image into another, with or without a
// transparent colour, and fitting a size into a box.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

void ImgResize(Qimg *src, Qimg *dst, int32_t width, int32_t height);
void ImgResample(Qimg *src, Qimg *dst, int32_t width, int32_t height);
void ImgInsert(Qimg *src, Qimg *dst, int32_t x, int32_t y);
void ImgSprite(Qimg *src, Qimg *dst, int32_t x, int32_t y, uint32_t transparent);

struct BoxFit {
    int32_t Width, Height, OffsetX, OffsetY;
};
BoxFit CalcBoxResize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, bool enlarge);

}  // namespace rix
