/*
 * Moves XPM images between files and Qimg through ReadXpm and WriteXpm, with an XpmDesc carrying
 * the size and pixel pointer. Info needs one read for the dimensions, while loading reads twice
 * because the buffer can only be allocated once the size is known.
 */
#include "formats/xpm.h"

#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "image/image.h"
#include "platform/imgcodec/imgcodec.h"

namespace rix {

using namespace platform;

namespace {

enum : int32_t { locInfo = 1, locLoadArgs = 2, locLoadSize = 3, locLoadAlloc = 4, locLoadRead = 5, locSave = 6 };

}  // namespace

void XPMInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_XPM.XPMInfo", [&] {
        XpmDesc desc{};
        CodecUseHooks(true);
        if (ReadXpm(name, &desc) != 0) ErrRaise(ImgErr::Open, locInfo);
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        info.FileSize = FSize(file);
        FClose(file);
        info.Width = desc.Width;
        info.Height = desc.Height;
        info.BytesPerPixel = 3;
        info.BitsPerPixel = 24;
        info.FrameCount = 1;
        // One test sets both flags, so a width of 0 reports no video and nothing readable.
        info.HasVideo = info.VideoReadable = FFFlag(desc.Width > 0);
    });
}

void XPMLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_XPM.XPMLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        XpmDesc desc{};
        CodecUseHooks(true);
        if (ReadXpm(name, &desc) != 0) ErrRaise(ImgErr::Open, locLoadSize);
        _imgalloc_(img, desc.Width, desc.Height, "FF_XPM.XPMLoad.img", locLoadAlloc, 24);
        std::memset(img->Palette, 0, sizeof img->Palette);
        // Data exists only after the allocation; a non-null Pixels makes this second read deliver
        // into the image itself.
        desc.Pixels = img->Data;
        if (ReadXpm(name, &desc) != 0) ErrRaise(ImgErr::Open, locLoadRead);
    });
}

void XPMSave(const std::string &name, Qimg *img)
{
    Monitored("FF_XPM.XPMSave", [&] {
        FDelete(name);
        FFInitRec ffi;
        FFInit(XpmFormat, ffi, img, 1);
        // The descriptor borrows the pixels of ffi.img, so FFDone must come after WriteXpm.
        const XpmDesc desc{ffi.img->Width, ffi.img->Height, 0, ffi.img->Data, 0};
        CodecUseHooks(false);
        if (WriteXpm(name, &desc) != 0) ErrRaise(ImgErr::Create, locSave);
        FFDone(ffi);
    });
}

bool XPMProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, "/* XPM */") || FmtHeadIs(head, 0, "! XPM2");
}

}  // namespace rix
