// Text rendering: a text is drawn by the platform's font rasteriser into a
// monochrome bitmap, turned into an 8-bit image with three palette roles
// (background, text, shadow or outline), optionally given a drop shadow or
// an outline, and placed into a target image opaquely or with a transparent
// background.  The settings travel in a TextStyle (rix.h).
//
// Palette indices of a style are taken as bytes (the values an 8-bit pixel
// can hold).  Font and bitmap failures leave the text image empty: the text
// is then not drawn, and no error is reported.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix {

// FontStyle bits and Effect values.
enum : int32_t { tsBold = 1, tsItalic = 2, tsUnderline = 4, tsStrikeOut = 8 };
enum : int32_t { teNone = 0, teShadow = 1, teOutline = 2 };

inline constexpr int32_t TextFontNameMax = 32;

// "Arial" 12 points, no effect, offsets 1, indices 0, 1, 2, white
// background, black text, grey shadow, transparent; the last four fields 0.
void TextStyleDefaults(TextStyle *style);
// The font name of a style as a C string (at most 32 characters).
void TextFontName(const TextStyle *style, char (&name)[TextFontNameMax + 1]);
void TextSetFontName(TextStyle *style, const char *name);
// Palette entries BackIndex, TextIndex and ShadowIndex of img become the
// style's colours, in that order.
void TextSetPalette(Qimg *img, const TextStyle *style);
// img becomes the text as an 8-bit image of BackIndex and TextIndex pixels,
// as wide as the bitmap (a multiple of 32 pixels); sets ExtentX and ExtentY.
// Failures are swallowed: img is then empty.
void Text_MakeSprite(Qimg *img, const char *text, TextStyle *style);
// img becomes an 8-bit width x height image of the bitmap rows at bits
// (1 bit per pixel, high bit first, rows padded to 4 bytes).
void CreateTextImg(Qimg *img, int32_t width, int32_t height, const TextStyle *style, const uint8_t *bits, int32_t bpp);
// dst becomes src with a drop shadow (OffsetX, OffsetY) or an outline of
// |OffsetX| columns and |OffsetY| rows.
void _Text_AddShadow(Qimg *dst, Qimg *src, const TextStyle *style);
void _Text_AddBorder(Qimg *dst, Qimg *src, const TextStyle *style);
// A zeroed Qimg record as a tracked block.
Qimg *_AllocImgPtr();
// Every pixel of src equal to match sets the pixel of dst at (x, y) plus its
// position to value, cut at dst's edges; nothing unless both are 8-bit.
void TextStamp(Qimg *dst, const Qimg *src, int32_t x, int32_t y, int32_t value, int32_t match);
// img becomes the rendered text with its effect; sets OutWidth and
// OutHeight (0 for an empty text, which leaves img as it is).
void TextRender(Qimg *img, const char *text, TextStyle *style);
// Renders the text and places it into target at (x, y).
void TextPut(Qimg *target, const char *text, int32_t x, int32_t y, TextStyle *style);
// Sets ExtentX and ExtentY of the text in the style's font.
void TextExtents(const char *text, TextStyle *style);

}  // namespace rix
