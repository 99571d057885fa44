/*
 * Reads and writes VOZ movies, in which frame records and sound blocks are appended after a header
 * and a table of index blocks. A VozFile carries the state between calls: Current counts the
 * frames done, so it is also the zero-based number of the next one. A load goes from index entry
 * to record and decodes its strips over the previous frame, starting again at a key frame after a
 * jump. A save appends a record and patches its headers once the sizes are known; the closing call
 * writes the header, the block table and the current index block.
 */
#include "formats/voz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "formats/voz_codec.h"
#include "image/image.h"
#include "sound/sound_buffer.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpenArgs = 1,
    locMagic = 2,
    locHeaderSize = 3,
    locVersion = 4,
    locHeaderFields = 5,
    locPicture = 6,
    locSound = 7,
    locBlockTable = 8,
    locIndexBlock = 9,
    locLoadArgs = 10,
    locLoadRange = 11,
    locLoadEnd = 12,
    locLoadImage = 13,
    locEntry = 14,
    locDskBuf = 15,
    locFrame = 16,
    locPalette = 17,
    locStrips = 18,
    locStripRows = 19,
    locBatch = 20,
    locRawStrip = 21,
    locDecode = 22,
    locPredictLoad = 23,
    locPalBuf = 24,
    locSndArgs = 25,
    locSndBlock = 26,
    locSndSeekBuf = 27,
    locSndLoadBuf = 28,
    locSndLoadSnd = 29,
    locCreateArgs = 30,
    locCreateOpen = 31,
    locSaveArgs = 32,
    locSaveSize = 33,
    locSaveFull = 34,
    locSaveCmps = 35,
    locSavePrev = 36,
    locSavePredict = 37,
    locSaveCode = 38,
    locSaveFields = 39,
    locSndSaveArgs = 40,
    locSndSaveFormat = 41,
    locSndSaveFull = 42,
    locCloseFields = 43,
    locIndexFields = 44
};

// The module settings: read when a file is created.
struct VozSettings {
    int32_t Codec = 1;  // 0 BEST, 1 FAST
    // Distance between key frames: 25 makes frames 1, 26 and 51 key frames, 1 makes each frame
    // one, and 0 leaves the first frame as the sole one.
    int32_t KeyRate = 25;
};
VozSettings gVoz;

constexpr uint8_t VozMagic[4] = {'V', 'O', 'Z', 0x1A};

// Chunk types of frame records and sound blocks.
enum : int32_t { ctFrame = 1, ctPalette = 2, ctSound = 3, ctImage = 4, ctStrip = 5 };
// A frame record or chunk starts with its type and its header size. Readers step by the stored
// size and refuse less than 16, so a longer header can still be read.
constexpr int32_t ChunkHeaderBytes = 16;
// Five 32-bit fields: type, entry size, stored bytes, rows and the compressed flag.
constexpr int32_t StripEntryBytes = 20;
constexpr int32_t PaletteEntries = 256;
constexpr int32_t PaletteBytes = 3 * PaletteEntries;

// Frames of up to 65520 bytes are read in one piece of at most that size.
constexpr int64_t SmallFrameBytes = 65520;
// The disk buffer of a frame holds its pixels and this much more.
constexpr int64_t DiskSlack = 8192;
// The bytes a palette look-up reads of a frame record.
constexpr int64_t PalProbeBytes = 1536;
// Strips a frame may have: this module writes one.
constexpr int32_t MaxStrips = 256;
// Offsets in the file are 32-bit.
constexpr int64_t MaxFileBytes = 2147483647;
// Largest frame read or written.
constexpr int64_t MaxFrameBytes = int64_t{1} << 30;
// A first frame codes at best about 511 bytes per byte of code (dictionary
// copies of 766 bytes in 12 bits): a header claiming a larger frame than this
// many times the file's size is damaged, and nothing is allocated for it.
constexpr int64_t MaxExpansion = 512;

// A block hung off the record (or a caller's image given its first block) by
// a call that then fails is released by that call's frame: forget it.
class NewBlockGuard_ {
public:
    // Refers to the pointer itself, so the destructor sees a block assigned after the guard was
    // made.
    explicit NewBlockGuard_(uint8_t *&block) : block_(block), had_(block != nullptr) {}
    ~NewBlockGuard_()
    {
        // Comparing with the count at construction ignores an exception that was already in flight
        // then. A block held before the call stays, because it is not one the failing call's frame
        // releases.
        if (std::uncaught_exceptions() > exceptions_ && !had_) block_ = nullptr;
    }
    NewBlockGuard_(const NewBlockGuard_ &) = delete;
    NewBlockGuard_ &operator=(const NewBlockGuard_ &) = delete;

private:
    uint8_t *&block_;
    bool had_;
    int exceptions_ = std::uncaught_exceptions();
};

// The same protection for a caller's image. The whole Qimg is cleared, not just Data, so that its
// size fields do not go on describing pixels that are gone. An image whose Data was not a tracked
// block counts as having had none.
class ImgNewBlockGuard_ {
public:
    explicit ImgNewBlockGuard_(Qimg *img) : img_(img), before_(img->Data), tracked_(MemTracked(img->Data)) {}
    ~ImgNewBlockGuard_()
    {
        if (std::uncaught_exceptions() > exceptions_ && !tracked_ && img_->Data != before_)
            std::memset(static_cast<void *>(img_), 0, sizeof(Qimg));
    }
    ImgNewBlockGuard_(const ImgNewBlockGuard_ &) = delete;
    ImgNewBlockGuard_ &operator=(const ImgNewBlockGuard_ &) = delete;

private:
    Qimg *img_;
    uint8_t *before_;
    bool tracked_;
    int exceptions_ = std::uncaught_exceptions();
};

int64_t RowBytes(const VozFile *hf)
{
    // Rows are packed without padding; the product is formed in 64 bits because both factors are
    // 32-bit. 320 pixels of 3 bytes give 960.
    return int64_t{hf->Header.Width} * hf->Header.BytesPP;
}

// ------------------------------------------------------------ header I/O

void GetHeader(ByteReader &r, VozHeader &h)
{
    r.Bytes(h.Magic, 4);
    h.HeaderSize = r.i32le();
    h.Version = r.i32le();
    h.Width = r.i32le();
    h.Height = r.i32le();
    h.BytesPP = r.i32le();
    h.Flags = r.i32le();
    h.Frames = r.i32le();
    h.KeyRate = r.i32le();
    // The double is stored as two 32-bit halves, low half first; PutHeader splits it in the same
    // order.
    const uint64_t lo = r.u32le(), hi = r.u32le();
    h.FrameRate = std::bit_cast<double>(lo | (hi << 32));
    h.AudioFlags = r.i32le();
    h.SampleRate = r.i32le();
    h.FirstAudio = r.i32le();
    h.SmallFrames = r.i32le();
    h.TotalSamples = r.i32le();
}

void PutHeader(ByteWriter &w, const VozHeader &h)
{
    // Magic, header size and version come from the constants, not from h. The order must match
    // GetHeader, and the fields fill the 64 bytes: 4 of magic, eight integers (32), the frame rate
    // (8) and five more integers (20).
    w.Bytes(VozMagic, 4);
    w.i32le(VozHeaderBytes);
    w.i32le(VozVersion);
    w.i32le(h.Width);
    w.i32le(h.Height);
    w.i32le(h.BytesPP);
    w.i32le(h.Flags);
    w.i32le(h.Frames);
    w.i32le(h.KeyRate);
    const auto bits = std::bit_cast<uint64_t>(h.FrameRate);
    w.u32le(static_cast<uint32_t>(bits));
    w.u32le(static_cast<uint32_t>(bits >> 32));
    w.i32le(h.AudioFlags);
    w.i32le(h.SampleRate);
    w.i32le(h.FirstAudio);
    w.i32le(h.SmallFrames);
    w.i32le(h.TotalSamples);
}

