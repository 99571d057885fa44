/*
 * Gives random access to the PCM of a coded stream by keeping a table of its frames and decoding
 * them one at a time. Open scans the file, or takes the scan kept in gLib, and sets up the codec.
 * Seek moves pos_ and, for a target out of easy reach, restarts the codec at an earlier next_. Get
 * then decodes until pcm_ covers pos_ and copies from there. Positions count decoded samples, the
 * sound running from the scan's Begin to its End. The free functions wrap a Decoder in MPAState,
 * and reading or seeking needs a successful OpenMPA first.
 */
#include "platform/mpeg/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/mpeg/audio_stream.h"

namespace rix::platform::mpegadec {

using namespace mpeg;

namespace {

// Shared by the whole process, so GetMPAInfo followed by OpenMPA on an unchanged file can do with
// one scan.
struct DecoderLibrary {
    ErrorHook hook;
    LastScan<AudioScan> last;
};
DecoderLibrary gLib;

// A seek lands this many coded frames early, and no nearer than these
// bytes of layer III data: the synthesis filters hold the last frame, the
// layer III bit reservoir up to 511 bytes of earlier frames.
constexpr int32_t PrerollFrames = 2, PrerollFramesLayer3 = 4;
constexpr int64_t PrerollBytesLayer3 = 2048;
// A short way ahead is decoded through rather than sought.
constexpr int64_t DecodeThroughFrames = 8;

int32_t Fail(const std::string &text)
{
    return gLib.hook.Fail("MPEG audio decoder: " + text);
}

// Fits 64-bit counts into the interface's 32-bit fields: a negative value becomes 0, a larger one
// INT32_MAX.
int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

}  // namespace

class Decoder {
public:
    ~Decoder()
    {
        swr_free(&swr_);
        av_channel_layout_uninit(&swrIn_);
    }

    // Needs an Open that returned 1; until then scanned_ may be null.
    const AudioScan &Scan() const { return *scanned_; }

    // Opens the file and reads its frames; with decode, also sets the
    // decoder up.
    int32_t Open(const std::string &name, bool decode)
    {
        std::string error = "no MPEG audio";
        // Taken before the file is read, so that a change made during the scan is not recorded as
        // already scanned.
        const FileStamp stamp = StampOf(name);
        const int opened = source_.Open(name, error);
        if (opened < 0) return Fail(error);
        // A file without MPEG audio is only a failure to open.
        bool found = false;
        if (opened > 0) {
            // The scan kept from the last reading of this very file serves.
            if ((scanned_ = gLib.last.Find(name))) {
                // ScanAudio would have selected the stream; with a kept scan the same one is
                // selected here by its id, since the frame table holds positions in that stream.
                found = source_.Select(EsKind::Audio, scanned_->StreamId);
            } else {
                auto fresh = std::make_shared<AudioScan>();
                found = ScanAudio(name, source_, *fresh, error);
                if (found) gLib.last.Keep(name, stamp, fresh);
                scanned_ = std::move(fresh);
            }
        }
        // Without decode the hook stays silent here, so GetMPAInfo can probe files that hold no
        // audio. A negative result of source_.Open is reported in both modes.
        if (!found) return decode ? Fail(error + ": " + name) : 0;
        if (!decode) return 1;
        const AudioScan &scan = *scanned_;
        const int32_t layer = scan.First.Layer;
        const AVCodecID id = layer == 1 ? AV_CODEC_ID_MP1 : layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
        const AVCodec *codec = avcodec_find_decoder(id);
        if (!codec_.Alloc(codec)) return Fail("out of memory");
        const int r = avcodec_open2(codec_.ctx, codec, nullptr);
        if (r < 0) return Fail("cannot start the decoder (" + AvErrorText(r) + ")");
        channels_ = scan.First.Channels;
        // Begin may lie past sample 0. Decoding still starts at frame 0, and Get passes over what
        // comes before Begin.
        pos_ = scan.Begin;
        return 1;
    }

