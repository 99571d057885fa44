// Reading AVI files: the RIFF forms, the stream headers and the index.
//
// Every size and offset is checked against the file before it is used: a
// header list, a format or an index larger than what the file holds is
// refused or cut to what is there, and an index entry that points outside
// the file or at another chunk makes the whole index untrusted, so that it
// is rebuilt by scanning the "movi" lists.
#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/error.h"
#include "core/files.h"
#include "platform/vfw/vfw_internal.h"

namespace rix::platform {

namespace {

enum : int32_t { locHeader = 1 };

// A header list larger than this is not a header.
constexpr int64_t HdrlMax = 16 * 1024 * 1024;
// Index entries kept for the whole file (16 to 24 bytes each).
constexpr int64_t IndexMax = int64_t{64} * 1024 * 1024;
constexpr int32_t StreamsMax = 100;
constexpr int64_t MainHeaderBytes = 56;
constexpr int64_t StreamHeaderMin = 48;
constexpr int64_t Idx1EntryBytes = 16;
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0x00;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 0x01;

uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool Printable(FOURCC id)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = static_cast<uint8_t>(id >> (8 * i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

struct MoviList {
    int64_t typePos;  // offset of the "movi" type field (idx1 offsets count from here)
    int64_t end;
};

struct ChunkHead {
    FOURCC id = 0;
    uint32_t size = 0;
    FOURCC type = 0;  // RIFF and LIST
};

struct Parser {
    AviFileObj &f;
    std::vector<MoviList> movis;
    int64_t idx1Pos = -1;
    int64_t idx1Size = 0;
    std::vector<std::vector<uint8_t>> superIndex;  // per stream: the "indx" bytes
    uint32_t dmlhFrames = 0;

    bool Head(int64_t at, int64_t end, ChunkHead &h) const
    {
        uint8_t b[12];
        if (at + 8 > end || !AviReadAt_(f, at, b, 8)) return false;
        h.id = U32(b);
        h.size = U32(b + 4);
        h.type = 0;
        if (h.id == FOURCC_RIFF || h.id == FOURCC_LIST) {
            if (at + 12 > end || !AviReadAt_(f, at + 8, b + 8, 4)) return false;
            h.type = U32(b + 8);
        }
        return true;
    }

    HRESULT ParseStrl(const uint8_t *p, int64_t size);
    HRESULT ParseHdrl(const uint8_t *p, int64_t size);
    HRESULT ParseTopLevel(int64_t riffEnd);
    void ParseFurtherRiffs(int64_t from);
    bool LoadIdx1();
    bool LoadOpenDml();
    bool LoadStdIndex(AviStreamObj &s, int64_t at, uint32_t size);
    void Rebuild();
    void ScanPalChanges(AviStreamObj &s, int32_t number);
    void Finish();
};

// The chunks of one header list held in memory: identifier, data and size.
// A chunk larger than what its list holds is damage: false.
template <class Each>
bool ForEachChunk(const uint8_t *p, int64_t size, Each &&each)
{
    int64_t at = 0;
    while (at + 8 <= size) {
        const FOURCC id = U32(p + at);
        const int64_t n = U32(p + at + 4);
        if (n > size - at - 8) return false;
        if (!each(id, p + at + 8, n)) return true;
        at += 8 + n + (n & 1);
    }
    return true;
}

HRESULT Parser::ParseStrl(const uint8_t *p, int64_t size)
{
    if (static_cast<int32_t>(f.streams.size()) >= StreamsMax) return AVIERR_BADFORMAT;
    auto s = std::make_unique<AviStreamObj>();
    s->refs = 0;  // none handed out yet
    s->file = &f;
    s->number = static_cast<int32_t>(f.streams.size());
    bool haveHeader = false;
    std::vector<uint8_t> indx;
    HRESULT r = AVIERR_OK;
    const bool whole = ForEachChunk(p, size, [&](FOURCC id, const uint8_t *d, int64_t n) {
        if (id == IdStrh) {
            if (n < StreamHeaderMin) {
                r = AVIERR_BADFORMAT;
                return false;
            }
            ByteReader h(d, n, {ecAviSystem, AVIERR_BADFORMAT, locHeader});
            AVISTREAMINFO &i = s->info;
            i.fccType = h.u32le();
            i.fccHandler = h.u32le();
            i.dwFlags = h.u32le();
            i.wPriority = h.u16le();
            i.wLanguage = h.u16le();
            i.dwInitialFrames = h.u32le();
            i.dwScale = h.u32le();
            i.dwRate = h.u32le();
            i.dwStart = h.u32le();
            i.dwLength = h.u32le();
            i.dwSuggestedBufferSize = h.u32le();
            i.dwQuality = h.u32le();
            i.dwSampleSize = h.u32le();
            if (h.Has(8)) {
                i.rcFrame.left = h.i16le();
                i.rcFrame.top = h.i16le();
                i.rcFrame.right = h.i16le();
                i.rcFrame.bottom = h.i16le();
            }
            haveHeader = true;
        } else if (id == IdStrf) {
            s->format.assign(d, d + n);
        } else if (id == IdIndx) {
            indx.assign(d, d + n);
        }
        return true;
    });
    if (!whole) return AVIERR_BADFORMAT;
    if (r != AVIERR_OK) return r;
    // A length no file of this size can hold is damage, not a long stream:
    // every sample takes a chunk header at least, or its bytes.
    const int64_t least = s->info.dwSampleSize > 0 && s->info.fccType == streamtypeAUDIO ? s->info.dwSampleSize : 8;
    if (static_cast<int64_t>(s->info.dwLength) > f.fileSize / least) return AVIERR_BADFORMAT;
    // A list without a stream header is no stream (but keeps the numbering
    // of the chunks).
    if (!haveHeader) s->info.fccType = 0;
    f.streams.push_back(std::move(s));
    superIndex.push_back(std::move(indx));
    return AVIERR_OK;
}

HRESULT Parser::ParseHdrl(const uint8_t *p, int64_t size)
{
    bool haveMain = false;
    HRESULT r = AVIERR_OK;
    const bool whole = ForEachChunk(p, size, [&](FOURCC id, const uint8_t *d, int64_t n) {
        if (id == IdAvih) {
            if (n < 40) {
                r = AVIERR_BADFORMAT;
                return false;
            }
            ByteReader h(d, n, {ecAviSystem, AVIERR_BADFORMAT, locHeader});
            const uint32_t usPerFrame = h.u32le();
            f.info.dwMaxBytesPerSec = h.u32le();
            h.u32le();  // padding granularity
            f.info.dwFlags = h.u32le();
            f.info.dwLength = h.u32le();
            h.u32le();  // initial frames
            const uint32_t streams = h.u32le();
            f.info.dwSuggestedBufferSize = h.u32le();
            f.info.dwWidth = h.u32le();
            f.info.dwHeight = h.u32le();
            f.info.dwScale = usPerFrame;
            f.info.dwRate = 1000000;
            // Each stream takes a list of at least a stream header: a count
            // the header list cannot hold is damage, not a large file.
            if (static_cast<int64_t>(streams) * (12 + 8 + StreamHeaderMin) > size) {
                r = AVIERR_BADFORMAT;
                return false;
            }
            haveMain = true;
        } else if (id == FOURCC_LIST && n >= 4) {
            const FOURCC type = U32(d);
            if (type == IdStrl) {
                r = ParseStrl(d + 4, n - 4);
                if (r != AVIERR_OK) return false;
            } else if (type == IdOdml) {
                ForEachChunk(d + 4, n - 4, [&](FOURCC cid, const uint8_t *cd, int64_t cn) {
                    if (cid == IdDmlh && cn >= 4) dmlhFrames = U32(cd);
                    return true;
                });
            }
        }
        return true;
    });
    if (r != AVIERR_OK) return r;
    if (!whole) return AVIERR_BADFORMAT;
    return haveMain ? AVIERR_OK : AVIERR_BADFORMAT;
}

HRESULT Parser::ParseTopLevel(int64_t riffEnd)
{
    bool haveHdrl = false;
    int64_t at = 12;
    while (at + 8 <= riffEnd) {
        ChunkHead h;
        if (!Head(at, riffEnd, h)) break;
        const int64_t data = at + 8;
        // Chunks of cut files end at the end of the file.
        const int64_t end = std::min<int64_t>(data + h.size, f.fileSize);
        if (h.id == FOURCC_LIST && h.type == IdHdrl && !haveHdrl) {
            // The headers must be all there.
            const int64_t n = int64_t{h.size} - 4;
            if (n < 0 || n > HdrlMax || data + int64_t{h.size} > f.fileSize) return AVIERR_BADFORMAT;
            std::vector<uint8_t> bytes(static_cast<size_t>(n));
            if (!AviReadAt_(f, data + 4, bytes.data(), n)) return AVIERR_FILEREAD;
            const HRESULT r = ParseHdrl(bytes.data(), n);
            if (r != AVIERR_OK) return r;
            haveHdrl = true;
        } else if (h.id == FOURCC_LIST && h.type == IdMovi) {
            movis.push_back({data, std::min(end, riffEnd)});
        } else if (h.id == IdIdx1) {
            // An index cut by the end of the file lists only part of the file.
            if (idx1Pos < 0 && data + int64_t{h.size} <= f.fileSize) {
                idx1Pos = data;
                idx1Size = end - data;
            }
        } else if (h.id != IdJunk && Printable(h.id) && h.id != FOURCC_RIFF) {
            AviExtraChunk x{};
            x.ckid = h.id;
            x.listType = h.type;
            x.offset = data;
            x.size = static_cast<uint32_t>(std::max<int64_t>(0, end - data));
            f.extras.push_back(std::move(x));
        } else if (!Printable(h.id)) {
            break;
        }
        at = data + int64_t{h.size} + (h.size & 1);
    }
    return haveHdrl ? AVIERR_OK : AVIERR_BADFORMAT;
}

void Parser::ParseFurtherRiffs(int64_t from)
{
    int64_t at = from;
    while (at + 12 <= f.fileSize) {
        ChunkHead h;
        if (!Head(at, f.fileSize, h) || h.id != FOURCC_RIFF || h.type != IdAvix) return;
        const int64_t end = std::min<int64_t>(at + 8 + int64_t{h.size}, f.fileSize);
        int64_t c = at + 12;
        while (c + 8 <= end) {
            ChunkHead l;
            if (!Head(c, end, l)) break;
            if (l.id == FOURCC_LIST && l.type == IdMovi)
                movis.push_back({c + 8, std::min<int64_t>(c + 8 + int64_t{l.size}, end)});
            c += 8 + int64_t{l.size} + (l.size & 1);
        }
        at = at + 8 + int64_t{h.size} + (h.size & 1);
    }
}

// Whether the chunk header at offset names id with size.
bool ChunkThere(const AviFileObj &f, int64_t offset, FOURCC id, uint32_t size)
{
    uint8_t b[8];
    if (offset < 0 || offset + 8 > f.fileSize || !AviReadAt_(f, offset, b, 8)) return false;
    return U32(b) == id && U32(b + 4) == size;
}

void AddEntry(AviStreamObj &s, int64_t dataOffset, uint32_t size, uint32_t flags)
{
    s.index.push_back({dataOffset, 0, size, flags});
}

bool IsPalChange(FOURCC id)
{
    return ((id >> 16) & 0xFFFF) == (uint32_t{'p'} | (uint32_t{'c'} << 8));
}

bool Parser::LoadIdx1()
{
    if (idx1Pos < 0 || movis.empty()) return false;
    const int64_t n = idx1Size / Idx1EntryBytes;
    if (n <= 0 || n > IndexMax) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n * Idx1EntryBytes));
    if (!AviReadAt_(f, idx1Pos, bytes.data(), n * Idx1EntryBytes)) return false;
    // Offsets count from the "movi" type field, or (some writers) from the
    // start of the file: the first entry tells which.
    int64_t base = -1;
    std::vector<int64_t> probes;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t *e = bytes.data() + i * Idx1EntryBytes;
        const FOURCC id = U32(e);
        const int32_t st = AviChunkStream_(id);
        if ((U32(e + 4) & AVIIF_LIST) || st < 0 || st >= static_cast<int32_t>(f.streams.size())) continue;
        const int64_t off = U32(e + 8);
        const uint32_t size = U32(e + 12);
        if (base < 0) {
            if (ChunkThere(f, movis[0].typePos + off, id, size))
                base = movis[0].typePos;
            else if (ChunkThere(f, off, id, size))
                base = 0;
            else
                return false;
        }
        probes.push_back(i);
    }
    if (base < 0) return false;
    // Entries at the middle and the end are checked as the first was.
    for (const int64_t i : {probes[probes.size() / 2], probes.back()}) {
        const uint8_t *e = bytes.data() + i * Idx1EntryBytes;
        if (!ChunkThere(f, base + U32(e + 8), U32(e), U32(e + 12))) return false;
    }
    for (const int64_t i : probes) {
        const uint8_t *e = bytes.data() + i * Idx1EntryBytes;
        const FOURCC id = U32(e);
        AviStreamObj &s = *f.streams[static_cast<size_t>(AviChunkStream_(id))];
        const int64_t data = base + U32(e + 8) + 8;
        const uint32_t size = U32(e + 12);
        if (data + size > f.fileSize) return false;
        if (IsPalChange(id))
            s.palChanges.push_back({static_cast<int32_t>(s.index.size()), data, size});
        else
            AddEntry(s, data, size, U32(e + 4));
    }
    return true;
}

bool Parser::LoadStdIndex(AviStreamObj &s, int64_t at, uint32_t size)
{
    // at: the index chunk's header.
    if (at < 0 || at + 8 + AviIndexHeaderBytes > f.fileSize || size < AviIndexHeaderBytes) return false;
    uint8_t h[8 + AviIndexHeaderBytes];
    if (!AviReadAt_(f, at, h, sizeof h)) return false;
    const uint32_t chunkSize = U32(h + 4);
    const int64_t longs = h[8] | (h[9] << 8);
    const uint8_t type = h[11];
    const int64_t inUse = U32(h + 12);
    const int64_t baseOffset = static_cast<int64_t>(uint64_t{U32(h + 20)} | (uint64_t{U32(h + 24)} << 32));
    if (type != AVI_INDEX_OF_CHUNKS || longs < 2 || chunkSize < AviIndexHeaderBytes) return false;
    const int64_t entryBytes = longs * 4;
    if (inUse < 0 || inUse > (int64_t{chunkSize} - AviIndexHeaderBytes) / entryBytes ||
        at + 8 + AviIndexHeaderBytes + inUse * entryBytes > f.fileSize)
        return false;
    if (static_cast<int64_t>(s.index.size()) + inUse > IndexMax) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(inUse * entryBytes));
    if (inUse > 0 && !AviReadAt_(f, at + 8 + AviIndexHeaderBytes, bytes.data(), inUse * entryBytes)) return false;
    for (int64_t i = 0; i < inUse; ++i) {
        const uint8_t *e = bytes.data() + i * entryBytes;
        const int64_t data = baseOffset + U32(e);
        const uint32_t raw = U32(e + 4);
        const uint32_t sz = raw & ~AviNotKeyFrameBit;
        if (data < 8 || data + sz > f.fileSize) return false;
        AddEntry(s, data, sz, (raw & AviNotKeyFrameBit) ? 0 : AVIIF_KEYFRAME);
    }
    return true;
}