void GetIndex(VozFile *hf, const uint8_t *bytes)
{
    ByteReader r(bytes, VozIndexBytes, {ecMovie, 1, locIndexFields});
    for (VozIndexEntry &e : hf->Index) {
        e.Offset = r.i32le();
        e.Size = r.i32le();
        e.EntryFlags = r.i32le();
    }
}

void WriteIndex(VozFile *hf, int64_t at)
{
    // The block is put together in memory and written in one piece. This moves the file position,
    // so whoever writes next has to seek first.
    uint8_t bytes[VozIndexBytes];
    ByteWriter w(bytes, sizeof bytes, {ecMovie, 2, locIndexFields});
    for (const VozIndexEntry &e : hf->Index) {
        w.i32le(e.Offset);
        w.i32le(e.Size);
        w.i32le(e.EntryFlags);
    }
    FSeek(hf->Handle, at);
    w.WriteTo(hf->Handle);
}

// The index block of frame c (counted from 0).
int32_t BlockOf(int64_t c)
{
    // The remainder keeps the result inside BlockTable whatever the frame number.
    return static_cast<int32_t>((c / VozBlockEntries) % VozBlocks);
}

// Reading: makes the index block of frame c current.
void ReadBlock(VozFile *hf, int64_t c)
{
    const int32_t b = BlockOf(c);
    // Neighbouring frames mostly share a block, so playing in order costs one index read per
    // VozBlockEntries frames.
    if (b == hf->CurBlock) return;
    const int64_t at = hf->BlockTable[b];
    if (at + VozIndexBytes > hf->FileSize) ErrRaise(MovieErr::InvalidFormat, locIndexBlock);
    uint8_t bytes[VozIndexBytes];
    FSeek(hf->Handle, at);
    FRead(hf->Handle, bytes, VozIndexBytes);
    GetIndex(hf, bytes);
    // Set last: if the seek or the read fails, Index and CurBlock still describe the same, older
    // block.
    hf->CurBlock = b;
}

// The index entry of frame c, checked against the file and the disk buffer.
const VozIndexEntry &FrameEntry(VozFile *hf, int64_t c, int64_t maxSize)
{
    ReadBlock(hf, c);
    // The reference points into hf->Index, whose contents change when another block becomes
    // current. Use or copy the values before the next ReadBlock.
    const VozIndexEntry &e = hf->Index[c % VozBlockEntries];
    // A record holds at least its 16-byte frame header, and maxSize keeps the caller's read within
    // its buffer. The end is summed in 64 bits, since two 32-bit values could overflow.
    if (e.Offset < 0 || e.Size < ChunkHeaderBytes || e.Size > maxSize || int64_t{e.Offset} + e.Size > hf->FileSize)
        ErrRaise(MovieErr::InvalidFormat, locEntry);
    return e;
}

// Palette entries of a chunk, red, green, blue, into an image palette.
void ApplyPalette(uint8_t *palette, const uint8_t *rgb, int32_t first, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        uint8_t *e = palette + 3 * (first + i);
        // The file stores red, green, blue and the image palette blue, green, red, so the outer
        // bytes change places. SaveFrame swaps them the other way.
        e[0] = rgb[3 * i + 2];
        e[1] = rgb[3 * i + 1];
        e[2] = rgb[3 * i];
    }
}

// Reads a palette chunk at r's position (after its type and header size):
// true when applied.
bool ReadPaletteChunk(ByteReader &r, int64_t chunkStart, int32_t headerSize, uint8_t *palette)
{
    const int32_t n = r.i32le();
    const int32_t first = r.i32le();
    // Comparing n with what is left after first avoids an overflowing sum: with first 250, n may
    // be 6 but not 7.
    if (n < 0 || first < 0 || first > PaletteEntries || n > PaletteEntries - first)
        ErrRaise(MovieErr::Decompress, locPalette);
    r.Seek(chunkStart + headerSize);
    // Taking the span moves r behind the entries, and VOZImgLoadNext uses that position as the
    // start of the next chunk.
    const uint8_t *rgb = r.Span(int64_t{3} * n);
    if (!rgb) ErrRaise(MovieErr::Decompress, locPalette);
    ApplyPalette(palette, rgb, first, n);
    return true;
}

// ------------------------------------------------------------- frames

struct StripInfo {
    int32_t Stored;
    int32_t Rows;
    int32_t Compressed;
};

// The strips of an image chunk whose header r has just passed; data is the
// bytes of the first read (Size bytes at the entry's offset), which the
// batches of later strips overwrite.
void DecodeStrips(VozFile *hf, Qimg *img, ByteReader &r, int64_t chunkStart, int32_t headerSize, uint8_t *dskbuf,
                  int64_t firstRead, int64_t filePos)
{
    // The second number tells how many strips, counted from the first, came in with the first
    // read. The others follow the record in the file and are fetched in batches below.
    const int32_t strips = r.i32le();
    const int32_t within = r.i32le();
    if (strips < 0 || strips > MaxStrips || within < 0 || within > strips) ErrRaise(MovieErr::Decompress, locStrips);
    // A frame without strips leaves the image as the frame before left it.
    if (strips == 0) return;
    // The entries are copied out because r reads from dskbuf, which a later batch overwrites.
    StripInfo table[MaxStrips];
    r.Seek(chunkStart + headerSize);
    int64_t entrySize = 0;
    for (int32_t j = 0; j < strips; ++j) {
        // The size of the first entry is the stride of the whole table, so longer entries can be
        // stepped over. For j = 0 the stride is still 0, which gives the start of the table.
        const int64_t at = chunkStart + headerSize + j * entrySize;
        r.Seek(at);
        r.i32le();  // type 5
        const int32_t size = r.i32le();
        if (j == 0) {
            if (size < StripEntryBytes) ErrRaise(MovieErr::Decompress, locStrips);
            entrySize = size;
        }
        table[j].Stored = r.i32le();
        table[j].Rows = r.i32le();
        table[j].Compressed = r.i32le();
        if (table[j].Stored < 0 || table[j].Rows < 0) ErrRaise(MovieErr::Decompress, locStrips);
    }
    int64_t data = chunkStart + headerSize + strips * entrySize;
    int64_t avail = firstRead;  // bytes of dskbuf that hold strip data
    int32_t unread = within;    // the first strip not yet in dskbuf
    const bool fast = (hf->Header.Flags & vozFast) != 0;
    const int64_t rowBytes = RowBytes(hf);
    const int64_t w = hf->Header.Width;
    int64_t d = 0;
    for (int32_t j = 0; j < strips; ++j) {
        const StripInfo &st = table[j];
        const int64_t bytes = st.Rows * rowBytes;
        // The strips together may not pass the end of the frame. They may cover fewer rows than it
        // has; the remaining rows then keep their earlier pixels.
        if (bytes > hf->FrameBytes - d) ErrRaise(MovieErr::Decompress, locStripRows);
        if (j >= unread) {
            // A batch: this strip and those after it while the batch stays
            // below a frame's size.
            int64_t batch = st.Stored;
            int32_t k = j + 1;
            while (k < strips && batch + table[k].Stored < hf->FrameBytes) batch += table[k++].Stored;
            // The loop limits what is added to a batch but not its first strip, so the total is
            // checked against the size of dskbuf as well as the end of the file.
            if (batch > hf->FrameBytes + DiskSlack || filePos + batch > hf->FileSize)
                ErrRaise(MovieErr::InvalidFormat, locBatch);
            FSeek(hf->Handle, filePos);
            FRead(hf->Handle, dskbuf, batch);
            filePos += batch;
            data = 0;
            avail = batch;
            unread = k;
        }
        if (st.Stored > avail - data) ErrRaise(MovieErr::Decompress, locStrips);
        const uint8_t *src = dskbuf + data;
        uint8_t *pixels = img->Data + d;
        if (st.Compressed == 0) {
            // A raw strip must supply all its rows. Surplus bytes are accepted and skipped when
            // data moves on by Stored.
            if (st.Stored < bytes) ErrRaise(MovieErr::Decompress, locRawStrip);
            std::memcpy(pixels, src, static_cast<size_t>(bytes));
            // Raw strips hold plain pixels even in a predicted file. PredictImg is brought up to
            // date here because the next inter frame is decoded over it.
            if (hf->Predict) PredictPixels(st.Rows * w, hf->PredictImg + d, pixels);
        } else {
            // In a predicted file the coder worked on predicted pixels, so its reference is
            // PredictImg, which still holds the previous frame in that form. The strip is decoded
            // there and then turned back into real pixels in the image.
            uint8_t *target = hf->Predict ? hf->PredictImg + d : pixels;
            const bool ok = fast
                                ? HVDCFastDecode(src, st.Stored, target, hf->Header.Width, st.Rows, hf->Header.BytesPP)
                                : HVDCBestDecode(src, st.Stored, target, hf->Header.Width, st.Rows, hf->Header.BytesPP);
            if (!ok) ErrRaise(MovieErr::Decompress, locDecode);
            if (hf->Predict) UnpredictPixels(st.Rows * w, pixels, target);
        }
        data += st.Stored;
        d += bytes;
    }
}

