// The libtiff interface on libtiff 4.  libtiff does its I/O through the
// client procedures below, over the tracked file of the handle; its errors
// and warnings reach the per-open handlers of this file, which only record
// them, and are handed on when the call has returned.
#include "platform/imgcodec/libtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "platform/imgcodec/codec_internal.h"

namespace rix::platform {

struct TIFF {
    ::TIFF *tif = nullptr;
    int32_t file = NoValue;
    bool writing = false;
    // The file's size, kept here: libtiff asks for the end before every
    // strip it writes, and the file layer would ask the system each time.
    int64_t size = 0;
    codec::Messages msgs{};
};

namespace {

enum : int32_t { locMessages = 1, locClose = 2, locCloseWrite = 3, locMap = 4 };

// Files up to this size are read whole for libtiff ("mapped"); larger ones
// are read piece by piece.
constexpr int64_t TiffMaxMap = int64_t{256} << 20;

static_assert(TifImageWidth == TIFFTAG_IMAGEWIDTH && TifColorMap == TIFFTAG_COLORMAP &&
              TifExtraSamples == TIFFTAG_EXTRASAMPLES && TifJpegQuality == TIFFTAG_JPEGQUALITY &&
              TifJpegColorMode == TIFFTAG_JPEGCOLORMODE && TifCompDeflate == COMPRESSION_DEFLATE &&
              TifCompPackBits == COMPRESSION_PACKBITS && TifYCbCr == PHOTOMETRIC_YCBCR);

TIFF *HandleOf(thandle_t h)
{
    return static_cast<TIFF *>(h);
}

tmsize_t ReadProc(thandle_t h, void *buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(codec::ReadQuiet(HandleOf(h)->file, buffer, static_cast<int64_t>(size)));
}

tmsize_t WriteProc(thandle_t h, void *buffer, tmsize_t size)
{
    TIFF *t = HandleOf(h);
    if (codec::WriteQuiet(t->file, buffer, static_cast<int64_t>(size))) {
        t->size = std::max(t->size, codec::PosQuiet(t->file));
        return size;
    }
    t->msgs.FileError = static_cast<int32_t>(FileErr::Write);
    return 0;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
    TIFF *t = HandleOf(h);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = codec::PosQuiet(t->file);
    if (whence == SEEK_END) base = t->size;
    // Offsets are unsigned; a step back from the current position arrives
    // as its two's complement.
    const int64_t target = base + static_cast<int64_t>(offset);
    if (base < 0 || target < 0) return static_cast<toff_t>(-1);
    // A writer's seek writes out what is buffered; its failure is the file's.
    const int32_t result = codec::SeekResult(t->file, target);
    if (result != 0) {
        if (t->writing) t->msgs.FileError = result;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(target);
}

// The file is closed by TIFFClose, outside libtiff.
int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t h)
{
    return static_cast<toff_t>(HandleOf(h)->size);
}

// libtiff reads a mapped file from memory.  It also reads uncompressed
// tiles correctly only then (libtiff 4.5 rounds its read buffer up and
// then refuses the tile as the wrong size), so files are mapped: read whole
// into a tracked block.
int MapProc(thandle_t h, void **base, toff_t *size)
{
    TIFF *t = HandleOf(h);
    const int64_t bytes = t->size, pos = codec::PosQuiet(t->file);
    if (bytes <= 0 || bytes > TiffMaxMap || pos < 0) return 0;
    void *p = nullptr;
    try {
        ErrLockGuard lock;
        if (_memalloc_(&p, bytes, locMap, mkNew, "imgcodec.TIFFOpen.map") != 0) return 0;
    } catch (...) {
        return 0;
    }
    const bool read = codec::SeekQuiet(t->file, 0) && codec::ReadQuiet(t->file, p, bytes) == bytes;
    if (!codec::SeekQuiet(t->file, pos) || !read) {
        MemFree(&p);
        return 0;
    }
    *base = p;
    *size = static_cast<toff_t>(bytes);
    return 1;
}

// A block the frame of a failing call has released already is not tracked
// any more and is left alone.
void UnmapProc(thandle_t, void *base, toff_t)
{
    try {
        MemFree(&base);
    } catch (...) {
    }
}

void Format(char *text, size_t size, const char *module, const char *format, va_list args)
{
    int n = 0;
    if (module && *module) n = std::snprintf(text, size, "%s: ", module);
    if (n < 0 || static_cast<size_t>(n) >= size) n = 0;
    std::vsnprintf(text + n, size - static_cast<size_t>(n), format, args);
}

int ErrorHandler(::TIFF *, void *user, const char *module, const char *format, va_list args)
{
    char text[codec::MessageChars];
    Format(text, sizeof text, module, format, args);
    HandleOf(user)->msgs.SetError(text);
    return 1;  // handled: libtiff's own handlers print nothing
}

int WarningHandler(::TIFF *, void *user, const char *module, const char *format, va_list args)
{
    char text[codec::MessageChars];
    Format(text, sizeof text, module, format, args);
    HandleOf(user)->msgs.AddWarning(text);
    return 1;
}

// Hands on what the last call said: its warnings, and its error when it
// reported one.
void Report(TIFF *t)
{
    codec::Deliver(t->msgs, t->msgs.Error[0] != 0, locMessages);
}

// One libtiff call under the routine's name, then its messages.
template <class Call>
auto Run(const char *name, TIFF *t, Call &&call) -> decltype(call())
{
    TraceScope scope(name);
    using R = decltype(call());
    if (!t || !t->tif) return R{};
    t->msgs.Clear();
    const R result = call();
    Report(t);
    return result;
}

}  // namespace

TIFF *TIFFOpen(const std::string &name, const char *mode)
{
    return Monitored("imgcodec.TIFFOpen", [&]() -> TIFF * {
        const bool writing = mode && mode[0] == 'w';
        const int32_t file = codec::OpenQuiet(name, writing ? fmRead | fmWrite | fmCreate : fmRead);
        if (file == NoValue) return nullptr;
        TIFF *t = new (std::nothrow) TIFF;
        if (!t) {
            FClose(file);
            return nullptr;
        }
        t->file = file;
        t->writing = writing;
        const int64_t size = writing ? 0 : FSize(file);
        t->size = size > 0 ? size : 0;
        t->msgs.Clear();
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        if (opts) {
            TIFFOpenOptionsSetMaxSingleMemAlloc(opts, TiffMaxAlloc);
            TIFFOpenOptionsSetErrorHandlerExtR(opts, ErrorHandler, t);
            TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningHandler, t);
            t->tif = TIFFClientOpenExt(name.c_str(), writing ? "wm" : "r", t, ReadProc, WriteProc, SeekProc, CloseProc,
                                       SizeProc, MapProc, UnmapProc, opts);
            TIFFOpenOptionsFree(opts);
        }
        // A handle is returned only when nothing is left to report that
        // could raise.
        const codec::Messages msgs = t->msgs;
        if (!t->tif || msgs.FileError != 0) {
            TIFFCloseQuietly(t);
            t = nullptr;
        }
        codec::Deliver(msgs, t == nullptr, locMessages);
        return t;
    });
}

