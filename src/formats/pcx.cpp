/*
 * Reads and writes run-length coded PCX images. PCXOpen_ parses the 128-byte header into the
 * staging record and a PCXLayout; PCXInfo stops there, while PCXLoad_ goes on to decode scan lines
 * through one Decoder and has LineToRow turn each into an image row. PCXSave_ goes the opposite
 * way, splitting rows into planes and packing them line by line with PCXPackLine_. Colours are
 * stored red first in the file and blue first in the image, so each palette or three-plane copy
 * swaps the ends. Errors are raised with a location number from the enum below.
 */
#include "formats/pcx.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

namespace {

// Passed along with an error code, these tell apart checks that raise the same error:
// HeaderInvalid, for instance, comes from locSize, locLineBytes and locCap.
enum : int32_t {
    locSignature = 1,
    locHeader = 2,
    locSize = 3,
    locLineBytes = 4,
    locCap = 5,
    locUnsupported = 6,
    locLoadArgs = 7,
    locLoadAlloc = 8,
    locPalette = 9,
    locLineAlloc = 10,
    locUnpack = 11,
    locUnpackArgs = 12,
    locSaveHeader = 13,
    locSaveAlloc = 14
};

constexpr int64_t PcxHeaderSize = 128;
constexpr uint8_t PcxManufacturer = 10;
constexpr uint8_t PcxVersion = 5;  // Paintbrush 3.0 and later: palettes of 256 colours
constexpr uint8_t PcxRunLength = 1;
constexpr uint8_t PcxPaletteMarker = 12;
constexpr int64_t PcxPaletteBytes = 768;
// A run of up to 63 bytes takes two bytes of data.
constexpr int64_t PcxMostExpansion = 32;

// Run-length decoding that can stop at the end of one line and go on with
// the next: a run left over continues there.
struct Decoder {
    // Borrowed from the caller, so the buffer has to outlive the Decoder.
    const uint8_t *src;
    int64_t size;
    int64_t pos;
    // Repeats of runValue still owed; it can be above zero between two calls of Decode.
    int32_t runLeft;
    uint8_t runValue;
};

// Writes exactly count bytes, serving a pending run before it reads new data. For the bytes 197 65
// and a count of 3, the run length is 5: three bytes of 65 are written and runLeft stays 2, which
// the next call with the same Decoder delivers first.
void Decode(Decoder &d, uint8_t *dst, int64_t count)
{
    int64_t o = 0;
    while (o < count) {
        if (d.runLeft > 0) {
            const int64_t k = std::min<int64_t>(d.runLeft, count - o);
            std::memset(dst + o, d.runValue, static_cast<size_t>(k));
            o += k;
            d.runLeft -= static_cast<int32_t>(k);
            continue;
        }
        // Reached only while output is still owed, so data that ends exactly with the last wanted
        // byte raises nothing.
        if (d.pos >= d.size) ErrRaise(ImgErr::Decompress, locUnpack);
        const uint8_t b = d.src[d.pos++];
        if (b < 192) {
            dst[o++] = b;
            continue;
        }
        if (d.pos >= d.size) ErrRaise(ImgErr::Decompress, locUnpack);
        d.runValue = d.src[d.pos++];
        // The low six bits are the length, 0 to 63. A code byte of 192 gives a length of 0: both
        // bytes are consumed, nothing is written and the loop reads on.
        d.runLeft = b & 63;
    }
}

// One decoded scan line (planes lines of bpl bytes) into an image row.
void LineToRow(const uint8_t *line, const PCXLayout &lay, int32_t width, uint8_t *row)
{
    // Planes lie bpl bytes apart in the line, but only the first width pixels of each are used, so
    // padding at the end of a plane never reaches the row.
    const int64_t bpl = lay.BytesPerLine;
    const int32_t planes = lay.Planes;
    if (lay.PlaneBits == 8) {
        switch (planes) {
        case 3:
        case 4:
            // Red, green, blue (and a fourth) lines become blue, green, red
            // (fourth) pixels.
            for (int32_t x = 0; x < width; ++x, row += planes) {
                row[0] = line[2 * bpl + x];
                row[1] = line[bpl + x];
                row[2] = line[x];
                if (planes == 4) row[3] = line[3 * bpl + x];
            }
            return;
        default:
            // One plane, or two kept side by side.
            for (int32_t p = 0; p < planes; ++p) std::memcpy(row + int64_t{p} * width, line + p * bpl, size_t(width));
            return;
        }
    }
    // Narrow planes: each plane gives its bits of the colour index.
    const int32_t bits = lay.PlaneBits;
    // Pixels are packed from the high bits down. With 2 bits per pixel, perByte is 4 and pixel 1
    // is shifted right by (4 - 1 - 1) * 2 = 4, which takes bits 4 and 5.
    const int32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    // The planes are combined by OR below, so the row has to start at zero.
    std::memset(row, 0, static_cast<size_t>(width));
    for (int32_t p = 0; p < planes; ++p) {
        const uint8_t *l = line + p * bpl;
        // Plane 0 supplies the lowest bits of the index. With four planes of 1 bit, a pixel set in
        // planes 0 and 2 only becomes 1 + 4 = 5.
        const int32_t shift = p * bits;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t at = (perByte - 1 - x % perByte) * bits;
            row[x] = static_cast<uint8_t>(row[x] | (((l[x / perByte] >> at) & mask) << shift));
        }
    }
}

