// Truevision Targa images (FileFmtID 1).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor TgaFormat{
    .Id = fidTGA,
    .Read = {15, ffStill | ffVideo, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    .Write = {8, ffStill | ffVideo, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    .Depths = FmtDepths{8, 15, 24, 24, 24, 24},
    .Branch = SaveBranch::TGA,
    .HasOptions = true,
};

}  // namespace rix