void TIFFClose(TIFF *t)
{
    if (!t) return;
    Monitored("imgcodec.TIFFClose", [&] {
        int32_t file = t->file;
        const bool writing = t->writing;
        t->msgs.Clear();
        if (t->tif) ::TIFFClose(t->tif);
        const bool writeFailed = t->msgs.FileError != 0;
        delete t;
        if (!FTracked(file)) return;
        if (!writing) {
            FClose(file);
            return;
        }
        CloseOutputFile(file, locClose);
        if (writeFailed) ErrRaise(FileErr::Write, locCloseWrite);
    });
}

void TIFFCloseQuietly(TIFF *t) noexcept
{
    if (!t) return;
    try {
        if (t->tif) ::TIFFClose(t->tif);
        // On the way out of a failing scope the frame has closed the file
        // already.
        if (FTracked(t->file)) {
            ErrLockGuard lock;
            FClose(t->file);
        }
    } catch (...) {
    }
    delete t;
}

int TIFFGetField(TIFF *t, uint32_t tag, ...)
{
    va_list args;
    va_start(args, tag);
    const int r = Run("imgcodec.TIFFGetField", t, [&] { return ::TIFFVGetField(t->tif, tag, args); });
    va_end(args);
    return r;
}

int TIFFGetFieldDefaulted(TIFF *t, uint32_t tag, ...)
{
    va_list args;
    va_start(args, tag);
    const int r = Run("imgcodec.TIFFGetFieldDefaulted", t, [&] { return ::TIFFVGetFieldDefaulted(t->tif, tag, args); });
    va_end(args);
    return r;
}

int TIFFSetField(TIFF *t, uint32_t tag, ...)
{
    va_list args;
    va_start(args, tag);
    const int r = Run("imgcodec.TIFFSetField", t, [&] { return ::TIFFVSetField(t->tif, tag, args); });
    va_end(args);
    return r;
}

int TIFFIsCODECConfigured(uint16_t compression)
{
    return ::TIFFIsCODECConfigured(compression);
}

int64_t TIFFScanlineSize(TIFF *t)
{
    return Run("imgcodec.TIFFScanlineSize", t, [&] { return static_cast<int64_t>(::TIFFScanlineSize64(t->tif)); });
}

int TIFFIsTiled(TIFF *t)
{
    return Run("imgcodec.TIFFIsTiled", t, [&] { return ::TIFFIsTiled(t->tif); });
}

int TIFFReadScanline(TIFF *t, void *buffer, uint32_t row, uint16_t sample)
{
    if (!t || !t->tif) return -1;
    return Run("imgcodec.TIFFReadScanline", t, [&] { return ::TIFFReadScanline(t->tif, buffer, row, sample); });
}

int TIFFWriteScanline(TIFF *t, void *buffer, uint32_t row, uint16_t sample)
{
    if (!t || !t->tif) return -1;
    return Run("imgcodec.TIFFWriteScanline", t, [&] { return ::TIFFWriteScanline(t->tif, buffer, row, sample); });
}

int TIFFFlush(TIFF *t)
{
    return Run("imgcodec.TIFFFlush", t, [&] { return ::TIFFFlush(t->tif); });
}

int TIFFRGBAImageOK(TIFF *t)
{
    return Run("imgcodec.TIFFRGBAImageOK", t, [&] {
        char reason[1024] = {};
        const int ok = ::TIFFRGBAImageOK(t->tif, reason);
        if (!ok) t->msgs.SetError(reason);
        return ok;
    });
}

int TIFFReadRGBAImageOriented(TIFF *t, uint32_t width, uint32_t height, uint32_t *raster, int orientation,
                              int stopOnError)
{
    return Run("imgcodec.TIFFReadRGBAImageOriented", t,
               [&] { return ::TIFFReadRGBAImageOriented(t->tif, width, height, raster, orientation, stopOnError); });
}

}  // namespace rix::platform
