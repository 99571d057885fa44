// The staging record of the BMP, TGA and PCX readers and writers and the row
// transfers they share: uncompressed rows from the file into an image,
// image rows to the file bottom-up, and compressed data read in one piece.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// One per call, on the caller's stack, cleared before use.  The file handle
// and the compressed data are tracked, so an error that unwinds the caller
// closes and frees them.
struct ImgFile {
    int32_t Handle;  // the open file (0 when none)
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;  // (BitsPerPixel + 7) div 8
    int32_t BitsPerPixel;   // as in the file, except 16 which is stored as 15
    int64_t FileSize;
    int64_t PalOffset;   // file offset of the colour table
    int32_t PalBytes;    // size of the colour table in the file
    int64_t DataOffset;  // file offset of the pixel data
    uint8_t *CmpsData;   // compressed pixel data ("DadOrov.GetCmpsData_.imgf.CmpsData")
    int64_t CmpsSize;
    int32_t PalEntryBytes;  // bytes per colour-table entry (TGA)
    int32_t PalFirst;       // index of the first colour-table entry (TGA)
    int64_t RowBytes;       // Width x BytesPerPixel
    int64_t ImageBytes;     // RowBytes x Height
    int32_t Compressed;     // flags: 0 or -1
    int32_t Supported;
    int32_t BottomUp;
    int32_t OS2;
};

// Whether rows rows, stride bytes apart from offset, the last of them
// lastRowBytes long, end within fileSize (false on any 64-bit overflow).
bool RowsFit(int64_t offset, int64_t stride, int64_t rows, int64_t lastRowBytes, int64_t fileSize);

// Clears the record (the caller has closed its file and freed its data).
void ImgFileClear(ImgFile &imgf);
// Sets Width, Height, BitsPerPixel, BytesPerPixel, RowBytes and ImageBytes
// together; 16 bits are recorded as 15.
void ImgFileSetSize(ImgFile &imgf, int32_t width, int32_t height, int32_t bits);
// Closes the file and frees the compressed data.
void ImgFileClose(ImgFile &imgf);

// Reads the Height stored rows of rowBytes bytes, stride bytes apart from
// DataOffset (the last row may lack its pad), in large pieces through a
// tracked staging buffer, and calls fn(i, row) for stored row i = 0, 1, ...
// The caller has checked that the rows fit the file.
void ForEachStoredRow_(ImgFile &imgf, int64_t rowBytes, int64_t stride,
                       void (*fn)(void *context, int32_t i, const uint8_t *row), void *context);

template <class Fn>
void ForEachStoredRow(ImgFile &imgf, int64_t rowBytes, int64_t stride, Fn &&fn)
{
    ForEachStoredRow_(
        imgf, rowBytes, stride, [](void *c, int32_t i, const uint8_t *row) { (*static_cast<Fn *>(c))(i, row); }, &fn);
}

// Reads Height rows of RowBytes bytes: row i from DataOffset + i x (RowBytes
// + pad) into image row i, or row Height - 1 - i when BottomUp.  data holds
// ImageBytes bytes.  Rows that do not fit the file raise (7, 9) before
// anything is read.
void Dsk2Mem_(ImgFile &imgf, uint8_t *data, int32_t pad);
// Writes the image rows from the last to the first at the file's position,
// each followed by pad zero bytes.
void Mem2Dsk_(ImgFile &imgf, const Qimg *img, int32_t pad);
// Reads the bytes from DataOffset to the end of the file into CmpsData;
// (7, 9) when there are none.
void GetCmpsData_(ImgFile &imgf);

}  // namespace rix
