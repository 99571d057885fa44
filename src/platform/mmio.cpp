/*
 * Implements buffered file access with a logical position of its own, and the RIFF chunk
 * operations on top of it. One buffer serves reading and writing in turn: a read first flushes
 * pending writes, and a write gives up cached data. Seeking just moves the logical position; the
 * file below is repositioned when a transfer needs it. The chunk calls go through the same read,
 * write and seek routines, so they see buffered bytes. A created chunk must be ascended with the
 * position at the end of its data, inner chunks before outer ones, because its size is computed
 * from that position.
 */
#include "platform/mmio.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"

namespace rix::platform {

namespace {

enum : int32_t { locOpen = 1 };

// Also the threshold from which a transfer bypasses the buffer.
constexpr int32_t BufSize = 64 * 1024;

}  // namespace

// One open file.  The buffer is either a read cache of the bytes from
// bufStart or, when dirty, bytes written from bufStart and not yet on disk.
struct MmioFile {
    int32_t file;
    bool writable;
    bool dirty;
    int64_t pos;       // logical position
    int64_t filePos;   // position of the file below, -1 when unknown
    int64_t fileSize;  // size including buffered writes
    int64_t bufStart;
    int32_t bufLen;
    uint8_t buffer[BufSize];
};

namespace {

// Skips the seek when the file already stands at position. After a failure filePos is -1, which
// equals no valid position, so the next transfer seeks again.
bool FileSeek(MmioFile &m, int64_t position)
{
    if (m.filePos == position) return true;
    ErrLockGuard lock;
    if (FSeek(m.file, position) != 0) {
        m.filePos = -1;
        return false;
    }
    m.filePos = position;
    return true;
}

bool FileWrite(MmioFile &m, int64_t position, const void *data, int64_t count)
{
    if (!FileSeek(m, position)) return false;
    ErrLockGuard lock;
    if (FWrite(m.file, data, count) != 0) {
        m.filePos = -1;
        return false;
    }
    m.filePos = position + count;
    return true;
}

int64_t FileRead(MmioFile &m, int64_t position, void *data, int64_t count)
{
    if (!FileSeek(m, position)) return -1;
    const int64_t n = FReadAvail(m.file, data, count);
    m.filePos = position + n;
    return n;
}

// Empties the buffer even when the write fails, so those bytes are not tried again and the result
// is the one sign of the loss. A clean buffer is left alone and keeps its cached data.
bool Flush(MmioFile &m)
{
    if (!m.dirty) return true;
    const bool ok = FileWrite(m, m.bufStart, m.buffer, m.bufLen);
    m.dirty = false;
    m.bufLen = 0;
    return ok;
}

// Patches four little-endian bytes through mmioWrite, so the change is kept in order with writes
// still in the buffer. The logical position is restored on failure too.
bool WriteU32At(MmioFile &m, int64_t position, uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    const int64_t keep = m.pos;
    m.pos = position;
    const bool ok = mmioWrite(&m, b, 4) == 4;
    m.pos = keep;
    return ok;
}

uint32_t U32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the chunk header at the current position.
MMRESULT ReadHeader(MmioFile &m, MMCKINFO &ck)
{
    uint8_t h[8];
    const int64_t start = m.pos;
    if (mmioRead(&m, h, 8) != 8) return MMIOERR_CHUNKNOTFOUND;
    ck.ckid = U32(h);
    ck.cksize = U32(h + 4);
    ck.fccType = 0;
    // The data offset is taken before the type is read: cksize of a RIFF or LIST counts the four
    // type bytes. For a RIFF at 0 the data offset is 8, while the position ends at 12.
    ck.dwDataOffset = start + 8;
    ck.dwFlags = 0;
    if (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) {
        uint8_t t[4];
        if (mmioRead(&m, t, 4) != 4) return MMIOERR_CHUNKNOTFOUND;
        ck.fccType = U32(t);
    }
    return 0;
}

}  // namespace

HMMIO mmioOpenA(const char *name, MMIOINFO *info, uint32_t flags)
{
    TraceScope scope("MMIO.mmioOpenA");
    auto fail = [info](MMRESULT r) -> HMMIO {
        if (info) info->wErrorRet = r;
        return nullptr;
    };
    if (!name || !*name) return fail(MMIOERR_CANNOTOPEN);
    const uint32_t access = flags & 3;
    // The two access bits can also hold 3, which names no mode.
    if (access > MMIO_READWRITE) return fail(MMIOERR_CANNOTOPEN);
    int32_t mode = access == MMIO_READ ? fmRead : (access == MMIO_WRITE ? fmWrite : 0);
    if (flags & MMIO_CREATE) mode |= fmCreate;
    if (!(flags & MMIO_CREATE) && !FExists(name)) return fail(MMIOERR_FILENOTFOUND);

    ErrLockGuard lock;
    MmioFile *m = nullptr;
    // The block is allocated before the file is opened, so a failed allocation leaves no file to
    // close; a failed open frees the block again.
    if (MemAlloc(m, sizeof(MmioFile), locOpen, "MMIO.mmioOpenA.mmio", mkNew) != 0 || !m)
        return fail(MMIOERR_OUTOFMEMORY);
    int32_t file = NoValue;
    if (FOpen(file, name, mode) != 0 || file == NoValue) {
        MemFreeP(m);
        return fail(MMIOERR_CANNOTOPEN);
    }
    m->file = file;
    m->writable = access != MMIO_READ;
    m->dirty = false;
    m->pos = 0;
    // A newly opened file stands at its start, so a first transfer at 0 needs no seek.
    m->filePos = 0;
    m->fileSize = FSize(file);
    if (m->fileSize < 0) m->fileSize = 0;
    m->bufStart = 0;
    m->bufLen = 0;
    if (info) info->wErrorRet = 0;
    return m;
}

// The file is closed and the block freed even if the flush fails, so the handle is invalid
// afterwards whatever the result.
MMRESULT mmioClose(HMMIO h, uint32_t flags)
{
    TraceScope scope("MMIO.mmioClose");
    if (!h) return MMIOERR_CANNOTCLOSE;
    const bool ok = Flush(*h);
    FClose(h->file);
    MemFreeP(h);
    return ok ? 0 : MMIOERR_CANNOTWRITE;
}

// Unlike mmioClose it does not flush: bytes still in the buffer are discarded. The catch keeps an
// exception from freeing the block inside this noexcept function.
void mmioAbandon(HMMIO h) noexcept
{
    if (!h) return;
    FAbandon(h->file);
    try {
        ErrLockGuard lock;
        MemFreeP(h);
    } catch (...) {
    }
}

int32_t mmioRead(HMMIO h, void *buffer, int32_t count)
{
    if (!h || count < 0 || (count > 0 && !buffer)) return -1;
    MmioFile &m = *h;
    // Pending writes must reach the file first, since the buffer is about to be reused as a cache
    // and a large read bypasses it.
    if (!Flush(m)) return -1;
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t want = count - done;
        // Serves what the cache holds, then goes round again for the rest. With bytes 0 to 999
        // cached, a read of 70000 from 0 copies 1000 here and reads the other 69000 directly.
        if (m.pos >= m.bufStart && m.pos < m.bufStart + m.bufLen) {
            const int64_t n = std::min<int64_t>(want, m.bufStart + m.bufLen - m.pos);
            std::memcpy(out + done, m.buffer + (m.pos - m.bufStart), static_cast<size_t>(n));
            done += n;
            m.pos += n;
            continue;
        }
        if (want >= BufSize) {
            // Large reads go straight into the caller's buffer.
            const int64_t n = FileRead(m, m.pos, out + done, want);
            if (n < 0) return -1;
            done += n;
            m.pos += n;
            break;
        }
        // Fills the cache from the current position; the next pass copies from it. Zero bytes mean
        // the end of the file, and the count gathered so far is returned.
        const int64_t n = FileRead(m, m.pos, m.buffer, BufSize);
        if (n < 0) return -1;
        m.bufStart = m.pos;
        m.bufLen = static_cast<int32_t>(n);
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

int32_t mmioWrite(HMMIO h, const void *buffer, int32_t count)
{
    if (!h || !h->writable || count < 0 || (count > 0 && !buffer)) return -1;
    MmioFile &m = *h;
    if (count == 0) return 0;
    if (!m.dirty) m.bufLen = 0;  // a read cache is given up
    // Writes are gathered as long as each starts where the last one ended; a seek elsewhere in
    // between breaks the run.
    const bool contiguous = m.dirty && m.pos == m.bufStart + m.bufLen;
    // The sum is widened to 64 bits because count may be close to the 32-bit limit.
    if (contiguous && m.bufLen + static_cast<int64_t>(count) <= BufSize) {
        std::memcpy(m.buffer + m.bufLen, buffer, static_cast<size_t>(count));
        m.bufLen += count;
    } else {
        // Older bytes go out before newer ones, so an overlapping write ends up on top. With 60000
        // bytes buffered, 10000 more would exceed 65536: the 60000 are flushed and the 10000 start
        // a new run.
        if (!Flush(m)) return -1;
        if (count >= BufSize) {
            if (!FileWrite(m, m.pos, buffer, count)) return -1;
        } else {
            std::memcpy(m.buffer, buffer, static_cast<size_t>(count));
            m.bufStart = m.pos;
            m.bufLen = count;
            m.dirty = true;
        }
    }
    m.pos += count;
    if (m.pos > m.fileSize) m.fileSize = m.pos;
    return count;
}

int64_t mmioSeek(HMMIO h, int64_t offset, int32_t origin)
{
    if (!h) return -1;
    MmioFile &m = *h;
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m.pos;
        break;
    case SEEK_END:
        base = m.fileSize;
        break;
    default:
        return -1;
    }
    // The first test prevents overflow of the sum. base is not negative, so a negative offset
    // cannot overflow it. Positions past the end of the file are accepted.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    m.pos = base + offset;
    return m.pos;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, const MMCKINFO *parent, uint32_t flags)
{
    if (!h || !ck) return MMIOERR_CHUNKNOTFOUND;
    MmioFile &m = *h;
    const uint32_t find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
    if (!find) return ReadHeader(m, *ck);
    const FOURCC wantId = find == MMIO_FINDRIFF ? FOURCC_RIFF : (find == MMIO_FINDLIST ? FOURCC_LIST : ck->ckid);
    const FOURCC wantType = ck->fccType;
    // Without a parent the search runs on until no complete header can be read. A parent with data
    // at 8 and size 36 ends it at 44.
    const int64_t end = parent ? parent->dwDataOffset + parent->cksize : INT64_MAX;
    for (;;) {
        if (m.pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
        // Headers are read into a local, so a search that fails leaves the caller's ck with the
        // values it was looking for.
        MMCKINFO c{};
        if (ReadHeader(m, c) != 0) return MMIOERR_CHUNKNOTFOUND;
        if (c.ckid == wantId && (find == MMIO_FINDCHUNK || c.fccType == wantType)) {
            *ck = c;
            return 0;
        }
        // Chunks start at even distances, so an odd size is followed by a pad byte: data at 20
        // with size 5 leads to 26. Counting from the data offset also skips the contents of a LIST
        // that does not match.
        const int64_t next = c.dwDataOffset + c.cksize + (c.cksize & 1);
        if (mmioSeek(h, next, SEEK_SET) < 0) return MMIOERR_CANNOTSEEK;
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, uint32_t flags)
{
    if (!h || !ck) return MMIOERR_CANNOTSEEK;
    MmioFile &m = *h;
    if (ck->dwFlags & MMIO_DIRTY) {
        // Everything written since the header counts as data, including the type field of a RIFF
        // or LIST.
        const int64_t size = m.pos - ck->dwDataOffset;
        if (size < 0 || size > UINT32_MAX) return MMIOERR_CANNOTEXPAND;
        if (static_cast<uint32_t>(size) != ck->cksize) {
            // The size field is the four bytes just before the data. It is left alone when the
            // size given at creation proved right.
            if (!WriteU32At(m, ck->dwDataOffset - 4, static_cast<uint32_t>(size))) return MMIOERR_CANNOTWRITE;
            ck->cksize = static_cast<uint32_t>(size);
        }
        // The pad byte is written after the size is taken, so this chunk's size leaves it out,
        // though an enclosing chunk's size will include it.
        if (size & 1) {
            const uint8_t pad = 0;
            if (mmioWrite(h, &pad, 1) != 1) return MMIOERR_CANNOTWRITE;
        }
        // With the flag cleared, a second ascent just seeks past the chunk instead of measuring it
        // again.
        ck->dwFlags &= ~MMIO_DIRTY;
        return 0;
    }
    const int64_t next = ck->dwDataOffset + ck->cksize + (ck->cksize & 1);
    return mmioSeek(h, next, SEEK_SET) < 0 ? MMIOERR_CANNOTSEEK : 0;
}

MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO *ck, uint32_t flags)
{
    if (!h || !ck) return MMIOERR_CANNOTWRITE;
    MmioFile &m = *h;
    const bool typed = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    if (flags & MMIO_CREATERIFF)
        ck->ckid = FOURCC_RIFF;
    else if (flags & MMIO_CREATELIST)
        ck->ckid = FOURCC_LIST;
    uint8_t hdr[12];
    // The size written here is the caller's estimate, which mmioAscend corrects. The words are
    // stored low byte first, and the type is sent for RIFF and LIST alone.
    const FOURCC words[3] = {ck->ckid, ck->cksize, ck->fccType};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) hdr[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    const int32_t n = typed ? 12 : 8;
    const int64_t start = m.pos;
    if (mmioWrite(h, hdr, n) != n) return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = start + 8;
    ck->dwFlags = MMIO_DIRTY;
    return 0;
}

// Leaves the logical position unchanged; a write that follows starts a new buffered run.
MMRESULT mmioFlush(HMMIO h, uint32_t flags)
{
    if (!h) return MMIOERR_CANNOTWRITE;
    return Flush(*h) ? 0 : MMIOERR_CANNOTWRITE;
}

}  // namespace rix::platform
