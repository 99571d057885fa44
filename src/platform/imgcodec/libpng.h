// The libpng interface of the image codec library (libpng 1.6 behind it).
//
// The calls are libpng's, with two differences the library's callers rely
// on.  The transfers are the library's own over a tracked file
// (png_set_read_fn / png_set_write_fn take the file), so libpng never opens
// a file.  And libpng's errors, which it reports by longjmp, end at the
// stand-in's setjmp inside the call: the call returns false, and the error
// routine given at creation gets libpng's text after the call has returned
// (the warnings go to the warning routine the same way).  Every block libpng
// allocates is a tracked block ("imgcodec.png_malloc"), so a frame that
// fails between calls releases the structures with everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/imgcodec/imgcodec.h"

namespace rix::platform {

struct PngStruct;  // a libpng read or write structure with its call state
struct PngInfo;    // a libpng info structure

// A palette entry as libpng stores it.
struct PngColor {
    uint8_t red, green, blue;
};
static_assert(sizeof(PngColor) == 3);

// The version string of the installed libpng, which it requires.
extern const char *const PngLibVersion;

// Colour types, interlace methods, the default compression and filter.
enum : int32_t { PngGray = 0, PngRGB = 2, PngPalette = 3, PngGrayAlpha = 4, PngRGBA = 6 };
enum : int32_t { PngInterlaceNone = 0, PngInterlaceAdam7 = 1 };
enum : int32_t { PngCompressionDefault = 0, PngFilterDefault = 0 };

int32_t png_sig_cmp(const uint8_t *signature, size_t start, size_t count);

// Nil when the version is not the installed one or memory fails.
PngStruct *png_create_read_struct(const char *version, void *errorPtr, ExternMessageFn error, ExternMessageFn warning);
PngStruct *png_create_write_struct(const char *version, void *errorPtr, ExternMessageFn error, ExternMessageFn warning);
PngInfo *png_create_info_struct(PngStruct *png);
// Release what is given; the pointers become nil.
void png_destroy_read_struct(PngStruct **png, PngInfo **info, PngInfo **endInfo);
void png_destroy_write_struct(PngStruct **png, PngInfo **info);

// The transfers go to the tracked file; flushing does nothing.
void png_set_read_fn(PngStruct *png, int32_t file);
void png_set_write_fn(PngStruct *png, int32_t file);
// The largest width and height a reader accepts.
void png_set_user_limits(PngStruct *png, uint32_t width, uint32_t height);

// Calls that can fail: false when libpng reported an error.
bool png_read_info(PngStruct *png, PngInfo *info);
bool png_read_update_info(PngStruct *png, PngInfo *info);
bool png_read_image(PngStruct *png, uint8_t **rows);
bool png_read_end(PngStruct *png, PngInfo *info);
bool png_set_IHDR(PngStruct *png, PngInfo *info, uint32_t width, uint32_t height, int32_t bitDepth, int32_t colorType,
                  int32_t interlace, int32_t compression, int32_t filter);
bool png_set_PLTE(PngStruct *png, PngInfo *info, const PngColor *palette, int32_t count);
bool png_write_info(PngStruct *png, PngInfo *info);
bool png_write_image(PngStruct *png, uint8_t **rows);
bool png_write_end(PngStruct *png, PngInfo *info);

uint32_t png_get_IHDR(PngStruct *png, PngInfo *info, uint32_t *width, uint32_t *height, int32_t *bitDepth,
                      int32_t *colorType, int32_t *interlace, int32_t *compression, int32_t *filter);
uint8_t png_get_channels(PngStruct *png, PngInfo *info);
size_t png_get_rowbytes(PngStruct *png, PngInfo *info);
// The file's palette; 0 when it has none.
uint32_t png_get_PLTE(PngStruct *png, PngInfo *info, PngColor **palette, int32_t *count);
// 2^bitDepth entries spread evenly from black to white.
void png_build_grayscale_palette(int32_t bitDepth, PngColor *palette);

// Transformations of the rows read or written.
void png_set_strip_16(PngStruct *png);
void png_set_strip_alpha(PngStruct *png);
void png_set_packing(PngStruct *png);
void png_set_bgr(PngStruct *png);
int32_t png_set_interlace_handling(PngStruct *png);
void png_set_compression_level(PngStruct *png, int32_t level);

}  // namespace rix::platform
