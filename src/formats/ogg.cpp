#include "formats/ogg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "sound/sound_buffer.h"

namespace rix {

using namespace platform;

OggSwitches OggSw;

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpenNil = 1,
    locDecoder = 2,
    locOpen = 3,
    locOpenTotal = 4,
    locLoadNil = 5,
    locLoadSize = 6,
    locLoadAlloc = 7,
    locPending = 8,
    locCreateNil = 9,
    locSaveNil = 10,
    locSaveFormat = 11,
    locCreate = 12,
    locWrite = 13,
    locSaveFull = 14,
    locSaveBuffer = 15,
    locClose = 16,
    locInfoFile = 17,
    locScratch = 18
};

// Sound is always delivered as 16-bit signed little-endian samples.
constexpr int32_t OggBits = 16;
// What one ov_read of a file with streams of several layouts may decode:
// more than a packet of the widest stream holds.
constexpr int64_t ScratchBytes = 64 * 1024;
// ov_read arguments: little-endian, 16-bit words, signed.
constexpr int OvLittleEndian = 0;
constexpr int OvWord16 = 2;
constexpr int OvSigned = 1;

// The 16-bit PCM format of logical stream link.
RixWaveFormat LinkFormat(OggVorbis_File *vf, int link)
{
    RixWaveFormat f{};
    const vorbis_info *vi = ov_info(vf, link);
    if (vi && vi->channels > 0 && vi->channels <= 255 && vi->rate > 0 && vi->rate <= INT32_MAX)
        SndSetFormat(&f, static_cast<int32_t>(vi->rate), vi->channels, OggBits);
    return f;
}

bool SameLayout(const RixWaveFormat &a, const RixWaveFormat &b)
{
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec;
}

// The frames a stream of native frames at rate delivers at the file's rate,
// as the resampler produces them over a whole sound.
int64_t FramesAtFileRate(int64_t native, int64_t rate, int64_t fileRate)
{
    if (rate == fileRate) return native;
    if (native > INT64_MAX / fileRate) return INT64_MAX;
    return native * fileRate / rate;
}

// Total frames of the file at its format, and whether a later stream has
// another layout.  -1 when the decoder cannot tell (a stream it cannot seek).
int64_t MeasureTotal(OggFile *of)
{
    OggVorbis_File *vf = of->vf;
    if (ov_pcm_total(vf, -1) < 0) return -1;
    const int64_t fileRate = of->PCM.nSamplesPerSec;
    int64_t total = 0;
    for (long i = 0, links = ov_streams(vf); i < links; ++i) {
        const int64_t native = ov_pcm_total(vf, static_cast<int>(i));
        const RixWaveFormat f = LinkFormat(vf, static_cast<int>(i));
        if (native < 0 || f.nSamplesPerSec == 0) return -1;
        if (!SameLayout(f, of->PCM)) of->Mixed = true;
        const int64_t frames = FramesAtFileRate(native, f.nSamplesPerSec, fileRate);
        total = frames > INT64_MAX - total ? INT64_MAX : total + frames;
    }
    return total;
}

// The decoder's own position (frames of each stream at its own rate, one
// stream after another) of frame pos of the file.
int64_t NativePosition(OggFile *of, int64_t pos)
{
    if (!of->Mixed) return pos;
    OggVorbis_File *vf = of->vf;
    const int64_t fileRate = of->PCM.nSamplesPerSec;
    int64_t start = 0, nativeStart = 0;
    const long links = ov_streams(vf);
    for (long i = 0; i < links; ++i) {
        const int64_t native = std::max<ogg_int64_t>(0, ov_pcm_total(vf, static_cast<int>(i)));
        const int64_t rate = LinkFormat(vf, static_cast<int>(i)).nSamplesPerSec;
        const int64_t frames = FramesAtFileRate(native, rate, fileRate);
        if (pos < start + frames || i == links - 1) {
            const int64_t into = std::max<int64_t>(0, pos - start);
            return nativeStart + std::min(native, rate == fileRate ? into : into * rate / fileRate);
        }
        start += frames;
        nativeStart += native;
    }
    return pos;
}

void DropPending(OggFile *of)
{
    of->PendingSize = of->PendingPos = 0;
}

// Room for bytes more converted bytes after those not yet delivered.
void ReservePending(OggFile *of, int64_t bytes)
{
    if (of->PendingPos > 0) {
        const int32_t left = of->PendingSize - of->PendingPos;
        if (left > 0) std::memmove(of->Pending, of->Pending + of->PendingPos, static_cast<size_t>(left));
        of->PendingSize = left;
        of->PendingPos = 0;
    }
    const int64_t need = of->PendingSize + bytes;
    if (need > INT32_MAX) ErrRaise(MemErr::Alloc, locPending);
    if (!of->Pending || MemBlockSize(of->Pending) < need)
        MemAlloc(of->Pending, need, locPending, "FF_OGG.OggLoad.oggF.Pending");
}

