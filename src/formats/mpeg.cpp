/*
 * Reads and writes MPEG video and sound for the movie layer by driving separate decoders, encoders
 * and a multiplexer. Reading describes the file first, with a one-entry cache for video, then
 * opens the decoders on the same name and serves frames and samples in sequence, seeking when a
 * request breaks it. Writing keeps pictures in a ring from which the video encoder fetches them by
 * key. The first stream saved takes the output name, the second a temporary one, and closing joins
 * the two. Settings, cache and the pointer to the current writer are shared by the whole process.
 */
#include "formats/mpeg.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "image/image.h"
#include "platform/mpeg/audio_stream.h"
#include "platform/mpeg/mplex.h"
#include "sound/sound_buffer.h"

namespace rix {

namespace vdec = platform::mpegvdec;
namespace venc = platform::mpegvenc;
namespace adec = platform::mpegadec;
namespace aenc = platform::mpegaenc;

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locLibrary = 1,
    locOpenNil = 2,
    locOpenVideo = 3,
    locOpenAudioInfo = 4,
    locOpenAudio = 5,
    locLoadRange = 6,
    locLoadNoVideo = 7,
    locLoadEnd = 8,
    locLoadFrame = 9,
    locLoadSeek = 10,
    locSndEnd = 11,
    locSndSeek = 12,
    locSndRead = 13,
    locSndScratch = 14,
    locSndAlloc = 15,
    locCreateNil = 16,
    locSaveVideo = 17,
    locSavePut = 18,
    locSaveRing = 19,
    locRingMissing = 20,
    locSaveAudio = 21,
    locSaveFormat = 22,
    locSaveSound = 23,
    locCloseDrain = 24,
    locCloseVideo = 25,
    locCloseAudio = 26,
    locMultiplex = 27,
    locInfoSize = 28,
    locLoadAlloc = 29
};

// Indexed by the frame-rate code of MPEG-1 and MPEG-2 video; code 0 is no rate.
constexpr double FrameRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
// Sample rates the layer II encoder takes (MPEG-1, then MPEG-2).
constexpr int32_t EncoderRates[] = {32000, 44100, 48000, 16000, 22050, 24000};
constexpr double MaxDataRate = 104857200;  // bits per second
constexpr int32_t MinStatedBitRate = 8192;
constexpr int32_t SoundBitRate = 160;  // kilobits per second of the layer II files written
// Indexed by the prefix argument of MpgTempName_, in step with MpgState::Counters.
constexpr const char *TempPrefixes[3] = {"mpv-", "mpa-", "mplex-"};

// The description of the last MPEG file whose video was described.
struct InfoCache {
    bool Valid = false;
    // Size and Time are compared with the file on disk by isMPEGCached, so a file rewritten under
    // the same name is described afresh.
    int64_t Size = 0;
    int64_t Time = 0;
    std::string Name;
    int32_t Width = 0, Height = 0, Bits = 0, Frames = 0, RateCode = 0;
    bool Mpeg2 = false, Audio = false;
    int32_t BitRate = 0;
};

// The module's process-wide state.
struct MpgState {
    // 1125 * 1024 is 1152000 bits per second, which MpgSetDataRate(NoValue) reports as 1125.
    MpgSettings Settings{1, false, 1125.0 * 1024};
    InfoCache Cache;
    int32_t Counters[3] = {0, 0, 0};  // of the temporary names
    MpgFile *Writer = nullptr;        // the file whose ring GetImgPtr_ searches
};
MpgState gMpg;

std::string TextOf(const FFText &t)
{
    return std::string(t);
}

double RateOfCode(int32_t code)
{
    // A code outside the table is pulled to its nearest end: 12 gives 60 frames per second, -1
    // gives 0.
    return FrameRates[std::clamp(code, 0, 8)];
}

// The folder part of a path with its separator; empty for a bare name.
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Releases whatever library state the record holds, without a report: the
// routine that calls it is failing already.  With dropTemps the temporary
// stream files, which no multiplexing will take now, are deleted.
void ReleaseLibraries_(MpgFile *mf, bool dropTemps)
{
    // The handlers go first: error_handler_ raises, and a close call below must not raise a second
    // error while one is already on its way.
    vdec::TOVAErrorFuncSet(nullptr);
    adec::TOVAErrorFuncSet(nullptr);
    venc::EncErrorFuncSet(nullptr);
    aenc::TOVAErrorFuncSet(nullptr);
    if (mf->EncHandle) venc::CloseMPEGEnc(mf->EncHandle);
    mf->EncHandle = nullptr;
    if (mf->AudioEnc.Impl) aenc::MPAClose(&mf->AudioEnc);
    vdec::CloseMPEG(&mf->DecHandle);
    adec::CloseMPA(&mf->AudioDec);
    for (MpgRingSlot &slot : mf->Ring) {
        // A block the failing frame has released already is only forgotten.
        if (slot.Img.Data && MemTracked(slot.Img.Data)) ImgFree(&slot.Img);
        // The slot is reset whether or not its block was freed here, so that no stale address or
        // key is left for GetImgPtr_ to find.
        slot.Img = Qimg{};
        slot.Key = -1;
    }
    if (dropTemps) {
        ErrLockGuard lock;
        const std::string out = TextOf(mf->OutName);
        // A stream written straight to the output name is kept. The test of Writing matters as
        // well: when reading, both fields hold the name of the source file, which must not be
        // deleted.
        for (const FFText *name : {&mf->VideoName, &mf->AudioName})
            if ((*name)[0] && TextOf(*name) != out && mf->Writing) FDelete(TextOf(*name));
    }
    // Left in place, the pointer would lead GetImgPtr_ to a record that is about to be cleared or
    // freed.
    if (gMpg.Writer == mf) gMpg.Writer = nullptr;
    mf->VideoCreated = mf->AudioCreated = mf->VideoOpen = mf->AudioOpen = 0;
}

