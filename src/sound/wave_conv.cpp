/*
 * Converts sample data through the Windows Audio Compression Manager (ACM) and serves sounds that
 * are read in pieces. WaveConvert takes one of three ways: a copy when the samples already match,
 * one stream, or two streams with a PCM format between them. Pass does the work of a stream, and
 * its flags together with More tell ACM where a sound starts and ends. WaveConv carries streams
 * and flags between calls, so WaveConvertInit comes first and WaveConvertDone or
 * WaveConvertRelease_ last. SndLoad builds on this: it hands out what its stream still holds, then
 * pulls pieces from a reader.
 */
#include "sound/wave_conv.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "sound/sound_buffer.h"

namespace rix {

using namespace platform;

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    // Numbered from 101, clear of the 1 to 19 used in sound_buffer.cpp, so a location tells the
    // two units apart.
    locInit = 101,
    locSize = 102,
    locPrepare = 103,
    locConvert = 104,
    locUnprepare = 105,
    locClose = 106,
    locCopy = 107,
    locSuggest = 108,
    locTemp = 109,
    locTooSmall = 110,
    locUnused = 111,
    locStepOpen = 112,
    locLazyOpen = 113,
    locNil = 114,
    locLoadNil = 115,
    locLoadFormat = 116,
    locLoadAlloc = 117,
    locLoadBuf = 118,
    locLoadSize = 119,
    locLoadKeep = 120,
    locLengths = 121
};

// START begins a new stream and BLOCKALIGN limits a conversion to whole blocks. Later passes drop
// START, because repeating it would reset the history that joins one piece to the next.
constexpr uint32_t FirstFlags = ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN;

// A PCM format as its samples are laid out: an extensible format as the
// plain one it holds, samples of 12 or 20 bits as the whole bytes they fill.
RixWaveFormat AsPcm(const RixWaveFormat *f)
{
    RixWaveFormat p = *f;
    if (acmEffectiveTag(f) != WAVE_FORMAT_PCM) return p;
    p.wFormatTag = WAVE_FORMAT_PCM;
    p.cbSize = 0;
    if (p.nChannels > 0 && p.nBlockAlign % p.nChannels == 0 && p.wBitsPerSample % 8 != 0) {
        // The container is what one channel takes of a frame: 12 bits mono with an align of 2
        // gives 2 / 1 * 8 = 16, and 20 bits stereo with an align of 6 gives 24.
        const int32_t container = p.nBlockAlign / p.nChannels * 8;
        if (container > p.wBitsPerSample) p.wBitsPerSample = static_cast<uint16_t>(container);
    }
    return p;
}

// Samples in source are already in the target format.  For PCM the stated
// data rate says nothing about the samples (writers get it wrong), so it is
// left out of the comparison.
bool SameWave(const RixWaveFormat *source, const RixWaveFormat *target)
{
    if (!SndFormatDiffers(source, target)) return true;
    // The looser comparison is for PCM alone; compressed formats that differ in the compared bytes
    // are never taken as the same.
    if (target->wFormatTag != WAVE_FORMAT_PCM || acmEffectiveTag(source) != WAVE_FORMAT_PCM) return false;
    RixWaveFormat p = AsPcm(source);
    p.nAvgBytesPerSec = target->nAvgBytesPerSec;
    return !SndFormatDiffers(&p, target);
}

