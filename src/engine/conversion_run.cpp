#include "engine/conversion_run.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/per_thread.h"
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

// Plain data, cleared in place by ConDone.  Each thread runs its own
// conversion.
ConState &Con()
{
    return PerThread<ConState>::Get();
}

bool IsSet(double v)
{
    return !SameFloat(v, NoValue);
}
bool IsSet(int32_t v)
{
    return v != NoValue;
}

// What a pass keeps beside the plain run state: the error of a source that
// stopped the run (raised again when the run has closed its files, so that
// it reaches the export whatever ran in between), and the files its outputs
// would replace.
struct ConExtra {
    ErrSaved failure;
    std::vector<UniFileId> videoOutputs, audioOutputs;
};
ConExtra &Extra()
{
    return PerThread<ConExtra>::Get();
}
ErrSaved &ConFailure()
{
    return Extra().failure;
}

// Asks the error routine what to do about a failed step on the named input
// (the error is the last one).  Without a routine the answer is 1: the run
// stops, deletes its outputs and fails with the source's error.  Answer 2
// stops and keeps them, 3 tries the step again (the error stays recorded),
// 4 ends the source, anything else goes on.
enum : int32_t { erAbort = 1, erStop = 2, erRetry = 3, erSkip = 4, erIgnore = 0 };
int32_t AskError(const char *name)
{
    const ErrSaved error = ErrSave();
    int32_t answer = erAbort;
    if (Con().Error) Con().Error(name, answer);
    if (answer == erRetry) return erRetry;
    ErrClear();
    if (answer == erAbort) {
        if (!ConFailure().Any()) ConFailure() = error;
        ConSetAbort(caAbort);
        return erSkip;
    }
    if (answer == erStop) {
        ConSetAbort(caStop);
        return erSkip;
    }
    return answer == erSkip ? erSkip : erIgnore;
}

// A source that an output of the run would write over: its frames would be
// replaced by other frames before they are read.  The run is refused with
// an error naming the file.
bool WrittenOver_(const UniFileInfo &info)
{
    const int32_t members = info.Kind == ukSequence ? info.Seq.Count : 1;
    for (int32_t i = 1; i <= members; ++i) {
        const std::string name = info.Kind == ukSequence ? SeqName(info.Seq, i) : std::string(info.Name);
        const bool video = Con().VideoOut && UniWritesOver(*Con().VideoOutFile, Extra().videoOutputs, name);
        const bool audio = Con().AudioOut && UniWritesOver(*Con().AudioOutFile, Extra().audioOutputs, name);
        if (!video && !audio) continue;
        ErrClear();
        TryMonitored([&] {
            Monitored("DadOrov.ConStart", [&] {
                ErrSetFileName(name);
                ErrSetFileReasonText("it is one of the conversion's sources");
                ErrRaise(FileErr::Create, locStart);
            });
        });
        if (!ConFailure().Any()) ConFailure() = ErrSave();
        ErrClear();
        ConSetAbort(caAbort);
        return true;
    }
    return false;
}

// Describes (a file) and opens the source of a request.  A source that
// cannot be described or opened goes to the error routine like a damaged
// one; false when the run goes on without it (or stops: the answer says).
bool OpenSource_(const SrcReq &rq, UniFileInfo &info, UniFile &uf)
{
    const bool file = rq.SrcKind == skFile;
    const char *name = file ? static_cast<const char *>(rq.Src) : static_cast<const UniFileInfo *>(rq.Src)->Name;
    for (;;) {
        ErrSaved failure;
        bool described = true;
        if (file)
            described = UniInfo(name, info, rq.MaxFiles, rq.AllowNeg, &failure);
        else
            info = *static_cast<const UniFileInfo *>(rq.Src);
        if (described && WrittenOver_(info)) return false;
        if (described) {
            TryMonitored([&] { UniOpen(uf, info); });
            if (ErrNone()) return true;
            failure = ErrSave();
        }
        // An empty name names nothing: no source, nothing to report.
        if (!name || !*name || !failure.Any()) return false;
        ErrRestoreSaved(failure);
        if (AskError(name) != erRetry || Con().Abort != caRunning) return false;
    }
}