// Does the work of MpgOpen on a record already cleared. The description comes first, because it
// decides which decoders are opened and supplies the sizes. An error at any step leaves the record
// half filled, and MpgOpen cleans it up.
void OpenBody(MpgFile *mf, const std::string &name)
{
    vdec::TOVAErrorFuncSet(error_handler_);
    FmtInfo info;
    MpgInfo(name, info);
    // Readable, not merely present: with MPEG-2 switched off, an MPEG-2 stream counts as no video
    // here, while the sound of the same file can still be opened.
    mf->HasVideo = info.VideoReadable;
    mf->HasAudio = info.AudioReadable;
    if (mf->HasVideo) {
        // MpgInfo has just stored or confirmed this entry for the file. The cache is read rather
        // than info because the rate code and the MPEG type are kept there as plain values.
        const InfoCache &c = gMpg.Cache;
        mf->Width = c.Width;
        mf->Height = c.Height;
        mf->Bits = c.Bits;
        mf->Frames = c.Frames;
        mf->BytesPP = BytesOf(mf->Bits);
        mf->FrameRate = RateOfCode(c.RateCode);
        mf->MpegType = c.Mpeg2 ? 2 : 1;
        if (!vdec::OpenMPEG(&mf->DecHandle, name.c_str(), 0)) ErrRaise(MovieErr::Open, locOpenVideo);
        // A file changed since it was described is not read by the old
        // description: the frames would not fit their images.
        if (mf->DecHandle.Width != mf->Width || mf->DecHandle.Height != mf->Height ||
            mf->DecHandle.Frames != mf->Frames)
            ErrRaise(MovieErr::Open, locOpenVideo);
        FFSetText(mf->VideoName, name);
        mf->VideoOpen = -1;
    }
    adec::TOVAErrorFuncSet(error_handler_);
    if (mf->HasAudio) {
        adec::MpaInfo mi{};
        if (!adec::GetMPAInfo(name.c_str(), &mi)) ErrRaise(MovieErr::Open, locOpenAudioInfo);
        // Loading depends on these checks: SampleBytes, 16 / 8 * 2 = 4 for stereo, sizes the
        // buffers of MpgSndLoad, so the decoder has to deliver the channels and depth that were
        // described.
        if (!adec::OpenMPA(&mf->AudioDec, name.c_str()) || mf->AudioDec.Channels != mi.Channels || mi.Bits != 16)
            ErrRaise(MovieErr::Open, locOpenAudio);
        mf->AudioOpen = -1;
        mf->SampleBytes = mi.Bits / 8 * mi.Channels;
        mf->SamplesPerFrame = mi.SamplesPerFrame;
        mf->AudioFrames = mi.Frames;
        SndSetFormat(&mf->PCM, static_cast<int32_t>(RoundEven(mi.SampleRate)), mi.Channels, mi.Bits);
        FFSetText(mf->AudioName, name);
    }
}

// Raises the error recorded last again (the text of a library's message
// with it).
[[noreturn]] void RaiseAgain(ErrorCode e, const std::string &text, int32_t location)
{
    // These categories have a message of their own, which must be passed along; the others are
    // raised again from Category and Detail alone.
    if (e.Category == ecMessage || e.Category == ecMessage2 || e.Category == ecException)
        ErrRaiseText(e.Category, text, location);
    ErrFail(e.Category, e.Detail, location);
}

// Codes the frames the ring still holds and completes the video stream;
// the encoder is closed and the ring freed even when coding fails, and the
// failure is passed on after.
void CloseVideo(MpgFile *mf)
{
    venc::EncErrorFuncSet(error_handler_);
    venc::GetImgPtrFuncSet(GetImgPtr_);
    gMpg.Writer = mf;
    // The failure is held back here instead of leaving the routine, so that the clean-up below
    // runs in either case.
    TryMonitored([&] {
        Monitored("FF_MPG.MpgCloseVideo_", [&] {
            // While the ring fills nothing is coded, and afterwards each save asks for one frame,
            // so RingCount frames are still waiting here.
            for (int32_t i = 0; i < mf->RingCount; ++i)
                if (!venc::PutMPEGFrame(mf->EncHandle)) ErrRaise(MovieErr::Compress, locCloseDrain);
        });
    });
    // The error is copied out and the record cleared before the clean-up calls run; the copy is
    // raised again at the end.
    const ErrorCode drain = ErrLast();
    const std::string text = ErrLastText();
    ErrClear();
    // The handle leaves the record before it is closed. If an error is raised below,
    // ReleaseLibraries_ then finds null and does not close the encoder a second time.
    const venc::MPEGEncHandle h = mf->EncHandle;
    mf->EncHandle = nullptr;
    mf->VideoCreated = 0;
    for (MpgRingSlot &slot : mf->Ring) {
        ImgFree(&slot.Img);
        slot.Key = -1;
    }
    mf->RingCount = 0;
    if (gMpg.Writer == mf) gMpg.Writer = nullptr;
    const int32_t closed = venc::CloseMPEGEnc(h);
    // A coding failure came first and is reported in preference to a failed close.
    if (drain.Category != 0) RaiseAgain(drain, text, locCloseDrain);
    if (!closed) ErrRaise(MovieErr::Write, locCloseVideo);
}

