// Inside the graphics device stand-in: the objects behind the handles, the
// handle table, the pixel layouts the blits convert between, and what the
// font unit offers the context unit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/gdi.h"

namespace rix::platform::gdi::impl {

enum class Kind : uint8_t { Dc, Bitmap, Font, Palette, Brush };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    const Kind kind;
    bool stock = false;      // never deleted, may be selected into any number of contexts
    int32_t selections = 0;  // contexts it is selected into (under the table's lock)
};

// How the pixels of a row are stored.
enum class PixFmt : uint8_t { Mono, Index4, Index8, Rgb555, Rgb565, Masks16, Bgr24, Bgrx32, Masks32 };

struct PixelLayout {
    PixFmt fmt = PixFmt::Bgrx32;
    int32_t bpp = 32;
    uint32_t masks[3] = {};  // red, green, blue of the mask formats
    int32_t shift[3] = {}, width[3] = {};
    int32_t colorCount = 0;
    uint32_t lut[256] = {};  // the colour table of the index formats as 0x00RRGGBB (black past the count)
};

// The layout of bpp bits with the masks of a header (zero masks: the
// defaults, 5-5-5 and 8-8-8).
PixelLayout LayoutOf(int32_t bpp, const uint32_t masks[3], const RGBQUAD *colors, int32_t colorCount);

struct Bitmap final : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override
    {
        if (ownsBits) std::free(bits);
    }
    int32_t width = 0, height = 0, bpp = 0;
    int64_t stride = 0;
    bool section = false;  // a DIB section: its bits are the caller's to touch
    bool topDown = true;   // rows in memory from the top
    DWORD compression = BI_RGB;
    uint32_t masks[3] = {};
    int32_t colorCount = 0;
    RGBQUAD colors[256] = {};
    uint8_t *bits = nullptr;
    bool ownsBits = true;

    uint8_t *Row(int32_t y) const { return bits + (topDown ? y : height - 1 - y) * stride; }
    PixelLayout Layout() const { return LayoutOf(bpp, masks, colors, colorCount); }
};

struct Palette final : Object {
    Palette() : Object(Kind::Palette) {}
    int32_t count = 0;
    PALETTEENTRY entries[256] = {};
};

struct Brush final : Object {
    Brush() : Object(Kind::Brush) {}
    COLORREF colour = 0;
};

struct FaceInstance;  // a face at one size, with its glyph cache (fonts.cpp)

struct Font final : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA logFont{};
    std::shared_ptr<FaceInstance> face;
};

struct Dc final : Object {
    Dc() : Object(Kind::Dc) {}
    // A context over a caller's surface draws into that surface and takes
    // no bitmap; a memory context draws into the bitmap selected into it.
    std::shared_ptr<Bitmap> surface;
    std::shared_ptr<Bitmap> bitmap;
    HGDIOBJ bitmapHandle = nullptr;
    std::shared_ptr<Font> font;
    HGDIOBJ fontHandle = nullptr;
    std::shared_ptr<Palette> palette;
    HGDIOBJ paletteHandle = nullptr;
    std::shared_ptr<Brush> brush;
    HGDIOBJ brushHandle = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int32_t bkMode = OPAQUE;
    int32_t deviceBpp = 32;      // of the device the context is compatible with
    bool paletteDevice = false;  // of a palette device
    UINT systemPaletteUse = SYSPAL_STATIC;

    Bitmap *Target() const { return surface ? surface.get() : bitmap.get(); }
};

struct GlobalBlock {
    uint8_t *data = nullptr;
    size_t size = 0;
    UINT flags = 0;
    int32_t locks = 0;
};

struct FontLib;  // fontconfig and FreeType (fonts.cpp)
struct FontLibDeleter {
    void operator()(FontLib *lib) const;
};

// The state of the stand-in.  The font library is declared first so that it
// is released last: the objects of the table hold faces it made.
struct GdiState {
    std::unique_ptr<FontLib, FontLibDeleter> fonts;
    std::once_flag fontsMade;
    std::mutex lock;  // the table, the selections, the stock objects, the global blocks
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    std::unordered_map<uintptr_t, GlobalBlock> globals;
    uintptr_t nextHandle = 0x10000;
    int32_t stockCount = 0;
    HGDIOBJ stockBitmap = nullptr, stockFont = nullptr, stockPalette = nullptr;
    HGDIOBJ stockWhiteBrush = nullptr, stockBlackBrush = nullptr;
    int32_t pixelsPerInch = 96;
    ~GdiState();
};
GdiState &Gdi();
FontLib &Fonts();

// The object behind a handle, when the table holds one of that kind.
std::shared_ptr<Object> Find(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> FindAs(HGDIOBJ handle, Kind kind)
{
    std::shared_ptr<Object> o = Find(handle);
    if (!o || o->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(o);
}
// Enters an object into the table; its new handle.
HGDIOBJ Register(std::shared_ptr<Object> object);

// Bitmap storage: rows of bpp bits padded to 4 bytes, zeroed; null when the
// size is refused (more than MaxBitmapSide a side, MaxBitmapBytes in all) or
// memory is short.
inline constexpr int32_t MaxBitmapSide = 1 << 24;
inline constexpr int64_t MaxBitmapBytes = int64_t{1} << 30;
int64_t StrideOf(int32_t width, int32_t bpp);
std::shared_ptr<Bitmap> NewBitmap(int32_t width, int32_t height, int32_t bpp);

// ------------------------------------------------------------ pixels (pixels.cpp)

// A colour as a 32-bit value of bytes blue, green, red, 0 (0x00RRGGBB).
constexpr uint32_t ToBgrx(COLORREF c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF FromBgrx(uint32_t v)
{
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// n pixels of a row from pixel x0 on, as 0x00RRGGBB values.
void DecodeRow(const uint8_t *row, int32_t x0, int32_t n, const PixelLayout &layout, uint32_t *out);
// The reverse: n values written from pixel x0 on.
void EncodeRow(const uint32_t *in, int32_t n, const PixelLayout &layout, uint8_t *row, int32_t x0);
// The stored value of one colour in a layout (an index for the index
// formats, the nearest entry).
uint32_t EncodeColour(uint32_t bgrx, const PixelLayout &layout);
// Fills n pixels from x0 on with a stored value.
void FillRow(uint8_t *row, int32_t x0, int32_t n, const PixelLayout &layout, uint32_t value);
// Sets the pixels of row from x0 on whose bits are set in mask (n bits, high
// bit first) to a stored value.
void MaskRow(uint8_t *row, int32_t x0, const uint8_t *mask, int32_t n, const PixelLayout &layout, uint32_t value);
// Fills the rectangle of a bitmap (clipped to it) with a colour.
void FillBitmapRect(Bitmap &bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t bgrx);

// ------------------------------------------------------------ fonts (fonts.cpp)

// Finds and loads the face a logical font asks for; null when none can be
// loaded.
std::shared_ptr<FaceInstance> ResolveFace(const LOGFONTA &font);
// The extent of a text in a face: the advances and the cell height.
bool MeasureText(FaceInstance &face, const LOGFONTA &font, const char *text, int32_t count, SIZE &size);
// Draws a text with its top-left corner at (x, y) into the context's target
// with its colours and background mode.
bool DrawText(const Dc &dc, FaceInstance &face, const LOGFONTA &font, int32_t x, int32_t y, const char *text,
              int32_t count);

}  // namespace rix::platform::gdi::impl
