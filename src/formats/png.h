// PNG images (FileFmtID 9) through the libpng interface of the image codec
// library.
//
// Every colour type and bit depth is read: palette images of 1, 2, 4 and 8
// bits load as 8-bit images with the file's palette (transparency is not
// kept), grey of 1 to 16 bits as 8-bit grey images, grey with alpha the
// same without the alpha, RGB and RGBA of 8 and 16 bits as 24 bits (16-bit
// samples keep their high byte, alpha is dropped); Adam7 interlaced files
// as well.  The writer stores 8-bit images as palette PNGs with 256 entries
// and every other depth as 8-bit RGB, at the level of the switch PNGLevelSw.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"

namespace rix {

void PNGInfo(const std::string &name, FmtInfo &info);
void PNGLoad(const std::string &name, Qimg *img);
void PNGSave(const std::string &name, Qimg *img);
// The compression level of the writer: a value clamped to 0..9 is stored,
// NoValue leaves it; returns the level now in force (6 at load).
int32_t PNGLevelSw(int32_t level);
void PNGHandOver_(const FmtHandOver &options);
// The eight bytes of the PNG signature.
bool PNGProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor PngFormat{
    .Id = fidPNG,
    .Read = {9, ffStill | ffVideo, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    .Write = {7, ffStill | ffVideo, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Info = PNGInfo,
    .Load = PNGLoad,
    .Save = PNGSave,
    .HandOver = PNGHandOver_,
    .Probe = PNGProbe_,
    .Branch = SaveBranch::PNG,
    .HasOptions = true,
};

}  // namespace rix
