/*
 * Reads and writes Sun raster images: a 32-byte header, an optional colour map, then lines from
 * the top down, plain or byte-encoded. RASOpen_ checks the header and works out the line sizes
 * with and without padding. RASLoad decides which of the two the file uses, decodes or reads the
 * lines into an image of its own and hands it to the caller last. RASSave writes padded lines,
 * encoded if RasState says so, and then corrects the length field. RASPackRow_ and RASUnpack_ are
 * two halves of one coding and have to agree.
 */
#include "formats/sun.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

// RASHandOver_ sets this and RASSave reads it once at its start; loading does not depend on it.
RasModule RasState;

namespace {

enum : int32_t {
    locMagic = 1,
    locHeader = 2,
    locSize = 3,
    locMap = 4,
    locCap = 5,
    locUnsupported = 6,
    locLoadArgs = 7,
    locLoadAlloc = 8,
    locRows = 9,
    locUnpack = 10,
    locUnpackArgs = 11,
    locCoded = 12,
    locSaveHeader = 13,
    locSaveAlloc = 14
};

constexpr int64_t RasHeaderSize = 32;
constexpr uint32_t RasMagic = 0x59A66A95;
// Types: 1 standard, 2 byte-encoded, 3 red, green, blue order; 0 (old), 4
// (TIFF) and 5 (IFF) hold their pixels as type 1 does.
enum : int32_t { RasStandard = 1, RasEncoded = 2, RasRgb = 3, RasLastType = 5 };
// Colour-map types: none, equal red, green and blue planes, raw bytes.
enum : int32_t { RasNoMap = 0, RasEqualRgb = 1, RasRawMap = 2 };
constexpr uint8_t RasEscape = 128;
// Three bytes stand for up to 256.
constexpr int64_t RasMostExpansion = 86;

bool KnownDepth(int32_t depth)
{
    return depth == 1 || depth == 8 || depth == 24 || depth == 32;
}

// One stored line (LineBytes) into an image row.
void StoreRow(const uint8_t *line, const RASLayout &lay, int32_t width, uint8_t *row)
{
    const bool rgb = lay.Type == RasRgb;
    switch (lay.Depth) {
    case 1:
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5. Each
        // bit becomes a whole byte, 0 or 1, that serves as an index into the palette.
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((line[x >> 3] >> (7 - (x & 7))) & 1);
        return;
    case 8:
        std::memcpy(row, line, static_cast<size_t>(width));
        return;
    case 24:
        if (rgb)
            SwapRedBlueCopy(line, row, width);
        else
            std::memcpy(row, line, static_cast<size_t>(width) * 3);
        return;
    default:  // 32 bits: a pad byte first, then blue, green, red (red, green, blue)
        for (int32_t x = 0; x < width; ++x, row += 3, line += 4) {
            // The first of the four bytes is skipped, so the result has three bytes per pixel and
            // no alpha.
            row[0] = line[rgb ? 3 : 1];
            row[1] = line[2];
            row[2] = line[rgb ? 1 : 3];
        }
        return;
    }
}

void LoadPalette(ImgFile &imgf, const RASLayout &lay, Qimg &ih)
{
    // Entries beyond the file's map stay black, because the whole palette is cleared first.
    std::memset(ih.Palette, 0, sizeof ih.Palette);
    if (lay.MapType == RasEqualRgb && lay.MapLength >= 3) {
        // The map holds its reds, then greens, then blues, while the palette keeps blue, green,
        // red together. A map of 6 bytes has n = 2, and entry 1 takes its blue from byte 5, its
        // green from byte 3 and its red from byte 1.
        const int32_t n = lay.MapLength / 3;
        uint8_t *map = nullptr;
        MemAlloc(map, lay.MapLength, locLoadAlloc, "FF_RAS.RASLoad.map");
        FSeek(imgf.Handle, RasHeaderSize);
        FRead(imgf.Handle, map, lay.MapLength);
        for (int32_t i = 0; i < n && i < 256; ++i) {
            ih.Palette[3 * i] = map[2 * n + i];
            ih.Palette[3 * i + 1] = map[n + i];
            ih.Palette[3 * i + 2] = map[i];
        }
        MemFreeP(map);
    } else if (lay.Depth == 1) {
        // Without a map a set bit is black on white.
        std::memset(ih.Palette, 255, 3);
    } else {
        PalGrey(ih.Palette);
    }
}

}  // namespace

