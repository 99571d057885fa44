#include "formats/wav.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "platform/acm.h"
#include "sound/sound_buffer.h"

namespace rix {

using namespace platform;

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpen = 1,
    locNotRiff = 2,
    locNoFmt = 3,
    locFmtRead = 4,
    locNoData = 5,
    locOpenSeek = 6,
    locAcmOpen = 7,
    locAcmSize = 8,
    locAcmClose = 9,
    locInFormat = 10,
    locLoadNil = 11,
    locReadNone = 12,
    locReadBuf = 13,
    locSeek = 14,
    locCreate = 15,
    locSaveNil = 16,
    locSaveFormat = 17,
    locSaveSeek = 18,
    locSaveWrite = 19,
    locSaveFull = 20,
    locSaveBuffer = 21,
    locCloseSeek = 22,
    locCloseRiff = 23,
    locCloseFmt = 24,
    locCloseFmtWrite = 25,
    locCloseFmtUp = 26,
    locCloseData = 27,
    locCloseDataSkip = 28,
    locCloseDataUp = 29,
    locCloseRiffUp = 30,
    locCloseFlush = 31,
    locCloseHandle = 32,
    locExtraShort = 33,
    locBlockAlign = 34,
    locInfoFile = 35,
    locLoadNotOpen = 36,
    locSaveHeader = 37
};

constexpr FOURCC IdWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC IdFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC IdData = mmioFOURCC('d', 'a', 't', 'a');
// The RIFF and data sizes of a file still being written.
constexpr uint32_t WavOpenSize = 0xFFFFFFFF;

// A read takes at most one second of data, and never more than this: a
// damaged header must not size the buffer.
constexpr int64_t MaxReadBytes = 8 * 1024 * 1024;
// The codec data a wave format can carry.
constexpr int64_t MaxFormatBytes = sizeof(RixWaveFormat) + 65535;

bool IdChar(uint8_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Reads four bytes at position and tells whether they can name a chunk.
bool LooksLikeChunkId(HMMIO h, int64_t position)
{
    uint8_t id[4];
    if (mmioSeek(h, position, SEEK_SET) != position || mmioRead(h, id, 4) != 4) return false;
    return IdChar(id[0]) && IdChar(id[1]) && IdChar(id[2]) && IdChar(id[3]);
}

bool Matches(const MMCKINFO &found, const MMCKINFO &wanted, uint32_t flags)
{
    if (flags & MMIO_FINDRIFF) return found.ckid == FOURCC_RIFF && found.fccType == wanted.fccType;
    if (flags & MMIO_FINDLIST) return found.ckid == FOURCC_LIST && found.fccType == wanted.fccType;
    if (flags & MMIO_FINDCHUNK) return found.ckid == wanted.ckid;
    return true;
}

// The PCM format the stored format decodes to, when it is PCM itself.
RixWaveFormat PlainPcmOut(const RixWaveFormat *in)
{
    RixWaveFormat out = *in;
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.cbSize = 0;
    // Samples of 12 or 20 bits sit in whole bytes: read them as the container.
    if (out.nChannels > 0 && out.nBlockAlign % out.nChannels == 0 && out.wBitsPerSample % 8 != 0) {
        const int32_t container = out.nBlockAlign / out.nChannels * 8;
        if (container > out.wBitsPerSample) out.wBitsPerSample = static_cast<uint16_t>(container);
    }
    return out;
}

// The PCM frames the whole data decodes to, asked of a stream opened for a
// moment.  Very long data is measured on a part of whole blocks and scaled,
// as the manager's sizes are 32-bit.
int64_t MeasurePcmFrames(const RixWaveFormat *in, const RixWaveFormat &out, int64_t rawTotal)
{
    HACMSTREAM s = nullptr;
    MMRESULT r = acmStreamOpen(&s, nullptr, in, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locAcmOpen);
    const int64_t ba = in->nBlockAlign;
    constexpr int64_t PartBytes = 64 * 1024 * 1024;
    const int64_t partBlocks = std::max<int64_t>(1, PartBytes / ba);
    const int64_t blocks = std::min(rawTotal, partBlocks);
    uint32_t size = 0;
    r = acmStreamSize(s, static_cast<uint32_t>(blocks * ba), &size, ACM_STREAMSIZEF_SOURCE);
    const MMRESULT rc = acmStreamClose(s, 0);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locAcmSize);
    ErrRaise(ecAcm, static_cast<int32_t>(rc), locAcmClose);
    const int64_t frames = size / out.nBlockAlign;
    if (blocks == rawTotal || blocks == 0) return frames;
    return static_cast<int64_t>(static_cast<double>(frames) * rawTotal / blocks);
}

