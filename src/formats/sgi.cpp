/*
 * Reads and writes Silicon Graphics images, whose channels are stored as separate planes, one
 * after another, with the bottom line first. Loading and describing both start in SGIOpen_, which
 * checks the header and leaves the file open. SGILoad then checks that the data fits the file,
 * fills an image of its own by the verbatim or the run-length path and hands it over at the end.
 * SGISave gathers one colour plane at a time from the interleaved pixels and packs its lines when
 * SgiState asks for it. The line packer and unpacker share one packet scheme, so they have to
 * change together.
 */
#include "formats/sgi.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

// Shared by the whole module: SGIHandOver_ sets it and SGISave reads it once at its start, so a
// change takes effect with the next save.
SgiModule SgiState;

namespace {

// Handed to ErrRaise and the allocation calls to tell apart places that raise the same error;
// SGIUnpackLine_ uses locLine for its several data faults.
enum : int32_t {
    locMagic = 1,
    locHeader = 2,
    locSize = 3,
    locCap = 4,
    locUnsupported = 5,
    locLoadArgs = 6,
    locLoadAlloc = 7,
    locRows = 8,
    locTables = 9,
    locTableEntry = 10,
    locLine = 11,
    locLineArgs = 12,
    locSaveHeader = 13,
    locSaveAlloc = 14
};

constexpr int64_t SgiHeaderSize = 512;
constexpr uint32_t SgiMagic = 474;
constexpr int32_t SgiVerbatim = 0, SgiRunLength = 1;
constexpr int32_t SgiNormalColourMap = 0;
// A run of up to 127 samples takes two control and value bytes.
constexpr int64_t SgiMostExpansion = 64;
// Runs of the writer hold 2 to 126 bytes, literal packets 1 to 125.
constexpr int32_t SgiRunMost = 126, SgiLiteralMost = 125;
// Verbatim channel lines are read in pieces of about this size.
constexpr int64_t SgiPieceBytes = 256 * 1024;

// Room for one coded line: every sample a literal, a control per packet and
// the closing zero.
int64_t CodedLineBytes(int32_t width, int32_t sampleBytes)
{
    // Three one-byte samples give 8 bytes. A lone literal costs two bytes, its control and itself,
    // which is the worst the packer does per sample. The reader also uses this as the greatest
    // line length it accepts.
    return (2 * int64_t{width} + 2) * sampleBytes;
}

// The channels the reader uses: grey with alpha gives grey.
int32_t UsedChannels(int32_t channels)
{
    return channels == 2 ? 1 : channels;
}

// Channel lines of width samples (their high bytes sampleBytes apart) into
// an image row: grey as it is; red, green, blue (and alpha) as blue, green,
// red (and alpha).
void StoreRow(const uint8_t *const *lines, int32_t channels, int32_t width, int32_t sampleBytes, uint8_t *row)
{
    const int64_t s = sampleBytes;
    switch (channels) {
    case 1:
        if (s == 1) {
            std::memcpy(row, lines[0], static_cast<size_t>(width));
        } else {
            // Samples are big-endian, so the byte at x * s is the high one and the low byte is
            // dropped.
            for (int64_t x = 0; x < width; ++x) row[x] = lines[0][x * s];
        }
        return;
    case 3:
        if (s == 1) {
            PlanesToBgr(lines[0], lines[1], lines[2], row, width);
            return;
        }
        for (int64_t x = 0; x < width; ++x, row += 3) {
            row[0] = lines[2][x * s];
            row[1] = lines[1][x * s];
            row[2] = lines[0][x * s];
        }
        return;
    default:
        for (int64_t x = 0; x < width; ++x, row += 4) {
            row[0] = lines[2][x * s];
            row[1] = lines[1][x * s];
            row[2] = lines[0][x * s];
            row[3] = lines[3][x * s];
        }
        return;
    }
}

// Verbatim data: the lines of each channel in pieces of several lines, one
// read per channel and piece.
void LoadVerbatim(ImgFile &imgf, const SGILayout &lay, Qimg &ih)
{
    const int32_t w = imgf.Width, h = imgf.Height, used = UsedChannels(lay.Channels);
    const int64_t lineBytes = int64_t{w} * lay.SampleBytes;
    // At least one line is taken even when a line is larger than the piece. With 640 pixels, three
    // channels and one byte per sample, 262144 / 1920 gives 136 lines per channel.
    int64_t perPiece = std::max<int64_t>(1, SgiPieceBytes / (lineBytes * used));
    if (perPiece > h) perPiece = h;
    uint8_t *piece = nullptr;
    MemAlloc(piece, perPiece * lineBytes * used, locLoadAlloc, "FF_SGI.SGILoad.templine");
    for (int32_t y0 = 0; y0 < h;) {
        const int64_t k = std::min<int64_t>(perPiece, h - y0);
        for (int32_t c = 0; c < used; ++c) {
            // Line y0 of plane c lies c * h + y0 lines after the header. The buffer keeps perPiece
            // lines for each plane even when the last piece is shorter, so the offsets into it
            // stay the same for reading and storing.
            FSeek(imgf.Handle, SgiHeaderSize + (int64_t{c} * h + y0) * lineBytes);
            FRead(imgf.Handle, piece + c * perPiece * lineBytes, k * lineBytes);
        }
        for (int64_t j = 0; j < k; ++j) {
            const uint8_t *lines[4];
            for (int32_t c = 0; c < used; ++c) lines[c] = piece + (c * perPiece + j) * lineBytes;
            StoreRow(lines, used, w, lay.SampleBytes, ih.Data + (h - 1 - (y0 + j)) * imgf.RowBytes);
        }
        y0 += static_cast<int32_t>(k);
    }
    MemFreeP(piece);
}

// Run-length data: the line tables, checked against the file, then each
// line read and decoded on its own.
void LoadRunLength(ImgFile &imgf, const SGILayout &lay, Qimg &ih)
{
    const int32_t w = imgf.Width, h = imgf.Height, used = UsedChannels(lay.Channels);
    // The tables have entries for the channels in the file, not just the used ones. The length
    // table starts after the last start entry, so counting only used channels would misplace it
    // for grey with alpha.
    const int64_t lines = int64_t{lay.Channels} * h;
    const int64_t most = CodedLineBytes(w, lay.SampleBytes);
    uint8_t *raw = nullptr;
    uint32_t *starts = nullptr, *lengths = nullptr;
    MemAlloc(raw, 8 * lines, locLoadAlloc, "FF_SGI.SGILoad.tables");
    MemAlloc(starts, 4 * lines, locLoadAlloc, "FF_SGI.SGILoad.linetbl");
    MemAlloc(lengths, 4 * lines, locLoadAlloc, "FF_SGI.SGILoad.lentbl");
    FSeek(imgf.Handle, SgiHeaderSize);
    FRead(imgf.Handle, raw, 8 * lines);
    ByteReader r(raw, 8 * lines, {ecImage, 4, locTables});
    for (int64_t i = 0; i < lines; ++i) starts[i] = r.u32be();
    for (int64_t i = 0; i < lines; ++i) {
        lengths[i] = r.u32be();
        // The first test keeps a line within the coded buffer, the second within the file. The sum
        // is taken in 64 bits, as two 32-bit values could wrap round and pass.
        if (lengths[i] > most || int64_t{starts[i]} + lengths[i] > imgf.FileSize)
            ErrRaise(ImgErr::HeaderInvalid, locTableEntry);
    }
    MemFreeP(raw);
    uint8_t *coded = nullptr, *decoded = nullptr;
    MemAlloc(coded, most, locLoadAlloc, "FF_SGI.SGILoad.cmpsline");
    MemAlloc(decoded, int64_t{w} * used, locLoadAlloc, "FF_SGI.SGILoad.templine");
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *rows[4];
        for (int32_t c = 0; c < used; ++c) {
            const int64_t at = int64_t{c} * h + y;
            FSeek(imgf.Handle, starts[at]);
            FRead(imgf.Handle, coded, lengths[at]);
            // Decoding leaves one byte per sample, whatever the file holds. That is why the
            // decoded buffer has w bytes per channel and StoreRow below is given a sample size of
            // 1.
            SGIUnpackLine_(coded, lengths[at], decoded + int64_t{c} * w, w, lay.SampleBytes);
            rows[c] = decoded + int64_t{c} * w;
        }
        StoreRow(rows, used, w, 1, ih.Data + (int64_t{h} - 1 - y) * imgf.RowBytes);
    }
    MemFreeP(coded);
    MemFreeP(decoded);
    MemFreeP(starts);
    MemFreeP(lengths);
}

}  // namespace

