// JPEG images (FileFmtID 8).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor JpegFormat{
    .Id = fidJPG,
    .Read = {12, ffStill | ffVideo, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group",
             "JPEG, Joint Photographic Experts Group"},
    .Write = {5, ffStill | ffVideo, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group",
              "JPEG, Joint Photographic Experts Group"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::JPEG,
    .HasOptions = true,
};

}  // namespace rix