// The data rate of MPEG layer III data from its first frame header, for
// files that state none (0 bytes per second).  0 when no header is found.
uint32_t Mp3BytesPerSecond(HMMIO h, const MMCKINFO &data)
{
    static constexpr uint16_t V1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr uint16_t V2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    uint8_t head[4096];
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(sizeof(head), data.cksize));
    if (mmioSeek(h, data.dwDataOffset, SEEK_SET) != data.dwDataOffset) return 0;
    const int32_t n = mmioRead(h, head, want);
    for (int32_t i = 0; i + 4 <= n; ++i) {
        if (head[i] != 0xFF || (head[i + 1] & 0xE0) != 0xE0) continue;
        const int version = (head[i + 1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
        const int layer = (head[i + 1] >> 1) & 3;    // 1: layer III
        const int index = head[i + 2] >> 4;
        if (version == 1 || layer != 1) continue;
        const uint32_t kbps = version == 3 ? V1[index] : V2[index];
        if (kbps) return kbps * 125;
    }
    return 0;
}

// Releases the record on an error path: a file being written is dropped.
void FreeRecord(WavFile *wf)
{
    if (wf->Handle) mmioAbandon(wf->Handle);
    WaveConvertRelease_(wf->Conv);
    SndStreamFree(wf->sl);
    *wf = WavFile{};
}

}  // namespace

void ReadIntoExtra_(HMMIO h, const MMCKINFO *chunk, const MMCKINFO *parent)
{
    TraceScope scope("FF_WAV.ReadIntoExtra_");
    // The chunk is passed over, not buffered: only its bounds are checked.
    const int64_t end = chunk->dwDataOffset + chunk->cksize;
    if (parent && end > parent->dwDataOffset + parent->cksize) ErrRaise(WavErr::Read, locExtraShort);
}