void SGIOpen_(ImgFile &imgf, const std::string &name, SGILayout *layout)
{
    Monitored("FF_SGI.SGIOpen_", [&] {
        SGILayout lay{};
        uint8_t head[SgiHeaderSize];
        const int64_t got = ImgFileOpen(imgf, name, head, sizeof head);
        // The length is tested before the bytes, since head is not initialised and a shorter file
        // leaves part of it unset.
        if (got < 2 || uint32_t((head[0] << 8) | head[1]) != SgiMagic) ErrRaise(ImgErr::InvalidFormat, locMagic);
        // The whole header must be there: verbatim data starts after it.
        if (got < SgiHeaderSize) ErrRaise(ImgErr::HeaderInvalid, locHeader);
        ByteReader r(head, got, {ecImage, 4, locHeader});
        r.Skip(2);
        lay.Storage = r.u8();
        lay.SampleBytes = r.u8();
        lay.Dimension = r.u16be();
        const int32_t xsize = r.u16be(), ysize = r.u16be(), zsize = r.u16be();
        r.Seek(104);
        lay.ColourMap = r.i32be();
        // A one-dimensional file is a single line, so its ysize is ignored, and zsize counts for
        // three dimensions only. An unknown dimension gives 0 channels, which makes the file
        // unsupported below instead of raising an error here.
        const int32_t width = xsize, height = lay.Dimension == 1 ? 1 : ysize;
        lay.Channels = lay.Dimension == 3 ? zsize : (lay.Dimension == 1 || lay.Dimension == 2 ? 1 : 0);
        if (width == 0 || height == 0) ErrRaise(ImgErr::HeaderInvalid, locSize);
        const bool supported = (lay.SampleBytes == 1 || lay.SampleBytes == 2) &&
                               (lay.Storage == SgiVerbatim || lay.Storage == SgiRunLength) && lay.Channels >= 1 &&
                               lay.Channels <= 4 && lay.ColourMap == SgiNormalColourMap;
        imgf.Supported = FFFlag(supported);
        imgf.Compressed = FFFlag(lay.Storage == SgiRunLength);
        imgf.BottomUp = -1;
        imgf.DataOffset = SgiHeaderSize;
        const int32_t used = UsedChannels(lay.Channels);
        // A supported file is described as the image the loader builds: two channels of two bytes
        // give 8 bits. An unsupported one reports its stored depth, so five channels of one byte
        // give 40.
        ImgFileSetSize(imgf, width, height, supported ? used * 8 : lay.Channels * lay.SampleBytes * 8);
        if (supported && imgf.ImageBytes > StillMaxBytes) ErrRaise(ImgErr::HeaderInvalid, locCap);
        if (layout) *layout = lay;
    });
}

void SGIInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_SGI.SGIInfo", [&] {
        ImgFile imgf;
        // Unsupported variants do not raise an error in SGIOpen_, so they can still be described;
        // SGILoad is the one that refuses them.
        SGIOpen_(imgf, name);
        ImgFileDescribe(imgf, info);
        ImgFileClose(imgf);
    });
}

void SGIUnpackLine_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t sampleBytes)
{
    // Walks the packets until a control with a zero count. A control with the top bit set is
    // followed by that many literal samples, otherwise by one sample to repeat. For width 5, the
    // bytes 131 5 6 7 2 9 0 give 5 6 7 9 9.
    Monitored("FF_SGI.SGIUnpackLine_", [&] {
        if ((!src && size > 0) || !dst || width <= 0 || (sampleBytes != 1 && sampleBytes != 2))
            ErrRaise(ImgErr::InitFunction, locLineArgs);
        const int64_t s = sampleBytes;
        int64_t i = 0, x = 0;
        for (;;) {
            // This also refuses a line that is already full but has no closing zero, because the
            // loop ends only at a zero count.
            if (i + s > size) ErrRaise(ImgErr::Decompress, locLine);
            // The control is the low byte of a control sample.
            const uint8_t control = src[i + s - 1];
            i += s;
            const int64_t count = control & 127;
            if (count == 0) break;
            // Tested before the packet is written, so dst never receives more than width bytes.
            if (count > width - x) ErrRaise(ImgErr::Decompress, locLine);
            if (control & 128) {
                if (count * s > size - i) ErrRaise(ImgErr::Decompress, locLine);
                for (int64_t k = 0; k < count; ++k) dst[x + k] = src[i + k * s];
                i += count * s;
            } else {
                if (s > size - i) ErrRaise(ImgErr::Decompress, locLine);
                std::memset(dst + x, src[i], static_cast<size_t>(count));
                i += s;
            }
            x += count;
        }
        if (x != width) ErrRaise(ImgErr::Decompress, locLine);
    });
}

