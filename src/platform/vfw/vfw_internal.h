// The objects behind the handles of the AVI file services, shared by the
// files of this folder: the file (riff_read.cpp reads it, riff_write.cpp
// writes it), its streams, the compressing streams and the frame getters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vfw/vfw.h"

namespace rix::platform {

// Chunk and list identifiers of AVI files.
inline constexpr FOURCC IdAvi = mmioFOURCC('A', 'V', 'I', ' ');
inline constexpr FOURCC IdAvix = mmioFOURCC('A', 'V', 'I', 'X');
inline constexpr FOURCC IdHdrl = mmioFOURCC('h', 'd', 'r', 'l');
inline constexpr FOURCC IdStrl = mmioFOURCC('s', 't', 'r', 'l');
inline constexpr FOURCC IdOdml = mmioFOURCC('o', 'd', 'm', 'l');
inline constexpr FOURCC IdMovi = mmioFOURCC('m', 'o', 'v', 'i');
inline constexpr FOURCC IdRec = mmioFOURCC('r', 'e', 'c', ' ');
inline constexpr FOURCC IdAvih = mmioFOURCC('a', 'v', 'i', 'h');
inline constexpr FOURCC IdStrh = mmioFOURCC('s', 't', 'r', 'h');
inline constexpr FOURCC IdStrf = mmioFOURCC('s', 't', 'r', 'f');
inline constexpr FOURCC IdIndx = mmioFOURCC('i', 'n', 'd', 'x');
inline constexpr FOURCC IdIdx1 = mmioFOURCC('i', 'd', 'x', '1');
inline constexpr FOURCC IdJunk = mmioFOURCC('J', 'U', 'N', 'K');
inline constexpr FOURCC IdDmlh = mmioFOURCC('d', 'm', 'l', 'h');
// The header of an OpenDML index chunk's data.
inline constexpr int64_t AviIndexHeaderBytes = 24;
// Bit 31 of a standard index entry's size: not a key frame.
inline constexpr uint32_t AviNotKeyFrameBit = 0x80000000u;

// One chunk of a stream as the index gives it.
struct AviIndexEntry {
    int64_t offset;  // of the chunk's data (after its 8-byte header)
    int64_t start;   // first sample the chunk holds
    uint32_t size;
    uint32_t flags;  // AVIIF_KEYFRAME
};

// A palette change chunk ("xxpc") and the first frame it applies to.
struct AviPalChange {
    int32_t frame;
    int64_t offset;
    uint32_t size;
};

// A chunk of the file outside the streams ("LIST" "INFO" and the like).
struct AviExtraChunk {
    FOURCC ckid;
    FOURCC listType;  // for "LIST"
    int64_t offset;   // reading: of the data (for a LIST, of its type field)
    uint32_t size;
    std::vector<uint8_t> bytes;  // writing: the data
};

// One entry of an OpenDML standard index being written.
struct AviStdEntry {
    int64_t offset;  // of the chunk's data
    uint32_t size;   // bit 31 set: not a key frame
};

// One entry of an OpenDML super index.
struct AviSuperEntry {
    int64_t offset;  // of the standard index chunk
    uint32_t size;   // of that chunk, header included
    uint32_t duration;
};

struct AviStreamWriter {
    int64_t samples = 0;                   // written (in the stream's samples)
    uint32_t maxChunk = 0;                 // largest chunk written
    std::vector<AviStdEntry> riffEntries;  // chunks of the current RIFF
    int64_t riffDuration = 0;
    std::vector<AviSuperEntry> super;
    bool dataWritten = false;
    bool palChanges = false;
    FOURCC chunkId = 0;               // "00dc", "01wb" ...
    FOURCC palId = 0;                 // "00pc"
    FOURCC indexId = 0;               // "ix00"
    int64_t strlReserve = 0;          // bytes reserved for the stream list in the header
    std::vector<uint8_t> lastFormat;  // the format in force (palette changes compare with it)
    // Audio held back for interleaving.
    std::vector<uint8_t> pending;
    int64_t pendingSamples = 0;
};

enum class AviStreamKind { Plain, Compressed };

struct AviFileObj;

struct AviStreamObj {
    AviStreamKind kind = AviStreamKind::Plain;
    uint32_t refs = 1;
    AviFileObj *file = nullptr;  // plain streams: the file that holds it
    int32_t number = 0;          // plain streams: position in the file
    AVISTREAMINFO info{};
    std::vector<uint8_t> format;
    // Reading.
    std::vector<AviIndexEntry> index;
    std::vector<AviPalChange> palChanges;
    bool keyInfo = true;  // the index marks key frames
    int64_t length = 0;   // samples
    int64_t totalBytes = 0;
    // Writing.
    AviStreamWriter w;
    // Compressed streams.
    AviStreamObj *source = nullptr;
    AVICOMPRESSOPTIONS options{};
    std::vector<uint8_t> parms;  // the driver state of the options
    bool fullFrames = false;
    HIC hic = nullptr;
    bool began = false;
    BITMAPINFO inFormat{};
    std::vector<uint8_t> inBytes;
    BITMAPINFO outFormat{};
    std::vector<uint8_t> outExtra;
    std::vector<uint8_t> outBuffer;
    int32_t framesCompressed = 0;
    int32_t sinceKey = 0;
};

struct AviFileObj {
    uint32_t refs = 1;
    bool writing = false;
    bool failed = false;  // writing: a write failed, the file cannot be completed
    bool ended = false;
    std::string name;
    int32_t file = 0;  // tracked file, 0 while none is open
    int64_t fileSize = 0;
    AVIFILEINFO info{};
    std::vector<std::unique_ptr<AviStreamObj>> streams;
    std::vector<AviExtraChunk> extras;
    // Writing.
    int32_t interleave = 1;
    bool moviStarted = false;
    int64_t headerReserve = 0;  // bytes before the first RIFF's "movi" list
    int64_t riffStart = 0;      // offset of the current RIFF chunk
    int64_t moviStart = 0;      // offset of the current "movi" list chunk
    int64_t pos = 0;            // end of what was written
    int32_t riffCount = 0;
    bool openDml = false;
    std::vector<uint8_t> idx1;  // entries of the first RIFF, 16 bytes each
    int32_t idx1Entries = 0;
    int64_t firstRiffFrames = 0;
    int64_t riffLimit = 0;
    int32_t lateStreams = 0;  // streams created after "movi" began
};

struct AviGetFrameObj;

// Process-wide state of the services: every live object, so that a stale
// handle is refused and AVIFileExit releases what is left.
struct VfwState {
    std::mutex lock;
    std::vector<std::unique_ptr<AviFileObj>> files;
    std::vector<std::unique_ptr<AviStreamObj>> compressed;
    std::vector<AviGetFrameObj *> getters;
    int64_t riffLimit = int64_t{1} << 30;
    bool initialised = false;
};
VfwState &Vfw();
// Releases the compressor registry at unload (after AVIFileExit).
void ICUnitDone_();

bool VfwFileLive(const AviFileObj *f);
bool VfwStreamLive(const AviStreamObj *s);

// Reading (riff_read.cpp): parses the file opened in f->file.
HRESULT AviReadFile_(AviFileObj &f);
// Reads count bytes at offset of f's file; false on a short read.
bool AviReadAt_(const AviFileObj &f, int64_t offset, void *data, int64_t count);

// Writing (riff_write.cpp).
HRESULT AviWriteChunk_(AviStreamObj &s, const void *data, uint32_t size, uint32_t flags, int64_t samples);
HRESULT AviWritePalChange_(AviStreamObj &s, const BITMAPINFO &bi);
HRESULT AviWriteAudio_(AviStreamObj &s, const void *data, uint32_t size, int64_t samples);
HRESULT AviFinish_(AviFileObj &f);
// The reserved size of a stream list whose format has size bytes.
int64_t AviStrlReserve_(int64_t formatSize);
inline constexpr int64_t AviLateFormatMax = 1024 + BitmapHeaderBytes;

// Two-digit stream chunk identifiers ("00dc").
FOURCC AviChunkId_(int32_t stream, char a, char b);
// The stream number of a chunk identifier, -1 when it names none.
int32_t AviChunkStream_(FOURCC ckid);

}  // namespace rix::platform
