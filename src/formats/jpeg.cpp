/*
 * Describes, loads and writes JPEG images by handing the file name and a pixel buffer to the codec
 * library's entry points. Loading runs the description first, sizes the image from it and then
 * decodes into that memory. A nonzero result of the codec is raised as an error inside a monitored
 * frame. The one value kept between calls is the writer's quality.
 */
#include "formats/jpeg.h"

#include <atomic>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "image/image.h"
#include "platform/imgcodec/imgcodec.h"

namespace rix {

using namespace platform;

namespace {

enum : int32_t { locInfo = 1, locLoadArgs = 2, locLoadAlloc = 3, locLoadRead = 4, locSave = 5 };

// The module's switch: the writer's quality.
struct JpgSwitches {
    std::atomic<int32_t> Quality{85};
};
JpgSwitches gJpg;

}  // namespace

int32_t JPEGQualitySw(int32_t quality)
{
    // NoValue is tested before the clamp, so a plain query cannot alter the stored quality; a
    // request of 130 is stored as 100.
    if (quality != NoValue) gJpg.Quality = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
    return gJpg.Quality;
}

void JPGHandOver_(const FmtHandOver &options)
{
    JPEGQualitySw(options.Quality);
}

void JPGInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_JPG.JPGInfo", [&] {
        int32_t width = 0, height = 0, components = 0;
        CodecUseHooks(true);
        if (info_JPEG_file(name, &width, &height, &components) != 0) ErrRaise(ImgErr::Open, locInfo);
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        info.FileSize = FSize(file);
        FClose(file);
        info.Width = width;
        info.Height = height;
        // Eight bits for each component: 1 gives 8, 3 gives 24.
        info.BitsPerPixel = components * 8;
        info.BytesPerPixel = components;
        info.FrameCount = 1;
        FFSetText(info.VideoCodec, "JFIF 1.02");
        info.HasVideo = info.VideoReadable = FFFlag(width > 0);
    });
}

void JPGLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_JPG.JPGLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        FmtInfo info{};
        JPGInfo(name, info);
        _imgalloc_(img, info.Width, info.Height, "FF_JPG.JPGLoad.img", locLoadAlloc, info.BitsPerPixel);
        int32_t width = info.Width, height = info.Height, components = info.BytesPerPixel;
        CodecUseHooks(true);
        if (read_JPEG_file(name, img->Data, &width, &height, &components) != 0) ErrRaise(ImgErr::Open, locLoadRead);
        // The three values went to the decoder by address, so the image is described by what they
        // hold after decoding.
        ImgSetInfo(img, width, height, components * 8);
        if (components == 1)
            PalGrey(img->Palette);
        else
            std::memset(img->Palette, 0, sizeof img->Palette);
    });
}

void JPGSave(const std::string &name, Qimg *img)
{
    Monitored("FF_JPG.JPGSave", [&] {
        FDelete(name);
        FFInitRec ffi;
        FFInit(JpegFormat, ffi, img, 1);
        CodecUseHooks(false);
        if (write_JPEG_file(name, ffi.img->Data, ffi.img->Width, ffi.img->Height, JPEGQualitySw(NoValue)) != 0)
            ErrRaise(ImgErr::Create, locSave);
        FFDone(ffi);
    });
}

bool JPGProbe_(std::span<const uint8_t> head)
{
    // The length test comes first, so a shorter head is refused before a byte is indexed.
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace rix