int64_t SGIPackLine_(const uint8_t *line, int32_t width, uint8_t *out)
{
    if (!line || !out || width <= 0) return 0;
    uint8_t *o = out;
    uint8_t *literal = nullptr;  // control byte of the open literal packet
    // l counts the samples in the open literal packet, and 0 means none is open. It is 0 whenever
    // r is above 0, because an equal sample closes the packet.
    int32_t r = 0, l = 0;
    uint8_t v = line[0];
    auto run = [&] {
        *o++ = static_cast<uint8_t>(r + 1);
        *o++ = v;
    };
    auto append = [&] {
        // The control byte is reserved when the packet opens and rewritten with each sample added,
        // so the packet is valid at any moment and needs no closing step. At 125 samples l returns
        // to 0 and the next literal opens a new packet.
        if (l == 0) literal = o++;
        *literal = static_cast<uint8_t>(128 + l + 1);
        *o++ = v;
        if (++l == SgiLiteralMost) l = 0;
    };
    for (int32_t i = 1; i < width; ++i) {
        const uint8_t x = line[i];
        if (x == v) {
            l = 0;
            // v and its 125 repeats make 126 samples. They are written out, and the current
            // sample, which has the same value, becomes the new pending one.
            if (r == SgiRunMost - 1) {
                run();
                r = 0;
            } else {
                ++r;
            }
        } else if (r > 0) {
            run();
            v = x;
            r = 0;
        } else {
            append();
            v = x;
        }
    }
    // The loop leaves the last sample or run pending, so it is written here. This also covers a
    // width of 1, where the loop does not run.
    if (r > 0)
        run();
    else
        append();
    *o++ = 0;
    return o - out;
}

void SGILoad(const std::string &name, Qimg *img)
{
    Monitored("FF_SGI.SGILoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        SGILayout lay;
        SGIOpen_(imgf, name, &lay);
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        // The data must be in the file before anything is allocated.
        const int64_t lines = int64_t{lay.Channels} * imgf.Height;
        if (imgf.Compressed) {
            // Each line needs a 4-byte start and a 4-byte length. An image of 100 rows and three
            // channels has 300 lines, so its tables take 2400 bytes.
            if (SgiHeaderSize + 8 * lines > imgf.FileSize) ErrRaise(ImgErr::HeaderInvalid, locTables);
            RequireDecodable(imgf.ImageBytes, imgf.FileSize - SgiHeaderSize, SgiMostExpansion);
        } else {
            // The lines of an alpha channel that is not used count too, so a grey and alpha file
            // has to hold both planes.
            const int64_t lineBytes = int64_t{imgf.Width} * lay.SampleBytes;
            if (!RowsFit(SgiHeaderSize, lineBytes, lines, lineBytes, imgf.FileSize))
                ErrRaise(ImgErr::DataCorrupted, locRows);
        }
        // Decoded aside: a fault found on the way leaves the caller's image.
        Qimg ih{};
        _imgalloc_(&ih, imgf.Width, imgf.Height, "FF_SGI.SGILoad.img", locLoadAlloc, imgf.BitsPerPixel);
        if (imgf.Compressed)
            LoadRunLength(imgf, lay, ih);
        else
            LoadVerbatim(imgf, lay, ih);
        std::memset(ih.Palette, 0, sizeof ih.Palette);
        if (ih.Bpp == 8) PalGrey(ih.Palette);
        ImgAdopt(img, &ih);
        ImgFileClose(imgf);
    });
}

