#include "engine/conversion_run.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/utils.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "sound/sound_buffer.h"

namespace rix {

namespace {

enum : int32_t { locStart = 2301 };

inline constexpr int32_t ConCustomMax = 16;

struct ConCustom {
    char Key[5];
    FFText Value;
};

// The state of the one conversion that runs at a time.  Cleared by ConDone.
struct ConState {
    double FrameRate;
    int32_t FrameCount;
    bool KeepDuration;
    int32_t Interleave;
    ConSourceFn VideoSource, AudioSource;
    ConFuncFn VideoFunc, AudioFunc;
    ConProgressFn Progress;
    ConErrorFn Error;
    bool VideoDone, AudioDone, NeedAudio, Silence;
    bool VideoInOpen, AudioInOpen, VideoOut, AudioOut, AudioDue;
    SrcReq AudioReq;
    UniFile VideoIn, AudioIn;
    UniFileInfo AudioInfo;
    UniFile VideoOutH, AudioOutH;
    UniFile *VideoOutFile, *AudioOutFile;
    RixWaveFormat SilenceFmt;
    int32_t AudioFirst, AudioCount;
    int32_t SamplesDone, SamplesPlanned;
    Qimg ImgA, ImgB, ImgC;
    // SndBuf is a packed record: its pointer needs the alignment given here.
    alignas(8) SndBuf SndA;
    alignas(8) SndBuf SndB;
    double AudioTime;
    Timer SoundTimer, RunTimer;
    int32_t CustomCount;
    ConCustom Custom[ConCustomMax];
    int32_t Abort;  // ConAbort
};

// Plain data, cleared in place by ConDone.
ConState gCon{};

bool IsSet(double v)
{
    return !SameFloat(v, NoValue);
}
bool IsSet(int32_t v)
{
    return v != NoValue;
}

// Asks the error routine what to do about a failed read of the named input;
// without one the answer is to end the source.
enum : int32_t { erAbort = 1, erStop = 2, erRetry = 3, erSkip = 4, erIgnore = 0 };
int32_t AskError(const char *name)
{
    if (!gCon.Error) return erSkip;
    int32_t answer = erAbort;
    gCon.Error(name, answer);
    if (answer != erRetry) ErrClear();
    if (answer == erAbort || answer == erStop) {
        ConSetAbort(answer);
        return erSkip;
    }
    if (answer == erSkip || answer == erRetry) return answer;
    return erIgnore;
}

void StartTimer(Timer &t)
{
    TimerStart(t);
}

bool SndChunk_();

// Moves the sound due now to the audio output; false stops the run.
bool ConSnd_()
{
    if (gCon.AudioDone) return true;
    StartTimer(gCon.SoundTimer);
    bool result = true;
    auto finish = [&]() {
        gCon.AudioTime += TimerElapsed(gCon.SoundTimer);
        return result;
    };

    while (gCon.NeedAudio) {
        SrcReq &req = gCon.AudioReq;
        gCon.NeedAudio = false;
        gCon.AudioSource(req);
        gCon.AudioDone = req.Finished || gCon.Abort == caStop;
        if (gCon.Abort != caRunning) {
            result = false;
            return finish();
        }
        if (gCon.AudioDone) break;
        const char *name = req.SrcKind == skFile ? static_cast<const char *>(req.Src) : nullptr;
        gCon.Silence = req.SrcKind == skSilence || !req.Src || (name && !*name);
        UniFileInfo &info = gCon.AudioInfo;
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        if (gCon.Silence) {
            // Silence needs no description; it is made in the output's format
            // when that is known, else at 8000 Hz, mono, 8 bits.
            if (gCon.AudioOut && gCon.AudioOutFile->AudioFmtSet)
                gCon.SilenceFmt = gCon.AudioOutFile->WavePCM;
            else
                SndSetFormat(&gCon.SilenceFmt, 8000, 1, 8);
            gCon.AudioIn.SampleRate = gCon.SilenceFmt.nSamplesPerSec;
        } else if (req.SrcKind == skDescribed) {
            info = *static_cast<const UniFileInfo *>(req.Src);
        } else if (req.SrcKind == skFile) {
            if (!UniInfo(name, info, req.MaxFiles, req.AllowNeg)) {
                gCon.NeedAudio = true;
                return finish();
            }
        } else {
            // Sound in memory cannot be read: a request for it ends the
            // audio source, as if the host had finished it.
            gCon.AudioDone = true;
            break;
        }
        if (!gCon.Silence) {
            UniOpen(gCon.AudioIn, info);
            gCon.AudioInOpen = true;
        }
        int32_t first = 0;
        if (IsSet(req.Start))
            first = req.Start;
        else if (IsSet(req.StartTime))
            first = static_cast<int32_t>(std::trunc(req.StartTime * info.SampleRate));
        int32_t count = info.SampleCount;
        if (IsSet(req.Len))
            count = req.Len;
        else if (IsSet(req.LenTime))
            count = static_cast<int32_t>(std::trunc(req.LenTime * info.SampleRate));
        if (!gCon.Silence && (info.SampleCount <= first || count == 0 || !info.AudioReadable)) {
            if (gCon.AudioInOpen) UniClose(gCon.AudioIn);
            gCon.AudioInOpen = false;
            gCon.NeedAudio = !gCon.AudioDone && gCon.Abort == caRunning;
            continue;
        }
        if (!gCon.Silence) {
            first = ClampInt(first, 0, info.SampleCount);
            count = ClampInt(count, 0, info.SampleCount - first);
        } else if (count < 0) {
            count = 0;
        }
        gCon.AudioFirst = first;
        gCon.AudioCount = count;
        gCon.SamplesDone = gCon.SamplesPlanned;
        gCon.SamplesPlanned += count;
    }

    gCon.AudioDue = gCon.VideoOut && gCon.Interleave > 0 && gCon.VideoOutFile->CurFrame % gCon.Interleave == 0;
    if (gCon.AudioDone || (!gCon.AudioDue && !gCon.VideoDone) || gCon.NeedAudio) return finish();
    result = SndChunk_();
    return finish();
}

// Reads, hands on and writes one chunk of the current audio source.
bool SndChunk_()
{
    const double rate = gCon.Silence ? gCon.SilenceFmt.nSamplesPerSec : gCon.AudioIn.SampleRate;
    int64_t n = 0;
    if (gCon.VideoDone || gCon.FrameRate <= 0)
        n = static_cast<int64_t>(std::trunc(rate));
    else
        n = static_cast<int64_t>(std::trunc(gCon.Interleave * rate / gCon.FrameRate));
    if (n > gCon.AudioCount) n = gCon.AudioCount;
    if (n < 0) n = 0;
    gCon.SamplesDone += static_cast<int32_t>(n);
    bool endSource = n == 0;
    SndBuf *out = nullptr;
    while (!endSource) {
        TryMonitored([&] {
            if (gCon.Silence)
                SndMakeSilence(&gCon.SndA, static_cast<int32_t>(n), &gCon.SilenceFmt);
            else
                UniSndLoad(gCon.AudioIn, &gCon.SndA, gCon.AudioFirst, 1, static_cast<int32_t>(n));
        });
        if (ErrNone()) {
            out = &gCon.SndA;
            break;
        }
        const int32_t answer = AskError(gCon.AudioIn.Name);
        if (answer == erRetry) continue;
        if (answer == erSkip)
            endSource = true;
        else
            out = nullptr;  // carry on without this chunk
        break;
    }
    if (!endSource && out && gCon.AudioFunc) {
        ConFuncReq fr{};
        fr.InSnd = &gCon.SndA;
        fr.WorkSnd = &gCon.SndB;
        gCon.AudioFunc(fr);
        if (gCon.Abort != caRunning) endSource = true;
        out = fr.OutSnd;
    }
    if (!endSource && gCon.AudioOut && out && out->Samples > 0) UniSndSave(*gCon.AudioOutFile, out);
    if (!endSource) {
        gCon.AudioFirst += static_cast<int32_t>(n);
        gCon.AudioCount -= static_cast<int32_t>(n);
        if (gCon.AudioCount > 0) return true;
    }
    if (!gCon.Silence && gCon.AudioInOpen) {
        UniClose(gCon.AudioIn);
        gCon.AudioInOpen = false;
    }
    gCon.NeedAudio = true;
    gCon.AudioCount = 0;
    return !(gCon.Abort == caAbort || gCon.Abort == caStop);
}

// The current video source of ConStart.
struct VideoSrc {
    SrcReq req;
    UniFileInfo info;
    int32_t kind = 0;
    int32_t cur = 0, count = 0, step = 1, repeat = 1;
    double ratio = 1.0;
    Qimg *work = nullptr;
};

}  // namespace

void ConSetVideoSource(ConSourceFn r)
{
    gCon.VideoSource = r;
}
void ConSetAudioSource(ConSourceFn r)
{
    gCon.AudioSource = r;
}
void ConSetVideoFunc(ConFuncFn r)
{
    gCon.VideoFunc = r;
}
void ConSetAudioFunc(ConFuncFn r)
{
    gCon.AudioFunc = r;
}

void ConSetCallbacks(ConProgressFn progress, ConErrorFn error)
{
    gCon.Progress = progress;
    gCon.Error = error;
}

void ConSetFrameCount(int32_t n)
{
    gCon.FrameCount = n;
}

void ConSetFrameRate(bool keepDuration, double rate)
{
    gCon.KeepDuration = keepDuration;
    gCon.FrameRate = rate;
}

void ConAddCustomInfo(std::string_view key, std::string_view value)
{
    if (gCon.CustomCount >= ConCustomMax) return;
    ConCustom &c = gCon.Custom[gCon.CustomCount++];
    const size_t k = key.size() < 4 ? key.size() : 4;
    std::memcpy(c.Key, key.data(), k);
    c.Key[k] = '\0';
    FFSetText(c.Value, value);
}

void ConSetAbort(int32_t code)
{
    gCon.Abort = code;
}
int32_t ConGetAbort()
{
    return gCon.Abort;
}

void ConCloseAll()
{
    TraceScope scope("DadOrov.ConCloseAll");
    if (gCon.VideoInOpen) UniClose(gCon.VideoIn);
    gCon.VideoInOpen = false;
    if (gCon.AudioInOpen) UniClose(gCon.AudioIn);
    gCon.AudioInOpen = false;
    if (gCon.VideoSource && gCon.VideoOutFile) UniClose(*gCon.VideoOutFile);
    if (gCon.AudioSource && gCon.AudioOutFile) UniClose(*gCon.AudioOutFile);
    SndFree(&gCon.SndB);
    SndFree(&gCon.SndA);
    ImgFree(&gCon.ImgB);
    ImgFree(&gCon.ImgA);
    ImgFree(&gCon.ImgC);
}

void ConDone()
{
    TraceScope scope("DadOrov.ConDone");
    std::memset(static_cast<void *>(&gCon), 0, sizeof gCon);
}

void ConCleanup()
{
    ConCloseAll();
    ConDone();
}

void ConStart(const std::string &videoName, const std::string &audioName, const FFSaveOpts *opts, ConResult &result)
{
    Monitored("DadOrov.ConStart", [&] {
        MonSetCleanup(ConCleanup);
        result = ConResult{};
        gCon.VideoDone = !gCon.VideoSource;
        gCon.AudioDone = !gCon.AudioSource;
        bool needVideo = gCon.VideoSource != nullptr;
        gCon.NeedAudio = gCon.AudioSource != nullptr;
        gCon.VideoInOpen = gCon.AudioInOpen = false;
        gCon.AudioDue = false;
        bool firstWrite = true;
        double acc = 0;
        int32_t framesProcessed = 0, framesPlanned = 0, funcFrames = 0;
        gCon.SamplesDone = gCon.SamplesPlanned = 0;
        gCon.AudioTime = 0;
        gCon.VideoOut = !videoName.empty();
        gCon.AudioOut = !audioName.empty();
        VideoSrc vs;
        std::memset(static_cast<void *>(&vs.req), 0, sizeof vs.req);
        std::memset(static_cast<void *>(&gCon.AudioReq), 0, sizeof gCon.AudioReq);

        gCon.FrameRate = ClampFloat(gCon.FrameRate, 0, 2147483647.0);
        if (gCon.Interleave < 1) gCon.Interleave = MaxInt(static_cast<int32_t>(std::trunc(gCon.FrameRate)), 1);

        gCon.VideoOutFile = &gCon.VideoOutH;
        gCon.AudioOutFile = &gCon.AudioOutH;
        if (gCon.VideoOut) {
            UniCreate(gCon.VideoOutH, videoName);
            if (opts) UniSetSaveOptions(gCon.VideoOutH, *opts);
            UniSetFrameCount(gCon.VideoOutH, gCon.FrameCount);
            UniSetFrameRate(gCon.VideoOutH, gCon.FrameRate);
            for (int32_t i = 0; i < gCon.CustomCount; ++i)
                UniAddCustomInfo(gCon.VideoOutH, gCon.Custom[i].Key, gCon.Custom[i].Value);
            result.VideoName = gCon.VideoOutH.Name;
        }
        if (gCon.AudioOut) {
            if (audioName != videoName) {
                UniCreate(gCon.AudioOutH, audioName);
                // Options prepared for the sound output's format are its own.
                if (opts && opts->Fmt == gCon.AudioOutH.Fmt) UniSetSaveOptions(gCon.AudioOutH, *opts);
                for (int32_t i = 0; i < gCon.CustomCount; ++i)
                    UniAddCustomInfo(gCon.AudioOutH, gCon.Custom[i].Key, gCon.Custom[i].Value);
            } else {
                gCon.AudioOutFile = &gCon.VideoOutH;
                UniSetInterleave(gCon.VideoOutH, gCon.Interleave);
            }
            result.AudioName = gCon.AudioOutFile->Name;
        }
        if (gCon.Progress) StartTimer(gCon.RunTimer);

        bool finished = false;
        auto endSource = [&]() {
            if (gCon.VideoInOpen) UniClose(gCon.VideoIn);
            gCon.VideoInOpen = false;
            needVideo = true;
            if (gCon.Abort == caAbort || gCon.Abort == caStop) finished = true;
        };

        while (!finished) {
            // 1. A new video source.
            if (!gCon.VideoDone && needVideo) {
                needVideo = false;
                gCon.VideoSource(vs.req);
                if (vs.req.Finished || gCon.Abort == caStop) gCon.VideoDone = true;
                if (gCon.Abort == caRunning && !gCon.VideoDone) {
                    SrcReq &rq = vs.req;
                    vs.kind = rq.SrcKind;
                    std::memset(static_cast<void *>(&vs.info), 0, sizeof vs.info);
                    bool described = true;
                    if (vs.kind == skFile && rq.Src) {
                        described = UniInfo(static_cast<const char *>(rq.Src), vs.info, rq.MaxFiles, rq.AllowNeg);
                    } else if (vs.kind == skDescribed && rq.Src) {
                        vs.info = *static_cast<const UniFileInfo *>(rq.Src);
                    } else if (vs.kind == skImage && rq.Src) {
                        vs.info.FrameCount = 1;
                        std::memset(static_cast<void *>(&gCon.VideoIn), 0, sizeof gCon.VideoIn);
                    } else {
                        described = false;
                    }
                    if (!described) {
                        needVideo = true;
                    } else {
                        if (vs.kind != skImage) {
                            UniOpen(gCon.VideoIn, vs.info);
                            gCon.VideoInOpen = true;
                        }
                        double srcRate = IsSet(rq.FrameRate) ? rq.FrameRate : vs.info.FrameRate;
                        if (srcRate == 0) srcRate = gCon.FrameRate;
                        int32_t first = 1;
                        if (IsSet(rq.Start))
                            first = rq.Start;
                        else if (IsSet(rq.StartTime))
                            first = static_cast<int32_t>(std::trunc(rq.StartTime * vs.info.FrameRate)) + 1;
                        int32_t count = vs.info.FrameCount;
                        if (IsSet(rq.Len))
                            count = rq.Len;
                        else if (vs.kind == skImage)
                            count = 1;
                        else if (IsSet(rq.LenTime))
                            count = static_cast<int32_t>(std::trunc(rq.LenTime * vs.info.FrameRate));
                        bool usable = vs.kind == skImage || (vs.info.FrameCount >= first && count != 0);
                        if (usable) {
                            const int32_t frames = MaxInt(vs.info.FrameCount, 1);
                            first = ClampInt(first, 1, frames);
                            count = ClampInt(count, 1, frames - first + 1);
                            vs.repeat = MaxInt(rq.Repeat, 1);
                            if (rq.Direction == -1) {
                                vs.step = -1;
                                vs.cur = first + count - 1;
                            } else {
                                vs.step = 1;
                                vs.cur = first;
                            }
                            vs.count = count;
                            vs.ratio = srcRate != 0 ? gCon.FrameRate / srcRate : 1.0;
                            framesProcessed = framesPlanned;
                            framesPlanned += count;
                            const bool delta = FFFormat(vs.info.Fmt).DeltaFrames && vs.info.Kind == ukMovie;
                            if (gCon.VideoFunc && vs.kind != skImage && delta) {
                                vs.work = &gCon.ImgC;
                            } else {
                                vs.work = &gCon.ImgA;
                                ImgFree(&gCon.ImgC);
                            }
                            if (vs.kind != skImage && !vs.info.VideoReadable) usable = false;
                        }
                        if (!usable) {
                            if (gCon.VideoInOpen) UniClose(gCon.VideoIn);
                            gCon.VideoInOpen = false;
                            needVideo = true;
                        }
                    }
                }
            }

            // 2. One frame of the current source.
            if (!gCon.VideoDone && !needVideo) {
                bool ended = false;
                Qimg *image = nullptr;
                if (vs.kind == skImage) {
                    ImgCopy(static_cast<const Qimg *>(vs.req.Src), vs.work);
                    image = vs.work;
                } else {
                    for (;;) {
                        TryMonitored([&] { UniImgLoad(gCon.VideoIn, vs.work, vs.cur, 2); });
                        if (ErrNone()) {
                            image = vs.work;
                            break;
                        }
                        const int32_t answer = AskError(gCon.VideoIn.Name);
                        if (answer == erRetry && gCon.Abort == caRunning) continue;
                        if (answer == erIgnore)
                            image = ImgValid(vs.work) ? vs.work : nullptr;
                        else
                            ended = true;
                        break;
                    }
                }
                if (!ended && gCon.Abort != caRunning) ended = true;
                Qimg *toWrite = image;
                if (!ended && image && gCon.VideoFunc) {
                    if (image != &gCon.ImgA) ImgCopy(image, &gCon.ImgA);
                    ConFuncReq fr{};
                    fr.Position = funcFrames;
                    fr.InImg = &gCon.ImgA;
                    fr.WorkImg = &gCon.ImgB;
                    gCon.VideoFunc(fr);
                    ++funcFrames;
                    if (gCon.Abort != caRunning) ended = true;
                    toWrite = fr.OutImg;
                }
                if (!ended && gCon.VideoOut) {
                    for (int32_t r = 0; r < vs.repeat && !ended; ++r) {
                        acc += vs.ratio;
                        if (!toWrite || !ImgValid(toWrite)) continue;
                        int32_t times = 1;
                        if (gCon.KeepDuration) {
                            if (firstWrite && std::trunc(acc) < 1) acc = 1.0;
                            times = static_cast<int32_t>(std::trunc(acc));
                            acc -= std::trunc(acc);
                        }
                        for (int32_t t = 0; t < times; ++t) {
                            UniImgSave(*gCon.VideoOutFile, toWrite);
                            result.VideoName = gCon.VideoOutFile->Name;
                            if (!ConSnd_()) {
                                ended = true;
                                break;
                            }
                        }
                        firstWrite = false;
                    }
                }
                vs.cur += vs.step;
                --vs.count;
                ++framesProcessed;
                if (ended || vs.count <= 0) endSource();
            }
            if (finished) break;

            // 3. Sound for the frames written so far.
            if (!gCon.AudioDue && !ConSnd_()) break;
            gCon.AudioDue = false;

            // 4. Progress, and the end of the run.
            const bool done = (gCon.VideoDone && gCon.AudioDone) || gCon.Abort != caRunning;
            if (done) break;
            if (gCon.Progress) {
                ConProgressRec p;
                p.Frames = framesProcessed;
                p.AudioTime = gCon.AudioTime;
                p.VideoTime = TimerElapsed(gCon.RunTimer) - gCon.AudioTime;
                p.Samples = gCon.SamplesDone;
                gCon.Progress(p);
                if (gCon.Abort != caRunning) break;
            }
        }

        // Finish: report, close, and delete what is empty or aborted.
        result.Frames = gCon.VideoOut ? gCon.VideoOutFile->CurFrame : 0;
        result.Samples = gCon.AudioOut ? gCon.AudioOutFile->CurSample : 0;
        const bool videoEmpty = gCon.VideoOut && gCon.VideoOutFile->CurFrame == 0 && gCon.VideoOutFile->CurSample == 0;
        const bool audioEmpty = gCon.AudioOut && gCon.AudioOutFile->CurFrame == 0 && gCon.AudioOutFile->CurSample == 0;
        const bool abortDelete = gCon.Abort == caAbort;
        ConCloseAll();
        if (gCon.VideoOut && (videoEmpty || abortDelete)) FDelete(videoName);
        if (gCon.AudioOut && audioName != videoName && (audioEmpty || abortDelete)) FDelete(audioName);
    });
}

}  // namespace rix
