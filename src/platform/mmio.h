// Multimedia file services of the platform: buffered files with the RIFF
// chunk operations (descend into a chunk, ascend out of it, create one).
//
// A handle is a tracked block holding its buffer, over a tracked file of
// core/files.h, so a failing routine that opened one releases both.  No call
// raises an error: failures come back as results (MMIOERR_*), -1 or a null
// handle.
#pragma once

#include <cstdint>

namespace rix::platform {

using FOURCC = uint32_t;
using MMRESULT = uint32_t;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<uint8_t>(a)) | (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) | (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
inline constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// Open flags.
inline constexpr uint32_t MMIO_READ = 0x00000000;
inline constexpr uint32_t MMIO_WRITE = 0x00000001;
inline constexpr uint32_t MMIO_READWRITE = 0x00000002;
inline constexpr uint32_t MMIO_CREATE = 0x00001000;
inline constexpr uint32_t MMIO_ALLOCBUF = 0x00010000;
// Descend flags: search for a chunk with the identifier / a RIFF form / a
// LIST of the type given in the chunk information.
inline constexpr uint32_t MMIO_FINDCHUNK = 0x0010;
inline constexpr uint32_t MMIO_FINDRIFF = 0x0020;
inline constexpr uint32_t MMIO_FINDLIST = 0x0040;
// Create flags.
inline constexpr uint32_t MMIO_CREATERIFF = 0x0020;
inline constexpr uint32_t MMIO_CREATELIST = 0x0040;
// Chunk flag: created by mmioCreateChunk, its size is written at ascent.
inline constexpr uint32_t MMIO_DIRTY = 0x10000000;

// Results.
inline constexpr MMRESULT MMIOERR_BASE = 256;
inline constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
inline constexpr MMRESULT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
inline constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
inline constexpr MMRESULT MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
inline constexpr MMRESULT MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
inline constexpr MMRESULT MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
inline constexpr MMRESULT MMIOERR_UNBUFFERED = MMIOERR_BASE + 10;

struct MmioFile;
using HMMIO = MmioFile *;

// A chunk: identifier, size of its data, form or list type (RIFF and LIST),
// file offset of its data (for RIFF and LIST, of the type field) and flags.
struct MMCKINFO {
    FOURCC ckid;
    uint32_t cksize;
    FOURCC fccType;
    int64_t dwDataOffset;
    uint32_t dwFlags;
};

// Receives the reason when mmioOpenA fails.
struct MMIOINFO {
    uint32_t dwFlags;
    MMRESULT wErrorRet;
};

HMMIO mmioOpenA(const char *name, MMIOINFO *info, uint32_t flags);
MMRESULT mmioClose(HMMIO h, uint32_t flags);
// Bytes transferred, 0 at the end of the file, -1 on failure.
// Closes a file on an error path: a file being created is dropped.
void mmioAbandon(HMMIO h) noexcept;
int32_t mmioRead(HMMIO h, void *buffer, int32_t count);
int32_t mmioWrite(HMMIO h, const void *buffer, int32_t count);
// origin: SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or -1.
int64_t mmioSeek(HMMIO h, int64_t offset, int32_t origin);
// Without a find flag: the chunk at the current position.  With one: the
// first matching chunk from the current position, within parent when given.
// The position ends after the chunk header (and the type of RIFF and LIST).
MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, const MMCKINFO *parent, uint32_t flags);
// Leaves a chunk: a created one gets its size and pad byte written; the
// position ends after the chunk and its pad byte.
MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, uint32_t flags);
// Writes a chunk header at the current position (ckid and cksize from ck,
// "RIFF" / "LIST" and fccType with the create flags).
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO *ck, uint32_t flags);
MMRESULT mmioFlush(HMMIO h, uint32_t flags);

}  // namespace rix::platform
