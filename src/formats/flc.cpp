/*
 * Reads and writes FLI and FLC animations as 8-bit images with a 256-entry palette. On reading,
 * FLCOpen fills an FlcFile from the header, then FLCLoad and FLCLoadNext walk the frame chunks and
 * ApplyFrame applies their subchunks to the caller's image. That image must still hold the frame
 * before, because most frames are stored as differences. On writing, FLCCreate just records the
 * name and rate; the first FLCSave fixes the size and format and creates the file, and later ones
 * are coded against the copy in PrevImg. FLCClose appends a frame leading back to the first and
 * rewrites the header with the final count and size.
 */
#include "formats/flc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "image/image.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    // These numbers tell apart the places that raise the same error code. Some serve two places:
    // locOpenSize stands for FLCOpen's size limit and for FLCLoadNext's refusal of a frame without
    // width or height.
    locOpenHeader = 1,
    locOpenMagic = 2,
    locOpenSize = 3,
    locLoadEnd = 4,
    locLoadNil = 5,
    locLoadChunk = 6,
    locLoadFrame = 7,
    locLoadData = 8,
    locLoadAlloc = 9,
    locLoadDecode = 10,
    locLoadRange = 11,
    locCreate = 12,
    locSaveNotOpen = 13,
    locSaveFormat = 14,
    locSaveOpen = 15,
    locSaveHeader = 16,
    locSaveAlloc = 17,
    locSaveCode = 18,
    locSaveCopy = 19,
    locCloseHeader = 20,
    locLoadImage = 21,
    locLoadNotOpen = 22,
    locSaveFull = 23
};

constexpr int64_t FrameHeaderSize = 16;
constexpr int64_t ChunkHeaderSize = 6;
// Chunk header, packet count word, one skip byte and one count byte, then 256 colours of three
// bytes. PutPalette must write exactly this many bytes, since SaveFrame places the image code by
// this size.
constexpr int64_t PaletteChunkSize = ChunkHeaderSize + 2 + 2 + 768;  // 778
// The header fields at their offsets.
constexpr int64_t OffFrame1 = 80;
constexpr int64_t OffFrame2 = 84;

// Largest frame the reader delivers, and how much a frame can claim beyond
// what the file holds: a BYTE_RUN row codes 127 pixels in two bytes.
constexpr int64_t MaxFrameBytes = int64_t{1} << 28;
// Twice the densest BYTE_RUN rate of 63.5 pixels per byte. With the allowance below, a file of
// 1000 bytes may claim 128000 + 1048576 = 1176576 pixels: 1024 x 1024 passes, 1200 x 1000 does
// not.
constexpr int64_t MaxPixelsPerFileByte = 128;
// Keeps tiny files loadable whose frames take hardly any data, such as a frame made of one 6-byte
// flcBlack chunk.
constexpr int64_t MinFrameAllowance = int64_t{1} << 20;

// True for the extension .fli in any letter case. A dot before the last slash belongs to a
// directory, so "clips.fli/movie" has no extension and gives false.
bool IsFliName(const std::string &name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".fli";
}

