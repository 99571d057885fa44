// Palette reduction and dithering: a 64 x 64 x 64 colour histogram counted
// over one image or many frames, reduced to at most 256 entries, and the
// remapping of images to that palette with or without dithering.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// Remapping kinds of PalRemap and ConvTo8bit.
enum : int32_t { rmNearest = 0, rmDitherLite = 1, rmDitherHeavy = 2 };

void PalInit();
void PalClearVars();
void PalCountColors(const Qimg *img);
void PalReduce(int32_t colours);
void PalRemap(Qimg *src, Qimg *dst, int32_t kind);
void PalDone();
// All steps for one image.
void ConvTo8bit(Qimg *src, Qimg *dst, int32_t kind);

}  // namespace rix
