// The staging record of the BMP, TGA and PCX readers and writers and the row
// transfers they share: uncompressed rows from the file into an image,
// image rows to the file bottom-up, and compressed data read in one piece.
// Also shared by the still formats: the size limits of what a reader
// allocates, the staged output of the run-length encoders, and the image a
// writer encodes at its format's depth.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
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

// The largest image a still reader delivers.  Uncompressed data must also
// be in the file; run-length data is held to what its bytes can expand to.
inline constexpr int64_t StillMaxBytes = int64_t{1} << 30;

// Raises (7, 4) unless an image of imageBytes can be decoded from codedBytes
// of run-length data, each byte of which gives at most expansion bytes, and
// stays within StillMaxBytes: a header that claims a huge picture in a small
// file is refused before anything is allocated.
void RequireDecodable(int64_t imageBytes, int64_t codedBytes, int64_t expansion);

// Whether rows rows, stride bytes apart from offset, the last of them
// lastRowBytes long, end within fileSize (false on any 64-bit overflow).
bool RowsFit(int64_t offset, int64_t stride, int64_t rows, int64_t lastRowBytes, int64_t fileSize);

// Clears the record (the caller has closed its file and freed its data).
void ImgFileClear(ImgFile &imgf);
// Clears the record, opens the file for reading, notes its size and reads up
// to size bytes of its start into head; returns how many there were.
int64_t ImgFileOpen(ImgFile &imgf, const std::string &name, uint8_t *head, int64_t size);
// Sets Width, Height, BitsPerPixel, BytesPerPixel, RowBytes and ImageBytes
// together; 16 bits are recorded as 15.
void ImgFileSetSize(ImgFile &imgf, int32_t width, int32_t height, int32_t bits);
// Closes the file and frees the compressed data.
void ImgFileClose(ImgFile &imgf);
// The image fields of a still file's information: size, depth, one frame,
// "Run Length Encoding (RLE)" when Compressed, HasVideo for a non-empty
// size, VideoReadable as Supported.
void ImgFileDescribe(const ImgFile &imgf, FmtInfo &info);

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

// Output gathered in large pieces for a file: an encoder asks for room for
// the most one row can take, writes into it and commits what it used; full
// pieces go to the file in one write each.  The buffer is a tracked block.
struct WriteStage {
    int32_t Handle;
    uint8_t *Data;
    int64_t Size;
    int64_t Used;
};
// The buffer holds at least most bytes (the largest single request).
void WriteStageOpen(WriteStage &stage, int32_t handle, int64_t most, const char *name);
// Room for n bytes (n at most the size given at opening).
uint8_t *WriteStageRoom(WriteStage &stage, int64_t n);
inline void WriteStageCommit(WriteStage &stage, int64_t n)
{
    stage.Used += n;
}
// Writes what is left and frees the buffer.
void WriteStageClose(WriteStage &stage);

// Exchanges the first and third byte of count 3-byte pixels in place (red,
// green, blue to blue, green, red and back).
void SwapRedBlue(uint8_t *pixels, int64_t count);
// The same from src into dst (which do not overlap).
void SwapRedBlueCopy(const uint8_t *src, uint8_t *dst, int64_t count);
// Interleaves count samples of red, green and blue planes into blue, green,
// red pixels at out.
void PlanesToBgr(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *out, int64_t count);

// The image a writer of the format encodes: img itself when its depth is the
// one the format takes for it (FFCompatibleBpp), else conv, which receives a
// copy at that depth (the caller frees conv when it holds data).  Unlike
// FFInit only the sides the file can record are required: (7, 9) for an
// image without pixel data, (7, 1) for a side above maxSide or a format
// without images.
const Qimg *WriterImage(const FormatDescriptor &fmt, Qimg *img, Qimg &conv, int32_t maxSide);

}  // namespace rix
