#include "platform/mpeg/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/mpeg/video_stream.h"

namespace rix::platform::mpegvdec {

using namespace mpeg;

namespace {

struct DecoderLibrary {
    ErrorHook hook;
    LastScan<VideoScan> last;
};
DecoderLibrary gLib;

// Each packet read per step at most: a damaged stream cannot keep a call
// busy for ever.
constexpr int32_t MaxSteps = 1 << 20;

int32_t Fail(const std::string &text)
{
    return gLib.hook.Fail("MPEG video decoder: " + text);
}

// Opens the file and finds its video: the scan kept from the last reading
// of this very file, else a new one.  -1 when the file cannot be read, 0
// when it holds no decodable MPEG video (error says which).
int OpenVideo(const std::string &name, EsSource &source, std::shared_ptr<const VideoScan> &scan, std::string &error)
{
    const FileStamp stamp = StampOf(name);
    const int opened = source.Open(name, error);
    if (opened <= 0) return opened;
    if ((scan = gLib.last.Find(name))) {
        if (source.Select(EsKind::Video, scan->StreamId)) return 1;
        scan = nullptr;
        return 0;
    }
    auto fresh = std::make_shared<VideoScan>();
    if (source.Kind() == Container::AudioEs || !ScanVideo(source, *fresh, error)) return 0;
    gLib.last.Keep(name, stamp, fresh);
    scan = std::move(fresh);
    return 1;
}

}  // namespace

class Decoder {
public:
    ~Decoder() { sws_freeContext(sws_); }