// The format sound is coded in: 16 bits, one or two channels, a rate the
// encoder takes.
RixWaveFormat CodedFormat(const RixWaveFormat &given)
{
    // The field is unsigned. Without the cap a huge rate could turn negative, and MpgSndRate would
    // answer 32000 instead of 48000.
    int32_t rate = static_cast<int32_t>(std::min<uint32_t>(given.nSamplesPerSec, INT32_MAX));
    // A rate in the table is kept, 22050 for example. Others go to MpgSndRate: 11025 becomes 32000
    // and 96000 becomes 48000.
    if (std::find(std::begin(EncoderRates), std::end(EncoderRates), rate) == std::end(EncoderRates))
        rate = MpgSndRate(rate);
    RixWaveFormat f{};
    SndSetFormat(&f, rate, std::clamp<int32_t>(given.nChannels, 1, 2), 16);
    return f;
}

}  // namespace

const MpgSettings &MpgGetSettings()
{
    return gMpg.Settings;
}

// ------------------------------------------------------------ settings

void MpgSetType(int32_t type)
{
    gMpg.Settings.OutputType = type;
}

void MpgEnableMPEG2(bool on)
{
    gMpg.Settings.Mpeg2 = on;
}

int32_t MpgSetDataRate(int32_t kbits)
{
    TraceScope scope("FF_MPG.MpgSetDataRate");
    if (kbits != NoValue) gMpg.Settings.DataRate = std::clamp(static_cast<double>(kbits) * 1024, 0.0, MaxDataRate);
    // The result is rounded, so the upper limit still reads as a whole number: 102400 kilobits is
    // 104857600, is cut to 104857200, and comes back as 102400 because 102399.6 rounds up.
    return static_cast<int32_t>(RoundEven(gMpg.Settings.DataRate / 1024));
}

// Finds the lowest table rate that is not below the one asked for, by counting the smaller entries
// among codes 0 to 7. For 25 these are 0, 23.976 and 24, which gives code 3; 26 gives code 4
// (29.97). A rate above 59.94 gives code 8, so 100 ends up as 60.
int32_t MpgRateCode(double rate)
{
    // Written as a negated comparison so that a NaN also gives code 0.
    if (!(rate > 0)) return 0;
    int32_t code = 0;
    for (int32_t i = 0; i <= 7; ++i)
        if (FrameRates[i] < rate) ++code;
    return code;
}

double MpgFrameRate(double rate)
{
    TraceScope scope("FF_MPG.MpgFrameRate");
    return FrameRates[MpgRateCode(rate)];
}

// Rounds up to one of three rates, with 48000 as the ceiling. CodedFormat comes here only with a
// rate that EncoderRates lacks, so the lower rates of that table are not lost.
int32_t MpgSndRate(int32_t rate)
{
    if (rate <= 32000) return 32000;
    if (rate <= 44100) return 44100;
    return 48000;
}

int32_t MpgCodecForName_(std::string_view name)
{
    constexpr std::string_view tail = ".m2v";
    // The length test also protects the subtraction below, which is unsigned and would wrap for a
    // name shorter than the tail.
    if (!gMpg.Settings.Mpeg2 || name.size() < tail.size()) return NoValue;
    const std::string_view end = name.substr(name.size() - tail.size());
    // Setting bit 0x20 turns ASCII capitals into small letters, so .M2V matches too; the dot and
    // the digit already have that bit.
    for (size_t i = 0; i < tail.size(); ++i)
        if ((end[i] | 0x20) != tail[i]) return NoValue;
    return 2;
}

void MpgHandOver_(const FmtHandOver &options)
{
    TraceScope scope("FF_MPG.MpgHandOver_");
    if (options.Codec != NoValue) MpgSetType(options.Codec);
    // No test is needed here, since MpgSetDataRate leaves the setting alone when given NoValue.
    MpgSetDataRate(options.DataRate);
}

// ------------------------------------------------------------ callbacks

void error_handler_(const char *text)
{
    // Serves as the error callback of the decoders and encoders. The message is raised under
    // ecMessage, one of the categories RaiseAgain passes on with its text; a null text becomes an
    // empty message.
    Monitored("FF_MPG.error_handler_", [&] { ErrRaiseText(ecMessage, text ? text : "", locLibrary); });
}

// Called back by the video encoder to get the picture with the given key. It hands out the address
// of the pixels in the ring of gMpg.Writer, without a copy, so the slot must stay untouched while
// the encoder works. The slot found is noted in RingHit, and MpgImgSave puts its next picture
// there. A key that is not held leaves RingHit at MpgRingSlots, outside the ring, and raises.
void GetImgPtr_(int32_t key, uint8_t **out)
{
    Monitored("FF_MPG.GetImgPtr_", [&] {
        MpgFile *mf = gMpg.Writer;
        if (out) *out = nullptr;
        if (!mf || !out) ErrRaise(MovieErr::Compress, locRingMissing);
        for (int32_t slot = 0; slot < MpgRingSlots; ++slot) {
            if (mf->Ring[slot].Key == key && mf->Ring[slot].Img.Data) {
                *out = mf->Ring[slot].Img.Data;
                mf->RingHit = slot;
                return;
            }
        }
        mf->RingHit = MpgRingSlots;
        ErrRaise(MovieErr::Compress, locRingMissing);
    });
}

