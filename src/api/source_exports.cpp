// The assignment exports that register the host's callbacks, and the block
// exports a host calls from inside its source callbacks to describe the
// requested block.
#include <cstring>

#include "api/call_frame.h"
#include "api/driver.h"
#include "core/memory.h"
#include "engine/conversion_run.h"
#include "image/bitmap.h"
#include "image/image.h"

namespace rix::api {

namespace {

// Stores the host's callbacks in a conversion record and lets a running source callback describe
// the block it was asked for. The assignment exports go through Assign. The RixSrc exports first
// pass through Request, which ties the call to the driver's current record, then fill fields of
// rec->srcReq. Image, bitmap and pixel sources share the driver's SrcImage, so a later one
// replaces an earlier one; file names sit in one of two driver strings chosen by rec->cbKind.
enum : int32_t { locSetFile = 1439 };

// The request being answered: only inside a source callback of a running
// conversion.  Anywhere else the block functions fail with status 999.
SrcReq &Request(RixRec *rec)
{
    ApiRequire(rec);
    // A record other than the one being converted is refused even while a callback runs, so a host
    // that holds two records cannot fill the wrong request.
    if (!Drv().InSource || Drv().CurrentRec != rec || !rec->srcReq) throw ApiNilArgument{};
    return *rec->srcReq;
}

// The argument line is the export's own name, a blank and the callback.
template <class F>
void Assign(const char *name, const char *line, const void *cb, RixRec *rec, F store)
{
    ApiCall(name, [&] {
        // Logged before rec is checked, so a call with a null record still shows which export was
        // used. The callback itself is not checked: a null cb is stored like any other and
        // replaces the earlier registration.
        ApiLine(line, " ", LogPtr(cb));
        store(*ApiRequire(rec));
    });
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" void RIXAPI RixAssignVideoSource(RixRec *rec, RixVideoSource cb)
{
    // The cast serves the log line only; the lambda stores the typed pointer, and runs only once
    // rec has been checked.
    Assign("rixmain.RixAssignVideoSource", "RixAssignVideoSource", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.videoSourceCB = cb; });
}

extern "C" void RIXAPI RixAssignVideoFunc(RixRec *rec, RixVideoFunction cb)
{
    Assign("rixmain.RixAssignVideoFunc", "RixAssignVideoFunc", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.videoFuncCB = cb; });
}

extern "C" void RIXAPI RixAssignAudioSource(RixRec *rec, RixAudioSource cb)
{
    Assign("rixmain.RixAssignAudioSource", "RixAssignAudioSource", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.audioSourceCB = cb; });
}

extern "C" void RIXAPI RixAssignAudioFunc(RixRec *rec, RixAudioFunction cb)
{
    Assign("rixmain.RixAssignAudioFunc", "RixAssignAudioFunc", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.audioFuncCB = cb; });
}

extern "C" void RIXAPI RixAssignProgress(RixRec *rec, RixProgress cb)
{
    Assign("rixmain.RixAssignProgress", "RixAssignProgress", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.progressCB = cb; });
}

extern "C" void RIXAPI RixAssignError(RixRec *rec, RixError cb)
{
    Assign("rixmain.RixAssignError", "RixAssignError", reinterpret_cast<const void *>(cb), rec,
           [&](RixRec &r) { r.errorCB = cb; });
}

extern "C" void RIXAPI RixSrcSetFile(RixRec *rec, const char *name)
{
    ApiCall("rixmain.RixSrcSetFile", [&] {
        ApiLine("RixSrcSetFile: ", LogStr(name));
        SrcReq &req = Request(rec);
        // A reference to the driver's own pointer, so the free and the allocation below act on
        // that field. A cbKind of 1 picks the video name, any other value the audio name.
        char *&copy = rec->cbKind == 1 ? Drv().VideoName : Drv().AudioName;
        MemFreeP(copy);
        // A null name counts as empty: n is 0, one byte is allocated and it holds just the
        // terminator. A name of 9 characters takes 10 bytes.
        const size_t n = name ? std::strlen(name) : 0;
        if (MemAlloc(copy, static_cast<int64_t>(n) + 1, locSetFile, "rixmain.RixSrcSetFile.destStrP", mkText) != 0)
            return;
        if (n) std::memcpy(copy, name, n);
        copy[n] = '\0';
        // The request points at the driver's copy, so the host may reuse its string once the call
        // returns.
        req.Src = copy;
        req.SrcKind = skFile;
        // Drops a rate set earlier in the same callback: a host that wants its own rate must call
        // RixSrcSetFrameRate after this export.
        req.FrameRate = NoValue;
    });
}

