// X PixMap images (FileFmtID 17).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor XpmFormat{
    .Id = fidXPM,
    .Read = {17, ffStill | ffVideo, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    .Write = {15, ffStill | ffVideo, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
};

}  // namespace rix
