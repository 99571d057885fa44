/*
 * Decodes single video frames of an AVI file into 24-bit pictures. Opening checks the chunk
 * layout, hands libavformat two callbacks over the already opened file, picks one video stream and
 * settles its size, rate and frame count. A frame request then seeks if it has to, pulls packets
 * through the decoder until the wanted picture appears, and converts that picture into the
 * caller's buffer. All of this state sits in one reader object behind the handle, so a request
 * depends on where the previous one left the decoder.
 */
#include "platform/dvreader/dvreader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/trace.h"
#include "platform/kernel.h"
#include "platform/mmio.h"

namespace rix::platform {

namespace {

constexpr int IoBufferBytes = 64 * 1024;
constexpr int32_t SideMax = 4096;  // the largest image side of the library

}  // namespace

// Members start out null or zero, so a reader abandoned halfway through avi_open_DD can be deleted
// at any stage.
struct DvReader {
    int32_t file = 0;
    int64_t size = 0;
    AVIOContext *io = nullptr;
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    SwsContext *sws = nullptr;
    int stream = -1;
    int32_t width = 0, height = 0, frames = 0;
    double rate = 0;
    AVRational frameRate{0, 1};
    int64_t start = 0;  // time stamp of frame 0
    int32_t next = -1;  // the frame the decoder delivers next, -1 when unknown
    // Set once the demuxer has run out and the decoder was told to drain; only a seek clears it.
    bool eof = false;