// Cuts the name at its last dot, unless that dot lies in a directory part, in which case the name
// comes back unchanged.
std::string WithoutExtension(const std::string &name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

// ------------------------------------------------------------- decoding

// A cursor over a chunk's data; every read is checked.
struct Cursor {
    // p is the next unread byte and end lies one past the last.
    const uint8_t *p, *end;
    // The readers below do no checking of their own, so a call of Has must come before them.
    // Comparing n with the bytes left avoids forming a pointer beyond the data.
    bool Has(int64_t n) const { return n <= end - p; }
    uint8_t u8() { return *p++; }
    // Assembles the value from single bytes, low byte first, so neither the alignment of p nor the
    // byte order of the machine matters.
    uint16_t u16()
    {
        const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
};

// Decodes a complete frame, row after row, without needing earlier pixels. A positive packet count
// repeats the next byte, a negative one copies that many bytes: 05 07 gives five pixels of 7, FD
// 01 02 03 gives the pixels 1, 2, 3. On false, the rows decoded so far have already been
// overwritten.
bool DecodeByteRun(Cursor c, uint8_t *pixels, int32_t width, int32_t height)
{
    // The packet count byte of a row is not trusted (rows of wide frames
    // need more than 255 packets): packets are read until the row is full.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels + int64_t{y} * width;
        if (!c.Has(1)) return false;
        c.u8();
        int32_t x = 0;
        while (x < width) {
            if (!c.Has(1)) return false;
            // The count is a signed byte, widened to 32 bits so that negating -128 gives 128.
            const int32_t n = static_cast<int8_t>(c.u8());
            if (n > 0) {
                if (!c.Has(1) || n > width - x) return false;
                std::memset(row + x, c.u8(), static_cast<size_t>(n));
                x += n;
            } else if (n < 0) {
                if (-n > width - x || !c.Has(-n)) return false;
                std::memcpy(row + x, c.p, static_cast<size_t>(-n));
                c.p += -n;
                x += -n;
            } else {
                return false;  // a packet of no pixels cannot fill the row
            }
        }
    }
    return true;
}

// Changes rows of the previous frame in place. The chunk starts with the first row and the number
// of rows; a row has a packet count, and a packet has a skip, a signed count and data. The signs
// are the reverse of DecodeByteRun: positive copies bytes, negative repeats one. Pixels that are
// skipped or not mentioned keep their old value.
bool DecodeDeltaFli(Cursor c, uint8_t *pixels, int32_t width, int32_t height)
{
    if (!c.Has(4)) return false;
    int32_t y = c.u16();
    const int32_t rows = c.u16();
    for (int32_t i = 0; i < rows; ++i, ++y) {
        // Data may end between two rows, but an end inside a row is refused further down.
        if (!c.Has(1)) return true;  // the data ends before the row count
        if (y >= height) return false;
        uint8_t *row = pixels + int64_t{y} * width;
        const int32_t packets = c.u8();
        int32_t x = 0;
        for (int32_t k = 0; k < packets; ++k) {
            if (!c.Has(2)) return false;
            // The skip can carry x past the row. Then width - x is negative and either count test
            // below fails, so nothing is written outside the row.
            x += c.u8();
            const int32_t n = static_cast<int8_t>(c.u8());
            if (n > 0) {
                if (n > width - x || !c.Has(n)) return false;
                std::memcpy(row + x, c.p, static_cast<size_t>(n));
                c.p += n;
                x += n;
            } else if (n < 0) {
                if (-n > width - x || !c.Has(1)) return false;
                std::memset(row + x, c.u8(), static_cast<size_t>(-n));
                x += -n;
            } else if (x > width) {
                return false;
            }
        }
    }
    return true;
}

// The word-based difference: packets copy or repeat pairs of pixels, and control words may stand
// before a row's packet count. The line count covers just the rows that have a packet word;
// control words do not use it up. The loop still ends, since each pass takes two bytes or returns.
bool DecodeDeltaFlc(Cursor c, uint8_t *pixels, int32_t width, int32_t height)
{
    if (!c.Has(2)) return false;
    int32_t lines = c.u16();
    int64_t y = 0;
    while (lines > 0) {
        if (!c.Has(2)) return true;  // the data ends before the line count
        const uint16_t word = c.u16();
        switch (word & 0xC000) {
        case 0xC000:  // skip rows
            // With both top bits set the word is negative as a signed number, so subtracting it
            // moves down: 0xFFFD is -3 and skips three rows. y may pass the height here; it is
            // tested before a row is written.
            y -= static_cast<int16_t>(word);
            continue;
        case 0x8000:  // the row's last pixel
            if (y >= height) return false;
            // Packets cover pixel pairs, so an odd width leaves one pixel they cannot reach; its
            // value is the low byte of this word. y stays put because the packet word of the same
            // row is still to come.
            pixels[y * width + width - 1] = static_cast<uint8_t>(word);
            continue;
        case 0x4000:
            return false;
        default:
            break;
        }
        if (y >= height) return false;
        uint8_t *row = pixels + y * width;
        int32_t x = 0;
        // Both top bits are zero here, so the whole word is the packet count.
        for (int32_t k = 0; k < word; ++k) {
            if (!c.Has(2)) return false;
            x += c.u8();
            const int32_t n = static_cast<int8_t>(c.u8());
            if (n > 0) {
                // The count is in pairs: 3 copies six bytes. It is doubled before it is compared
                // with the room left in the row.
                if (int64_t{n} * 2 > width - x || !c.Has(int64_t{n} * 2)) return false;
                std::memcpy(row + x, c.p, static_cast<size_t>(n) * 2);
                c.p += int64_t{n} * 2;
                x += 2 * n;
            } else if (n < 0) {
                if (int64_t{-n} * 2 > width - x || !c.Has(2)) return false;
                // The pair is repeated as a unit: count -2 with the bytes 10 20 writes 10 20 10
                // 20.
                const uint8_t a = c.u8(), b = c.u8();
                for (int32_t j = 0; j < -n; ++j) {
                    row[x++] = a;
                    row[x++] = b;
                }
            } else if (x > width) {
                return false;
            }
        }
        ++y;
        --lines;
    }
    return true;
}

}  // namespace

// Picks the decoder by chunk type. pixels must have room for width x height bytes and, for the two
// delta types, hold the previous frame. An unknown type or damaged data gives false, possibly
// after some pixels have changed; ApplyFrame turns that into a decompression error.
bool FLCunCmps_(uint16_t type, std::span<const uint8_t> data, uint8_t *pixels, int32_t width, int32_t height)
{
    TraceScope scope("FF_FLC.FLCunCmps_");
    const Cursor c{data.data(), data.data() + data.size()};
    switch (type) {
    case flcByteRun:
        return DecodeByteRun(c, pixels, width, height);
    case flcDeltaFli:
        return DecodeDeltaFli(c, pixels, width, height);
    case flcDeltaFlc:
        return DecodeDeltaFlc(c, pixels, width, height);
    default:
        return false;
    }
}

// Applies palette packets to an existing palette. Each packet skips some entries and replaces the
// following ones, so entries not named keep their colours. The file stores red, green, blue, while
// palette holds blue, green, red.
bool FLCGetPal_(uint16_t type, std::span<const uint8_t> data, uint8_t *palette)
{
    TraceScope scope("FF_FLC.FLCGetPal_");
    Cursor c{data.data(), data.data() + data.size()};
    // flcColor64 components run from 0 to 63 and are multiplied up to 8 bits, so the brightest
    // becomes 252. PutPalette's shift by two is the inverse.
    const int32_t scale = type == flcColor64 ? 4 : 1;
    if (!c.Has(2)) return false;
    const int32_t packets = c.u16();
    int32_t index = 0;
    for (int32_t k = 0; k < packets; ++k) {
        if (!c.Has(2)) return false;
        // The skip is relative to the entry after the previous packet, not to the start of the
        // palette.
        index += c.u8();
        int32_t count = c.u8();
        // A byte cannot hold 256, so zero stands for it.
        if (count == 0) count = 256;
        if (!c.Has(int64_t{count} * 3)) return false;
        for (int32_t i = 0; i < count; ++i, ++index) {
            // The colour is read before the index is tested, which keeps the cursor in step with
            // the next packet even when the entry is dropped.
            const uint8_t r = c.u8(), g = c.u8(), b = c.u8();
            // Entries past the last one are passed over.
            if (index >= 256) continue;
            palette[3 * index] = static_cast<uint8_t>(b * scale);
            palette[3 * index + 1] = static_cast<uint8_t>(g * scale);
            palette[3 * index + 2] = static_cast<uint8_t>(r * scale);
        }
    }
    return true;
}

