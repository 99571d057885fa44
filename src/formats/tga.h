// Truevision Targa images (FileFmtID 1).
//
// The reader takes colour-mapped (types 1 and 9), true-colour (2 and 10) and
// grey (3 and 11) files, raw or run-length coded, stored from the bottom row
// or from the top row (and right to left), with an identification field and
// a colour map of 15, 16, 24 or 32-bit entries.  Pixels of 8 bits are
// delivered as 8-bit images (grey files with a grey palette; palette entries
// the colour map does not cover are zero), 15 and 16 bits as 15-bit images
// with the stored words unchanged, 24 and 32 bits as they are.  Sizes,
// offsets, colour maps and run-length data that do not fit the file are
// refused with (7, 4) "Image header invalid.", (7, 9) "Image data
// corrupted." or (7, 3) "Cannot decompress image data.".
//
// The writer writes type 1 (8 bits, a 256-entry 24-bit colour map), or
// type 2 (15 bits as 16-bit words, 24 bits), plus 8 when run-length coding
// is on, bottom row first.  Sources of 16 and 32 bits are written as 24 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"

namespace rix {

// The module's switch, set from the save options when an output file is
// prepared: TGACompress, run-length coded output; starts on.
struct TgaModule {
    int32_t Compress = -1;
};
extern TgaModule TgaState;

// What TGAOpen_ learns of the file beyond the staging record.
struct TGALayout {
    int32_t ImageType;   // 1, 2, 3, 9, 10, 11
    int32_t MapType;     // non-zero: a colour map precedes the pixels
    int32_t MapLength;   // entries in the colour map
    int32_t FileBits;    // bits per pixel as stored
    int32_t Descriptor;  // bit 5: top row first, bit 4: right to left
    bool RightToLeft;
};

// Opens the file and reads its header into imgf (and layout); the file stays
// open in imgf.Handle.  (7, 2) for an image type the reader does not know.
void TGAOpen_(ImgFile &imgf, const std::string &name, TGALayout *layout = nullptr);
void TGAInfo(const std::string &name, FmtInfo &info);
void TGALoad_(const std::string &name, Qimg *img);
void TGASave_(const std::string &name, Qimg *img);
void TGAHandOver_(const FmtHandOver &options);

// Decodes TGA run-length data of p-byte pixels into height rows of width
// pixels at dst: stored row i goes to row height - 1 - i when bottomUp.
// Packets may run on into the next row; a packet longer than the image is
// cut.  (7, 3) when the data ends before the image is full.
void TGAUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t height, int32_t p,
                bool bottomUp);
// Encodes one row of width p-byte pixels into out (room for 2 x width x p
// + 2 bytes) and returns the bytes written.
int64_t TGAPackRow_(const uint8_t *row, int32_t width, int32_t p, uint8_t *out);
// A header whose colour-map type, image type and depths are possible.
bool TGAProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor TgaFormat{
    .Id = fidTGA,
    .Read = {15, ffStill | ffVideo, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    .Write = {8, ffStill | ffVideo, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    .Depths = FmtDepths{8, 15, 24, 24, 24, 24},
    .Info = TGAInfo,
    .Load = TGALoad_,
    .Save = TGASave_,
    .HandOver = TGAHandOver_,
    .Probe = TGAProbe_,
    .Branch = SaveBranch::TGA,
    .HasOptions = true,
};

}  // namespace rix
