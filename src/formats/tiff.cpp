/*
 * Reads and writes TIFF files through libtiff, delivering 8-bit images with a palette or 24-bit
 * ones. TIFOpen_ collects the fields of an open file in a TifOpenFile, and ChoosePath settles
 * whether it is read line by line or through libtiff's RGBA conversion; TIFInfo reports that
 * choice and TIFLoad acts on it. TIFSave takes its compression from TifState, filtered by
 * TIFWriteCompression_. TIFGetTag parses the file's first directory without libtiff, and TIFOpen_
 * uses it to notice a colour map that libtiff has given up on.
 */
#include "formats/tiff.h"

#include <cstring>
#include <utility>

#include "core/byte_reader.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"
#include "platform/imgcodec/libtiff.h"

namespace rix {

using namespace platform;

TifSwitches TifState;

namespace {

// Place numbers that go with an ImgErr: locScanline, locRaster's neighbour locRGBA and others tell
// apart failures that share the code Decompress.
enum : int32_t {
    locOpen = 1,
    locUnsupported = 2,
    locCap = 3,
    locLoadArgs = 4,
    locLoadAlloc = 5,
    locLine = 6,
    locScanline = 7,
    locRaster = 8,
    locRGBA = 9,
    locSaveArgs = 10,
    locCreate = 11,
    locSaveFields = 12,
    locSaveLine = 13,
    locWriteScanline = 14,
    locFlush = 15,
    locTagHeader = 16,
    locTagFormat = 17,
    locColourMap = 18
};

// How the reader takes an image.
enum class TifPath { Unsupported, Strips, RGBA };

// What the reader knows of an open file.
struct TifOpenFile {
    // Owns the open file. Paths that end normally take the pointer out with release() and close it
    // themselves, so that it is not closed twice.
    TIFFHandle tif;
    // Width and height have no default in TIFF. A file without those tags leaves the zeros here,
    // and TIFLoad refuses them.
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, compression = 0, photometric = 0, planar = 0;
    int64_t scanlineSize = 0;
    TifPath path = TifPath::Unsupported;
    int32_t colourSamples = 0;  // samples that make the colour: 1 or 3
    int32_t outBpp = 0;         // the depth of the image delivered
    int64_t imageBytes = 0;     // of the image and, for the RGBA path, its raster
};

struct CodecNameRow {
    int32_t code;
    const char *text;
};
// Searched by code from the top, so the order of rows does not matter as long as the codes differ.
constexpr CodecNameRow CodecNames[] = {
    {1, "Uncompressed"},
    {2, "CCITT modified Huffman RLE"},
    {3, "CCITT Group 3 fax encoding"},
    {4, "CCITT Group 4 fax encoding"},
    {5, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"},
    {6, "JPEG 6.0"},
    {7, "JPEG DCT compression"},
    {32766, "NeXT 2-bit RLE"},
    {32771, "#1 w/ word alignment"},
    {32773, "Macintosh RLE (PackBits)"},
    {32809, "ThunderScan RLE"},
    {32895, "IT8 CT w/padding"},
    {32896, "IT8 Linework RLE"},
    {32897, "IT8 Monochrome picture"},
    {32898, "IT8 Binary line art"},
    {32908, "Pixar companded 10bit LZW"},
    {32909, "Pixar companded 11bit ZIP"},
    {32946, "Deflate compression (modified LZ77)"},
    {32947, "Kodak DCS encoding"},
    {34661, "ISO JBIG"},
    {34676, "SGI Log Luminance RLE"},
    {34677, "SGI Log 24-bit packed"},
};

// Whether the scanline reader takes the file, and as what depth.
void ChoosePath(TifOpenFile &f, bool tiled, uint16_t sampleFormat)
{
    const uint16_t bps = f.bitsPerSample, spp = f.samplesPerPixel;
    const bool depthOk = bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16;
    // Tiles, samples that are not unsigned integers, unusual depths and old-style JPEG all miss
    // the scanline path; the RGBA path below may still take them.
    const bool stripsOk = !tiled && sampleFormat == TifSampleUInt && depthOk && f.compression != TifCompOJPEG &&
                          spp >= 1 && (f.planar == TifContig || f.planar == TifSeparate);
    if (stripsOk && (f.photometric == TifMinIsBlack || f.photometric == TifMinIsWhite)) {
        f.path = TifPath::Strips, f.colourSamples = 1, f.outBpp = 8;
    } else if (stripsOk && f.photometric == TifPalette && bps <= 8) {
        f.path = TifPath::Strips, f.colourSamples = 1, f.outBpp = 8;
    } else if (stripsOk && f.photometric == TifRGB && spp >= 3 && bps >= 8) {
        f.path = TifPath::Strips, f.colourSamples = 3, f.outBpp = 24;
    }
    // A scanline must hold the samples the reader takes from it.
    if (f.path == TifPath::Strips) {
        // Interleaved lines hold all samples of a pixel, separate planes one sample per line. Ten
        // 1-bit pixels need (10 + 7) / 8 = 2 bytes, 100 pixels of three 8-bit samples need 300.
        const int64_t perLine = f.planar == TifContig ? int64_t{spp} : 1;
        if (f.scanlineSize < (int64_t{f.width} * perLine * bps + 7) / 8) f.path = TifPath::Unsupported;
    }
    // Also reached by a file whose scanlines were found too short just above, so it gets a second
    // chance through libtiff's own conversion.
    if (f.path == TifPath::Unsupported && TIFFRGBAImageOK(f.tif.get()))
        f.path = TifPath::RGBA, f.colourSamples = 3, f.outBpp = 24;
    // Comes last because it overrules both paths: libtiff may know a compression scheme by name
    // but have been built without its decoder.
    if (f.path != TifPath::Unsupported && !TIFFIsCODECConfigured(f.compression)) f.path = TifPath::Unsupported;
    const int64_t pixels = int64_t{f.width} * f.height;
    // The RGBA path holds the 4-byte raster and the 3-byte image at the same time, so 1000 x 1000
    // pixels count as 7000000 bytes against the cap.
    f.imageBytes = pixels * (f.outBpp / 8) + (f.path == TifPath::RGBA ? pixels * 4 : 0);
}

// libtiff reads a palette image whose colour map it cannot read (a file
// cut short, a damaged entry) as grey or RGB with a warning; the file's own
// directory tells.
bool ColourMapLost_(const std::string &name, uint16_t photometric)
{
    // libtiff still calls it a palette image, so the map was not lost.
    if (photometric == TifPalette) return false;
    uint8_t raw[2] = {};
    int32_t size = 0;
    // A failure here must not stop the load, as this is an extra check: the error is swallowed and
    // cleared, size stays 0 and the answer is false. That happens with BigTIFF files, whose
    // version number 43 TIFGetTag refuses.
    TryMonitored([&] { size = TIFGetTag(name, TifPhotometric, raw, sizeof raw); });
    ErrClear();
    uint16_t stored = 0;
    std::memcpy(&stored, raw, sizeof stored);
    // The value comes back in host order, so it can be compared directly once it is known to be a
    // 2-byte one.
    return size == 2 && stored == TifPalette;
}

// Opens the file and fills f. The steps build on each other: the photometric kind must be settled
// before the colour-map check, the JPEG colour mode before the scanline size is asked for, and all
// of them before ChoosePath.
void TIFOpen_(TifOpenFile &f, const std::string &name)
{
    Monitored("FF_TIF.TIFOpen_", [&] {
        CodecUseHooks(true);
        f.tif.reset(TIFFOpen(name, "r"));
        if (!f.tif) ErrRaise(ImgErr::Open, locOpen);
        TIFF *t = f.tif.get();
        TIFFGetField(t, TifImageWidth, &f.width);
        TIFFGetField(t, TifImageLength, &f.height);
        // The defaulted calls supply the standard's values for tags left out, such as 1 bit per
        // sample and 1 sample per pixel.
        TIFFGetFieldDefaulted(t, TifBitsPerSample, &f.bitsPerSample);
        TIFFGetFieldDefaulted(t, TifSamplesPerPixel, &f.samplesPerPixel);
        TIFFGetFieldDefaulted(t, TifCompression, &f.compression);
        TIFFGetFieldDefaulted(t, TifPlanarConfig, &f.planar);
        uint16_t sampleFormat = TifSampleUInt;
        TIFFGetFieldDefaulted(t, TifSampleFormat, &sampleFormat);
        // Writers that leave the photometric kind out mean grey or RGB.
        if (!TIFFGetField(t, TifPhotometric, &f.photometric))
            f.photometric = f.samplesPerPixel >= 3 ? TifRGB : TifMinIsBlack;
        if (ColourMapLost_(name, f.photometric)) ErrRaise(ImgErr::DataCorrupted, locColourMap);
        // libtiff turns JPEG-compressed YCbCr into RGB when asked.
        if (f.compression == TifCompJPEG && f.photometric == TifYCbCr &&
            TIFFSetField(t, TifJpegColorMode, TifJpegColorModeRGB))
            f.photometric = TifRGB;
        // Asked for after the colour mode is set, because for JPEG data that mode changes how many
        // bytes libtiff delivers per line.
        f.scanlineSize = TIFFScanlineSize(t);
        ChoosePath(f, TIFFIsTiled(t) != 0, sampleFormat);
    });
}

// Grey ramps of 2^bits levels, colour maps of 8 or 16 bits.
void LoadPalette(const TifOpenFile &f, Qimg *img)
{
    // Entries beyond the file's levels stay zero, and so does the whole palette of a 24-bit image
    // from RGB data.
    std::memset(img->Palette, 0, sizeof img->Palette);
    // TakeSamples reduces 16-bit samples to their high byte, so 256 levels serve them as well.
    const int32_t levels = f.bitsPerSample >= 8 ? 256 : 1 << f.bitsPerSample;
    if (f.photometric == TifMinIsBlack || f.photometric == TifMinIsWhite) {
        for (int32_t i = 0; i < levels; ++i) {
            // Spreads the levels over 0 to 255: with 4 bits there are 16 levels and level 5 gives
            // 5 * 255 / 15 = 85; with 1 bit the two levels are 0 and 255.
            const int32_t v = i * 255 / (levels - 1);
            // White-is-zero files are inverted here in the palette; their pixel values are stored
            // as they come.
            const uint8_t g = static_cast<uint8_t>(f.photometric == TifMinIsWhite ? 255 - v : v);
            img->Palette[3 * i] = img->Palette[3 * i + 1] = img->Palette[3 * i + 2] = g;
        }
        return;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The three arrays belong to libtiff and last as long as the open file, so this has to run
    // before TIFFClose.
    if (f.photometric != TifPalette || !TIFFGetField(f.tif.get(), TifColorMap, &red, &green, &blue)) return;
    // A map of 16-bit values keeps the high bytes; a map that never reaches
    // 256 was written with 8-bit values.
    bool wide = false;
    for (int32_t i = 0; i < levels; ++i) wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    // A 16-bit 65535 becomes 255, while an 8-bit 200 is kept as it is.
    const int shift = wide ? 8 : 0;
    for (int32_t i = 0; i < levels; ++i) {
        // libtiff gives red, green, blue; the palette wants blue first.
        img->Palette[3 * i] = static_cast<uint8_t>(blue[i] >> shift);
        img->Palette[3 * i + 1] = static_cast<uint8_t>(green[i] >> shift);
        img->Palette[3 * i + 2] = static_cast<uint8_t>(red[i] >> shift);
    }
}

// Takes count samples of bits each from a scanline, the first at index
// first and then every step, as 8-bit values (16 bits: the high byte;
// fewer than 8: the sample value itself, an index into the ramp or map).
void TakeSamples(const uint8_t *line, int64_t first, int64_t step, int64_t count, int32_t bits, uint8_t *dst,
                 int64_t dstStep)
{
    switch (bits) {
    case 8:
        // s counts samples, not bytes; here the two are the same, while the 16-bit case doubles
        // it.
        for (int64_t i = 0, s = first; i < count; ++i, s += step, dst += dstStep) *dst = line[s];
        break;
    case 16:
        for (int64_t i = 0, s = first; i < count; ++i, s += step, dst += dstStep) {
            uint16_t v;
            std::memcpy(&v, line + 2 * s, 2);  // libtiff delivers host order
            *dst = static_cast<uint8_t>(v >> 8);
        }
        break;
    default: {
        // Handles 1, 2 and 4 bits, where a sample never crosses a byte.
        const uint32_t mask = (1u << bits) - 1;
        for (int64_t i = 0, s = first; i < count; ++i, s += step, dst += dstStep) {
            // Samples are packed from the high bits down. With 4 bits, sample 3 starts at bit 12,
            // which is byte 1 with a shift of 8 - 4 - 4 = 0, the low half; sample 2 gets a shift
            // of 4, the high half.
            const int64_t bit = s * bits;
            *dst = static_cast<uint8_t>((line[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
        }
        break;
    }
    }
}

// Fills the image from scanlines in one of two ways: straight into the rows when the file's layout
// matches the image's, or through a line buffer from which TakeSamples picks, narrows and reorders
// the samples.
void ReadStrips(TifOpenFile &f, Qimg *img)
{
    TIFF *t = f.tif.get();
    const int32_t w = img->Width, h = img->Height, bpp = img->BytesPP;
    const int64_t rowBytes = int64_t{w} * bpp;
    const bool contig = f.planar == TifContig;
    // Bytes of 8-bit samples as the image wants them: each row is read in
    // place, red and blue exchanged in it.
    if (contig && f.bitsPerSample == 8 && f.samplesPerPixel == f.colourSamples && f.scanlineSize == rowBytes) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t *row = img->Data + y * rowBytes;
            if (TIFFReadScanline(t, row, static_cast<uint32_t>(y), 0) < 0) ErrRaise(ImgErr::Decompress, locScanline);
            if (bpp == 3)
                for (int64_t x = 0; x < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
        }
        return;
    }
    uint8_t *line = nullptr;
    // ChoosePath has made sure that scanlineSize covers the samples TakeSamples will read from
    // this buffer.
    MemAlloc(line, f.scanlineSize, locLine, "FF_TIF.TIFLoad.line");
    // Separate planes beyond the colour ones, such as alpha, are never read.
    const int32_t planes = contig ? 1 : f.colourSamples;
    // One plane is finished before the next begins, so rows are asked for in rising order within a
    // plane. Compressed strips decode from their start, and hopping between planes row by row
    // would make libtiff start them over.
    for (int32_t s = 0; s < planes; ++s) {
        for (int32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, line, static_cast<uint32_t>(y), static_cast<uint16_t>(s)) < 0)
                ErrRaise(ImgErr::Decompress, locScanline);
            uint8_t *row = img->Data + y * rowBytes;
            if (!contig) {
                // Samples come as red, green, blue and are stored as blue, green, red: sample 0
                // goes to byte 2 and sample 2 to byte 0. For one-byte pixels the offset is 0.
                TakeSamples(line, 0, 1, w, f.bitsPerSample, row + (bpp - 1 - s), bpp);
                continue;
            }
            // The step of samplesPerPixel jumps over extra samples that follow the colour ones in
            // each pixel.
            for (int32_t c = 0; c < f.colourSamples; ++c)
                TakeSamples(line, c, f.samplesPerPixel, w, f.bitsPerSample, row + (bpp - 1 - c), bpp);
        }
    }
    MemFreeP(line);
}

// Lets libtiff convert the whole image into a raster of 4-byte pixels, then copies the colours out
// and drops the alpha byte.
void ReadRGBA(TifOpenFile &f, Qimg *img)
{
    const int64_t pixels = int64_t{img->Width} * img->Height;
    uint32_t *raster = nullptr;
    MemAlloc(raster, pixels * 4, locRaster, "FF_TIF.TIFLoad.raster");
    // The top-left orientation makes the raster start with the top row, as the image does. The
    // final 1 tells libtiff to stop at the first error, so damaged data raises Decompress.
    if (!TIFFReadRGBAImageOriented(f.tif.get(), f.width, f.height, raster, TifTopLeft, 1))
        ErrRaise(ImgErr::Decompress, locRGBA);
    uint8_t *d = img->Data;
    for (int64_t i = 0; i < pixels; ++i, d += 3) {
        // For v = 0xFF102030 the pixel becomes blue 0x10, green 0x20, red 0x30.
        const uint32_t v = raster[i];  // red in the low byte
        d[0] = static_cast<uint8_t>(v >> 16);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v);
    }
    MemFreeP(raster);
}

// Blue, green, red pixels to red, green, blue in another buffer.
void ToRGB_(const uint8_t *__restrict bgr, uint8_t *__restrict rgb, int64_t pixels)
{
    // The buffers must not overlap: __restrict promises that to the compiler, and byte 0 would
    // otherwise be overwritten before it is read.
    for (int64_t i = 0; i < pixels; ++i, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

// A reader of the header and the first directory in either byte order.
struct TagReader {
    ByteReader r;
    // Has to be set from the byte-order mark before u16 or u32 is called, as both choose their
    // order by it.
    bool big;
    uint16_t u16() { return big ? r.u16be() : r.u16le(); }
    uint32_t u32() { return big ? r.u32be() : r.u32le(); }
};

// Bytes per value for the numeric field types. A type not listed gives 0, which makes TIFGetTag
// return 0 bytes for such a tag, except for TifDataTag, where it counts as 1.
int32_t TypeSize(uint32_t type)
{
    switch (type) {
    case 1:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// The bytes 0, 0, 1, 0 are 256 in big order and 65536 in little. They are widened to unsigned
// before shifting, because a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t Field32(const uint8_t *p, bool big)
{
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One value of a type from its bytes in the file's order into host order.
void ValueToHost(const uint8_t *v, uint32_t type, bool big, uint8_t *out)
{
    switch (TypeSize(type)) {
    case 1:
        out[0] = v[0];
        break;
    case 2: {
        const uint16_t x = static_cast<uint16_t>(big ? (v[0] << 8) | v[1] : v[0] | (v[1] << 8));
        std::memcpy(out, &x, 2);
        break;
    }
    case 4: {
        const uint32_t x = Field32(v, big);
        std::memcpy(out, &x, 4);
        break;
    }
    case 8:
        if (type == 12) {  // a double: one 8-byte value
            // The two halves are read in the file's order and then joined by rank: a big-endian
            // file has the high half first, a little-endian one has it last.
            const uint64_t hi = Field32(big ? v : v + 4, big), lo = Field32(big ? v + 4 : v, big);
            const uint64_t x = (hi << 32) | lo;
            std::memcpy(out, &x, 8);
        } else {  // rationals: numerator and denominator
            // Each half is converted by itself; reversing all 8 bytes as one value would exchange
            // numerator and denominator.
            const uint32_t a = Field32(v, big), b = Field32(v + 4, big);
            std::memcpy(out, &a, 4);
            std::memcpy(out + 4, &b, 4);
        }
        break;
    default:
        break;
    }
}

}  // namespace

// Reduces the wanted compression to one the writer offers. LZW with its switch off, and codes
// outside the list such as 3 (Group 3 fax), fall back to uncompressed output instead of failing.
int32_t TIFWriteCompression_(int32_t code)
{
    if (code == TifCompLZW && !TifState.EnableLZW) return TifCompNone;
    if (code != TifCompNone && code != TifCompLZW && code != TifCompJPEG && code != TifCompPackBits &&
        code != TifCompDeflate)
        return TifCompNone;
    return code;
}

// Never null: a code missing from the table gives an empty string.
const char *TIFCodecName_(int32_t code)
{
    for (const CodecNameRow &row : CodecNames)
        if (row.code == code) return row.text;
    return "";
}

void TIFHandOver_(const FmtHandOver &options)
{
    // NoValue means the options name no codec, and the earlier choice stays in force.
    if (options.Codec != NoValue) TifState.TIFFCompress = options.Codec;
}

void TIFInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_TIF.TIFInfo", [&] {
        TifOpenFile f;
        TIFOpen_(f, name);
        info.Width = static_cast<int32_t>(f.width);
        info.Height = static_cast<int32_t>(f.height);
        // The depth as stored, which may differ from what TIFLoad delivers: three 16-bit samples
        // are reported as 48 and loaded as 24.
        info.BitsPerPixel = int32_t{f.bitsPerSample} * f.samplesPerPixel;
        info.BytesPerPixel = BytesOf(info.BitsPerPixel);
        info.FrameCount = 1;
        FFSetText(info.VideoCodec, TIFCodecName_(f.compression));
        info.HasVideo = FFFlag(f.width > 0);
        // Follows the refusals at the start of TIFLoad (no usable path, an empty size, more than
        // CodecMaxImageBytes), so changes there belong here too.
        info.VideoReadable =
            FFFlag(f.path != TifPath::Unsupported && f.width > 0 && f.height > 0 && f.imageBytes <= CodecMaxImageBytes);
        // The libtiff handle is closed before the file is opened a second time to learn its size.
        TIFFClose(f.tif.release());
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        info.FileSize = FSize(file);
        FClose(file);
    });
}

void TIFLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_TIF.TIFLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        TifOpenFile f;
        TIFOpen_(f, name);
        if (f.path == TifPath::Unsupported || f.width == 0 || f.height == 0)
            ErrRaise(ImgErr::NotSupported, locUnsupported);
        // Must precede the casts below, which would turn a larger unsigned size negative.
        if (f.width > 0x7FFFFFFF || f.height > 0x7FFFFFFF || f.imageBytes > CodecMaxImageBytes)
            ErrRaise(ImgErr::HeaderInvalid, locCap);
        const int32_t w = static_cast<int32_t>(f.width), h = static_cast<int32_t>(f.height);
        _imgalloc_(img, w, h, "FF_TIF.TIFLoad.img", locLoadAlloc, f.outBpp);
        // Needs the file still open for its colour map, and also clears the palette of 24-bit
        // images.
        LoadPalette(f, img);
        if (f.path == TifPath::Strips)
            ReadStrips(f, img);
        else
            ReadRGBA(f, img);
        TIFFClose(f.tif.release());
    });
}

void TIFSave(const std::string &name, Qimg *img)
{
    Monitored("FF_TIF.TIFSave", [&] {
        if (!ImgValid(img)) ErrRaise(ImgErr::DataCorrupted, locSaveArgs);
        ImgRequire(img);
        // Settled before the depth, because JPEG forces palette images to 24 bits.
        const int32_t compression = TIFWriteCompression_(TifState.TIFFCompress);
        // Images of other depths are written as 24 bits, so that every file
        // has its photometric kind; so are palette images that are to be
        // JPEG-compressed (JPEG codes colours, not indices).
        Qimg conv{};
        // Points at either the caller's image or the converted copy; the copy alone is freed at
        // the end.
        Qimg *src = img;
        if ((img->Bpp != 8 && img->Bpp != 24) || (img->Bpp == 8 && compression == TifCompJPEG)) {
            ImgConvBpp(img, &conv, 24);
            src = &conv;
        }
        const uint32_t w = static_cast<uint32_t>(src->Width), h = static_cast<uint32_t>(src->Height);
        const uint16_t spp = static_cast<uint16_t>(src->BytesPP);
        const int64_t rowBytes = int64_t{w} * spp;
        // Aims at strips of about 8 KB: rows of 300 bytes give 8192 / 300 = 27 rows. Rows above
        // 8192 bytes would give 0, so they get 8, and JPEG gets 8 because it codes blocks of 8
        // lines.
        const uint32_t rowsPerStrip =
            compression == TifCompJPEG || rowBytes > 8192 ? 8 : static_cast<uint32_t>(8192 / rowBytes);

        CodecUseHooks(false);
        TIFFHandle tif(TIFFOpen(name, "w"));
        if (!tif) ErrRaise(ImgErr::Create, locCreate);
        TIFF *t = tif.get();
        // The chain stops at the first field libtiff refuses; ok then skips the colour fields too
        // and leads to the error below.
        bool ok = TIFFSetField(t, TifImageLength, h) && TIFFSetField(t, TifImageWidth, w) &&
                  TIFFSetField(t, TifBitsPerSample, 8) && TIFFSetField(t, TifCompression, compression) &&
                  TIFFSetField(t, TifOrientation, TifTopLeft) && TIFFSetField(t, TifSamplesPerPixel, spp) &&
                  TIFFSetField(t, TifRowsPerStrip, rowsPerStrip) && TIFFSetField(t, TifPlanarConfig, TifContig);
        if (ok && spp == 1) {
            uint16_t map[3][256];
            // v * 257 spans 0..65535, so full intensity is 65535 for every
            // reader; the high byte is v again.
            for (int i = 0; i < 256; ++i) {
                // The palette has blue first and libtiff takes red first, hence the index + 2. 128
                // becomes 32896, and any value but 0 becomes at least 257, so LoadPalette
                // recognises a 16-bit map and gets the same bytes back.
                map[0][i] = static_cast<uint16_t>(src->Palette[3 * i + 2] * 257);
                map[1][i] = static_cast<uint16_t>(src->Palette[3 * i + 1] * 257);
                map[2][i] = static_cast<uint16_t>(src->Palette[3 * i] * 257);
            }
            // libtiff copies the three arrays, so map may go out of scope before the file is
            // written.
            ok = TIFFSetField(t, TifColorMap, map[0], map[1], map[2]) && TIFFSetField(t, TifPhotometric, TifPalette);
        } else if (ok) {
            ok = TIFFSetField(t, TifPhotometric, TifRGB);
        }
        if (!ok) ErrRaise(ImgErr::Compress, locSaveFields);
        // The encoders may work in the line they are given: the caller's
        // rows are copied, and 24-bit rows reordered to red, green, blue.
        uint8_t *line = nullptr;
        MemAlloc(line, rowBytes, locSaveLine, "FF_TIF.TIFSave.tempLine");
        // Rows are handed over in rising order, which the compressing encoders need within a
        // strip.
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *row = src->Data + int64_t{y} * rowBytes;
            if (spp == 1)
                std::memcpy(line, row, static_cast<size_t>(rowBytes));
            else
                ToRGB_(row, line, src->Width);
            if (TIFFWriteScanline(t, line, y, 0) < 0) ErrRaise(ImgErr::Compress, locWriteScanline);
        }
        // TIFFClose returns nothing, so the last strip and the directory are flushed here, where a
        // failed write can still be raised.
        if (TIFFFlush(t) != 1) ErrRaise(ImgErr::Compress, locFlush);
        TIFFClose(tif.release());
        MemFreeP(line);
        if (src == &conv) ImgFree(&conv);
    });
}

