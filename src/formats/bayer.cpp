/*
 * Turns a two-by-two cell mosaic into an image: grey sites are only put in their places, colour
 * ones are averaged with their neighbours. BayOpen_ checks a file's size and trailer and fills the
 * BayFile record that BayInfo describes and BayLoad loads from. BayLoad and BayLoadCustom both go
 * through LoadMosaic, which reads the whole mosaic and passes it to BayMosaic, where Grey or
 * Colour writes the pixels and RepeatEdges completes odd sizes. Sizes must pass BayRequireSize
 * before any conversion, since the loops and the edge copies need at least one cell each way.
 */
#include "formats/bayer.h"

#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/row_transfer.h"
#include "image/image.h"

namespace rix {

namespace {

// Each number marks the place an error is raised from. The two loaders share locLoadArgs and
// locLoadAlloc, so these alone do not tell which one failed.
enum : int32_t {
    locSize = 1,
    locSignature = 2,
    locUnsupported = 3,
    locLoadArgs = 4,
    locLoadAlloc = 5,
    locCustomSize = 6,
    locCustomFile = 7,
    locMosaicArgs = 8,
    locHeaderFile = 9,
    locHeaderArgs = 10
};

// Both sizes include the trailer: 512 * 144 + 1024 = 74752 and 512 * 384 + 1024 = 197632. A change
// of BayWidth or BayTrailerBytes must be carried into them by hand.
constexpr int64_t BayShortFile = 74752;  // 144 lines
constexpr int64_t BayLongFile = 197632;  // 384 lines
constexpr int32_t BayShortHeight = 144, BayLongHeight = 384;
constexpr std::string_view BaySignature = "BAY 2";
// Trailer byte 8: the kind of mosaic.
enum : uint8_t { TrailerColour = 1, TrailerGrey = 2 };

// Shutter index 1..7 to exposure: BayCodeA, then BayCodeB and BayCodeC.
constexpr double ExposuresA[7] = {30, 60, 125, 250, 500, 1000, 2000};
constexpr double ExposuresB[3] = {250, 500, 1000};

// The sites of a cell: top-left, top-right, bottom-left, bottom-right.
enum : int32_t { TL = 0, TR = 1, BL = 2, BR = 3 };

// Compares exactly two characters and no terminator, so it also works on the two raw bytes taken
// from a trailer.
bool IsCode(const char (&code)[3], const char *setting)
{
    return code[0] == setting[0] && code[1] == setting[1];
}

// The last column and line of an odd width or height repeat their
// neighbours (the cells cover width / 2 x height / 2 of them).
void RepeatEdges(uint8_t *pixels, int32_t width, int32_t height, int32_t p)
{
    // Rows are packed, with no padding between them; p is the bytes per pixel.
    const int64_t rowBytes = int64_t{width} * p;
    // With a width of 5 the cells fill columns 0 to 3, and column 4 is copied from column 3. This
    // runs before the last line is copied, so that line takes over a finished corner pixel too.
    if (width % 2)
        for (int64_t y = 0; y < height / 2 * 2; ++y) {
            uint8_t *row = pixels + y * rowBytes;
            std::memcpy(row + (width - 1) * int64_t{p}, row + (width - 2) * int64_t{p}, static_cast<size_t>(p));
        }
    if (height % 2)
        std::memcpy(pixels + (int64_t{height} - 1) * rowBytes, pixels + (int64_t{height} - 2) * rowBytes,
                    static_cast<size_t>(rowBytes));
}

// The input is ordered by cell, not by line: at width 4, bytes 4 to 7 are the second cell and land
// in columns 2 and 3 of the first two lines.
void Grey(const uint8_t *data, uint8_t *out, int32_t width, int32_t height)
{
    const int32_t cw = width / 2, ch = height / 2;
    for (int64_t cy = 0; cy < ch; ++cy) {
        uint8_t *top = out + 2 * cy * width, *bottom = top + width;
        // A line of cells takes 4 * cw bytes, one less than two lines of the width for each odd
        // column. With an odd width or height the bytes after the last cell therefore stay unused.
        const uint8_t *c = data + 4 * cy * cw;
        for (int64_t cx = 0; cx < cw; ++cx, c += 4) {
            top[2 * cx] = c[TL];
            top[2 * cx + 1] = c[TR];
            bottom[2 * cx] = c[BL];
            bottom[2 * cx + 1] = c[BR];
        }
    }
    RepeatEdges(out, width, height, 1);
}

// Pixels are stored blue first. The callers pass single sites or averages of them, which stay
// within 0..255, so no clamping is needed.
inline void Put(uint8_t *px, int32_t r, int32_t g, int32_t b)
{
    px[0] = static_cast<uint8_t>(b);
    px[1] = static_cast<uint8_t>(g);
    px[2] = static_cast<uint8_t>(r);
}

// Bilinear reconstruction over the 4 x 4 neighbourhood of each cell.
void Colour(const uint8_t *data, uint8_t *out, int32_t width, int32_t height, bool phase1)
{
    // The neighbours are read from data while out is being filled, so the two buffers must not
    // overlap.
    const int32_t cw = width / 2, ch = height / 2;
    const int64_t rowBytes = int64_t{width} * 3;
    auto cell = [&](int32_t cx, int32_t cy) { return data + 4 * (int64_t{cy} * cw + cx); };
    for (int32_t cy = 0; cy < ch; ++cy) {
        for (int32_t cx = 0; cx < cw; ++cx) {
            const bool first = cx == 0, last = cx == cw - 1;
            const uint8_t *c = cell(cx, cy);
            // At the left and right edges the pointers fall back to the cell itself, so no address
            // outside the mosaic is formed.
            const uint8_t *l = first ? c : cell(cx - 1, cy), *r = last ? c : cell(cx + 1, cy);
            // Indexed by line, then column: the cell's own sites are the middle four, and the
            // outer ring holds the sites around them.
            int32_t n[4][4];
            n[1][1] = c[TL], n[1][2] = c[TR], n[2][1] = c[BL], n[2][2] = c[BR];
            // Left and right: the neighbouring cells, at the edges the
            // cell's own sites of the same colour.
            n[1][0] = first ? c[TR] : l[TR], n[2][0] = first ? c[BR] : l[BR];
            n[1][3] = last ? c[TL] : r[TL], n[2][3] = last ? c[BL] : r[BL];
            // The line above belongs to the lower half of the upper cell, hence its BL and BR
            // sites.
            if (cy > 0) {
                const uint8_t *u = cell(cx, cy - 1);
                n[0][1] = u[BL], n[0][2] = u[BR];
                n[0][0] = first ? u[BR] : cell(cx - 1, cy - 1)[BR];
                n[0][3] = last ? u[BL] : cell(cx + 1, cy - 1)[BL];
            } else {
                // On the first line the ring is filled from the cell's sites of matching colour.
                // In phase 1 the top-left pixel then gets blue (c[BL] + c[BL]) / 2, which is just
                // c[BL].
                n[0][0] = c[TL], n[0][1] = c[BL], n[0][2] = c[TL], n[0][3] = c[BL];
                // Sites of the colour the line above would hold there.
                if (!phase1) n[0][0] = n[2][0], n[0][2] = n[2][2];
            }
            if (cy < ch - 1) {
                const uint8_t *d = cell(cx, cy + 1);
                n[3][1] = d[TL], n[3][2] = d[TR];
                n[3][0] = first ? d[TR] : cell(cx - 1, cy + 1)[TR];
                n[3][3] = last ? c[TL] : cell(cx + 1, cy + 1)[TL];
            } else {
                n[3][0] = c[TR], n[3][1] = c[BR], n[3][2] = c[TR], n[3][3] = c[BR];
                // In phase 0 the line below would hold blue at columns 1 and 3, so the blue sites
                // of the cell's upper line stand in; the green at columns 0 and 2 is already
                // right.
                if (!phase1) n[3][1] = n[1][1], n[3][3] = n[1][3];
            }
            // A cell covers two output lines and two pixels of 3 bytes across, hence the step of
            // 6.
            uint8_t *top = out + 2 * int64_t{cy} * rowBytes + 6 * int64_t{cx}, *bottom = top + rowBytes;
            if (phase1) {
                // Green, red over blue, green.
                Put(top, (n[1][0] + n[1][2]) / 2, n[1][1], (n[0][1] + n[2][1]) / 2);
                // At a red site green comes from the four direct neighbours and blue from the four
                // diagonal ones. Greens of 10, 20, 30 and 41 sum to 101 and give 25, as the
                // division drops the remainder.
                Put(top + 3, n[1][2], (n[0][2] + n[1][1] + n[1][3] + n[2][2]) / 4,
                    (n[0][1] + n[0][3] + n[2][1] + n[2][3]) / 4);
                Put(bottom, (n[1][0] + n[1][2] + n[3][0] + n[3][2]) / 4, (n[1][1] + n[2][0] + n[2][2] + n[3][1]) / 4,
                    n[2][1]);
                // A green site has its two red neighbours on one axis and its two blue ones on the
                // other, so each average takes two sites.
                Put(bottom + 3, (n[1][2] + n[3][2]) / 2, n[2][2], (n[2][1] + n[2][3]) / 2);
            } else {
                // Blue, green over green, red.
                Put(top, (n[0][0] + n[0][2] + n[2][0] + n[2][2]) / 4, (n[0][1] + n[1][0] + n[1][2] + n[2][1]) / 4,
                    n[1][1]);
                Put(top + 3, (n[0][2] + n[2][2]) / 2, n[1][2], (n[1][1] + n[1][3]) / 2);
                Put(bottom, (n[2][0] + n[2][2]) / 2, n[2][1], (n[1][1] + n[3][1]) / 2);
                Put(bottom + 3, n[2][2], (n[1][2] + n[2][1] + n[2][3] + n[3][2]) / 4,
                    (n[1][1] + n[1][3] + n[3][1] + n[3][3]) / 4);
            }
        }
    }
    RepeatEdges(out, width, height, 3);
}

// Reads width x height bytes of the open file from its start and converts
// them into a new image.
void LoadMosaic(int32_t handle, Qimg *img, int32_t width, int32_t height, int32_t phase, int32_t kind,
                const char *imgName, const char *dataName)
{
    // Widened before multiplying, so the product is not formed in 32 bits.
    const int64_t bytes = int64_t{width} * height;
    // The image is built in a local record and handed to img only at the end, so a failed read
    // does not leave img half converted.
    Qimg ih{};
    _imgalloc_(&ih, width, height, imgName, locLoadAlloc, kind == bayGrey ? 8 : 24);
    std::memset(ih.Palette, 0, sizeof ih.Palette);
    if (kind == bayGrey) PalGrey(ih.Palette);
    uint8_t *data = nullptr;
    MemAlloc(data, bytes, locLoadAlloc, dataName);
    FSeek(handle, 0);
    // The mosaic is read whole because Colour needs the cell lines above and below the current
    // one.
    FRead(handle, data, bytes);
    BayMosaic(data, ih.Data, width, phase, kind, height);
    MemFreeP(data);
    ImgAdopt(img, &ih);
}

}  // namespace

void BayOpen_(BayFile &bf, const std::string &name)
{
    Monitored("FF_BAY.BayOpen_", [&] {
        // Clearing the record also sets the third byte of Code to zero, which ends the text
        // BayInfo measures, and leaves Exposure at 0 for unknown shutters.
        std::memset(&bf, 0, sizeof bf);
        FOpen(bf.Handle, name, fmRead);
        bf.FileSize = FSize(bf.Handle);
        if (bf.FileSize == BayShortFile)
            bf.Height = BayShortHeight;
        else if (bf.FileSize == BayLongFile)
            bf.Height = BayLongHeight;
        else
            ErrRaise(ImgErr::InvalidFormat, locSize);
        bf.Width = BayWidth;
        uint8_t t[12];
        // The trailer starts right after the mosaic, so Height must be known from the file size
        // first.
        FSeek(bf.Handle, int64_t{BayWidth} * bf.Height);
        FRead(bf.Handle, t, sizeof t);
        // The signature occupies trailer bytes 3 to 7, between the camera code and the kind byte.
        if (std::memcmp(t + 3, BaySignature.data(), BaySignature.size()) != 0)
            ErrRaise(ImgErr::InvalidFormat, locSignature);
        bf.Code[0] = static_cast<char>(t[0]);
        bf.Code[1] = static_cast<char>(t[1]);
        bf.Colour = t[8] == TrailerColour;
        // An unknown kind raises nothing here: BayInfo can still describe the file, while BayLoad
        // refuses it.
        bf.Supported = t[8] == TrailerColour || t[8] == TrailerGrey;
        bf.BytesPerPixel = bf.Colour ? 3 : (bf.Supported ? 1 : 0);
        bf.Phase = 1;
        const int32_t shutter = t[11];
        // The index counts from 1: shutter 3 gives 125 for the first camera code but 1000 for the
        // other two. An index outside the table leaves the exposure at 0.
        if (IsCode(bf.Code, BayCodeA) && shutter >= 1 && shutter <= 7)
            bf.Exposure = ExposuresA[shutter - 1];
        else if ((IsCode(bf.Code, BayCodeB) || IsCode(bf.Code, BayCodeC)) && shutter >= 1 && shutter <= 3)
            bf.Exposure = ExposuresB[shutter - 1];
        FSeek(bf.Handle, 0);
    });
}

void BayInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_BAY.BayInfo", [&] {
        BayFile bf;
        BayOpen_(bf, name);
        FClose(bf.Handle);
        info.FileSize = bf.FileSize;
        info.Width = bf.Width;
        info.Height = bf.Height;
        info.BytesPerPixel = bf.BytesPerPixel;
        info.BitsPerPixel = bf.BytesPerPixel * 8;
        info.FrameCount = 1;
        // The frame rate field carries the exposure denominator for this format.
        info.FrameRate = bf.Exposure;
        // The raw code is the text for a camera without a model name of its own, which includes
        // BayCodeC.
        std::string model(bf.Code, std::strlen(bf.Code));
        if (IsCode(bf.Code, BayCodeA))
            model = BayModelA;
        else if (IsCode(bf.Code, BayCodeB))
            model = bf.Colour ? BayModelBColour : BayModelBGrey;
        if (bf.Supported) model += bf.Colour ? " (color)" : " (monochrome)";
        FFSetText(info.VideoCodec, model);
        info.HasVideo = FFFlag(bf.Width > 0);
        info.VideoReadable = FFFlag(bf.Supported);
    });
}

void BayLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_BAY.BayLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        BayFile bf;
        BayOpen_(bf, name);
        if (!bf.Supported) ErrRaise(ImgErr::NotSupported, locUnsupported);
        // The trailer's kind byte must not be passed on as it is: there 1 means colour, while here
        // 1 is bayGrey. Hence the translation, with 0 standing for colour.
        LoadMosaic(bf.Handle, img, bf.Width, bf.Height, bf.Phase, bf.Colour ? 0 : bayGrey, "FF_BAY.BayLoad.img",
                   "FF_BAY.BayLoad.cmpsData");
        FClose(bf.Handle);
    });
}

void BayRequireSize(int32_t width, int32_t height)
{
    Monitored("FF_BAY.BayRequireSize", [&] {
        // The limit is tested at three bytes per pixel for grey mosaics too, as the kind is not
        // known here.
        if (width < 2 || height < 2 || int64_t{width} * height * 3 > StillMaxBytes)
            ErrRaise(ImgErr::InvalidFormat, locCustomSize);
    });
}

void BayLoadCustom(const std::string &name, Qimg *img, int32_t width, int32_t phase, int32_t kind, int32_t height)
{
    Monitored("FF_BAY.BayLoadCustom", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        // Checked before the file is opened and before LoadMosaic allocates anything from these
        // numbers.
        BayRequireSize(width, height);
        int32_t handle = 0;
        FOpen(handle, name, fmRead);
        // A longer file is accepted, and what follows the mosaic is ignored.
        if (FSize(handle) < int64_t{width} * height) ErrRaise(ImgErr::InvalidFormat, locCustomFile);
        // LoadMosaic takes height directly after width, whereas this function and BayMosaic take
        // it last; all are plain integers, so a swap would compile unnoticed.
        LoadMosaic(handle, img, width, height, phase, kind, "FF_BAY.BayLoadCustom.img",
                   "FF_BAY.BayLoadCustom.cmpsData");
        FClose(handle);
    });
}