// ------------------------------------------------------------- coding

int64_t FLCCmpsRLE_(const uint8_t *pixels, int32_t width, int32_t height, uint8_t *out)
{
    TraceScope scope("FF_FLC.FLCCmpsRLE_");
    // Code above 95 % of the raw size is given up with -1, and SaveFrame stores the frame
    // uncompressed. For 320 x 200 the limit is 60800 bytes. The test comes after each row, so out
    // needs room for one more coded row beyond the limit.
    const int64_t limit = RoundEven(static_cast<double>(int64_t{width} * height) * 0.95);
    uint8_t *o = out;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + int64_t{y} * width;
        // The row's packet count is known only at its end, so its byte is reserved here and filled
        // in after the loop.
        uint8_t *countAt = o++;
        int32_t packets = 0;
        uint8_t *litCount = nullptr;
        int32_t lit = 0;
        // Adds one byte to the open literal packet, or opens a packet when lit is 0. The count
        // byte is rewritten with each pixel, so the packet is complete at any moment and closing
        // it takes no more than setting lit to 0.
        auto literal = [&](uint8_t b) {
            if (lit == 0) {
                litCount = o++;
                ++packets;
            }
            *o++ = b;
            ++lit;
            *litCount = static_cast<uint8_t>(-lit);
            // 127 pixels close the packet; the next literal starts another one.
            if (lit == 127) lit = 0;
        };
        auto run = [&](int32_t n, uint8_t b) {
            *o++ = static_cast<uint8_t>(n);
            *o++ = b;
            ++packets;
        };
        // cur is read but not yet written, and repeats counts the equal pixels before it that are
        // waiting too. The row 5 5 5 9 reaches the 9 with repeats 2 and writes 03 05; the 9 goes
        // out after the loop as FF 09. The row must have at least one pixel.
        uint8_t cur = row[0];
        int32_t repeats = 0;
        for (int32_t x = 1; x < width; ++x) {
            const uint8_t next = row[x];
            if (next == cur) {
                // A run is about to start, so the open literal packet ends here; otherwise a
                // literal after the run would be counted into a packet that lies before it.
                lit = 0;
                // cur and its 126 predecessors make 127 pixels, the largest count a signed byte
                // holds. They are written, and next, which has the same value, becomes the single
                // waiting pixel.
                if (repeats == 126) {
                    run(127, cur);
                    repeats = 0;
                } else {
                    ++repeats;
                }
            } else {
                if (repeats > 0) {
                    run(repeats + 1, cur);
                    repeats = 0;
                } else {
                    literal(cur);
                }
                cur = next;
            }
        }
        if (repeats > 0)
            run(repeats + 1, cur);
        else
            literal(cur);
        // A byte holds the count of up to 255 packets; readers go by the
        // row's width, not by this count.
        *countAt = static_cast<uint8_t>(packets);
        if (o - out > limit) return -1;
    }
    return o - out;
}

int64_t FLICmpsDiff_(const uint8_t *pixels, const uint8_t *prev, int32_t width, int32_t height, uint8_t *out)
{
    TraceScope scope("FF_FLC.FLICmpsDiff_");
    const int64_t limit = RoundEven(static_cast<double>(int64_t{width} * height) * 0.95);
    // The first four bytes are kept for the start row and the row count, which are known once all
    // rows have been compared.
    uint8_t *o = out + 4;
    // skipped counts the equal rows before the first change, coded the rows written from there on,
    // and trailing the equal rows since the last change. With 200 rows of which 10 and 12 differ,
    // skipped is 10, coded 190 and trailing 187, so the header says start 10, count 3.
    int32_t skipped = 0, coded = 0, trailing = 0;
    bool changed = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + int64_t{y} * width;
        const uint8_t *old = prev + int64_t{y} * width;
        if (std::memcmp(row, old, static_cast<size_t>(width)) == 0) {
            if (!changed) {
                ++skipped;
            } else {
                *o++ = 0;
                ++coded;
                ++trailing;
            }
            continue;
        }
        changed = true;
        trailing = 0;
        ++coded;
        uint8_t *countAt = o++;
        int32_t packets = 0;
        uint8_t *litCount = nullptr;  // the open literal packet's count byte
        int32_t skip = 0;
        int32_t x = 0;
        while (x < width) {
            // Near the end of the row a skip saves nothing, so with fewer than three pixels left
            // they are coded even if unchanged.
            if (row[x] == old[x] && width - x >= 3) {
                // The scan stops at 255, the most a skip byte holds, and before the row's last
                // pixel. At least one pixel therefore remains for the packet that carries the
                // skip, and skip is used up before it is set again.
                int32_t n = 0;
                while (n < 255 && x + n < width - 1 && row[x + n] == old[x + n]) ++n;
                skip = n;
                x += n;
                // A skip can stand only at the head of a packet, so the open literal packet ends
                // here.
                litCount = nullptr;
            }
            // Two equal pixels start a run. The run compares neighbours in the new row alone and
            // may cover pixels that have not changed, which does no harm as they get the value
            // they already have.
            if (width - x >= 3 && row[x] == row[x + 1]) {
                int32_t n = 1;
                while (n < 127 && x + n < width && row[x + n] == row[x]) ++n;
                *o++ = static_cast<uint8_t>(skip);
                *o++ = static_cast<uint8_t>(-n);
                *o++ = row[x];
                ++packets;
                skip = 0;
                litCount = nullptr;
                x += n;
            } else {
                // Opens a literal packet with the pending skip and a zero count, which grows with
                // each pixel added.
                if (!litCount) {
                    *o++ = static_cast<uint8_t>(skip);
                    litCount = o++;
                    *litCount = 0;
                    ++packets;
                    skip = 0;
                }
                *o++ = row[x++];
                // At 127 the signed count byte is full and the next pixel opens a new packet.
                if (++*litCount == 127) litCount = nullptr;
            }
        }
        // The packet count is a byte: a row that needs more packets is
        // coded otherwise (the frame is stored uncompressed).
        if (packets > 255) return -1;
        *countAt = static_cast<uint8_t>(packets);
        if (o - out > limit) return -1;
    }
    // Equal rows after the last change were written as zero packet counts, in case another change
    // followed; none did, so they are taken out of the row count.
    coded -= trailing;
    // A frame equal to the one before codes no rows from row 0: a start row
    // at the height is refused by readers that check it.
    if (!changed) skipped = 0;
    // The rows after the last changed one stay in the chunk unread.
    out[0] = static_cast<uint8_t>(skipped);
    out[1] = static_cast<uint8_t>(skipped >> 8);
    out[2] = static_cast<uint8_t>(coded);
    out[3] = static_cast<uint8_t>(coded >> 8);
    return o - out;
}

