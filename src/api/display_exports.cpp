// The display and bitmap exports: images drawn on device contexts (as they
// are, or fitted and centred in a box), rectangles cleared, and images
// exchanged with bitmap handles and packed bitmaps in global memory.  A Linux
// host has no device context of its own: RixSurfaceAlloc gives it one over
// its own pixels.
#include "api/call_frame.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "image/resize.h"
#include "platform/gdi/gdi.h"

using namespace rix;
using namespace rix::api;

namespace {

platform::gdi::HDC DcOf(RixDC dc)
{
    return static_cast<platform::gdi::HDC>(dc);
}

// A handle made of an image (a bitmap or a packed bitmap), with the lines
// before and after; nil when it cannot be made.
template <class H>
H ImgToHandle_(const char *name, const char *line, Qimg *img, bool (*make)(Qimg *, H &))
{
    return ApiCallR<H>(name, nullptr, [&]() -> H {
        ApiLine(line, " (init): ", LogImg(img));
        H handle = nullptr;
        make(ApiRequire(img), handle);
        ApiLine(line, " (done): ", LogHandle(handle));
        return handle;
    });
}

}  // namespace

extern "C" void RIXAPI RixImgShow(Qimg *img, RixDC dc, int32_t x, int32_t y)
{
    ApiCall("rixmain.RixImgShow", [&] {
        ApiLine("RixImgShow: ", LogImg(img));
        ApiRequire(img);
        PalPut(img->Palette, DcOf(dc));
        ImgPut(img, DcOf(dc), x, y);
    });
}

extern "C" void RIXAPI RixImgShowInRect(Qimg *img, RixDC dc, int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight,
                                        RixBool enlarge)
{
    ApiCall("rixmain.RixImgShowInRect", [&] {
        ApiLine("RixImgShowInRect: ", LogImg(img));
        ApiRequire(img);
        const BoxFit fit = CalcBoxResize(img->Width, img->Height, boxWidth, boxHeight, enlarge != 0);
        // The image itself takes the size it is shown at.
        if (fit.Width != img->Width || fit.Height != img->Height) ImgResample(img, img, fit.Width, fit.Height);
        PalPut(img->Palette, DcOf(dc));
        ImgPut(img, DcOf(dc), static_cast<int32_t>(int64_t{x} + fit.OffsetX),
               static_cast<int32_t>(int64_t{y} + fit.OffsetY));
    });
}

extern "C" void RIXAPI RixClearCanvas(RixDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour)
{
    ApiCall("rixmain.RixClearCanvas", [&] {
        ApiLine("RixClearCanvas: dc=", LogHandle(dc));
        ClearDC(DcOf(dc), x, y, width, height, colour);
    });
}

extern "C" RixBitmap RIXAPI RixImgToDIB(Qimg *img)
{
    return ImgToHandle_<platform::gdi::HBITMAP>("rixmain.RixImgToDIB", "RixImgToDIB", img, QimgToHBitmap);
}

extern "C" int32_t RIXAPI RixReleaseDIB(RixBitmap handle)
{
    return ApiCallR<int32_t>("rixmain.RixReleaseDIB", 0, [&] {
        ApiLine("RixReleaseDIB: ", LogHandle(handle));
        return platform::gdi::DeleteObject(handle);
    });
}

extern "C" RixGlobal RIXAPI RixImgToDIBWin3(Qimg *img)
{
    return ImgToHandle_<platform::gdi::HGLOBAL>("rixmain.RixImgToDIBWin3", "RixImgToDIBWin3", img, QimgToDibWin3);
}

extern "C" RixBool RIXAPI RixReleaseDIBWin3(RixGlobal handle)
{
    return ApiCallR<RixBool>("rixmain.RixReleaseDIBWin3", RIX_FALSE, [&] {
        ApiLine("RixReleaseDIBWin3: ", LogHandle(handle));
        return platform::gdi::GlobalFree(handle) == nullptr ? RIX_TRUE : RIX_FALSE;
    });
}

extern "C" void RIXAPI RixDIBToImg(Qimg *img, RixBitmap handle)
{
    ApiCall("rixmain.RixDIBToImg", [&] {
        ApiLine("RixDIBToImg (init): ", LogHandle(handle));
        // A handle that is not a bitmap is a failure of the call.
        if (HBitmapToQimg(static_cast<platform::gdi::HBITMAP>(handle), ApiRequire(img)) == 0) throw ApiNilArgument{};
        ApiLine("RixDIBToImg (done): ", LogImg(img));
    });
}

extern "C" RixDC RIXAPI RixSurfaceAlloc(void *pixels, int32_t width, int32_t height, int32_t stride)
{
    return ApiCallR<RixDC>("rixmain.RixSurfaceAlloc", nullptr, [&]() -> RixDC {
        ApiLine("RixSurfaceAlloc: pixPtr=", LogPtr(pixels), ", resX=", LogInt(width), ", resY=", LogInt(height),
                ", stride=", LogInt(stride));
        const int64_t row = stride != 0 ? stride : int64_t{width} * 4;
        if (row > INT32_MAX) throw ApiNilArgument{};
        return ApiRequire(platform::gdi::CreateSurfaceDC(pixels, width, height, static_cast<int32_t>(row)));
    });
}

extern "C" void RIXAPI RixSurfaceFree(RixDC dc)
{
    ApiCall("rixmain.RixSurfaceFree", [&] {
        if (!dc) return;
        ApiLine("RixSurfaceFree: dc=", LogHandle(dc));
        if (!platform::gdi::DeleteDC(DcOf(dc))) throw ApiNilArgument{};
    });
}