void SGISave(const std::string &name, Qimg *img)
{
    Monitored("FF_SGI.SGISave", [&] {
        FFInitRec ffi;
        // The loops below step three bytes per pixel, so ffi.img has to be 24 bits deep; SgiFormat
        // lists 24 for its depths.
        FFInit(SgiFormat, ffi, img, 1);
        const Qimg *src = ffi.img;
        const int32_t w = src->Width, h = src->Height;
        const bool compress = SgiState.Compress != 0;

        uint8_t head[SgiHeaderSize];
        ByteWriter hw(head, sizeof head, {ecImage, 5, locSaveHeader});
        hw.u16be(SgiMagic);
        hw.u8(compress ? SgiRunLength : SgiVerbatim);
        hw.u8(1);     // bytes per channel
        hw.u16be(3);  // dimension
        hw.u16be(static_cast<uint32_t>(w));
        hw.u16be(static_cast<uint32_t>(h));
        hw.u16be(3);  // channels
        hw.u32be(0);  // minimum pixel value
        hw.u32be(255);
        hw.Zeros(84);  // dummy and image name
        hw.u32be(SgiNormalColourMap);
        hw.Zeros(SgiHeaderSize - 108);

        ImgFile imgf;
        ImgFileClear(imgf);
        // Sets the RowBytes by which the loop below steps through the rows of src.
        ImgFileSetSize(imgf, w, h, 24);
        // Creating the file replaces an older file of the name.
        FOpen(imgf.Handle, name, fmWrite | fmCreate);
        hw.WriteTo(imgf.Handle);
        const int64_t lines = 3 * int64_t{h};
        const int64_t most = compress ? CodedLineBytes(w, 1) : w;
        uint8_t *channel = nullptr, *tables = nullptr;
        MemAlloc(channel, w, locSaveAlloc, "FF_SGI.SGISave.templine");
        int64_t pos = SgiHeaderSize;
        if (compress) {
            // The data follows the start and length tables, written last.
            MemAlloc(tables, 8 * lines, locSaveAlloc, "FF_SGI.SGISave.linetbl");
            pos += 8 * lines;
            FSeek(imgf.Handle, pos);
        }
        ByteWriter starts(tables, 4 * lines, {ecImage, 5, locSaveHeader});
        // For verbatim output tables is null and neither writer is used. When compressing, the
        // starts fill the first half of the block and the lengths the second, the order in which
        // they stand in the file.
        ByteWriter lengths(tables ? tables + 4 * lines : nullptr, 4 * lines, {ecImage, 5, locSaveHeader});
        WriteStage stage;
        WriteStageOpen(stage, imgf.Handle, most, "FF_SGI.SGISave.cmpsline");
        // Channel c = 0 red, 1 green, 2 blue: byte 2 - c of each pixel;
        // lines from the bottom row up.
        for (int32_t c = 0; c < 3; ++c) {
            for (int64_t y = int64_t{h} - 1; y >= 0; --y) {
                const uint8_t *p = src->Data + y * imgf.RowBytes + (2 - c);
                uint8_t *out = WriteStageRoom(stage, most);
                // Verbatim samples go straight into the stage. The packer needs its input apart
                // from its output, so they are gathered in channel first.
                uint8_t *line = compress ? channel : out;
                for (int32_t x = 0; x < w; ++x, p += 3) line[x] = *p;
                const int64_t n = compress ? SGIPackLine_(channel, w, out) : w;
                WriteStageCommit(stage, n);
                if (compress) {
                    starts.u32be(static_cast<uint32_t>(pos));
                    lengths.u32be(static_cast<uint32_t>(n));
                }
                pos += n;
            }
        }
        // The staged lines belong after the tables, so the stage is closed before the file
        // position goes back to the end of the header.
        WriteStageClose(stage);
        if (compress) {
            FSeek(imgf.Handle, SgiHeaderSize);
            FWrite(imgf.Handle, tables, 8 * lines);
            MemFreeP(tables);
        }
        MemFreeP(channel);
        FClose(imgf.Handle);
        imgf.Handle = 0;
        FFDone(ffi);
    });
}

void SGIHandOver_(const FmtHandOver &options)
{
    SgiState.Compress = FFFlag(options.Codec != 0);
}

bool SGIProbe_(std::span<const uint8_t> head)
{
    // Looks at the first six bytes only, so a match may still be refused by SGIOpen_ or SGILoad
    // for its size, channels or colour map. The bytes 1 218 1 1 0 3 match: 256 + 218 is 474.
    if (head.size() < 6 || uint32_t((head[0] << 8) | head[1]) != SgiMagic) return false;
    const uint32_t dimension = (head[4] << 8) | head[5];
    return head[2] <= 1 && (head[3] == 1 || head[3] == 2) && dimension >= 1 && dimension <= 3;
}

}  // namespace rix