// ------------------------------------------------------------- reading

namespace {

// Drops what a failing call acquired: the frames release those blocks and
// files, and the record must not keep their addresses.
template <class Body>
void KeepImageOnFailure(Qimg *img, Body &&body)
{
    // Remembers whether the image already had a tracked block before the call. Such an image keeps
    // its record after a failure, though its pixels may be partly changed; a record filled by the
    // failing call is zeroed.
    const bool had = img && MemTracked(img->Data);
    try {
        body();
    } catch (...) {
        if (img && !had) std::memset(static_cast<void *>(img), 0, sizeof *img);
        throw;
    }
}

}  // namespace

// Reads the header and leaves the file open in ff->Handle, ready for the first frame. The record
// is overwritten at once, so one that is still open has to be closed first. After a failure it is
// all zero.
void FLCOpen(FlcFile *ff, const std::string &name)
{
    Monitored("FF_FLC.FLCOpen", [&] {
        if (!ff) ErrRaise(ImgErr::InvalidFormat, locOpenHeader);
        std::memset(static_cast<void *>(ff), 0, sizeof *ff);
        try {
            FOpen(ff->Handle, name, fmRead);
            ff->FileSize = FSize(ff->Handle);
            uint8_t head[FlcHeaderSize];
            if (FReadAvail(ff->Handle, head, sizeof head) != FlcHeaderSize)
                ErrRaise(ImgErr::InvalidFormat, locOpenHeader);
            ByteReader r(head, sizeof head, {ecImage, 2, locOpenHeader});
            r.Skip(4);  // the file size is not trusted
            ff->Magic = r.u16le();
            if (ff->Magic != FlcMagicFli && ff->Magic != FlcMagicFlc) ErrRaise(ImgErr::InvalidFormat, locOpenMagic);
            ff->Frames = r.u16le();
            ff->Width = r.u16le();
            ff->Height = r.u16le();
            r.Skip(4);  // depth and flags: frames are 8-bit
            ff->Speed = r.u32le();
            // Calculated in 64 bits: 65535 x 65535 is beyond a 32-bit integer.
            ff->FrameBytes = int64_t{ff->Width} * ff->Height;
            // A frame must be of a size the file can describe.
            if (ff->FrameBytes > MaxFrameBytes ||
                ff->FrameBytes > ff->FileSize * MaxPixelsPerFileByte + MinFrameAllowance)
                ErrRaise(ImgErr::InvalidFormat, locOpenSize);
            // Speed is the time per frame: 1/70 s for a name ending in .fli, otherwise
            // milliseconds. The rate is rounded to one decimal, so 60 ms gives 16.7. A zero speed
            // gives rate 0 and avoids the division.
            if (ff->Speed == 0)
                ff->FrameRate = 0;
            else if (IsFliName(name))
                ff->FrameRate = static_cast<double>(RoundEven(70.0 / ff->Speed * 10)) * 0.1;
            else
                ff->FrameRate = static_cast<double>(RoundEven(1000.0 / ff->Speed * 10)) * 0.1;
            // Reading starts right behind the header; FLCLoadNext finds the first frame by passing
            // over other chunks.
            ff->NextFrame = FlcHeaderSize;
        } catch (...) {
            // The frame closes the file.
            std::memset(static_cast<void *>(ff), 0, sizeof *ff);
            throw;
        }
    });
}

// Resets the position without touching any image. The next FLCLoadNext sees FramesDecoded at 0 and
// clears the image before it decodes.
void FLCRewind(FlcFile *ff)
{
    Monitored("FF_FLC.FLCRewind", [&] {
        if (!ff || !ff->Handle) return;
        ff->NextFrame = FlcHeaderSize;
        ff->FramesDecoded = 0;
    });
}