void RASOpen_(ImgFile &imgf, const std::string &name, RASLayout *layout)
{
    Monitored("FF_RAS.RASOpen_", [&] {
        RASLayout lay{};
        uint8_t head[RasHeaderSize];
        const int64_t got = ImgFileOpen(imgf, name, head, sizeof head);
        ByteReader r(head, got, {ecImage, 4, locHeader});
        // The length test comes first, so a file of fewer than four bytes counts as a wrong format
        // and the magic number is not read from it.
        if (got < 4 || r.u32be() != RasMagic) ErrRaise(ImgErr::InvalidFormat, locMagic);
        const uint32_t width = r.u32be(), height = r.u32be();
        lay.Depth = r.i32be();
        lay.Length = r.u32be();
        lay.Type = r.i32be();
        lay.MapType = r.i32be();
        const uint32_t mapLength = r.u32be();
        if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            ErrRaise(ImgErr::HeaderInvalid, locSize);
        // The map must fit between the header and the end of the file, as the pixel data is taken
        // to start right after it.
        if (mapLength > imgf.FileSize - RasHeaderSize) ErrRaise(ImgErr::HeaderInvalid, locMap);
        lay.MapLength = static_cast<int32_t>(mapLength);
        const bool supported = lay.Type >= 0 && lay.Type <= RasLastType && KnownDepth(lay.Depth) &&
                               lay.MapType >= RasNoMap && lay.MapType <= RasRawMap;
        imgf.Supported = FFFlag(supported);
        imgf.Compressed = FFFlag(lay.Type == RasEncoded);
        imgf.DataOffset = RasHeaderSize + mapLength;
        imgf.PalOffset = RasHeaderSize;
        imgf.PalBytes = lay.MapLength;
        // Depths the reader does not know are reported as they stand when
        // they are depths at all.
        const int32_t reported = lay.Depth >= 1 && lay.Depth <= 32 ? lay.Depth : 0;
        // Depths 1 and 8 are delivered as 8 bits with a palette, 24 and 32 as 24 bits. An
        // unsupported file does not raise an error here, so RASInfo can still describe it.
        ImgFileSetSize(imgf, static_cast<int32_t>(width), static_cast<int32_t>(height),
                       !supported ? reported : (lay.Depth <= 8 ? 8 : 24));
        if (supported) {
            // Three pixels of 24 bits take 9 bytes, padded to 10; ten pixels of 1 bit take 2
            // bytes, which is already even.
            lay.LineBytes = (int64_t{width} * lay.Depth + 7) / 8;
            lay.PaddedBytes = (lay.LineBytes + 1) / 2 * 2;
            // Both sizes are limited because either can be the larger: 32-bit lines take more room
            // than the 24-bit image, 1-bit lines much less.
            if (imgf.ImageBytes > StillMaxBytes || lay.PaddedBytes * height > StillMaxBytes)
                ErrRaise(ImgErr::HeaderInvalid, locCap);
        }
        if (layout) *layout = lay;
    });
}

void RASInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_RAS.RASInfo", [&] {
        ImgFile imgf;
        RASOpen_(imgf, name);
        ImgFileDescribe(imgf, info);
        ImgFileClose(imgf);
    });
}

int64_t RASUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int64_t count)
{
    // Byte 128 introduces a run: the next byte is the count less one, then comes the value, and a
    // count byte of 0 stands for a single 128. So 5 128 2 9 128 0 gives 5 9 9 9 128. Data that
    // ends early between packets is no error here; the number of bytes produced is returned and
    // the caller judges it.
    return Monitored("FF_RAS.RASUnpack_", [&]() -> int64_t {
        if ((!src && size > 0) || !dst || count < 0) ErrRaise(ImgErr::InitFunction, locUnpackArgs);
        int64_t i = 0, o = 0;
        while (i < size && o < count) {
            // The bytes up to the next escape stand for themselves.
            const void *escape = std::memchr(src + i, RasEscape, static_cast<size_t>(size - i));
            int64_t plain = escape ? static_cast<const uint8_t *>(escape) - (src + i) : size - i;
            // Plain bytes and runs are both cut off at count, so dst is never overrun even when a
            // run goes on past the last line.
            if (plain > count - o) plain = count - o;
            std::memcpy(dst + o, src + i, static_cast<size_t>(plain));
            i += plain;
            o += plain;
            if (i >= size || o >= count) break;
            ++i;  // the escape
            if (i >= size) ErrRaise(ImgErr::Decompress, locUnpack);
            const int64_t n = src[i++];
            if (n == 0) {
                dst[o++] = RasEscape;
                continue;
            }
            if (i >= size) ErrRaise(ImgErr::Decompress, locUnpack);
            const int64_t k = std::min(n + 1, count - o);
            std::memset(dst + o, src[i++], static_cast<size_t>(k));
            o += k;
        }
        return o;
    });
}