MMRESULT FindChunkAndKeepExtras_(HMMIO h, MMCKINFO *chunk, const MMCKINFO *parent, uint32_t flags)
{
    TraceScope scope("FF_WAV.FindChunkAndKeepExtras_");
    const int64_t end = parent ? parent->dwDataOffset + parent->cksize : INT64_MAX;
    for (;;) {
        const int64_t at = mmioSeek(h, 0, SEEK_CUR);
        if (at < 0 || at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO c{};
        const MMRESULT r = mmioDescend(h, &c, nullptr, 0);
        if (r != 0) return r;
        if (Matches(c, *chunk, flags)) {
            *chunk = c;
            return 0;
        }
        ReadIntoExtra_(h, &c, parent);
        int64_t next = c.dwDataOffset + c.cksize + (c.cksize & 1);
        // Some writers leave out the pad byte after an odd chunk.
        if ((c.cksize & 1) && next + 8 <= end && !LooksLikeChunkId(h, next) && LooksLikeChunkId(h, next - 1)) --next;
        if (mmioSeek(h, next, SEEK_SET) != next) return MMIOERR_CANNOTSEEK;
    }
}

void WAVAbort_(WavFile *wf, int32_t location)
{
    TraceScope scope("FF_WAV.WAVAbort_");
    WAVClose(wf);
    ErrRaise(WavErr::Open, location);
    MonAbort();
}

namespace {
void OpenBody(WavFile *wf, const std::string &name);
}  // namespace

void WAVOpen(WavFile *wf, const std::string &name)
{
    Monitored("FF_WAV.WAVOpen", [&] {
        if (!wf) ErrRaise(WavErr::Open, locOpen);
        *wf = WavFile{};
        try {
            OpenBody(wf, name);
        } catch (...) {
            // The frame releases the handle and the blocks: forget them.
            *wf = WavFile{};
            throw;
        }
    });
}

namespace {

void OpenBody(WavFile *wf, const std::string &name)
{
    wf->Handle = mmioOpenA(name.c_str(), nullptr, MMIO_READ);
    if (!wf->Handle) ErrRaise(WavErr::Open, locOpen);
    HMMIO h = wf->Handle;

    MMCKINFO riff{};
    if (mmioDescend(h, &riff, nullptr, 0) != 0 || riff.ckid != FOURCC_RIFF || riff.fccType != IdWave)
        WAVAbort_(wf, locNotRiff);
    // Chunks are looked for up to the end of the file: RIFF sizes of cut
    // or streamed files are often wrong.
    const int64_t fileSize = mmioSeek(h, 0, SEEK_END);
    MMCKINFO body{};
    body.dwDataOffset = riff.dwDataOffset + 4;
    body.cksize = static_cast<uint32_t>(std::clamp<int64_t>(fileSize - body.dwDataOffset, 0, UINT32_MAX));

    // "fmt ", wherever it stands.
    MMCKINFO fmt{};
    fmt.ckid = IdFmt;
    if (mmioSeek(h, body.dwDataOffset, SEEK_SET) != body.dwDataOffset ||
        FindChunkAndKeepExtras_(h, &fmt, &body, MMIO_FINDCHUNK) != 0)
        WAVAbort_(wf, locNoFmt);
    // At least the 16 bytes of a plain format; room for the extra size
    // field is always there, and the extra size is cut to what was stored.
    if (fmt.cksize < 16) WAVAbort_(wf, locFmtRead);
    const int64_t stored = std::min<int64_t>(fmt.cksize, MaxFormatBytes);
    const int64_t blockSize = std::max<int64_t>(stored, sizeof(RixWaveFormat));
    MemAlloc(wf->sl.InFormat, blockSize, locInFormat, "FF_WAV.WAVOpen.wf.sl.InFormat");
    std::memset(wf->sl.InFormat, 0, static_cast<size_t>(blockSize));
    wf->sl.InFormatSize = static_cast<int32_t>(stored);
    // The block holds the stored bytes (the codec data after the header is
    // passed on as it is); the header fields are read from them one by one.
    auto *bytes = reinterpret_cast<uint8_t *>(wf->sl.InFormat);
    if (mmioRead(h, bytes, static_cast<int32_t>(stored)) != stored) WAVAbort_(wf, locFmtRead);
    RixWaveFormat *in = wf->sl.InFormat;
    ByteReader fields(bytes, stored, {ecWav, 3, locFmtRead});
    SndGetFormat(fields, *in);
    in->cbSize = static_cast<uint16_t>(std::min<int64_t>(in->cbSize, std::max<int64_t>(0, stored - 18)));
    mmioAscend(h, &fmt, 0);

    // "data", before or after "fmt ".
    MMCKINFO data{};
    data.ckid = IdData;
    if (mmioSeek(h, body.dwDataOffset, SEEK_SET) != body.dwDataOffset ||
        FindChunkAndKeepExtras_(h, &data, &body, MMIO_FINDCHUNK) != 0)
        WAVAbort_(wf, locNoData);
    // Data cut short by the end of the file: what is there is read.
    data.cksize = static_cast<uint32_t>(
        std::clamp<int64_t>(std::min<int64_t>(data.cksize, fileSize - data.dwDataOffset), 0, UINT32_MAX));
    mmioAscend(h, &data, 0);
    wf->DataChunk = data;

    const uint16_t tag = acmEffectiveTag(in);
    if (in->nBlockAlign == 0 && (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT))
        in->nBlockAlign = static_cast<uint16_t>(in->nChannels * ((in->wBitsPerSample + 7) / 8));
    if (in->nBlockAlign == 0) WAVAbort_(wf, locBlockAlign);
    wf->sl.RawTotal = data.cksize / in->nBlockAlign;
    wf->PcmTotal = wf->sl.RawTotal;
    if (tag == WAVE_FORMAT_MPEGLAYER3 && static_cast<int32_t>(in->nAvgBytesPerSec) <= 0)
        in->nAvgBytesPerSec = Mp3BytesPerSecond(h, data);
    if (static_cast<int32_t>(in->nAvgBytesPerSec) <= 0)
        in->nAvgBytesPerSec = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(in->nSamplesPerSec) * in->nBlockAlign, INT32_MAX));

    RixWaveFormat out{};
    if (tag == WAVE_FORMAT_PCM) {
        out = PlainPcmOut(in);
        wf->sl.Ratio = 1.0;
    } else {
        out.wFormatTag = WAVE_FORMAT_PCM;
        if (acmFormatSuggest(nullptr, in, &out, sizeof(out), ACM_FORMATSUGGESTF_WFORMATTAG) != 0) {
            // No decoder: the file stays open but cannot be read.
            wf->sl.OutFormat = RixWaveFormat{};
            wf->sl.Ratio = 1.0;
            return;
        }
        if (wf->sl.RawTotal > 0)
            wf->PcmTotal = MeasurePcmFrames(in, out, wf->sl.RawTotal);
        else
            wf->PcmTotal = 0;
        wf->sl.Ratio = wf->sl.RawTotal > 0 ? static_cast<double>(wf->PcmTotal) / wf->sl.RawTotal : 0.0;
        if (!(wf->sl.Ratio > 0) || !std::isfinite(wf->sl.Ratio)) wf->sl.Ratio = 1.0;
    }
    wf->sl.OutFormat = out;
    // Readable only when a conversion can be opened for the pair (or none
    // is needed): damaged PCM headers are caught here, not at the first read.
    if (SndFixFormat(&wf->sl.OutFormat) &&
        (!SndFormatDiffers(in, &wf->sl.OutFormat) ||
         acmStreamOpen(nullptr, nullptr, in, &wf->sl.OutFormat, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) == 0)) {
        wf->ConvPending = true;
        wf->Readable = true;
    }
    if (mmioSeek(h, data.dwDataOffset, SEEK_SET) != data.dwDataOffset) ErrRaise(WavErr::Seek, locOpenSeek);
}

}  // namespace