    int32_t Seek(int32_t frame)
    {
        // Counted in 64 bits, as the product can exceed 32. With Begin 1105 and 1152 samples a
        // frame, frame 10 is sample 12625. A target equal to End is accepted, and Get then gives 0
        // samples.
        const int64_t target = Scan().Begin + int64_t{frame} * Scan().First.Samples;
        if (frame < 0 || target > Scan().End) return 0;
        pos_ = target;
        // The target is still in pcm_, even if it lies backwards. next_ already names the frame
        // after that buffer, so nothing else has to change.
        if (target >= pcmFirst_ && target < pcmFirst_ + pcmCount_) return 1;
        const std::vector<AudioFrame> &f = Scan().Frames;
        // The first sample the codec would produce next. A target before it needs a restart,
        // because the codec cannot run backwards.
        const int64_t ahead =
            next_ < static_cast<int32_t>(f.size()) ? f[static_cast<size_t>(next_)].First : Scan().Decoded;
        if (target >= ahead && target - ahead < DecodeThroughFrames * Scan().First.Samples) return 1;
        // The coded frame holding the target, and a start some frames before.
        auto it =
            std::upper_bound(f.begin(), f.end(), target, [](int64_t t, const AudioFrame &a) { return t < a.First; });
        int32_t start = static_cast<int32_t>(std::max<std::ptrdiff_t>(0, (it - f.begin()) - 1));
        const bool layer3 = Scan().First.Layer == 3;
        int64_t bytes = 0;
        for (int32_t back = 0; start > 0; ++back) {
            if (back >= (layer3 ? PrerollFramesLayer3 : PrerollFrames) && (!layer3 || bytes >= PrerollBytesLayer3))
                break;
            --start;
            bytes += f[static_cast<size_t>(start)].Size;
        }
        // The codec must forget the frames from the old place before it is fed from start. An
        // empty pcm_ range makes Get decode afresh instead of copying old samples.
        avcodec_flush_buffers(codec_.ctx);
        next_ = start;
        pcmCount_ = 0;
        return 1;
    }

    // Alternates between copying what pcm_ holds at pos_ and decoding the next frame. After a
    // seek, frames that end before pos_ are decoded and never copied, which is how the preroll is
    // dropped. Reaching End is a success with a smaller got; a read failure returns 0, but got
    // still tells the samples already placed.
    int32_t Get(uint8_t *buffer, int32_t count, int32_t *got)
    {
        int64_t given = 0;
        const int64_t bytesPer = int64_t{channels_} * 2;
        while (given < count && pos_ < Scan().End) {
            if (pos_ >= pcmFirst_ && pos_ < pcmFirst_ + pcmCount_) {
                // The smallest of what the caller still wants, what pcm_ still holds and what is
                // left before End, so that the encoder's padding is not given out.
                const int64_t n = std::min({int64_t{count} - given, pcmFirst_ + pcmCount_ - pos_, Scan().End - pos_});
                std::memcpy(buffer + given * bytesPer, pcm_.data() + (pos_ - pcmFirst_) * channels_,
                            static_cast<size_t>(n * bytesPer));
                given += n;
                pos_ += n;
                continue;
            }
            if (next_ >= static_cast<int32_t>(Scan().Frames.size())) break;
            if (!DecodeFrame(next_++)) {
                if (got) *got = Clamp32(given);
                return Fail("cannot read the stream");
            }
        }
        if (got) *got = Clamp32(given);
        return 1;
    }

private:
    // Decodes one coded frame into pcm_.  Its samples are exactly those the
    // frame stands for: a frame the decoder refuses becomes silence, so
    // that the frames after it keep their place.
    bool DecodeFrame(int32_t index)
    {
        // A false return means memory or reading failed. Data that the codec rejects still returns
        // true.
        const AudioFrame &f = Scan().Frames[static_cast<size_t>(index)];
        if (av_new_packet(codec_.pkt, f.Size) < 0) return false;
        if (!source_.ReadRange(f.Start.Es, f.Size, f.Start, codec_.pkt->data)) {
            av_packet_unref(codec_.pkt);
            return false;
        }
        // Zeroed before decoding, so whatever the codec does not fill stays silent and the length
        // always matches the frame table.
        pcm_.assign(static_cast<size_t>(f.Samples) * channels_, 0);
        pcmFirst_ = f.First;
        pcmCount_ = f.Samples;
        int64_t filled = 0;
        if (avcodec_send_packet(codec_.ctx, codec_.pkt) >= 0) {
            while (avcodec_receive_frame(codec_.ctx, codec_.frame) == 0) {
                filled += Convert(filled);
                av_frame_unref(codec_.frame);
            }
        }
        av_packet_unref(codec_.pkt);
        return true;
    }

    // Converts codec_.frame to interleaved 16-bit samples at pcm_ from sample at;
    // returns how many were placed.
    int64_t Convert(int64_t at)
    {
        // Output beyond the frame's own sample count has no place in pcm_ and would shift later
        // positions.
        const int64_t room = pcmCount_ - at;
        if (room <= 0 || codec_.frame->nb_samples <= 0) return 0;
        const auto format = static_cast<AVSampleFormat>(codec_.frame->format);
        // The converter is built at the first frame and again when the codec's format, rate or
        // layout changes. Its output keeps channels_, so a mono frame in a stream that began in
        // stereo is still written as two channels.
        if (!swr_ || format != swrFormat_ || codec_.frame->sample_rate != swrRate_ ||
            av_channel_layout_compare(&codec_.frame->ch_layout, &swrIn_) != 0) {
            AVChannelLayout out{};
            av_channel_layout_default(&out, channels_);
            swr_free(&swr_);
            // Input and output rates are equal, so only the sample format and channels are
            // converted and the sample count is kept.
            const int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, codec_.frame->sample_rate,
                                              &codec_.frame->ch_layout, format, codec_.frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&out);
            if (r < 0 || swr_init(swr_) < 0) {
                swr_free(&swr_);
                return 0;
            }
            swrFormat_ = format;
            swrRate_ = codec_.frame->sample_rate;
            av_channel_layout_uninit(&swrIn_);
            av_channel_layout_copy(&swrIn_, &codec_.frame->ch_layout);
        }
        auto *out = reinterpret_cast<uint8_t *>(pcm_.data() + at * channels_);
        const int n = swr_convert(swr_, &out, static_cast<int>(room),
                                  const_cast<const uint8_t **>(codec_.frame->extended_data), codec_.frame->nb_samples);
        return n > 0 ? n : 0;
    }

