// GIF images and animations (read only) (FileFmtID 4).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor GifFormat{
    .Id = fidGIF,
    .Read = {2, ffStill | ffMovie | ffVideo, ".gif.giff", "GIF", "Graphics Interchange Format",
             "GIF, Graphics Interchange Format"},
    .Kind = FmtKind::MovieWhenMany,
    .DeltaFrames = true,
    .QuickStill = true,
};

}  // namespace rix