// The palette of a file of up to 16 colours: the header's; a black and
// white file whose header gives two equal entries is black and white.
void HeaderPalette(const PCXLayout &lay, Qimg &img)
{
    // One plane of 1 bit gives 2 colours, three planes of 1 bit give 8. PCXOpen_ accepts narrow
    // layouts of at most 4 bits in total, so 16 is the largest count, which is what the 48 header
    // bytes hold.
    const int32_t colours = 1 << (lay.PlaneBits * lay.Planes);
    for (int32_t i = 0; i < colours && i < 16; ++i) {
        img.Palette[3 * i] = lay.Palette16[3 * i + 2];
        img.Palette[3 * i + 1] = lay.Palette16[3 * i + 1];
        img.Palette[3 * i + 2] = lay.Palette16[3 * i];
    }
    // With equal entries both index values would show the same colour and the picture would
    // vanish; index 0 becomes black and index 1 white instead.
    if (colours == 2 && std::memcmp(lay.Palette16, lay.Palette16 + 3, 3) == 0) {
        std::memset(img.Palette, 0, 3);
        std::memset(img.Palette + 3, 255, 3);
    }
}

}  // namespace

// A layout the reader cannot decode is not an error here: it only clears imgf.Supported, so
// PCXInfo can still describe the file, and PCXLoad_ does the refusing. The checks on line length
// and image size apply to supported files alone.
void PCXOpen_(ImgFile &imgf, const std::string &name, PCXLayout *layout)
{
    Monitored("DadOrov.PCXOpen_", [&] {
        PCXLayout lay{};
        uint8_t head[PcxHeaderSize];
        const int64_t got = ImgFileOpen(imgf, name, head, sizeof head);
        if (got < 1 || head[0] != PcxManufacturer) ErrRaise(ImgErr::InvalidFormat, locSignature);
        ByteReader r(head, got, {ecImage, 4, locHeader});
        r.Skip(1);
        lay.Version = r.u8();
        lay.Encoding = r.u8();
        lay.PlaneBits = r.u8();
        const int32_t xmin = r.u16le(), ymin = r.u16le(), xmax = r.u16le(), ymax = r.u16le();
        r.Skip(4);  // resolution
        r.Bytes(lay.Palette16, sizeof lay.Palette16);
        r.Skip(1);  // reserved
        lay.Planes = r.u8();
        lay.BytesPerLine = r.u16le();
        r.Skip(60);
        // The header's bounds are inclusive: xmin 0 and xmax 639 make a width of 640. Bounds in
        // the wrong order give zero or less and are refused.
        const int32_t width = xmax - xmin + 1, height = ymax - ymin + 1;
        if (width <= 0 || height <= 0) ErrRaise(ImgErr::HeaderInvalid, locSize);

        const int32_t bits = lay.PlaneBits, planes = lay.Planes;
        // Narrow planes are merged into one index byte per pixel, hence the limit of 4 bits for
        // all planes together and the depth of 8 set below.
        const bool narrow = (bits == 1 || bits == 2 || bits == 4) && planes >= 1 && bits * planes <= 4;
        const bool wide = bits == 8 && planes >= 1 && planes <= 4;
        const bool supported = lay.Encoding == PcxRunLength && (narrow || wide);
        imgf.Supported = FFFlag(supported);
        imgf.Compressed = -1;
        imgf.DataOffset = PcxHeaderSize;
        imgf.PalBytes = PcxPaletteBytes;
        ImgFileSetSize(imgf, width, height, narrow ? 8 : planes * bits);
        if (supported) {
            // Lines as the header gives them; a header without the field
            // gets the length Paintbrush writes (rounded up to even).
            const int64_t least = (int64_t{width} * bits + 7) / 8;
            // For 17 pixels of 1 bit, least is (17 + 7) / 8 = 3 and the assumed length is 4.
            if (lay.BytesPerLine == 0) lay.BytesPerLine = (least + 1) / 2 * 2;
            // LineToRow reads width pixels from each plane without checking bounds, so a shorter
            // line would make it read into the next plane or past the buffer.
            if (lay.BytesPerLine < least) ErrRaise(ImgErr::HeaderInvalid, locLineBytes);
            if (imgf.ImageBytes > StillMaxBytes) ErrRaise(ImgErr::HeaderInvalid, locCap);
        }
        // Written last, so the caller's layout stays unchanged when a check above raises.
        if (layout) *layout = lay;
    });
}

