// RixConvert and RixAbort, the preparation of the output, and the six
// internal callbacks that connect the conversion run to the host's callbacks
// and post-process every frame and sample block.
#include "api/driver.h"

#include "core/per_thread.h"

#include <cstring>
#include <utility>

#include "api/call_frame.h"
#include "core/memory.h"
#include "core/utils.h"
#include "engine/conversion_run.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "image/image.h"
#include "image/palette.h"
#include "image/resize.h"
#include "sound/sound_buffer.h"

namespace rix::api {

DriverState &Drv()
{
    return PerThread<DriverState>::Get();
}

namespace {

RixRec *Rec()
{
    return Drv().CurrentRec;
}

int64_t DataSize(const SndBuf *snd)
{
    return int64_t{snd->Samples} * snd->Format.nChannels * ((snd->Format.wBitsPerSample + 7) / 8);
}

void CallUserProgress()
{
    ClearApiStatus();
    RixRec *rec = Rec();
    if (Drv().CurrentProgressCB) {
        ApiLine("RixProgress: doneFrames=", LogInt(rec->doneFrames), ", doneSamples=", LogInt(rec->doneSamples));
        Drv().CurrentProgressCB(rec, rec->state, rec->doneFrames, rec->doneSamples);
    }
    if (rec->abortFlag) ConSetAbort(caStop);
}

void ResetRequest(SrcReq &req, double frameRate)
{
    req.Src = nullptr;
    req.SrcKind = NoValue;
    req.Start = NoValue;
    req.Len = NoValue;
    req.StartTime = NoValue;
    req.LenTime = NoValue;
    req.Repeat = 1;
    req.FrameRate = frameRate;
    req.Direction = 1;
    req.MaxFiles = 1;
}

// Asks the host's source callback of one side (1 video, 2 audio) for the
// block the run requests; a host that names nothing ends that source.
void SourceCallback(SrcReq &req, int32_t kind, double frameRate, void(RIXAPI *hostCB)(RixRec *, int32_t),
                    const char *line)
{
    RixRec *rec = Rec();
    if (rec->abortFlag) {
        req.Finished = true;
        ConSetAbort(caStop);
        return;
    }
    rec->srcReq = &req;
    ResetRequest(req, frameRate);
    rec->cbKind = kind;
    ApiLine(line, LogInt(req.Block));
    if (hostCB) {
        Drv().InSource = true;
        hostCB(rec, req.Block);
        Drv().InSource = false;
    }
    ++req.Block;
    if (req.SrcKind == NoValue) req.Finished = true;
}

void VideoSourceCallback(SrcReq &req)
{
    SourceCallback(req, 1, Rec()->frameRate, Rec()->videoSourceCB, "RixVideoSource: blockNum=");
}

void AudioSourceCallback(SrcReq &req)
{
    SourceCallback(req, 2, NoValue, Rec()->audioSourceCB, "RixAudioSource: blockNum=");
}

// The post-processing chain of one frame.  img always designates the latest
// result; a step that writes into work swaps the two.
void VideoFuncCallback(ConFuncReq &req)
{
    RixRec *rec = Rec();
    Qimg *img = req.InImg;
    Qimg *work = req.WorkImg;
    if (rec->abortFlag) {
        ConSetAbort(caStop);
        req.OutImg = nullptr;
    } else {
        try {
            req.OutImg = nullptr;
            if (!rec->keepSize && (img->Width != rec->width || img->Height != rec->height)) {
                ImgResample(img, work, rec->width, rec->height);
                std::swap(img, work);
            }
            if (rec->videoFuncCB) {
                rec->funcReq = &req;
                rec->cbKind = 1;
                ApiLine("RixVideoFunction: curFrame=", LogInt(rec->curFrame));
                rec->videoFuncCB(rec, img, rec->curFrame);
            }
            if (img->Size > 0) {
                if (rec->forceCompat) {
                    int32_t w = img->Width, h = img->Height;
                    MakeCompatibleRes(w, h);
                    if (w != img->Width || h != img->Height) {
                        ImgResample(img, work, w, h);
                        std::swap(img, work);
                    }
                }
                if (rec->bpp != 8 && img->Bpp != rec->bpp) {
                    ImgConvBpp(img, work, rec->bpp);
                    std::swap(img, work);
                }
                if (rec->state == rsPalette) {
                    PalCountColors(img);
                } else if (rec->state == rsSaving && rec->needPalette) {
                    const int32_t mode = rec->dithering == 1 ? 1 : (rec->dithering == 2 ? 2 : 0);
                    PalRemap(img, work, mode);
                    std::swap(img, work);
                }
                req.OutImg = img;
            }
        } catch (...) {
            CatchApiException();
            req.OutImg = img;
        }
    }
    ++rec->curFrame;
}

void AudioFuncCallback(ConFuncReq &req)
{
    ClearApiStatus();
    RixRec *rec = Rec();
    int32_t n = 0;
    if (rec->abortFlag) {
        ConSetAbort(caStop);
        req.OutSnd = nullptr;
    } else {
        SndBuf *snd = req.InSnd;
        SndBuf *work = req.WorkSnd;
        try {
            n = snd ? snd->Samples : 0;
            req.OutSnd = nullptr;
            if (snd) {
                // One stream per source: its blocks join without clicks.
                if (SndFormatDiffers(&snd->Format, &rec->audFormat) || Drv().AudioConv.open) {
                    SndConvertPiece(Drv().AudioConv, snd, work, &rec->audFormat, req.SourceEnds);
                    std::swap(snd, work);
                }
                if (rec->audioFuncCB) {
                    rec->funcReq = &req;
                    rec->cbKind = 2;
                    ApiLine("RixAudioFunction: curSample=", LogInt(rec->curSample));
                    rec->audioFuncCB(rec, snd, rec->curSample);
                }
                req.OutSnd = DataSize(snd) == 0 ? nullptr : snd;
            }
        } catch (...) {
            CatchApiException();
            req.OutSnd = snd;
        }
    }
    rec->curSample += n;
    GetApiStatus();
}

void ProgressCallback(const ConProgressRec &report)
{
    ClearApiStatus();
    RixRec *rec = Rec();
    rec->doneFrames = report.Frames;
    rec->videoTime = report.VideoTime;
    rec->doneSamples = report.Samples;
    rec->audioTime = report.AudioTime;
    CallUserProgress();
}

void ErrorCallback(const std::string &path, int32_t &answer)
{
    GetApiStatus();
    RixRec *rec = Rec();
    answer = 1;
    if (rec->errorCB) {
        ApiLine("RixError: path=", path);
        rec->errorCB(rec, path.c_str(), &answer);
    }
    // Stopping, keeping what was written, is the host's abort: the
    // conversion returns 2.
    if (answer == 2) rec->abortFlag = RIX_TRUE;
}

bool PrepareOutput(RixRec &rec)
{
    TraceScope scope("rixmain._RixPrepareOutput");
    bool ok = true;
    try {
        if (rec.forceCompat) MakeCompatibleRes(rec.width, rec.height);
        // Output names that were refused leave no usable output.
        if (rec.nameRefused) SetApiStatus(stBadOutput);
        if (rec.vidName[0]) {
            if (rec.vidFmt == NoValue) SetApiStatus(stBadOutput);
            // A movie needs a frame rate to time its frames: 0, less or not a
            // number makes the output unusable.
            if (!(rec.frameRate > 0)) SetApiStatus(stBadOutput);
            FFSaveSetFormat(rec.vidSave, rec.vidFmt);
            if (const auto rate = FFFormat(rec.vidFmt).OutFrameRate) rec.frameRate = rate(rec.frameRate);
            const int32_t accepted = FFSavePrepare(rec.vidSave, rec.width, rec.height, rec.bpp);
            if (rec.forceCompat) {
                if (accepted != 0) {
                    if (accepted > 0) rec.bpp = accepted;
                } else {
                    ApiLine("PrepareOutput: ", LogInt(rec.vidFmt), " codec rejected");
                    FFSaveSetCodec(rec.vidSave, FourCC('c', 'v', 'i', 'd'));
                    const int32_t again = FFSavePrepare(rec.vidSave, rec.width, rec.height, rec.bpp);
                    if (again > 0)
                        rec.bpp = again;
                    else if (again == 0)
                        SetApiStatus(stBadOutput);
                }
            }
            rec.needPalette = rec.bpp == 8 ? RIX_TRUE : RIX_FALSE;
            ok = rec.vidFmt != NoValue;
        }
        if (rec.audName[0]) {
            // A sound output of its own takes the save options when there is
            // no video output to take them (the Ogg Vorbis quality).
            if (!rec.vidName[0] && rec.audFmt != NoValue) {
                FFSaveSetFormat(rec.vidSave, rec.audFmt);
                FFSavePrepare(rec.vidSave, rec.width, rec.height, rec.bpp);
            }
            if (const auto rate = FFFormat(rec.audFmt).OutSndRate) {
                SndSetFormat(&rec.audFormat, rate(static_cast<int32_t>(rec.audFormat.nSamplesPerSec)),
                             rec.audFormat.nChannels, 16);
            } else if (rec.audFmt == NoValue && rec.vidFmt != NoValue) {
                rec.audName[0] = '\0';
            } else if (rec.audFmt == NoValue) {
                SetApiStatus(stBadOutput);
            }
        }
    } catch (...) {
        CatchApiException();
    }
    return ok && Api().status.Status == stOk;
}

// The passes of one conversion, inside RixConvert's second keeping frame.
void RunPasses(RixRec &rec)
{
    ApiLine("RixConvert: Calling ProgressCBF (init)");
    CallUserProgress();
    if (rec.abortFlag) {
        ConDone();
        return;
    }
    if (!PrepareOutput(rec)) return;
    ApiLine("RixConvert: Output prepared");
    ConSetVideoSource(rec.videoSourceCB ? VideoSourceCallback : nullptr);
    ConSetVideoFunc(rec.videoSourceCB ? VideoFuncCallback : nullptr);
    ConSetAudioSource(rec.audioSourceCB ? AudioSourceCallback : nullptr);
    ConSetAudioFunc(rec.audioSourceCB ? AudioFuncCallback : nullptr);
    ConSetCallbacks(ProgressCallback, ErrorCallback);
    ConSetFrameCount(rec.outCountHint);
    ConSetFrameRate(rec.keepDuration != 0, rec.frameRate);
    for (int32_t i = 0; i < rec.customCount; ++i) ConAddCustomInfo(rec.customInfo[i].id, rec.customInfo[i].text);
    ConResult result;
    if (rec.needPalette) {
        ApiLine("RixConvert: Creating palette");
        PalInit();
        PalClearVars();
        rec.state = rsPalette;
        rec.curFrame = 0;
        ConStart("", "", nullptr, result);
        if (!rec.abortFlag) PalReduce(256);
    }
    if (!rec.abortFlag) {
        ApiLine("RixConvert: Saving to file");
        rec.state = rsSaving;
        rec.curFrame = 0;
        rec.curSample = 0;
        ConSetAbort(caRunning);
        ConStart(rec.vidName, rec.audName, &rec.vidSave, result);
    }
    if (rec.needPalette) PalDone();
    ConDone();
}

// Runs body in a frame that keeps its error: a failure is recorded and the
// frame releases what body acquired, and the caller goes on.  Returns the
// error body left.
template <class Body>
ErrorCode KeepingFrame_(Body &&body)
{
    MonEnterTop();
    try {
        body();
    } catch (...) {
        CatchApiException();
        MonHandleCurrent();
    }
    MonLeave();
    return ErrLast();
}

}  // namespace

void ConvertRecord_(RixRec &rec)
{
    Drv().Converting = true;
    Drv().CurrentRec = &rec;
    Drv().CurrentProgressCB = rec.progressCB;
    rec.abortFlag = RIX_FALSE;
    rec.state = rsPreparing;
    // The passes run in a frame of their own that keeps their error; the
    // final progress call runs after it, and what the host does there
    // (calls of its own that clear the status) does not change the
    // conversion's status.
    ErrorCode runError{};
    ApiStatusRec runStatus{};
    const ErrorCode lastError = KeepingFrame_([&] {
        Predict_Start(rec.framePredict);
        rec.doneFrames = 0;
        rec.videoTime = 0;
        Predict_Start(rec.samplePredict);
        rec.doneSamples = 0;
        rec.audioTime = 0;
        runError = KeepingFrame_([&] { RunPasses(rec); });
        rec.state = rsIdle;
        GetApiStatus();
        runStatus = Api().status;
        CallUserProgress();
        Api().status = runStatus;
        ErrRestore(runError);
        ApiLine("RixConvert: Called ProgressCBF (done)");
        DriverReleaseSources();
    });
    Drv().InSource = false;
    Drv().Converting = false;
    SndConverterClose(Drv().AudioConv);
    rec.state = rsIdle;
    if (lastError != ErrorCode{}) {
        GetApiStatus();
    } else {
        Api().status = runStatus;
        ErrRestore(runError);
    }
    if (ErrNone() && rec.abortFlag) SetApiStatus(stAborted);
}

void MakeCompatibleRes(int32_t &w, int32_t &h)
{
    TraceScope scope("Common.MakeCompatibleRes");
    w = ((w + 15) / 16) * 16;
    h = ((h + 15) / 16) * 16;
}

int32_t GetFileFmtID(const char *name)
{
    if (!name || !*name) return NoValue;
    return FFGetID(name, ffWrite);
}

void DriverReleaseSources()
{
    SndConverterClose(Drv().AudioConv);
    MemFreeP(Drv().VideoName);
    MemFreeP(Drv().AudioName);
    ImgFree(&Drv().SrcImage);
}

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" int32_t RIXAPI RixConvert(RixRec *rec)
{
    return ApiCall("rixmain.RixConvert", [&] {
        ApiLine("RixConvert: Starting ", RepChar('-', 40));
        RixRec &r = *ApiRequire(rec);
        // A conversion runs on this thread already (RixConvert called from
        // one of its callbacks): refused, the running one goes on.
        if (Drv().Converting) {
            TraceWrite("RixConvert: refused, a conversion is running on this thread");
            throw ApiNilArgument{};
        }
        ConvertRecord_(r);
        ApiLine("RixConvert: Finished ", RepChar('-', 40));
    });
}

extern "C" int32_t RIXAPI RixAbort(RixRec *rec)
{
    return ApiCall("rixmain.RixAbort", [&] {
        ApiRequire(rec)->abortFlag = RIX_TRUE;
        ApiLine("RixAbort");
    });
}