void OpenStream(HACMSTREAM &stream, const RixWaveFormat *from, const RixWaveFormat *to, int32_t location)
{
    const MMRESULT r = acmStreamOpen(&stream, nullptr, from, to, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    // A null handle stands for a stream that is not open, so CloseQuietly will skip a failed one.
    // ErrRaise receives the result in either case, and MMSYSERR_NOERROR goes through it without
    // raising.
    if (r != MMSYSERR_NOERROR) stream = nullptr;
    ErrRaise(ecAcm, static_cast<int32_t>(r), location);
}

// One pass through a stream.  A result that the target cannot hold, or
// source blocks the stream left unconverted, raise (8, 3): a silently
// shortened sound would be wrong.
// A pass without source (drain) takes what the stream still holds.
void Pass(HACMSTREAM stream, ACMSTREAMHEADER &h, uint32_t &flags, bool more, const uint8_t *source, int64_t sourceBytes,
          int64_t sourceBlock, uint8_t *target, int64_t targetSize, int32_t &produced, bool drain = false)
{
    produced = 0;
    // ACM takes 32-bit lengths, and the casts below would cut a larger value.
    if (sourceBytes > UINT32_MAX || targetSize > UINT32_MAX) ErrRaise(AudErr::ConversionWave, locLengths);
    MMRESULT r = MMSYSERR_NOERROR;
    if (!drain) {
        uint32_t needed = 0;
        r = acmStreamSize(stream, static_cast<uint32_t>(sourceBytes), &needed, ACM_STREAMSIZEF_SOURCE);
        ErrRaise(ecAcm, static_cast<int32_t>(r), locSize);
        // ACM's estimate decides before anything is converted, so a target below it is refused
        // even if the real result might have fitted.
        if (needed > targetSize) ErrRaise(AudErr::ConversionWave, locTooSmall);
    }
    h = ACMSTREAMHEADER{};
    h.cbStruct = sizeof(ACMSTREAMHEADER);
    h.pbSrc = const_cast<uint8_t *>(source);
    h.cbSrcLength = static_cast<uint32_t>(sourceBytes);
    h.pbDst = target;
    h.cbDstLength = static_cast<uint32_t>(targetSize);
    r = acmStreamPrepareHeader(stream, &h, 0);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locPrepare);
    // END is added when no more data follows, which makes the codec give out what it held back.
    // While more is set, that remainder stays in the stream for the next pass.
    r = acmStreamConvert(stream, &h, flags | (more ? 0u : ACM_STREAMCONVERTF_END));
    if (r != MMSYSERR_NOERROR) {
        acmStreamUnprepareHeader(stream, &h, 0);
        ErrRaise(ecAcm, static_cast<int32_t>(r), locConvert);
    }
    const int64_t used = h.cbSrcLengthUsed;
    produced = static_cast<int32_t>(h.cbDstLengthUsed);
    r = acmStreamUnprepareHeader(stream, &h, 0);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locUnprepare);
    // Reached only after a successful conversion, so a failed first pass leaves START in the
    // caller's flags.
    flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    const int64_t block = std::max<int64_t>(1, sourceBlock);
    // An incomplete block at the end may stay unused: of 1000 bytes in blocks of 300, 900 must
    // have been consumed. A block size of 0 counts as 1, which avoids dividing by zero and demands
    // that each byte is used.
    if (used < sourceBytes / block * block) ErrRaise(AudErr::ConversionWave, locUnused);
}