void AppendPending(OggFile *of, const uint8_t *bytes, int64_t n)
{
    ReservePending(of, n);
    std::memcpy(of->Pending + of->PendingSize, bytes, static_cast<size_t>(n));
    of->PendingSize += static_cast<int32_t>(n);
}

// Ends the conversion of a stream: its last frames (the resampler's tail)
// join the pending frames.
void FinishLink(OggFile *of)
{
    if (!of->ConvOpen) return;
    of->Conv.More = false;
    const int64_t ba = of->PCM.nBlockAlign;
    for (;;) {
        const int64_t room = std::max(WaveConvertSize_(of->Conv, &of->PCM, &of->LinkFormat, 0), ba) + ba;
        ReservePending(of, room);
        int32_t produced = 0;
        WaveConvertDrain_(of->Conv, of->Pending + of->PendingSize, static_cast<int32_t>(room), produced);
        of->PendingSize += produced;
        if (produced <= 0) break;
    }
    of->ConvOpen = false;
    WaveConvertDone(of->Conv);
}

// Converts n decoded bytes of stream link (in that stream's layout) into
// pending frames of the file's format.
void ConvertLink(OggFile *of, int link, const uint8_t *bytes, int64_t n)
{
    if (of->ConvOpen && of->ConvLink != link) FinishLink(of);
    if (!of->ConvOpen) {
        of->LinkFormat = LinkFormat(of->vf, link);
        WaveConvertInit(of->Conv, &of->LinkFormat, &of->PCM);
        of->Conv.More = true;
        of->ConvOpen = true;
        of->ConvLink = link;
    }
    const int64_t ba = of->PCM.nBlockAlign;
    const int64_t frames = n / of->LinkFormat.nBlockAlign;
    const int64_t estimate = FramesAtFileRate(frames, of->LinkFormat.nSamplesPerSec, of->PCM.nSamplesPerSec) * ba;
    const int64_t room = std::max(WaveConvertSize_(of->Conv, &of->PCM, &of->LinkFormat, n), estimate) + ba;
    ReservePending(of, room);
    int32_t produced = 0;
    WaveConvert(of->Conv, bytes, of->Pending + of->PendingSize, &of->PCM, &of->LinkFormat, produced,
                static_cast<int32_t>(room), static_cast<int32_t>(n));
    of->PendingSize += produced;
}

// Whether logical stream link decodes to the file's format as it is.
bool LinkIsPlain(OggFile *of, int link)
{
    return SameLayout(LinkFormat(of->vf, link), of->PCM);
}

void ReleaseReading(OggFile *of) noexcept
{
    WaveConvertRelease_(of->Conv);
    of->ConvOpen = false;
    MemFreeP(of->Pending);
    MemFreeP(of->Scratch);
    DropPending(of);
    if (of->vf) {
        ov_clear_2(of->FileHandle, of->vf);
        MemFreeP(of->vf);
    }
}

}  // namespace

void OggHandOver_(const FmtHandOver &options)
{
    TraceScope scope("FF_OGG.OggHandOver_");
    if (options.Quality != NoValue) OggSw.Quality = std::clamp(options.Quality, -10, 100);
}

void OggOpen(OggFile *of, const std::string &name)
{
    Monitored("FF_OGG.OggOpen", [&] {
        if (!of) ErrRaise(MovieErr::Open, locOpenNil);
        *of = OggFile{};
        MemAlloc(of->vf, OvDecoderBytes, locDecoder, "FF_OGG.OggOpen.oggF.vf");
        std::memset(static_cast<void *>(of->vf), 0, static_cast<size_t>(OvDecoderBytes));
        if (ov_open_2(of->FileHandle, name.c_str(), of->vf, nullptr, 0) < 0) {
            // The frame frees the block.
            *of = OggFile{};
            ErrRaise(MovieErr::Open, locOpen);
        }
        of->PCM = LinkFormat(of->vf, -1);
        of->Total = MeasureTotal(of);
        // Counts are 32-bit at every interface: a longer file is refused,
        // not wrapped.
        if (of->PCM.nBlockAlign == 0 || of->Total > INT32_MAX) {
            ReleaseReading(of);
            *of = OggFile{};
            ErrRaise(MovieErr::Open, locOpenTotal);
        }
        // libvorbisfile opens a chained file whose first stream has a single
        // page of audio positioned after that stream, which would be lost:
        // the decoder is put at the start.
        if (ov_seekable(of->vf) && ov_streams(of->vf) > 1) ov_pcm_seek(of->vf, 0);
        if (of->Total < 0) {
            // A stream the decoder cannot measure: each stream it meets is
            // checked for its layout.
            of->Total = 0;
            of->Mixed = true;
        }
        // Streams of another layout are decoded aside: one of more channels
        // does not fit the room left for frames of the file's layout.
        if (of->Mixed) MemAlloc(of->Scratch, ScratchBytes, locScratch, "FF_OGG.OggOpen.oggF.Scratch");
        FFSetText(of->Name, name);
    });
}