bool Parser::LoadOpenDml()
{
    bool any = false;
    for (size_t n = 0; n < f.streams.size(); ++n) {
        const std::vector<uint8_t> &x = superIndex[n];
        if (x.empty()) continue;
        if (x.size() < static_cast<size_t>(AviIndexHeaderBytes)) return false;
        const int64_t longs = x[0] | (x[1] << 8);
        const uint8_t type = x[3];
        const int64_t inUse = U32(x.data() + 4);
        AviStreamObj &s = *f.streams[n];
        // (A standard index in the stream list itself is left to idx1.)
        if (type != AVI_INDEX_OF_INDEXES || longs != 4) return false;
        if (inUse < 0 || inUse > (static_cast<int64_t>(x.size()) - AviIndexHeaderBytes) / 16) return false;
        for (int64_t i = 0; i < inUse; ++i) {
            const uint8_t *e = x.data() + AviIndexHeaderBytes + i * 16;
            const int64_t offset = static_cast<int64_t>(uint64_t{U32(e)} | (uint64_t{U32(e + 4)} << 32));
            const uint32_t size = U32(e + 8);
            if (!LoadStdIndex(s, offset, size)) return false;
        }
        any = true;
    }
    if (!any) return false;
    // Streams without a super index cannot be indexed this way.
    for (size_t n = 0; n < f.streams.size(); ++n)
        if (superIndex[n].empty() && f.streams[n]->info.fccType != 0) return false;
    return true;
}