void WAVLoad_(void *context, uint8_t *&buffer, int32_t wanted, int32_t &bytes, int32_t &units)
{
    Monitored("FF_WAV.WAVLoad_", [&] {
        bytes = units = 0;
        auto *wf = static_cast<WavFile *>(context);
        const int64_t ba = wf->sl.InFormat->nBlockAlign;
        // Whole blocks only: a block cut in two would be lost to the decoder.
        const int64_t remaining = std::max<int64_t>(0, wf->DataChunk.cksize - wf->sl.RawRead * ba) / ba * ba;
        const int64_t second =
            std::max<int64_t>(1, std::min<int64_t>(wf->sl.InFormat->nAvgBytesPerSec, MaxReadBytes) / ba) * ba;
        const int64_t n = std::min(remaining, second);
        if (n <= 0) return;
        MemAlloc(buffer, n, locReadBuf, "FF_WAV.WAVLoad_.temp_buf");
        const int32_t got = mmioRead(wf->Handle, buffer, static_cast<int32_t>(n));
        if (got <= 0) ErrRaise(WavErr::Read, locReadNone);
        units = static_cast<int32_t>(got / ba);
        bytes = static_cast<int32_t>(units * ba);
    });
}

void WAVSeek(WavFile *wf, int32_t position)
{
    Monitored("FF_WAV.WAVSeek", [&] {
        if (!wf || !wf->Handle || wf->Writing) return;
        if (position < 0) position = 0;
        const int64_t total = wf->sl.RawTotal;
        const double ratio = wf->sl.Ratio > 0 ? wf->sl.Ratio : 1.0;
        const int64_t b = static_cast<int64_t>(position / ratio);
        bool atEnd = false;
        if (b < total) {
            wf->sl.RawRead = b;
            wf->SndPos = position;
        } else {
            // Past the end: nothing more to deliver (not the last block again).
            wf->sl.RawRead = total;
            wf->SndPos = std::max<int64_t>(wf->PcmTotal, 0);
            atEnd = true;
        }
        const int64_t target = wf->DataChunk.dwDataOffset + wf->sl.RawRead * wf->sl.InFormat->nBlockAlign;
        if (mmioSeek(wf->Handle, target, SEEK_SET) != target) ErrRaise(WavErr::Seek, locSeek);
        wf->sl.FillSize = wf->sl.ReadPos = 0;
        wf->sl.End = atEnd;
        if (wf->ConvOpen) {
            wf->ConvOpen = false;
            WaveConvertDone(wf->Conv);
        }
        wf->ConvPending = wf->Readable;
    });
}

