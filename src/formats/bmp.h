// Windows device-independent bitmaps: the BMP reader and writer.
//
// The reader takes the Windows headers of 40, 52, 56, 108 and 124 bytes and
// the OS/2 core header of 12 bytes; bottom-up and top-down rows; 1, 4 and
// 8 bits with a colour table (delivered as 8-bit images), 16 bits as 5-5-5
// or, through bit fields, 5-6-5 (other 16-bit masks give 24 bits), 24 bits,
// 32 bits (any 32-bit masks give blue, green, red, 0); 8-bit and 4-bit
// run-length data.  Colour-table entries the file does not hold and pixels
// the run-length data never reaches are zero.  Sizes, offsets, colour-table
// counts and run-length data that do not fit the file are rejected with
// (7, 4) "Image header invalid.", (7, 9) "Image data corrupted." or (7, 3)
// "Cannot decompress image data.", never read past its end.
//
// The writer writes a 40-byte header, bottom-up rows padded to 4 bytes,
// 8 bits with a 256-entry colour table, 15 bits as 16-bit 5-5-5 words,
// 24 and 32 bits as they are.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"
#include "rix.h"

namespace rix {

// How stored rows become image rows.
enum : int32_t {
    dcCopy = 0,     // the stored row is the image row
    dcExpand = 1,   // 1 or 4 bits per index, expanded to 8-bit indices
    dcMasks16 = 2,  // 16-bit words with other masks than 5-5-5 / 5-6-5, to 24 bits
    dcMasks32 = 3   // 32-bit words with other masks than 8-8-8, to blue, green, red, 0
};

// What DIBOpen_ learns of the file beyond the staging record.
struct DIBLayout {
    int32_t HeaderSize;
    int32_t FileBits;       // bits per pixel as stored
    int32_t Compression;    // 0 none, 1 RLE8, 2 RLE4, 3 bit fields (6, with an alpha mask, is read as 3)
    uint32_t Masks[3];      // red, green, blue
    int32_t Conversion;     // dcCopy ...
    int64_t FileRowBytes;   // one stored row without its pad
    int64_t Stride;         // one stored row with its pad
    int32_t PalEntries;     // colour-table entries read
    int32_t PalEntryBytes;  // 3 (OS/2) or 4
    int64_t SizeImage;      // the header's image size field
};

// Opens the file and reads its headers into imgf (and layout); the file stays
// open in imgf.Handle.  imgf's size is the size and depth of the image the
// reader delivers.  Supported is false for variants the reader cannot load;
// their size is still reported.
void DIBOpen_(ImgFile &imgf, const std::string &name, DIBLayout *layout = nullptr);
void DIBInfo(const std::string &name, FmtInfo &info);
void DIBLoad_(const std::string &name, Qimg *img);
void DIBSave_(const std::string &name, Qimg *img);

// Decodes BMP run-length data (bits 8: compression 1, bits 4: compression 2)
// into width x height indices, stored row first, which must be zero on entry.
// Raises (7, 3) for data that ends before the end-of-bitmap code or writes
// outside the image.
void DIBUnpackRLE_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t height, int32_t bits);
// The signature "BM".
bool DIBProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor BmpFormat{
    .Id = fidBMP,
    .Read = {3, ffStill | ffVideo, ".bmp.dib.rle", "BMP", "Windows Device Independent Bitmap",
             "BMP/DIB, Windows Device Independent Bitmap"},
    .Write = {2, ffStill | ffVideo, ".bmp.dib", "BMP", "Windows Device Independent Bitmap",
              "BMP/DIB, Windows Device Independent Bitmap"},
    .Depths = FmtDepths{8, 15, 24, 24, 24, 24},
    .Info = DIBInfo,
    .Load = DIBLoad_,
    .Save = DIBSave_,
    .Probe = DIBProbe_,
};

}  // namespace rix