// ---------------------------------------------------------------- sound

struct SoundBlock {
    int64_t Offset;
    int64_t Data;  // where the samples start
    int64_t Next;
    int64_t Frames;
};

// The header of the sound block at offset, checked against the file.  The
// blocks are appended one after another, so a chain that does not move
// forward is damaged (and would loop).
SoundBlock ReadSoundBlock(VozFile *hf, int64_t offset)
{
    // Offset 0 is where the file header lies, so it cannot be a sound block.
    if (offset <= 0 || offset + ChunkHeaderBytes > hf->FileSize) ErrRaise(MovieErr::InvalidFormat, locSndBlock);
    uint8_t head[ChunkHeaderBytes];
    FSeek(hf->Handle, offset);
    FRead(hf->Handle, head, ChunkHeaderBytes);
    ByteReader r(head, ChunkHeaderBytes, {ecMovie, 1, locSndBlock});
    r.i32le();  // type 3
    const int32_t headerSize = r.i32le();
    // Braced initialisers are evaluated from left to right, so the first read gives Next and the
    // second Frames, as they lie in the file. A call with parentheses would not guarantee that
    // order.
    SoundBlock b{offset, offset + headerSize, r.i32le(), r.i32le()};
    const int64_t ba = hf->WaveFmt.nBlockAlign;
    if (headerSize < ChunkHeaderBytes || b.Frames < 0 || b.Data + b.Frames * ba > hf->FileSize ||
        (b.Next != 0 && b.Next <= offset))
        ErrRaise(MovieErr::InvalidFormat, locSndBlock);
    return b;
}

// The samples of a block into AudioBuf.
void LoadSoundBlock(VozFile *hf, const SoundBlock &b, int32_t location, const char *name)
{
    // An empty block sets the size to 0 and leaves AudioBuf alone; VOZSndLoad then simply goes on
    // to the next block.
    hf->AudioBufSize = b.Frames * hf->WaveFmt.nBlockAlign;
    hf->AudioBufPos = 0;
    if (hf->AudioBufSize > 0) {
        MemAlloc(hf->AudioBuf, hf->AudioBufSize, location, name);
        FSeek(hf->Handle, b.Data);
        FRead(hf->Handle, hf->AudioBuf, hf->AudioBufSize);
    }
    // While reading, NextAudio is the block to load next, and 0 marks the end of the chain. The
    // writer uses the same field for the last block written.
    hf->NextAudio = b.Next;
}

// VOZSndSeek: false when the position cannot be found (no sound, outside
// 0..TotalSamples, or beyond the blocks the chain holds).
bool SeekSound(VozFile *hf, int64_t position)
{
    // A position equal to TotalSamples is accepted: it is the end of the sound.
    if (hf->Header.AudioFlags == 0 || position < 0 || position > hf->Header.TotalSamples) return false;
    hf->AudioCount = 0;
    for (int64_t at = hf->Header.FirstAudio; at != 0;) {
        const SoundBlock b = ReadSoundBlock(hf, at);
        // AudioCount is the number of sample frames up to the end of the block just looked at.
        hf->AudioCount += b.Frames;
        if (hf->AudioCount >= position) {
            LoadSoundBlock(hf, b, locSndSeekBuf, "FF_VOZ.VOZSndSeek.hf.AudioBuf");
            // With two blocks of 1000 frames, position 1500 stops at the second with AudioCount
            // 2000, so the offset is 1500 - (2000 - 1000) = 500 frames. Position 1000 stops at the
            // first block with its buffer fully used up, and reading goes on with the second.
            hf->AudioBufPos = (position - (hf->AudioCount - b.Frames)) * hf->WaveFmt.nBlockAlign;
            return true;
        }
        at = b.Next;
    }
    return false;
}

// The format sound is stored in: PCM of 8 or 16 bits, one or two channels.
RixWaveFormat StoredFormat(const RixWaveFormat &given)
{
    RixWaveFormat f{};
    // The sample rate is kept. Six channels of 24 bits at 48000 become two channels of 16 bits at
    // 48000.
    SndSetFormat(&f, static_cast<int32_t>(given.nSamplesPerSec), given.nChannels >= 2 ? 2 : 1,
                 given.wBitsPerSample == 8 ? 8 : 16);
    return f;
}

// Releases the record; failed: on an error path, where a file being
// written is dropped (an older file of its name stays as it was).
void ReleaseRecord(VozFile *hf, bool failed = false)
{
    MemFreeP(hf->PrevImg);
    MemFreeP(hf->PredictImg);
    MemFreeP(hf->AudioBuf);
    // Handle and mode are saved before the record is cleared. The cleared record has handle 0,
    // which makes another VOZClose do nothing.
    const int32_t handle = hf->Handle;
    const bool writing = hf->Writing;
    std::memset(static_cast<void *>(hf), 0, sizeof *hf);
    if (handle == 0) return;
    if (failed && writing)
        FAbandon(handle);
    else
        FClose(handle);
}