void PCXInfo(const std::string &name, FmtInfo &info)
{
    Monitored("DadOrov.PCXInfo", [&] {
        ImgFile imgf;
        PCXOpen_(imgf, name);
        ImgFileDescribe(imgf, info);
        ImgFileClose(imgf);
    });
}

// Each call starts with a fresh Decoder, so a run reaching past count is lost and not carried into
// a later call. A null src is accepted with size 0, but then any count above 0 raises Decompress.
void PCXUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int64_t count)
{
    Monitored("DadOrov.PCXunCmps_", [&] {
        if ((!src && size > 0) || !dst || count < 0) ErrRaise(ImgErr::InitFunction, locUnpackArgs);
        Decoder d{src, size, 0, 0, 0};
        Decode(d, dst, count);
    });
}

// Runs end with the line, because no state is kept between calls. The worst case is 2 x n bytes,
// when every byte is 192 or more and differs from its neighbour. Missing pointers or n of 0 or
// less return 0.
int64_t PCXPackLine_(const uint8_t *line, int64_t n, uint8_t *out)
{
    if (!line || !out || n <= 0) return 0;
    uint8_t *o = out;
    uint8_t v = line[0];
    int32_t more = 0;  // further bytes equal to v
    // Writes the pending run. Five bytes of 65 (more is 4) become 197 65 and a single 65 stays 65,
    // but a single 200 becomes 193 200, since a bare value of 192 or more would be read as a run
    // length.
    auto flush = [&] {
        if (more > 0) {
            *o++ = static_cast<uint8_t>(192 + more + 1);
        } else if (v >= 192) {
            *o++ = 193;
        }
        *o++ = v;
    };
    for (int64_t i = 1; i < n; ++i) {
        const uint8_t x = line[i];
        // The limit of 62 further bytes keeps a run at 63, coded as 255. Of 64 equal bytes, the
        // last one therefore starts a new run.
        if (x == v && more < 62) {
            ++more;
            continue;
        }
        flush();
        v = x;
        more = 0;
    }
    // The loop writes a run only when the next one begins, so the last is still pending here.
    flush();
    return o - out;
}