std::string MpgTempName_(const std::string &folder, int32_t prefix)
{
    TraceScope scope("FF_MPG.MpgTempName_");
    prefix = std::clamp(prefix, 0, 2);
    // Thread 812 with a counter of 3 and prefix 1 gives mpa-8123.$$$ in the folder. The counter
    // goes up with each call, so a thread's second stream gets another name.
    std::string name = AddBS(folder) + TempPrefixes[prefix] + std::to_string(platform::mpeg::CurrentThreadId()) +
                       std::to_string(gMpg.Counters[prefix]) + ".$$$";
    ++gMpg.Counters[prefix];
    return name;
}

// ------------------------------------------------------------ describing

bool isMPEGCached(const std::string &name)
{
    TraceScope scope("FF_MPG.isMPEGCached");
    const InfoCache &c = gMpg.Cache;
    // The cheap test on the name comes first; the disk is touched only when it passes.
    if (!c.Valid || c.Name != name) return false;
    ErrLockGuard lock;
    int32_t h = NoValue;
    // A file that cannot be opened counts as not cached, which leaves the failure to the FOpen in
    // MpgInfo.
    if (FOpen(h, name, fmRead) != 0 || h == NoValue) return false;
    const int64_t size = FSize(h);
    FClose(h);
    return size == c.Size && platform::mpeg::FileWriteTime(name) == c.Time;
}

// Describes the video, from the cache or by a scan, and then the sound if there may be any. The
// Has flags tell that a stream is present, the Readable flags that it can be loaded. A stream that
// is missing or damaged ends up as a cleared flag, so a file with sound alone is described as
// well.
void MpgInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_MPG.MpgInfo", [&] {
        std::memset(&info, 0, sizeof info);
        vdec::TOVAErrorFuncSet(error_handler_);
        InfoCache &c = gMpg.Cache;
        int32_t rateCode = 0, mpeg2 = 0, audio = 0;
        if (isMPEGCached(name)) {
            info.FileSize = c.Size;
            info.Width = c.Width;
            info.Height = c.Height;
            info.BitsPerPixel = c.Bits;
            info.FrameCount = c.Frames;
            // The cache holds bits per second, Extra bytes per second; 0 stands for a rate that
            // was not stated.
            info.Extra = c.BitRate / 8;
            rateCode = c.RateCode;
            mpeg2 = c.Mpeg2;
            audio = c.Audio;
            info.HasVideo = -1;
        } else {
            int32_t file = NoValue;
            FOpen(file, name, fmRead);
            info.FileSize = FSize(file);
            FClose(file);
            int32_t bitRate = 0, result = 0;
            // The top frame keeps a failed scan from ending the description: it stays in the error
            // record, where ErrNone finds it below, and the sound can still be examined.
            MonitoredTop("FF_MPG.GetMPEGInfo", [&] {
                result = vdec::GetMPEGInfo(name.c_str(), &info.Width, &info.Height, &info.FrameCount, &rateCode,
                                           &bitRate, &mpeg2, &audio);
            });
            info.HasVideo = FFFlag(result != 0 && ErrNone());
            if (info.HasVideo) {
                if (bitRate > MinStatedBitRate) info.Extra = bitRate / 8;
                info.BitsPerPixel = 24;
                // Replaces the single entry. Only a file with video gets here, so one with sound
                // alone is scanned at each call and leaves the earlier entry in place.
                c = InfoCache{true,       info.FileSize,   platform::mpeg::FileWriteTime(name),
                              name,       info.Width,      info.Height,
                              24,         info.FrameCount, rateCode,
                              mpeg2 != 0, audio != 0,      bitRate > MinStatedBitRate ? bitRate : 0};
            }
        }
        if (info.HasVideo) {
            info.BytesPerPixel = BytesOf(info.BitsPerPixel);
            info.FrameRate = RateOfCode(rateCode);
            info.VideoReadable = -1;
            if (mpeg2) {
                FFSetText(info.VideoCodec, "MPEG-2");
                // Taken from the setting at each call and not cached, so a cached description
                // follows the switch when it changes.
                info.VideoReadable = FFFlag(gMpg.Settings.Mpeg2);
            } else {
                FFSetText(info.VideoCodec, "MPEG-1");
            }
        }
        // Video whose scan found no sound is finished. Without video the sound library is asked in
        // any case, since the file may be a plain sound file.
        if (info.HasVideo && !audio) return;
        adec::TOVAErrorFuncSet(error_handler_);
        adec::MpaInfo mi{};
        int32_t got = 0;
        MonitoredTop("FF_MPG.GetMPAInfo", [&] { got = adec::GetMPAInfo(name.c_str(), &mi); });
        info.AudioReadable = FFFlag(got != 0);
        // A file without MPEG audio is told by the result, a damaged one by
        // the error recorded.
        info.HasAudio = FFFlag(got != 0 && ErrNone());
        // What the scans recorded has been turned into flags by now and is dropped, so the
        // description itself succeeds.
        ErrClear();
        if (info.HasAudio) {
            // Extra is the rate of both streams together, so it is 0 when either is unknown. Video
            // at 1152000 bits gives 144000 bytes and sound at 224 kilobits adds 224 * 1024 / 8 =
            // 28672, in all 172672.
            if (mi.BitRate == 0)
                info.Extra = 0;
            else if (info.Extra > 0)
                info.Extra += static_cast<int32_t>(int64_t{mi.BitRate} * 1024 / 8);
            SndSetFormat(&info.WavePCM, static_cast<int32_t>(RoundEven(mi.SampleRate)), mi.Channels, mi.Bits);
            info.SampleCount = mi.TotalSamples;
            std::string codec = mi.Version == 0 ? "MPEG-2 LSF, " : mi.Version == 1 ? "MPEG-1, " : "";
            codec += "Layer";
            codec += mi.Layer == 1 ? "-I" : mi.Layer == 2 ? "-II" : mi.Layer == 3 ? "-III (MP3)" : "";
            FFSetText(info.AudioCodec, codec);
            // Sound without a single sample is present but not readable.
            info.AudioReadable = FFFlag(info.AudioReadable && info.SampleCount > 0);
        }
        info.AudioReadable = FFFlag(info.AudioReadable && info.HasAudio);
    });
}

