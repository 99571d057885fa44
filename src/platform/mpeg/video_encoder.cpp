/*
 * Codes numbered frames, fetched one at a time through a callback, into an MPEG-1 or MPEG-2 video
 * stream. CreateMPEG builds an Encoder that owns the output file, the libavcodec state and the
 * colour converter; a PutMPEGFrame then fetches, converts and codes one frame and writes the
 * packets that are ready. The error hook and the frame callback are shared by all encoders. The
 * callback and the count must be set before the first put, and CloseMPEGEnc must come last because
 * the encoder holds frames back for its B frames.
 */
#include "platform/mpeg/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "platform/mpeg/video_stream.h"

namespace rix::platform::mpegvenc {

using namespace mpeg;

namespace {

struct EncoderLibrary {
    ErrorHook hook;
    // Put loads this once per frame into a local, so a change from another thread cannot fall
    // between the null test and the call.
    std::atomic<ImgPtrFunc> frames{nullptr};
};
EncoderLibrary gLib;

constexpr int32_t MaxSide = 4096;
constexpr int32_t BFrames = 2;
// Rates below this leave the rate control nothing to work with.
constexpr double MinBitRate = 8000;

int32_t Fail(const std::string &text)
{
    return gLib.hook.Fail("MPEG video encoder: " + text);
}

}  // namespace

class Encoder {
public:
    ~Encoder() { sws_freeContext(sws_); }

    int32_t Create(const std::string &name, const MpgEncParams &p)
    {
        const FrameRate rate = RateOfCode(p.RateCode);
        const double bitRate = p.BitRate;  // the record is packed: taken by value
        // The negated comparison refuses a NaN bit rate too; Num is 0 for a rate code outside
        // 1..8.
        if (p.Version != 1 || p.Width < 16 || p.Height < 16 || p.Width > MaxSide || p.Height > MaxSide ||
            p.Width % 16 != 0 || p.Height % 16 != 0 || rate.Num == 0 || !(bitRate >= MinBitRate))
            return Fail("parameters not supported");
        std::string error;
        if (!file_.Open(name, true, error)) return Fail(error);
        const AVCodec *codec = avcodec_find_encoder(p.Mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
        if (!codec_.Alloc(codec)) return Fail("out of memory");
        width_ = p.Width;
        height_ = p.Height;
        codec_.ctx->width = width_;
        codec_.ctx->height = height_;
        codec_.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so Put can use the frame number itself as the pts.
        codec_.ctx->time_base = {rate.Den, rate.Num};
        codec_.ctx->framerate = {rate.Num, rate.Den};
        // The cap keeps llround within the range of int64_t, even for an infinite rate.
        codec_.ctx->bit_rate = static_cast<int64_t>(std::llround(std::min(bitRate, 1e12)));
        // Half a second of frames: rate code 4 gives 30000 / 1001 / 2 = 14.985, so 15; 25 frames
        // per second give 12.5, rounded to 13.
        codec_.ctx->gop_size = std::max(1, static_cast<int>(std::lround(static_cast<double>(rate.Num) / rate.Den / 2)));
        codec_.ctx->max_b_frames = BFrames;
        codec_.ctx->thread_count = 0;
        codec_.ctx->thread_type = FF_THREAD_SLICE;
        const int r = avcodec_open2(codec_.ctx, codec, nullptr);
        if (r < 0) return Fail("cannot start the encoder (" + AvErrorText(r) + ")");
        codec_.frame->format = AV_PIX_FMT_YUV420P;
        codec_.frame->width = width_;
        codec_.frame->height = height_;
        if (av_frame_get_buffer(codec_.frame, 0) < 0) return Fail("out of memory");
        sws_ = sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                              nullptr, nullptr, nullptr);
        if (!sws_) return Fail("out of memory");
        return 1;
    }

    void SetCount(int32_t n) { count_ = n; }

    int32_t Put()
    {
        if (coded_ >= count_) return Fail("no frame " + std::to_string(coded_) + " to code");
        uint8_t *pixels = nullptr;
        if (const ImgPtrFunc fetch = gLib.frames.load()) fetch(coded_, &pixels);
        // Still null when no callback is set or it stored nothing. coded_ has not moved yet, so
        // the next Put asks for the same frame again.
        if (!pixels) return Fail("frame " + std::to_string(coded_) + " not supplied");
        // The encoder may still hold the last frame: it gets a new buffer then.
        if (av_frame_make_writable(codec_.frame) < 0) return Fail("out of memory");
        const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
        const int srcStride[4] = {width_ * 3, 0, 0, 0};
        sws_scale(sws_, src, srcStride, 0, height_, codec_.frame->data, codec_.frame->linesize);
        codec_.frame->pts = coded_;
        const int r = avcodec_send_frame(codec_.ctx, codec_.frame);
        if (r < 0) return Fail("cannot code frame " + std::to_string(coded_) + " (" + AvErrorText(r) + ")");
        // Counted before Drain: the encoder has the frame even if writing fails, and sending it
        // again would repeat its pts.
        ++coded_;
        return Drain();
    }

    int32_t Close()
    {
        // A null frame tells the encoder that no more input follows, so Drain gets the held frames
        // as well.
        avcodec_send_frame(codec_.ctx, nullptr);
        const int32_t drained = Drain();
        // The file is closed even after a failed Drain; the result is 1 only when both succeed.
        if (!file_.Close()) return Fail("cannot complete the file");
        return drained;
    }

private:
    // Writes the coded frames the encoder has ready.
    int32_t Drain()
    {
        std::string error;
        return WriteCoded(codec_.ctx, codec_.pkt, file_, error) ? 1 : Fail(error);
    }

    TrackedIo file_;
    CodecUse codec_;
    SwsContext *sws_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int32_t coded_ = 0;  // frames handed to the encoder
    int32_t count_ = 0;  // frames there are to fetch
};

void EncErrorFuncSet(ErrorFunc fn)
{
    gLib.hook.Set(fn);
}

void GetImgPtrFuncSet(ImgPtrFunc fn)
{
    gLib.frames.store(fn);
}

int32_t CreateMPEG(MPEGEncHandle *handle, const char *name, const MpgEncParams *params)
{
    if (!handle || !name || !params) return 0;
    *handle = nullptr;
    std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
    if (!e) return Fail("out of memory");
    // e still owns the unfinished encoder here and deletes it; the caller's handle stays null.
    if (!e->Create(name, *params)) return 0;
    *handle = e.release();
    return 1;
}

void SetNumFramesMPEG(MPEGEncHandle handle, int32_t n)
{
    if (handle) handle->SetCount(n);
}

int32_t PutMPEGFrame(MPEGEncHandle handle)
{
    return handle ? handle->Put() : 0;
}

int32_t CloseMPEGEnc(MPEGEncHandle handle)
{
    if (!handle) return 0;
    std::unique_ptr<Encoder> e(handle);
    return e->Close();
}

}  // namespace rix::platform::mpegvenc