void PCXLoad_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.PCXLoad_", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        PCXLayout lay;
        PCXOpen_(imgf, name, &lay);
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        const bool endPalette = lay.PlaneBits == 8 && lay.Planes == 1;
        // An 8-bit file ends with the marker and 768 bytes of palette.
        const int64_t tail = endPalette ? PcxPaletteBytes + 1 : 0;
        // Requires at least one byte of coded data between header and palette: 128 + 769 + 1 = 898
        // bytes for a file with an end palette, 129 for others. That also keeps the coded size
        // passed on below positive.
        if (imgf.FileSize < PcxHeaderSize + tail + 1) ErrRaise(ImgErr::DataCorrupted, locPalette);
        const int64_t lineBytes = lay.BytesPerLine * lay.Planes;
        // Compares the size the header claims with the data present before any large buffer is
        // allocated. At 32 to 1, an image of 768000 decoded bytes needs at least 24000 coded ones.
        RequireDecodable(lineBytes * imgf.Height, imgf.FileSize - PcxHeaderSize - tail, PcxMostExpansion);

        GetCmpsData_(imgf);
        // Decoding fills this local image; img is not touched before ImgAdopt, so an error halfway
        // through leaves the caller's picture as it was.
        Qimg ih{};
        _imgalloc_(&ih, imgf.Width, imgf.Height, "DadOrov.PCXLoad_.ih", locLoadAlloc, imgf.BitsPerPixel);
        std::memset(ih.Palette, 0, sizeof ih.Palette);
        if (endPalette) {
            // The last 768 bytes, with or without the marker before them.
            const uint8_t *pal = imgf.CmpsData + imgf.CmpsSize - PcxPaletteBytes;
            for (int32_t i = 0; i < 256; ++i) {
                ih.Palette[3 * i] = pal[3 * i + 2];
                ih.Palette[3 * i + 1] = pal[3 * i + 1];
                ih.Palette[3 * i + 2] = pal[3 * i];
            }
        } else if (lay.PlaneBits < 8) {
            HeaderPalette(lay, ih);
        }
        uint8_t *line = nullptr;
        MemAlloc(line, lineBytes, locLineAlloc, "DadOrov.PCX24Fix_.lintmp");
        // The tail is left out of the size so that palette bytes cannot be decoded as pixels. One
        // Decoder serves the whole image, which lets a run cross from one line into the next.
        Decoder d{imgf.CmpsData, imgf.CmpsSize - tail, 0, 0, 0};
        const int64_t rowBytes = imgf.RowBytes;
        for (int32_t y = 0; y < imgf.Height; ++y) {
            Decode(d, line, lineBytes);
            LineToRow(line, lay, imgf.Width, ih.Data + y * rowBytes);
        }
        MemFreeP(line);
        ImgAdopt(img, &ih);
        ImgFileClose(imgf);
    });
}

