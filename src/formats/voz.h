// VOZ movies, the library's own format (FileFmtID 7).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor VozFormat{
    .Id = fidVOZ,
    .Read = {1, ffMovie | ffVideo | ffAudio, ".voz", "VOZ", "High quality Audio Video",
             "VOZ, High quality Audio Video"},
    .Write = {4, ffMovie | ffVideo | ffAudio, ".voz", "VOZ", "High quality Audio Video",
              "VOZ, High quality Audio Video"},
    .Depths = FmtDepths{8, 16, 16, 24, 24, 24},
    .Kind = FmtKind::Movie,
    .DeltaFrames = true,
    .Branch = SaveBranch::VOZ,
    .HasOptions = true,
};

}  // namespace rix
