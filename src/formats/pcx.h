// ZSoft Paintbrush images (FileFmtID 2).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor PcxFormat{
    .Id = fidPCX,
    .Read = {8, ffStill | ffVideo, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    .Write = {6, ffStill | ffVideo, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Branch = SaveBranch::PCX,
};

}  // namespace rix
