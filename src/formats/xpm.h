// X PixMap images (FileFmtID 17) through the XPM entry points of the image
// codec library (libXpm).
//
// XPM 3 files (and XPM 2) of any number of characters per pixel load as
// 24-bit images; colours are X11 colour names, "#" colours of 1 to 4 digits
// per channel, or "None" (transparent, shown black).  Images are written as
// XPM 3 with "#RRGGBB" colours.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"

namespace rix {

void XPMInfo(const std::string &name, FmtInfo &info);
void XPMLoad(const std::string &name, Qimg *img);
void XPMSave(const std::string &name, Qimg *img);
// "/* XPM */" or "! XPM2" at the start.
bool XPMProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor XpmFormat{
    .Id = fidXPM,
    .Read = {17, ffStill | ffVideo, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    .Write = {15, ffStill | ffVideo, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Info = XPMInfo,
    .Load = XPMLoad,
    .Save = XPMSave,
    .Probe = XPMProbe_,
};

}  // namespace rix