void Parser::Rebuild()
{
    for (auto &s : f.streams) {
        s->index.clear();
        s->palChanges.clear();
    }
    for (const MoviList &m : movis) {
        int64_t at = m.typePos + 4;
        while (at + 8 <= m.end) {
            ChunkHead h;
            if (!Head(at, m.end, h) || !Printable(h.id)) break;
            if (h.id == FOURCC_LIST) {
                // Grouped chunks ("rec ") are read inside their list.
                if (h.type == IdRec) {
                    at += 12;
                    continue;
                }
                at += 8 + int64_t{h.size} + (h.size & 1);
                continue;
            }
            const int64_t data = at + 8;
            // A chunk cut by the end of the file is not a frame.
            if (data + h.size > f.fileSize) break;
            const int32_t st = AviChunkStream_(h.id);
            if (st >= 0 && st < static_cast<int32_t>(f.streams.size()) &&
                static_cast<int64_t>(f.streams[static_cast<size_t>(st)]->index.size()) < IndexMax) {
                AviStreamObj &s = *f.streams[static_cast<size_t>(st)];
                if (IsPalChange(h.id))
                    s.palChanges.push_back({static_cast<int32_t>(s.index.size()), data, h.size});
                else
                    AddEntry(s, data, h.size, s.info.fccType == streamtypeVIDEO ? 0 : AVIIF_KEYFRAME);
            }
            at = data + int64_t{h.size} + (h.size & 1);
        }
    }
    for (auto &s : f.streams)
        if (s->info.fccType == streamtypeVIDEO) {
            s->keyInfo = false;
            if (!s->index.empty()) s->index[0].flags |= AVIIF_KEYFRAME;
        }
}

