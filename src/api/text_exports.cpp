// The text exports: text styles the host allocates and changes, text
// extents, and text drawn into an image with its effect.
#include <cstring>

#include "api/call_frame.h"
#include "core/memory.h"
#include "image/image.h"
#include "image/text.h"

namespace rix::api {

namespace {

// Manages text style records for the host and uses them to measure and draw text. A style starts
// in RixTextAlloc with defaults, is changed in place by the setters, and is then passed to
// RixTextGetExtents or RixTextOut as often as needed until RixTextFree releases it. The setters
// store values without drawing anything, so a change affects later calls only.
enum : int32_t { tagTextAlloc = 2715 };

// The font style bits a host may set; RixTextSetFont silently drops all others.
constexpr int32_t StyleBits = tsBold | tsItalic | tsUnderline | tsStrikeOut;
constexpr int32_t AllocOffset = 2;  // the drop-shadow offsets of a new style

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" TextStyle *RIXAPI RixTextAlloc(void)
{
    return ApiCallR<TextStyle *>("rixmain.RixTextAlloc", nullptr, []() -> TextStyle * {
        TextStyle *style = nullptr;
        if (MemAlloc(style, sizeof(TextStyle), tagTextAlloc, "rixmain.RixTextAlloc.paramP") != 0) return nullptr;
        // The defaults go in first so that the effect and offsets assigned below are the ones that
        // last.
        TextStyleDefaults(style);
        style->Effect = teNone;
        style->OffsetX = AllocOffset;
        style->OffsetY = AllocOffset;
        ApiLine("RixTextAlloc: ", LogPtr(style));
        return style;
    });
}

extern "C" void RIXAPI RixTextFree(TextStyle *style)
{
    ApiCall("rixmain.RixTextFree", [&] {
        if (!style) return;
        ApiLine("RixTextFree: ", LogPtr(style));
        // The host's own pointer is not changed by this, so it must not be used afterwards.
        MemFreeP(style);
    });
}

extern "C" void RIXAPI RixTextSetFont(TextStyle *style, const char *name, int32_t size, int32_t styleBits)
{
    ApiCall("rixmain.RixTextSetFont", [&] {
        ApiLine("RixTextSetFont: name=", LogStr(name), ", size=", LogInt(size), ", style=", LogInt(styleBits));
        ApiRequire(style);
        TextSetFontName(style, name);
        style->FontSize = size;
        style->FontStyle = styleBits & StyleBits;
    });
}

extern "C" void RIXAPI RixTextSetColor(TextStyle *style, int32_t fore, int32_t shadow, int32_t back,
                                       RixBool transparent)
{
    ApiCall("rixmain.RixTextSetColor", [&] {
        ApiLine("RixTextSetColor: fore=", LogHex(fore), ", shadow=", LogHex(shadow), ", back=", LogHex(back),
                ", transp=", LogBool(transparent));
        ApiRequire(style);
        style->TextColor = fore;
        style->ShadowColor = shadow;
        // Stored even when transparent is set, so the background colour is not lost.
        style->BackColor = back;
        style->Transparent = transparent;
    });
}

extern "C" void RIXAPI RixTextShadow(TextStyle *style, int32_t mode, int32_t x, int32_t y)
{
    ApiCall("rixmain.RixTextShadow", [&] {
        ApiLine("RixTextShadow: mode=", LogInt(mode), ", x=", LogInt(x), ", y=", LogInt(y));
        ApiRequire(style);
        // An unknown mode keeps the current effect, yet the offsets are still replaced: a teShadow
        // style given an unknown mode with 3, 3 stays teShadow and takes offsets 3, 3.
        if (mode == teNone || mode == teShadow || mode == teOutline) style->Effect = mode;
        style->OffsetX = x;
        style->OffsetY = y;
    });
}

extern "C" void RIXAPI RixTextGetExtents(TextStyle *style, const char *text, int32_t *width, int32_t *height)
{
    ApiCall("rixmain.RixTextGetExtents", [&] {
        ApiLine("RixTextGetExtents: textStr=", LogStr(text));
        ApiRequire(style);
        // The result is left in the style itself, so measuring writes to the style and replaces
        // the extents of the previous text. Either output pointer may be null.
        TextExtents(text, style);
        if (width) *width = style->ExtentX;
        if (height) *height = style->ExtentY;
    });
}

extern "C" void RIXAPI RixTextOut(Qimg *img, TextStyle *style, int32_t x, int32_t y, const char *text)
{
    ApiCall("rixmain.RixTextOut", [&] {
        ApiLine("RixTextOut: textStr=", LogStr(text), ", x=", LogInt(x), ", y=", LogInt(y));
        ApiRequire(img);
        ApiRequire(style);
        // Converts the host's image in place, so an 8-bit image is still 24-bit after the call.
        // Both pointers are checked first, so a null style leaves the image in its old depth.
        if (img->Bpp != 24) ImgConvBpp(img, img, 24);
        TextPut(img, text, x, y, style);
    });
}
