// The bridge between Qimg and the bitmaps of the platform: drawing an image
// on a device context (with the palette handling of palette devices),
// images built from raw pixel arrays, packed device-independent bitmaps
// (DIBs) and bitmap handles, and bitmap handles and packed DIBs built from
// images.
//
// Pixel layouts meet as follows: 8-bit images are DIBs of 8 bits with a
// colour table; 15-bit images are 16-bit DIBs of the default 5-5-5 layout;
// 16-bit (5-6-5) images are 16-bit DIBs with bit-field masks; 24 and 32
// bits are the same bytes.  DIB rows are padded to 4 bytes (DibStride).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "rix.h"

namespace rix {

// Row length of a DIB of width pixels: (width x ((bpp + 7) div 8) + 3) with
// the two low bits cleared; depths below 8 bits pack their pixels.
constexpr int64_t DibStride(int32_t width, int32_t bpp)
{
    return bpp < 8 ? (int64_t{width} * bpp + 31) / 32 * 4 : (int64_t{width} * ((bpp + 7) / 8) + 3) & ~int64_t{3};
}

// Copies height unpadded top-down rows of width pixels into padded rows of
// dst, the first image row into the last bitmap row (bottom-up); dst holds
// DibStride(width, bpp) x height bytes.
void RowsToDib(const uint8_t *src, uint8_t *dst, int32_t width, int32_t bpp, int32_t height);

// The part of an image to draw: corrected in place by ImgPutEx.
struct ImgRect {
    int32_t X, Y, Width, Height;
};

// On a palette device: realises a logical palette of the 768 palette bytes
// in dc (one process-wide palette, replaced by each call).  Elsewhere
// nothing happens.
void PalPut(const uint8_t *palette, platform::gdi::HDC dc);
// Draws the rectangle of img at (x, y) of dc; mode is the reduction of
// ImgConvBppEx for images that a palette device cannot show directly.
// Nothing happens for an image without pixels.
void ImgPutEx(Qimg *img, ImgRect &rect, platform::gdi::HDC dc, int32_t mode, int32_t y, int32_t x);
void ImgPut(Qimg *img, platform::gdi::HDC dc, int32_t x, int32_t y);

// img becomes width x height at bpp with the pixels copied in (top-down,
// unpadded rows in the Qimg layout) and, when given, the 768 palette bytes.
void RawToQimg(Qimg *img, const void *pixels, const void *palette, int32_t width, int32_t height, int32_t bpp);
// img becomes width x height at bpp from rows stride bytes apart, stored
// top-down or bottom-up; data holds stride x height bytes.
void MakeQimg(Qimg *img, const uint8_t *data, int32_t width, int32_t height, int32_t bpp, int64_t stride, bool topDown);

// img becomes the image of a packed DIB of size bytes (header, masks or
// colour table, rows): bottom-up and top-down rows; 1, 4 and 8 bits (8-bit
// images), 16 bits (5-5-5 as 15, 5-6-5 as 16, other masks as 24), 24 bits,
// 32 bits (standard masks as 32, others as 24).  A header that does not fit
// or contradicts itself raises (7, 4), a compression other than plain or
// bit fields (7, 1), rows missing from the data (7, 9).
void DibToQimg(Qimg *img, const uint8_t *dib, int64_t size);
// img becomes the image of a bitmap handle; 0 when the handle is not a
// bitmap, nonzero on success.
int32_t HBitmapToQimg(platform::gdi::HBITMAP bitmap, Qimg *img);
// A 24-bit bottom-up DIB section of the image, which the caller owns; false
// when the platform cannot make one.
bool QimgToHBitmap(Qimg *img, platform::gdi::HBITMAP &bitmap);
// The bytes of the packed DIB of an image: header, colour table (8 bits) or
// masks (16 bits), bottom-up rows.
int64_t DibPackedSize(const Qimg *img);
// Writes the packed DIB of img into DibPackedSize(img) bytes at out.
void QimgToDib(const Qimg *img, uint8_t *out);
// The packed DIB of an image in fixed global memory, which the caller owns;
// false when the memory cannot be had.
bool QimgToDibWin3(Qimg *img, platform::gdi::HGLOBAL &memory);

// Fills a rectangle of dc with a solid brush of colour (0x00BBGGRR).
void ClearDC(platform::gdi::HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour);

}  // namespace rix