void OpenBody(VozFile *hf, const std::string &name)
{
    FOpen(hf->Handle, name, fmRead);
    // Needed first, because the later checks of frame size, sound offset and index blocks compare
    // with it.
    hf->FileSize = FSize(hf->Handle);
    ByteReader file(hf->Handle, {ecMovie, 1, locMagic});
    uint8_t bytes[VozHeaderBytes] = {};
    file.Bytes(bytes, 8);
    if (std::memcmp(bytes, VozMagic, 4) != 0) ErrRaise(MovieErr::InvalidFormat, locMagic);
    const int32_t headerSize = static_cast<int32_t>(uint32_t{bytes[4]} | (uint32_t{bytes[5]} << 8) |
                                                    (uint32_t{bytes[6]} << 16) | (uint32_t{bytes[7]} << 24));
    // Eight bytes have been read already; a smaller size would make the count of the next read
    // negative.
    if (headerSize < 8) ErrRaise(MovieErr::InvalidFormat, locHeaderSize);
    // Fields beyond a shorter header stay 0; bytes beyond 64 are skipped.
    file.SetFail({ecMovie, 1, locHeaderSize});
    // A header of 48 bytes, for example, ends after AudioFlags, so SampleRate and the fields
    // behind it are taken as 0.
    file.Bytes(bytes + 8, std::min(headerSize, VozHeaderBytes) - 8);
    if (headerSize > VozHeaderBytes) file.Skip(headerSize - VozHeaderBytes);
    ByteReader fields(bytes, VozHeaderBytes, {ecMovie, 1, locHeaderFields});
    VozHeader &h = hf->Header;
    GetHeader(fields, h);
    if (h.Version != VozVersion) ErrRaise(MovieErr::NotSupported, locVersion);

    // No frames is valid, as in a file with sound alone; the picture fields are then not examined.
    if (h.Frames < 0 || h.Frames > VozMaxFrames || h.KeyRate < 0) ErrRaise(MovieErr::InvalidFormat, locPicture);
    if (h.Frames > 0) {
        if (h.Width < 1 || h.Height < 1 || h.BytesPP < 1 || h.BytesPP > 3 ||
            ((h.Flags & vozPredicted) && h.BytesPP != 3))
            ErrRaise(MovieErr::InvalidFormat, locPicture);
        const int64_t pixels = int64_t{h.Width} * h.Height;
        // Checked before the depth is multiplied in: two 32-bit sizes fit a 64-bit product, but
        // three times the largest such product would not.
        if (pixels > MaxFrameBytes) ErrRaise(MovieErr::InvalidFormat, locPicture);
        hf->FrameBytes = pixels * h.BytesPP;
        // A 640 by 480 frame of 3 bytes per pixel has 921600 bytes, so the file must have at least
        // 921600 / 512 = 1800 bytes.
        if (hf->FrameBytes > MaxFrameBytes || hf->FrameBytes > MaxExpansion * hf->FileSize)
            ErrRaise(MovieErr::InvalidFormat, locPicture);
    }
    hf->Predict = (h.Flags & vozPredicted) != 0;
    if (h.AudioFlags != 0) {
        const int32_t channels = (h.AudioFlags & vozStereo) ? 2 : 1;
        const int32_t bits = (h.AudioFlags & vozAudioBits) == vozAudio16 ? 16 : 8;
        if (h.SampleRate < 1 || h.TotalSamples < 0 || h.FirstAudio < 0 || h.FirstAudio >= hf->FileSize)
            ErrRaise(MovieErr::InvalidFormat, locSound);
        SndSetFormat(&hf->WaveFmt, h.SampleRate, channels, bits);
        if (!SndFixFormat(&hf->WaveFmt)) ErrRaise(MovieErr::InvalidFormat, locSound);
    }

    // The block table follows the header; index block 0 is read when there
    // are frames.
    file.SetFail({ecMovie, 1, locBlockTable});
    // The table starts where the stored header size says, not at a fixed 64, so longer and shorter
    // headers both work.
    file.Seek(headerSize);
    uint8_t table[VozBlockTableBytes];
    file.Bytes(table, VozBlockTableBytes);
    ByteReader entries(table, VozBlockTableBytes, {ecMovie, 1, locBlockTable});
    for (uint32_t &offset : hf->BlockTable) offset = entries.u32le();
    // The cleared record says block 0 is current although nothing has been read. Without -1,
    // ReadBlock would return at once and leave the index empty.
    hf->CurBlock = -1;
    if (h.Frames > 0) ReadBlock(hf, 0);
}

}  // namespace

// -------------------------------------------------------------- settings

int32_t VOZSetCodec(int32_t value)
{
    // Values other than 0 and 1 change nothing, so such a call just asks for the current codec.
    if (value == 0 || value == 1) gVoz.Codec = value;
    return gVoz.Codec;
}

int32_t VOZSetKeyRate(int32_t value)
{
    // NoValue asks without changing. Negative rates become 0, which means no key frame after the
    // first.
    if (value != NoValue) gVoz.KeyRate = std::max(value, 0);
    return gVoz.KeyRate;
}

void VOZHandOver_(const FmtHandOver &options)
{
    TraceScope scope("FF_VOZ.VOZHandOver_");
    // Both values pass through the setters and their checks. They affect files created afterwards,
    // because VOZCreate copies the settings into the record.
    VOZSetCodec(options.Codec);
    VOZSetKeyRate(options.KeyFrameRate);
}

bool VOZProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, std::string_view(reinterpret_cast<const char *>(VozMagic), 4));
}

// --------------------------------------------------------------- reading

void VOZOpen(VozFile *hf, const std::string &name)
{
    Monitored("FF_VOZ.VOZOpen", [&] {
        if (!hf) ErrRaise(MovieErr::Open, locOpenArgs);
        // The record is cleared without releasing what it holds, so it must be new or closed when
        // it is passed in.
        std::memset(static_cast<void *>(hf), 0, sizeof *hf);
        try {
            OpenBody(hf, name);
        } catch (...) {
            // The frame closes the file: forget it.
            std::memset(static_cast<void *>(hf), 0, sizeof *hf);
            throw;
        }
    });
}

void VOZInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_VOZ.VOZInfo", [&] {
        VozFile hf{};
        VOZOpen(&hf, name);
        const VozHeader &h = hf.Header;
        info.FileSize = hf.FileSize;
        if (h.Frames > 0) {
            info.Width = h.Width;
            info.Height = h.Height;
            info.BytesPerPixel = h.BytesPP;
            info.BitsPerPixel = 8 * h.BytesPP;
            info.FrameCount = h.Frames;
            info.FrameRate = h.FrameRate;
            // Flags is compared as a whole: 0 is BEST, 1 is FAST, 2 is BEST with prediction, and a
            // combination such as 3 is shown as N/A.
            FFSetText(info.VideoCodec, h.Flags == 0 ? "BEST" : h.Flags == 1 ? "FAST" : h.Flags == 2 ? "BEST-P" : "N/A");
            info.HasVideo = info.VideoReadable = -1;
        }
        if (h.AudioFlags != 0) {
            info.WaveFmt = info.WavePCM = hf.WaveFmt;
            FFSetText(info.AudioCodec, "PCM, uncompressed");
            info.SampleCount = h.TotalSamples;
            info.HasAudio = info.AudioReadable = -1;
        }
        VOZClose(&hf);
    });
}

int32_t VOZNearestKeyFrame(const VozFile *hf, int32_t n, int32_t)
{
    TraceScope scope("FF_VOZ.VOZNearestKeyFrame");
    const int32_t rate = hf->Header.KeyRate;
    // Without a key rate, frame 1 is the one key frame to start from.
    if (rate <= 0) return 1;
    // Frames count from 1, and the search looks before n, not at n. With a rate of 25, n = 27
    // gives c = 26 and 25 / 25 * 25 + 1 = 26, while n = 26 gives c = 25 and so frame 1.
    const int32_t c = std::max(1, std::min(n - 1, hf->Header.Frames));
    return (c - 1) / rate * rate + 1;
}

void VOZUpdateVP_(VozFile *hf, int32_t n)
{
    Monitored("FF_VOZ.VOZUpdateVP_", [&] {
        if (hf->Header.Frames < 1) return;
        // Out-of-range frame numbers are moved to the first or last frame before the index block
        // is chosen.
        ReadBlock(hf, std::clamp(n, 1, hf->Header.Frames) - 1);
    });
}

