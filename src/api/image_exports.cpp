// The image exports that wrap the image core: records and pixel access, the
// adjustments and filters, resizing, remapping, compositing, borders, frame
// averaging and Bayer mosaics.  Each runs in the call frame and writes its
// argument line.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/call_frame.h"
#include "core/memory.h"
#include "core/utils.h"
#include "formats/avi.h"
#include "formats/bayer.h"
#include "formats/tiff.h"
#include "image/adjust.h"
#include "image/filters.h"
#include "image/image.h"
#include "image/resize.h"

namespace rix::api {

namespace {

// Tags passed to the allocator and ErrRaise to mark the call site. tagBorderNew serves two places
// in ImgBorder_: the size check and the allocation that follows it.
enum : int32_t { tagImgAlloc = 2050, tagSetPixels = 2369, tagBorderNew = 1877, tagBayerToImg = 2582 };

// Exports open no monitoring frame, and outside one ErrRaise only records
// the error; the check runs in a frame of its own so that a refused image
// leaves the export.
void RequirePixels(const Qimg *img)
{
    // The image may have a valid record and still lack usable pixels, so callers run this after
    // ApiRequire and just before they touch Data.
    Monitored("ImgBasic.ImgRequire", [&] { ImgRequire(img); });
}

// The channels of one pixel as 8-bit values.
void PixelRGB(const Qimg &img, int32_t x, int32_t y, int32_t &r, int32_t &g, int32_t &b)
{
    // Rows lie one after another without padding, so y * Width + x numbers the pixel and BytesPP
    // turns that into a byte offset. In a 24-bit image 10 pixels wide, x=2 and y=1 give (2 + 10) *
    // 3 = 36. The sum is widened to 64 bits before the multiplication. Nothing here tests x and y:
    // the caller must have checked them against Width and Height.
    const uint8_t *p = img.Data + (int64_t{x} + int64_t{y} * img.Width) * img.BytesPP;
    switch (img.Bpp) {
    case 8: {
        // The pixel byte is an index into a palette of three-byte entries stored blue, green, red.
        // Index 5 reads bytes 15 to 17, with red in the last.
        const uint8_t *e = img.Palette + 3 * p[0];
        r = e[2];
        g = e[1];
        b = e[0];
        return;
    }
    case 15:
    case 16: {
        // The two bytes are stored low byte first. Blue takes the lowest five bits in both
        // layouts; 16-bit pixels give green a sixth bit, which moves red up by one. Channels are
        // shifted up without filling the low bits, so full white reads as less than 255: 0xFFFF at
        // 16 bits gives red 248, green 252 and blue 248.
        const uint32_t v = p[0] | (p[1] << 8);
        b = static_cast<int32_t>((v & 0x1F) << 3);
        if (img.Bpp == 15) {
            g = static_cast<int32_t>(((v >> 5) & 0x1F) << 3);
            r = static_cast<int32_t>(((v >> 10) & 0x1F) << 3);
        } else {
            g = static_cast<int32_t>(((v >> 5) & 0x3F) << 2);
            r = static_cast<int32_t>(((v >> 11) & 0x1F) << 3);
        }
        return;
    }
    default:  // 24 and 32 bits: blue, green, red (the fourth byte is dropped)
        r = p[2];
        g = p[1];
        b = p[0];
        return;
    }
}

// The work of RixImgBorder, in a frame of its own so that the new image is
// released when a step fails.
void ImgBorder_(Qimg *img, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t colour)
{
    Monitored("rixmain.ImgBorder_", [&] {
        RequirePixels(img);
        const int32_t w = img->Width, h = img->Height;
        // The new size is summed in 64 bits so that a total too large for int32 is caught by the
        // check below, before it is narrowed for the allocator.
        const int64_t nw = int64_t{left} + w + right;
        const int64_t nh = int64_t{top} + h + bottom;
        if (nw > 2147483647 || nh > 2147483647) ErrRaise(MemErr::InvalidRequest, tagBorderNew);
        // The border image is 24-bit, so the picture is brought to the same depth first. The
        // conversion works on the host's own image, which therefore ends up 24-bit whatever it was
        // before.
        if (img->Bpp != 24) ImgConvBpp(img, img, 24);
        Qimg border{};
        _imgalloc_(&border, static_cast<int32_t>(nw), static_cast<int32_t>(nh), "rixmain.RixImgBorder.newImg",
                   tagBorderNew, 24);
        const uint32_t c = static_cast<uint32_t>(colour);
        // FillColor takes a starting pixel number and a count of pixels, not bytes. A 4x3 image
        // with a margin of 1 on each side becomes 6x5: the top strip is pixels 0 to 5, and the
        // bottom strip starts at (1 + 3) * 6 = 24 and also runs for 6.
        FillColor(&border, 0, int64_t{top} * nw, c);
        FillColor(&border, (int64_t{top} + h) * nw, int64_t{bottom} * nw, c);
        // Only the side strips of the middle rows are filled. With the 6x5 example, row 1 gets
        // pixel 6 on the left and pixel 6 + 1 + 4 = 11 on the right. The gap between them holds no
        // picture until ImgInsert writes it, so that call cannot be left out.
        for (int64_t r = top; r < int64_t{top} + h; ++r) {
            FillColor(&border, r * nw, left, c);
            FillColor(&border, r * nw + left + w, right, c);
        }
        ImgInsert(img, &border, left, top);
        // An image marked External is released and then given a copy of the result. Any other
        // image trades contents with the border image, which spares copying the pixels.
        if (img->External) {
            ImgFree(img);
            ImgCopy(&border, img);
        } else {
            ImgXchg(img, &border);
        }
        // This releases whatever the local record holds by now: the bordered image after a copy,
        // or the host's former pixels after an exchange.
        ImgFree(&border);
    });
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

// ------------------------------------------------------------ records and pixels

extern "C" Qimg *RIXAPI RixImgAlloc(void)
{
    return ApiCallR<Qimg *>("rixmain.RixImgAlloc", nullptr, [] {
        Qimg *img = nullptr;
        // Outside a frame a failed allocation is recorded but does not
        // unwind: test the result.
        if (MemAlloc(img, sizeof(Qimg), tagImgAlloc, "rixmain.RixImgAlloc.imgP") != 0)
            return static_cast<Qimg *>(nullptr);
        // The block is cleared so that the host receives an empty image, with null Data and zero
        // sizes, before any other export fills it.
        std::memset(static_cast<void *>(img), 0, sizeof(Qimg));
        ApiLine("RixImgAlloc: ", LogPtr(img));
        return img;
    });
}

// Releases both the pixels and the record made by RixImgAlloc. A null image is accepted and does
// nothing. The pointer arrives by value, so the host's own variable still holds the old address
// afterwards and must not be used again.
extern "C" void RIXAPI RixImgFree(Qimg *img)
{
    ApiCall("rixmain.RixImgFree", [&] {
        if (!img) return;
        // The log line reads the record, so it has to come before the release. The pixels go
        // before the record too, because ImgFree needs the record to find them.
        ApiLine("RixImgFree: ", LogPtr(img), ", ", LogImg(img));
        ImgFree(img);
        MemFreeP(img);
    });
}

// Empties an image but keeps its record, so the host can go on using the same pointer; RixImgFree
// gives up the record as well.
extern "C" int32_t RIXAPI RixImgSkip(Qimg *img)
{
    return ApiCall("rixmain.RixImgSkip", [&] {
        ApiLine("RixImgSkip");
        ImgFree(ApiRequire(img));
        // The whole record is cleared, palette and depth included, so nothing of the former
        // picture remains for a later call to read.
        std::memset(static_cast<void *>(img), 0, sizeof(Qimg));
    });
}

extern "C" void RIXAPI RixImgCopy(Qimg *dst, const Qimg *src)
{
    ApiCall("rixmain.RixImgCopy", [&] {
        ApiLine("RixImgCopy: ", LogImg(src));
        // An invalid source ends the call before dst is looked at, and the destination keeps its
        // picture.
        if (!ImgValid(src)) return;
        ImgCopy(src, ApiRequire(dst));
    });
}

extern "C" void RIXAPI RixImgGetInfo(Qimg *img, int32_t *width, int32_t *height, int32_t *bpp, int32_t *size,
                                     uint8_t **data, uint8_t **palette)
{
    ApiCall("rixmain.RixImgGetInfo", [&] {
        ApiLine("RixImgGetInfo: ", LogImg(img));
        ApiRequire(img);
        // Outputs the host passes as nil are skipped.
        if (width) *width = img->Width;
        if (height) *height = img->Height;
        if (bpp) *bpp = img->Bpp;
        // The size is in bytes and assumes unpadded rows: 320x240 at three bytes per pixel gives
        // 230400. RixImgGetPixels copies this many bytes, so a host can size its buffer from it.
        if (size) *size = static_cast<int32_t>(int64_t{img->Width} * img->Height * img->BytesPP);
        // The host gets pointers into the image, not copies, so writing through them changes the
        // picture. The data pointer goes stale once the pixels are released or replaced, for
        // example by RixImgSetPixels or RixImgBorder. The palette lies inside the record and lives
        // as long as it does.
        if (data) *data = img->Data;
        if (palette) *palette = img->Palette;
    });
}

extern "C" void RIXAPI RixImgGetPixels(Qimg *img, void *pixels, void *palette)
{
    ApiCall("rixmain.RixImgGetPixels", [&] {
        ApiLine("RixImgGetPixels: ", LogImg(img));
        ApiRequire(img);
        // Either output may be null and is then skipped. Pixels are demanded only when they are
        // asked for, so the palette can be fetched from an image that has none. The host's buffer
        // must hold Width * Height * BytesPP bytes, and the palette buffer the full palette
        // whatever the depth.
        if (pixels) {
            RequirePixels(img);
            std::memcpy(pixels, img->Data, static_cast<size_t>(int64_t{img->Width} * img->Height * img->BytesPP));
        }
        if (palette) std::memcpy(palette, img->Palette, sizeof img->Palette);
    });
}

extern "C" void RIXAPI RixImgSetPixels(Qimg *img, int32_t width, int32_t height, int32_t bpp, const void *pixels,
                                       const void *palette)
{
    ApiCall("rixmain.RixImgSetPixels", [&] {
        ApiLine("RixImgSetPixels: resX=", LogInt(width), ", resY=", LogInt(height), ", bpp=", LogInt(bpp),
                ", pixPtr=", LogPtr(pixels), ", palPtr=", LogPtr(palette));
        // The image is set up afresh with the given size and depth before anything is copied, so
        // its former picture is lost even when pixels is null.
        _imgalloc_(ApiRequire(img), width, height, "rixmain.RixImgSetPixels.imgP^", tagSetPixels, bpp);
        // The host must supply unpadded rows. The byte count uses BytesPP as the allocation set it
        // rather than bpp / 8, which would give 1 for a 15-bit image whose pixels take two bytes.
        if (pixels) std::memcpy(img->Data, pixels, static_cast<size_t>(int64_t{width} * height * img->BytesPP));
        if (palette) std::memcpy(img->Palette, palette, sizeof img->Palette);
    });
}

extern "C" void RIXAPI RixImgGetPixelRGB(Qimg *img, int32_t x, int32_t y, int32_t *r, int32_t *g, int32_t *b)
{
    ApiCall("rixmain.RixImgGetPixelRGB", [&] {
        ApiRequire(img);
        ApiRequire(r);
        ApiRequire(g);
        ApiRequire(b);
        // A point outside the image is answered with -1 in all three outputs, a value no channel
        // can have, and raises no error. The range test comes before the pixel check, so an empty
        // image also answers -1, since no x is below a width of 0.
        if (x < 0 || x >= img->Width || y < 0 || y >= img->Height) {
            *r = *g = *b = -1;
        } else {
            RequirePixels(img);
            PixelRGB(*img, x, y, *r, *g, *b);
        }
        // Logged last because the line shows the channels found.
        ApiLine("RixImgGetPixelRGB: ", LogImg(img), ", x=", LogInt(x), ", y=", LogInt(y), ", r=", LogInt(*r),
                ", g=", LogInt(*g), ", b=", LogInt(*b));
    });
}

extern "C" int32_t RIXAPI RixRGB(int32_t r, int32_t g, int32_t b)
{
    // Pushes its name but leaves the status of the last call alone.
    TraceScope scope("rixmain.RixRGB");
    // Red goes in the lowest byte, then green, then blue. Each value is cut to its low eight bits,
    // so 256 becomes 0 instead of spilling into the next channel. Red 255, green 128 and blue 0
    // give 255 + 128 * 256 = 33023.
    return (r & 255) + (g & 255) * 256 + (b & 255) * 65536;
}

extern "C" void RIXAPI RixPixelReorder(void *inData, int32_t inBpp, int32_t inOrg, void *outData, int32_t numPixels)
{
    ApiCall("rixmain.RixPixelReorder", [&] {
        ApiLine("RixPixelReorder: inData=", LogPtr(inData), ", inBpp=", LogInt(inBpp), ", inOrg=", LogInt(inOrg),
                ", outData=", LogPtr(outData), ", numPixels=", LogInt(numPixels));
        // Other depths and a count of zero or less end the call before the pointers are checked,
        // with both buffers untouched.
        if ((inBpp != 24 && inBpp != 32) || numPixels <= 0) return;
        uint8_t *in = static_cast<uint8_t *>(ApiRequire(inData));
        uint8_t *out = static_cast<uint8_t *>(ApiRequire(outData));
        const int64_t n = numPixels;
        if (inBpp == 32) {
            // Packed in place to three bytes per pixel; each pixel is read
            // before it is written and moves down, over bytes already read.
            for (int64_t i = 0; i < n; ++i) {
                // The input buffer itself is overwritten: its first 3 * numPixels bytes become the
                // packed pixels and the fourth bytes are lost. Pixel 1 moves from bytes 4 to 6
                // down to bytes 3 to 5. The loop must run upwards, or a move would destroy pixels
                // not yet read.
                const uint8_t c0 = in[4 * i], c1 = in[4 * i + 1], c2 = in[4 * i + 2];
                in[3 * i] = c0;
                in[3 * i + 1] = c1;
                in[3 * i + 2] = c2;
            }
        }
        // By now the input has three bytes per pixel for either depth, so both share the steps
        // below, and out needs room for 3 * numPixels bytes.
        if (inOrg == 0) {
            // Red-green-blue to the blue-green-red order of an image; the
            // three bytes are read before any is written, so out may be in.
            for (int64_t i = 0; i < n; ++i) {
                const uint8_t c0 = in[3 * i], c1 = in[3 * i + 1], c2 = in[3 * i + 2];
                out[3 * i] = c2;
                out[3 * i + 1] = c1;
                out[3 * i + 2] = c0;
            }
        } else {
            // Any other order is taken as already blue-green-red: copied as it is.
            std::memmove(out, in, static_cast<size_t>(3 * n));
        }
    });
}

// ------------------------------------------------------------ processing

extern "C" void RIXAPI RixImgGamma(Qimg *img, double r, double g, double b)
{
    ApiCall("rixmain.RixImgGamma", [&] {
        ApiLine("RixImgGamma: ", LogImg(img), ", R=", LogFloat(r), ", G=", LogFloat(g), ", B=", LogFloat(b));
        // The same image is passed as destination and source, so the result replaces the host's
        // picture. The other adjustments and filters below follow this pattern.
        ImgGamma(ApiRequire(img), img, r, g, b);
    });
}

extern "C" void RIXAPI RixImgBrightness(Qimg *img, int32_t r, int32_t g, int32_t b)
{
    ApiCall("rixmain.RixImgBrightness", [&] {
        ApiLine("RixImgBrightness: ", LogImg(img), ", R=", LogInt(r), ", G=", LogInt(g), ", B=", LogInt(b));
        ImgBrightness(ApiRequire(img), img, r, g, b);
    });
}

extern "C" void RIXAPI RixImgContrast(Qimg *img, int32_t r, int32_t g, int32_t b)
{
    ApiCall("rixmain.RixImgContrast", [&] {
        ApiLine("RixImgContrast: ", LogImg(img), ", R=", LogInt(r), ", G=", LogInt(g), ", B=", LogInt(b));
        ImgContrast(ApiRequire(img), img, r, g, b);
    });
}

extern "C" void RIXAPI RixImgWhiteBalance(Qimg *img, int32_t r, int32_t g, int32_t b)
{
    ApiCall("rixmain.RixImgWhiteBalance", [&] {
        ApiLine("RixImgWhiteBalance: ", LogImg(img), ", R=", LogInt(r), ", G=", LogInt(g), ", B=", LogInt(b));
        ImgWhiteBalance(ApiRequire(img), img, r, g, b);
    });
}

extern "C" void RIXAPI RixImgSoften(Qimg *img)
{
    ApiCall("rixmain.RixImgSoften", [&] {
        ApiLine("RixImgSoften: ", LogImg(img));
        ImgSoften(ApiRequire(img), img);
    });
}

extern "C" void RIXAPI RixImgSharpen(Qimg *img)
{
    ApiCall("rixmain.RixImgSharpen", [&] {
        ApiLine("RixImgSharpen: ", LogImg(img));
        ImgSharpen(ApiRequire(img), img);
    });
}

extern "C" int32_t RIXAPI RixImgFindEdges(Qimg *img)
{
    // Hands the status from ApiCall to the host, which most of the neighbouring filters drop by
    // returning void.
    return ApiCall("rixmain.RixImgFindEdges", [&] {
        ApiLine("RixImgFindEdges");
        ImgFindEdges(ApiRequire(img), img);
    });
}

extern "C" void RIXAPI RixImgEdgeEnhance(Qimg *img)
{
    ApiCall("rixmain.RixImgEdgeEnhance", [&] {
        ApiLine("RixImgEdgeEnhance: ", LogImg(img));
        ImgEdgeEnhance(ApiRequire(img), img);
    });
}

extern "C" void RIXAPI RixImgResize(Qimg *img, int32_t w, int32_t h)
{
    ApiCall("rixmain.RixImgResize", [&] {
        ApiLine("RixImgResize: ", LogImg(img), ", resX=", LogInt(w), ", resY=", LogInt(h));
        ApiRequire(img);
        // A request for the present size is skipped, so the pixels stay exactly as they are. The
        // image is checked first because this comparison already reads it.
        if (w != img->Width || h != img->Height) ImgResize(img, img, w, h);
    });
}

extern "C" void RIXAPI RixImgResample(Qimg *img, int32_t w, int32_t h)
{
    ApiCall("rixmain.RixImgResample", [&] {
        ApiLine("RixImgResample: ", LogImg(img), ", resX=", LogInt(w), ", resY=", LogInt(h));
        ApiRequire(img);
        // Has the same guard as RixImgResize; the two exports differ only in the core routine that
        // computes the new pixels.
        if (w != img->Width || h != img->Height) ImgResample(img, img, w, h);
    });
}

extern "C" void RIXAPI RixImgRemap(Qimg *img, const uint8_t *red, const uint8_t *green, const uint8_t *blue)
{
    ApiCall("rixmain.RixImgRemap", [&] {
        ApiLine("RixImgRemap: ", LogImg(img), ", redP=", LogPtr(red), ", greenP=", LogPtr(green),
                ", blueP=", LogPtr(blue));
        ApiRequire(img);
        // The three maps of 256 bytes are joined into one table: red at 0, green at 256, blue at
        // 512. The new values for an input level of 10 are thus at 10, 266 and 522. Each host map
        // must have all 256 bytes. They are gathered before ImgRemap runs, so a missing map is
        // found while the image is still unchanged.
        uint8_t table[768];
        std::memcpy(table, ApiRequire(red), 256);
        std::memcpy(table + 256, ApiRequire(green), 256);
        std::memcpy(table + 512, ApiRequire(blue), 256);
        ImgRemap(img, img, table);
    });
}

extern "C" void RIXAPI RixImgInsert(Qimg *img, const Qimg *src, int32_t x, int32_t y)
{
    ApiCall("rixmain.RixImgInsert", [&] {
        ApiLine("RixImgInsert: mImgDest=", LogImg(img), ", mImgSrc=", LogImg(src), ", x=", LogInt(x),
                ", y=", LogInt(y));
        ApiRequire(img);
        ApiRequire(src);
        // The source is only read: a converted copy is made when its depth
        // differs from the destination's.
        ImgInsert(const_cast<Qimg *>(src), img, x, y);
    });
}

// Both flags are negated on their way to the core, so a true keepEven arrives as false. Row 2 in
// the host's count is row 1 when counting from zero, which swaps even and odd.
extern "C" void RIXAPI RixImgDeinterlace(Qimg *img, RixBool keepEven, RixBool interpolate)
{
    ApiCall("rixmain.RixImgDeinterlace", [&] {
        ApiLine("RixDeinterlace: keepEven=", LogBool(keepEven), ", interpolate=", LogBool(interpolate));
        // The host counts rows from 1: its even rows are rows 1, 3, 5.
        ImgDeinterlace(ApiRequire(img), img, !keepEven, !interpolate);
    });
}

extern "C" void RIXAPI RixImgBorder(Qimg *img, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t colour)
{
    ApiCall("rixmain.RixImgBorder", [&] {
        ApiRequire(img);
        // Negative margins become 0, so this call cannot crop, and no side grows by more than 4096
        // pixels. The log line comes later and shows the margins actually used.
        left = ClampInt(left, 0, 4096);
        top = ClampInt(top, 0, 4096);
        right = ClampInt(right, 0, 4096);
        bottom = ClampInt(bottom, 0, 4096);
        // Leaving here also spares the image the conversion to 24 bits that ImgBorder_ would make.
        if (left == 0 && top == 0 && right == 0 && bottom == 0) return;  // no border: nothing changes
        ApiLine("RixImgBorder: ", LogImg(img), ", left=", LogInt(left), ", top=", LogInt(top),
                ", right=", LogInt(right), ", bottom=", LogInt(bottom));
        ImgBorder_(img, left, top, right, bottom, colour);
    });
}

// ------------------------------------------------------------ frame averaging

extern "C" int32_t RIXAPI RixImgAverageClear(void)
{
    // The averaging exports pass no handle between them: the frames added so far are kept by the
    // core. A new average therefore starts with this call, followed by RixImgAverageAdd for each
    // frame and RixImgAverageGet for the result.
    return ApiCall("rixmain.RixImgAverageClear", [] {
        ApiLine("RixImgAverageClear");
        ImgAverageClear();
    });
}

extern "C" int32_t RIXAPI RixImgAverageAdd(Qimg *img)
{
    return ApiCall("rixmain.RixImgAverageAdd", [&] {
        ApiLine("RixImgAverageAdd");
        ImgAverage(ApiRequire(img));
    });
}

extern "C" int32_t RIXAPI RixImgAverageGet(Qimg *img)
{
    return ApiCall("rixmain.RixImgAverageGet", [&] {
        ApiLine("RixImgAverageGet");
        ImgAverageGet(ApiRequire(img));
    });
}

// ------------------------------------------------------------ file tags

extern "C" int32_t RIXAPI RixTiffGetTag(const char *name, int32_t tag, void *buf, int32_t bufSize)
{
    return ApiCallR<int32_t>("rixmain.RixTiffGetTag", 0, [&] {
        // A nil name enters no frame: an error of an earlier call must not
        // become this call's status.
        ErrClear();
        ApiLine("RixTiffGetTag: filename=", LogStr(name), ", tag=", LogHex(tag), ", buf=", LogPtr(buf),
                ", bufSize=", LogInt(bufSize));
        return TIFGetTag(ApiRequire(name), tag, buf, bufSize);
    });
}

extern "C" int32_t RIXAPI RixAviGetCustomInfo(const char *name, const char *tag, char *buf, int32_t bufSize)
{
    return ApiCallR("rixmain.RixAviGetCustomInfo", int32_t{0}, [&] {
        ApiLine("RixAviGetCustomInfo: filename=", LogStr(name), ", tag=", LogStr(tag), ", buf=", LogPtr(buf),
                ", bufSize=", LogInt(bufSize));
        // The key starts as four zeros, so a short tag is padded with them: "AB" gives A, B, 0, 0.
        // A null tag leaves all four at zero, and characters after the fourth are ignored.
        char key[4] = {};
        for (int i = 0; i < 4 && tag && tag[i]; ++i) key[i] = tag[i];
        AviFile af{};
        std::string value;
        // Opening stands outside the try block, so the handler closes only a file whose opening
        // succeeded.
        AviOpen(&af, LogStr(name));
        try {
            AviGetCustomInfo(&af, FourCC(key[0], key[1], key[2], key[3]), value);
        } catch (...) {
            // Closed without clearing the error being reported.
            ErrLockGuard lock;
            AviClose(&af);
            throw;
        }
        // The file can be closed before the text is handed over because value holds its own copy.
        AviClose(&af);
        // The text and its terminating zero within the host's bufSize bytes.
        if (buf && bufSize > 0) {
            // One byte is kept back for the zero. A text of 10 characters with a bufSize of 8 is
            // cut to 7 characters plus the zero.
            const size_t n = std::min(value.size(), static_cast<size_t>(bufSize) - 1);
            std::memcpy(buf, value.data(), n);
            buf[n] = 0;
        }
        // The full length is returned even when the text was cut or buf is null, so a host can ask
        // for the length first, or detect a cut when the result is not below bufSize.
        return static_cast<int32_t>(value.size());
    });
}

// ------------------------------------------------------------ Bayer mosaics

extern "C" int32_t RIXAPI RixBayerLoad(Qimg *img, const char *name, int32_t width, int32_t height, int32_t colorOrMono,
                                       int32_t colorOrder)
{
    return ApiCall("rixmain.RixBayerLoad", [&] {
        ApiLine("RixBayerLoad (init): ", LogStr(name), ", resX=", LogInt(width), ", resY=", LogInt(height),
                ", colorOrMono=", LogInt(colorOrMono), ", colorOrder=", LogInt(colorOrder));
        // The core takes the colour order before the mode and the height last, unlike this export.
        // All are plain integers, so the compiler would not notice a swap.
        BayLoadCustom(LogStr(name), ApiRequire(img), width, colorOrder, colorOrMono, height);
        // A second line is written only after loading, so an init line without its done line
        // points to a load that failed.
        ApiLine("RixBayerLoad (done): ", LogImg(img));
    });
}

extern "C" void RIXAPI RixBayerToImg(Qimg *img, const void *pixels, int32_t width, int32_t height, int32_t colorOrMono,
                                     int32_t colorOrder)
{
    ApiCall("rixmain.RixBayerToImg", [&] {
        ApiLine("RixBayerToImg (init): pixPtr=", LogPtr(pixels), ", resX=", LogInt(width), ", resY=", LogInt(height),
                ", colorOrMono=", LogInt(colorOrMono), ", colorOrder=", LogInt(colorOrder));
        ApiRequire(img);
        ApiRequire(pixels);
        // The size is checked before the allocation, so a refused size leaves the host's image as
        // it was.
        BayRequireSize(width, height);
        // Grey output needs one byte per pixel; any other mode is given a 24-bit image. The mosaic
        // is then written straight into the new pixels.
        _imgalloc_(img, width, height, "rixmain.RixBayerToImg.imgP^", tagBayerToImg, colorOrMono == bayGrey ? 8 : 24);
        BayMosaic(static_cast<const uint8_t *>(pixels), img->Data, width, colorOrder, colorOrMono, height);
        // Pixels of an 8-bit image are palette indexes, so without a grey palette the values just
        // written would not show as grey levels.
        if (img->Bpp == 8) PalGrey(img->Palette);
        ApiLine("RixBayerToImg (done): ", LogImg(img));
    });
}

extern "C" int32_t RIXAPI RixBayerGetHdr(const char *name, void *buf, int32_t bufSize)
{
    return ApiCallR("rixmain.RixBayerGetHdr", 0, [&] {
        ApiLine("RixBayerGetHdr: filename=", LogStr(name), ", buf=", LogPtr(buf), ", bufSize=", LogInt(bufSize));
        return BayGetHdr(LogStr(name), ApiRequire(buf), bufSize);
    });
}
