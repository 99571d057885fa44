// Bayer raw images (read only) (FileFmtID 16).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor BayFormat{
    .Id = fidBAY,
    .Read = {16, ffStill | ffVideo, ".bay", "BAY", "Bayer Image", "BAY, Bayer Image"},
};

}  // namespace rix
