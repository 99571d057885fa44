// libFuzzer entry point for the text renderer: the first bytes choose the
// style (size, style bits, character set, effect and its offsets, the
// transparent background, the position), the rest is the text, drawn into a
// small 24-bit and a small 8-bit image.  Any text must draw without a crash,
// never outside the images, with nothing left over.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/memory.h"
#include "image/image.h"
#include "image/text.h"
#include "platform/gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace rix;
    if (size < 8) return 0;
    const int32_t blocks = MemCount(), objects = platform::gdi::GdiObjectCount();
    TextStyle style;
    TextStyleDefaults(&style);
    style.FontSize = 1 + data[0] % 48;
    style.FontStyle = data[1] & 15;
    static const uint8_t charSets[] = {0, 1, 2, 128, 161, 204, 238, 255};
    style.CharSet = charSets[data[2] % 8];
    style.Effect = data[3] % 4;
    style.OffsetX = static_cast<int8_t>(data[4]) / 32;
    style.OffsetY = static_cast<int8_t>(data[5]) / 32;
    style.Transparent = data[6] & 1 ? -1 : 0;
    style.TextIndex = data[6] >> 4;
    const int32_t x = static_cast<int8_t>(data[7]), y = static_cast<int8_t>(data[7] * 7);
    const std::string text(reinterpret_cast<const char *>(data) + 8, size - 8);
    Qimg rgb{}, pal{};
    api::ApiCall("fuzz.TextPut", [&] {
        _imgalloc_(&rgb, 37, 23, "fuzz.rgb", 1, 24);
        _imgalloc_(&pal, 29, 17, "fuzz.pal", 1, 8);
        TextPut(&rgb, text.c_str(), x, y, &style);
        TextPut(&pal, text.c_str(), y, x, &style);
        if (rgb.Width != 37 || rgb.Height != 23 || pal.Width != 29 || pal.Height != 17) std::abort();
    });
    ImgFree(&rgb);
    ImgFree(&pal);
    if (MemCount() != blocks || platform::gdi::GdiObjectCount() != objects) std::abort();
    return 0;
}