// Palette changes are not in OpenDML indexes: they are found in the "movi"
// lists when the stream says it has some.
void Parser::ScanPalChanges(AviStreamObj &s, int32_t number)
{
    const FOURCC pc = AviChunkId_(number, 'p', 'c');
    size_t next = 0;  // frames before the current position
    for (const MoviList &m : movis) {
        int64_t at = m.typePos + 4;
        while (at + 8 <= m.end) {
            ChunkHead h;
            if (!Head(at, m.end, h) || !Printable(h.id)) break;
            if (h.id == FOURCC_LIST && h.type == IdRec) {
                at += 12;
                continue;
            }
            const int64_t data = at + 8;
            if (h.id == pc && data + h.size <= f.fileSize) {
                while (next < s.index.size() && s.index[next].offset < data) ++next;
                s.palChanges.push_back({static_cast<int32_t>(next), data, h.size});
            }
            at = data + int64_t{h.size} + (h.size & 1);
        }
    }
}

void Parser::Finish()
{
    for (auto &sp : f.streams) {
        AviStreamObj &s = *sp;
        AVISTREAMINFO &i = s.info;
        int64_t sampleSize = i.dwSampleSize;
        if (i.fccType == streamtypeAUDIO && s.format.size() >= 14) {
            const uint16_t tag = static_cast<uint16_t>(s.format[0] | (s.format[1] << 8));
            const uint16_t align = static_cast<uint16_t>(s.format[12] | (s.format[13] << 8));
            // PCM is never stored one sample per chunk, whatever the header says.
            if (sampleSize == 0 && tag == 1) sampleSize = align;
            if (i.dwScale == 0 || i.dwRate == 0) {
                i.dwScale = align ? align : 1;
                i.dwRate = U32(s.format.data() + 8);
            }
        }
        if (i.fccType != streamtypeAUDIO) sampleSize = 0;
        if (i.fccType == streamtypeVIDEO && (i.dwScale == 0 || i.dwRate == 0)) {
            i.dwRate = 1000000;
            i.dwScale = f.info.dwScale ? f.info.dwScale : 40000;
        }
        if (i.dwScale == 0) i.dwScale = 1;
        int64_t start = 0, bytes = 0;
        for (AviIndexEntry &e : s.index) {
            e.start = start;
            bytes += e.size;
            start = sampleSize > 0 ? bytes / sampleSize : start + 1;
        }
        i.dwSampleSize = static_cast<uint32_t>(sampleSize);
        s.length = start;
        s.totalBytes = bytes;
        i.dwLength = static_cast<uint32_t>(std::min<int64_t>(start, UINT32_MAX));
        if (!s.keyInfo) continue;
        // Streams that never mark a key frame (some writers of intra-only
        // video) have every chunk as one.
        if (i.fccType == streamtypeVIDEO && std::none_of(s.index.begin(), s.index.end(), [](const AviIndexEntry &e) {
                return e.flags & AVIIF_KEYFRAME;
            }))
            for (AviIndexEntry &e : s.index) e.flags |= AVIIF_KEYFRAME;
    }
    f.info.dwStreams = static_cast<uint32_t>(f.streams.size());
    if (dmlhFrames > f.info.dwLength) f.info.dwLength = dmlhFrames;
    std::memcpy(f.info.szFileType, "AVI", 4);
}

}  // namespace

