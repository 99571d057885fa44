// Silicon Graphics images (FileFmtID 13).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor SgiFormat{
    .Id = fidSGI,
    .Read = {6, ffStill | ffVideo, ".rgb.rgba.bw.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    .Write = {11, ffStill | ffVideo, ".rgb.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::SGI,
    .HasOptions = true,
};

}  // namespace rix
