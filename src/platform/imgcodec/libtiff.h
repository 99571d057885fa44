// The libtiff interface of the image codec library (libtiff 4 behind it).
//
// The calls are libtiff's.  TIFFOpen opens the file through the file layer
// and gives libtiff transfer routines over the tracked file, so libtiff
// never opens a file itself.  Before every call the messages of the last
// one are forgotten; libtiff's errors and warnings are collected during the
// call and handed to the routines of ExternErrorSet and ExternWarningSet
// after it has returned (libtiff reports failure by its result, not by
// jumping).  libtiff's own allocations are capped per block (TiffMaxAlloc).
//
// The handle is the layer's own, not a tracked block (as a library's
// handles are): TIFFClose releases it.  A TIFFHandle closes it when the
// scope that holds it is left, also by an error; the normal end closes it
// with TIFFClose, which reports a failed final write of an output file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/imgcodec/imgcodec.h"

namespace rix::platform {

struct TIFF;  // an open file of the layer

// Tags, compressions and the other values the callers use.
enum TifTag : uint32_t {
    TifImageWidth = 256,
    TifImageLength = 257,
    TifBitsPerSample = 258,
    TifCompression = 259,
    TifPhotometric = 262,
    TifFillOrder = 266,
    TifOrientation = 274,
    TifSamplesPerPixel = 277,
    TifRowsPerStrip = 278,
    TifPlanarConfig = 284,
    TifPredictor = 317,
    TifColorMap = 320,
    TifTileWidth = 322,
    TifExtraSamples = 338,
    TifSampleFormat = 339,
    TifJpegQuality = 65537,    // pseudo tag of libtiff's JPEG codec
    TifJpegColorMode = 65538,  // pseudo tag: deliver JPEG data as RGB
};
enum : uint16_t {
    TifCompNone = 1,
    TifCompCcittRle = 2,
    TifCompCcittFax3 = 3,
    TifCompCcittFax4 = 4,
    TifCompLZW = 5,
    TifCompOJPEG = 6,
    TifCompJPEG = 7,
    TifCompAdobeDeflate = 8,
    TifCompPackBits = 32773,
    TifCompDeflate = 32946,
};
enum : uint16_t {
    TifMinIsWhite = 0,
    TifMinIsBlack = 1,
    TifRGB = 2,
    TifPalette = 3,
    TifSeparated = 5,
    TifYCbCr = 6,
};
enum : uint16_t { TifContig = 1, TifSeparate = 2 };
enum : uint16_t { TifTopLeft = 1 };
enum : uint16_t { TifSampleUInt = 1 };
enum : int32_t { TifJpegColorModeRGB = 1 };

// The largest single block libtiff may allocate for a file.
inline constexpr int64_t TiffMaxAlloc = int64_t{256} << 20;

// mode "r" or "w"; nil when the file cannot be opened or is not a TIFF
// file (the error routine has libtiff's text).
TIFF *TIFFOpen(const std::string &name, const char *mode);
// Releases the handle and closes its file; a failed final write of an
// output file raises (6, 4).  Nil does nothing.
void TIFFClose(TIFF *tif);
// The same without reporting anything (the way out of a failing scope).
void TIFFCloseQuietly(TIFF *tif) noexcept;

struct TIFFCloser {
    void operator()(TIFF *tif) const noexcept { TIFFCloseQuietly(tif); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

// The variadic getters and setters of libtiff, with its argument types per
// tag (uint32_t* for sizes, uint16_t* for the short fields, three
// uint16_t** for ColorMap).  1 on success, 0 otherwise.
int TIFFGetField(TIFF *tif, uint32_t tag, ...);
int TIFFGetFieldDefaulted(TIFF *tif, uint32_t tag, ...);
int TIFFSetField(TIFF *tif, uint32_t tag, ...);

// Whether the libtiff behind the layer decodes and encodes a compression.
int TIFFIsCODECConfigured(uint16_t compression);

int64_t TIFFScanlineSize(TIFF *tif);
int TIFFIsTiled(TIFF *tif);
// 1 on success, -1 on failure.
int TIFFReadScanline(TIFF *tif, void *buffer, uint32_t row, uint16_t sample);
int TIFFWriteScanline(TIFF *tif, void *buffer, uint32_t row, uint16_t sample);
// Writes what is pending and the directory; 1 on success.
int TIFFFlush(TIFF *tif);

// libtiff's RGBA reading interface: whether it can read the image (the
// reason goes to the error routine otherwise), and the whole image as
// width x height 32-bit values (red in the low byte, then green, blue and
// alpha), top row first.  1 on success.
int TIFFRGBAImageOK(TIFF *tif);
int TIFFReadRGBAImageOriented(TIFF *tif, uint32_t width, uint32_t height, uint32_t *raster, int orientation,
                              int stopOnError);

}  // namespace rix::platform
