// ZSoft Paintbrush images (FileFmtID 2).
//
// The reader takes run-length coded files of 1, 2 or 4 bits in up to four
// planes (up to 16 colours from the header's palette, delivered as 8-bit
// images), 8 bits in one plane (with the 256-colour palette at the end of
// the file), two planes (each row holds the first plane's line, then the
// second's, as a 15-bit image), three planes (24 bits) and four planes
// (32 bits, the fourth byte from the fourth plane), with the bytes per line
// the header gives: even, as Paintbrush writes them, or odd, as ImageMagick
// and netpbm do.  Runs may continue from one line into the next.  Sizes and
// run-length data that do not fit the file are refused with (7, 4) "Image
// header invalid.", (7, 9) "Image data corrupted." or (7, 3) "Cannot
// decompress image data.".
//
// The writer writes 8-bit images with the palette at the end and every
// other depth as 24 bits in three planes, lines padded to an even length.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"

namespace rix {

// What PCXOpen_ learns of the file beyond the staging record.
struct PCXLayout {
    int32_t Version;
    int32_t Encoding;
    int32_t PlaneBits;  // bits per pixel in each plane
    int32_t Planes;
    int64_t BytesPerLine;   // of each plane
    uint8_t Palette16[48];  // the header's palette: red, green, blue
};

// Opens the file and reads its header into imgf (and layout); the file stays
// open in imgf.Handle.  (7, 2) for a file that does not start with 10.
void PCXOpen_(ImgFile &imgf, const std::string &name, PCXLayout *layout = nullptr);
void PCXInfo(const std::string &name, FmtInfo &info);
void PCXLoad_(const std::string &name, Qimg *img);
void PCXSave_(const std::string &name, Qimg *img);

// Decodes PCX run-length data into count bytes at dst (a run may end past
// them; the rest is dropped).  (7, 3) when the data ends first.
void PCXUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int64_t count);
// Encodes a scan line of n bytes into out (room for 2 x n bytes) and returns
// the bytes written.
int64_t PCXPackLine_(const uint8_t *line, int64_t n, uint8_t *out);
// The manufacturer byte 10, a known version, encoding 1 and a plane depth.
bool PCXProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor PcxFormat{
    .Id = fidPCX,
    .Read = {8, ffStill | ffVideo, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    .Write = {6, ffStill | ffVideo, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Info = PCXInfo,
    .Load = PCXLoad_,
    .Save = PCXSave_,
    .Probe = PCXProbe_,
    .Branch = SaveBranch::PCX,
};

}  // namespace rix
