// Image filters: the four fixed 3 x 3 convolutions, deinterlacing, and the
// averaging of a sequence of frames in a process-wide accumulator.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// 3 x 3 kernels in rows (above, current, below; each left, centre, right),
// a right shift and a bias.
struct FilterKernel {
    int16_t Coef[9];
    int32_t Shift;
    int32_t Bias;
};

inline constexpr FilterKernel SoftenKernel = {{1, 1, 1, 1, 8, 1, 1, 1, 1}, 4, 0};
inline constexpr FilterKernel SharpenKernel = {{0, -1, 0, -1, 8, -1, 0, -1, 0}, 2, 0};
inline constexpr FilterKernel FindEdgesKernel = {{-1, -3, -1, -3, 16, -3, -1, -3, -1}, 0, 0};
inline constexpr FilterKernel EdgeEnhanceKernel = {{-1, -2, -1, -2, 16, -2, -1, -2, -1}, 2, 0};

// The filters work on 24 bits; an image narrower or lower than 3 pixels is
// copied unchanged.
void ImgSoften(Qimg *src, Qimg *dst);
void ImgSharpen(Qimg *src, Qimg *dst);
void ImgFindEdges(Qimg *src, Qimg *dst);
void ImgEdgeEnhance(Qimg *src, Qimg *dst);

// keepEven: rows 0, 2, 4, ... stay and the others are rebuilt; otherwise rows
// 1, 3, 5, ... stay.  duplicate: rebuilt rows copy the kept row above (the
// depth is kept); otherwise they average the kept rows around them (24 bits).
void ImgDeinterlace(Qimg *src, Qimg *dst, bool keepEven, bool duplicate);

// The frame-averaging accumulator: ImgAverage adds an image (all of the same
// size until the next clear), ImgAverageGet gives the 24-bit average.
void ImgAverageClear();
void ImgAverage(const Qimg *img);
void ImgAverageGet(Qimg *img);

}  // namespace rix