void StartTimer(Timer &t)
{
    TimerStart(t);
}

bool SndChunk_();

// Moves the sound due now to the audio output; false stops the run.
bool ConSnd_()
{
    if (Con().AudioDone) return true;
    StartTimer(Con().SoundTimer);
    bool result = true;
    auto finish = [&]() {
        Con().AudioTime += TimerElapsed(Con().SoundTimer);
        return result;
    };

    while (Con().NeedAudio) {
        SrcReq &req = Con().AudioReq;
        Con().NeedAudio = false;
        Con().AudioSource(req);
        Con().AudioDone = req.Finished || Con().Abort == caStop;
        if (Con().Abort != caRunning) {
            result = false;
            return finish();
        }
        if (Con().AudioDone) break;
        const char *name = req.SrcKind == skFile ? static_cast<const char *>(req.Src) : nullptr;
        Con().Silence = req.SrcKind == skSilence || !req.Src || (name && !*name);
        UniFileInfo &info = Con().AudioInfo;
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        if (Con().Silence) {
            // Silence needs no description; it is made in the output's format
            // when that is known, else at 8000 Hz, mono, 8 bits.
            if (Con().AudioOut && Con().AudioOutFile->AudioFmtSet)
                Con().SilenceFmt = Con().AudioOutFile->WavePCM;
            else
                SndSetFormat(&Con().SilenceFmt, 8000, 1, 8);
            Con().AudioIn.SampleRate = Con().SilenceFmt.nSamplesPerSec;
        } else if (req.SrcKind == skDescribed || req.SrcKind == skFile) {
            if (!OpenSource_(req, info, Con().AudioIn)) {
                Con().NeedAudio = Con().Abort == caRunning;
                if (Con().Abort != caRunning) result = false;
                return finish();
            }
            Con().AudioInOpen = true;
        } else {
            // Sound in memory cannot be read: a request for it ends the
            // audio source, as if the host had finished it.
            Con().AudioDone = true;
            break;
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
        if (!Con().Silence && (info.SampleCount <= first || count == 0 || !info.AudioReadable)) {
            if (Con().AudioInOpen) UniClose(Con().AudioIn);
            Con().AudioInOpen = false;
            Con().NeedAudio = !Con().AudioDone && Con().Abort == caRunning;
            continue;
        }
        if (!Con().Silence) {
            first = ClampInt(first, 0, info.SampleCount);
            count = ClampInt(count, 0, info.SampleCount - first);
        } else if (count < 0) {
            count = 0;
        }
        Con().AudioFirst = first;
        Con().AudioCount = count;
        Con().SamplesDone = Con().SamplesPlanned;
        Con().SamplesPlanned += count;
    }

    Con().AudioDue = Con().VideoOut && Con().Interleave > 0 && Con().VideoOutFile->CurFrame % Con().Interleave == 0;
    if (Con().AudioDone || (!Con().AudioDue && !Con().VideoDone) || Con().NeedAudio) return finish();
    result = SndChunk_();
    return finish();
}

// Reads, hands on and writes one chunk of the current audio source.
bool SndChunk_()
{
    const double rate = Con().Silence ? Con().SilenceFmt.nSamplesPerSec : Con().AudioIn.SampleRate;
    int64_t n = 0;
    if (Con().VideoDone || Con().FrameRate <= 0)
        n = static_cast<int64_t>(std::trunc(rate));
    else
        n = static_cast<int64_t>(std::trunc(Con().Interleave * rate / Con().FrameRate));
    if (n > Con().AudioCount) n = Con().AudioCount;
    if (n < 0) n = 0;
    Con().SamplesDone += static_cast<int32_t>(n);
    bool endSource = n == 0;
    SndBuf *out = nullptr;
    while (!endSource) {
        TryMonitored([&] {
            if (Con().Silence)
                SndMakeSilence(&Con().SndA, static_cast<int32_t>(n), &Con().SilenceFmt);
            else
                UniSndLoad(Con().AudioIn, &Con().SndA, Con().AudioFirst, 1, static_cast<int32_t>(n));
        });
        if (ErrNone()) {
            out = &Con().SndA;
            break;
        }
        const int32_t answer = AskError(Con().AudioIn.Name);
        if (answer == erRetry) continue;
        if (answer == erSkip)
            endSource = true;
        else
            out = nullptr;  // carry on without this chunk
        break;
    }
    if (!endSource && out && Con().AudioFunc) {
        ConFuncReq fr{};
        fr.InSnd = &Con().SndA;
        fr.WorkSnd = &Con().SndB;
        fr.SourceEnds = Con().AudioCount - n <= 0 || out->Samples < n;
        Con().AudioFunc(fr);
        if (Con().Abort != caRunning) endSource = true;
        out = fr.OutSnd;
    }
    if (!endSource && Con().AudioOut && out && out->Samples > 0) UniSndSave(*Con().AudioOutFile, out);
    if (!endSource) {
        Con().AudioFirst += static_cast<int32_t>(n);
        Con().AudioCount -= static_cast<int32_t>(n);
        if (Con().AudioCount > 0) return true;
    }
    if (!Con().Silence && Con().AudioInOpen) {
        UniClose(Con().AudioIn);
        Con().AudioInOpen = false;
    }
    Con().NeedAudio = true;
    Con().AudioCount = 0;
    return !(Con().Abort == caAbort || Con().Abort == caStop);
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

// The state of one pass of ConStart, beside the run's state.
struct ConPass {
    VideoSrc vs;
    ConResult *result = nullptr;
    bool needVideo = false;
    bool finished = false;
    bool firstWrite = true;
    double acc = 0;  // output frames owed to the source frames passed so far
    int32_t framesProcessed = 0, framesPlanned = 0, funcFrames = 0;
};

// Creates the output handles of the pass (nothing is written yet).
void CreateOutputs_(ConPass &p, const std::string &videoName, const std::string &audioName, const FFSaveOpts *opts)
{
    Con().VideoOutFile = &Con().VideoOutH;
    Con().AudioOutFile = &Con().AudioOutH;
    if (Con().VideoOut) {
        UniCreate(Con().VideoOutH, videoName);
        if (opts) UniSetSaveOptions(Con().VideoOutH, *opts);
        UniSetFrameCount(Con().VideoOutH, Con().FrameCount);
        UniSetFrameRate(Con().VideoOutH, Con().FrameRate);
        for (int32_t i = 0; i < Con().CustomCount; ++i)
            UniAddCustomInfo(Con().VideoOutH, Con().Custom[i].Key, Con().Custom[i].Value);
        p.result->VideoName = Con().VideoOutH.Name;
    }
    if (Con().AudioOut) {
        if (audioName != videoName) {
            UniCreate(Con().AudioOutH, audioName);
            // Options prepared for the sound output's format are its own.
            if (opts && opts->Fmt == Con().AudioOutH.Fmt) UniSetSaveOptions(Con().AudioOutH, *opts);
            for (int32_t i = 0; i < Con().CustomCount; ++i)
                UniAddCustomInfo(Con().AudioOutH, Con().Custom[i].Key, Con().Custom[i].Value);
        } else {
            Con().AudioOutFile = &Con().VideoOutH;
            UniSetInterleave(Con().VideoOutH, Con().Interleave);
        }
        p.result->AudioName = Con().AudioOutFile->Name;
    }
}

// Describes and opens the source the request names; false when it cannot
// be used.
bool OpenVideoSource_(VideoSrc &vs)
{
    const SrcReq &rq = vs.req;
    vs.kind = rq.SrcKind;
    std::memset(static_cast<void *>(&vs.info), 0, sizeof vs.info);
    if (!rq.Src) return false;
    if (vs.kind == skImage) {
        vs.info.FrameCount = 1;
        std::memset(static_cast<void *>(&Con().VideoIn), 0, sizeof Con().VideoIn);
        return true;
    }
    if (vs.kind != skFile && vs.kind != skDescribed) return false;
    if (!OpenSource_(rq, vs.info, Con().VideoIn)) return false;
    Con().VideoInOpen = true;
    return true;
}

// Fixes the range, direction, repeat and rate ratio of the opened source;
// false when it has nothing to give.
bool PlanVideoSource_(ConPass &p)
{
    VideoSrc &vs = p.vs;
    const SrcReq &rq = vs.req;
    double srcRate = IsSet(rq.FrameRate) ? rq.FrameRate : vs.info.FrameRate;
    if (srcRate == 0) srcRate = Con().FrameRate;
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
    if (vs.kind != skImage && (vs.info.FrameCount < first || count == 0)) return false;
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
    vs.ratio = srcRate != 0 ? Con().FrameRate / srcRate : 1.0;
    p.framesProcessed = p.framesPlanned;
    p.framesPlanned += count;
    // Frames coded against the frame before must not be changed where the
    // module continues from them: the video function works on a copy.
    const bool delta = FFFormat(vs.info.Fmt).DeltaFrames && vs.info.Kind == ukMovie;
    if (Con().VideoFunc && vs.kind != skImage && delta) {
        vs.work = &Con().ImgC;
    } else {
        vs.work = &Con().ImgA;
        ImgFree(&Con().ImgC);
    }
    return vs.kind == skImage || vs.info.VideoReadable;
}

// Asks the video source routine for the next source and opens it.
void NextVideoSource_(ConPass &p)
{
    p.needVideo = false;
    Con().VideoSource(p.vs.req);
    if (p.vs.req.Finished || Con().Abort == caStop) Con().VideoDone = true;
    if (Con().Abort != caRunning || Con().VideoDone) return;
    if (!OpenVideoSource_(p.vs)) {
        p.needVideo = true;
        if (Con().Abort == caAbort || Con().Abort == caStop) p.finished = true;
        return;
    }
    if (!PlanVideoSource_(p)) {
        if (Con().VideoInOpen) UniClose(Con().VideoIn);
        Con().VideoInOpen = false;
        p.needVideo = true;
    }
}

// Loads the current frame of the source; nil when there is none to pass
// on.  ended is set when the source ends here (an error answer).
Qimg *LoadVideoFrame_(VideoSrc &vs, bool &ended)
{
    if (vs.kind == skImage) {
        ImgCopy(static_cast<const Qimg *>(vs.req.Src), vs.work);
        return vs.work;
    }
    for (;;) {
        TryMonitored([&] { UniImgLoad(Con().VideoIn, vs.work, vs.cur, 2); });
        if (ErrNone()) return vs.work;
        const int32_t answer = AskError(Con().VideoIn.Name);
        if (answer == erRetry && Con().Abort == caRunning) continue;
        if (answer == erIgnore) return ImgValid(vs.work) ? vs.work : nullptr;
        ended = true;
        return nullptr;
    }
}

// Writes the frame as often as the frame-rate mapping asks, with the sound
// due after each written frame.  False when the run must end.
bool WriteVideoFrame_(ConPass &p, Qimg *toWrite)
{
    for (int32_t r = 0; r < p.vs.repeat; ++r) {
        p.acc += p.vs.ratio;
        if (!toWrite || !ImgValid(toWrite)) continue;
        int32_t times = 1;
        if (Con().KeepDuration) {
            if (p.firstWrite && std::trunc(p.acc) < 1) p.acc = 1.0;
            times = static_cast<int32_t>(std::trunc(p.acc));
            p.acc -= std::trunc(p.acc);
        }
        for (int32_t t = 0; t < times; ++t) {
            UniImgSave(*Con().VideoOutFile, toWrite);
            p.result->VideoName = Con().VideoOutFile->Name;
            if (!ConSnd_()) return false;
        }
        p.firstWrite = false;
    }
    return true;
}

void EndVideoSource_(ConPass &p)
{
    if (Con().VideoInOpen) UniClose(Con().VideoIn);
    Con().VideoInOpen = false;
    p.needVideo = true;
    if (Con().Abort == caAbort || Con().Abort == caStop) p.finished = true;
}

// One frame of the current source: loaded, handed to the video function,
// written.
void VideoFrame_(ConPass &p)
{
    VideoSrc &vs = p.vs;
    bool ended = false;
    Qimg *image = LoadVideoFrame_(vs, ended);
    if (!ended && Con().Abort != caRunning) ended = true;
    Qimg *toWrite = image;
    if (!ended && image && Con().VideoFunc) {
        if (image != &Con().ImgA) ImgCopy(image, &Con().ImgA);
        ConFuncReq fr{};
        fr.Position = p.funcFrames;
        fr.InImg = &Con().ImgA;
        fr.WorkImg = &Con().ImgB;
        Con().VideoFunc(fr);
        ++p.funcFrames;
        if (Con().Abort != caRunning) ended = true;
        toWrite = fr.OutImg;
    }
    if (!ended && Con().VideoOut && !WriteVideoFrame_(p, toWrite)) ended = true;
    vs.cur += vs.step;
    --vs.count;
    ++p.framesProcessed;
    if (ended || vs.count <= 0) EndVideoSource_(p);
}

void ReportProgress_(const ConPass &p)
{
    ConProgressRec r;
    r.Frames = p.framesProcessed;
    r.AudioTime = Con().AudioTime;
    r.VideoTime = TimerElapsed(Con().RunTimer) - Con().AudioTime;
    r.Samples = Con().SamplesDone;
    Con().Progress(r);
}

// Reports what was written, closes everything, deletes what an aborted run
// wrote, and fails with the error of a source that stopped the run.
void FinishRun_(ConPass &p)
{
    p.result->Frames = Con().VideoOut ? Con().VideoOutFile->CurFrame : 0;
    p.result->Samples = Con().AudioOut ? Con().AudioOutFile->CurSample : 0;
    const bool abortDelete = Con().Abort == caAbort;
    // An aborted run deletes what it wrote: a movie or sound file still open
    // is dropped (an older file of its name stays as it was), the members of
    // a sequence written so far are deleted.  An output nothing was written
    // to was never created.
    SeqRec written{};
    const int32_t kind = Con().VideoOut ? Con().VideoOutFile->Kind : ukNone;
    const std::string still = kind == ukStill && Con().VideoOutFile->CurFrame > 0 ? Con().VideoOutFile->Name : "";
    if (kind == ukSequence) written = Con().VideoOutFile->Seq;
    FDiscardCreated(abortDelete);
    try {
        ConCloseAll();
    } catch (...) {
        FDiscardCreated(false);
        throw;
    }
    FDiscardCreated(false);
    if (abortDelete && kind == ukSequence)
        for (int32_t i = 1; i <= written.Count; ++i) FDelete(SeqName(written, i));
    if (abortDelete && !still.empty()) FDelete(still);
    // The error of a source that stopped the run is the run's.
    if (ConFailure().Any()) {
        const ErrSaved failure = ConFailure();
        ConFailure() = ErrSaved{};
        ErrRaiseSaved(failure, locStart);
    }
}

}  // namespace

void ConSetVideoSource(ConSourceFn r)
{
    Con().VideoSource = r;
}
void ConSetAudioSource(ConSourceFn r)
{
    Con().AudioSource = r;
}
void ConSetVideoFunc(ConFuncFn r)
{
    Con().VideoFunc = r;
}
void ConSetAudioFunc(ConFuncFn r)
{
    Con().AudioFunc = r;
}

void ConSetCallbacks(ConProgressFn progress, ConErrorFn error)
{
    Con().Progress = progress;
    Con().Error = error;
}

void ConSetFrameCount(int32_t n)
{
    Con().FrameCount = n;
}

void ConSetFrameRate(bool keepDuration, double rate)
{
    Con().KeepDuration = keepDuration;
    Con().FrameRate = rate;
}

void ConAddCustomInfo(std::string_view key, std::string_view value)
{
    if (Con().CustomCount >= ConCustomMax) return;
    ConCustom &c = Con().Custom[Con().CustomCount++];
    const size_t k = key.size() < 4 ? key.size() : 4;
    std::memcpy(c.Key, key.data(), k);
    c.Key[k] = '\0';
    FFSetText(c.Value, value);
}

void ConSetAbort(int32_t code)
{
    Con().Abort = code;
}
int32_t ConGetAbort()
{
    return Con().Abort;
}

void ConCloseAll()
{
    TraceScope scope("DadOrov.ConCloseAll");
    if (Con().VideoInOpen) UniClose(Con().VideoIn);
    Con().VideoInOpen = false;
    if (Con().AudioInOpen) UniClose(Con().AudioIn);
    Con().AudioInOpen = false;
    if (Con().VideoSource && Con().VideoOutFile) UniClose(*Con().VideoOutFile);
    if (Con().AudioSource && Con().AudioOutFile) UniClose(*Con().AudioOutFile);
    SndFree(&Con().SndB);
    SndFree(&Con().SndA);
    ImgFree(&Con().ImgB);
    ImgFree(&Con().ImgA);
    ImgFree(&Con().ImgC);
}

void ConDone()
{
    TraceScope scope("DadOrov.ConDone");
    std::memset(static_cast<void *>(&Con()), 0, sizeof Con());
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
        ConFailure() = ErrSaved{};
        ConPass p;
        p.result = &result;
        std::memset(static_cast<void *>(&p.vs.req), 0, sizeof p.vs.req);
        std::memset(static_cast<void *>(&Con().AudioReq), 0, sizeof Con().AudioReq);
        Con().VideoDone = !Con().VideoSource;
        Con().AudioDone = !Con().AudioSource;
        p.needVideo = Con().VideoSource != nullptr;
        Con().NeedAudio = Con().AudioSource != nullptr;
        Con().VideoInOpen = Con().AudioInOpen = false;
        Con().AudioDue = false;
        Con().SamplesDone = Con().SamplesPlanned = 0;
        Con().AudioTime = 0;
        Con().VideoOut = !videoName.empty();
        Con().AudioOut = !audioName.empty();
        Con().FrameRate = ClampFloat(Con().FrameRate, 0, 2147483647.0);
        if (Con().Interleave < 1) Con().Interleave = MaxInt(static_cast<int32_t>(std::trunc(Con().FrameRate)), 1);
        CreateOutputs_(p, videoName, audioName, opts);
        Extra().videoOutputs = Con().VideoOut ? UniOutputFiles(*Con().VideoOutFile) : std::vector<UniFileId>{};
        Extra().audioOutputs = Con().AudioOut ? UniOutputFiles(*Con().AudioOutFile) : std::vector<UniFileId>{};
        if (Con().Progress) StartTimer(Con().RunTimer);

        while (!p.finished) {
            if (!Con().VideoDone && p.needVideo) NextVideoSource_(p);
            if (!Con().VideoDone && !p.needVideo) VideoFrame_(p);
            if (p.finished) break;
            // Sound for the frames written so far.
            if (!Con().AudioDue && !ConSnd_()) break;
            Con().AudioDue = false;
            if ((Con().VideoDone && Con().AudioDone) || Con().Abort != caRunning) break;
            if (Con().Progress) {
                ReportProgress_(p);
                if (Con().Abort != caRunning) break;
            }
        }
        FinishRun_(p);
    });
}

}  // namespace rix
