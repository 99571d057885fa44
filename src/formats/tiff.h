// TIFF images (FileFmtID 10) through the libtiff interface of the image
// codec library, and TIFGetTag, a direct reader of single tag values.
//
// The reader takes the first image of a file.  Strip images of 1, 2, 4, 8
// and 16 bits per sample are read by scanlines, chunky or planar, with any
// compression libtiff decodes and any predictor, little- or big-endian:
// palette images (up to 8 bits, 8- or 16-bit colour maps) and grey images
// (MinIsBlack and MinIsWhite, G3/G4 bilevel included) load as 8-bit images,
// RGB as 24 bits; 16-bit samples keep their high byte, extra samples
// (alpha) are dropped, JPEG-compressed YCbCr is delivered as RGB.  Tiled
// images and the other photometric kinds libtiff can convert (YCbCr, CMYK,
// CIE L*a*b*, old-style JPEG) are read through libtiff's RGBA interface as
// 24 bits.
//
// The writer writes 8-bit images with a colour map and every other depth as
// 24-bit RGB, in strips, with the compression of the switch TIFFCompress.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"

namespace rix {

// The module's switches: the compression code of the writer (the save
// options hand it over; 1 none, 5 LZW, 7 JPEG, 32773 PackBits, 32946
// Deflate) and the LZW switch of RixEnableLZW (LZW is written only while it
// is on).
struct TifSwitches {
    std::atomic<int32_t> TIFFCompress{1};
    std::atomic<int32_t> EnableLZW{0};
};
extern TifSwitches TifState;

void TIFInfo(const std::string &name, FmtInfo &info);
void TIFLoad(const std::string &name, Qimg *img);
void TIFSave(const std::string &name, Qimg *img);
// The compression the writer uses for a code of TIFFCompress.
int32_t TIFWriteCompression_(int32_t code);
// The name of a compression code; empty for codes without one.
const char *TIFCodecName_(int32_t code);

// The value of one tag of the first image directory: for tag 34071 its
// count of bytes (at most length) and, with a buffer, those bytes; for any
// other tag the size of one value of its type (at most length) and, with a
// buffer, that value in the host's byte order (8-byte values read from
// where the entry points).  0 when the tag is not there.
int32_t TIFGetTag(const std::string &name, int32_t tag, void *buffer, int32_t length);
inline constexpr int32_t TifDataTag = 34071;

void TIFHandOver_(const FmtHandOver &options);
// The byte order mark and 42 (43 for BigTIFF).
bool TIFProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor TiffFormat{
    .Id = fidTIF,
    .Read = {13, ffStill | ffVideo, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    .Write = {14, ffStill | ffVideo, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    .Depths = FmtDepths{8, 24, 24, 24, 24, 24},
    .Info = TIFInfo,
    .Load = TIFLoad,
    .Save = TIFSave,
    .HandOver = TIFHandOver_,
    .Probe = TIFProbe_,
    .Branch = SaveBranch::TIFF,
    .HasOptions = true,
};

}  // namespace rix