void WAVLoad(WavFile *wf, SndBuf *snd, int32_t start, int32_t flags, int32_t count)
{
    Monitored("FF_WAV.WAVLoad", [&] {
        if (!snd) ErrRaise(AudErr::General, locLoadNil);
        if (!wf || !wf->Handle) ErrRaise(WavErr::Read, locLoadNotOpen);
        if (!wf->Writing && (!(flags & 1) || start != wf->SndPos)) WAVSeek(wf, start);
        snd->Samples = 0;
        if (wf->Writing || !wf->Readable) return;
        if (wf->sl.End && wf->sl.FillSize - wf->sl.ReadPos <= 0) return;
        if (wf->ConvPending) {
            WaveConvertInit(wf->Conv, wf->sl.InFormat, &wf->sl.OutFormat);
            wf->ConvPending = false;
            wf->ConvOpen = true;
        }
        SndLoad(wf, wf->Conv, wf->sl, &WAVLoad_, count, snd);
        wf->SndPos += snd->Samples;
    });
}

void WAVCreate(WavFile *wf, const std::string &name)
{
    Monitored("FF_WAV.WAVCreate", [&] {
        if (!wf) ErrRaise(WavErr::Create, locCreate);
        *wf = WavFile{};
        wf->Handle = mmioOpenA(name.c_str(), nullptr, MMIO_CREATE | MMIO_WRITE);
        if (!wf->Handle) ErrRaise(WavErr::Create, locCreate);
        wf->Writing = true;
    });
}

void WAVSave(WavFile *wf, SndBuf *snd)
{
    Monitored("FF_WAV.WAVSave", [&] {
        if (!wf || !wf->Writing || !wf->Handle) return;
        if (!snd) ErrRaise(AudErr::General, locSaveNil);
        if (!wf->Started) {
            RixWaveFormat out = snd->Format;
            out.cbSize = 0;
            if (out.wFormatTag != WAVE_FORMAT_PCM || !SndFixFormat(&out))
                ErrRaise(AudErr::InvalidFormat, locSaveFormat);
            wf->sl.OutFormat = out;
            wf->DataChunk.dwDataOffset = WavDataOffset;
            wf->DataSize = 0;
            // The header goes first with sizes that readers take as "to the
            // end of the file": a file cut short (a process killed while it
            // writes) reads up to its last whole block.  Close writes the
            // real sizes.
            uint8_t head[WavDataOffset];
            ByteWriter w(head, sizeof head, {ecWav, 4, locSaveHeader});
            w.Bytes("RIFF", 4);
            w.u32le(WavOpenSize);
            w.Bytes("WAVE", 4);
            w.Bytes("fmt ", 4);
            w.u32le(SndFormatBytes);
            SndPutFormat(w, out);
            w.Bytes("data", 4);
            w.u32le(WavOpenSize);
            if (mmioSeek(wf->Handle, 0, SEEK_SET) != 0) ErrRaise(WavErr::Seek, locSaveSeek);
            if (mmioWrite(wf->Handle, head, sizeof head) != static_cast<int32_t>(sizeof head))
                ErrRaise(WavErr::Write, locSaveHeader);
            wf->Started = true;
        }
        if (snd->Samples <= 0) return;
        // A buffer in another format is brought to the file's format: its
        // bytes written as they are would be noise.
        SndBuf temp{};
        const SndBuf *from = snd;
        RixWaveFormat given = snd->Format;
        given.cbSize = 0;
        if (!SndFixFormat(&given) || SndFormatDiffers(&given, &wf->sl.OutFormat)) {
            SndConvert(snd, &temp, &wf->sl.OutFormat);
            from = &temp;
        }
        const int64_t bytes = static_cast<int64_t>(from->Samples) * wf->sl.OutFormat.nBlockAlign;
        if (bytes > from->AllocSize || !from->SndData) ErrRaise(AudErr::General, locSaveBuffer);
        // RIFF sizes are 32-bit.
        if (WavDataOffset - 8 + wf->DataSize + bytes + 1 > UINT32_MAX) ErrRaise(WavErr::Write, locSaveFull);
        if (mmioWrite(wf->Handle, from->SndData, static_cast<int32_t>(bytes)) != bytes)
            ErrRaise(WavErr::Write, locSaveWrite);
        wf->SndPos += from->Samples;
        wf->DataSize += bytes;
        SndFree(&temp);
    });
}