void VOZImgLoadNext(VozFile *hf, Qimg *img)
{
    Monitored("FF_VOZ.VOZImgLoadNext", [&] {
        if (!hf || !img || hf->Writing || hf->Handle == 0) ErrRaise(MovieErr::InvalidFormat, locLoadArgs);
        // Raised before the image is touched, so the caller keeps the last picture at the end of
        // the movie.
        if (hf->Current + 1 > hf->Header.Frames) ErrRaise(VozErr::End, locLoadEnd);
        // An inter frame changes only the bytes that differ from the frame
        // before: it is decoded over what img holds.
        ImgNewBlockGuard_ imgGuard(img);
        _imgalloc_(img, hf->Header.Width, hf->Header.Height, "FF_VOZ.VOZImgLoadNext.ih", locLoadImage,
                   8 * hf->Header.BytesPP);
        // The size limit passed here is the size of dskbuf below, so the first read cannot overrun
        // it.
        const VozIndexEntry &e = FrameEntry(hf, hf->Current, hf->FrameBytes + DiskSlack);
        const int64_t offset = e.Offset, size = e.Size;
        uint8_t *dskbuf = nullptr;
        MemAlloc(dskbuf, hf->FrameBytes + DiskSlack, locDskBuf, "FF_VOZ.VOZImgLoadNext.dskbuf");
        FSeek(hf->Handle, offset);
        FRead(hf->Handle, dskbuf, size);
        // Reset for each frame; VOZImgLoad collects the flag after every call because of this.
        hf->PalChanged = false;
        NewBlockGuard_ predictGuard(hf->PredictImg);
        ByteReader r(dskbuf, size, {ecMovie, 3, locFrame});
        r.i32le();  // type 1
        const int32_t frameHeader = r.i32le();
        const int32_t chunks = r.i32le();
        if (frameHeader < ChunkHeaderBytes || frameHeader > size) ErrRaise(MovieErr::Decompress, locFrame);
        int64_t pos = frameHeader;
        for (int32_t i = 0; i < chunks; ++i) {
            r.Seek(pos);
            const int32_t type = r.i32le();
            const int32_t headerSize = r.i32le();
            // The header must be complete within the record just read, since the next chunk or the
            // strip table is located by its size.
            if (headerSize < ChunkHeaderBytes || headerSize > size - pos) ErrRaise(MovieErr::Decompress, locFrame);
            if (type == ctPalette) {
                ReadPaletteChunk(r, pos, headerSize, img->Palette);
                hf->PalChanged = true;
                // A palette chunk has no length field of its own; it ends where its entries end.
                pos = r.Pos();
            } else if (type == ctImage) {
                // The buffer stays in the record after the call, because the next inter frame
                // needs the predicted pixels of this one.
                if (hf->Predict && !hf->PredictImg)
                    MemAlloc(hf->PredictImg, hf->FrameBytes, locPredictLoad, "FF_VOZ.VOZImgLoadNext.PredictImg");
                // The strip data ends the record.
                DecodeStrips(hf, img, r, pos, headerSize, dskbuf, size, offset + size);
                break;
            } else {
                // An unknown chunk type ends the record without an error, and the frame counts as
                // loaded.
                break;
            }
        }
        // Advanced after decoding has succeeded, so a failed load leaves the frame number where it
        // was.
        ++hf->Current;
        MemFreeP(dskbuf);
    });
}

void VOZImgLoad(VozFile *hf, Qimg *img, int32_t n, int32_t flags)
{
    Monitored("FF_VOZ.VOZImgLoad", [&] {
        if (!hf || !img) ErrRaise(MovieErr::InvalidFormat, locLoadArgs);
        if (n < 0 || n > hf->Header.Frames) ErrRaise(MovieErr::InvalidFormat, locLoadRange);
        ImgNewBlockGuard_ imgGuard(img);
        NewBlockGuard_ predictGuard(hf->PredictImg);
        const bool cont = (flags & 1) != 0;
        // An image without pixels of the movie's size and depth cannot hold
        // the frame loaded last: the frame is then decoded from its key frame.
        const VozHeader &h = hf->Header;
        const bool holds =
            MemTracked(img->Data) && img->Width == h.Width && img->Height == h.Height && img->Bpp == 8 * h.BytesPP;
        if (n == 0 || n == hf->Current + 1) {
            // The first frame is a key frame and needs nothing from the image. Past the last
            // frame, VOZImgLoadNext is called for the end error it raises.
            if (holds || hf->Current == 0 || hf->Current >= h.Frames) {
                VOZImgLoadNext(hf, img);
                return;
            }
            n = hf->Current + 1;
        }
        // The image already holds the frame.
        if (cont && holds && n == hf->Current) return;
        // Asking for n + 1 lets n itself count as a key frame, and the - 1 turns the answer into
        // the value of Current from which that key frame is decoded next. With a rate of 25 and n
        // = 30 the key frame is 26, so k is 25.
        const int32_t k = VOZNearestKeyFrame(hf, n + 1, -1) - 1;
        // Going on from the present frame saves the way back to the key frame. For n = 30 and k =
        // 25, Current = 28 leaves just frames 29 and 30 to decode, but Current = 10 restarts at 25
        // and decodes 26 to 30.
        const bool onward = cont && holds && k < hf->Current && hf->Current < n;
        if (!onward) hf->Current = k;
        bool met = false;
        while (hf->Current < n) {
            VOZImgLoadNext(hf, img);
            met = met || hf->PalChanged;
        }
        // The palette in force: the image's own only when the frames were
        // decoded on top of it.
        if (h.BytesPP == 1 && !onward && !met)
            VOZGetPal(hf, img->Palette, 1, n);
        else
            hf->PalChanged = met;
    });
}

bool VOZGetPal(VozFile *hf, uint8_t *palette, int32_t first, int32_t last)
{
    return Monitored("FF_VOZ.VOZGetPal", [&]() -> bool {
        if (!hf || !palette) ErrRaise(MovieErr::InvalidFormat, locLoadArgs);
        hf->PalChanged = false;
        const int32_t frames = hf->Header.Frames;
        if (last < first || frames < 1) return false;
        first = std::clamp(first, 1, frames);
        last = std::clamp(last, 1, frames);
        uint8_t *dskbuf = nullptr;
        MemAlloc(dskbuf, PalProbeBytes, locPalBuf, "FF_VOZ.VOZGetPal.dskbuf");
        bool found = false;
        // Searched backwards, so the palette found is the latest one at or before last. Frames
        // that keep the palette of the frame before carry none, and that includes key frames.
        for (int32_t f = last; f >= first && !found; --f) {
            const VozIndexEntry &e = FrameEntry(hf, f - 1, hf->FrameBytes + DiskSlack);
            if (!(e.EntryFlags & vozEntryPalette)) continue;
            // SaveFrame puts the palette first in the record: 16 bytes of frame header, 16 of
            // chunk header and 768 of entries make 800, well inside the probe.
            const int64_t size = std::min<int64_t>(e.Size, PalProbeBytes);
            FSeek(hf->Handle, e.Offset);
            FRead(hf->Handle, dskbuf, size);
            ByteReader r(dskbuf, size, {ecMovie, 3, locPalette});
            r.Skip(4);
            const int32_t frameHeader = r.i32le();
            // The chunk's type and header size, 8 bytes, must still lie within the bytes read;
            // otherwise the search goes on with an earlier frame.
            if (frameHeader < ChunkHeaderBytes || frameHeader > size - 8) continue;
            r.Seek(frameHeader);
            if (r.i32le() != ctPalette) continue;
            const int32_t headerSize = r.i32le();
            if (headerSize < ChunkHeaderBytes) ErrRaise(MovieErr::Decompress, locPalette);
            // The caller's palette is written here and nowhere else in the search, so it stays as
            // it was when the result is false.
            found = ReadPaletteChunk(r, frameHeader, headerSize, palette);
        }
        hf->PalChanged = found;
        // The block of the next frame to decode is the one the loads expect.
        if (hf->Current < frames) ReadBlock(hf, hf->Current);
        MemFreeP(dskbuf);
        return found;
    });
}

void VOZSndSeek(VozFile *hf, int32_t position)
{
    Monitored("FF_VOZ.VOZSndSeek", [&] {
        if (!hf) ErrRaise(AudErr::General, locSndArgs);
        NewBlockGuard_ bufGuard(hf->AudioBuf);
        // A position that cannot be found is no error here; the result is dropped.
        SeekSound(hf, position);
    });
}

