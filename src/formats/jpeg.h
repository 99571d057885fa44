// JPEG images (FileFmtID 8) through the JPEG entry points of the image codec
// library (libjpeg-turbo).
//
// Grey files load as 8-bit images with a grey palette, colour files (YCbCr,
// RGB, CMYK) as 24 bits; baseline, progressive and arithmetic-coded files,
// every chroma subsampling.  A file whose data ends before the picture is
// complete is refused; other damage the decoder reports as a warning (bytes
// before a marker) loads with the warning recorded.  Images are written as
// 24-bit baseline JFIF files at the quality of the switch JPEGQualitySw.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"

namespace rix {

void JPGInfo(const std::string &name, FmtInfo &info);
void JPGLoad(const std::string &name, Qimg *img);
void JPGSave(const std::string &name, Qimg *img);
// The quality of the writer: a value clamped to 0..100 is stored, NoValue
// leaves it; returns the quality now in force (85 at load).
int32_t JPEGQualitySw(int32_t quality);
void JPGHandOver_(const FmtHandOver &options);
// The start of image marker followed by the next marker's first byte.
bool JPGProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor JpegFormat{
    .Id = fidJPG,
    .Read = {12, ffStill | ffVideo, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group",
             "JPEG, Joint Photographic Experts Group"},
    .Write = {5, ffStill | ffVideo, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group",
              "JPEG, Joint Photographic Experts Group"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Info = JPGInfo,
    .Load = JPGLoad,
    .Save = JPGSave,
    .HandOver = JPGHandOver_,
    .Probe = JPGProbe_,
    .Branch = SaveBranch::JPEG,
    .HasOptions = true,
};

}  // namespace rix
