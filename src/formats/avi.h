// AVI movies (FileFmtID 6).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor AviFormat{
    .Id = fidAVI,
    .Read = {10, ffMovie | ffVideo | ffAudio, ".avi", "AVI", "Windows Audio Video Interleaved",
             "AVI, Windows Audio Video Interleaved"},
    .Write = {1, ffMovie | ffVideo | ffAudio, ".avi", "AVI", "Windows Audio Video Interleaved",
              "AVI, Windows Audio Video Interleaved"},
    .Depths = FmtDepths{8, 15, 24, 24, 24, 24},
    .Kind = FmtKind::Movie,
    .Branch = SaveBranch::AVI,
    .HasOptions = true,
};

}  // namespace rix
