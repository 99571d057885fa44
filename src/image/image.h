// The image record Qimg (declared in rix.h): allocation, copy, exchange, and
// the framework every image operation is built on: a descriptor of the
// operation (ImgOpInfo) and a working pair (ImgOpPair) that converts the
// source to the operation's working depth, provides the destination and
// finishes the result.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// Operation numbers of ImgInfo.
enum : int32_t {
    opBrightness = 3,
    opContrast = 5,
    opDeinterlace = 6,
    opEdgeEnhance = 8,
    opFindEdges = 11,
    opFlipV = 13,
    opGamma = 14,
    opSharpen = 27,
    opSoften = 28,
    opSwapRB = 30,
    opWhiteBalance = 32,
    opSprite = 36,
    opResize = 37,
    opResample = 38,
    opInsert = 41,
    opRemap = 42
};

inline constexpr int32_t ImgMaxParams = 3;

struct ImgParam {
    double Min, Max, Default;
};

struct ImgOpInfo {
    int32_t Op;
    int32_t WorkBpp[6];  // for sources of 8, 15, 16, 24, 32 and any other depth
    bool InPlace;
    bool PaletteMode;
    bool ConvertDest;
    bool RaiseDest;
    int32_t ParamCount;
    ImgParam Params[ImgMaxParams];
};

struct ImgOpPair {
    Qimg *Src;
    Qimg *Dst;
    Qimg Temp;
    bool FreeTemp, Exchange;
    bool CopyData, CopyPalette;
    int64_t SrcRowBytes, SrcBytes, DstRowBytes, DstBytes;
    int64_t SrcPixels, DstPixels;
    int64_t SrcCount, DstCount;
    uint8_t *SrcData, *DstData;
    int64_t SrcLen, DstLen;
    int32_t Width, Height;
};

// Bytes per pixel of a depth: (bpp + 7) div 8.
constexpr int32_t BytesOf(int32_t bpp)
{
    return (bpp + 7) / 8;
}
// Index of a depth in ImgOpInfo::WorkBpp.
int32_t WorkBppIndex(int32_t bpp);

// Gives img a pixel block of width x height at bpp.  name is a static text;
// the tracked block is named "(ImgAlloc):" followed by it.  An existing block
// of this image is resized in place and keeps its bytes.
void _imgalloc_(Qimg *img, int32_t width, int32_t height, const char *name, int32_t location, int32_t bpp);
void ImgFree(Qimg *img);
bool ImgValid(const Qimg *img);
void ImgSetInfo(Qimg *img, int32_t width, int32_t height, int32_t bpp);
void ImgCopyInfo(const Qimg *src, Qimg *dst);
void ImgCopyPalette(const Qimg *src, Qimg *dst);
void ImgCopyData(const Qimg *src, Qimg *dst);
void ImgCopy(const Qimg *src, Qimg *dst);
// Exchanges two images that both own tracked blocks; (5, 2) otherwise.
void ImgXchg(Qimg *a, Qimg *b);
// Moves the image from into img: img's own pixels are freed (a host's buffer
// is only forgotten) and from is left empty.
void ImgAdopt(Qimg *img, Qimg *from);
// Raises (7, 2) unless img holds pixels of a known depth for its whole size.
void ImgRequire(const Qimg *img);
void PalGrey(uint8_t *palette);
void PalGreyInverse(uint8_t *palette);

void ImgInitInfo(ImgOpInfo &info);
void ImgInfo(ImgOpInfo &info, int32_t op);
// Prepares the pair of one operation call: the destination gets width x
// height at the working depth.  A nil destination raises (7, 6).
void ImgInitEx(const ImgOpInfo &info, ImgOpPair &pair, Qimg *src, int32_t height, int32_t width, Qimg *dst);
void ImgDone(ImgOpPair &pair);

// Depth conversion; mode applies to 8-bit targets: 0 optimised palette,
// 1 heavy dithering, 2 light dithering, 3 grey.
void ImgConvBppEx(Qimg *src, Qimg *dst, int32_t bpp, int32_t mode);
void ImgConvBpp(Qimg *src, Qimg *dst, int32_t bpp);

// Remaps channels through a 768-byte table: red, then green, then blue.
void ImgRemap(Qimg *src, Qimg *dst, const uint8_t *tables);
void ImgFlipV(Qimg *src, Qimg *dst);
void ImgSwapRB(Qimg *src, Qimg *dst);

}  // namespace rix
