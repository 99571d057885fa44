/*
 * Loads, describes and saves PNG images through the libpng interface. PNGInfo and PNGLoad both
 * start with PNGOpen_, which fills a PngReader with the file, the decoder structures and the
 * header values, and both end with PNGClose_. PNGLoad then requests its pixel conversions, updates
 * the decoder's info and reads the rows straight into the image. PNGSave builds its own write
 * structures and takes the compression level from gPng, the one state shared between calls, which
 * PNGLevelSw and PNGHandOver_ set.
 */
#include "formats/png.h"

#include <atomic>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"
#include "platform/imgcodec/libpng.h"

namespace rix {

using namespace platform;

namespace {

enum : int32_t {
    locSignature = 1,
    locCreate = 2,
    locInfoStruct = 3,
    locHeader = 4,
    locUpdate = 5,
    locLayout = 6,
    locCap = 7,
    locLoadArgs = 8,
    locLoadAlloc = 9,
    locRows = 10,
    locRead = 11,
    locSaveCreate = 12,
    locSaveInfoStruct = 13,
    locSaveHeader = 14,
    locSaveRows = 15,
    locSaveWrite = 16,
    locSaveClose = 17
};

// The module's switch: the writer's compression level.
struct PngSwitches {
    // Atomic, so the level can be changed while another thread saves; PNGSave reads it once per
    // file.
    std::atomic<int32_t> Level{6};
};
PngSwitches gPng;

// An open file with its read structures and what its header says.
struct PngReader {
    int32_t file = NoValue;
    PngStruct *png = nullptr;
    PngInfo *info = nullptr;
    // Header values as stored in the file. PNGLoad asks the decoder again after its conversions,
    // as colour type and channel count may differ by then.
    uint32_t width = 0, height = 0;
    int32_t bitDepth = 0, colorType = 0, interlace = 0, channels = 0;
};

void PNGOpen_(PngReader &r, const std::string &name)
{
    Monitored("FF_PNG.PNGOpen_", [&] {
        FOpen(r.file, name, fmRead);
        uint8_t signature[4];
        // Tested before any decoder exists, so a file of another kind raises InvalidFormat, while
        // a PNG with a bad header raises HeaderInvalid further down.
        if (FReadAvail(r.file, signature, sizeof signature) != sizeof signature ||
            png_sig_cmp(signature, 0, sizeof signature) != 0)
            ErrRaise(ImgErr::InvalidFormat, locSignature);
        // The decoder checks the signature itself and has to start at the first byte.
        FSeek(r.file, 0);
        r.png = png_create_read_struct(PngLibVersion, nullptr, CodecErrorKeep, CodecWarning);
        if (!r.png) ErrRaise(ImgErr::InitCompression, locCreate);
        r.info = png_create_info_struct(r.png);
        if (!r.info) {
            png_destroy_read_struct(&r.png, nullptr, nullptr);
            ErrRaise(ImgErr::InitCompression, locInfoStruct);
        }
        png_set_read_fn(r.png, r.file);
        // Has to precede png_read_info, which reads the width and height these limits apply to.
        png_set_user_limits(r.png, CodecMaxSide, CodecMaxSide);
        if (!png_read_info(r.png, r.info)) ErrRaise(ImgErr::HeaderInvalid, locHeader);
        png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.bitDepth, &r.colorType, &r.interlace, nullptr, nullptr);
        r.channels = png_get_channels(r.png, r.info);
    });
}

void PNGClose_(PngReader &r)
{
    // The structures go first, since their read function was set up with this file.
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    FClose(r.file);
    r.file = NoValue;
}

// The palette the pixels index: the file's for palette images, an even
// ramp of the file's grey levels for grey images.
void LoadPalette(const PngReader &r, int32_t colorType, Qimg *img)
{
    std::memset(img->Palette, 0, sizeof img->Palette);
    PngColor colours[256];
    PngColor *entries = colours;
    int32_t count = 0;
    if (colorType == PngGray) {
        // Depths below 8 keep their sample values (0 and 1 for 1 bit): the
        // ramp has as many steps as the file has levels.
        const int32_t depth = r.bitDepth < 8 ? r.bitDepth : 8;
        // A 2-bit grey file has pixel values 0 to 3 and gets the four entries 0, 85, 170 and 255.
        // A 16-bit file has been cut to 8 bits and gets 256.
        png_build_grayscale_palette(depth, colours);
        count = 1 << depth;
    } else if (colorType == PngPalette) {
        png_get_PLTE(r.png, r.info, &entries, &count);
        if (count > 256) count = 256;
    }
    for (int32_t i = 0; i < count; ++i) {
        img->Palette[3 * i] = entries[i].blue;
        img->Palette[3 * i + 1] = entries[i].green;
        img->Palette[3 * i + 2] = entries[i].red;
    }
}

}  // namespace