int64_t RASPackRow_(const uint8_t *row, int64_t n, uint8_t *out)
{
    // Writes a run as three bytes, a single 128 as two and other single bytes as they are: 7 7 7
    // 128 9 becomes 128 2 7 128 0 9. The worst case is two bytes out for one in, so out needs room
    // for 2 * n.
    if (!row || !out || n <= 0) return 0;
    uint8_t *o = out;
    uint8_t v = row[0];
    int32_t r = 0;  // further bytes equal to v
    auto flush = [&] {
        if (r > 0) {
            *o++ = RasEscape;
            *o++ = static_cast<uint8_t>(r);
        } else if (v == RasEscape) {
            *o++ = RasEscape;
            *o++ = 0;
            return;
        }
        *o++ = v;
    };
    for (int64_t i = 1; i < n; ++i) {
        const uint8_t x = row[i];
        // r has to fit in one byte, so a run ends at 256 equal bytes and the next equal byte
        // starts a new one.
        if (x == v && r < 255) {
            ++r;
            continue;
        }
        flush();
        v = x;
        r = 0;
    }
    // The last run is still pending when the loop ends, also for a row of one byte.
    flush();
    return o - out;
}

void RASLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_RAS.RASLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        RASLayout lay;
        RASOpen_(imgf, name, &lay);
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        const int32_t w = imgf.Width, h = imgf.Height;
        const int64_t data = imgf.FileSize - imgf.DataOffset;
        // Lines of an odd length are padded by the format's convention; the
        // files of some programs are not.  Raw data says which by its length
        // field when that is the size of either layout, else (and always for
        // encoded data, whose length field programs fill differently) the
        // padded layout holds when it fits (the last line may lack its pad).
        const bool coded = imgf.Compressed != 0;
        // Gives the distance between lines, or 0 when neither layout fits. For two lines of 9
        // bytes, a raw length field of 20 selects 10 and one of 18 selects 9; with another value,
        // 19 available bytes are enough for 10.
        auto stride = [&](int64_t available) -> int64_t {
            const bool padFits = RowsFit(0, lay.PaddedBytes, h, lay.LineBytes, available);
            const bool bareFits = RowsFit(0, lay.LineBytes, h, lay.LineBytes, available);
            if (!coded && lay.Length == lay.PaddedBytes * h) return padFits ? lay.PaddedBytes : 0;
            if (!coded && lay.Length == lay.LineBytes * h) return bareFits ? lay.LineBytes : 0;
            return padFits ? lay.PaddedBytes : (bareFits ? lay.LineBytes : 0);
        };
        if (imgf.Compressed) {
            // 256 / 3 is about 85.3, hence the factor of 86. This comes before the allocations
            // sized from the header.
            RequireDecodable(lay.PaddedBytes * h, data, RasMostExpansion);
        } else if (stride(data) == 0) {
            ErrRaise(ImgErr::DataCorrupted, locRows);
        }
        Qimg ih{};
        _imgalloc_(&ih, w, h, "FF_RAS.RASLoad.img", locLoadAlloc, imgf.BitsPerPixel);
        if (ih.Bpp == 8) LoadPalette(imgf, lay, ih);
        if (imgf.Compressed) {
            GetCmpsData_(imgf);
            uint8_t *lines = nullptr;
            MemAlloc(lines, lay.PaddedBytes * h, locLoadAlloc, "FF_RAS.RASLoad.cmpsdata");
            // The padded size is asked for because it is the larger layout. If the lines were
            // coded without pads, fewer bytes come out, and stride then picks the layout from the
            // number produced.
            const int64_t produced = RASUnpack_(imgf.CmpsData, imgf.CmpsSize, lines, lay.PaddedBytes * h);
            MemFreeP(imgf.CmpsData);
            const int64_t step = stride(produced);
            if (step == 0) ErrRaise(ImgErr::Decompress, locCoded);
            for (int32_t y = 0; y < h; ++y) StoreRow(lines + y * step, lay, w, ih.Data + y * imgf.RowBytes);
            MemFreeP(lines);
        } else if (lay.Depth == 8 || (lay.Depth == 24 && lay.Type != RasRgb)) {
            // The stored lines are the rows.
            Dsk2Mem_(imgf, ih.Data, static_cast<int32_t>(stride(data) - lay.LineBytes));
        } else {
            // What is left needs work per line: 1-bit pixels are spread out, 32-bit pixels lose a
            // byte, and 24-bit pixels of type 3 change their colour order.
            ForEachStoredRow(imgf, lay.LineBytes, stride(data), [&](int32_t y, const uint8_t *line) {
                StoreRow(line, lay, w, ih.Data + int64_t{y} * imgf.RowBytes);
            });
        }
        ImgAdopt(img, &ih);
        ImgFileClose(imgf);
    });
}