void BayMosaic(const uint8_t *data, uint8_t *pixels, int32_t width, int32_t phase, int32_t kind, int32_t height)
{
    Monitored("FF_BAY.BayMosaic", [&] {
        if (!data || !pixels) ErrRaise(ImgErr::InitFunction, locMosaicArgs);
        // Repeated for callers that come here directly with a mosaic in memory. The buffer lengths
        // cannot be checked and remain the caller's duty.
        BayRequireSize(width, height);
        if (kind == bayGrey)
            Grey(data, pixels, width, height);
        else
            Colour(data, pixels, width, height, phase != 0);
    });
}

int32_t BayGetHdr(const std::string &name, void *buffer, int32_t size)
{
    return Monitored("FF_BAY.BayGetHdr", [&]() -> int32_t {
        if (!buffer) ErrRaise(ImgErr::InitFunction, locHeaderArgs);
        int32_t handle = 0;
        FOpen(handle, name, fmRead);
        // The file is recognised by its length alone; the signature is not looked at here.
        if (FSize(handle) != BayLongFile) ErrRaise(ImgErr::InvalidFormat, locHeaderFile);
        // A size of 0 or less copies nothing and returns 0, 100 copies 100 bytes, and 5000 is cut
        // to 1024.
        const int32_t n = size <= 0 ? 0 : (size < BayTrailerBytes ? size : static_cast<int32_t>(BayTrailerBytes));
        FSeek(handle, int64_t{BayWidth} * BayLongHeight);
        FRead(handle, buffer, n);
        FClose(handle);
        return n;
    });
}

}  // namespace rix