bool OggSeek(OggFile *of, int64_t pos)
{
    return Monitored("FF_OGG.OggSeek", [&] {
        if (!of || !of->vf || of->Writing) return false;
        pos = std::clamp<int64_t>(pos, 0, of->Total);
        if (ov_pcm_seek(of->vf, NativePosition(of, pos)) != 0) return false;
        of->SoundPos = pos;
        // Frames converted for the old position are not those of the new one.
        if (of->ConvOpen) {
            of->ConvOpen = false;
            WaveConvertDone(of->Conv);
        }
        DropPending(of);
        return true;
    });
}

void OggLoad(OggFile *of, SndBuf *snd, int32_t start, int32_t mode, int32_t count)
{
    Monitored("FF_OGG.OggLoad", [&] {
        if (!snd || !of) ErrRaise(AudErr::General, locLoadNil);
        // A position the decoder cannot reach delivers nothing rather than
        // the samples of another position.
        bool positioned = true;
        if (of->vf && !of->Writing && (!(mode & mvContinue) || of->SoundPos != start)) positioned = OggSeek(of, start);
        snd->Samples = 0;
        if (!of->vf || of->Writing || !positioned || count <= 0) return;
        const int64_t ba = of->PCM.nBlockAlign;
        const int64_t wanted = int64_t{count} * ba;
        if (wanted > INT32_MAX) ErrRaise(MemErr::Alloc, locLoadSize);
        const bool pendingBefore = MemTracked(of->Pending);
        SndNewBlockGuard_ guard(snd);
        try {
            _sndalloc_(snd, wanted, locLoadAlloc, "FF_OGG.OggLoad.snd");
            snd->Format = of->PCM;
            auto *out = snd->SndData;
            int64_t got = 0;
            while (got < wanted) {
                if (of->PendingPos < of->PendingSize) {
                    const int64_t n = std::min<int64_t>(wanted - got, of->PendingSize - of->PendingPos);
                    std::memcpy(out + got, of->Pending + of->PendingPos, static_cast<size_t>(n));
                    got += n;
                    of->PendingPos += static_cast<int32_t>(n);
                    if (of->PendingPos >= of->PendingSize) DropPending(of);
                    continue;
                }
                // Straight into the caller's buffer, unless streams of other
                // layouts may come.
                uint8_t *to = of->Mixed ? of->Scratch : out + got;
                const int64_t room = of->Mixed ? ScratchBytes : wanted - got;
                int section = of->Section;
                const long n = ov_read(of->vf, reinterpret_cast<char *>(to), static_cast<int>(room), OvLittleEndian,
                                       OvWord16, OvSigned, &section);
                // A hole (pages lost to damage) is passed over: the samples
                // around it are real, the gap is not filled with anything.
                if (n == OV_HOLE) continue;
                if (n <= 0) {
                    // The end of the stream, or damage the decoder cannot
                    // pass: what was decoded is delivered.
                    FinishLink(of);
                    if (of->PendingSize > of->PendingPos) continue;
                    break;
                }
                of->Section = section;
                if (!of->Mixed) {
                    got += n;
                } else if (LinkIsPlain(of, section)) {
                    // A converted stream before this one ends first.
                    FinishLink(of);
                    AppendPending(of, to, n);
                } else {
                    ConvertLink(of, section, to, n);
                }
            }
            snd->Samples = static_cast<int32_t>(got / ba);
            of->SoundPos += snd->Samples;
        } catch (...) {
            // A pending block made in this call goes with the frame.
            if (!pendingBefore) of->Pending = nullptr;
            DropPending(of);
            throw;
        }
    });
}

void OggCreate(OggFile *of, const std::string &name)
{
    Monitored("FF_OGG.OggCreate", [&] {
        if (!of) ErrRaise(MovieErr::Create, locCreateNil);
        *of = OggFile{};
        of->Writing = true;
        of->Quality = OggSw.Quality;
        FFSetText(of->Name, name);
    });
}

