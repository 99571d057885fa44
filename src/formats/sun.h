// Sun raster images (FileFmtID 14).
//
// The reader takes files of 1, 8, 24 and 32 bits, raw (types 0, 1, 3, 4 and
// 5, type 3 in red, green, blue order) or byte-encoded (type 2), with or
// without a colour map, lines padded to an even number of bytes as the
// format's convention has them or unpadded (the file's size tells which).
// One and eight bits give 8-bit images (a colour map gives the palette;
// without one 1-bit files are white on black ones and 8-bit files grey),
// 24 and 32 bits give 24-bit images.  Headers, colour maps and data that
// do not fit the file are refused with (7, 4) "Image header invalid.",
// (7, 9) "Image data corrupted." or (7, 3) "Cannot decompress image
// data.".
//
// The writer writes 8-bit images with a 256-entry colour map and every other
// depth as 24 bits, raw or byte-encoded as the module's switch says, lines
// padded to an even number of bytes; the length field holds the bytes of
// image data that follow.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"

namespace rix {

// The module's switch, set from the save options when an output file is
// prepared: RASCompress, byte-encoded output; starts on.
struct RasModule {
    int32_t Compress = -1;
};
extern RasModule RasState;

// What RASOpen_ learns of the file beyond the staging record.
struct RASLayout {
    int32_t Depth;  // bits per pixel as stored
    int32_t Type;
    int32_t MapType;
    int32_t MapLength;    // bytes of colour map
    int64_t Length;       // the length field: the bytes of image data, as most programs fill it
    int64_t LineBytes;    // one stored line without its pad
    int64_t PaddedBytes;  // the same rounded up to an even number
};

// Opens the file and reads its header into imgf (and layout); the file stays
// open in imgf.Handle.  (7, 2) for a file without the magic number.
void RASOpen_(ImgFile &imgf, const std::string &name, RASLayout *layout = nullptr);
void RASInfo(const std::string &name, FmtInfo &info);
void RASLoad(const std::string &name, Qimg *img);
void RASSave(const std::string &name, Qimg *img);
void RASHandOver_(const FmtHandOver &options);

// Decodes byte-encoded data into at most count bytes at dst, up to the end
// of the data, and returns how many it produced.  (7, 3) for an escape the
// data ends in.
int64_t RASUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int64_t count);
// Encodes n bytes into out (room for 2 x n bytes) and returns the bytes
// written.
int64_t RASPackRow_(const uint8_t *row, int64_t n, uint8_t *out);
// The magic number 59A66A95.
bool RASProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor RasFormat{
    .Id = fidRAS,
    .Read = {5, ffStill | ffVideo, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    .Write = {12, ffStill | ffVideo, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Info = RASInfo,
    .Load = RASLoad,
    .Save = RASSave,
    .HandOver = RASHandOver_,
    .Probe = RASProbe_,
    .Branch = SaveBranch::RAS,
    .HasOptions = true,
};

}  // namespace rix
