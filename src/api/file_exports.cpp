// The file exports: opening a still image, numbered sequence, movie or sound
// file for reading, creating one for writing, loading and saving frames, and
// closing.  A file handle is one tracked block holding the universal file
// handle followed by the image that loads go through.
#include <cmath>
#include <cstring>

#include "api/call_frame.h"
#include "core/memory.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "engine/universal_file.h"
#include "image/image.h"

namespace rix::api {

namespace {

enum : int32_t { tagFileOpen = 2099, tagFileCreate = 2148 };

constexpr int32_t MaxSequenceFiles = 2147483647;

RixFile *NewHandle(int32_t tag, const char *blockName)
{
    RixFile *f = nullptr;
    MemAlloc(f, sizeof(RixFile), tag, blockName);
    std::memset(static_cast<void *>(f), 0, sizeof(RixFile));
    return f;
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" RixFile *RIXAPI RixFileOpen(const char *name, RixBool sequence)
{
    return ApiCallR<RixFile *>("rixmain.RixFileOpen", nullptr, [&]() -> RixFile * {
        const std::string file = LogStr(name);
        ApiLine("RixFileOpen: ", file);
        UniFileInfo info;
        const bool ok = UniInfo(file, info, sequence ? MaxSequenceFiles : 1, false);
        if (!ok || !(info.VideoReadable || info.AudioReadable)) {
            ApiLine("RixFileOpen: file format not supported");
            return nullptr;
        }
        // A frame of its own: a failed open frees the handle again.
        RixFile *f = Monitored("rixmain.RixFileOpen", [&] {
            RixFile *h = NewHandle(tagFileOpen, "rixmain.RixFileOpen.fileP");
            UniOpen(h->uf, info);
            return h;
        });
        ApiLine("RixFileOpen: resX=", LogInt(f->uf.Width), ", resY=", LogInt(f->uf.Height),
                ", bpp=", LogInt(f->uf.BitsPerPixel), ", frames=", LogInt(f->uf.FrameCount));
        return f;
    });
}

extern "C" RixFile *RIXAPI RixFileCreate(const char *name, int32_t width, int32_t height, int32_t bpp, double frameRate,
                                         int32_t codec, int32_t quality, int32_t dataRate)
{
    return ApiCallR<RixFile *>("rixmain.RixFileCreate", nullptr, [&]() -> RixFile * {
        const std::string file = LogStr(name);
        ApiLine("RixFileCreate: file=", file, ", resX=", LogInt(width), ", resY=", LogInt(height),
                ", bpp=", LogInt(bpp), ", frameRate=", LogFloat(frameRate), ", codec=", LogHex(codec),
                ", quality=", LogInt(quality), ", dataRate=", LogInt(dataRate));
        FFSaveOpts opts;
        FFSaveReset(opts);
        FFSaveSetFormat(opts, FFGetID(file, ffWrite));
        if (codec != NoValue) FFSaveSetCodec(opts, codec);
        if (quality != NoValue) FFSaveSetQuality(opts, quality);
        if (dataRate != NoValue) FFSaveSetDataRate(opts, dataRate);
        FFSavePrepare(opts, width == NoValue ? 320 : width, height == NoValue ? 240 : height,
                      bpp == NoValue ? 24 : bpp);
        const double rate = std::fabs(frameRate - double(NoValue)) < 0.0001 ? 30.0 : frameRate;
        return Monitored("rixmain.RixFileCreate", [&] {
            RixFile *h = NewHandle(tagFileCreate, "rixmain.RixFileCreate.fileP");
            UniCreate(h->uf, file);
            UniSetFrameRate(h->uf, rate);
            UniSetSaveOptions(h->uf, opts);
            return h;
        });
    });
}

extern "C" void RIXAPI RixFileClose(RixFile *file)
{
    if (!file) return;
    // No frame and no status of its own: a failure to complete the file is
    // recorded as the last error, and the handle is released all the same.
    try {
        UniClose(file->uf);
    } catch (...) {
    }
    ImgFree(&file->buf);
    MemFreeP(file);
}

extern "C" int32_t RIXAPI RixImgLoad(Qimg *img, RixFile *file, int32_t frameNum)
{
    return ApiCall("rixmain.RixImgLoad", [&] {
        // Nil arguments enter no frame: an error of an earlier call must not
        // become this call's status.
        ErrClear();
        ApiLine("RixImgLoad: frameNum=", LogInt(frameNum));
        if (!file) ApiLine("RixImgLoad: file handle not allocated");
        if (!img) ApiLine("RixImgLoad: image handle not allocated");
        if (!file || !img) return;
        // Frame numbers count from 0 here and from 1 inside.
        const int32_t frame = frameNum >= 2147483646 ? 2147483647 : frameNum + 1;
        UniImgLoad(file->uf, &file->buf, frame, 1);
        ImgCopy(&file->buf, img);
    });
}

extern "C" int32_t RIXAPI RixImgSave(Qimg *img, RixFile *file)
{
    return ApiCall("rixmain.RixImgSave", [&] {
        ErrClear();
        ApiLine("RixImgSave: resX=", LogInt(img ? img->Width : 0), ", resY=", LogInt(img ? img->Height : 0),
                ", bpp=", LogInt(img ? img->Bpp : 0));
        if (!file) ApiLine("RixImgSave: file handle not allocated");
        if (!img) ApiLine("RixImgSave: image handle not allocated");
        if (!file || !img) return;
        UniImgSave(file->uf, img);
    });
}