namespace {

// Applies the subchunks of one frame chunk (its data after the 16-byte
// header) to img.
void ApplyFrame(FlcFile *ff, Qimg *img, const uint8_t *data, int64_t size, int32_t subchunks)
{
    // Walks the subchunks in file order, which lets a palette and pixels arrive in one frame.
    // Running out of data before the announced number is accepted, but a cut header or a size
    // beyond the data is an error.
    int64_t at = 0;
    for (int32_t k = 0; k < subchunks && at < size; ++k) {
        if (size - at < ChunkHeaderSize) ErrRaise(MovieErr::Decompress, locLoadFrame);
        ByteReader r(data + at, size - at, {ecMovie, 3, locLoadFrame});
        const uint32_t chunkSize = r.u32le();
        const uint16_t type = r.u16le();
        // The lower bound keeps the unsigned subtraction for body from wrapping and makes the loop
        // move forward; the upper bound keeps body inside the data.
        if (chunkSize < ChunkHeaderSize || chunkSize > size - at) ErrRaise(MovieErr::Decompress, locLoadFrame);
        const std::span<const uint8_t> body(data + at + ChunkHeaderSize, chunkSize - ChunkHeaderSize);
        switch (type) {
        case flcColor256:
        case flcColor64:
            if (!FLCGetPal_(type, body, img->Palette)) ErrRaise(MovieErr::Decompress, locLoadDecode);
            // Tells the caller that the palette was written during this frame; FLCLoadNext clears
            // the flag at its start.
            ff->PalChanged = true;
            break;
        case flcDeltaFlc:
        case flcDeltaFli:
        case flcByteRun:
            if (!FLCunCmps_(type, body, img->Data, ff->Width, ff->Height))
                ErrRaise(MovieErr::Decompress, locLoadDecode);
            break;
        case flcBlack:
            std::memset(img->Data, 0, static_cast<size_t>(ff->FrameBytes));
            break;
        case flcFliCopy:
            // A raw frame must be complete; surplus bytes after it are ignored.
            if (static_cast<int64_t>(body.size()) < ff->FrameBytes) ErrRaise(MovieErr::Decompress, locLoadDecode);
            std::memcpy(img->Data, body.data(), static_cast<size_t>(ff->FrameBytes));
            break;
        default:
            break;  // stamps and chunks of other programs
        }
        at += chunkSize;
    }
}

}  // namespace

// Decodes the frame at NextFrame into img, which has to hold the frame decoded before it.
// FlicErr::End is raised once the header's frame count is used up, so the uncounted frame that
// FLCClose appends is not delivered.
void FLCLoadNext(FlcFile *ff, Qimg *img)
{
    Monitored("FF_FLC.FLCLoadNext", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadNil);
        if (!ff || !ff->Handle || ff->Writing) ErrRaise(MovieErr::InvalidFormat, locLoadNotOpen);
        ff->PalChanged = false;
        if (ff->Frames < ff->FramesDecoded + 1) ErrRaise(FlicErr::End, locLoadEnd);
        // A header without a frame size describes no images.
        if (ff->Width <= 0 || ff->Height <= 0) ErrRaise(ImgErr::InvalidFormat, locOpenSize);
        KeepImageOnFailure(img, [&] {
            const bool first = ff->FramesDecoded == 0;
            _imgalloc_(img, ff->Width, ff->Height, "FF_FLC.FLCLoadNext.ih", locLoadImage, 8);
            // The first frame starts from black, so a first frame that leaves pixels out does not
            // show what the image held before.
            if (first) std::memset(img->Data, 0, static_cast<size_t>(ff->FrameBytes));
            // The next frame chunk; chunks of other kinds (the prefix chunk
            // of FLC files) are passed over.
            int64_t at = ff->NextFrame;
            uint32_t frameSize = 0;
            uint16_t subchunks = 0;
            for (;;) {
                if (ff->FileSize - at < FrameHeaderSize) ErrRaise(ImgErr::InvalidFormat, locLoadChunk);
                uint8_t head[FrameHeaderSize];
                // The loop jumps from chunk to chunk, so it seeks each time. When it breaks, the
                // file stands just behind the frame header, where the data read below continues
                // without a seek.
                FSeek(ff->Handle, at);
                FRead(ff->Handle, head, sizeof head);
                ByteReader r(head, sizeof head, {ecImage, 2, locLoadChunk});
                frameSize = r.u32le();
                const uint16_t type = r.u16le();
                subchunks = r.u16le();
                // The minimum size also guarantees that at grows on each pass, so the search ends
                // at the end of the file at the latest.
                if (frameSize < FrameHeaderSize || frameSize > ff->FileSize - at)
                    ErrRaise(ImgErr::InvalidFormat, locLoadChunk);
                if (type == FlcFrameType) break;
                at += frameSize;
            }
            // For 320 x 200 the limit below is 96000 + 65536 = 161536 bytes.
            const int64_t dataSize = frameSize - FrameHeaderSize;
            // The frame's chunks are read in one piece; a frame larger than an
            // uncompressed frame with its palettes and stamps is damaged.
            if (dataSize > ff->FrameBytes * 3 / 2 + 65536) ErrRaise(MovieErr::Decompress, locLoadData);
            uint8_t *cmpsdata = nullptr;
            // A frame without data is valid and repeats the picture before it.
            if (dataSize > 0) {
                MemAlloc(cmpsdata, dataSize, locLoadAlloc, "FF_FLC.FLCLoadNext.IMGvars.cmpsdata");
                FRead(ff->Handle, cmpsdata, dataSize);
                ApplyFrame(ff, img, cmpsdata, dataSize, subchunks);
                MemFreeP(cmpsdata);
            }
            // The position moves on only after the frame has been decoded, so after a failure the
            // next call tries the same frame again.
            ff->NextFrame = at + frameSize;
            ++ff->FramesDecoded;
            ImgSetInfo(img, ff->Width, ff->Height, 8);
        });
    });
}

