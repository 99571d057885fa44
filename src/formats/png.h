// PNG images (FileFmtID 9).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor PngFormat{
    .Id = fidPNG,
    .Read = {9, ffStill | ffVideo, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    .Write = {7, ffStill | ffVideo, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::PNG,
    .HasOptions = true,
};

}  // namespace rix
