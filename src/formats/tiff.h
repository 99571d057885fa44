// TIFF images (FileFmtID 10).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor TiffFormat{
    .Id = fidTIF,
    .Read = {13, ffStill | ffVideo, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    .Write = {14, ffStill | ffVideo, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::TIFF,
    .HasOptions = true,
};

}  // namespace rix