MMRESULT CloseQuietly(HACMSTREAM &stream, ACMSTREAMHEADER *h)
{
    if (!stream) return MMSYSERR_NOERROR;
    // Unprepared before closing, because that call needs the stream still open.
    if (h && (h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) acmStreamUnprepareHeader(stream, h, 0);
    const MMRESULT r = acmStreamClose(stream, 0);
    // Nulled even when closing failed, so a repeated call returns at once.
    stream = nullptr;
    return r;
}

void CloseSteps(WaveConv &conv)
{
    CloseQuietly(conv.Step[0], nullptr);
    CloseQuietly(conv.Step[1], nullptr);
}

// The two-step conversion: source to the intermediate PCM format, then to
// the target, each through a stream of its own that lasts as long as conv.
void TwoSteps(WaveConv &conv, const uint8_t *source, uint8_t *target, const RixWaveFormat *targetFmt,
              const RixWaveFormat *sourceFmt, const RixWaveFormat &via, int32_t &produced, int32_t targetSize,
              int32_t sourceBytes)
{
    // Both streams are reused while all three formats stay the same, which carries their history
    // from piece to piece. A change in one format replaces both.
    const bool same = conv.Step[0] && conv.Step[1] && !SndFormatDiffers(&conv.StepFrom, sourceFmt) &&
                      !SndFormatDiffers(&conv.StepVia, &via) && !SndFormatDiffers(&conv.StepTo, targetFmt);
    if (!same) {
        CloseSteps(conv);
        OpenStream(conv.Step[0], sourceFmt, &via, locStepOpen);
        OpenStream(conv.Step[1], &via, targetFmt, locStepOpen);
        conv.StepFrom = *sourceFmt;
        conv.StepVia = via;
        conv.StepTo = *targetFmt;
        conv.StepFlags = FirstFlags;
    }
    uint32_t needed = 0;
    ErrRaise(ecAcm,
             static_cast<int32_t>(
                 acmStreamSize(conv.Step[0], static_cast<uint32_t>(sourceBytes), &needed, ACM_STREAMSIZEF_SOURCE)),
             locSize);
    int64_t size = needed;
    // The data rates give a second estimate with 5 percent spare, and the larger one wins: 16000
    // bytes at 16000 per second, decoded to 176400 per second, get at least 185220. A rate of 0
    // cannot be a divisor and leaves ACM's figure alone.
    if (sourceFmt->nAvgBytesPerSec > 0)
        size = std::max<int64_t>(size, RoundEven(static_cast<double>(sourceBytes) * via.nAvgBytesPerSec /
                                                 sourceFmt->nAvgBytesPerSec * 1.05));
    size = std::max<int64_t>(size, 1);
    uint8_t *temp = nullptr;
    MemAlloc(temp, size, locTemp, "SndBasic.WaveConvert.temp_buf");
    // Pass clears START in the variable it is given, and each stream needs START on its first
    // pass. With one shared variable the second stream would never see it.
    uint32_t flags0 = conv.StepFlags, flags1 = conv.StepFlags;
    ACMSTREAMHEADER h{};
    int32_t middle = 0;
    Pass(conv.Step[0], h, flags0, conv.More, source, sourceBytes, sourceFmt->nBlockAlign, temp, size, middle);
    // The bytes made by the first pass are the source here. Both passes get the same More, so both
    // streams end with the same piece.
    Pass(conv.Step[1], h, flags1, conv.More, temp, middle, via.nBlockAlign, target, targetSize, produced);
    conv.StepFlags = ACM_STREAMCONVERTF_BLOCKALIGN;
    MemFreeP(temp);
}

}  // namespace

std::string WaveTagName(uint32_t tag)
{
    std::string name = "(#" + std::to_string(tag) + ") ";
    if (tag == WAVE_FORMAT_PCM) return name + "PCM, uncompressed";
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = tag;
    // An empty name counts as a failed lookup, so some text follows the number in either case.
    if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != 0 || !details.szFormatTag[0])
        return name + "Unknown codec";
    return name + details.szFormatTag;
}

void WaveConvertInit(WaveConv &conv, const RixWaveFormat *from, const RixWaveFormat *to)
{
    Monitored("SndBasic.WaveConvertInit", [&] {
        // conv is overwritten, not closed, so streams it held must have been ended with
        // WaveConvertDone or WaveConvertRelease_ before.
        conv = WaveConv{};
        if (!from || !to) ErrRaise(AudErr::General, locNil);
        conv.Flags = FirstFlags;
        conv.StepFlags = FirstFlags;
        // Samples already in the target format are copied: no stream is needed.
        if (!SameWave(from, to)) OpenStream(conv.Stream, from, to, locInit);
    });
}

void WaveConvert_(WaveConv &conv, const uint8_t *source, uint8_t *target, const RixWaveFormat *sourceFmt,
                  int32_t &produced, int32_t targetSize, int32_t sourceBytes)
{
    Monitored("SndBasic.WaveConvert_", [&] {
        Pass(conv.Stream, conv.Header, conv.Flags, conv.More, source, sourceBytes, sourceFmt->nBlockAlign, target,
             targetSize, produced);
    });
}