int32_t PNGLevelSw(int32_t level)
{
    // NoValue is tested before clamping and so only queries the level. Otherwise 12 is stored as 9
    // and -3 as 0.
    if (level != NoValue) gPng.Level = level < 0 ? 0 : (level > 9 ? 9 : level);
    return gPng.Level;
}

void PNGHandOver_(const FmtHandOver &options)
{
    PNGLevelSw(options.Codec);
}

void PNGInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_PNG.PNGInfo", [&] {
        PngReader r;
        PNGOpen_(r, name);
        info.FileSize = FSize(r.file);
        info.Width = static_cast<int32_t>(r.width);
        info.Height = static_cast<int32_t>(r.height);
        // Describes the file, not the loaded image: 16-bit RGBA reports 16 * 4 = 64 bits, though
        // PNGLoad delivers 24.
        info.BitsPerPixel = r.bitDepth * r.channels;
        info.BytesPerPixel = BytesOf(info.BitsPerPixel);
        info.FrameCount = 1;
        FFSetText(info.VideoCodec, "Deflate compression (modified LZ77)");
        info.HasVideo = info.VideoReadable = FFFlag(r.width > 0);
        PNGClose_(r);
    });
}

void PNGLoad(const std::string &name, Qimg *img)
{
    Monitored("FF_PNG.PNGLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        PngReader r;
        PNGOpen_(r, name);
        // One byte per sample, no alpha, blue before red: the image's own
        // layout, so the rows are read straight into it.
        png_set_strip_16(r.png);
        png_set_strip_alpha(r.png);
        png_set_packing(r.png);
        png_set_bgr(r.png);
        // Lets png_read_image run all passes of an interlaced file, so the code below needs no
        // pass loop.
        png_set_interlace_handling(r.png);
        // Applies the conversions requested above; the layout queried afterwards is valid only
        // once this has run.
        if (!png_read_update_info(r.png, r.info)) ErrRaise(ImgErr::HeaderInvalid, locUpdate);
        uint32_t width = 0, height = 0;
        int32_t colorType = 0;
        png_get_IHDR(r.png, r.info, &width, &height, nullptr, &colorType, nullptr, nullptr, nullptr);
        const int32_t channels = png_get_channels(r.png, r.info);
        const int64_t rowBytes = static_cast<int64_t>(png_get_rowbytes(r.png, r.info));
        // The rows are placed in the image without gaps, so the decoder's row size has to be
        // exactly width times channels: 15 bytes for 5 RGB pixels. A longer row would overwrite
        // the start of the next one.
        if ((channels != 1 && channels != 3) || width == 0 || height == 0 || rowBytes != int64_t{width} * channels)
            ErrRaise(ImgErr::HeaderInvalid, locLayout);
        // Tested before the allocation, so a huge size in the header costs no memory.
        if (rowBytes * height > CodecMaxImageBytes) ErrRaise(ImgErr::HeaderInvalid, locCap);

        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        _imgalloc_(img, w, h, "FF_PNG.PNGLoad.img", locLoadAlloc, channels * 8);
        uint8_t **rows = nullptr;
        MemAlloc(rows, int64_t{h} * static_cast<int64_t>(sizeof(uint8_t *)), locRows, "FF_PNG.PNGLoad.row_pointers");
        for (int32_t y = 0; y < h; ++y) rows[y] = img->Data + int64_t{y} * rowBytes;
        if (!png_read_image(r.png, rows)) ErrRaise(ImgErr::Decompress, locRead);
        LoadPalette(r, colorType, img);
        ImgSetInfo(img, w, h, channels * 8);
        // What follows the image data does not change the picture: a
        // damaged or missing end leaves its text as the warning only.
        png_read_end(r.png, r.info);
        PNGClose_(r);
        // Frees only the table of pointers; the rows themselves are part of img->Data.
        MemFreeP(rows);
    });
}