void OggSave(OggFile *of, SndBuf *snd)
{
    Monitored("FF_OGG.OggSave", [&] {
        if (!of || !of->Writing) return;
        if (!snd) ErrRaise(AudErr::General, locSaveNil);
        bool createdHere = false;
        SndBuf temp{};
        try {
            if (!of->Created) {
                RixWaveFormat first = snd->Format;
                first.cbSize = 0;
                if (first.wFormatTag != 1 || !SndFixFormat(&first)) ErrRaise(AudErr::InvalidFormat, locSaveFormat);
                of->PCM = first;
                if (!ov_create(of->Enc, of->Name, of->PCM, static_cast<float>(of->Quality) / 100.0f))
                    ErrRaise(MovieErr::Create, locCreate);
                of->Created = createdHere = true;
            }
            if (snd->Samples <= 0) return;
            // A sound in another format is brought to the stream's format:
            // its bytes encoded as they are would be noise.
            const SndBuf *from = snd;
            RixWaveFormat given = snd->Format;
            given.cbSize = 0;
            if (!SndFixFormat(&given) || SndFormatDiffers(&given, &of->PCM)) {
                SndConvert(snd, &temp, &of->PCM);
                from = &temp;
            }
            const int64_t bytes = int64_t{from->Samples} * of->PCM.nBlockAlign;
            if (bytes > from->AllocSize || !from->SndData) ErrRaise(AudErr::General, locSaveBuffer);
            // Counts are 32-bit at every interface: a longer file is refused,
            // not wrapped.
            if (of->SoundPos + from->Samples > INT32_MAX) ErrRaise(MovieErr::Write, locSaveFull);
            if (!ov_write(of->Enc, from->SndData, bytes)) ErrRaise(MovieErr::Write, locWrite);
            of->SoundPos += from->Samples;
            SndFree(&temp);
        } catch (...) {
            // An encoder made in this call is not left to a record that the
            // frame has taken its blocks from.
            if (createdHere) {
                ov_abandon(of->Enc);
                of->Enc = nullptr;
                of->Created = false;
            }
            throw;
        }
    });
}

void OggClose(OggFile *of)
{
    Monitored("FF_OGG.OggClose", [&] {
        if (!of) return;
        if (of->Created) {
            const int ok = ov_close(of->Enc);
            *of = OggFile{};
            if (!ok) ErrRaise(MovieErr::Write, locClose);
            return;
        }
        if (!of->Writing) ReleaseReading(of);
        *of = OggFile{};
    });
}

void OggInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_OGG.OggInfo", [&] {
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        info.FileSize = FSize(file);
        FClose(file);
        OggFile of{};
        OggOpen(&of, name);
        info.WaveFmt = of.PCM;
        info.WavePCM = of.PCM;
        info.SampleCount = static_cast<int32_t>(of.Total);
        info.HasAudio = FFFlag(of.Total > 0);
        info.AudioReadable = info.HasAudio;
        FFSetText(info.AudioCodec, "Ogg Vorbis audio codec");
        OggClose(&of);
    });
}

bool OggProbe_(std::span<const uint8_t> head)
{
    // The first page holds the identification header alone: after the 27
    // bytes of the page header and its segment table, "\x01vorbis".
    constexpr size_t PageHeader = 27;
    if (!FmtHeadIs(head, 0, "OggS") || head.size() <= PageHeader - 1) return false;
    const size_t packet = PageHeader + head[PageHeader - 1];
    return FmtHeadIs(head, packet, std::string_view("\x01vorbis", 7));
}

namespace {

OggFile *Rec(void *rec)
{
    return static_cast<OggFile *>(rec);
}
const OggFile *Rec(const void *rec)
{
    return static_cast<const OggFile *>(rec);
}

}  // namespace

const MovieModule OggMovieModule = {
    fidOGG,
    sizeof(OggFile),
    "DadOrov.MviOpen.mf.OGG",
    "DadOrov.MviCreate.mf.OGG",
    [](const std::string &name, FmtInfo &info) { OggInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { OggOpen(Rec(rec), name); },
    nullptr,
    [](void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count) {
        OggLoad(Rec(rec), snd, start, mode, count);
    },
    [](void *rec, const std::string &name, double, int32_t, int32_t) { OggCreate(Rec(rec), name); },
    nullptr,
    [](void *rec, SndBuf *snd) { OggSave(Rec(rec), snd); },
    nullptr,
    [](void *rec) { OggClose(Rec(rec)); },
    [](const void *) -> int32_t { return 0; },
    [](const void *) -> int32_t { return 0; },
    [](const void *rec) -> int32_t {
        return static_cast<int32_t>(std::clamp<int64_t>(Rec(rec)->SoundPos, 0, INT32_MAX));
    },
    [](const void *rec) { return Rec(rec)->Writing; },
};

}  // namespace rix
