#include "formats/bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"
#include "image/load_into.h"

namespace rix {

namespace {

enum : int32_t {
    locSignature = 1,
    locHeader = 2,
    locHeaderSize = 3,
    locSize = 4,
    locMasks = 5,
    locOffset = 6,
    locPalCount = 7,
    locRows = 8,
    locRleSize = 9,
    locCap = 10,
    locUnsupported = 11,
    locLoadArgs = 12,
    locLoadAlloc = 13,
    locRle = 15,
    locRleArgs = 16,
    locSaveArgs = 17,
    locSaveDepth = 18,
    locSaveHeader = 19
};

// Largest image the reader delivers.  Uncompressed data must also be in the
// file; run-length data can describe a large image in a few bytes, so its
// limit is lower.
constexpr int64_t MaxImageBytes = int64_t{1} << 30;
constexpr int64_t MaxRleImageBytes = int64_t{1} << 28;

// Header sizes and compressions of the format.
constexpr uint32_t BmpFileHeaderSize = 14;
constexpr uint32_t BmpCoreHeaderSize = 12;      // OS/2
constexpr uint32_t BmpInfoHeaderSize = 40;      // Windows 3
constexpr uint32_t BmpV3HeaderSize = 52;        // the first with the masks inside
constexpr uint32_t BmpLargestHeaderSize = 124;  // Windows 5
constexpr uint32_t BmpMaskBytes = 16;           // masks after a 40-byte header
constexpr uint32_t BmpRGB = 0, BmpRLE8 = 1, BmpRLE4 = 2, BmpBitFields = 3, BmpAlphaBitFields = 6;

constexpr uint32_t Mask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t Mask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t Mask888[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};

bool SameMasks(const uint32_t (&a)[3], const uint32_t (&b)[3])
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A bit-field channel: where its bits are and how they become 8 bits.
struct Channel {
    uint32_t mask = 0;
    int32_t shift = 0;
    int32_t width = 0;
    uint8_t scale[256] = {};  // widths below 8: value to 0..255
};

// False for a mask whose bits are not contiguous.
bool SetChannel(uint32_t mask, Channel &c)
{
    c.mask = mask;
    c.shift = c.width = 0;
    if (mask == 0) return true;
    c.shift = std::countr_zero(mask);
    const uint32_t m = mask >> c.shift;
    if ((m & (m + 1)) != 0) return false;
    c.width = std::popcount(m);
    if (c.width < 8) {
        const uint32_t max = m;
        for (uint32_t v = 0; v <= max; ++v) c.scale[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
    return true;
}

inline uint8_t Extract(const Channel &c, uint32_t px)
{
    if (c.width == 0) return 0;
    const uint32_t v = (px & c.mask) >> c.shift;
    return c.width >= 8 ? static_cast<uint8_t>(v >> (c.width - 8)) : c.scale[v];
}

inline uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Converts the rows that are not copied (1 and 4 bits, masks) one stored row
// at a time.
void LoadConvertedRows(ImgFile &imgf, const DIBLayout &lay, Qimg &ih)
{
    Channel ch[3];
    if (lay.Conversion == dcMasks16 || lay.Conversion == dcMasks32)
        for (int c = 0; c < 3; ++c) SetChannel(lay.Masks[c], ch[c]);
    const int32_t w = imgf.Width, height = imgf.Height;
    const bool bottomUp = imgf.BottomUp != 0;
    const int64_t rowBytes = imgf.RowBytes;
    ForEachStoredRow(imgf, lay.FileRowBytes, lay.Stride, [&](int32_t i, const uint8_t *row) {
        const int64_t y = bottomUp ? height - 1 - i : i;
        uint8_t *d = ih.Data + y * rowBytes;
        switch (lay.Conversion) {
        case dcExpand:
            if (lay.FileBits == 1) {
                for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
            } else {
                for (int32_t x = 0; x < w; ++x)
                    d[x] = static_cast<uint8_t>((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
            }
            break;
        case dcMasks16:
            for (int32_t x = 0; x < w; ++x, d += 3) {
                const uint32_t px = Get16(row + 2 * int64_t{x});
                d[0] = Extract(ch[2], px);
                d[1] = Extract(ch[1], px);
                d[2] = Extract(ch[0], px);
            }
            break;
        case dcMasks32:
            for (int32_t x = 0; x < w; ++x, d += 4) {
                const uint32_t px = Get32(row + 4 * int64_t{x});
                d[0] = Extract(ch[2], px);
                d[1] = Extract(ch[1], px);
                d[2] = Extract(ch[0], px);
                d[3] = 0;
            }
            break;
        default:
            break;
        }
    });
}

void LoadPalette(ImgFile &imgf, const DIBLayout &lay, Qimg &ih)
{
    if (lay.PalEntries <= 0) return;
    FSeek(imgf.Handle, imgf.PalOffset);
    if (imgf.OS2) {
        FRead(imgf.Handle, ih.Palette, int64_t{lay.PalEntries} * 3);
        return;
    }
    uint8_t quad[1024];
    FRead(imgf.Handle, quad, int64_t{lay.PalEntries} * 4);
    for (int32_t i = 0; i < lay.PalEntries; ++i) {
        ih.Palette[3 * i] = quad[4 * i];
        ih.Palette[3 * i + 1] = quad[4 * i + 1];
        ih.Palette[3 * i + 2] = quad[4 * i + 2];
    }
}

}  // namespace

namespace {

// What the headers say, before the reader decides what it can load.
struct DIBHeader {
    uint32_t OffBits = 0;
    uint32_t Size = 0;
    int64_t Width = 0, Height = 0;
    uint32_t Compression = 0;
    uint32_t ClrUsed = 0;
};

// Reads the file header and the information header (Windows or OS/2) with
// the masks that may follow it.
DIBHeader ReadHeaders_(ImgFile &imgf, DIBLayout &lay)
{
    // All header fields the reader looks at lie in the file header, the
    // largest information header and the masks after a 40-byte header: they
    // are read in one piece and parsed from memory.
    uint8_t head[BmpFileHeaderSize + BmpLargestHeaderSize + BmpMaskBytes];
    const int64_t got = FReadAvail(imgf.Handle, head, sizeof head);
    ByteReader r(head, got, {ecImage, 4, locHeader});
    if (!DIBProbe_({head, static_cast<size_t>(got > 0 ? got : 0)})) ErrRaise(ImgErr::InvalidFormat, locSignature);
    r.Skip(10);  // signature, file size and reserved words (the size is not trusted)
    DIBHeader h;
    h.OffBits = r.u32le();
    h.Size = r.u32le();
    // The whole header must be in the file.
    if (h.Size != BmpCoreHeaderSize && h.Size < BmpInfoHeaderSize) ErrRaise(ImgErr::HeaderInvalid, locHeaderSize);
    if (BmpFileHeaderSize + int64_t{h.Size} > imgf.FileSize) ErrRaise(ImgErr::HeaderInvalid, locHeaderSize);
    lay.HeaderSize = static_cast<int32_t>(h.Size);
    if (h.Size == BmpCoreHeaderSize) {
        imgf.OS2 = -1;
        h.Width = r.u16le();
        h.Height = r.u16le();
        r.Skip(2);  // planes
        lay.FileBits = r.u16le();
        lay.PalEntryBytes = 3;
        return h;
    }
    h.Width = r.i32le();
    h.Height = r.i32le();
    r.Skip(2);  // planes
    lay.FileBits = r.u16le();
    h.Compression = r.u32le();
    lay.SizeImage = r.u32le();
    r.Skip(8);  // resolution
    h.ClrUsed = r.u32le();
    r.Skip(4);  // colours important
    lay.PalEntryBytes = 4;
    if (h.Size >= BmpV3HeaderSize) {
        for (uint32_t &m : lay.Masks) m = r.u32le();
    } else if (h.Compression == BmpBitFields || h.Compression == BmpAlphaBitFields) {
        // A shorter header is followed by the masks (and an alpha mask for
        // compression 6) before the colour table.
        r.Seek(BmpFileHeaderSize + int64_t{h.Size});
        r.SetFail({ecImage, 4, locMasks});
        for (uint32_t &m : lay.Masks) m = r.u32le();
        if (h.Compression == BmpAlphaBitFields) r.Skip(4);
    }
    return h;
}

// Checks bit-field masks: each contiguous, and for 16 bits within the word.
void CheckMasks_(const DIBLayout &lay, uint32_t most)
{
    Channel c;
    for (uint32_t m : lay.Masks)
        if (m > most || !SetChannel(m, c)) ErrRaise(ImgErr::HeaderInvalid, locMasks);
}

// Which variants the reader loads, and as what depth; false for a variant
// it cannot load.
bool ChooseVariant_(const DIBHeader &h, DIBLayout &lay, int32_t &outBits)
{
    const int32_t bits = lay.FileBits;
    outBits = bits;
    lay.Compression =
        h.Compression == BmpAlphaBitFields ? static_cast<int32_t>(BmpBitFields) : static_cast<int32_t>(h.Compression);
    switch (bits) {
    case 1:
    case 4:
        outBits = 8;
        lay.Conversion = h.Compression == BmpRGB ? dcExpand : dcCopy;
        return h.Compression == BmpRGB || (bits == 4 && h.Compression == BmpRLE4);
    case 8:
        return h.Compression == BmpRGB || h.Compression == BmpRLE8;
    case 16:
        outBits = 15;
        if (h.Compression == BmpRGB) return true;
        if (lay.Compression != static_cast<int32_t>(BmpBitFields)) return false;
        CheckMasks_(lay, 0xFFFF);
        if (SameMasks(lay.Masks, Mask565)) {
            outBits = 16;
        } else if (!SameMasks(lay.Masks, Mask555)) {
            outBits = 24;
            lay.Conversion = dcMasks16;
        }
        return true;
    case 24:
        return h.Compression == BmpRGB;
    case 32:
        if (h.Compression == BmpRGB) return true;
        if (lay.Compression != static_cast<int32_t>(BmpBitFields)) return false;
        CheckMasks_(lay, 0xFFFFFFFF);
        if (!SameMasks(lay.Masks, Mask888)) lay.Conversion = dcMasks32;
        return true;
    default:
        return false;
    }
}

// The colour table lies between the headers (and the masks after a header
// without them) and the pixel data.
void PlaceColourTable_(ImgFile &imgf, const DIBHeader &h, DIBLayout &lay)
{
    imgf.PalOffset = BmpFileHeaderSize + int64_t{h.Size};
    if (h.Size < BmpV3HeaderSize && lay.Compression == static_cast<int32_t>(BmpBitFields))
        imgf.PalOffset += h.Compression == BmpAlphaBitFields ? 16 : 12;
    imgf.DataOffset = h.OffBits;
    if (int64_t{h.OffBits} < imgf.PalOffset || int64_t{h.OffBits} > imgf.FileSize)
        ErrRaise(ImgErr::HeaderInvalid, locOffset);
    const int64_t gap = int64_t{h.OffBits} - imgf.PalOffset;
    if (int64_t{h.ClrUsed} * lay.PalEntryBytes > gap) ErrRaise(ImgErr::HeaderInvalid, locPalCount);
    const int32_t bits = lay.FileBits;
    if (bits >= 1 && bits <= 8) {
        const int64_t most = int64_t{1} << bits;
        int64_t entries = h.ClrUsed != 0 ? h.ClrUsed : gap / lay.PalEntryBytes;
        if (entries > most) entries = most;
        lay.PalEntries = static_cast<int32_t>(entries);
    }
    imgf.PalBytes = lay.PalEntries * lay.PalEntryBytes;
}

}  // namespace

void DIBOpen_(ImgFile &imgf, const std::string &name, DIBLayout *layout)
{
    Monitored("DadOrov.DIBOpen_", [&] {
        ImgFileClear(imgf);
        DIBLayout lay{};
        FOpen(imgf.Handle, name, fmRead);
        imgf.FileSize = FSize(imgf.Handle);
        DIBHeader h = ReadHeaders_(imgf, lay);
        imgf.BottomUp = -1;
        if (h.Height < 0) {
            h.Height = -h.Height;
            imgf.BottomUp = 0;
        }
        if (h.Width <= 0 || h.Height <= 0 || h.Width > 0x7FFFFFFF || h.Height > 0x7FFFFFFF)
            ErrRaise(ImgErr::HeaderInvalid, locSize);
        int32_t outBits = 0;
        bool supported = ChooseVariant_(h, lay, outBits);
        const bool rle = h.Compression == BmpRLE8 || h.Compression == BmpRLE4;
        imgf.Compressed = FFFlag(supported && rle);
        // Run-length data is stored bottom-up only.
        if (imgf.Compressed && !imgf.BottomUp) supported = false;
        imgf.Supported = FFFlag(supported);
        const int32_t bits = lay.FileBits;
        ImgFileSetSize(imgf, static_cast<int32_t>(h.Width), static_cast<int32_t>(h.Height), supported ? outBits : bits);
        if (supported && outBits == 16) imgf.BitsPerPixel = 16;
        if (supported) {
            const int64_t limit = imgf.Compressed ? MaxRleImageBytes : MaxImageBytes;
            if (imgf.ImageBytes > limit) ErrRaise(ImgErr::HeaderInvalid, locCap);
        }
        PlaceColourTable_(imgf, h, lay);
        lay.FileRowBytes = (h.Width * bits + 7) / 8;
        lay.Stride = (h.Width * bits + 31) / 32 * 4;
        if (layout) *layout = lay;
    });
}

void DIBInfo(const std::string &name, FmtInfo &info)
{
    Monitored("DadOrov.DIBInfo", [&] {
        ImgFile imgf;
        DIBOpen_(imgf, name);
        ImgFileDescribe(imgf, info);
        ImgFileClose(imgf);
    });
}

void DIBUnpackRLE_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t height, int32_t bits)
{
    Monitored("DadOrov.DIBUnpackRLE_", [&] {
        if ((!src && size > 0) || !dst || size < 0 || width <= 0 || height <= 0 || (bits != 8 && bits != 4)) {
            ErrRaise(ImgErr::InitFunction, locRleArgs);
            return;
        }
        const int64_t total = int64_t{width} * height;
        int64_t pos = 0, rowStart = 0, i = 0;
        // Data that ends early (without the end-of-bitmap code, or inside a
        // command) ends the image: the pixels it never reached stay zero, as
        // the field's readers show such files.
        for (;;) {
            if (size - i < 2) return;
            const uint32_t count = src[i], value = src[i + 1];
            i += 2;
            if (count > 0) {
                // Output past the end of the image is dropped: encoders pad
                // the last row's run to their own row length.
                const int64_t n = pos >= total ? 0 : (count < total - pos ? count : total - pos);
                if (bits == 8) {
                    std::memset(dst + pos, static_cast<int>(value), static_cast<size_t>(n));
                } else {
                    const uint8_t pair[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 15)};
                    for (int64_t k = 0; k < n; ++k) dst[pos + k] = pair[k & 1];
                }
                pos = std::min(pos + count, total);
                continue;
            }
            // Positions past the end write nothing more: they are held at the
            // end so that long streams of moves cannot overflow.
            if (value == 0) {  // end of line
                rowStart = std::min(rowStart + width, total);
                pos = rowStart;
            } else if (value == 1) {  // end of bitmap
                return;
            } else if (value == 2) {  // delta
                if (size - i < 2) return;
                const int64_t dx = src[i], dy = src[i + 1];
                i += 2;
                pos = std::min(pos + dx + dy * width, total);
                rowStart = std::min(rowStart + dy * width, total);
            } else {  // absolute run of value pixels, padded to a 16-bit boundary
                const int64_t bytes = bits == 8 ? value : (value + 1) / 2;
                const int64_t padded = bytes + (bytes & 1);
                if (size - i < bytes) return;
                const int64_t n = pos >= total ? 0 : (value < total - pos ? value : total - pos);
                if (bits == 8) {
                    std::memcpy(dst + pos, src + i, static_cast<size_t>(n));
                } else {
                    for (int64_t k = 0; k < n; ++k) {
                        const uint8_t b = src[i + (k >> 1)];
                        dst[pos + k] = static_cast<uint8_t>((k & 1) ? (b & 15) : (b >> 4));
                    }
                }
                pos = std::min(pos + value, total);
                i = std::min(i + padded, size);
            }
        }
    });
}

void DIBLoad_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.DIBLoad_", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        DIBLayout lay;
        DIBOpen_(imgf, name, &lay);
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        // The pixel data must be in the file (the description does not read
        // that far, so a cut file is described and then refused here).
        if (!imgf.Compressed) {
            // The last row may come without its pad.
            if (!RowsFit(imgf.DataOffset, lay.Stride, imgf.Height, lay.FileRowBytes, imgf.FileSize))
                ErrRaise(FileErr::Read, locRows);
        } else if (imgf.DataOffset >= imgf.FileSize) {
            // Run-length data cut short decodes as far as it goes; none at
            // all is a file that cannot be read.
            ErrRaise(FileErr::Read, locRleSize);
        }
        const int32_t w = imgf.Width, h = imgf.Height, bpp = imgf.BitsPerPixel;
        ImgLoadInto(img, [&](Qimg *ih) {
            if (imgf.Compressed) {
                // Decoded aside: damaged run-length data is found while decoding.
                Qimg rle{};
                _imgalloc_(&rle, w, h, "DadOrov.DIBLoad_.ih", locLoadAlloc, bpp);
                std::memset(rle.Data, 0, static_cast<size_t>(imgf.ImageBytes));
                LoadPalette(imgf, lay, rle);
                GetCmpsData_(imgf);
                DIBUnpackRLE_(imgf.CmpsData, imgf.CmpsSize, rle.Data, w, h, lay.FileBits);
                MemFreeP(imgf.CmpsData);
                ImgFlipV(&rle, &rle);
                ImgAdopt(ih, &rle);
                return;
            }
            _imgalloc_(ih, w, h, "DadOrov.DIBLoad_.ih", locLoadAlloc, bpp);
            std::memset(ih->Palette, 0, sizeof ih->Palette);
            if (lay.FileBits <= 8) LoadPalette(imgf, lay, *ih);
            if (lay.Conversion == dcCopy)
                Dsk2Mem_(imgf, ih->Data, static_cast<int32_t>(lay.Stride - imgf.RowBytes));
            else
                LoadConvertedRows(imgf, lay, *ih);
        });
        ImgFileClose(imgf);
    });
}