    int32_t Open(const std::string &name)
    {
        std::string error = "no decodable MPEG video";
        if (OpenVideo(name, source_, scanned_, error) <= 0) return Fail(error + ": " + name);
        const VideoScan &scan = *scanned_;
        const SequenceInfo &seq = scan.Sequence;
        // A scan may have read the stream to its end: start again at its head.
        if (!source_.SeekTo(scan.Units.front().Start)) return Fail("cannot read " + name);
        const AVCodec *codec = avcodec_find_decoder(seq.Mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
        if (!codec_.Alloc(codec)) return Fail("out of memory");
        // The first sequence header sets the decoder up, so that it can
        // start at any I frame even when the stream states it only once.
        codec_.ctx->extradata = static_cast<uint8_t *>(av_mallocz(seq.Header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec_.ctx->extradata) return Fail("out of memory");
        std::memcpy(codec_.ctx->extradata, seq.Header.data(), seq.Header.size());
        codec_.ctx->extradata_size = static_cast<int>(seq.Header.size());
        codec_.ctx->thread_count = 0;
        codec_.ctx->thread_type = FF_THREAD_SLICE;
        const int r = avcodec_open2(codec_.ctx, codec, nullptr);
        if (r < 0) return Fail("cannot start the decoder (" + AvErrorText(r) + ")");
        width_ = seq.Width;
        height_ = seq.Height;
        return 1;
    }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Frames() const
    {
        return static_cast<int32_t>(std::min<size_t>(scanned_->Order.DisplayToUnit.size(), INT32_MAX));
    }

    int32_t Seek(int32_t n)
    {
        const VideoOrder &o = scanned_->Order;
        const int32_t target = n - 1;
        if (target < 0 || target >= static_cast<int32_t>(o.DisplayToUnit.size())) return 0;
        const int32_t unit = o.DisplayToUnit[static_cast<size_t>(target)];
        const int32_t need = o.Need[static_cast<size_t>(unit)];
        // Going on from here reaches the frame when the decoder already
        // holds what it needs and has not passed it.
        if (need >= restart_ && need <= nextFeed_ && target >= want_) {
            want_ = target;
            return 1;
        }
        avcodec_flush_buffers(codec_.ctx);
        av_frame_unref(codec_.frame);
        pending_ = false;
        drained_ = false;
        restart_ = need;
        nextFeed_ = need;
        want_ = target;
        return 1;
    }

    int32_t Get(uint8_t *pixels)
    {
        const VideoOrder &o = scanned_->Order;
        const int32_t count = static_cast<int32_t>(o.DisplayToUnit.size());
        if (!pixels || want_ >= count) return 0;
        for (int32_t step = 0; step < MaxSteps; ++step) {
            if (pending_) {
                const int64_t unit = codec_.frame->pts;
                const int32_t shown = unit >= 0 && unit < static_cast<int64_t>(o.UnitToDisplay.size())
                                          ? o.UnitToDisplay[static_cast<size_t>(unit)]
                                          : -1;
                if (shown == want_) {
                    const bool ok = Convert(pixels);
                    av_frame_unref(codec_.frame);
                    pending_ = false;
                    ++want_;
                    return ok ? 1 : 0;
                }
                if (shown > want_) {
                    // The decoder passed over the frame wanted: the frame
                    // it gave is kept for its own turn.
                    ++want_;
                    return 0;
                }
                av_frame_unref(codec_.frame);
                pending_ = false;
            }
            const int r = avcodec_receive_frame(codec_.ctx, codec_.frame);
            if (r == 0) {
                pending_ = true;
                continue;
            }
            if (r == AVERROR_EOF) break;
            if (r != AVERROR(EAGAIN)) continue;  // a frame that failed: go on with the next
            if (nextFeed_ < static_cast<int32_t>(scanned_->Units.size())) {
                if (!Feed(nextFeed_++)) return Fail("cannot read the stream");
            } else if (!drained_) {
                drained_ = true;
                avcodec_send_packet(codec_.ctx, nullptr);
            } else {
                break;
            }
        }
        ++want_;
        return 0;
    }

private:
    bool Feed(int32_t index)
    {
        const VideoUnit &u = scanned_->Units[static_cast<size_t>(index)];
        if (av_new_packet(codec_.pkt, static_cast<int>(u.Size)) < 0) return false;
        if (!source_.ReadRange(u.Start.Es, u.Size, u.Start, codec_.pkt->data)) {
            av_packet_unref(codec_.pkt);
            return false;
        }
        // The unit's number comes back with its frame.
        codec_.pkt->pts = index;
        codec_.pkt->dts = AV_NOPTS_VALUE;
        // A frame the decoder refuses is answered when it fails to appear.
        avcodec_send_packet(codec_.ctx, codec_.pkt);
        av_packet_unref(codec_.pkt);
        return true;
    }

    bool Convert(uint8_t *pixels)
    {
        const auto format = static_cast<AVPixelFormat>(codec_.frame->format);
        sws_ = sws_getCachedContext(sws_, codec_.frame->width, codec_.frame->height, format, width_, height_,
                                    AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) return false;
        // The frame's own matrix and range, as a player would take them.
        int colorspace = codec_.frame->colorspace;
        if (colorspace < 1 || colorspace > 10 || colorspace == 8) colorspace = SWS_CS_DEFAULT;
        const int *coefficients = sws_getCoefficients(colorspace);
        sws_setColorspaceDetails(sws_, coefficients, codec_.frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 coefficients, 0, 0, 1 << 16, 1 << 16);
        const int rowBytes = width_ * 3;
        if (rowBytes % 64 == 0) {
            uint8_t *dst[4] = {pixels, nullptr, nullptr, nullptr};
            int dstStride[4] = {rowBytes, 0, 0, 0};
            return sws_scale(sws_, codec_.frame->data, codec_.frame->linesize, 0, codec_.frame->height, dst,
                             dstStride) == height_;
        }
        // swscale's fast paths need aligned rows: other widths go through
        // rows of their own.
        const int stride = (rowBytes + 63) / 64 * 64;
        rows_.resize(static_cast<size_t>(stride) * height_ + 64);
        uint8_t *dst[4] = {rows_.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        if (sws_scale(sws_, codec_.frame->data, codec_.frame->linesize, 0, codec_.frame->height, dst, dstStride) !=
            height_)
            return false;
        for (int y = 0; y < height_; ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * rowBytes, rows_.data() + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(rowBytes));
        return true;
    }

    EsSource source_;
    std::shared_ptr<const VideoScan> scanned_;
    CodecUse codec_;
    SwsContext *sws_ = nullptr;
    std::vector<uint8_t> rows_;
    int32_t width_ = 0, height_ = 0;
    bool pending_ = false;  // codec_.frame holds a decoded frame not yet given
    bool drained_ = false;  // the decoder was told the stream ended
    int32_t restart_ = 0;   // the unit the decoder last started at
    int32_t nextFeed_ = 0;  // the next unit to hand the decoder
    int32_t want_ = 0;      // the frame (0-based, display order) the next Get gives
};

void TOVAErrorFuncSet(ErrorFunc fn)
{
    gLib.hook.Set(fn);
}

int32_t GetMPEGInfo(const char *name, int32_t *width, int32_t *height, int32_t *frames, int32_t *rateCode,
                    int32_t *bitRate, int32_t *mpeg2, int32_t *audio)
{
    if (!name) return 0;
    EsSource source;
    std::shared_ptr<const VideoScan> scanned;
    std::string error;
    const int opened = OpenVideo(name, source, scanned, error);
    if (opened < 0) return Fail(error);
    // A file without video is no failure of the library.
    if (opened == 0) return 0;
    const VideoScan &scan = *scanned;
    const SequenceInfo &seq = scan.Sequence;
    if (width) *width = seq.Width;
    if (height) *height = seq.Height;
    if (frames) *frames = static_cast<int32_t>(std::min<size_t>(scan.Order.DisplayToUnit.size(), INT32_MAX));
    if (rateCode) *rateCode = seq.RateCode;
    if (bitRate) *bitRate = static_cast<int32_t>(std::min<int64_t>(seq.BitRate, INT32_MAX));
    if (mpeg2) *mpeg2 = seq.Mpeg2 ? 1 : 0;
    if (audio) *audio = scan.SawAudio ? 1 : 0;
    return 1;
}

int32_t OpenMPEG(MPEGStream *record, const char *name, int32_t)
{
    if (!record || !name) return 0;
    *record = MPEGStream{};
    std::unique_ptr<Decoder> d(new (std::nothrow) Decoder);
    if (!d) return Fail("out of memory");
    if (!d->Open(name)) return 0;
    record->Width = d->Width();
    record->Height = d->Height();
    record->Frames = d->Frames();
    record->State = d.release();
    return 1;
}

int32_t SeekMPEG(MPEGStream *record, int32_t n)
{
    return record && record->State ? record->State->Seek(n) : 0;
}

int32_t GetMPEGFrame(MPEGStream *record, uint8_t *pixels)
{
    return record && record->State ? record->State->Get(pixels) : 0;
}

void CloseMPEG(MPEGStream *record)
{
    if (!record) return;
    delete record->State;
    *record = MPEGStream{};
}

}  // namespace rix::platform::mpegvdec
