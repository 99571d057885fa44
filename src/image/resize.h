// Resizing and compositing: nearest-neighbour resizing that keeps palette
// images, resampling to 24 bits (averaging when shrinking, interpolating when
// enlarging), inserting one image into another, with or without a
// transparent colour, and fitting a size into a box.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// Nearest-pixel scaling to width x height; 8-bit images stay 8-bit with their
// palette, other depths become 24-bit.  dst may be src.  Sizes that are not
// positive give (4, 1), sizes whose pixels do not fit a block a memory error.
void ImgResize(Qimg *src, Qimg *dst, int32_t width, int32_t height);
// Scaling to a 24-bit width x height: averages when shrinking, midpoints when
// enlarging.  dst may be src; bad sizes as for ImgResize.
void ImgResample(Qimg *src, Qimg *dst, int32_t width, int32_t height);
// Copies src into dst at (x, y), cut at dst's edges (also at the left and top
// for negative offsets); the shallower of the two images is raised to the
// other's depth first.  A dst wrapping a host's buffer gets a tracked copy of
// it and the host's bytes stay untouched.  Nothing happens when x or y lies
// beyond dst or src is dst.
void ImgInsert(Qimg *src, Qimg *dst, int32_t x, int32_t y);
// As ImgInsert, but dst is converted to src's depth and the pixels of src
// whose stored value equals transparent (its low 8, 16, 24 or all 32 bits by
// depth) leave dst as it was.
void ImgSprite(Qimg *src, Qimg *dst, int32_t x, int32_t y, uint32_t transparent);

struct BoxFit {
    int32_t Width, Height, OffsetX, OffsetY;
};
// The size of an image fitted into a box (shrunk only when it does not fit,
// unless enlarge is set) and the offsets that centre it.  Sizes that are not
// positive give (4, 1) "Out of range." and the box itself with offsets 0.
BoxFit CalcBoxResize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, bool enlarge);

// Internal to the averaging loops of ImgResample: sums of at most 256 bytes
// are divided by their count d through a reciprocal, (n * AvgRecip_(d)) >>
// AvgShift_, which equals n div d for every n <= 255 d when d <= 256 (the
// error n * (m d - 2^24) stays below 2^24) and fits in 32 bits, so that the
// truncating division stays exact while the loops vectorise.
inline constexpr int32_t AvgRecipLimit_ = 256;
inline constexpr int32_t AvgShift_ = 24;
constexpr uint32_t AvgRecip_(uint32_t d)
{
    return static_cast<uint32_t>(((uint64_t{1} << AvgShift_) + d - 1) / d);
}

}  // namespace rix