void DIBSave_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.DIBSave_", [&] {
        if (!ImgValid(img)) ErrRaise(ImgErr::DataCorrupted, locSaveArgs);
        ImgRequire(img);
        // 5-6-5 words would be read back as 5-5-5 from a 16-bit file without
        // masks: such images are written as 24 bits.
        Qimg conv{};
        const Qimg *src = img;
        if (img->Bpp == 16) {
            ImgConvBpp(img, &conv, 24);
            src = &conv;
        }
        if (src->Bpp != 8 && src->Bpp != 15 && src->Bpp != 24 && src->Bpp != 32)
            ErrRaise(ImgErr::NotSupported, locSaveDepth);
        ImgFile imgf;
        ImgFileClear(imgf);
        ImgFileSetSize(imgf, src->Width, src->Height, src->Bpp);
        const int32_t pad = static_cast<int32_t>((4 - imgf.RowBytes % 4) % 4);
        const int64_t imageBytes = (imgf.RowBytes + pad) * imgf.Height;
        const uint32_t palBytes = src->Bpp == 8 ? 1024 : 0;
        const uint32_t colours = src->Bpp == 8 ? 256 : 0;

        // The file header, the 40-byte information header and for 8 bits
        // the colour table, written in one piece.
        uint8_t head[BmpFileHeaderSize + BmpInfoHeaderSize + 1024];
        ByteWriter w(head, sizeof head, {ecImage, 5, locSaveHeader});
        const uint32_t dataOffset = BmpFileHeaderSize + BmpInfoHeaderSize + palBytes;
        w.Bytes("BM", 2);
        w.u32le(static_cast<uint32_t>(dataOffset + imageBytes));
        w.u32le(0);  // reserved
        w.u32le(dataOffset);
        w.u32le(BmpInfoHeaderSize);
        w.i32le(src->Width);
        w.i32le(src->Height);  // positive: rows bottom-up
        w.u16le(1);            // planes
        w.u16le(static_cast<uint32_t>(imgf.BytesPerPixel * 8));
        w.u32le(BmpRGB);
        w.u32le(static_cast<uint32_t>(imageBytes));
        w.u32le(0);        // horizontal resolution
        w.u32le(0);        // vertical resolution
        w.u32le(colours);  // colours used
        w.u32le(colours);  // colours important
        if (palBytes) {
            for (int i = 0; i < 256; ++i) {
                w.u8(src->Palette[3 * i]);
                w.u8(src->Palette[3 * i + 1]);
                w.u8(src->Palette[3 * i + 2]);
                w.u8(0);
            }
        }

        FOpen(imgf.Handle, name, fmWrite | fmCreate);
        w.WriteTo(imgf.Handle);
        Mem2Dsk_(imgf, src, pad);
        FClose(imgf.Handle);
        imgf.Handle = 0;
        if (src == &conv) ImgFree(&conv);
    });
}

bool DIBProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, "BM");
}

}  // namespace rix
