// Writing AVI files.
//
// Layout: "RIFF" "AVI " with room for the header list at the start (written
// when the file is completed, the rest of the room a "JUNK" chunk), the
// extra chunks given before the first data, "LIST" "movi" with the chunks
// in the order they are written, "idx1".  When the RIFF form would pass the
// RIFF limit the file goes on in "RIFF" "AVIX" forms; each form then ends
// its "movi" list with an OpenDML standard index per stream ("ix00"), and
// the header gets a super index per stream ("indx") and the total frame
// count ("odml" "dmlh").  The first form keeps its idx1 for readers that
// know no OpenDML.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "platform/vfw/vfw_internal.h"

namespace rix::platform {

namespace {

constexpr int64_t SuperIndexMax = 256;  // RIFF forms a file can have
constexpr int64_t SuperIndexBytes = 8 + AviIndexHeaderBytes + 16 * SuperIndexMax;
constexpr int64_t MainHeaderBytes = 56;
constexpr int64_t StreamHeaderBytes = 56;
constexpr int64_t DmlhBytes = 248;
constexpr int64_t OdmlBytes = 12 + 8 + DmlhBytes;
// Audio held back for interleaving beyond this is written at once.
constexpr int64_t PendingMax = 8 * 1024 * 1024;

// Bytes assembled little-endian.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void raw(const void *p, size_t n)
    {
        b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void pad()
    {
        if (b.size() & 1) u8(0);
    }
    // A chunk: identifier, size (patched by End), data.
    size_t Begin(FOURCC id)
    {
        u32(id);
        const size_t at = b.size();
        u32(0);
        return at;
    }
    void End(size_t at)
    {
        const uint32_t n = static_cast<uint32_t>(b.size() - at - 4);
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
        pad();
    }
};

bool WriteAt(AviFileObj &f, int64_t offset, const void *data, int64_t count)
{
    if (count <= 0) return true;
    if (!FTracked(f.file)) return false;
    ErrLockGuard lock;
    if (FPos(f.file) != offset && FSeek(f.file, offset) != 0) return false;
    return FWrite(f.file, data, count) == 0;
}

// Appends at the end of what was written.
bool Append(AviFileObj &f, const void *data, int64_t count)
{
    if (!WriteAt(f, f.pos, data, count)) return false;
    f.pos += count;
    return true;
}

HRESULT Fail(AviFileObj &f)
{
    f.failed = true;
    return AVIERR_FILEWRITE;
}

void PatchU32(AviFileObj &f, int64_t offset, uint32_t v, bool &ok)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    ok = ok && WriteAt(f, offset, b, 4);
}

bool IsVideo(const AviStreamObj &s)
{
    return s.info.fccType == streamtypeVIDEO;
}

AviStreamObj *VideoOf(AviFileObj &f)
{
    for (auto &s : f.streams)
        if (IsVideo(*s)) return s.get();
    return nullptr;
}

// Opens the file and lays out the start of the first RIFF form.
HRESULT StartMovi(AviFileObj &f)
{
    if (f.moviStarted) return AVIERR_OK;
    if (!f.file) {
        ErrLockGuard lock;
        int32_t h = 0;
        if (FOpen(h, f.name, fmCreate | fmWrite) != 0) return AVIERR_FILEOPEN;
        f.file = h;
    }
    int64_t hdrl = 12 + 8 + MainHeaderBytes;
    for (auto &s : f.streams) {
        s->w.strlReserve = AviStrlReserve_(static_cast<int64_t>(s->format.size()));
        hdrl += s->w.strlReserve;
    }
    // Room for a stream created later (the audio of a movie often is).
    hdrl += AviStrlReserve_(AviLateFormatMax) + OdmlBytes;
    f.headerReserve = hdrl + 8;  // and a JUNK header for what stays unused
    Bytes start;
    start.u32(FOURCC_RIFF);
    start.u32(0);
    start.u32(IdAvi);
    start.u32(IdJunk);
    start.u32(static_cast<uint32_t>(f.headerReserve - 8));
    start.zeros(static_cast<size_t>(f.headerReserve - 8));
    for (AviExtraChunk &x : f.extras) {
        const size_t at = start.Begin(x.ckid);
        start.raw(x.bytes.data(), x.bytes.size());
        start.End(at);
        x.bytes.clear();
        x.size = 0;  // written
    }
    f.moviStart = static_cast<int64_t>(start.b.size());
    start.u32(FOURCC_LIST);
    start.u32(0);
    start.u32(IdMovi);
    f.riffStart = 0;
    f.pos = 0;
    f.riffCount = 1;
    f.moviStarted = true;
    if (!Append(f, start.b.data(), static_cast<int64_t>(start.b.size()))) return Fail(f);
    return AVIERR_OK;
}

// The bytes the current form still needs for its indexes.
int64_t IndexOverhead(const AviFileObj &f)
{
    int64_t n = 0;
    for (const auto &s : f.streams)
        if (!s->w.riffEntries.empty() || s->w.dataWritten)
            n += 8 + AviIndexHeaderBytes + 8 * (int64_t(s->w.riffEntries.size()) + 1);
    if (f.riffCount == 1) n += 8 + 16 * (int64_t{f.idx1Entries} + 1);
    return n;
}

// Writes the standard indexes of the current form into its "movi" list.
bool WriteStdIndexes(AviFileObj &f)
{
    for (auto &sp : f.streams) {
        AviStreamObj &s = *sp;
        if (s.w.riffEntries.empty()) continue;
        if (static_cast<int64_t>(s.w.super.size()) >= SuperIndexMax) return false;
        const int64_t base = s.w.riffEntries.front().offset - 8;
        Bytes b;
        const size_t at = b.Begin(s.w.indexId);
        b.u16(2);  // longs per entry
        b.u8(0);   // sub type
        b.u8(1);   // index of chunks
        b.u32(static_cast<uint32_t>(s.w.riffEntries.size()));
        b.u32(s.w.chunkId);
        b.u64(static_cast<uint64_t>(base));
        b.u32(0);
        for (const AviStdEntry &e : s.w.riffEntries) {
            b.u32(static_cast<uint32_t>(e.offset - base));
            b.u32(e.size);
        }
        b.End(at);
        s.w.super.push_back({f.pos, static_cast<uint32_t>(b.b.size()), static_cast<uint32_t>(s.w.riffDuration)});
        if (!Append(f, b.b.data(), static_cast<int64_t>(b.b.size()))) return false;
        s.w.riffEntries.clear();
        s.w.riffDuration = 0;
    }
    return true;
}

// Closes the current form: its "movi" list, idx1 for the first, its size.
bool CloseRiff(AviFileObj &f)
{
    bool ok = true;
    if (f.openDml) ok = WriteStdIndexes(f);
    PatchU32(f, f.moviStart + 4, static_cast<uint32_t>(f.pos - f.moviStart - 8), ok);
    if (f.riffCount == 1) {
        Bytes b;
        b.u32(IdIdx1);
        b.u32(static_cast<uint32_t>(f.idx1.size()));
        ok = ok && Append(f, b.b.data(), 8) && Append(f, f.idx1.data(), static_cast<int64_t>(f.idx1.size()));
        if (AviStreamObj *v = VideoOf(f)) f.firstRiffFrames = v->w.samples;
        f.idx1.clear();
        f.idx1.shrink_to_fit();
    }
    PatchU32(f, f.riffStart + 4, static_cast<uint32_t>(f.pos - f.riffStart - 8), ok);
    return ok;
}

HRESULT NewRiff(AviFileObj &f)
{
    f.openDml = true;
    if (!CloseRiff(f)) return Fail(f);
    Bytes b;
    b.u32(FOURCC_RIFF);
    b.u32(0);
    b.u32(IdAvix);
    b.u32(FOURCC_LIST);
    b.u32(0);
    b.u32(IdMovi);
    f.riffStart = f.pos;
    f.moviStart = f.pos + 12;
    ++f.riffCount;
    if (!Append(f, b.b.data(), static_cast<int64_t>(b.b.size()))) return Fail(f);
    return AVIERR_OK;
}

FOURCC ChunkIdOf(const AviStreamObj &s)
{
    if (IsVideo(s)) {
        BITMAPINFO bi{};
        const bool raw =
            BIParse(s.format.data(), static_cast<int64_t>(s.format.size()), bi) && bi.bmiHeader.biCompression == BI_RGB;
        return AviChunkId_(s.number, 'd', raw ? 'b' : 'c');
    }
    if (s.info.fccType == streamtypeAUDIO) return AviChunkId_(s.number, 'w', 'b');
    return AviChunkId_(s.number, 't', 'x');
}

// Writes one chunk of the stream at the end of the current "movi" list.
HRESULT PutChunk(AviStreamObj &s, FOURCC id, const void *data, uint32_t size, uint32_t flags, bool timed,
                 int64_t samples)
{
    AviFileObj &f = *s.file;
    const int64_t bytes = 8 + int64_t{size} + (size & 1);
    if (f.pos - f.riffStart + bytes + IndexOverhead(f) > f.riffLimit && f.pos > f.moviStart + 12) {
        for (auto &o : f.streams)
            if (static_cast<int64_t>(o->w.super.size()) + 1 >= SuperIndexMax && !o->w.riffEntries.empty())
                return AVIERR_BADSIZE;
        const HRESULT r = NewRiff(f);
        if (r != AVIERR_OK) return r;
    }
    const int64_t at = f.pos;
    uint8_t head[8];
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<uint8_t>(id >> (8 * i));
        head[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    static constexpr uint8_t zero = 0;
    if (!Append(f, head, 8) || !Append(f, data, size) || ((size & 1) && !Append(f, &zero, 1))) return Fail(f);
    if (f.riffCount == 1) {
        Bytes e;
        e.u32(id);
        e.u32(flags);
        e.u32(static_cast<uint32_t>(at - (f.moviStart + 8)));
        e.u32(size);
        f.idx1.insert(f.idx1.end(), e.b.begin(), e.b.end());
        ++f.idx1Entries;
    }
    if (timed) {
        s.w.riffEntries.push_back({at + 8, size | ((flags & AVIIF_KEYFRAME) ? 0 : AviNotKeyFrameBit)});
        s.w.riffDuration += samples;
        s.w.samples += samples;
        s.w.maxChunk = std::max(s.w.maxChunk, size);
    }
    return AVIERR_OK;
}

double SecondsOf(const AviStreamObj &s, int64_t samples)
{
    return s.info.dwRate ? static_cast<double>(samples) * s.info.dwScale / s.info.dwRate : 0.0;
}

// Writes pending audio: all of it (flush), or as far as the video written
// so far and one interleave period ahead of it need.
HRESULT EmitAudio(AviStreamObj &a, bool flush)
{
    AviFileObj &f = *a.file;
    AviStreamObj *v = VideoOf(f);
    const int64_t ss = a.info.dwSampleSize;
    if (ss <= 0) return AVIERR_OK;
    const double perSecond = a.info.dwScale ? static_cast<double>(a.info.dwRate) / a.info.dwScale : 0.0;
    // Pieces of the interleave value's worth of frames (a second for sound
    // without video).
    double period = 1.0;
    if (v && v->info.dwRate && v->info.dwScale) period = f.interleave * SecondsOf(*v, 1);
    const int64_t piece = std::max<int64_t>(1, static_cast<int64_t>(period * perSecond));
    size_t used = 0;
    int64_t usedSamples = 0;
    HRESULT r = AVIERR_OK;
    while (a.w.pendingSamples - usedSamples > 0) {
        if (!flush && v && static_cast<int64_t>(a.w.pending.size() - used) <= PendingMax) {
            const double due = SecondsOf(*v, v->w.samples) + period;
            if (SecondsOf(a, a.w.samples) >= due - 1e-9) break;
        }
        const int64_t n = std::min(piece, a.w.pendingSamples - usedSamples);
        const uint32_t bytes = static_cast<uint32_t>(n * ss);
        r = PutChunk(a, a.w.chunkId, a.w.pending.data() + used, bytes, AVIIF_KEYFRAME, true, n);
        if (r != AVIERR_OK) break;
        used += bytes;
        usedSamples += n;
    }
    a.w.pending.erase(a.w.pending.begin(), a.w.pending.begin() + static_cast<std::ptrdiff_t>(used));
    a.w.pendingSamples -= usedSamples;
    return r;
}

HRESULT EmitAllAudio(AviFileObj &f, bool flush)
{
    for (auto &s : f.streams)
        if (s->info.fccType == streamtypeAUDIO && s->w.pendingSamples > 0) {
            const HRESULT r = EmitAudio(*s, flush);
            if (r != AVIERR_OK) return r;
        }
    return AVIERR_OK;
}

HRESULT Begin(AviStreamObj &s)
{
    AviFileObj &f = *s.file;
    if (f.failed || f.ended) return AVIERR_FILEWRITE;
    const HRESULT r = StartMovi(f);
    if (r != AVIERR_OK) return r;
    if (!s.w.dataWritten) {
        s.w.chunkId = ChunkIdOf(s);
        s.w.palId = AviChunkId_(s.number, 'p', 'c');
        s.w.indexId =
            mmioFOURCC('i', 'x', static_cast<char>('0' + s.number / 10), static_cast<char>('0' + s.number % 10));
        s.w.dataWritten = true;
    }
    return AVIERR_OK;
}

void PutStreamHeader(Bytes &b, const AviStreamObj &s)
{
    const AVISTREAMINFO &i = s.info;
    const size_t at = b.Begin(IdStrh);
    b.u32(i.fccType);
    b.u32(i.fccHandler);
    b.u32(i.dwFlags | (s.w.palChanges ? AVISF_VIDEO_PALCHANGES : 0));
    b.u16(i.wPriority);
    b.u16(i.wLanguage);
    b.u32(0);  // initial frames
    b.u32(i.dwScale);
    b.u32(i.dwRate);
    b.u32(i.dwStart);
    b.u32(static_cast<uint32_t>(std::min<int64_t>(s.w.samples + s.w.pendingSamples, UINT32_MAX)));
    b.u32(std::max(i.dwSuggestedBufferSize, s.w.maxChunk));
    b.u32(i.dwQuality);
    b.u32(i.dwSampleSize);
    b.u16(static_cast<uint16_t>(i.rcFrame.left));
    b.u16(static_cast<uint16_t>(i.rcFrame.top));
    b.u16(static_cast<uint16_t>(i.rcFrame.right));
    b.u16(static_cast<uint16_t>(i.rcFrame.bottom));
    b.End(at);
}

void PutSuperIndex(Bytes &b, const AviStreamObj &s, bool openDml)
{
    if (!openDml) {
        b.u32(IdJunk);
        b.u32(static_cast<uint32_t>(SuperIndexBytes - 8));
        b.zeros(static_cast<size_t>(SuperIndexBytes - 8));
        return;
    }
    const size_t at = b.Begin(IdIndx);
    b.u16(4);  // longs per entry
    b.u8(0);
    b.u8(0);  // index of indexes
    b.u32(static_cast<uint32_t>(s.w.super.size()));
    b.u32(s.w.chunkId);
    b.zeros(12);
    for (const AviSuperEntry &e : s.w.super) {
        b.u64(static_cast<uint64_t>(e.offset));
        b.u32(e.size);
        b.u32(e.duration);
    }
    b.zeros(static_cast<size_t>(16 * (SuperIndexMax - static_cast<int64_t>(s.w.super.size()))));
    b.End(at);
}

// The header list, written into the room left at the start.
bool WriteHeader(AviFileObj &f)
{
    AviStreamObj *v = VideoOf(f);
    Bytes b;
    b.u32(FOURCC_LIST);
    b.u32(0);
    b.u32(IdHdrl);
    {
        uint32_t maxChunk = 0;
        double seconds = 0;
        for (auto &s : f.streams) {
            maxChunk = std::max(maxChunk, s->w.maxChunk);
            seconds = std::max(seconds, SecondsOf(*s, s->w.samples));
        }
        const size_t at = b.Begin(IdAvih);
        const double us = v && v->info.dwRate ? 1e6 * v->info.dwScale / v->info.dwRate : 0.0;
        b.u32(static_cast<uint32_t>(std::llround(us)));
        const double rate = seconds > 0 ? static_cast<double>(f.pos) / seconds : 0.0;
        b.u32(static_cast<uint32_t>(std::min(rate, 4294967295.0)));
        b.u32(0);  // padding granularity
        uint32_t flags = AVIF_HASINDEX | AVIF_TRUSTCKTYPE;
        if (f.streams.size() > 1) flags |= AVIF_ISINTERLEAVED;
        b.u32(flags);
        const int64_t frames = v ? (f.openDml ? f.firstRiffFrames : v->w.samples) : 0;
        b.u32(static_cast<uint32_t>(std::min<int64_t>(frames, UINT32_MAX)));
        b.u32(0);
        b.u32(static_cast<uint32_t>(f.streams.size()));
        b.u32(maxChunk + 8);
        b.u32(v ? static_cast<uint32_t>(std::max<int>(0, v->info.rcFrame.right - v->info.rcFrame.left)) : 0);
        b.u32(v ? static_cast<uint32_t>(std::max<int>(0, v->info.rcFrame.bottom - v->info.rcFrame.top)) : 0);
        b.zeros(16);
        b.End(at);
    }
    for (auto &sp : f.streams) {
        const AviStreamObj &s = *sp;
        const size_t list = b.Begin(FOURCC_LIST);
        b.u32(IdStrl);
        PutStreamHeader(b, s);
        const size_t fmt = b.Begin(IdStrf);
        b.raw(s.format.data(), s.format.size());
        b.End(fmt);
        PutSuperIndex(b, s, f.openDml);
        b.End(list);
    }
    if (f.openDml) {
        const size_t list = b.Begin(FOURCC_LIST);
        b.u32(IdOdml);
        const size_t at = b.Begin(IdDmlh);
        b.u32(static_cast<uint32_t>(std::min<int64_t>(v ? v->w.samples : 0, UINT32_MAX)));
        b.zeros(DmlhBytes - 4);
        b.End(at);
        b.End(list);
    }
    const uint32_t hdrlSize = static_cast<uint32_t>(b.b.size() - 8);
    for (int i = 0; i < 4; ++i) b.b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(hdrlSize >> (8 * i));
    const int64_t rest = f.headerReserve - static_cast<int64_t>(b.b.size());
    if (rest != 0) {
        if (rest < 8) return false;
        b.u32(IdJunk);
        b.u32(static_cast<uint32_t>(rest - 8));
        b.zeros(static_cast<size_t>(rest - 8));
    }
    return WriteAt(f, 12, b.b.data(), static_cast<int64_t>(b.b.size()));
}

}  // namespace

int64_t AviStrlReserve_(int64_t formatSize)
{
    return 12 + 8 + StreamHeaderBytes + 8 + formatSize + (formatSize & 1) + SuperIndexBytes;
}

FOURCC AviChunkId_(int32_t stream, char a, char b)
{
    return mmioFOURCC(static_cast<char>('0' + stream / 10 % 10), static_cast<char>('0' + stream % 10), a, b);
}

int32_t AviChunkStream_(FOURCC ckid)
{
    const int d0 = static_cast<int>(ckid & 0xFF) - '0';
    const int d1 = static_cast<int>((ckid >> 8) & 0xFF) - '0';
    if (d0 < 0 || d0 > 9 || d1 < 0 || d1 > 9) return -1;
    return d0 * 10 + d1;
}

HRESULT AviWriteChunk_(AviStreamObj &s, const void *data, uint32_t size, uint32_t flags, int64_t samples)
{
    HRESULT r = Begin(s);
    if (r != AVIERR_OK) return r;
    if (IsVideo(s)) {
        // The sound that belongs before this frame goes first.
        r = EmitAllAudio(*s.file, false);
        if (r != AVIERR_OK) return r;
    }
    return PutChunk(s, s.w.chunkId, data, size, flags, true, samples);
}

HRESULT AviWritePalChange_(AviStreamObj &s, const BITMAPINFO &bi)
{
    HRESULT r = Begin(s);
    if (r != AVIERR_OK) return r;
    const int32_t n = std::clamp(BIColorCount(bi.bmiHeader), 1, 256);
    Bytes b;
    b.u8(0);                                // first entry
    b.u8(static_cast<uint32_t>(n & 0xFF));  // entries (0: 256)
    b.u16(0);                               // flags
    for (int32_t i = 0; i < n; ++i) {
        b.u8(bi.bmiColors[i].rgbRed);
        b.u8(bi.bmiColors[i].rgbGreen);
        b.u8(bi.bmiColors[i].rgbBlue);
        b.u8(0);
    }
    s.w.palChanges = true;
    return PutChunk(s, s.w.palId, b.b.data(), static_cast<uint32_t>(b.b.size()), AVIIF_NO_TIME, false, 0);
}

HRESULT AviWriteAudio_(AviStreamObj &s, const void *data, uint32_t size, int64_t samples)
{
    HRESULT r = Begin(s);
    if (r != AVIERR_OK) return r;
    // Sound in variable-size pieces is written as it comes.
    if (s.info.dwSampleSize == 0) return PutChunk(s, s.w.chunkId, data, size, AVIIF_KEYFRAME, true, samples);
    const int64_t ss = s.info.dwSampleSize;
    const int64_t whole = size / ss;
    const auto *p = static_cast<const uint8_t *>(data);
    s.w.pending.insert(s.w.pending.end(), p, p + whole * ss);
    s.w.pendingSamples += whole;
    return EmitAudio(s, false);
}

HRESULT AviFinish_(AviFileObj &f)
{
    TraceScope scope("VFW.AviFinish_");
    if (!f.writing || f.ended) return f.failed ? AVIERR_FILEWRITE : AVIERR_OK;
    f.ended = true;
    if (f.failed) return AVIERR_FILEWRITE;
    // A file that never received data gets its streams' headers all the same.
    if (!f.moviStarted && !f.streams.empty()) {
        const HRESULT r = StartMovi(f);
        if (r != AVIERR_OK) return r;
    }
    if (!f.moviStarted) return AVIERR_OK;
    HRESULT r = EmitAllAudio(f, true);
    if (r != AVIERR_OK) return r;
    // Extra chunks given after the data began follow idx1 in a file of one
    // form; a longer file has no place left for them in its first form.
    bool ok = true;
    if (f.riffCount == 1) {
        ok = CloseRiff(f);
        for (AviExtraChunk &x : f.extras) {
            if (x.bytes.empty()) continue;
            Bytes b;
            const size_t at = b.Begin(x.ckid);
            b.raw(x.bytes.data(), x.bytes.size());
            b.End(at);
            ok = ok && Append(f, b.b.data(), static_cast<int64_t>(b.b.size()));
        }
        PatchU32(f, 4, static_cast<uint32_t>(f.pos - 8), ok);
    } else {
        ok = CloseRiff(f);
    }
    ok = ok && WriteHeader(f);
    if (!ok) return Fail(f);
    ErrLockGuard lock;
    int32_t h = f.file;
    f.file = 0;
    FClose(h);
    if (!WarnNone()) {
        WarnClear();
        return Fail(f);
    }
    return AVIERR_OK;
}

}  // namespace rix::platform