void VOZSndLoad(VozFile *hf, SndBuf *snd, int32_t start, int32_t flags, int32_t count)
{
    Monitored("FF_VOZ.VOZSndLoad", [&] {
        if (!hf || !snd) ErrRaise(AudErr::General, locSndArgs);
        NewBlockGuard_ bufGuard(hf->AudioBuf);
        // A sequential read from the very start also locates the first
        // block, so that a block already held is not delivered twice.
        bool placed = true;
        // The block in memory is used further when flag 1 asks for it and start is exactly where
        // the last load ended. Any other start walks the chain from the first block.
        if (!(flags & 1) || start != hf->SoundPos || hf->SoundPos == 0) placed = SeekSound(hf, start);
        // Set before the early returns, so a caller that gets no sound sees a count of 0 and no
        // exception.
        snd->Samples = 0;
        if (hf->Header.AudioFlags == 0 || !placed || count <= 0) return;
        // The chain has ended and the held block is used up: nothing is left, and no buffer is
        // allocated.
        if (hf->NextAudio == 0 && hf->AudioBufSize > 0 && hf->AudioBufPos >= hf->AudioBufSize) return;
        const int64_t ba = hf->WaveFmt.nBlockAlign;
        // Never more than the file holds from start on.
        const int64_t frames = std::min<int64_t>(count, int64_t{hf->Header.TotalSamples} - start);
        const int64_t wanted = frames * ba;
        if (wanted <= 0) return;
        SndNewBlockGuard_ sndGuard(snd);
        _sndalloc_(snd, wanted, locSndLoadSnd, "FF_VOZ.VOZSndLoad.sh");
        snd->Format = hf->WaveFmt;
        // What is left of the held block is delivered first.
        int64_t got = std::min(hf->AudioBufSize - hf->AudioBufPos, wanted);
        if (got > 0) {
            std::memcpy(snd->SndData, hf->AudioBuf + hf->AudioBufPos, static_cast<size_t>(got));
            hf->AudioBufPos += got;
        } else {
            got = 0;
        }
        while (got < wanted) {
            // The chain may hold less than TotalSamples promises. The load then ends short, and
            // Samples tells how much really came.
            if (hf->NextAudio == 0) {
                hf->AudioBufPos = hf->AudioBufSize;
                break;
            }
            const SoundBlock b = ReadSoundBlock(hf, hf->NextAudio);
            LoadSoundBlock(hf, b, locSndLoadBuf, "FF_VOZ.VOZSndLoad.hf.AudioBuf");
            const int64_t take = std::min(hf->AudioBufSize, wanted - got);
            if (take > 0) std::memcpy(snd->SndData + got, hf->AudioBuf, static_cast<size_t>(take));
            // The rest of the block is kept for the next sequential load. With blocks of 1000
            // frames of 4 bytes, a load of 1500 frames takes 4000 bytes of the first block and
            // 2000 of the second, and the next one starts at byte 2000.
            hf->AudioBufPos = take;
            got += take;
        }
        snd->Samples = static_cast<int32_t>(got / ba);
        hf->SoundPos = start + snd->Samples;
    });
}

// --------------------------------------------------------------- writing

void VOZCreate(VozFile *hf, const std::string &name, double frameRate)
{
    Monitored("FF_VOZ.VOZCreate", [&] {
        if (!hf) ErrRaise(MovieErr::Create, locCreateArgs);
        std::memset(static_cast<void *>(hf), 0, sizeof *hf);
        try {
            FOpen(hf->Handle, name, fmCreate);
            VozHeader &h = hf->Header;
            std::memcpy(h.Magic, VozMagic, 4);
            h.HeaderSize = VozHeaderBytes;
            h.Version = VozVersion;
            // Key rate and codec are fixed for the file here; later changes of the settings do not
            // reach it.
            h.KeyRate = gVoz.KeyRate;
            h.FrameRate = frameRate;
            hf->Codec = gVoz.Codec;
            hf->Writing = true;
            // The header, the block table and index block 0 are reserved now:
            // sound written before the first frame goes after them.
            hf->BlockTable[0] = VozFirstIndex;
            hf->CurBlock = 0;
            ByteWriter w(hf->Handle, {ecMovie, 8, locCreateOpen});
            // The header area holds zeros until VOZClose writes it, so a file that was not closed
            // lacks the magic bytes VOZOpen looks for.
            w.Zeros(VozFirstIndex + VozIndexBytes);
        } catch (...) {
            std::memset(static_cast<void *>(hf), 0, sizeof *hf);
            throw;
        }
    });
}