bool AviReadAt_(const AviFileObj &f, int64_t offset, void *data, int64_t count)
{
    if (count <= 0) return count == 0;
    if (offset < 0 || offset + count > f.fileSize || !FTracked(f.file)) return false;
    ErrLockGuard lock;
    if (FSeek(f.file, offset) != 0) return false;
    return FRead(f.file, data, count) == 0;
}

HRESULT AviReadFile_(AviFileObj &f)
{
    TraceScope scope("VFW.AviReadFile_");
    {
        ErrLockGuard lock;
        f.fileSize = FSize(f.file);
    }
    if (f.fileSize < 12 || f.fileSize == NoValue) return AVIERR_BADFORMAT;
    Parser p{f};
    ChunkHead riff;
    if (!p.Head(0, f.fileSize, riff) || riff.id != FOURCC_RIFF || riff.type != IdAvi) return AVIERR_BADFORMAT;
    // RIFF sizes of cut or streamed files are often wrong: the file's end
    // bounds them.
    int64_t riffEnd = 8 + int64_t{riff.size};
    if (riff.size < 4 || riffEnd > f.fileSize) riffEnd = f.fileSize;
    const HRESULT r = p.ParseTopLevel(riffEnd);
    if (r != AVIERR_OK) return r;
    p.ParseFurtherRiffs(riffEnd + (riffEnd & 1));
    bool indexed = p.LoadOpenDml();
    if (!indexed) {
        for (auto &s : f.streams) {
            s->index.clear();
            s->palChanges.clear();
        }
        indexed = p.LoadIdx1();
    }
    if (!indexed) p.Rebuild();
    for (size_t n = 0; n < f.streams.size(); ++n) {
        AviStreamObj &s = *f.streams[n];
        if (s.info.fccType == streamtypeVIDEO && s.palChanges.empty() && (s.info.dwFlags & AVISF_VIDEO_PALCHANGES))
            p.ScanPalChanges(s, static_cast<int32_t>(n));
    }
    p.Finish();
    return AVIERR_OK;
}

}  // namespace rix::platform
