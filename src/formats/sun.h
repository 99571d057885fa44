// Sun raster images (FileFmtID 14).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor RasFormat{
    .Id = fidRAS,
    .Read = {5, ffStill | ffVideo, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    .Write = {12, ffStill | ffVideo, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::RAS,
    .HasOptions = true,
};

}  // namespace rix