// Loads frame n, counted from 1, or the next one when n is 0. With mvContinue the caller states
// that img still holds the last decoded frame. After frame 5, asking for 8 with the flag decodes
// 6, 7 and 8; without it, frames 1 to 8. Asking for 3 starts over either way.
void FLCLoad(FlcFile *ff, Qimg *img, int32_t n, int32_t flags)
{
    Monitored("FF_FLC.FLCLoad", [&] {
        if (!ff || !ff->Handle) ErrRaise(MovieErr::InvalidFormat, locLoadNotOpen);
        const bool cont = (flags & mvContinue) != 0;
        if (n < 0 || n > ff->Frames) ErrRaise(MovieErr::InvalidFormat, locLoadRange);
        if (n == 0 || n == ff->FramesDecoded + 1) {
            FLCLoadNext(ff, img);
            return;
        }
        // The image already shows this frame, so nothing is read.
        if (cont && n == ff->FramesDecoded) return;
        // Every frame but the first is a difference: go back to the first
        // unless the image holds an earlier frame to continue from.
        if (!cont || ff->FramesDecoded >= n) FLCRewind(ff);
        while (ff->FramesDecoded < n) FLCLoadNext(ff, img);
    });
}

// Fills info from the header alone and decodes no frame. The depth is fixed, as frames are
// delivered with 8 bits.
void FLCInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_FLC.FLCInfo", [&] {
        FlcFile ff{};
        FLCOpen(&ff, name);
        info.FileSize = ff.FileSize;
        info.Width = ff.Width;
        info.Height = ff.Height;
        info.BytesPerPixel = 1;
        info.BitsPerPixel = 8;
        info.FrameCount = ff.Frames;
        info.FrameRate = ff.FrameRate;
        FFSetText(info.VideoCodec, "RLE + pixel difference from previous frame");
        info.HasVideo = FFFlag(ff.Width > 0);
        info.VideoReadable = FFFlag(ff.Width > 0);
        FLCClose(&ff);
    });
}

// ------------------------------------------------------------- writing

void FLCCreate(FlcFile *ff, const std::string &name, double rate)
{
    Monitored("FF_FLC.FLCCreate", [&] {
        if (!ff) ErrRaise(MovieErr::Create, locCreate);
        // No file is created yet, because the extension and the header depend on the size of the
        // first image. A movie closed before its first FLCSave leaves nothing on disk.
        std::memset(static_cast<void *>(ff), 0, sizeof *ff);
        const std::string base = WithoutExtension(name);
        // Room for the extension the first frame adds.
        if (base.size() + 4 > static_cast<size_t>(FFTextMax)) ErrRaise(MovieErr::Create, locCreate);
        std::memcpy(ff->FileName, base.c_str(), base.size() + 1);
        // The full name is kept beside the base name so that FLCClose can compare it with the name
        // really used.
        FFSetText(ff->Requested, name);
        ff->Writing = true;
        ff->FrameRate = rate;
    });
}