void WAVClose(WavFile *wf)
{
    Monitored("FF_WAV.WAVClose", [&] {
        if (!wf || !wf->Handle) return;
        // The record is released whatever happens: a header that cannot be
        // completed must not leave the file open.
        try {
            HMMIO h = wf->Handle;
            if (wf->Writing) {
                auto check = [](MMRESULT r, int32_t location) { ErrRaise(ecWinMM, static_cast<int32_t>(r), location); };
                if (mmioSeek(h, 0, SEEK_SET) != 0) ErrRaise(WavErr::Seek, locCloseSeek);
                MMCKINFO riff{};
                riff.fccType = IdWave;
                check(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), locCloseRiff);
                MMCKINFO fmt{};
                fmt.ckid = IdFmt;
                fmt.cksize = SndFormatBytes;
                check(mmioCreateChunk(h, &fmt, 0), locCloseFmt);
                uint8_t fmtBytes[SndFormatBytes];
                ByteWriter w(fmtBytes, sizeof fmtBytes, {ecWav, 4, locCloseFmtWrite});
                SndPutFormat(w, wf->sl.OutFormat);
                if (mmioWrite(h, fmtBytes, sizeof fmtBytes) != sizeof fmtBytes)
                    ErrRaise(WavErr::Write, locCloseFmtWrite);
                check(mmioAscend(h, &fmt, 0), locCloseFmtUp);
                MMCKINFO data{};
                data.ckid = IdData;
                data.cksize = static_cast<uint32_t>(wf->DataSize);
                check(mmioCreateChunk(h, &data, 0), locCloseData);
                if (mmioSeek(h, wf->DataSize, SEEK_CUR) != WavDataOffset + wf->DataSize)
                    ErrRaise(WavErr::Seek, locCloseDataSkip);
                check(mmioAscend(h, &data, 0), locCloseDataUp);
                check(mmioAscend(h, &riff, 0), locCloseRiffUp);
                check(mmioFlush(h, 0), locCloseFlush);
            } else if (wf->ConvOpen) {
                wf->ConvOpen = false;
                WaveConvertDone(wf->Conv);
            }
            const MMRESULT r = mmioClose(h, 0);
            wf->Handle = nullptr;
            FreeRecord(wf);
            ErrRaise(ecWinMM, static_cast<int32_t>(r), locCloseHandle);
        } catch (...) {
            FreeRecord(wf);
            throw;
        }
    });
}

void WAVInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_WAV.WAVInfo", [&] {
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        info.FileSize = FSize(file);
        FClose(file);
        WavFile wf{};
        WAVOpen(&wf, name);
        std::memcpy(&info.WaveFmt, wf.sl.InFormat, sizeof(RixWaveFormat));
        info.WavePCM = wf.sl.OutFormat;
        info.HasAudio = FFFlag(wf.sl.RawTotal > 0);
        info.SampleCount = static_cast<int32_t>(std::min<int64_t>(wf.PcmTotal, INT32_MAX));
        FFSetText(info.AudioCodec, WaveTagName(wf.sl.InFormat->wFormatTag));
        info.AudioReadable = FFFlag(wf.Readable);
        WAVClose(&wf);
    });
}

bool WAVProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, "RIFF") && FmtHeadIs(head, 8, "WAVE");
}

namespace {

WavFile *Rec(void *rec)
{
    return static_cast<WavFile *>(rec);
}
const WavFile *Rec(const void *rec)
{
    return static_cast<const WavFile *>(rec);
}

}  // namespace

const MovieModule WavMovieModule = {
    fidWAV,
    sizeof(WavFile),
    "DadOrov.MviOpen.mf.WAV",
    "DadOrov.MviCreate.mf.WAV",
    [](const std::string &name, FmtInfo &info) { WAVInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { WAVOpen(Rec(rec), name); },
    nullptr,
    [](void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count) {
        WAVLoad(Rec(rec), snd, start, mode, count);
    },
    [](void *rec, const std::string &name, double, int32_t, int32_t) { WAVCreate(Rec(rec), name); },
    nullptr,
    [](void *rec, SndBuf *snd) { WAVSave(Rec(rec), snd); },
    nullptr,
    [](void *rec) { WAVClose(Rec(rec)); },
    [](const void *) -> int32_t { return 0; },
    [](const void *) -> int32_t { return 0; },
    [](const void *rec) -> int32_t { return static_cast<int32_t>(std::min<int64_t>(Rec(rec)->SndPos, INT32_MAX)); },
    [](const void *rec) { return Rec(rec)->Writing; },
};

}  // namespace rix