void PNGSave(const std::string &name, Qimg *img)
{
    Monitored("FF_PNG.PNGSave", [&] {
        FDelete(name);
        FFInitRec ffi;
        // Prepares the source according to PngFormat, whose depths are 8 and 24, so the code below
        // handles just a palette and an RGB case. All pixels are taken from ffi.img, not from img.
        FFInit(PngFormat, ffi, img, 1);
        const Qimg *src = ffi.img;
        const bool palette = src->Bpp == 8;
        int32_t file = NoValue;
        FOpen(file, name, fmWrite | fmCreate);
        PngStruct *png = png_create_write_struct(PngLibVersion, nullptr, CodecErrorRaise, CodecWarning);
        if (!png) ErrRaise(ImgErr::InitCompression, locSaveCreate);
        PngInfo *info = png_create_info_struct(png);
        if (!info) {
            png_destroy_write_struct(&png, nullptr);
            ErrRaise(ImgErr::InitCompression, locSaveInfoStruct);
        }
        // NoValue fetches the current level without changing it.
        png_set_compression_level(png, PNGLevelSw(NoValue));
        png_set_write_fn(png, file);
        const uint32_t w = static_cast<uint32_t>(src->Width), h = static_cast<uint32_t>(src->Height);
        bool ok = png_set_IHDR(png, info, w, h, 8, palette ? PngPalette : PngRGB, PngInterlaceNone,
                               PngCompressionDefault, PngFilterDefault);
        // ok carries the first failure along, so one check covers IHDR, PLTE and the writing of
        // the header.
        if (ok && palette) {
            PngColor colours[256];
            for (int i = 0; i < 256; ++i)
                colours[i] = {src->Palette[3 * i + 2], src->Palette[3 * i + 1], src->Palette[3 * i]};
            ok = png_set_PLTE(png, info, colours, 256);
        }
        if (!ok || !png_write_info(png, info)) ErrRaise(ImgErr::Compress, locSaveHeader);
        // Affects the pixel rows only; the palette entries were put in red, green, blue order by
        // hand above.
        png_set_bgr(png);
        uint8_t **rows = nullptr;
        MemAlloc(rows, int64_t{h} * static_cast<int64_t>(sizeof(uint8_t *)), locSaveRows,
                 "FF_PNG.PNGSave.row_pointers");
        const int64_t rowBytes = int64_t{src->Width} * src->BytesPP;
        // The table points into the source image, so no pixels are copied, and that image must
        // stay alive until png_write_image has finished; FFDone therefore comes last.
        for (uint32_t y = 0; y < h; ++y) rows[y] = src->Data + int64_t{y} * rowBytes;
        if (!png_write_image(png, rows) || !png_write_end(png, info)) ErrRaise(ImgErr::Compress, locSaveWrite);
        png_destroy_write_struct(&png, &info);
        CloseOutputFile(file, locSaveClose);
        MemFreeP(rows);
        FFDone(ffi);
    });
}

bool PNGProbe_(std::span<const uint8_t> head)
{
    // Compares all eight signature bytes, where PNGOpen_ looks at the first four and leaves the
    // rest to the decoder.
    return FmtHeadIs(head, 0, "\x89PNG\r\n\x1A\n");
}

}  // namespace rix