// ------------------------------------------------------------ reading

void MpgOpen(MpgFile *mf, const std::string &name)
{
    Monitored("FF_MPG.MpgOpen", [&] {
        if (!mf) ErrRaise(MovieErr::Open, locOpenNil);
        *mf = MpgFile{};
        // The movie layer does not call Close after a failed Open, so the decoders have to be let
        // go here.
        try {
            OpenBody(mf, name);
        } catch (...) {
            // The libraries' files went with the failing frame: their
            // decoders go too.
            ReleaseLibraries_(mf, false);
            *mf = MpgFile{};
            throw;
        }
    });
}

// Loads frame n, counted from 1, where 0 means the next one. The frame after Current is decoded
// straight on, any other is reached through SeekMPEG. Resync tells that the decoder may no longer
// stand behind Current, and forces a seek on the next call.
void MpgImgLoad(MpgFile *mf, Qimg *img, int32_t n, int32_t mode)
{
    Monitored("FF_MPG.MpgImgLoad", [&] {
        if (n < 0 || n > mf->Frames) ErrRaise(MovieErr::InvalidFormat, locLoadRange);
        if (!mf->VideoOpen) ErrRaise(MovieErr::NotSupported, locLoadNoVideo);
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadAlloc);
        _imgalloc_(img, mf->Width, mf->Height, "FF_MPG.MpgImgLoad.ih", locLoadAlloc, 24);
        // With Current at 4, both n = 0 and n = 5 go straight on.
        const bool next = (n == 0 || n == mf->Current + 1) && !mf->Resync;
        if (next) {
            // Only n = 0 can fail here; a numbered frame past the end was refused by the range
            // check above.
            if (mf->Current >= mf->Frames) ErrRaise(MovieErr::End, locLoadEnd);
            if (!vdec::GetMPEGFrame(&mf->DecHandle, img->Data)) {
                // A frame that was not decoded is not passed off as one.
                mf->Resync = true;
                ErrRaise(MovieErr::Decompress, locLoadFrame);
            }
            ++mf->Current;
            return;
        }
        // With mvContinue the caller states that the image still holds the last frame, so asking
        // for it again needs no decoding. After a failed decode this does not hold, hence the test
        // of Resync.
        if ((mode & mvContinue) && n == mf->Current && !mf->Resync) MonAbort();
        // A 0 gets this far only while Resync is set; the frame after the last good one is then
        // found by seeking.
        if (n == 0) n = mf->Current + 1;
        if (n > mf->Frames) ErrRaise(MovieErr::End, locLoadEnd);
        if (!vdec::SeekMPEG(&mf->DecHandle, n)) ErrRaise(MovieErr::Decompress, locLoadSeek);
        // Set before decoding and cleared only after success, so an error raised in between leaves
        // the mark standing and Current unchanged.
        mf->Resync = true;
        if (!vdec::GetMPEGFrame(&mf->DecHandle, img->Data)) ErrRaise(MovieErr::Decompress, locLoadFrame);
        mf->Resync = false;
        mf->Current = n;
    });
}

// Moves to the start of the audio frame that contains pos, so SoundPos may end up before pos. With
// 1152 samples in a frame, position 3000 lies in block 2 and SoundPos becomes 2304; MpgSndLoad
// reads and drops the 696 samples between. A negative position counts as 0.
void MpgSndSeek(MpgFile *mf, int32_t pos)
{
    Monitored("FF_MPG.MpgSndSeek", [&] {
        const int32_t block = mf->SamplesPerFrame > 0 ? std::max(pos, 0) / mf->SamplesPerFrame : 0;
        if (block >= mf->AudioFrames) ErrRaise(MovieErr::End, locSndEnd);
        mf->AudioFrame = block;
        mf->SoundPos = block * mf->SamplesPerFrame;
        if (!adec::SeekMPA(&mf->AudioDec, block)) ErrRaise(MovieErr::End, locSndSeek);
    });
}

