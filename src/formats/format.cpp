/*
 * Prepares images for format writers and converts four-character codes. FFInit hands the encoder
 * either the caller's image or a padded, depth-converted copy held inside the record, and FFDone
 * releases that copy, so each successful FFInit needs one FFDone after encoding. The settings lock
 * is independent of both.
 */
#include "formats/format.h"

#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/trace.h"
#include "image/image.h"
#include "image/resize.h"

namespace rix {

namespace {

enum : int32_t { locInitImage = 2, locInitDepth = 3, locInitAlloc = 4 };

}  // namespace

int32_t FFCompatibleBpp(const FormatDescriptor &fmt, int32_t bpp)
{
    return fmt.Depths[static_cast<size_t>(WorkBppIndex(bpp))];
}

void FFInit(const FormatDescriptor &fmt, FFInitRec &ffi, Qimg *img, int32_t align)
{
    Monitored("DadOrov.FFInit", [&] {
        ErrClear();
        // Cleared before the checks, so a rejected image leaves a record on which FFDone frees
        // nothing.
        std::memset(&ffi, 0, sizeof ffi);
        if (!ImgValid(img) || img->Width < 4 || img->Width > 4096 || img->Height < 4 || img->Height > 4096)
            ErrRaise(MovieFmtErr::InvalidFormat, locInitImage);
        ImgRequire(img);
        // The depth is looked up before anything is allocated, so a format
        // without a depth row leaves nothing to free.
        const int32_t bpp = FFCompatibleBpp(fmt, img->Bpp);
        if (bpp == NoValue || bpp == 0) ErrRaise(MovieFmtErr::InvalidFormat, locInitDepth);
        if (align < 1) align = 1;
        try {
            Qimg *cur = img;
            if (img->Width % align != 0 || img->Height % align != 0) {
                // Rounds up to the next multiple: width 321 with align 16 gives 336 / 16 * 16 =
                // 336.
                const int32_t w = (img->Width + align - 1) / align * align;
                const int32_t h = (img->Height + align - 1) / align * align;
                _imgalloc_(&ffi.temp_img, w, h, "DadOrov.FFInit.ffi.temp_img", locInitAlloc, img->Bpp);
                std::memset(ffi.temp_img.Data, 0, static_cast<size_t>(int64_t{w} * h * ffi.temp_img.BytesPP));
                std::memcpy(ffi.temp_img.Palette, img->Palette, sizeof img->Palette);
                ffi.temp_used = -1;
                ImgInsert(img, &ffi.temp_img, 0, 0);
                cur = &ffi.temp_img;
            }
            if (bpp != cur->Bpp) {
                // After padding, cur is temp_img itself, so source and destination are then the
                // same record.
                ImgConvBpp(cur, &ffi.temp_img, bpp);
                ffi.temp_used = -1;
            }
            // May point into ffi itself, so a copied record would still refer to the original's
            // temp_img.
            ffi.img = ffi.temp_used ? &ffi.temp_img : img;
        } catch (...) {
            // The frame releases the temporary image's block; the record must
            // not keep pointing at it.
            std::memset(&ffi, 0, sizeof ffi);
            throw;
        }
    });
}

void FFDone(FFInitRec &ffi)
{
    TraceScope scope("DadOrov.FFDone");
    if (ffi.temp_used) ImgFree(&ffi.temp_img);
    std::memset(&ffi, 0, sizeof ffi);
}

int32_t FourCC(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte: "RIFF" gives 0x46464952. The uint8_t casts
    // keep a negative char from sign-extending over the higher bytes.
    return static_cast<int32_t>(uint32_t{static_cast<uint8_t>(a)} | (uint32_t{static_cast<uint8_t>(b)} << 8) |
                                (uint32_t{static_cast<uint8_t>(c)} << 16) | (uint32_t{static_cast<uint8_t>(d)} << 24));
}

std::string FourCCToStr(int32_t code)
{
    const auto u = static_cast<uint32_t>(code);
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

std::recursive_mutex &FmtSettingsLock()
{
    // Built on the first call; being recursive, it lets the thread holding it lock again.
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace rix