// Copies the value of a tag in the first directory to buffer, in host order and cut to length, and
// returns the number of bytes; 0 means the tag was not found or its type has no known size. With a
// null buffer the size is still returned. TifDataTag is treated apart: its bytes are copied as
// stored.
int32_t TIFGetTag(const std::string &name, int32_t tag, void *buffer, int32_t length)
{
    return Monitored("FF_TIF.TIFGetTag", [&] {
        int32_t file = NoValue;
        FOpen(file, name, fmRead);
        TagReader tr{ByteReader(file, {ecImage, 4, locTagHeader}), false};
        uint8_t order[2];
        tr.r.Bytes(order, 2);
        if ((order[0] != 'I' || order[1] != 'I') && (order[0] != 'M' || order[1] != 'M'))
            ErrRaise(ImgErr::InvalidFormat, locTagFormat);
        tr.big = order[0] == 'M';
        // 42 follows the byte-order mark in classic TIFF; read in the wrong order it would be
        // 10752.
        if (tr.u16() != 42) ErrRaise(ImgErr::InvalidFormat, locTagFormat);
        // The next four bytes give the position of the first directory.
        tr.r.Seek(tr.u32());
        const uint16_t entries = tr.u16();
        // A negative length counts as 0, so nothing is copied.
        const int32_t most = length > 0 ? length : 0;
        int32_t result = 0;
        for (uint16_t i = 0; i < entries; ++i) {
            uint8_t e[12];
            tr.r.Bytes(e, sizeof e);
            // An entry has 12 bytes: tag (2), type (2), count (4) and a field of 4 that holds the
            // value or its position in the file.
            const uint32_t id = tr.big ? (uint32_t{e[0]} << 8) | e[1] : e[0] | (uint32_t{e[1]} << 8);
            const uint32_t type = tr.big ? (uint32_t{e[2]} << 8) | e[3] : e[2] | (uint32_t{e[3]} << 8);
            const uint32_t count = Field32(e + 4, tr.big);
            const uint8_t *field = e + 8;
            if (tag == TifDataTag && id == TifDataTag) {
                // The bytes of the entry: in the value field when they fit.
                result = count < static_cast<uint32_t>(most) ? static_cast<int32_t>(count) : most;
                // Computed in 64 bits, because a damaged count of up to 4294967295 times 8 would
                // overflow 32. More than 4 bytes cannot be in the entry itself, so they are
                // fetched from the position it names.
                const int64_t size = int64_t{count} * (TypeSize(type) > 0 ? TypeSize(type) : 1);
                if (buffer && result > 0) {
                    if (size <= 4) {
                        std::memcpy(buffer, field, static_cast<size_t>(result));
                    } else {
                        tr.r.Seek(Field32(field, tr.big));
                        tr.r.Bytes(buffer, result);
                    }
                }
                break;
            }
            if (static_cast<int64_t>(id) == tag) {
                const int32_t size = TypeSize(type);
                result = size < most ? size : most;
                if (buffer && result > 0) {
                    uint8_t value[8] = {}, host[8] = {};
                    // Eight-byte values never fit the 4-byte field, which then holds their
                    // position.
                    if (size == 8) {
                        tr.r.Seek(Field32(field, tr.big));
                        tr.r.Bytes(value, 8);
                    } else {
                        // Shorter values sit at the start of the field in both byte orders. All 4
                        // bytes are copied, and ValueToHost takes as many as the type has.
                        std::memcpy(value, field, 4);
                    }
                    ValueToHost(value, type, tr.big, host);
                    // Cut after conversion, so a short buffer gets the leading bytes of the
                    // host-order value.
                    std::memcpy(buffer, host, static_cast<size_t>(result));
                }
                break;
            }
        }
        FClose(file);
        return result;
    });
}

// Accepts both byte orders of classic TIFF ('*' is 42) and BigTIFF ('+' is 43). The lengths are
// given explicitly because the marks contain a zero byte, at which a plain C string would end.
bool TIFProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, std::string_view("II*\0", 4)) || FmtHeadIs(head, 0, std::string_view("MM\0*", 4)) ||
           FmtHeadIs(head, 0, std::string_view("II+\0", 4)) || FmtHeadIs(head, 0, std::string_view("MM\0+", 4));
}

}  // namespace rix