void MpgSndLoad(MpgFile *mf, SndBuf *snd, int32_t start, int32_t mode, int32_t count)
{
    Monitored("FF_MPG.MpgSndLoad", [&] {
        if (!snd) ErrRaise(AudErr::InvalidFormat, locSndRead);
        // Cleared before anything else, so that the early return below hands back an empty sound
        // and not an old count.
        snd->Samples = 0;
        if (!mf->AudioOpen || count <= 0) return;
        adec::TOVAErrorFuncSet(error_handler_);
        // Without mvContinue the decoder is repositioned even when start equals SoundPos.
        if (!(mode & mvContinue) || mf->SoundPos != start) MpgSndSeek(mf, start);
        const int64_t bytes = int64_t{count} * mf->SampleBytes;
        _sndalloc_(snd, bytes, locSndAlloc, "FF_MPG.MpgSndLoad.snd");
        snd->Format = mf->PCM;
        // A start inside an audio frame: the samples before it are read into
        // scratch (the buffer itself when it holds them) and dropped.
        const int32_t skip = std::max(0, start - mf->SoundPos);
        if (skip > 0) {
            uint8_t *scratch = snd->SndData;
            uint8_t *own = nullptr;
            // A skip of 696 samples fits into a buffer made for 1000, and the wanted samples then
            // overwrite it; a buffer for 500 is too small, so a separate block is needed.
            if (skip > count) {
                MemAlloc(own, int64_t{skip} * mf->SampleBytes, locSndScratch, "FF_MPG.MpgSndLoad.scratch");
                scratch = own;
            }
            int32_t got = 0;
            if (!adec::GetMPAData(&mf->AudioDec, scratch, skip, &got)) ErrRaise(MovieErr::End, locSndRead);
            MemFreeP(own);
            mf->SoundPos += got;
            // The sound ended before the wanted start, so there is nothing to deliver.
            if (got < skip) return;
        }
        int32_t got = 0;
        if (!adec::GetMPAData(&mf->AudioDec, snd->SndData, count, &got)) ErrRaise(MovieErr::End, locSndRead);
        // The count delivered is what is reported, since it may be smaller than the count asked
        // for.
        snd->Samples = got;
        mf->SoundPos += got;
    });
}

// ------------------------------------------------------------ writing

void MpgCreate(MpgFile *mf, const std::string &name, double &rate, int32_t frames)
{
    Monitored("FF_MPG.MpgCreate", [&] {
        if (!mf) ErrRaise(MovieErr::Create, locCreateNil);
        *mf = MpgFile{};
        mf->Writing = -1;
        FFSetText(mf->OutName, name);
        // The movie layer always announces a frame at least; a count of 0
        // or less sets the file up all the same, with no frames announced.
        mf->Frames = std::max(frames, 0);
        // MPEG-2 is written only when the type asks for it and the switch allows it; any other
        // combination gives MPEG-1.
        mf->MpegType = gMpg.Settings.OutputType == 2 && gMpg.Settings.Mpeg2 ? 2 : 1;
        mf->RateCode = MpgRateCode(rate);
        // The caller gets back the rate the file will really have: 15 returns as 23.976.
        rate = MpgFrameRate(rate);
        // Pictures are keyed from 0 upwards, so -1 matches none of them and marks an empty slot.
        for (MpgRingSlot &slot : mf->Ring) slot.Key = -1;
        mf->RingHit = 0;
        mf->RingCount = 0;
    });
}

