/*
 * Converts between Targa files and Qimg images. TGAOpen_ parses the 18-byte header into the
 * staging record and a TGALayout, leaving the file open; TGAInfo describes the result and closes,
 * while TGALoad_ goes on to check the data's size, allocate, set the palette and fetch the rows,
 * through TGAUnpack_ when they are run-length coded. TGASave_ goes the other way, encoding rows
 * with TGAPackRow_ when TgaState.Compress is set; TGAHandOver_ sets that switch, so it has to run
 * before the save it is meant for. TGAProbe_ judges a header on its own, without an open file.
 */
#include "formats/tga.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

TgaModule TgaState;

namespace {

// Passed as the second argument of ErrRaise to tell apart places that raise the same error:
// locSize, locOffset and locCap all go with HeaderInvalid.
enum : int32_t {
    locType = 1,
    locHeader = 2,
    locSize = 3,
    locOffset = 4,
    locCap = 5,
    locUnsupported = 6,
    locLoadArgs = 7,
    locLoadAlloc = 8,
    locRows = 9,
    locUnpackArgs = 10,
    locUnpack = 11,
    locSaveHeader = 12
};

constexpr int64_t TgaHeaderSize = 18;
// 256 entries of 3 bytes, the colour map TGASave_ writes for 8-bit images.
constexpr int64_t TgaPaletteBytes = 768;

// Image types; 8 is added for run-length coded data.
enum : int32_t { TgaMapped = 1, TgaTrueColour = 2, TgaGrey = 3, TgaRle = 8 };
// Descriptor bits: the order rows and pixels are stored in.
enum : int32_t { TgaRightToLeft = 0x10, TgaTopFirst = 0x20 };

// A run-length packet of 1 + p bytes gives at most 128 pixels of p bytes.
constexpr int64_t TgaMostExpansion = 128;

// Clearing bit 3 folds the run-length types onto the raw ones: 10 becomes 2 and passes. Types 0
// and 8 both become 0 and are refused.
bool KnownType(int32_t type)
{
    const int32_t base = type & ~TgaRle;
    return base >= TgaMapped && base <= TgaGrey;
}

bool PixelBits(int32_t bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Unlike a pixel, a colour-map entry cannot have 8 bits. A 15-bit entry takes two bytes, just as a
// 16-bit one does.
bool EntryBits(int32_t bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Stores the colour-map entries that fall into the palette (indices from
// PalFirst up to 255).
void LoadColourMap(const ImgFile &imgf, const TGALayout &lay, Qimg &img)
{
    const int32_t entry = imgf.PalEntryBytes;
    // The entry size is 0 when the file has no map. Holding it to 2 to 4 bytes, and n to 256
    // below, keeps the read within the 1024 bytes of map.
    if (entry < 2 || entry > 4 || imgf.PalFirst > 255) return;
    // Entries that would land past index 255 are dropped: PalFirst 16 with 256 entries leaves n =
    // 240. Palette slots below PalFirst are not touched here, so the caller has to clear the
    // palette first.
    const int32_t n = std::min(lay.MapLength, 256 - imgf.PalFirst);
    if (n <= 0) return;
    uint8_t map[256 * 4];
    FSeek(imgf.Handle, imgf.PalOffset);
    FRead(imgf.Handle, map, int64_t{n} * entry);
    uint8_t *pal = img.Palette + 3 * imgf.PalFirst;
    for (int32_t i = 0; i < n; ++i, pal += 3) {
        const uint8_t *e = map + int64_t{i} * entry;
        if (entry == 2) {
            // 5-5-5 words, blue in the low bits.
            const uint32_t w = e[0] | (e[1] << 8);
            // Five bits become the high bits of a byte, so the largest value, 31, gives 248. Bit
            // 15 of the word is not used.
            pal[0] = static_cast<uint8_t>((w & 31) << 3);
            pal[1] = static_cast<uint8_t>(((w >> 5) & 31) << 3);
            pal[2] = static_cast<uint8_t>(((w >> 10) & 31) << 3);
        } else {
            // Entries of 3 and 4 bytes already have the palette's order of blue, green, red; the
            // fourth byte is passed over by the step of e.
            pal[0] = e[0];
            pal[1] = e[1];
            pal[2] = e[2];
        }
    }
}

// Reverses the pixels of every row (files stored right to left).
void MirrorRows(Qimg &img)
{
    const int32_t p = img.BytesPP;
    const int64_t rowBytes = int64_t{img.Width} * p;
    for (int64_t y = 0; y < img.Height; ++y) {
        // The two pointers close in from the ends and swap whole pixels, so the byte order inside
        // a pixel is kept. With width 5 pixels 0 and 4, then 1 and 3 change places, and the loop
        // ends with both pointers on pixel 2.
        uint8_t *l = img.Data + y * rowBytes;
        uint8_t *r = l + rowBytes - p;
        for (; l < r; l += p, r -= p) std::swap_ranges(l, l + p, r);
    }
}

template <int P>
inline bool SamePixel(const uint8_t *a, const uint8_t *b)
{
    if constexpr (P == 1) return a[0] == b[0];
    return std::memcmp(a, b, P) == 0;
}

// One row in packets that never leave it.  Two or more equal neighbours
// always form a run; runs and literal packets hold at most 128 pixels.
template <int P>
int64_t PackRow(const uint8_t *row, int32_t width, uint8_t *out)
{
    // The pixel at c is pending: it has been read but not written. r counts its repeats so far and
    // l the pixels in the open literal packet, 0 meaning that none is open. The row A A A B gives
    // 130 A (a run of 128 + 2) and then 0 B; A B C gives 2 A B C.
    uint8_t *o = out;
    uint8_t *literal = nullptr;  // header byte of the open literal packet
    int32_t l = 0, r = 0;
    const uint8_t *c = row;
    auto run = [&] {
        *o++ = static_cast<uint8_t>(128 + r);
        std::memcpy(o, c, P);
        o += P;
    };
    // Adds the pending pixel to the open literal packet, or reserves a header byte and starts one.
    // The header is rewritten with the count less one at each call, so a packet can be left at any
    // time without a closing step.
    auto append = [&] {
        if (l == 0) literal = o++;
        std::memcpy(o, c, P);
        o += P;
        *literal = static_cast<uint8_t>(l);
        // At 128 pixels the header holds 127, its largest value for a literal, so the next call
        // has to open a new packet.
        if (++l == 128) l = 0;
    };
    for (int32_t x = 1; x < width; ++x) {
        const uint8_t *px = row + int64_t{x} * P;
        if (SamePixel<P>(px, c)) {
            // A run is starting, which ends the open literal packet; the pending pixel is not in
            // that packet yet and goes into the run alone.
            l = 0;
            // c and 127 repeats make 128 pixels, the most a run header can express (255). The
            // current pixel becomes the first of whatever follows.
            if (r == 127) {
                run();
                c = px;
                r = 0;
            } else {
                ++r;
            }
        } else if (r > 0) {
            run();
            c = px;
            r = 0;
        } else {
            append();
            c = px;
        }
    }
    // The last pixel, or the last run, is still pending when the loop ends. For a row one pixel
    // wide this is the step that writes anything at all.
    if (r > 0)
        run();
    else
        append();
    return o - out;
}

}  // namespace

void TGAOpen_(ImgFile &imgf, const std::string &name, TGALayout *layout)
{
    Monitored("DadOrov.TGAOpen_", [&] {
        TGALayout lay{};
        uint8_t head[TgaHeaderSize];
        const int64_t got = ImgFileOpen(imgf, name, head, sizeof head);
        // Without the first three bytes there is no image type to tell a
        // TGA file by.
        if (got < 3 || !KnownType(head[2])) ErrRaise(ImgErr::InvalidFormat, locType);
        // Bounded by the bytes actually read, not by the size of head, so that the part a short
        // file left unfilled is not parsed as header fields.
        ByteReader r(head, got, {ecImage, 4, locHeader});
        const uint8_t idLength = r.u8();
        lay.MapType = r.u8();
        lay.ImageType = r.u8();
        imgf.PalFirst = r.u16le();
        lay.MapLength = r.u16le();
        const int32_t entryBits = r.u8();
        r.Skip(4);  // origin
        const int32_t width = r.u16le();
        const int32_t height = r.u16le();
        lay.FileBits = r.u8();
        lay.Descriptor = r.u8();
        if (width == 0 || height == 0) ErrRaise(ImgErr::HeaderInvalid, locSize);

        // Rounds bits up to whole bytes: 15 gives 2, 24 gives 3. Without a colour map the size is
        // forced to 0, so that a stray map length does not move DataOffset.
        imgf.PalEntryBytes = lay.MapType != 0 ? (entryBits + 7) / 8 : 0;
        imgf.PalOffset = TgaHeaderSize + idLength;
        // The largest product is 65535 entries of 32 bytes, 2097120, which fits 32 bits.
        imgf.PalBytes = lay.MapLength * imgf.PalEntryBytes;
        imgf.DataOffset = imgf.PalOffset + imgf.PalBytes;
        if (imgf.DataOffset > imgf.FileSize) ErrRaise(ImgErr::HeaderInvalid, locOffset);

        // An unsupported depth is recorded and not raised, so that TGAInfo can still describe the
        // file; TGALoad_ is the one that refuses it. Mapped and grey files narrow the general list
        // of depths to 8 bits.
        const int32_t base = lay.ImageType & ~TgaRle;
        bool supported = PixelBits(lay.FileBits);
        if (base == TgaMapped) supported = lay.FileBits == 8 && (lay.MapLength == 0 || EntryBits(entryBits));
        if (base == TgaGrey) supported = lay.FileBits == 8;
        imgf.Supported = FFFlag(supported);
        imgf.Compressed = FFFlag((lay.ImageType & TgaRle) != 0);
        // With bit 5 clear the first stored row is the bottom one.
        imgf.BottomUp = FFFlag((lay.Descriptor & TgaTopFirst) == 0);
        lay.RightToLeft = (lay.Descriptor & TgaRightToLeft) != 0;
        ImgFileSetSize(imgf, width, height, lay.FileBits);
        // The size cap applies to supported files alone; the others are never allocated.
        if (supported && imgf.ImageBytes > StillMaxBytes) ErrRaise(ImgErr::HeaderInvalid, locCap);
        if (layout) *layout = lay;
    });
}

// Needs no pixel data: the header fills the staging record, which is described before the file
// that TGAOpen_ left open is closed.
void TGAInfo(const std::string &name, FmtInfo &info)
{
    Monitored("DadOrov.TGAInfo", [&] {
        ImgFile imgf;
        TGAOpen_(imgf, name);
        ImgFileDescribe(imgf, info);
        info.HasVideo = FFFlag(imgf.BitsPerPixel >= 1 && imgf.BitsPerPixel <= 32);
        ImgFileClose(imgf);
    });
}

void TGAUnpack_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t height, int32_t p, bool bottomUp)
{
    Monitored("DadOrov.TGAUnpack_", [&] {
        // A null src is accepted when size is 0; the loop then fails at its first header byte with
        // Decompress.
        if ((!src && size > 0) || !dst || width <= 0 || height <= 0 || p < 1 || p > 4)
            ErrRaise(ImgErr::InitFunction, locUnpackArgs);
        const int64_t rowBytes = int64_t{width} * p;
        int64_t i = 0, x = 0;  // input position, bytes of the current row filled
        int32_t row = 0;       // stored rows completed
        // Start of the row being filled. Bottom-up data begins at row height - 1 and moves towards
        // row 0.
        uint8_t *out = dst + (bottomUp ? int64_t{height} - 1 : 0) * rowBytes;
        // Callers limit k to what the row still lacks, so x reaches rowBytes exactly and never
        // passes it. After the last row out stays where it is, as there is no next row to point
        // at.
        auto filled = [&](int64_t k) {
            x += k;
            if (x < rowBytes) return;
            x = 0;
            if (++row < height) out = dst + (bottomUp ? int64_t{height} - 1 - row : row) * rowBytes;
        };
        while (row < height) {
            if (i >= size) ErrRaise(ImgErr::Decompress, locUnpack);
            const uint8_t h = src[i++];
            // The low seven bits hold the count less one: header 131 is a run of 4 pixels, header
            // 3 is 4 literal pixels.
            int64_t n = (h & 127) + 1;
            if (h < 128) {
                // Literal pixels; the bytes the image still needs must be there.
                const int64_t left = (int64_t{height} - row) * rowBytes - x;
                int64_t bytes = n * p < left ? n * p : left;
                if (bytes > size - i) ErrRaise(ImgErr::Decompress, locUnpack);
                const uint8_t *s = src + i;
                i += n * p;  // past the end only when the image is full
                // A packet may cross row ends, so it is copied in pieces. Four pixels met with one
                // place left in the row give one pixel here and three at the start of the next
                // stored row, if that is wide enough.
                while (bytes > 0) {
                    const int64_t k = std::min(bytes, rowBytes - x);
                    std::memcpy(out + x, s, static_cast<size_t>(k));
                    s += k;
                    bytes -= k;
                    filled(k);
                }
            } else {
                if (p > size - i) ErrRaise(ImgErr::Decompress, locUnpack);
                const uint8_t *v = src + i;
                i += p;
                // The test on row cuts a run that is longer than the rest of the image.
                while (n > 0 && row < height) {
                    // The division is exact: x advances by whole pixels in both branches, so it
                    // stays a multiple of p.
                    const int64_t k = std::min(n, (rowBytes - x) / p);
                    uint8_t *d = out + x;
                    if (p == 1) {
                        std::memset(d, v[0], static_cast<size_t>(k));
                    } else {
                        for (int64_t j = 0; j < k; ++j, d += p) std::memcpy(d, v, static_cast<size_t>(p));
                    }
                    n -= k;
                    filled(k * p);
                }
            }
        }
    });
}

// Turns the run-time pixel size into a template argument, so that the copies and comparisons in
// PackRow have a fixed length. Refused arguments yield 0 bytes written.
int64_t TGAPackRow_(const uint8_t *row, int32_t width, int32_t p, uint8_t *out)
{
    if (!row || !out || width <= 0) return 0;
    switch (p) {
    case 1:
        return PackRow<1>(row, width, out);
    case 2:
        return PackRow<2>(row, width, out);
    case 3:
        return PackRow<3>(row, width, out);
    case 4:
        return PackRow<4>(row, width, out);
    default:
        return 0;
    }
}

void TGALoad_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.TGALoad_", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        ImgFile imgf;
        TGALayout lay;
        TGAOpen_(imgf, name, &lay);
        // Tested before the size checks and the allocation, since TGAOpen_ applies its size cap to
        // supported files alone.
        if (!imgf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        // The pixels must be in the file before anything is allocated.
        if (imgf.Compressed)
            RequireDecodable(imgf.ImageBytes, imgf.FileSize - imgf.DataOffset, TgaMostExpansion);
        else if (!RowsFit(imgf.DataOffset, imgf.RowBytes, imgf.Height, imgf.RowBytes, imgf.FileSize))
            ErrRaise(ImgErr::DataCorrupted, locRows);

        // Run-length data is decoded aside, so that damaged data found while
        // decoding leaves the caller's image as it was.
        Qimg fresh{};
        Qimg *ih = imgf.Compressed ? &fresh : img;
        _imgalloc_(ih, imgf.Width, imgf.Height, "DadOrov.TGALoad_.ih", locLoadAlloc, imgf.BitsPerPixel);
        // LoadColourMap may fill just part of the palette, or none of it; the other entries have
        // to be zero already.
        std::memset(ih->Palette, 0, sizeof ih->Palette);
        const int32_t base = lay.ImageType & ~TgaRle;
        // Eight-bit true-colour data without a colour map has nothing to index, so it is shown as
        // grey too.
        if (base == TgaGrey || (base == TgaTrueColour && imgf.BytesPerPixel == 1 && lay.MapType == 0))
            PalGrey(ih->Palette);
        else if (imgf.BytesPerPixel == 1)
            LoadColourMap(imgf, lay, *ih);
        if (imgf.Compressed) {
            GetCmpsData_(imgf);
            TGAUnpack_(imgf.CmpsData, imgf.CmpsSize, ih->Data, imgf.Width, imgf.Height, imgf.BytesPerPixel,
                       imgf.BottomUp != 0);
            MemFreeP(imgf.CmpsData);
        } else {
            Dsk2Mem_(imgf, ih->Data, 0);
        }
        // The row order has been dealt with by now; this changes the order of pixels within the
        // rows alone.
        if (lay.RightToLeft) MirrorRows(*ih);
        // The decoded image is handed to the caller as the last step on it, after decoding and
        // mirroring have succeeded.
        if (ih == &fresh) ImgAdopt(img, &fresh);
        ImgFileClose(imgf);
    });
}

