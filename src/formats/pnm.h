// Portable pixmap family images (FileFmtID 15).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor PnmFormat{
    .Id = fidPNM,
    .Read = {7, ffStill | ffVideo, ".pnm.ppm.pgm", "PNM", "Portable Image", "PNM, Portable Image"},
    .Write = {13, ffStill | ffVideo, ".ppm.pnm", "PPM", "Portable PixelMap", "PPM, Portable PixelMap"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::PNM,
    .HasOptions = true,
};

}  // namespace rix