// Passes a picture to the encoder by way of the ring. Until the slots are full, pictures are only
// copied in, with keys 0, 1, 2 and so on. From then on each call has the encoder code a frame, and
// the new picture takes the slot GetImgPtr_ noted last. The pictures left in the ring are coded by
// CloseVideo.
void MpgImgSave(MpgFile *mf, Qimg *img)
{
    Monitored("FF_MPG.MpgImgSave", [&] {
        if (!mf->Writing) MonAbort();
        FFInitRec ffi{};
        FFInit(MpgFormat, ffi, img, 16);
        const bool first = !mf->VideoCreated;
        try {
            if (first) {
                venc::EncErrorFuncSet(error_handler_);
                venc::GetImgPtrFuncSet(GetImgPtr_);
                gMpg.Writer = mf;
                const venc::MpgEncParams params{1,
                                                mf->MpegType == 1 ? 1 : 0,
                                                ffi.img->Width,
                                                ffi.img->Height,
                                                mf->RateCode,
                                                gMpg.Settings.DataRate};
                // If sound was saved earlier it already occupies the output name, so the video
                // goes to a temporary file that MpgClose joins with it.
                const std::string video =
                    mf->AudioCreated ? MpgTempName_(GetTempFolder(), mpgTempVideo) : TextOf(mf->OutName);
                FFSetText(mf->VideoName, video);
                if (!venc::CreateMPEG(&mf->EncHandle, video.c_str(), &params)) ErrRaise(MovieErr::Create, locSaveVideo);
                mf->Width = ffi.img->Width;
                mf->Height = ffi.img->Height;
                mf->BytesPP = 3;
                mf->Bits = 24;
                // Set only once the encoder exists: the handler below and MpgClose take it as the
                // sign that there is a stream to close.
                mf->VideoCreated = -1;
            }
            // Repeated at each save, because the callbacks and the writer pointer are shared and
            // may have been set for another file since.
            venc::EncErrorFuncSet(error_handler_);
            venc::GetImgPtrFuncSet(GetImgPtr_);
            gMpg.Writer = mf;
            if (mf->RingCount < MpgRingSlots) {
                MpgRingSlot &slot = mf->Ring[mf->RingCount];
                ImgCopy(ffi.img, &slot.Img);
                slot.Key = mf->Current;
                ++mf->RingCount;
                ++mf->Submitted;
                venc::SetNumFramesMPEG(mf->EncHandle, mf->Submitted);
            } else {
                ++mf->Submitted;
                // The encoder learns the new total before it codes, while the new picture is still
                // outside the ring waiting for a slot.
                venc::SetNumFramesMPEG(mf->EncHandle, mf->Submitted);
                if (!venc::PutMPEGFrame(mf->EncHandle)) ErrRaise(MovieErr::Compress, locSavePut);
                // RingHit was set by GetImgPtr_ during the call above; its mark for a failed
                // search, MpgRingSlots, must not be used as an index.
                if (mf->RingHit < 0 || mf->RingHit >= MpgRingSlots) ErrRaise(MovieErr::Compress, locSaveRing);
                MpgRingSlot &slot = mf->Ring[mf->RingHit];
                ImgCopy(ffi.img, &slot.Img);
                slot.Key = mf->Current;
            }
        } catch (...) {
            if (first && mf->VideoCreated) {
                // The stream this call began is given up with it.
                // Closed while failing: the stream never takes its name (an
                // older output of the name stays as it was).
                venc::EncErrorFuncSet(nullptr);
                FDiscardCreated(true);
                venc::CloseMPEGEnc(mf->EncHandle);
                FDiscardCreated(false);
                mf->EncHandle = nullptr;
                mf->VideoCreated = 0;
            }
            // A block that ImgCopy acquired in this call may have been released with the failing
            // frame. Such a slot is emptied, so that nobody reads or frees the dead address later.
            for (MpgRingSlot &slot : mf->Ring)
                if (slot.Img.Data && !MemTracked(slot.Img.Data)) slot = MpgRingSlot{-1, Qimg{}};
            throw;
        }
        // Reached only on success, so a failed save does not use up a key.
        ++mf->Current;
        FFDone(ffi);
    });
}

void MpgSndSave(MpgFile *mf, SndBuf *snd)
{
    Monitored("FF_MPG.MpgSndSave", [&] {
        if (!mf->Writing) MonAbort();
        if (!snd) ErrRaise(AudErr::InvalidFormat, locSaveFormat);
        // An empty sound is accepted but starts no stream, so it cannot fix the coded format or
        // claim the output name.
        if (snd->Samples <= 0) return;
        if (snd->Format.wFormatTag != 1) ErrRaise(AudErr::InvalidFormat, locSaveFormat);
        aenc::TOVAErrorFuncSet(error_handler_);
        const bool first = !mf->AudioCreated;
        try {
            if (first) {
                mf->AudioEnc = aenc::MPAState{};
                const std::string audio =
                    mf->VideoCreated ? MpgTempName_(GetTempFolder(), mpgTempAudio) : TextOf(mf->OutName);
                FFSetText(mf->AudioName, audio);
                // More than two channels are mixed down to two first; other
                // depths and rates the encoder does not take are converted.
                mf->PCM = CodedFormat(snd->Format);
                const aenc::MpaEncParams params{
                    2,           static_cast<int32_t>(mf->PCM.nSamplesPerSec), mf->PCM.nChannels == 1 ? 3 : 0, 2, 0,
                    SoundBitRate};
                if (!aenc::MPACreate(&mf->AudioEnc, audio.c_str(), &params)) ErrRaise(MovieErr::Create, locSaveAudio);
                mf->AudioCreated = -1;
            }
            // Later sounds are coded in the format of the first.
            SndBuf temp{};
            const SndBuf *from = snd;
            // When the formats agree, the caller's samples go to the encoder directly and temp
            // stays empty; otherwise temp holds the converted copy until it is freed below.
            if (SndFormatDiffers(&snd->Format, &mf->PCM)) {
                SndConvert(snd, &temp, &mf->PCM);
                from = &temp;
            }
            if (!aenc::MPASave(&mf->AudioEnc, reinterpret_cast<const int16_t *>(from->SndData), from->Samples))
                ErrRaise(MovieErr::Write, locSaveSound);
            // Counted in samples of the coded format, because conversion changes the number: one
            // second given at 11025 Hz and coded at 32000 Hz adds about 32000.
            mf->SoundPos += from->Samples;
            SndFree(&temp);
        } catch (...) {
            // Only a stream begun by this very call is given up; after a failure in a later call
            // the stream stays open for MpgClose.
            if (first && mf->AudioCreated) {
                aenc::TOVAErrorFuncSet(nullptr);
                FDiscardCreated(true);
                aenc::MPAClose(&mf->AudioEnc);
                FDiscardCreated(false);
                mf->AudioCreated = 0;
            }
            throw;
        }
    });
}