    EsSource source_;
    // Shared ownership keeps this scan alive when gLib.last moves on to another file.
    std::shared_ptr<const AudioScan> scanned_;
    CodecUse codec_;
    SwrContext *swr_ = nullptr;
    AVSampleFormat swrFormat_ = AV_SAMPLE_FMT_NONE;
    int swrRate_ = 0;
    AVChannelLayout swrIn_{};
    int32_t channels_ = 0;
    // The samples of the coded frame decoded last, from pcmFirst_ on.
    std::vector<int16_t> pcm_;
    // pcm_ covers samples pcmFirst_ up to, but not including, pcmFirst_ + pcmCount_; a count of 0
    // means it holds nothing usable.
    int64_t pcmFirst_ = 0, pcmCount_ = 0;
    int32_t next_ = 0;  // the next coded frame to decode
    int64_t pos_ = 0;   // the next sample to give, counted in the decoded stream
};

void TOVAErrorFuncSet(ErrorFunc fn)
{
    gLib.hook.Set(fn);
}

// Works from the scan alone and starts no codec. On a 0 return info is left as it was.
int32_t GetMPAInfo(const char *name, MpaInfo *info)
{
    if (!name || !info) return 0;
    Decoder d;
    if (!d.Open(name, false)) return 0;
    const AudioScan &s = d.Scan();
    std::memset(info, 0, sizeof *info);
    const AudioHeader &h = s.First;
    info->SampleRate = h.SampleRate;
    info->Channels = h.Channels;
    info->Bits = 16;
    info->BlockAlign = h.Channels * 2;
    info->SamplesPerFrame = h.Samples;
    info->CodedFrames = Clamp32(static_cast<int64_t>(s.Frames.size()));
    // AudioHeader numbers the versions 1, 2 and 25; here they become 1, 0 and 2.
    info->Version = h.Version == 1 ? 1 : h.Version == 2 ? 0 : 2;
    info->Layer = h.Layer;
    const int64_t total = s.End - s.Begin;
    info->TotalSamples = Clamp32(total);
    // Rounded up: 2500 samples in frames of 1152 make 3.
    info->Frames = Clamp32((total + h.Samples - 1) / h.Samples);
    // A constant rate as stated; a variable one as its mean.
    bool constant = true;
    // Mean rate is bits over playing time. At 44100 Hz, frames averaging 417 bytes per 1152
    // samples give 127.7, which the added 0.5 rounds to 128.
    int64_t bytes = 0;
    for (const AudioFrame &f : s.Frames) {
        constant = constant && f.BitRate == h.BitRate;
        bytes += f.Size;
    }
    if (constant)
        info->BitRate = h.BitRate;
    else if (s.Decoded > 0)
        info->BitRate =
            Clamp32(static_cast<int64_t>(static_cast<double>(bytes) * 8 * h.SampleRate / s.Decoded / 1000 + 0.5));
    return 1;
}

// The record is overwritten without being read, so it may be uninitialised, and a decoder still in
// it must be closed first. After a failed open Impl stays null, and the other calls then return 0
// or do nothing.
int32_t OpenMPA(MPAState *state, const char *name)
{
    if (!state || !name) return 0;
    *state = MPAState{};
    std::unique_ptr<Decoder> d(new (std::nothrow) Decoder);
    if (!d) return Fail("out of memory");
    if (!d->Open(name, true)) return 0;
    state->Channels = d->Scan().First.Channels;
    state->Impl = d.release();
    return 1;
}

int32_t SeekMPA(MPAState *state, int32_t frame)
{
    return state && state->Impl ? state->Impl->Seek(frame) : 0;
}

int32_t GetMPAData(MPAState *state, uint8_t *buffer, int32_t count, int32_t *got)
{
    if (got) *got = 0;
    if (!state || !state->Impl || !buffer || count < 0) return 0;
    return state->Impl->Get(buffer, count, got);
}

// The record is cleared after the delete, so closing twice does no harm.
void CloseMPA(MPAState *state)
{
    if (!state) return;
    delete state->Impl;
    *state = MPAState{};
}

}  // namespace rix::platform::mpegadec
