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
    Encoder() = default;
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder()
    {
        sws_freeContext(sws_);
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }

    int32_t Create(const std::string &name, const MpgEncParams &p)
    {
        const FrameRate rate = RateOfCode(p.RateCode);
        const double bitRate = p.BitRate;  // the record is packed: taken by value
        if (p.Version != 1 || p.Width < 16 || p.Height < 16 || p.Width > MaxSide || p.Height > MaxSide ||
            p.Width % 16 != 0 || p.Height % 16 != 0 || rate.Num == 0 || !(bitRate >= MinBitRate))
            return Fail("parameters not supported");
        std::string error;
        if (!file_.Open(name, true, error)) return Fail(error);
        const AVCodec *codec = avcodec_find_encoder(p.Mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !pkt_) return Fail("out of memory");
        width_ = p.Width;
        height_ = p.Height;
        ctx_->width = width_;
        ctx_->height = height_;
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->time_base = {rate.Den, rate.Num};
        ctx_->framerate = {rate.Num, rate.Den};
        ctx_->bit_rate = static_cast<int64_t>(std::llround(std::min(bitRate, 1e12)));
        ctx_->gop_size = std::max(1, static_cast<int>(std::lround(static_cast<double>(rate.Num) / rate.Den / 2)));
        ctx_->max_b_frames = BFrames;
        ctx_->thread_count = 0;
        ctx_->thread_type = FF_THREAD_SLICE;
        const int r = avcodec_open2(ctx_, codec, nullptr);
        if (r < 0) return Fail("cannot start the encoder (" + AvErrorText(r) + ")");
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width_;
        frame_->height = height_;
        if (av_frame_get_buffer(frame_, 0) < 0) return Fail("out of memory");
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
        if (!pixels) return Fail("frame " + std::to_string(coded_) + " not supplied");
        // The encoder may still hold the last frame: it gets a new buffer then.
        if (av_frame_make_writable(frame_) < 0) return Fail("out of memory");
        const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
        const int srcStride[4] = {width_ * 3, 0, 0, 0};
        sws_scale(sws_, src, srcStride, 0, height_, frame_->data, frame_->linesize);
        frame_->pts = coded_;
        const int r = avcodec_send_frame(ctx_, frame_);
        if (r < 0) return Fail("cannot code frame " + std::to_string(coded_) + " (" + AvErrorText(r) + ")");
        ++coded_;
        return Drain();
    }

    int32_t Close()
    {
        avcodec_send_frame(ctx_, nullptr);
        const int32_t drained = Drain();
        if (!file_.Close()) return Fail("cannot complete the file");
        return drained;
    }

private:
    // Writes the coded frames the encoder has ready.
    int32_t Drain()
    {
        std::string error;
        return WriteCoded(ctx_, pkt_, file_, error) ? 1 : Fail(error);
    }

    TrackedIo file_;
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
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
