// The graphics device services of the platform: memory device contexts over
// pixel surfaces, device capabilities, bitmaps and device-independent bitmap
// (DIB) sections, fonts found through fontconfig and rasterised by FreeType,
// text extents and text output, logical palettes, solid brushes and
// rectangle fills, and global memory blocks.
//
// The calls are those the library makes of the system's graphics device
// interface, with the same arguments and results, so that the image core
// reads as it would over the real services.  What this layer decides for
// itself:
//   - The screen is a 32-bit device that is not a palette device, with 96
//     pixels per inch unless SetScreenPixelsPerInch says otherwise.  A memory
//     context "compatible with the screen" starts with a 1 x 1 monochrome
//     bitmap selected, as the system's do, so that bitmaps compatible with
//     such a context are monochrome.
//   - Device bitmaps keep their rows top-down, padded to 4 bytes exactly like
//     DIB rows (GetObject reports that stride); 1-bit rows have the high bit
//     first.  DIB sections keep the row order of the header they were made
//     from.
//   - Source coordinates of SetDIBitsToDevice count from the DIB's lower-left
//     corner for both row orders, as the system counts them.
//   - Monochrome bitmaps show black for 0 and white for 1; colours written
//     into them become the nearer of the two.
//   - Text is rendered without anti-aliasing (FreeType's monochrome mode):
//     the output of a device of this kind.  Strings are 8-bit texts in the
//     code page of the font's character set (Windows-1252 for ANSI and
//     DEFAULT, the matching Windows or DOS code page for the others, converted
//     with iconv); characters the font lacks show its missing-glyph shape.
//   - Every handle is checked: a value this layer did not hand out, or one
//     already deleted, gives the failure value of the call, never a crash.
//     Handles are never reused within a process.  Objects selected into a
//     context cannot be deleted (the call fails), as on the system.
//
// A context and the objects selected into it are used by one thread at a
// time; different threads may work on different objects at once.  Global
// memory of the fixed kind has its own address as its handle, as on the
// system, so that a host can read a packed bitmap from the handle alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rix::platform::gdi {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

struct HDC__;
struct HBITMAP__;
struct HFONT__;
struct HPALETTE__;
struct HBRUSH__;
using HDC = HDC__ *;
using HBITMAP = HBITMAP__ *;
using HFONT = HFONT__ *;
using HPALETTE = HPALETTE__ *;
using HBRUSH = HBRUSH__ *;
using HGDIOBJ = void *;
using HGLOBAL = void *;
using HANDLE = void *;

constexpr COLORREF RGB(uint32_t r, uint32_t g, uint32_t b)
{
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr uint32_t GetRValue(COLORREF c)
{
    return c & 0xFF;
}
constexpr uint32_t GetGValue(COLORREF c)
{
    return (c >> 8) & 0xFF;
}
constexpr uint32_t GetBValue(COLORREF c)
{
    return (c >> 16) & 0xFF;
}
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr int32_t GDI_ERROR = -1;

// GetDeviceCaps.
inline constexpr int32_t HORZRES = 8;
inline constexpr int32_t VERTRES = 10;
inline constexpr int32_t BITSPIXEL = 12;
inline constexpr int32_t PLANES = 14;
inline constexpr int32_t NUMCOLORS = 24;
inline constexpr int32_t RASTERCAPS = 38;
inline constexpr int32_t LOGPIXELSX = 88;
inline constexpr int32_t LOGPIXELSY = 90;
inline constexpr int32_t SIZEPALETTE = 104;
inline constexpr int32_t NUMRESERVED = 106;
inline constexpr int32_t COLORRES = 108;
// Raster capabilities.
inline constexpr int32_t RC_BITBLT = 0x0001;
inline constexpr int32_t RC_DI_BITMAP = 0x0080;
inline constexpr int32_t RC_PALETTE = 0x0100;
inline constexpr int32_t RC_DIBTODEV = 0x0200;

// DIB headers.
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr DWORD BI_JPEG = 4;
inline constexpr DWORD BI_PNG = 5;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

// Background modes.
inline constexpr int32_t TRANSPARENT = 1;
inline constexpr int32_t OPAQUE = 2;

// Raster operations of BitBlt.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Fonts.
inline constexpr int32_t LF_FACESIZE = 32;
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE SHIFTJIS_CHARSET = 128;
inline constexpr BYTE HANGUL_CHARSET = 129;
inline constexpr BYTE GB2312_CHARSET = 134;
inline constexpr BYTE CHINESEBIG5_CHARSET = 136;
inline constexpr BYTE GREEK_CHARSET = 161;
inline constexpr BYTE TURKISH_CHARSET = 162;
inline constexpr BYTE HEBREW_CHARSET = 177;
inline constexpr BYTE ARABIC_CHARSET = 178;
inline constexpr BYTE BALTIC_CHARSET = 186;
inline constexpr BYTE RUSSIAN_CHARSET = 204;
inline constexpr BYTE THAI_CHARSET = 222;
inline constexpr BYTE EASTEUROPE_CHARSET = 238;
inline constexpr BYTE OEM_CHARSET = 255;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE OUT_TT_PRECIS = 4;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DRAFT_QUALITY = 1;
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FF_DONTCARE = 0;

// Palettes.
inline constexpr BYTE PC_NOCOLLAPSE = 0x04;
inline constexpr UINT SYSPAL_ERROR = 0;
inline constexpr UINT SYSPAL_STATIC = 1;
inline constexpr UINT SYSPAL_NOSTATIC = 2;

// Global memory.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// Object types of GetObjectType.
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

// Stock objects.
inline constexpr int32_t WHITE_BRUSH = 0;
inline constexpr int32_t BLACK_BRUSH = 4;
inline constexpr int32_t SYSTEM_FONT = 13;
inline constexpr int32_t DEFAULT_PALETTE = 15;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

// The header is followed by the colour table (RGB colours, or 16-bit
// palette indices for DIB_PAL_COLORS) or, for BI_BITFIELDS, by the three
// masks.  Callers build it in a block of the size they need; the table
// starts biSize bytes after the header's start.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void *bmBits;  // a DIB section's pixels, else null
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};
// palNumEntries entries follow the two words.
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
};
inline PALETTEENTRY *PaletteEntries(LOGPALETTE *p)
{
    return reinterpret_cast<PALETTEENTRY *>(p + 1);
}
inline const PALETTEENTRY *PaletteEntries(const LOGPALETTE *p)
{
    return reinterpret_cast<const PALETTEENTRY *>(p + 1);
}

