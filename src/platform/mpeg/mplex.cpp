/*
 * Scans a video and an audio elementary stream, then interleaves their frames into one system
 * stream through libavformat. Both scans finish before the output is created, since the stream
 * parameters and the times come from them. The main loop compares the decoding times of the next
 * video unit and the next audio frame, and Write copies the earlier one from its source into a
 * packet for the muxer. Times are worked out in Clock units. Any failure returns 0, and the
 * destructors release what is held.
 */
#include "platform/mpeg/mplex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <string>
#include <vector>

#include "platform/mpeg/audio_stream.h"
#include "platform/mpeg/mpeg_io.h"
#include "platform/mpeg/video_stream.h"

namespace rix::platform::mplex {

using namespace mpeg;

namespace {

enum : int32_t { modeMpeg1 = 0, modeMpeg2 = 2 };
constexpr AVRational Clock{1, 90000};

// The muxer's context, freed with the function that made it.
struct Output {
    AVFormatContext *fc = nullptr;
    AVPacket *pkt = nullptr;
    // Declared after the TrackedIo in mpg_mplex, so it is destroyed first. avformat_free_context
    // leaves the custom pb alone, and the TrackedIo frees that itself.
    ~Output()
    {
        av_packet_free(&pkt);
        avformat_free_context(fc);
    }
};

AVStream *AddVideo(AVFormatContext *fc, const SequenceInfo &seq)
{
    AVStream *st = avformat_new_stream(fc, nullptr);
    if (!st) return nullptr;
    st->time_base = Clock;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = seq.Mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO;
    par->width = seq.Width;
    par->height = seq.Height;
    par->bit_rate = seq.BitRate;
    // The muxer sizes its buffers and its rate by the decoder's buffer.
    size_t size = 0;
    AVCPBProperties *props = av_cpb_properties_alloc(&size);
    if (!props) return nullptr;
    props->max_bitrate = seq.BitRate;
    props->avg_bitrate = seq.BitRate;
    props->buffer_size = seq.VbvBits;
    // On success the stream owns props and frees it with the context. On failure it is still ours,
    // hence the av_free.
    if (av_stream_add_side_data(st, AV_PKT_DATA_CPB_PROPERTIES, reinterpret_cast<uint8_t *>(props), size) < 0) {
        av_free(props);
        return nullptr;
    }
    return st;
}

AVStream *AddAudio(AVFormatContext *fc, const AudioHeader &h)
{
    AVStream *st = avformat_new_stream(fc, nullptr);
    if (!st) return nullptr;
    st->time_base = Clock;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = h.Layer == 1 ? AV_CODEC_ID_MP1 : h.Layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
    par->sample_rate = h.SampleRate;
    av_channel_layout_default(&par->ch_layout, h.Channels);
    // The header gives kilobits: 128 becomes 128000. The free format's 0 stays 0.
    par->bit_rate = int64_t{h.BitRate} * 1000;
    par->frame_size = h.Samples;
    return st;
}

bool Write(Output &out, EsSource &source, const EsMark &start, int64_t size, AVStream *st, int64_t pts, int64_t dts,
           bool key)
{
    AVPacket *pkt = out.pkt;
    if (size <= 0 || av_new_packet(pkt, static_cast<int>(size)) < 0) return false;
    // start serves twice: its Es is where the bytes begin, and the whole mark is the way back if
    // the reader has passed them. The first read after a scan usually needs that; later ones run
    // forward.
    if (!source.ReadRange(start.Es, size, start, pkt->data)) {
        av_packet_unref(pkt);
        return false;
    }
    pkt->stream_index = st->index;
    // avformat_write_header may replace a stream's time base, so times in Clock units are
    // converted to whatever the stream has now.
    pkt->pts = av_rescale_q(pts, Clock, st->time_base);
    pkt->dts = av_rescale_q(dts, Clock, st->time_base);
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    // The muxer takes the packet over, written or not.
    return av_interleaved_write_frame(out.fc, pkt) >= 0;
}

}  // namespace

int32_t mpg_mplex(const char *output, const char *video, const char *audio, int32_t, int32_t mode)
{
    if (!output || !video || !audio || (mode != modeMpeg1 && mode != modeMpeg2)) return 0;
    std::string error;
    EsSource vsrc, asrc;
    VideoScan vscan;
    AudioScan ascan;
    if (vsrc.Open(video, error) <= 0 || vsrc.Kind() != Container::VideoEs || !ScanVideo(vsrc, vscan, error)) return 0;
    if (asrc.Open(audio, error) <= 0 || asrc.Kind() != Container::AudioEs || !ScanAudio(audio, asrc, ascan, error))
        return 0;

    TrackedIo file;
    // Created only once both inputs have been accepted, so a refused input does not touch the
    // output file.
    if (!file.Open(output, true, error)) return 0;
    Output out;
    if (avformat_alloc_output_context2(&out.fc, nullptr, mode == modeMpeg2 ? "vob" : "mpeg", nullptr) < 0) return 0;
    out.pkt = av_packet_alloc();
    if (!out.pkt) return 0;
    out.fc->pb = file.Io();
    AVStream *vs = AddVideo(out.fc, vscan.Sequence);
    AVStream *as = vs ? AddAudio(out.fc, ascan.First) : nullptr;
    if (!as || avformat_write_header(out.fc, nullptr) < 0) return 0;

    // Both streams start one frame in, so that every frame's decoding time
    // comes before its presentation.
    const FrameRate fr = RateOfCode(vscan.Sequence.RateCode);
    const AVRational frameTime{fr.Den, fr.Num};
    const AVRational sampleTime{1, ascan.First.SampleRate};
    // At 25 frames per second frameTime is 1/25 and lead is 3600 ticks.
    const int64_t lead = av_rescale_q(1, frameTime, Clock);
    const std::vector<VideoUnit> &units = vscan.Units;
    const std::vector<AudioFrame> &frames = ascan.Frames;
    size_t u = 0, a = 0;
    for (;;) {
        // Frames no decoder shows are left out.
        while (u < units.size() && vscan.Order.UnitToDisplay[u] < 0) ++u;
        const bool haveVideo = u < units.size(), haveAudio = a < frames.size();
        if (!haveVideo && !haveAudio) break;
        // A stream that has run out gets INT64_MAX and loses the comparison, which lets the other
        // run to its end. Both cannot run out here, because the loop has ended by then.
        const int64_t vdts = haveVideo ? av_rescale_q(static_cast<int64_t>(u), frameTime, Clock) : INT64_MAX;
        const int64_t adts = haveAudio ? lead + av_rescale_q(frames[a].First, sampleTime, Clock) : INT64_MAX;
        // Ties go to the video. With 25 frames per second and 1152 samples at 48000 Hz, video
        // falls at 0, 3600, 7200 and audio at 3600, 5760, 7920, so the order is two video units,
        // two audio frames, then video again.
        if (vdts <= adts) {
            const VideoUnit &v = units[u];
            // The added frame keeps reordered pictures from being shown before they are decoded.
            // Units displayed as 0, 3, 1, 2 at 25 frames per second are decoded at 0, 3600, 7200,
            // 10800 and shown at 3600, 14400, 7200, 10800.
            const int64_t pts = av_rescale_q(vscan.Order.UnitToDisplay[u] + 1, frameTime, Clock);
            if (!Write(out, vsrc, v.Start, v.Size, vs, pts, vdts, v.Type == picI)) return 0;
            ++u;
        } else {
            const AudioFrame &f = frames[a];
            if (!Write(out, asrc, f.Start, f.Size, as, adts, adts, true)) return 0;
            ++a;
        }
    }
    // The trailer sends out packets the muxer still holds for interleaving, so it must come before
    // Close, which flushes the last bytes and tells whether they all reached the file.
    if (av_write_trailer(out.fc) < 0) return 0;
    return file.Close() ? 1 : 0;
}

}  // namespace rix::platform::mplex