void PCXSave_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.PCXSave_", [&] {
        Qimg conv{};
        const Qimg *src = WriterImage(PcxFormat, img, conv, 65535);
        const int32_t w = src->Width, h = src->Height, planes = src->BytesPP;
        // Rounds up to an even length: a width of 5 gives 6 bytes per plane.
        const int64_t bpl = (int64_t{w} + 1) / 2 * 2;
        const int64_t lineBytes = bpl * planes;

        uint8_t head[PcxHeaderSize];
        ByteWriter hw(head, sizeof head, {ecImage, 5, locSaveHeader});
        hw.u8(PcxManufacturer);
        hw.u8(PcxVersion);
        hw.u8(PcxRunLength);
        hw.u8(8);     // bits per pixel in each plane
        hw.u16le(0);  // xmin
        hw.u16le(0);  // ymin
        hw.u16le(static_cast<uint32_t>(w - 1));
        hw.u16le(static_cast<uint32_t>(h - 1));
        hw.u16le(static_cast<uint32_t>(w));  // resolution fields
        hw.u16le(static_cast<uint32_t>(h));
        // Left empty because only 8-bit planes are written: their colours come from the palette at
        // the end of the file or from the pixels themselves.
        hw.Zeros(48);  // 16-colour palette
        hw.u8(0);      // reserved
        hw.u8(static_cast<uint32_t>(planes));
        hw.u16le(static_cast<uint32_t>(bpl));
        hw.Zeros(60);

        ImgFile imgf;
        ImgFileClear(imgf);
        ImgFileSetSize(imgf, w, h, src->Bpp);
        // Creating the file replaces an older file of the name.
        FOpen(imgf.Handle, name, fmWrite | fmCreate);
        hw.WriteTo(imgf.Handle);
        uint8_t *line = nullptr;
        MemAlloc(line, lineBytes, locSaveAlloc, "DadOrov.PCXSave_.tmplin");
        std::memset(line, 0, static_cast<size_t>(lineBytes));  // the pad bytes stay zero
        WriteStage stage;
        WriteStageOpen(stage, imgf.Handle, 2 * lineBytes, "DadOrov.PCXSave_.imgf.CmpsData");
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t *row = src->Data + int64_t{y} * imgf.RowBytes;
            // Image pixels are blue, green, red; the file wants the whole red line first, then
            // green, then blue.
            if (planes == 3) {
                for (int32_t x = 0; x < w; ++x, row += 3) {
                    line[x] = row[2];
                    line[bpl + x] = row[1];
                    line[2 * bpl + x] = row[0];
                }
            } else {
                std::memcpy(line, row, static_cast<size_t>(w));
            }
            // Twice the line length is the most PCXPackLine_ can produce, and it does not check
            // the room itself.
            uint8_t *out = WriteStageRoom(stage, 2 * lineBytes);
            WriteStageCommit(stage, PCXPackLine_(line, lineBytes, out));
        }
        // The palette must directly follow the last line, because the reader finds it by counting
        // 768 bytes back from the end of the file.
        if (planes == 1) {
            uint8_t *out = WriteStageRoom(stage, PcxPaletteBytes + 1);
            *out++ = PcxPaletteMarker;
            for (int32_t i = 0; i < 256; ++i, out += 3) {
                out[0] = src->Palette[3 * i + 2];
                out[1] = src->Palette[3 * i + 1];
                out[2] = src->Palette[3 * i];
            }
            WriteStageCommit(stage, PcxPaletteBytes + 1);
        }
        // The stage was opened on the file handle, so it is closed before the handle is.
        WriteStageClose(stage);
        MemFreeP(line);
        FClose(imgf.Handle);
        imgf.Handle = 0;
        // conv holds pixels only when a conversion was needed; otherwise src is the caller's own
        // image and must not be freed.
        if (src == &conv) ImgFree(&conv);
    });
}

// Stricter than PCXOpen_, which demands only the first byte: a lone 10 is a weak signature, so the
// version, encoding, depth and order of the bounds are tested too. The 12 bytes required cover the
// highest index read, 11.
bool PCXProbe_(std::span<const uint8_t> head)
{
    if (head.size() < 12 || head[0] != PcxManufacturer || head[2] != PcxRunLength) return false;
    const uint8_t version = head[1], bits = head[3];
    const bool knownVersion = version == 0 || (version >= 2 && version <= 5);
    const bool knownBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const uint32_t xmin = head[4] | (head[5] << 8), ymin = head[6] | (head[7] << 8);
    const uint32_t xmax = head[8] | (head[9] << 8), ymax = head[10] | (head[11] << 8);
    return knownVersion && knownBits && xmax >= xmin && ymax >= ymin;
}

}  // namespace rix