namespace {

// Called twice: before the first frame, to take up the header's space with a count of zero, and
// from FLCClose with the final values. It leaves the file position behind the header, which is why
// FLCSave seeks to the end before it writes.
void WriteHeader(FlcFile *ff, int64_t fileSize)
{
    uint8_t head[FlcHeaderSize];
    ByteWriter w(head, sizeof head, {ecMovie, 4, locSaveHeader});
    w.u32le(static_cast<uint32_t>(fileSize));
    w.u16le(ff->Magic);
    w.u16le(static_cast<uint32_t>(ff->Frames));
    w.u16le(static_cast<uint32_t>(ff->Width));
    w.u16le(static_cast<uint32_t>(ff->Height));
    w.u16le(8);  // depth
    w.u16le(3);  // flags: the file is complete and closed
    w.u32le(ff->Speed);
    // The fields so far end at offset 20, so 18 zero bytes lead to the aspect fields at 38.
    w.Zeros(38 - w.Pos());
    w.u16le(1);  // aspect 1 : 1
    w.u16le(1);
    w.Zeros(OffFrame1 - w.Pos());
    w.u32le(FlcHeaderSize);
    w.u32le(static_cast<uint32_t>(ff->Frame2Offset));
    w.Zeros(FlcHeaderSize - w.Pos());
    FSeek(ff->Handle, 0);
    w.WriteTo(ff->Handle);
}

// Converts a rate into time units per frame: 25 frames per second give 40 ms, or 70 / 25 = 2.8,
// rounded to 3, in 1/70 s. The negated test also catches NaN; such rates give 0, which FLCOpen
// reads back as no rate.
uint32_t SpeedFor(double rate, double units)
{
    if (!(rate > 0) || !std::isfinite(rate)) return 0;
    const int64_t s = RoundEven(units / rate);
    return static_cast<uint32_t>(std::clamp<int64_t>(s, 0, UINT32_MAX));
}

// The palette chunk of a frame: one packet of all 256 entries.
void PutPalette(ByteWriter &w, const uint8_t *palette, bool fli)
{
    w.u32le(PaletteChunkSize);
    w.u16le(fli ? flcColor64 : flcColor256);
    w.u16le(1);  // packets
    w.u8(0);     // skip
    w.u8(0);     // 256 entries
    // FLI components have 6 bits, so the two low bits are lost: 255 is stored as 63 and read back
    // as 252.
    const int32_t shift = fli ? 2 : 0;
    for (int32_t i = 0; i < 256; ++i) {
        // Turns the blue, green, red order in memory into the file's red, green, blue.
        w.u8(palette[3 * i + 2] >> shift);
        w.u8(palette[3 * i + 1] >> shift);
        w.u8(palette[3 * i] >> shift);
    }
}

// Whether two palettes store the same entries in the file.
bool SamePalette(const uint8_t *a, const uint8_t *b, bool fli)
{
    // FLC files keep all 8 bits, so the bytes are compared directly. For FLI just the upper six
    // count: 200 and 203 are both stored as 50, and no new palette chunk is needed.
    if (!fli) return std::memcmp(a, b, 768) == 0;
    for (int32_t i = 0; i < 768; ++i)
        if ((a[i] >> 2) != (b[i] >> 2)) return false;
    return true;
}

// Codes one image and writes it at the current file position. The first frame is run-length coded
// by itself, later ones as differences from PrevImg, and a frame that does not shrink enough is
// stored raw. A palette chunk goes along with the first frame and whenever the stored colours
// change.
void SaveFrame(FlcFile *ff, Qimg *img)
{
    const bool first = ff->Frames == 0;
    const bool palette = first || !SamePalette(img->Palette, ff->PrevPal, ff->Fli);
    const int64_t frameBytes = ff->FrameBytes;
    // The frame is assembled in memory and written in one piece: frame
    // header, palette, image chunk header, then the code, which is never
    // longer than 95 % of the frame plus the row that passed the limit.
    const int64_t prefix = FrameHeaderSize + (palette ? PaletteChunkSize : 0) + ChunkHeaderSize;
    // The coders test their limit after a row is written, so the slack takes up the row that goes
    // over: for 320 x 200 it is 1280 + 4096 bytes on top of the raw frame.
    const int64_t room = prefix + frameBytes + 4 * int64_t{ff->Width} + 4096;
    uint8_t *cmpsdata = nullptr;
    MemAlloc(cmpsdata, room, locSaveAlloc,
             first ? "FF_FLC.FLCCmpsRLE_.IMGvars.cmpsdata" : "FF_FLC.FLICmpsDiff_.IMGvars.cmpsdata");
    // The code is written straight to its final place; the headers in front are filled in later,
    // when its size is known.
    uint8_t *code = cmpsdata + prefix;
    int64_t codeSize = first ? FLCCmpsRLE_(img->Data, ff->Width, ff->Height, code)
                             : FLICmpsDiff_(img->Data, ff->PrevImg, ff->Width, ff->Height, code);
    uint16_t type = first ? flcByteRun : flcDeltaFli;
    if (codeSize < 0) {
        type = flcFliCopy;
        codeSize = frameBytes;
        std::memcpy(code, img->Data, static_cast<size_t>(frameBytes));
    }
    if (codeSize > room - prefix) ErrRaise(MovieErr::Compress, locSaveCode);
    const int64_t chunkSize = ChunkHeaderSize + codeSize;
    const int64_t frameSize = prefix + codeSize;
    if (frameSize > UINT32_MAX) ErrRaise(MovieErr::Compress, locSaveCode);
    // This writer covers just the prefix: 16 + 778 + 6 = 800 bytes with a palette, 22 without. The
    // fields below have to fill it exactly, as the code follows at once.
    ByteWriter w(cmpsdata, prefix, {ecMovie, 4, locSaveCode});
    w.u32le(static_cast<uint32_t>(frameSize));
    w.u16le(FlcFrameType);
    w.u16le(palette ? 2 : 1);
    w.Zeros(8);
    if (palette) PutPalette(w, img->Palette, ff->Fli);
    w.u32le(static_cast<uint32_t>(chunkSize));
    w.u16le(type);
    // Taken before the write, as the start of this frame; adding its size gives the start of the
    // second frame for the header.
    const int64_t at = FPos(ff->Handle);
    FWrite(ff->Handle, cmpsdata, frameSize);
    MemFreeP(cmpsdata);
    if (first && type == flcByteRun) ff->Frame2Offset = at + frameSize;
    ++ff->Frames;
    // The next frame is compared with these colours to decide whether it needs a palette chunk.
    std::memcpy(ff->PrevPal, img->Palette, sizeof ff->PrevPal);
}

}  // namespace