void WaveConvert(WaveConv &conv, const uint8_t *source, uint8_t *target, const RixWaveFormat *targetFmt,
                 const RixWaveFormat *sourceFmt, int32_t &produced, int32_t targetSize, int32_t sourceBytes)
{
    Monitored("SndBasic.WaveConvert", [&] {
        produced = 0;
        // No input or no room is not an error: produced stays 0, and the pointers may then be
        // null.
        if (sourceBytes < 1 || targetSize < 1) return;
        if (!source || !target || !targetFmt || !sourceFmt) ErrRaise(AudErr::General, locNil);
        if (SameWave(sourceFmt, targetFmt)) {
            if (targetSize < sourceBytes) ErrRaise(AudErr::ConversionWave, locCopy);
            std::memcpy(target, source, static_cast<size_t>(sourceBytes));
            produced = sourceBytes;
            return;
        }
        // The PCM format the source decodes to.
        RixWaveFormat via{};
        if (acmEffectiveTag(sourceFmt) == WAVE_FORMAT_PCM) {
            via = AsPcm(sourceFmt);
        } else {
            via.wFormatTag = WAVE_FORMAT_PCM;
            // The tag is fixed to PCM, and ACM fills in the other fields with a format the source
            // can be decoded to.
            if (acmFormatSuggest(nullptr, sourceFmt, &via, sizeof(via), ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
                ErrRaise(AudErr::ConversionWave, locSuggest);
        }
        // SndFixFormat writes to its argument, so a copy is tested and via keeps the figures it
        // was given.
        RixWaveFormat check = via;
        if (!SndFixFormat(&check)) ErrRaise(AudErr::ConversionWave, locSuggest);
        // A PCM source matches its own via, so it uses a single stream even when rate or channels
        // change. A compressed source takes two steps if the target is not the PCM format it
        // decodes to, for example when it decodes to 44100 stereo and 22050 mono is asked for.
        if (!SameWave(sourceFmt, &via) && SndFormatDiffers(&via, targetFmt)) {
            TwoSteps(conv, source, target, targetFmt, sourceFmt, via, produced, targetSize, sourceBytes);
            return;
        }
        // WaveConvertInit opens no stream for matching formats, so one is opened here when the
        // formats passed now differ after all.
        if (!conv.Stream) OpenStream(conv.Stream, sourceFmt, targetFmt, locLazyOpen);
        WaveConvert_(conv, source, target, sourceFmt, produced, targetSize, sourceBytes);
    });
}

void WaveConvertDone(WaveConv &conv)
{
    Monitored("SndBasic.WaveConvertDone", [&] {
        const MMRESULT r = CloseQuietly(conv.Stream, &conv.Header);
        CloseSteps(conv);
        conv = WaveConv{};
        // Raised last, after the streams are closed and conv is reset, so an error leaves no
        // handle behind. Failures in closing the step streams are not reported.
        ErrRaise(ecAcm, static_cast<int32_t>(r), locClose);
    });
}

// Drops the results of closing and does not raise, so catch blocks can call it while another
// exception is on its way.
void WaveConvertRelease_(WaveConv &conv) noexcept
{
    CloseQuietly(conv.Stream, &conv.Header);
    CloseSteps(conv);
    conv = WaveConv{};
}

void WaveConvertDrain_(WaveConv &conv, uint8_t *target, int32_t targetSize, int32_t &produced)
{
    Monitored("SndBasic.WaveConvertDrain_", [&] {
        produced = 0;
        if (!conv.Stream || targetSize < 1) return;
        // With 0 source bytes and a block of 1, the check for unconverted source in Pass has
        // nothing to object to.
        Pass(conv.Stream, conv.Header, conv.Flags, conv.More, nullptr, 0, 1, target, targetSize, produced, true);
    });
}

// A result of 0 can mean that no estimate is available; TakeConvertedPiece_ therefore takes the
// larger of this and its own figure.
int64_t WaveConvertSize_(const WaveConv &conv, const RixWaveFormat *targetFmt, const RixWaveFormat *sourceFmt,
                         int64_t sourceBytes)
{
    if (SameWave(sourceFmt, targetFmt)) return sourceBytes;
    if (!conv.Stream || sourceBytes > UINT32_MAX) return 0;
    uint32_t size = 0;
    if (acmStreamSize(conv.Stream, static_cast<uint32_t>(sourceBytes), &size, ACM_STREAMSIZEF_SOURCE) != 0) return 0;
    return size;
}

namespace {

// A piece stored as it is delivered goes straight into the caller's buffer;
// what the buffer cannot take is kept in the stream for the next load.
void TakePlainPiece_(SndStream &sl, const uint8_t *raw, int64_t piece, SndBuf *snd, int64_t wanted, int64_t &got)
{
    // With 1000 wanted, 600 got and a piece of 700, 400 bytes go to snd and 300 are kept. A
    // remainder arises only when got reaches wanted, which ends the loop in ReadPieces_, so no
    // later piece overwrites it in the same load.
    const int64_t n = std::min(wanted - got, piece);
    std::memcpy(snd->SndData + got, raw, static_cast<size_t>(n));
    got += n;
    if (piece > n) {
        MemAlloc(sl.SndData, piece - n, locLoadKeep, "SndBasic.SndLoad.sl.SndData");
        std::memcpy(sl.SndData, raw + n, static_cast<size_t>(piece - n));
        sl.FillSize = static_cast<int32_t>(piece - n);
        sl.ReadPos = 0;
    }
}

// A stored piece is converted into the stream's buffer, and the caller takes
// what it still wants of the result.
void TakeConvertedPiece_(WaveConv &conv, SndStream &sl, const uint8_t *raw, int32_t bytes, int32_t units, SndBuf *snd,
                         int64_t wanted, int64_t &got)
{
    const int64_t ba = sl.OutFormat.nBlockAlign;
    // Twice the expected output: 1000 units at Ratio 1 with frames of 4 bytes get 8000. ACM's own
    // estimate and one whole frame serve as lower bounds.
    const double estimate = static_cast<double>(units) * sl.Ratio * static_cast<double>(ba) * 2;
    if (!(estimate < static_cast<double>(INT32_MAX))) ErrRaise(MemErr::Alloc, locLoadSize);
    int64_t size = RoundEven(estimate);
    size = std::max(size, WaveConvertSize_(conv, &sl.OutFormat, sl.InFormat, bytes));
    size = std::max<int64_t>(size, ba);
    if (size > INT32_MAX) ErrRaise(MemErr::Alloc, locLoadSize);
    MemAlloc(sl.SndData, size, locLoadBuf, "SndBasic.SndLoad.sl.SndData");
    int32_t produced = 0;
    WaveConvert(conv, raw, sl.SndData, &sl.OutFormat, sl.InFormat, produced, static_cast<int32_t>(size), bytes);
    // Sizes of layer III data are estimates: a full buffer grows until the
    // stream has given all it holds.
    while (conv.Stream && produced + ba > size) {
        // Tested before doubling, which keeps size within int32_t for the casts below. The loop
        // runs when less than one frame is free: 7998 bytes produced out of 8000, with frames of
        // 4, grow the buffer to 16000.
        if (size > INT32_MAX / 2) ErrRaise(MemErr::Alloc, locLoadSize);
        size *= 2;
        MemAlloc(sl.SndData, size, locLoadBuf, "SndBasic.SndLoad.sl.SndData");
        int32_t more = 0;
        // Drained bytes are appended to those already produced, so the resize must keep the
        // contents.
        WaveConvertDrain_(conv, sl.SndData + produced, static_cast<int32_t>(size - produced), more);
        produced += more;
        if (more == 0) break;
    }
    const int64_t n = std::min<int64_t>(wanted - got, produced);
    if (n > 0) std::memcpy(snd->SndData + got, sl.SndData, static_cast<size_t>(n));
    got += n;
    // What the caller did not take lies between ReadPos and FillSize for the next load. If it took
    // everything, the next piece may overwrite the buffer.
    sl.FillSize = produced;
    sl.ReadPos = static_cast<int32_t>(n);
}

// Reads and converts stored pieces until the caller has what it wants or the
// stored data ends; raw is the reader's block (freed by the caller).
void ReadPieces_(void *context, WaveConv &conv, SndStream &sl, SndReader reader, SndBuf *snd, int64_t wanted,
                 int64_t &got, uint8_t *&raw)
{
    const int64_t inBlock = sl.InFormat->nBlockAlign;
    const bool plain = SameWave(sl.InFormat, &sl.OutFormat);
    while (!sl.End && got < wanted) {
        int32_t bytes = 0, units = 0;
        // The reader is told how many bytes of output are still missing, not how many stored bytes
        // to fetch.
        reader(context, raw, static_cast<int32_t>(wanted - got), bytes, units);
        if (units <= 0 || bytes <= 0 || !raw) {
            // A reader that delivers nothing ends the stream, even if RawRead has not reached
            // RawTotal.
            sl.End = true;
            break;
        }
        sl.RawRead += units;
        const bool last = sl.RawRead >= sl.RawTotal;
        // Set before converting, so that the last piece is passed with END and brings out the
        // codec's tail.
        conv.More = !last;
        if (plain)
            TakePlainPiece_(sl, raw, std::min<int64_t>(bytes, static_cast<int64_t>(units) * inBlock), snd, wanted, got);
        else
            TakeConvertedPiece_(conv, sl, raw, bytes, units, snd, wanted, got);
        sl.End = last;
    }
}

}  // namespace

void SndLoad(void *context, WaveConv &conv, SndStream &sl, SndReader reader, int32_t count, SndBuf *snd)
{
    Monitored("SndBasic.SndLoad", [&] {
        if (!snd || !reader || !sl.InFormat) ErrRaise(AudErr::General, locLoadNil);
        const int64_t ba = sl.OutFormat.nBlockAlign;
        const int64_t inBlock = sl.InFormat->nBlockAlign;
        if (ba <= 0 || inBlock <= 0) ErrRaise(AudErr::InvalidFormat, locLoadFormat);
        // A negative count is treated as 0 and gives a buffer without samples.
        const int64_t wanted = static_cast<int64_t>(std::max(count, 0)) * ba;
        if (wanted > INT32_MAX) ErrRaise(MemErr::Alloc, locLoadAlloc);
        const bool streamBlockBefore = MemTracked(sl.SndData);
        SndNewBlockGuard_ guard(snd);
        uint8_t *raw = nullptr;
        try {
            _sndalloc_(snd, wanted, locLoadAlloc, "SndBasic.SndLoad.sh");
            // Set after _sndalloc_, which may zero the whole record.
            snd->Format = sl.OutFormat;
            snd->Samples = 0;
            int64_t got = 0;
            const int64_t avail = sl.FillSize - sl.ReadPos;
            if (wanted > 0 && avail >= wanted) {
                // All of it converted already.
                std::memcpy(snd->SndData, sl.SndData + sl.ReadPos, static_cast<size_t>(wanted));
                sl.ReadPos += static_cast<int32_t>(wanted);
                got = wanted;
            } else if (wanted > 0) {
                // The remainder goes out first, and the positions are reset before ReadPieces_
                // refills the same buffer. With 1000 wanted and 300 left over, the pieces supply
                // the other 700.
                if (avail > 0) std::memcpy(snd->SndData, sl.SndData + sl.ReadPos, static_cast<size_t>(avail));
                got = std::max<int64_t>(avail, 0);
                sl.FillSize = sl.ReadPos = 0;
                ReadPieces_(context, conv, sl, reader, snd, wanted, got, raw);
            }
            // Counts whole frames only: 1003 bytes with an align of 4 give 250.
            snd->Samples = static_cast<int32_t>(got / ba);
            if (sl.ReadPos >= sl.FillSize) sl.FillSize = sl.ReadPos = 0;
            MemFreeP(raw);
        } catch (...) {
            // A stream block made in this call goes with the frame.
            if (!streamBlockBefore) sl.SndData = nullptr;
            // A block the stream had before this call stays with it, but the samples in it are
            // given up.
            sl.FillSize = sl.ReadPos = 0;
            throw;
        }
    });
}

void SndStreamFree(SndStream &sl)
{
    TraceScope scope("SndBasic.SndStreamFree");
    // The stream owns its source format as well as its sample buffer, so InFormat must be a block
    // that MemFreeP can release. Zeroing the record also clears End and the read counters.
    MemFreeP(sl.InFormat);
    MemFreeP(sl.SndData);
    sl = SndStream{};
}

}  // namespace rix
