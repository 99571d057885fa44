#include "image/bitmap.h"

#include <cstring>

#include "core/error.h"
#include "image/image.h"

namespace rix {

namespace {
enum : int32_t { locRaw = 5601 };
}

void RawToQimg(Qimg *img, const void *pixels, const void *palette, int32_t width, int32_t height, int32_t bpp)
{
    Monitored("ImgBasic.RawToQimg", [&] {
        if (!img || !pixels) ErrRaise(ImgErr::InitFunction, locRaw);
        if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) ErrRaise(ImgErr::InvalidFormat, locRaw);
        _imgalloc_(img, width, height, "ImgBasic.RawToQimg.img", locRaw, bpp);
        std::memcpy(img->Data, pixels, static_cast<size_t>(int64_t{width} * height * img->BytesPP));
        if (palette) std::memcpy(img->Palette, palette, sizeof img->Palette);
    });
}

}  // namespace rix