void MpgClose(MpgFile *mf)
{
    Monitored("FF_MPG.MpgClose", [&] {
        if (!mf) return;
        try {
            // Noted first, because closing the streams clears the flags this is taken from.
            const bool both = mf->VideoCreated && mf->AudioCreated;
            if (mf->VideoCreated) CloseVideo(mf);
            if (mf->AudioCreated) {
                aenc::TOVAErrorFuncSet(error_handler_);
                mf->AudioCreated = 0;
                if (!aenc::MPAClose(&mf->AudioEnc)) ErrRaise(MovieErr::Write, locCloseAudio);
            }
            if (mf->VideoOpen) {
                vdec::CloseMPEG(&mf->DecHandle);
                mf->VideoOpen = 0;
            }
            if (mf->AudioOpen) {
                adec::CloseMPA(&mf->AudioDec);
                mf->AudioOpen = 0;
            }
            // Both streams are complete and closed by now, as the multiplexer reads them by name.
            // A single stream needs no joining, having been written under the output name from the
            // start.
            if (both)
                MpgMultiPlex(TextOf(mf->OutName), TextOf(mf->VideoName), TextOf(mf->AudioName), true,
                             mf->MpegType == 2);
        } catch (...) {
            // Whatever failed, the libraries let go of their files; streams
            // that no multiplexing will take are not left behind.
            ReleaseLibraries_(mf, true);
            *mf = MpgFile{};
            throw;
        }
        *mf = MpgFile{};
    });
}

// Joins a video and a sound stream into the file out. The result is built under a temporary name
// in the same folder and takes its final name at the end. This is necessary because one of the
// inputs may itself be called out, as the first stream saved is, and must still be readable while
// the joined file grows.
void MpgMultiPlex(const std::string &out, const std::string &video, const std::string &audio, bool deleteInputs,
                  bool mpeg2)
{
    Monitored("FF_MPG.MpgMultiPlex", [&] {
        const std::string temp = MpgTempName_(FolderOf(out), mpgTempMplex);
        FDelete(temp);
        // The library runs with the default floating-point environment whatever was set before.
        // The second call undoes changes it made, but sets the default again and not the caller's
        // earlier environment.
        std::fesetenv(FE_DFL_ENV);
        const int32_t result = platform::mplex::mpg_mplex(temp.c_str(), video.c_str(), audio.c_str(), 0, mpeg2 ? 2 : 0);
        std::fesetenv(FE_DFL_ENV);
        // Done before the result is looked at, so the inputs go whether or not the joining worked.
        if (deleteInputs) {
            FDelete(video);
            FDelete(audio);
        }
        if (!result) {
            // Both streams go; an older output of the name stays as it was.
            FDelete(temp);
            ErrRaise(MovieErr::Create, locMultiplex);
        }
        FReplace(temp, out);
    });
}

// ------------------------------------------------------------ probing

bool MpgProbe_(std::span<const uint8_t> head)
{
    // A start code 00 00 01 followed by BA opens a pack, followed by B3 a video sequence header.
    if (head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && (head[3] == 0xBA || head[3] == 0xB3))
        return true;
    // Sound files may begin with an ID3 tag, whose header takes ten bytes and whose two version
    // bytes are not 0xFF.
    if (FmtHeadIs(head, 0, "ID3") && head.size() >= 10 && head[3] < 0xFF && head[4] < 0xFF) return true;
    if (head.size() < 4) return false;
    platform::mpeg::AudioHeader h;
    // The header is read with its first byte highest: FF FB 90 00 becomes 0xFFFB9000. One that
    // decodes but yields no frame length is refused.
    const uint32_t word = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    return platform::mpeg::DecodeAudioHeader(word, h) && h.Bytes > 0;
}

// ------------------------------------------------------------ movie layer

namespace {

MpgFile *Rec(void *rec)
{
    return static_cast<MpgFile *>(rec);
}
// Keeps the record const for the four query functions of the table.
const MpgFile *Rec(const void *rec)
{
    return static_cast<const MpgFile *>(rec);
}

}  // namespace

// The entries are positional and must stay in the order of the fields of MovieModule. Each
// function turns the movie layer's block back into an MpgFile. The rate corrected by MpgCreate
// reaches only the local copy of its wrapper. The null entry is SetCustomInfo, and the frame count
// is that of the frames saved so far while writing, but of the whole file while reading.
const MovieModule MpgMovieModule = {
    fidMPG,
    sizeof(MpgFile),
    "DadOrov.MviOpen.mf.MPG",
    "DadOrov.MviCreate.mf.MPG",
    [](const std::string &name, FmtInfo &info) { MpgInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { MpgOpen(Rec(rec), name); },
    [](void *rec, Qimg *img, int32_t frame, int32_t mode) { MpgImgLoad(Rec(rec), img, frame, mode); },
    [](void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count) {
        MpgSndLoad(Rec(rec), snd, start, mode, count);
    },
    [](void *rec, const std::string &name, double rate, int32_t, int32_t frames) {
        MpgCreate(Rec(rec), name, rate, frames);
    },
    [](void *rec, Qimg *img) { MpgImgSave(Rec(rec), img); },
    [](void *rec, SndBuf *snd) { MpgSndSave(Rec(rec), snd); },
    nullptr,
    [](void *rec) { MpgClose(Rec(rec)); },
    [](const void *rec) { return Rec(rec)->Writing ? Rec(rec)->Current : Rec(rec)->Frames; },
    [](const void *rec) { return Rec(rec)->Current; },
    [](const void *rec) { return Rec(rec)->SoundPos; },
    [](const void *rec) { return Rec(rec)->Writing != 0; },
};

}  // namespace rix