namespace {

// The writer's index block of frame c becomes current; the block in memory
// is written back first.  Afterwards the file is positioned at its end.
void WriteBlock(VozFile *hf, int64_t c)
{
    const int32_t b = BlockOf(c);
    if (b != hf->CurBlock) {
        // Entries live in memory until their block is left, so they must be saved before Index is
        // reused.
        WriteIndex(hf, hf->BlockTable[hf->CurBlock]);
        hf->CurBlock = b;
        // A table entry of 0 means that the block does not exist yet; offset 0 belongs to the
        // header.
        if (hf->BlockTable[b] != 0) {
            uint8_t bytes[VozIndexBytes];
            FSeek(hf->Handle, hf->BlockTable[b]);
            FRead(hf->Handle, bytes, VozIndexBytes);
            GetIndex(hf, bytes);
        } else {
            const int64_t end = FSize(hf->Handle);
            if (end + VozIndexBytes > MaxFileBytes) ErrRaise(MovieErr::Write, locSaveFull);
            // New blocks go to the end of the file, between the records. The empty block is
            // written at once to reserve its space before the next record is appended.
            hf->BlockTable[b] = static_cast<uint32_t>(end);
            std::memset(hf->Index, 0, sizeof hf->Index);
            WriteIndex(hf, end);
        }
    }
    FSeek(hf->Handle, FSize(hf->Handle));
}

// Codes one strip; a coder failure is the writer's report.
int64_t CodeStrip(bool fast, const uint8_t *input, uint8_t *output, const uint8_t *reference, bool inter, int32_t bpp,
                  int32_t rows, int32_t w)
{
    int64_t size = 0;
    // Clears earlier reports, so that the test below sees just what this coder call left.
    ErrClear();
    TryMonitored([&] {
        size = fast ? HVDCFast(input, output, reference, inter, bpp, rows, w)
                    : HVDCBest(input, output, reference, inter, bpp, rows, w);
    });
    if (!ErrNone()) ErrRaise(MovieErr::Compress, locSaveCode);
    return size;
}

// The first strip of a BEST file of 24-bit frames: prediction is kept when
// the predicted top half of the image codes smaller than the plain one.
void TryPrediction(VozFile *hf, const Qimg *img, uint8_t *cmps)
{
    const int32_t w = hf->Header.Width;
    // An image one row high has no top half, so its single row is used.
    const int32_t rows = hf->Header.Height / 2 > 0 ? hf->Header.Height / 2 : hf->Header.Height;
    int64_t plain = CodeStrip(false, img->Data, cmps, nullptr, false, 3, rows, w);
    // A size of 0 means the coder found no worthwhile saving; it is counted as a full frame so
    // that it loses the comparison.
    if (plain == 0) plain = hf->FrameBytes;
    MemAlloc(hf->PredictImg, hf->FrameBytes, locSavePredict, "FF_VOZ.VOZImgSave.PredictImg");
    PredictPixels(int64_t{rows} * w, hf->PredictImg, img->Data);
    int64_t predicted = CodeStrip(false, hf->PredictImg, cmps, nullptr, false, 3, rows, w);
    if (predicted == 0) predicted = hf->FrameBytes;
    // A tie goes to the plain form, which spares later frames the prediction step.
    if (predicted >= plain) {
        MemFreeP(hf->PredictImg);
        hf->Predict = false;
        // Back to plain BEST. The header is written at closing, so the choice still reaches the
        // file.
        hf->Header.Flags = 0;
    }
}

void SaveFrame(VozFile *hf, const Qimg *img)
{
    VozHeader &h = hf->Header;
    // The first frame fixes size, depth and coding for the file. They are not known earlier,
    // because sound may be written before any frame.
    if (!hf->Started) {
        h.Width = img->Width;
        h.Height = img->Height;
        h.BytesPP = img->BytesPP;
        hf->FrameBytes = int64_t{h.Width} * h.Height * h.BytesPP;
        if (hf->FrameBytes > MaxFrameBytes) ErrRaise(ImgErr::InvalidFormat, locSaveSize);
        // FAST gives 1, BEST gives 0, and BEST with 3 bytes per pixel gives 2 until TryPrediction
        // confirms or drops it.
        h.Flags = hf->Codec + (h.BytesPP == 3 && hf->Codec == 0 ? vozPredicted : 0);
        hf->Predict = (h.Flags & vozPredicted) != 0;
        h.SmallFrames = hf->FrameBytes <= SmallFrameBytes ? 1 : 0;
        hf->Started = true;
    } else if (img->Width != h.Width || img->Height != h.Height || img->BytesPP != h.BytesPP) {
        // Every frame has the size and depth of the first.
        ErrRaise(ImgErr::InvalidFormat, locSaveSize);
    }
    if (hf->Current >= VozMaxFrames) ErrRaise(MovieErr::Write, locSaveFull);

    // Must come before the offset is taken, because a new index block may be appended and move the
    // end of the file.
    WriteBlock(hf, hf->Current);
    // Offsets are 32-bit: the record must end below 2 GB.
    const int64_t offset = FSize(hf->Handle);
    if (offset + hf->FrameBytes + DiskSlack > MaxFileBytes) ErrRaise(MovieErr::Write, locSaveFull);
    const int64_t rowBytes = RowBytes(hf);
    VozIndexEntry &entry = hf->Index[hf->Current % VozBlockEntries];
    // The size stays 0 until the record is complete.
    entry = {static_cast<int32_t>(offset), 0, 0};

    uint8_t *cmps = nullptr;
    MemAlloc(cmps, hf->FrameBytes + DiskSlack, locSaveCmps, "FF_VOZ.VOZImgSave.cmps");
    ByteWriter head(cmps, hf->FrameBytes + DiskSlack, {ecMovie, 2, locSaveFields});
    // Room for the frame header, which is filled in at the end when the number of chunks and the
    // total size are known.
    head.Zeros(ChunkHeaderBytes);
    int32_t chunks = 0;
    if (h.BytesPP == 1) {
        uint8_t rgb[PaletteBytes];
        for (int32_t i = 0; i < PaletteEntries; ++i) {
            rgb[3 * i] = img->Palette[3 * i + 2];
            rgb[3 * i + 1] = img->Palette[3 * i + 1];
            rgb[3 * i + 2] = img->Palette[3 * i];
        }
        // Palettes are written when they change, not at each key frame, which is why VOZGetPal has
        // to look back through earlier frames.
        if (hf->Current == 0 || std::memcmp(rgb, hf->LastPalette, PaletteBytes) != 0) {
            std::memcpy(hf->LastPalette, rgb, PaletteBytes);
            head.i32le(ctPalette);
            head.i32le(ChunkHeaderBytes);
            head.i32le(PaletteEntries);
            head.i32le(0);
            head.Bytes(rgb, PaletteBytes);
            entry.EntryFlags |= vozEntryPalette;
            ++chunks;
        }
    }
    ++chunks;  // the image chunk
    int64_t recordLen = head.Pos();
    // Written out now, because cmps serves next as the output buffer of the coder.
    FWrite(hf->Handle, cmps, recordLen);

    // One strip for every frame: all rows that fit 65520 bytes, or the whole
    // frame when it is larger.
    int64_t stripSize = hf->FrameBytes, firstLimit = hf->FrameBytes + DiskSlack;
    if (hf->FrameBytes <= SmallFrameBytes) {
        // For 320 by 200 pixels of 1 byte, 65520 / 320 = 204 rows, so a strip could take 65280
        // bytes and the 64000 of the frame fit in one.
        stripSize = SmallFrameBytes / rowBytes * rowBytes;
        firstLimit = SmallFrameBytes;
    }
    const int64_t strips = (hf->FrameBytes + stripSize - 1) / stripSize;
    if (strips > MaxStrips) ErrRaise(MovieErr::Compress, locSaveCode);
    const int64_t imageChunk = offset + recordLen;
    const int64_t tableBytes = ChunkHeaderBytes + StripEntryBytes * strips;
    // Placeholder for the image chunk header and strip table, overwritten once the strip sizes are
    // known.
    ByteWriter(hf->Handle, {ecMovie, 2, locSaveFields}).Zeros(tableBytes);
    recordLen += tableBytes;

    // With a key rate of 1 no frame refers to the one before, so no copy of it is kept.
    if (h.KeyRate != 1 && !hf->PrevImg) MemAlloc(hf->PrevImg, hf->FrameBytes, locSavePrev, "FF_VOZ.VOZImgSave.PrevImg");
    StripInfo table[MaxStrips];
    int32_t within = 0;
    int64_t total = recordLen;
    bool allWithin = true;
    // Current counts from 0, so a rate of 25 makes 0, 25 and 50 key frames, which are frames 1, 26
    // and 51 for VOZNearestKeyFrame.
    const bool inter = hf->Current > 0 && (h.KeyRate == 0 || hf->Current % h.KeyRate != 0);
    const uint8_t *input = img->Data;
    for (int64_t j = 0, o = 0; j < strips; ++j, o += stripSize) {
        const int64_t size = std::min(stripSize, hf->FrameBytes - o);
        const auto rows = static_cast<int32_t>(size / rowBytes);
        // The trial runs for the first frame: afterwards either PredictImg exists or Predict is
        // off. It uses cmps as scratch space, so it must come before the strip is coded.
        if (o == 0 && hf->Predict && !hf->PredictImg) TryPrediction(hf, img, cmps);
        if (hf->Predict) {
            PredictPixels(rows * int64_t{h.Width}, hf->PredictImg + o, img->Data + o);
            input = hf->PredictImg;
        }
        const int64_t code = CodeStrip((h.Flags & vozFast) != 0, input + o, cmps,
                                       hf->PrevImg ? hf->PrevImg + o : nullptr, inter, h.BytesPP, rows, h.Width);
        // A strip that would not code below 95 % of its size is stored raw.
        StripInfo &st = table[j];
        st.Rows = rows;
        if (code == 0) {
            // The plain pixels are written even when prediction is on; DecodeStrips expects raw
            // strips in that form.
            FWrite(hf->Handle, img->Data + o, size);
            st.Stored = static_cast<int32_t>(size);
            st.Compressed = 0;
        } else {
            FWrite(hf->Handle, cmps, code);
            st.Stored = static_cast<int32_t>(code);
            st.Compressed = 1;
        }
        // A strip counts as within while the record up to its end stays in the first read. A raw
        // 320 by 200 frame with palette has 836 bytes of headers and 64000 of pixels, 64836 in
        // all, and fits. With 204 rows it comes to 66116, so the reader fetches the strip as a
        // batch.
        if (allWithin && recordLen + st.Stored <= firstLimit) {
            recordLen += st.Stored;
            ++within;
        } else {
            allWithin = false;
        }
        total += st.Stored;
    }
    // The reference has to be what the reader will hold: the predicted pixels when prediction is
    // on, the plain ones otherwise.
    if (hf->PrevImg) std::memcpy(hf->PrevImg, input, static_cast<size_t>(hf->FrameBytes));

    // The codes are in the file by now, so cmps is free again. Even 256 strips need just 5136
    // bytes, less than the slack of the buffer.
    ByteWriter chunk(cmps, tableBytes, {ecMovie, 2, locSaveFields});
    chunk.i32le(ctImage);
    chunk.i32le(ChunkHeaderBytes);
    chunk.i32le(static_cast<int32_t>(strips));
    chunk.i32le(within);
    for (int64_t j = 0; j < strips; ++j) {
        chunk.i32le(ctStrip);
        chunk.i32le(StripEntryBytes);
        chunk.i32le(table[j].Stored);
        chunk.i32le(table[j].Rows);
        chunk.i32le(table[j].Compressed);
    }
    FSeek(hf->Handle, imageChunk);
    chunk.WriteTo(hf->Handle);
    ByteWriter frame(cmps, ChunkHeaderBytes, {ecMovie, 2, locSaveFields});
    frame.i32le(ctFrame);
    frame.i32le(ChunkHeaderBytes);
    frame.i32le(chunks);
    // The frame header gets the length of the whole record, while the index entry gets recordLen,
    // the part to read first. They differ when a strip lies beyond that part.
    frame.i32le(static_cast<int32_t>(total));
    FSeek(hf->Handle, offset);
    frame.WriteTo(hf->Handle);
    MemFreeP(cmps);
    entry.Size = static_cast<int32_t>(recordLen);
    // Advanced last: after a failure the frame still counts as not written, and the next save uses
    // the same index entry with a new offset at the end of the file.
    ++hf->Current;
    h.Frames = std::max(h.Frames, hf->Current);
}

}  // namespace