    // The order matters: the format context uses io, and io's callbacks use the file, so each goes
    // before what it depends on. The buffer is freed through io->buffer because libavformat may
    // have replaced the one allocated at opening.
    ~DvReader()
    {
        if (sws) sws_freeContext(sws);
        if (pkt) av_packet_free(&pkt);
        if (frame) av_frame_free(&frame);
        if (dec) avcodec_free_context(&dec);
        if (fmt) avformat_close_input(&fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (file) {
            ErrLockGuard lock;
            FClose(file);
        }
    }
};

namespace {

// libavformat expects an error code rather than 0 at the end of the data, so a count of zero or
// less becomes AVERROR_EOF.
int ReadPacket(void *opaque, uint8_t *buf, int size)
{
    auto *r = static_cast<DvReader *>(opaque);
    if (!FTracked(r->file)) return AVERROR(EIO);
    const int64_t n = FReadAvail(r->file, buf, size);
    return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
}

int64_t Seek(void *opaque, int64_t offset, int whence)
{
    auto *r = static_cast<DvReader *>(opaque);
    // A size query must not move the file position; it is answered from the size taken at opening.
    if (whence & AVSEEK_SIZE) return r->size;
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        to = FPos(r->file) + offset;
        break;
    case SEEK_END:
        to = r->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    ErrLockGuard lock;
    if (to < 0 || FSeek(r->file, to) != 0) return AVERROR(EIO);
    return to;
}

// The frame number of a decoded picture.
int32_t FrameOf(const DvReader &r, const AVFrame *f)
{
    const int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return -1;
    const AVRational tb = r.fmt->streams[r.stream]->time_base;
    // Rounds to the nearest frame: with a time base of 1/1000 and 25 frames per second, 130 ticks
    // after the start are 3.25 frames, so frame 3.
    const int64_t n = av_rescale_q_rnd(ts - r.start, tb, av_inv_q(r.frameRate),
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Times that round to before frame 0 collapse to -1, the same value as for a missing time
    // stamp.
    return static_cast<int32_t>(std::clamp<int64_t>(n, -1, INT32_MAX));
}

// The next picture out of the decoder; false at the end or on failure.
bool Decode(DvReader &r)
{
    // Asks for a picture first and feeds a packet only when the decoder wants more input, since
    // one packet may yield no picture or several.
    for (;;) {
        const int got = avcodec_receive_frame(r.dec, r.frame);
        if (got == 0) return true;
        if (got != AVERROR(EAGAIN)) return false;
        if (r.eof) return false;
        const int rd = av_read_frame(r.fmt, r.pkt);
        if (rd < 0) {
            r.eof = true;
            // A null packet starts draining, so pictures the decoder still holds come out before
            // it reports the end.
            avcodec_send_packet(r.dec, nullptr);
            continue;
        }
        if (r.pkt->stream_index == r.stream) {
            const int s = avcodec_send_packet(r.dec, r.pkt);
            av_packet_unref(r.pkt);
            // A damaged packet is skipped and decoding goes on with the next one.
            if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) return false;
        } else {
            av_packet_unref(r.pkt);
        }
    }
}

bool Convert(DvReader &r, uint8_t *pixels)
{
    const AVFrame *f = r.frame;
    // The caller's buffer is sized from the dimensions reported at opening, so a picture of
    // another size is refused.
    if (f->width != r.width || f->height != r.height) return false;
    // Reuses the scaler while the picture format stays the same and replaces it when that changes.
    r.sws = sws_getCachedContext(r.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), r.width, r.height,
                                 AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!r.sws) return false;
    uint8_t *planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {r.width * 3, 0, 0, 0};
    sws_scale(r.sws, f->data, f->linesize, 0, f->height, planes, strides);
    return true;
}

// Reads little-endian whatever the host's byte order, as RIFF stores its numbers.
uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// libavformat sizes some of its buffers by what the chunks claim: a file is
// handed to it only when every chunk before the stream data lies within it.
bool ChunksFit(DvReader &r)
{
    ErrLockGuard lock;
    uint8_t h[12];
    if (r.size < 12 || FSeek(r.file, 0) != 0 || FRead(r.file, h, 12) != 0) return false;
    if (U32(h) != mmioFOURCC('R', 'I', 'F', 'F') || U32(h + 8) != mmioFOURCC('A', 'V', 'I', ' ')) return false;
    int64_t at = 12;
    while (at + 12 <= r.size) {
        if (FSeek(r.file, at) != 0 || FRead(r.file, h, 12) != 0) return false;
        // The length excludes the 8-byte header, and chunks start at even offsets: a chunk at 12
        // with length 7 ends at 27, and the next starts at 28. The sum is 64-bit, so a huge
        // claimed length cannot wrap.
        const int64_t end = at + 8 + U32(h + 4);
        // The data may be cut: what follows it is the reader's to doubt.
        if (U32(h) == mmioFOURCC('L', 'I', 'S', 'T') && U32(h + 8) == mmioFOURCC('m', 'o', 'v', 'i')) return true;
        if (end > r.size) return false;
        at = end + (end & 1);
    }
    return true;
}

}  // namespace

DvHandle avi_open_DD(const char *name, int32_t *status)
{
    TraceScope scope("DVReader.avi_open_DD");
    int32_t dummy = 0;
    int32_t &st = status ? *status : dummy;
    st = DD_OK;
    // The codec libraries load on first use; without them nothing decodes.
    std::string reason;
    for (const char *lib : {"libavformat", "libavcodec", "libswscale"})
        if (!CodecLibraryReady(lib, reason)) {
            st = DD_DECODER;
            return nullptr;
        }
    // Silences the library only while its log level is still the default; a level set elsewhere
    // stays.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    DvReader *r = nullptr;
    try {
        r = new DvReader;
    } catch (const std::bad_alloc &) {
        st = DD_MEMORY;
        return nullptr;
    }
    // Deleting the reader releases whatever has been built so far, so every later failure can
    // leave through here.
    auto fail = [&](int32_t why) -> DvHandle {
        delete r;
        st = why;
        return nullptr;
    };
    {
        ErrLockGuard lock;
        if (!name || FOpen(r->file, name, fmRead) != 0) {
            // Zero keeps the destructor from closing a file that never opened.
            r->file = 0;
            return fail(DD_OPEN);
        }
        r->size = FSize(r->file);
    }
    if (!ChunksFit(*r)) return fail(DD_FORMAT);
    {
        ErrLockGuard lock;
        // ChunksFit moved the position, while libavformat assumes it starts at offset 0.
        if (FSeek(r->file, 0) != 0) return fail(DD_OPEN);
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(IoBufferBytes));
    if (!buffer) return fail(DD_MEMORY);
    r->io = avio_alloc_context(buffer, IoBufferBytes, 0, r, ReadPacket, nullptr, Seek);
    if (!r->io) {
        // Until the context exists nothing else owns the buffer, so the destructor would not free
        // it.
        av_free(buffer);
        return fail(DD_MEMORY);
    }
    r->fmt = avformat_alloc_context();
    if (!r->fmt) return fail(DD_MEMORY);
    r->fmt->pb = r->io;
    r->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat *avi = av_find_input_format("avi");
    if (avformat_open_input(&r->fmt, nullptr, avi, nullptr) < 0) {
        r->fmt = nullptr;  // freed by the failed open
        return fail(DD_FORMAT);
    }
    // The decoders the analysis opens take no pictures larger than the
    // library's images either.
    std::vector<AVDictionary *> options(r->fmt->nb_streams, nullptr);
    for (AVDictionary *&d : options) av_dict_set_int(&d, "max_pixels", int64_t{SideMax} * SideMax, 0);
    const int found = avformat_find_stream_info(r->fmt, options.data());
    // Entries the analysis did not consume remain ours to free, on failure too.
    for (AVDictionary *&d : options) av_dict_free(&d);
    if (found < 0) return fail(DD_FORMAT);
    const AVCodec *codec = nullptr;
    r->stream = av_find_best_stream(r->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (r->stream < 0) return fail(r->stream == AVERROR_DECODER_NOT_FOUND ? DD_DECODER : DD_FORMAT);
    AVStream *s = r->fmt->streams[r->stream];
    r->dec = avcodec_alloc_context3(codec);
    r->frame = av_frame_alloc();
    r->pkt = av_packet_alloc();
    if (!r->dec || !r->frame || !r->pkt) return fail(DD_MEMORY);
    if (avcodec_parameters_to_context(r->dec, s->codecpar) < 0) return fail(DD_FORMAT);
    r->dec->thread_count = 1;
    r->dec->max_pixels = int64_t{SideMax} * SideMax;
    if (avcodec_open2(r->dec, codec, nullptr) < 0) return fail(DD_DECODER);
    r->width = s->codecpar->width;
    r->height = s->codecpar->height;
    // With both sides at most 4096, a picture takes at most 4096 x 4096 x 3 = 50331648 bytes, and
    // the strides stay well within int.
    if (r->width <= 0 || r->height <= 0 || r->width > SideMax || r->height > SideMax) return fail(DD_FORMAT);
    // The average rate is preferred, then the stream's base rate, then 25, so later divisions by
    // the rate are always defined.
    r->frameRate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (r->frameRate.num <= 0 || r->frameRate.den <= 0) r->frameRate = {25, 1};
    r->rate = av_q2d(r->frameRate);
    r->start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    // Falls back from the stream's own count to its duration: 10 seconds at 25 frames per second
    // give 250.
    int64_t frames = s->nb_frames;
    if (frames <= 0 && s->duration != AV_NOPTS_VALUE)
        frames = av_rescale_q(s->duration, s->time_base, av_inv_q(r->frameRate));
    // DV with its sound in one stream knows only the file's duration.
    if (frames <= 0 && r->fmt->duration != AV_NOPTS_VALUE)
        frames = av_rescale_q_rnd(r->fmt->duration, AV_TIME_BASE_Q, av_inv_q(r->frameRate),
                                  static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    r->frames = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
    if (r->frames <= 0) return fail(DD_FORMAT);
    return r;
}

void avi_get_info_DD(DvHandle h, int32_t *width, int32_t *height, int32_t *bits, int32_t *frames, double *frameRate)
{
    if (!h) return;
    if (width) *width = h->width;
    if (height) *height = h->height;
    if (bits) *bits = 24;
    if (frames) *frames = h->frames;
    if (frameRate) *frameRate = h->rate;
}

int32_t avi_get_frame_DD(DvHandle h, uint8_t *pixels, int32_t index)
{
    TraceScope scope("DVReader.avi_get_frame_DD");
    if (!h || !pixels || index < 0 || index >= h->frames) return 1;
    DvReader &r = *h;
    // Reading in sequence goes on without a seek: after frame 7, a request for 8 continues
    // decoding. Any other index, or an unknown position, seeks.
    if (index != r.next) {
        const AVStream *s = r.fmt->streams[r.stream];
        const int64_t ts = r.start + av_rescale_q(index, av_inv_q(r.frameRate), s->time_base);
        // Lands on a key frame at or before the target, because later pictures may need it for
        // decoding.
        if (av_seek_frame(r.fmt, r.stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return 2;
        // Drops pictures of the old position and ends draining, after which the decoder accepts
        // packets again.
        avcodec_flush_buffers(r.dec);
        r.eof = false;
    }
    // Stays unknown until a picture is delivered, so a failed request makes the next one seek.
    r.next = -1;
    for (;;) {
        if (!Decode(r)) return 3;
        const int32_t n = FrameOf(r, r.frame);
        // Pictures between the key frame and the target are decoded only to be dropped; if the
        // exact number is missing, the first later picture is taken.
        if (n >= 0 && n < index) {
            av_frame_unref(r.frame);
            continue;
        }
        // A picture without a time stamp after a seek is the one sought.
        const bool ok = Convert(r, pixels);
        av_frame_unref(r.frame);
        if (!ok) return 4;
        r.next = index + 1;
        return 0;
    }
}

// A null handle is accepted and does nothing.
void avi_close_DD(DvHandle h)
{
    delete h;
}

}  // namespace rix::platform
