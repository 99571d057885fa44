// The libpng interface on libpng 1.6.  Every call into libpng runs inside
// Guarded_: libpng's error routine records the text and jumps back to the
// setjmp there, across libpng's own frames and the transfer callbacks of
// this file only (none of which holds anything that needs releasing).
// The messages are handed on after the call has returned.
#include "platform/imgcodec/libpng.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "platform/imgcodec/codec_internal.h"

namespace rix::platform {

// The state behind one handle. Its address is given to libpng as the error pointer and, once a
// file is set, as the I/O pointer, so the block must stay in place until libpng's own structure is
// destroyed. The msgs field holds the messages of the latest guarded call only, and jump is valid
// only while Guarded_ is running.
struct PngStruct {
    png_structp png;
    int32_t file;
    // Both routines are fixed when the structure is created. Run uses these and not the hooks of
    // the thread, so a later ExternErrorSet or ExternWarningSet does not affect an existing
    // handle.
    ExternMessageFn error;
    ExternMessageFn warning;
    codec::Messages msgs;
    jmp_buf jump;
};

const char *const PngLibVersion = PNG_LIBPNG_VER_STRING;

namespace {

enum : int32_t { locStruct = 1, locMessages = 2, locMalloc = 3 };

png_infop InfoOf(PngInfo *info)
{
    return reinterpret_cast<png_infop>(info);
}

// Works even while libpng is still creating its structure and h->png is not yet set, because the
// error pointer is handed over with the create call.
PngStruct *HandleOf(png_structp png)
{
    return static_cast<PngStruct *>(png_get_error_ptr(png));
}

// libpng's memory is tracked memory.  The error lock keeps a failed
// allocation from raising inside libpng: libpng reports it itself.
void *PngMalloc(png_structp, png_alloc_size_t size) noexcept
{
    void *p = nullptr;
    try {
        ErrLockGuard lock;
        // Sizes of 0 and above INT32_MAX are refused before the allocator is asked: 2147483647
        // bytes may still be tried, 2147483648 gives nullptr.
        if (size == 0 || size > static_cast<png_alloc_size_t>(INT32_MAX)) return nullptr;
        if (_memalloc_(&p, static_cast<int64_t>(size), locMalloc, mkNew, "imgcodec.png_malloc") != 0) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return p;
}

// Exceptions are swallowed because libpng's frames lie above this one. The parameter is a copy, so
// libpng's own pointer is left as it was.
void PngFree(png_structp, png_voidp p) noexcept
{
    try {
        MemFree(&p);
    } catch (...) {
    }
}

// libpng requires that its error routine does not return. The text is copied into the handle
// first, since the jump abandons the frames it may live in.
[[noreturn]] void PngError(png_structp png, png_const_charp text)
{
    PngStruct *h = HandleOf(png);
    h->msgs.SetError(text);
    longjmp(h->jump, 1);
}

void PngWarning(png_structp png, png_const_charp text)
{
    HandleOf(png)->msgs.AddWarning(text);
}

void PngRead(png_structp png, png_bytep data, size_t length)
{
    PngStruct *h = static_cast<PngStruct *>(png_get_io_ptr(png));
    // libpng expects the full length or an error, so a partial read is a failure: 8 bytes asked
    // for and 5 delivered ends the call.
    if (codec::ReadQuiet(h->file, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length))
        png_error(png, "Read Error: the file ends early");
}

void PngWrite(png_structp png, png_bytep data, size_t length)
{
    PngStruct *h = static_cast<PngStruct *>(png_get_io_ptr(png));
    if (!codec::WriteQuiet(h->file, data, static_cast<int64_t>(length))) {
        // Must be set before png_error, which does not come back. Deliver then raises the file
        // error ahead of the general text "Write Error".
        h->msgs.FileError = static_cast<int32_t>(FileErr::Write);
        png_error(png, "Write Error");
    }
}

// Nothing is held back at this level. The empty routine is still needed: given a null flush
// routine, a libpng built with stdio falls back to its own, which treats the I/O pointer as a
// FILE.
void PngFlush(png_structp) {}

// Runs one libpng call; false when libpng reported an error.  call captures
// by reference only, so the jump passes no object that needs destroying.
template <class Call>
bool Guarded_(PngStruct *h, Call &&call) noexcept
{
    // Cleared before each call, so a message is delivered once and an old error text cannot block
    // a new one in SetError.
    h->msgs.Clear();
    // The jump target is this frame, so it is set anew for each call and is dead once Guarded_
    // returns. h is not changed after setjmp, so it may be relied on after the jump.
    if (setjmp(h->jump) != 0) return false;
    call();
    return true;
}

// The same under the routine's name, then the messages to the routines of
// the structure.
template <class Call>
bool Run(const char *name, PngStruct *h, Call &&call)
{
    TraceScope scope(name);
    // A null handle gives false without any message. The getters below then return the values they
    // preset.
    if (!h || !h->png) return false;
    const bool ok = Guarded_(h, call);
    // The routines may raise here, after libpng has returned. Statements that follow Run in a
    // caller are then not reached.
    codec::Deliver(h->msgs, !ok, h->error, h->warning, locMessages);
    return ok;
}

PngStruct *Create(bool write, const char *version, ExternMessageFn error, ExternMessageFn warning)
{
    PngStruct *h = nullptr;
    {
        // A failed allocation is answered by nil, as libpng answers.
        ErrLockGuard lock;
        if (MemAlloc(h, sizeof(PngStruct), locStruct, "imgcodec.png_create_struct.png", mkNew) != 0) return nullptr;
    }
    // The zeroed block leaves png null, which is how a failed creation is recognised below and how
    // Run detects an unusable handle.
    std::memset(static_cast<void *>(h), 0, sizeof(PngStruct));
    h->file = NoValue;
    h->error = error;
    h->warning = warning;
    const bool ok = Guarded_(h, [&] {
        h->png = write ? ::png_create_write_struct_2(version, h, PngError, PngWarning, h, PngMalloc, PngFree)
                       : ::png_create_read_struct_2(version, h, PngError, PngWarning, h, PngMalloc, PngFree);
    });
    // The messages are copied out because the block that holds them may be freed on the next line.
    const codec::Messages msgs = h->msgs;
    if (!ok || !h->png) MemFreeP(h);
    // Passing false keeps the error text from the error routine: a failed creation, such as one
    // with an incompatible version string, is reported by the nil result, while its warnings are
    // still delivered.
    codec::Deliver(msgs, false, error, warning, locMessages);
    return h;
}

}  // namespace

int32_t png_sig_cmp(const uint8_t *signature, size_t start, size_t count)
{
    // A null signature counts as a mismatch, as any non-zero result does.
    return signature ? ::png_sig_cmp(signature, start, count) : 1;
}

// The unnamed pointer is ignored: libpng's error pointer is taken up by the handle itself, which
// the callbacks need.
PngStruct *png_create_read_struct(const char *version, void *, ExternMessageFn error, ExternMessageFn warning)
{
    return Create(false, version, error, warning);
}

PngStruct *png_create_write_struct(const char *version, void *, ExternMessageFn error, ExternMessageFn warning)
{
    return Create(true, version, error, warning);
}

PngInfo *png_create_info_struct(PngStruct *png)
{
    png_infop info = nullptr;
    Run("imgcodec.png_create_info_struct", png, [&] { info = ::png_create_info_struct(png->png); });
    return reinterpret_cast<PngInfo *>(info);
}

void png_destroy_read_struct(PngStruct **png, PngInfo **info, PngInfo **endInfo)
{
    if (!png || !*png) return;
    PngStruct *h = *png;
    // libpng wants the addresses of its own pointer types, so local copies are passed and the
    // caller's variables are cleared separately below.
    png_infop i = info ? InfoOf(*info) : nullptr, e = endInfo ? InfoOf(*endInfo) : nullptr;
    // Guarded_ is used directly instead of Run: no messages are delivered, so no routine can raise
    // before the block is freed.
    Guarded_(h, [&] { ::png_destroy_read_struct(&h->png, i ? &i : nullptr, e ? &e : nullptr); });
    MemFreeP(*png);
    if (info) *info = nullptr;
    if (endInfo) *endInfo = nullptr;
}

void png_destroy_write_struct(PngStruct **png, PngInfo **info)
{
    if (!png || !*png) return;
    PngStruct *h = *png;
    png_infop i = info ? InfoOf(*info) : nullptr;
    Guarded_(h, [&] { ::png_destroy_write_struct(&h->png, i ? &i : nullptr); });
    MemFreeP(*png);
    if (info) *info = nullptr;
}

void png_set_read_fn(PngStruct *png, int32_t file)
{
    // The file is stored in the handle, and the handle is what libpng gets as I/O pointer. That
    // way PngRead reaches both the file and the messages.
    if (png) png->file = file;
    Run("imgcodec.png_set_read_fn", png, [&] { ::png_set_read_fn(png->png, png, PngRead); });
}

void png_set_write_fn(PngStruct *png, int32_t file)
{
    if (png) png->file = file;
    Run("imgcodec.png_set_write_fn", png, [&] { ::png_set_write_fn(png->png, png, PngWrite, PngFlush); });
}

void png_set_user_limits(PngStruct *png, uint32_t width, uint32_t height)
{
    Run("imgcodec.png_set_user_limits", png, [&] { ::png_set_user_limits(png->png, width, height); });
}

bool png_read_info(PngStruct *png, PngInfo *info)
{
    return Run("imgcodec.png_read_info", png, [&] { ::png_read_info(png->png, InfoOf(info)); });
}

// Call it after the png_set_ transformations and before asking for the row size. For 100 pixels of
// 16-bit RGBA, png_get_rowbytes gives 800; with png_set_strip_16 and png_set_strip_alpha applied
// it gives 300.
bool png_read_update_info(PngStruct *png, PngInfo *info)
{
    return Run("imgcodec.png_read_update_info", png, [&] { ::png_read_update_info(png->png, InfoOf(info)); });
}

// rows needs one pointer for every image row, each to at least png_get_rowbytes bytes as reported
// after png_read_update_info.
bool png_read_image(PngStruct *png, uint8_t **rows)
{
    return Run("imgcodec.png_read_image", png, [&] { ::png_read_image(png->png, rows); });
}

bool png_read_end(PngStruct *png, PngInfo *info)
{
    return Run("imgcodec.png_read_end", png, [&] { ::png_read_end(png->png, InfoOf(info)); });
}

bool png_set_IHDR(PngStruct *png, PngInfo *info, uint32_t width, uint32_t height, int32_t bitDepth, int32_t colorType,
                  int32_t interlace, int32_t compression, int32_t filter)
{
    return Run("imgcodec.png_set_IHDR", png, [&] {
        ::png_set_IHDR(png->png, InfoOf(info), width, height, bitDepth, colorType, interlace, compression, filter);
    });
}

bool png_set_PLTE(PngStruct *png, PngInfo *info, const PngColor *palette, int32_t count)
{
    return Run("imgcodec.png_set_PLTE", png,
               [&] { ::png_set_PLTE(png->png, InfoOf(info), reinterpret_cast<png_const_colorp>(palette), count); });
}

bool png_write_info(PngStruct *png, PngInfo *info)
{
    return Run("imgcodec.png_write_info", png, [&] { ::png_write_info(png->png, InfoOf(info)); });
}

bool png_write_image(PngStruct *png, uint8_t **rows)
{
    return Run("imgcodec.png_write_image", png, [&] { ::png_write_image(png->png, rows); });
}

bool png_write_end(PngStruct *png, PngInfo *info)
{
    return Run("imgcodec.png_write_end", png, [&] { ::png_write_end(png->png, InfoOf(info)); });
}

uint32_t png_get_IHDR(PngStruct *png, PngInfo *info, uint32_t *width, uint32_t *height, int32_t *bitDepth,
                      int32_t *colorType, int32_t *interlace, int32_t *compression, int32_t *filter)
{
    // Presetting the locals means that a failed call, if no routine raises, fills the outputs with
    // zeros and returns 0. Each output may be null when the caller does not need it.
    png_uint_32 w = 0, h = 0, result = 0;
    int depth = 0, colour = 0, lace = 0, comp = 0, filt = 0;
    Run("imgcodec.png_get_IHDR", png,
        [&] { result = ::png_get_IHDR(png->png, InfoOf(info), &w, &h, &depth, &colour, &lace, &comp, &filt); });
    if (width) *width = w;
    if (height) *height = h;
    if (bitDepth) *bitDepth = depth;
    if (colorType) *colorType = colour;
    if (interlace) *interlace = lace;
    if (compression) *compression = comp;
    if (filter) *filter = filt;
    return result;
}

uint8_t png_get_channels(PngStruct *png, PngInfo *info)
{
    png_byte n = 0;
    Run("imgcodec.png_get_channels", png, [&] { n = ::png_get_channels(png->png, InfoOf(info)); });
    return n;
}

size_t png_get_rowbytes(PngStruct *png, PngInfo *info)
{
    size_t n = 0;
    Run("imgcodec.png_get_rowbytes", png, [&] { n = ::png_get_rowbytes(png->png, InfoOf(info)); });
    return n;
}

uint32_t png_get_PLTE(PngStruct *png, PngInfo *info, PngColor **palette, int32_t *count)
{
    png_colorp p = nullptr;
    int n = 0;
    png_uint_32 result = 0;
    Run("imgcodec.png_get_PLTE", png, [&] { result = ::png_get_PLTE(png->png, InfoOf(info), &p, &n); });
    // The entries belong to libpng's info structure: the caller must not free them or use them
    // after the info is destroyed.
    if (palette) *palette = reinterpret_cast<PngColor *>(p);
    // Without a palette the count is 0, so a loop over the entries does nothing.
    if (count) *count = result ? n : 0;
    return result;
}

void png_build_grayscale_palette(int32_t bitDepth, PngColor *palette)
{
    // No handle is involved, so no guard is needed. The palette must have room for 2 to the power
    // of bitDepth entries: depth 4 fills 16 greys in steps of 17, from 0 to 255.
    if (palette) ::png_build_grayscale_palette(bitDepth, reinterpret_cast<png_colorp>(palette));
}

void png_set_strip_16(PngStruct *png)
{
    Run("imgcodec.png_set_strip_16", png, [&] { ::png_set_strip_16(png->png); });
}

void png_set_strip_alpha(PngStruct *png)
{
    Run("imgcodec.png_set_strip_alpha", png, [&] { ::png_set_strip_alpha(png->png); });
}

void png_set_packing(PngStruct *png)
{
    // When reading, pixels of 1, 2 or 4 bits are spread to one byte each: a row of 10 one-bit
    // pixels grows from 2 bytes to 10.
    Run("imgcodec.png_set_packing", png, [&] { ::png_set_packing(png->png); });
}

void png_set_bgr(PngStruct *png)
{
    Run("imgcodec.png_set_bgr", png, [&] { ::png_set_bgr(png->png); });
}

int32_t png_set_interlace_handling(PngStruct *png)
{
    // Interlaced images take 7 passes, others 1. The preset 1 is also what a null handle returns.
    int passes = 1;
    Run("imgcodec.png_set_interlace_handling", png, [&] { passes = ::png_set_interlace_handling(png->png); });
    return passes;
}

void png_set_compression_level(PngStruct *png, int32_t level)
{
    Run("imgcodec.png_set_compression_level", png, [&] { ::png_set_compression_level(png->png, level); });
}

}  // namespace rix::platform