void TGASave_(const std::string &name, Qimg *img)
{
    Monitored("DadOrov.TGASave_", [&] {
        Qimg conv{};
        // 65535 is the most the header's 16-bit width and height can hold. The result is either
        // the caller's image or conv, which the end of this function tells apart by address.
        const Qimg *src = WriterImage(TgaFormat, img, conv, 65535);
        ImgFile imgf;
        ImgFileClear(imgf);
        ImgFileSetSize(imgf, src->Width, src->Height, src->Bpp);
        const bool mapped = src->BytesPP == 1;
        const bool compress = TgaState.Compress != 0;

        uint8_t head[TgaHeaderSize + TgaPaletteBytes];
        ByteWriter w(head, sizeof head, {ecImage, 5, locSaveHeader});
        w.u8(0);  // no identification field
        w.u8(mapped ? 1 : 0);
        // Eight-bit images give 1, or 9 when coded; the others give 2 or 10.
        w.u8((mapped ? TgaMapped : TgaTrueColour) + (compress ? TgaRle : 0));
        w.u16le(0);  // first colour-map entry
        w.u16le(mapped ? 256 : 0);
        w.u8(mapped ? 24 : 0);
        w.u16le(0);  // x origin
        w.u16le(0);  // y origin
        w.u16le(static_cast<uint32_t>(src->Width));
        w.u16le(static_cast<uint32_t>(src->Height));
        // Taken from whole bytes, so a 15-bit image is declared as 16 bits.
        w.u8(static_cast<uint32_t>(src->BytesPP * 8));
        w.u8(0);                                             // bottom row first, no attribute bits
        if (mapped) w.Bytes(src->Palette, TgaPaletteBytes);  // blue, green, red: the palette's own order

        // Creating the file replaces an older file of the name.
        FOpen(imgf.Handle, name, fmWrite | fmCreate);
        w.WriteTo(imgf.Handle);
        if (compress) {
            // The room TGAPackRow_ asks for one row: twice the row's bytes and 2 more.
            const int64_t most = 2 * imgf.RowBytes + 2;
            WriteStage stage;
            WriteStageOpen(stage, imgf.Handle, most, "DadOrov.TGASave_.imgf.CmpsData");
            // Rows go out from the last to the first, to agree with the descriptor byte of 0
            // written above. Packing them one at a time keeps packets from crossing row ends.
            for (int64_t y = int64_t{src->Height} - 1; y >= 0; --y) {
                uint8_t *out = WriteStageRoom(stage, most);
                WriteStageCommit(stage, TGAPackRow_(src->Data + y * imgf.RowBytes, src->Width, src->BytesPP, out));
            }
            WriteStageClose(stage);
        } else {
            Mem2Dsk_(imgf, src, 0);
        }
        FClose(imgf.Handle);
        imgf.Handle = 0;
        // conv is owned here when it was used; otherwise src is the caller's image and must not be
        // freed.
        if (src == &conv) ImgFree(&conv);
    });
}

void TGAHandOver_(const FmtHandOver &options)
{
    // A Codec other than 0 turns run-length coding on for later saves.
    TgaState.Compress = FFFlag(options.Codec != 0);
}

// The format has no magic number at its start, so the fields are tested against each other, more
// strictly than in TGAOpen_: a map type above 1 or either of the two top descriptor bits is enough
// to refuse. Fewer than 18 bytes are never accepted.
bool TGAProbe_(std::span<const uint8_t> head)
{
    if (head.size() < TgaHeaderSize) return false;
    const int32_t mapType = head[1], type = head[2], entryBits = head[7], bits = head[16];
    // A size is non-zero when either of its bytes is: a width of 256 is stored as 0, 1.
    const bool sized = (head[12] | head[13]) != 0 && (head[14] | head[15]) != 0;
    if (!KnownType(type) || mapType > 1 || !sized || !PixelBits(bits) || (head[17] & 0xC0) != 0) return false;
    // A mapped file must have a map; for the other types a map is optional, but if there is one
    // its entry depth must be possible.
    if ((type & ~TgaRle) == TgaMapped) return mapType == 1 && bits == 8 && EntryBits(entryBits);
    return mapType == 0 || EntryBits(entryBits);
}

}  // namespace rix