struct SIZE {
    LONG cx, cy;
};
struct RECT {
    LONG left, top, right, bottom;
};

// Arithmetic: a x b / c rounded to the nearest integer (halves away from
// zero); -1 when c is 0 or the result does not fit.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// ------------------------------------------------------------ contexts

// A memory context compatible with dc (null: the screen).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int32_t GetDeviceCaps(HDC dc, int32_t index);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int32_t which);
DWORD GetObjectType(HGDIOBJ object);
// Bitmaps: BITMAP or DIBSECTION (sections only); fonts: LOGFONTA; palettes:
// the entry count (a WORD).  Returns the bytes written, 0 on failure.
int32_t GetObjectA(HGDIOBJ object, int32_t size, void *out);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int32_t SetBkMode(HDC dc, int32_t mode);
COLORREF GetPixel(HDC dc, int32_t x, int32_t y);

// ------------------------------------------------------------ fonts and text

HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char *faceName);
HFONT CreateFontIndirectA(const LOGFONTA *font);
BOOL GetTextExtentPoint32A(HDC dc, const char *text, int32_t count, SIZE *size);
BOOL TextOutA(HDC dc, int32_t x, int32_t y, const char *text, int32_t count);

// ------------------------------------------------------------ bitmaps

HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height);
// A device bitmap of 1, 8, 16, 24 or 32 bits, with bits (top-down rows
// padded to 4 bytes) copied in when given.
HBITMAP CreateBitmap(int32_t width, int32_t height, UINT planes, UINT bitCount, const void *bits);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset);
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void *bits);
int32_t GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT usage);
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD *colours);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD *colours);
int32_t SetDIBitsToDevice(HDC dc, int32_t xDest, int32_t yDest, DWORD width, DWORD height, int32_t xSrc, int32_t ySrc,
                          UINT startScan, UINT lines, const void *bits, const BITMAPINFO *info, UINT usage);
BOOL BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc, int32_t ySrc,
            DWORD rop);

// ------------------------------------------------------------ palettes and brushes

HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);
UINT SetSystemPaletteUse(HDC dc, UINT use);
HBRUSH CreateSolidBrush(COLORREF colour);
int32_t FillRect(HDC dc, const RECT *rect, HBRUSH brush);

// ------------------------------------------------------------ global memory

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void *GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
// Null on success, the handle when it could not be freed.
HGLOBAL GlobalFree(HGLOBAL memory);
size_t GlobalSize(HGLOBAL memory);

// ------------------------------------------------------------ additions of this layer

// A memory context over a caller's surface of 32-bit pixels (bytes blue,
// green, red, unused), rows top-down stride bytes apart; the caller keeps
// the pixels, which must outlive the context.  DeleteDC ends it.  Null for
// a missing buffer or sizes that do not fit.
HDC CreateSurfaceDC(void *pixels, int32_t width, int32_t height, int32_t stride);
// The same over 8-bit pixels that index the palette realised in the
// context: a palette device of 256 colours, as displays of that kind were.
HDC CreatePaletteSurfaceDC(uint8_t *pixels, int32_t width, int32_t height, int32_t stride);
// The resolution the screen and every context report (LOGPIXELSX/Y); values
// outside 1..10000 are ignored.  Returns the previous one.
int32_t SetScreenPixelsPerInch(int32_t pixelsPerInch);
// Objects and global blocks this layer holds (stock objects excluded): for
// leak checks.
int32_t GdiObjectCount();
int32_t GlobalBlockCount();

}  // namespace rix::platform::gdi