// Appends one image. The first call also fixes the size, picks FLI for 320 x 200 and FLC for other
// sizes, and creates the file; later images must have the same size. If the first call fails, the
// record goes back to not started.
void FLCSave(FlcFile *ff, Qimg *img)
{
    Monitored("FF_FLC.FLCSave", [&] {
        if (!ff || !ff->Writing) ErrRaise(MovieErr::Write, locSaveNotOpen);
        if (!img || !ImgValid(img) || img->Bpp != 8 || img->BytesPP != 1)
            ErrRaise(ImgErr::InvalidFormat, locSaveFormat);
        ImgRequire(img);
        // Started changes inside the try block, so its old value is kept to tell afterwards
        // whether this call began the file.
        const bool wasStarted = ff->Started;
        try {
            if (!ff->Started) {
                // The header holds width and height in 16 bits.
                if (img->Width > 65535 || img->Height > 65535) ErrRaise(ImgErr::InvalidFormat, locSaveFormat);
                ff->Width = img->Width;
                ff->Height = img->Height;
                ff->FrameBytes = int64_t{ff->Width} * ff->Height;
                ff->Fli = ff->Width == 320 && ff->Height == 200;
                // FLI files count time in 1/70 s (the VGA refresh of their
                // day), FLC files in milliseconds.
                ff->Magic = ff->Fli ? FlcMagicFli : FlcMagicFlc;
                ff->Speed = SpeedFor(ff->FrameRate, ff->Fli ? 70.0 : 1000.0);
                std::strcat(ff->FileName, ff->Fli ? ".fli" : ".flc");
                FOpen(ff->Handle, ff->FileName, fmCreate);
                WriteHeader(ff, FlcHeaderSize);
                ff->Started = true;
            }
            if (img->Width != ff->Width || img->Height != ff->Height) ErrRaise(ImgErr::InvalidFormat, locSaveFormat);
            // The header counts frames in 16 bits; the ring frame is not counted.
            if (ff->Frames >= 65535 && !ff->Ring) ErrRaise(MovieErr::Write, locSaveFull);
            // New frames go at the end of the file, whatever position the last header write left.
            FSeek(ff->Handle, FSize(ff->Handle));
            SaveFrame(ff, img);
            // The first image is copied because FLCClose needs it for the closing frame, when the
            // caller's image may have changed. PrevImg is allocated once and reused for the frames
            // that follow.
            if (!wasStarted) {
                ImgCopy(img, &ff->FirstFrame);
                MemAlloc(ff->PrevImg, ff->FrameBytes, locSaveCopy, "FF_FLC.FLCSave.ff.previmg");
            }
            // Must match the frame just written: the next difference is taken against it, and a
            // reader will have exactly these pixels at that point.
            std::memcpy(ff->PrevImg, img->Data, static_cast<size_t>(ff->FrameBytes));
            ff->FramesDecoded = ff->Frames;
        } catch (...) {
            // The first frame's file and blocks are released by the frame.
            if (!wasStarted) {
                ff->Handle = 0;
                ff->Started = false;
                ff->Frames = 0;
                std::memset(static_cast<void *>(&ff->FirstFrame), 0, sizeof ff->FirstFrame);
                ff->PrevImg = nullptr;
                std::strcpy(ff->FileName, WithoutExtension(ff->FileName).c_str());
            }
            throw;
        }
    });
}

// Finishes a written movie, or just closes one opened for reading, and zeroes the record. An error
// while finishing is passed on after the blocks are freed and the file is abandoned.
void FLCClose(FlcFile *ff)
{
    Monitored("FF_FLC.FLCClose", [&] {
        if (!ff) return;
        // The record is released whatever happens.
        try {
            if (ff->Writing && ff->Started && ff->Handle) {
                // The ring frame: from the last frame back to the first.
                ff->Ring = true;
                // Ring lets this frame past the limit of 65535. Started is already set, so FLCSave
                // does not copy FirstFrame onto itself.
                FLCSave(ff, &ff->FirstFrame);
                // FLCSave counted the closing frame, but the header must not: three saved images
                // give four frame chunks and a count of 3.
                --ff->Frames;
                // Comes last, so that the size field includes the closing frame.
                WriteHeader(ff, FSize(ff->Handle));
            }
        } catch (...) {
            ImgFree(&ff->FirstFrame);
            MemFreeP(ff->PrevImg);
            // An incomplete file never takes the name.
            if (ff->Handle) FAbandon(ff->Handle);
            std::memset(static_cast<void *>(ff), 0, sizeof *ff);
            throw;
        }
        ImgFree(&ff->FirstFrame);
        MemFreeP(ff->PrevImg);
        // Taken before the handle is closed. In a record opened for reading, both names are still
        // zeroed by FLCOpen and compare equal, so the file that was read is not deleted below.
        const bool written = ff->Handle != 0;
        if (ff->Handle) FClose(ff->Handle);
        // The file takes the extension its size calls for: a file of the
        // name asked for is replaced by it, so it goes once this one is whole.
        if (written && std::strcmp(ff->Requested, ff->FileName) != 0) FDelete(ff->Requested);
        std::memset(static_cast<void *>(ff), 0, sizeof *ff);
    });
}

// Recognises the file by the 16-bit magic behind the 4-byte size field, low byte first. Fewer than
// six bytes give false.
bool FLCProbe_(std::span<const uint8_t> head)
{
    if (head.size() < 6) return false;
    const uint16_t magic = static_cast<uint16_t>(head[4] | (head[5] << 8));
    return magic == FlcMagicFli || magic == FlcMagicFlc;
}

namespace {

// The movie layer hands records around as untyped pointers; they must point to an FlcFile, whose
// size the module table states.
FlcFile *Rec(void *rec)
{
    return static_cast<FlcFile *>(rec);
}
const FlcFile *Rec(const void *rec)
{
    return static_cast<const FlcFile *>(rec);
}

}  // namespace

// The entries are matched to the members of MovieModule by position, so their order must follow
// its declaration. The functions convert the untyped record with Rec and drop arguments that this
// format does not use; the mode of a load is passed to FLCLoad as its flags.
const MovieModule FlcMovieModule = {
    fidFLC,
    sizeof(FlcFile),
    "DadOrov.MviOpen.mf.FLC",
    "DadOrov.MviCreate.mf.FLC",
    [](const std::string &name, FmtInfo &info) { FLCInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { FLCOpen(Rec(rec), name); },
    [](void *rec, Qimg *img, int32_t frame, int32_t mode) { FLCLoad(Rec(rec), img, frame, mode); },
    nullptr,
    [](void *rec, const std::string &name, double rate, int32_t, int32_t) { FLCCreate(Rec(rec), name, rate); },
    [](void *rec, Qimg *img) { FLCSave(Rec(rec), img); },
    nullptr,
    nullptr,
    [](void *rec) { FLCClose(Rec(rec)); },
    [](const void *rec) -> int32_t { return Rec(rec)->Frames; },
    [](const void *rec) -> int32_t { return Rec(rec)->FramesDecoded; },
    [](const void *) -> int32_t { return 0; },
    [](const void *rec) { return Rec(rec)->Writing; },
};

}  // namespace rix
