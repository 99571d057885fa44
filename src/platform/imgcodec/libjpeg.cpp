// The JPEG entry points on libjpeg-turbo.  The library reads and writes
// through a source and a destination manager over the tracked file; its
// fatal errors leave by longjmp to the setjmp of the one routine that runs
// the library (DecodeJpeg_, EncodeJpeg_), whose frame and the library's own
// frames are the only ones the jump crosses; the library's state is then
// destroyed there, before anything of ours can raise.
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
// After jpeglib.h: the messages of the configured features need jconfig.h.
#include <jerror.h>
}

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "platform/imgcodec/codec_internal.h"

namespace rix::platform {

namespace {

enum : int32_t { locInfoCtx = 1, locReadCtx = 2, locWriteCtx = 3, locMessages = 4, locClose = 5 };

constexpr size_t JpegBufferBytes = 65536;
// Progressive files can hold any number of scans, each a pass over the whole
// image: a small file could keep the decoder busy for minutes.
constexpr int JpegMaxScans = 500;
// The decoder's own memory (coefficient buffers of progressive files).
constexpr long JpegMaxMemory = 1L << 30;

// Everything of one call, in one tracked block: the library's records, the
// transfer buffer and the messages.
struct JpegContext {
    jpeg_decompress_struct dinfo;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jpeg_destination_mgr dst;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    codec::Messages msgs;
    int32_t file;
    // What a decode delivers and, for a read, the buffer it may fill.
    int32_t width, height, components;
    uint8_t *pixels;
    int64_t capacity;  // bytes at pixels; 0 for a description only
    uint8_t buffer[JpegBufferBytes];
};

JpegContext *ContextOf(j_common_ptr c)
{
    return static_cast<JpegContext *>(c->client_data);
}

[[noreturn]] void Fail(j_common_ptr c)
{
    longjmp(ContextOf(c)->jump, 1);
}

void ErrorExit(j_common_ptr c)
{
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    ContextOf(c)->msgs.SetError(text);
    Fail(c);
}

// Warnings that mean image data is missing or cannot be decoded end the
// call: the decoder would make up the rest of the picture (grey blocks), so
// the file counts as damaged.  The others (bytes before a marker, unusual
// markers) are passed on.  The arithmetic decoder reads the end of its data
// as zeros without a word, so a cut in such a file is found only when the
// file itself ends.
bool DataLost(int code)
{
    return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
           code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC;
}

void EmitMessage(j_common_ptr c, int level)
{
    if (level >= 0) return;  // trace messages
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    if (DataLost(c->err->msg_code)) {
        ContextOf(c)->msgs.SetError(text);
        Fail(c);
    }
    c->err->num_warnings++;
    ContextOf(c)->msgs.AddWarning(text);
}

void ProgressMonitor(j_common_ptr c)
{
    if (!c->is_decompressor) return;
    const auto *d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->progressive_mode && d->input_scan_number > JpegMaxScans) {
        ContextOf(c)->msgs.SetError("JPEG file has too many scans");
        Fail(c);
    }
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr d)
{
    JpegContext *ctx = ContextOf(reinterpret_cast<j_common_ptr>(d));
    const int64_t got = codec::ReadQuiet(ctx->file, ctx->buffer, JpegBufferBytes);
    if (got <= 0) {
        // EmitMessage ends the call here.
        WARNMS(d, JWRN_JPEG_EOF);
        ctx->buffer[0] = 0xFF;
        ctx->buffer[1] = JPEG_EOI;
        d->src->next_input_byte = ctx->buffer;
        d->src->bytes_in_buffer = 2;
        return TRUE;
    }
    d->src->next_input_byte = ctx->buffer;
    d->src->bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void SkipInput(j_decompress_ptr d, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr *s = d->src;
    while (count > static_cast<long>(s->bytes_in_buffer)) {
        count -= static_cast<long>(s->bytes_in_buffer);
        FillInput(d);
    }
    s->next_input_byte += count;
    s->bytes_in_buffer -= static_cast<size_t>(count);
}

void InitDestination(j_compress_ptr c)
{
    JpegContext *ctx = ContextOf(reinterpret_cast<j_common_ptr>(c));
    c->dest->next_output_byte = ctx->buffer;
    c->dest->free_in_buffer = JpegBufferBytes;
}

void WriteOut(j_compress_ptr c, size_t count)
{
    JpegContext *ctx = ContextOf(reinterpret_cast<j_common_ptr>(c));
    if (!codec::WriteQuiet(ctx->file, ctx->buffer, static_cast<int64_t>(count))) {
        ctx->msgs.FileError = static_cast<int32_t>(FileErr::Write);
        ERREXIT(c, JERR_FILE_WRITE);
    }
}

boolean EmptyOutput(j_compress_ptr c)
{
    WriteOut(c, JpegBufferBytes);
    InitDestination(c);
    return TRUE;
}

void TermDestination(j_compress_ptr c)
{
    WriteOut(c, JpegBufferBytes - c->dest->free_in_buffer);
}

void SetErrors(JpegContext *ctx)
{
    jpeg_std_error(&ctx->err);
    ctx->err.error_exit = ErrorExit;
    ctx->err.emit_message = EmitMessage;
}

// Adobe's CMYK files store the inks inverted; others store them as they are.
void CmykToBgr(const uint8_t *cmyk, uint8_t *bgr, int32_t width, bool inverted)
{
    for (int32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

// Reads the header and, when the context has a buffer of the right size,
// the pixels.  0 on success; the library's state is gone on return.
int32_t DecodeJpeg_(JpegContext *ctx)
{
    j_decompress_ptr d = &ctx->dinfo;
    if (setjmp(ctx->jump) != 0) {
        jpeg_destroy_decompress(d);
        return 1;
    }
    SetErrors(ctx);
    d->err = &ctx->err;
    jpeg_create_decompress(d);
    d->client_data = ctx;
    d->mem->max_memory_to_use = JpegMaxMemory;
    ctx->progress.progress_monitor = ProgressMonitor;
    d->progress = &ctx->progress;
    ctx->src = {nullptr, 0, InitSource, FillInput, SkipInput, jpeg_resync_to_restart, TermSource};
    d->src = &ctx->src;
    jpeg_read_header(d, TRUE);

    const bool grey = d->num_components == 1;
    const bool cmyk = d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK;
    d->out_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_EXT_BGR);
    jpeg_calc_output_dimensions(d);
    const int32_t comps = grey ? 1 : 3;
    const int64_t bytes = int64_t{d->output_width} * d->output_height * comps;
    if (d->output_width == 0 || d->output_height == 0 || bytes > CodecMaxImageBytes) {
        ctx->msgs.SetError("JPEG image too large");
        jpeg_destroy_decompress(d);
        return 1;
    }
    const bool fits = ctx->capacity == 0 || (static_cast<int64_t>(d->output_width) == ctx->width &&
                                             static_cast<int64_t>(d->output_height) == ctx->height &&
                                             comps == ctx->components && bytes <= ctx->capacity);
    ctx->width = static_cast<int32_t>(d->output_width);
    ctx->height = static_cast<int32_t>(d->output_height);
    ctx->components = comps;
    if (ctx->capacity == 0 || !fits) {
        if (!fits) ctx->msgs.SetError("JPEG file changed its size");
        jpeg_destroy_decompress(d);
        return fits ? 0 : 1;
    }

    jpeg_start_decompress(d);
    const int64_t rowBytes = int64_t{ctx->width} * comps;
    JSAMPARRAY inks =
        cmyk ? (*d->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE, d->output_width * 4, 1)
             : nullptr;
    while (d->output_scanline < d->output_height) {
        uint8_t *row = ctx->pixels + int64_t{d->output_scanline} * rowBytes;
        if (!cmyk) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(d, rows, 1);
            continue;
        }
        jpeg_read_scanlines(d, inks, 1);
        CmykToBgr(inks[0], row, ctx->width, d->saw_Adobe_marker != 0);
    }
    // The trailer after the last scan is not needed: a missing end marker
    // or bytes after it do not spoil a complete picture.
    jpeg_destroy_decompress(d);
    return 0;
}

int32_t EncodeJpeg_(JpegContext *ctx, int32_t quality)
{
    j_compress_ptr c = &ctx->cinfo;
    if (setjmp(ctx->jump) != 0) {
        jpeg_destroy_compress(c);
        return 1;
    }
    SetErrors(ctx);
    c->err = &ctx->err;
    jpeg_create_compress(c);
    c->client_data = ctx;
    ctx->dst = {nullptr, 0, InitDestination, EmptyOutput, TermDestination};
    c->dest = &ctx->dst;
    c->image_width = static_cast<JDIMENSION>(ctx->width);
    c->image_height = static_cast<JDIMENSION>(ctx->height);
    c->input_components = 3;
    c->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    const int64_t rowBytes = int64_t{ctx->width} * 3;
    while (c->next_scanline < c->image_height) {
        JSAMPROW rows[1] = {ctx->pixels + int64_t{c->next_scanline} * rowBytes};
        jpeg_write_scanlines(c, rows, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return 0;
}

JpegContext *NewContext(int32_t location, const char *name)
{
    JpegContext *ctx = nullptr;
    MemAlloc(ctx, sizeof(JpegContext), location, name, mkNew);
    std::memset(static_cast<void *>(ctx), 0, sizeof(JpegContext));
    return ctx;
}

// Opens the file, decodes, closes.
int32_t Decode(const std::string &name, JpegContext *ctx)
{
    ctx->file = codec::OpenQuiet(name, fmRead);
    if (ctx->file == NoValue) return 1;
    const int32_t rc = DecodeJpeg_(ctx);
    FClose(ctx->file);
    return rc;
}

// Frees the context and then hands its messages on: the file layer and
// the allocator clear the last warning, so the messages come last.
void Finish(JpegContext *&ctx, int32_t rc)
{
    const codec::Messages msgs = ctx->msgs;
    MemFreeP(ctx);
    codec::Deliver(msgs, rc != 0, locMessages);
}

}  // namespace

int32_t info_JPEG_file(const std::string &name, int32_t *width, int32_t *height, int32_t *components)
{
    return Monitored("imgcodec.info_JPEG_file", [&] {
        if (!width || !height || !components) return int32_t{1};
        JpegContext *ctx = NewContext(locInfoCtx, "imgcodec.info_JPEG_file.ctx");
        const int32_t rc = Decode(name, ctx);
        *width = ctx->width;
        *height = ctx->height;
        *components = ctx->components;
        Finish(ctx, rc);
        return rc;
    });
}

int32_t read_JPEG_file(const std::string &name, uint8_t *pixels, int32_t *width, int32_t *height, int32_t *components)
{
    return Monitored("imgcodec.read_JPEG_file", [&] {
        if (!pixels || !width || !height || !components || *width <= 0 || *height <= 0 ||
            (*components != 1 && *components != 3))
            return int32_t{1};
        JpegContext *ctx = NewContext(locReadCtx, "imgcodec.read_JPEG_file.ctx");
        ctx->pixels = pixels;
        ctx->width = *width;
        ctx->height = *height;
        ctx->components = *components;
        ctx->capacity = int64_t{*width} * *height * *components;
        const int32_t rc = Decode(name, ctx);
        *width = ctx->width;
        *height = ctx->height;
        *components = ctx->components;
        Finish(ctx, rc);
        return rc;
    });
}

int32_t write_JPEG_file(const std::string &name, const uint8_t *pixels, int32_t width, int32_t height, int32_t quality)
{
    return Monitored("imgcodec.write_JPEG_file", [&] {
        if (!pixels || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
            return int32_t{1};
        JpegContext *ctx = NewContext(locWriteCtx, "imgcodec.write_JPEG_file.ctx");
        // The library takes rows it does not change through a non-constant
        // pointer.
        ctx->pixels = const_cast<uint8_t *>(pixels);
        ctx->width = width;
        ctx->height = height;
        ctx->file = codec::OpenQuiet(name, fmWrite | fmCreate);
        if (ctx->file == NoValue) {
            MemFreeP(ctx);
            return int32_t{1};
        }
        const int32_t rc = EncodeJpeg_(ctx, quality < 0 ? 0 : (quality > 100 ? 100 : quality));
        CloseOutputFile(ctx->file, locClose);
        Finish(ctx, rc);
        return rc;
    });
}

}  // namespace rix::platform