void RASSave(const std::string &name, Qimg *img)
{
    Monitored("FF_RAS.RASSave", [&] {
        FFInitRec ffi;
        FFInit(RasFormat, ffi, img, 1);
        const Qimg *src = ffi.img;
        const int32_t w = src->Width, h = src->Height, bpp = src->Bpp;
        const bool compress = RasState.Compress != 0, mapped = bpp == 8;
        const int64_t rowBytes = int64_t{w} * src->BytesPP, padded = (rowBytes + 1) / 2 * 2;

        uint8_t head[RasHeaderSize + 768];
        ByteWriter hw(head, sizeof head, {ecImage, 5, locSaveHeader});
        hw.u32be(RasMagic);
        hw.u32be(static_cast<uint32_t>(w));
        hw.u32be(static_cast<uint32_t>(h));
        hw.u32be(static_cast<uint32_t>(bpp));
        hw.u32be(static_cast<uint32_t>(padded * h));  // the coded length replaces it when encoding
        hw.u32be(compress ? RasEncoded : RasStandard);
        hw.u32be(mapped ? RasEqualRgb : RasNoMap);
        hw.u32be(mapped ? 768 : 0);
        if (mapped) {
            // 256 red values, 256 green, 256 blue.
            for (int c = 2; c >= 0; --c)
                for (int i = 0; i < 256; ++i) hw.u8(src->Palette[3 * i + c]);
        }

        ImgFile imgf;
        ImgFileClear(imgf);
        // Creating the file replaces an older file of the name.
        FOpen(imgf.Handle, name, fmWrite | fmCreate);
        hw.WriteTo(imgf.Handle);
        // A line made up of single 128 bytes doubles in size when coded.
        const int64_t most = compress ? 2 * padded : padded;
        // An odd line is coded with its pad byte.
        uint8_t *line = nullptr;
        MemAlloc(line, padded, locSaveAlloc, "FF_RAS.RASSave.line");
        // The pad byte is set once and stays zero, since the copies into line stop at rowBytes,
        // one byte short of it when the row is odd.
        line[padded - 1] = 0;
        WriteStage stage;
        WriteStageOpen(stage, imgf.Handle, most, "FF_RAS.RASSave.cmpsline");
        int64_t coded = 0;
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t *row = src->Data + y * rowBytes;
            uint8_t *out = WriteStageRoom(stage, most);
            int64_t n = padded;
            if (!compress) {
                std::memcpy(out, row, static_cast<size_t>(rowBytes));
                if (padded > rowBytes) out[rowBytes] = 0;
            } else if (padded == rowBytes) {
                // An even row needs no pad and is packed straight from the image. Rows are packed
                // one by one, so a run never crosses from one line into the next.
                n = RASPackRow_(row, rowBytes, out);
            } else {
                std::memcpy(line, row, static_cast<size_t>(rowBytes));
                n = RASPackRow_(line, padded, out);
            }
            WriteStageCommit(stage, n);
            coded += n;
        }
        WriteStageClose(stage);
        if (compress) {
            // Readers take the length of encoded data as the bytes to read.
            FSeek(imgf.Handle, 16);
            ByteWriter(imgf.Handle, {ecImage, 5, locSaveHeader}).u32be(static_cast<uint32_t>(coded));
        }
        MemFreeP(line);
        FClose(imgf.Handle);
        imgf.Handle = 0;
        FFDone(ffi);
    });
}

void RASHandOver_(const FmtHandOver &options)
{
    RasState.Compress = FFFlag(options.Codec != 0);
}

bool RASProbe_(std::span<const uint8_t> head)
{
    // Only the magic number is compared, so a match says nothing about the type or depth. The
    // bytes are widened to unsigned before shifting, which keeps a high first byte out of the sign
    // bit of an int.
    return head.size() >= 4 && ((uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
                                uint32_t{head[3]}) == RasMagic;
}

}  // namespace rix