extern "C" void RIXAPI RixSrcSetImg(RixRec *rec, const Qimg *img)
{
    ApiCall("rixmain.RixSrcSetImg", [&] {
        ApiLine("RixSrcSetImg: ", LogImg(img));
        SrcReq &req = Request(rec);
        ApiRequire(img);
        ImgCopy(img, &Drv().SrcImage);
        // The request refers to the driver's image record, not to the host's img.
        req.Src = &Drv().SrcImage;
        req.SrcKind = skImage;
    });
}

extern "C" void RIXAPI RixSrcSetDIB(RixRec *rec, RixBitmap bitmap)
{
    ApiCall("rixmain.RixSrcSetDIB", [&] {
        // Logged once with the handle and again with the resulting image, so a failed conversion
        // shows as an init line without a done line.
        ApiLine("RixSrcSetDIB (init): ", LogHandle(bitmap));
        SrcReq &req = Request(rec);
        // A handle that is not a bitmap leaves the request and the source
        // image as they were, and fails the call.
        if (HBitmapToQimg(static_cast<platform::gdi::HBITMAP>(bitmap), &Drv().SrcImage) == 0) throw ApiNilArgument{};
        ApiLine("RixSrcSetDIB (done): ", LogImg(&Drv().SrcImage));
        req.Src = &Drv().SrcImage;
        req.SrcKind = skImage;
    });
}

extern "C" void RIXAPI RixSrcSetPixels(RixRec *rec, const void *pixels, const void *palette, int32_t width,
                                       int32_t height, int32_t bpp)
{
    ApiCall("rixmain.RixSrcSetPixels", [&] {
        ApiLine("RixSrcSetPixels: pixPtr=", LogPtr(pixels), ", palPtr=", LogPtr(palette));
        SrcReq &req = Request(rec);
        ApiRequire(pixels);
        RawToQimg(&Drv().SrcImage, pixels, palette, width, height, bpp);
        // Deeper images are reduced in place to 24 bits per pixel: 32 becomes 24, while 8 or 24
        // stays as it is.
        if (Drv().SrcImage.Bpp > 24) ImgConvBpp(&Drv().SrcImage, &Drv().SrcImage, 24);
        req.Src = &Drv().SrcImage;
        req.SrcKind = skImage;
    });
}

extern "C" void RIXAPI RixSrcSetFrameRate(RixRec *rec, double rate)
{
    ApiCall("rixmain.RixSrcSetFrameRate", [&] {
        ApiLine("RixSrcSetFrameRate: ", LogFloat(rate));
        Request(rec).FrameRate = rate;
    });
}

extern "C" void RIXAPI RixSrcSetDirection(RixRec *rec, int32_t direction)
{
    ApiCall("rixmain.RixSrcSetDirection", [&] {
        // The log calls every value but 1 "Backwards", while the request receives the number
        // unchanged.
        ApiLine("RixSrcSetDirection: ", direction == 1 ? "Forward" : "Backwards");
        Request(rec).Direction = direction;
    });
}

extern "C" void RIXAPI RixSrcSetStart(RixRec *rec, int32_t n)
{
    ApiCall("rixmain.RixSrcSetStart", [&] {
        ApiLine("RixSrcSetStart: ", LogInt(n));
        // The run counts frames from 1, the host from 0; samples count from
        // 0 on both sides.
        SrcReq &req = Request(rec);
        // Host frame 0 becomes Start 1 and frame 99 becomes 100; for audio, sample 99 stays 99.
        req.Start = rec->cbKind == 1 ? n + 1 : n;
    });
}

extern "C" void RIXAPI RixSrcSetLen(RixRec *rec, int32_t n)
{
    ApiCall("rixmain.RixSrcSetLen", [&] {
        ApiLine("RixSrcSetLen: ", LogInt(n));
        // A length is a count, so it needs no shift between the two numberings, unlike the start.
        Request(rec).Len = n;
    });
}

extern "C" void RIXAPI RixSrcSetStartTime(RixRec *rec, double seconds)
{
    ApiCall("rixmain.RixSrcSetStartTime", [&] {
        ApiLine("RixSrcSetStartTime: ", LogFloat(seconds));
        // Kept in a field apart from Start: setting the time does not alter a start given as a
        // frame or sample number.
        Request(rec).StartTime = seconds;
    });
}

extern "C" void RIXAPI RixSrcSetLenTime(RixRec *rec, double seconds)
{
    ApiCall("rixmain.RixSrcSetLenTime", [&] {
        ApiLine("RixSrcSetLenTime: ", LogFloat(seconds));
        Request(rec).LenTime = seconds;
    });
}

extern "C" int32_t RIXAPI RixSrcFinished(RixRec *rec)
{
    return ApiCall("rixmain.RixSrcFinished", [&] {
        ApiLine("RixSrcFinished");
        // Only raises the flag; a source, start or length already set in the request stays there.
        Request(rec).Finished = true;
    });
}