void VOZImgSave(VozFile *hf, Qimg *img)
{
    Monitored("FF_VOZ.VOZImgSave", [&] {
        if (!hf || !hf->Writing || hf->Handle == 0) ErrRaise(MovieErr::Write, locSaveArgs);
        if (!img) ErrRaise(ImgErr::InitFunction, locSaveArgs);
        NewBlockGuard_ prevGuard(hf->PrevImg);
        NewBlockGuard_ predictGuard(hf->PredictImg);
        // The caller's image is not changed: other depths are converted in a
        // copy (15 bits to 16, 32 to 24).
        FFInitRec ffi;
        // SaveFrame must be given ffi.img, which has a depth the format can store, and FFDone ends
        // what FFInit began.
        FFInit(VozFormat, ffi, img, 1);
        SaveFrame(hf, ffi.img);
        FFDone(ffi);
    });
}

void VOZSndSave(VozFile *hf, SndBuf *snd)
{
    Monitored("FF_VOZ.VOZSndSave", [&] {
        if (!hf || !hf->Writing || hf->Handle == 0) ErrRaise(MovieErr::Write, locSndSaveArgs);
        if (!snd || !snd->SndData || snd->Samples <= 0) return;
        // A copy, so that SndFixFormat does not alter the caller's format.
        RixWaveFormat given = snd->Format;
        if (given.wFormatTag != 1 || !SndFixFormat(&given)) ErrRaise(AudErr::InvalidFormat, locSndSaveFormat);
        VozHeader &h = hf->Header;
        // Offset 0 is the file header, so it can stand for a file without sound so far.
        const bool first = h.FirstAudio == 0;
        const RixWaveFormat format = first ? StoredFormat(given) : hf->WaveFmt;
        // A buffer in another format is converted to the file's first; the
        // conversion comes before any link, so that a failure leaves the
        // chain whole.
        SndBuf temp{};
        const SndBuf *from = snd;
        if (SndFormatDiffers(&given, &format)) {
            SndConvert(snd, &temp, &format);
            from = &temp;
        }
        const int64_t ba = format.nBlockAlign;
        const int64_t frames = from->Samples;
        const int64_t bytes = frames * ba;
        if (frames <= 0) {
            SndFree(&temp);
            return;
        }
        // The samples must really be there in the buffer, converted or not, before anything is
        // written.
        if (bytes > from->AllocSize) ErrRaise(AudErr::General, locSndSaveArgs);
        const int64_t p = FSize(hf->Handle);
        if (p + ChunkHeaderBytes + bytes > MaxFileBytes || int64_t{h.TotalSamples} + frames > 2147483647)
            ErrRaise(MovieErr::Write, locSndSaveFull);
        if (first) {
            hf->WaveFmt = format;
            h.FirstAudio = static_cast<int32_t>(p);
            h.SampleRate = static_cast<int32_t>(format.nSamplesPerSec);
            h.AudioFlags =
                (format.wBitsPerSample == 8 ? vozAudio8 : vozAudio16) | (format.nChannels == 2 ? vozStereo : 0);
        } else {
            // Byte 8 of a sound block is its link to the next. NextAudio is the last block
            // written, and its link, 0 until now, is set to the new block.
            FSeek(hf->Handle, hf->NextAudio + 8);
            ByteWriter(hf->Handle, {ecMovie, 2, locSndSaveFull}).i32le(static_cast<int32_t>(p));
        }
        FSeek(hf->Handle, p);
        ByteWriter w(hf->Handle, {ecMovie, 2, locSndSaveFull});
        w.i32le(ctSound);
        w.i32le(ChunkHeaderBytes);
        // The new block ends the chain until another one is linked to it.
        w.i32le(0);
        w.i32le(static_cast<int32_t>(frames));
        FWrite(hf->Handle, from->SndData, bytes);
        hf->NextAudio = p;
        h.TotalSamples = static_cast<int32_t>(h.TotalSamples + frames);
        hf->SoundPos = h.TotalSamples;
        SndFree(&temp);
    });
}

void VOZClose(VozFile *hf)
{
    Monitored("FF_VOZ.VOZClose", [&] {
        // Closing a record twice does no harm, because the first call leaves it cleared.
        if (!hf || hf->Handle == 0) return;
        // The record is released whatever happens: a header that cannot be
        // written must not leave the file open.
        try {
            if (hf->Writing) {
                uint8_t bytes[VozHeaderBytes + VozBlockTableBytes];
                ByteWriter w(bytes, sizeof bytes, {ecMovie, 2, locCloseFields});
                // The header and table are written in one piece over the space VOZCreate reserved;
                // frame count, sound totals and block offsets are final now.
                PutHeader(w, hf->Header);
                for (const uint32_t offset : hf->BlockTable) w.u32le(offset);
                FSeek(hf->Handle, 0);
                w.WriteTo(hf->Handle);
                // The current index block has entries that exist in memory alone. The other blocks
                // were written when WriteBlock moved on from them.
                if (hf->Header.Frames > 0) WriteIndex(hf, hf->BlockTable[hf->CurBlock]);
            }
            ReleaseRecord(hf);
        } catch (...) {
            ReleaseRecord(hf, true);
            throw;
        }
    });
}

namespace {

VozFile *Rec(void *rec)
{
    // The module table passes records as untyped pointers; rec must point to a VozFile.
    return static_cast<VozFile *>(rec);
}
const VozFile *Rec(const void *rec)
{
    return static_cast<const VozFile *>(rec);
}

}  // namespace

// The entries are matched by position, so their order must follow MovieModule. The adapters cast
// the record and drop arguments this format does not use, such as the last two of the create call.
const MovieModule VozMovieModule = {
    fidVOZ,
    sizeof(VozFile),
    "DadOrov.MviOpen.mf.VOZ",
    "DadOrov.MviCreate.mf.VOZ",
    [](const std::string &name, FmtInfo &info) { VOZInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { VOZOpen(Rec(rec), name); },
    [](void *rec, Qimg *img, int32_t frame, int32_t mode) { VOZImgLoad(Rec(rec), img, frame, mode); },
    [](void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count) {
        VOZSndLoad(Rec(rec), snd, start, mode, count);
    },
    [](void *rec, const std::string &name, double rate, int32_t, int32_t) { VOZCreate(Rec(rec), name, rate); },
    [](void *rec, Qimg *img) { VOZImgSave(Rec(rec), img); },
    [](void *rec, SndBuf *snd) { VOZSndSave(Rec(rec), snd); },
    nullptr,
    [](void *rec) { VOZClose(Rec(rec)); },
    [](const void *rec) -> int32_t { return Rec(rec)->Header.Frames; },
    [](const void *rec) -> int32_t { return Rec(rec)->Current; },
    [](const void *rec) -> int32_t { return static_cast<int32_t>(Rec(rec)->SoundPos); },
    [](const void *rec) { return Rec(rec)->Writing; },
};

}  // namespace rix
