// Autodesk FLIC movies (FileFmtID 5).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor FlcFormat{
    .Id = fidFLC,
    .Read = {4, ffMovie | ffVideo, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    .Write = {3, ffMovie | ffVideo, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    .Depths = FmtDepths{8, 8, 8, 8, 8, 8},
    .Kind = FmtKind::Movie,
    .DeltaFrames = true,
    .Branch = SaveBranch::FLIC,
};

}  // namespace rix
