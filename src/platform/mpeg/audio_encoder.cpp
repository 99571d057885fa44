/*
 * Cuts PCM of any length into the codec's fixed frames and writes the coded packets to a file.
 * MPACreate checks the parameters, opens file and codec and hands an Encoder to the caller's
 * record. MPASave gathers samples in held_ and codes each whole frame; MPAClose pads the rest,
 * empties the codec and closes the file. Code and Drain are the one path from samples to file, so
 * packets are written in the order they were coded.
 */
#include "platform/mpeg/audio_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace rix::platform::mpegaenc {

using namespace mpeg;

namespace {

struct EncoderLibrary {
    ErrorHook hook;
};
EncoderLibrary gLib;

constexpr int32_t Rates[] = {32000, 44100, 48000, 16000, 22050, 24000};
constexpr int32_t ModeMono = 3;

int32_t Fail(const std::string &text)
{
    return gLib.hook.Fail("MPEG audio encoder: " + text);
}

}  // namespace

class Encoder {
public:
    int32_t Create(const std::string &name, const MpaEncParams &p)
    {
        // Checked before the file is opened, so refused parameters leave the disk untouched.
        if (p.Layer != 2 || std::find(std::begin(Rates), std::end(Rates), p.SampleRate) == std::end(Rates) ||
            p.Mode < 0 || p.Mode > ModeMono || p.BitRate <= 0)
            return Fail("parameters not supported");
        std::string error;
        if (!file_.Open(name, true, error)) return Fail(error);
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!codec_.Alloc(codec)) return Fail("out of memory");
        // Modes 0 to 2 all take two interleaved channels; only mode 3 takes one.
        channels_ = p.Mode == ModeMono ? 1 : 2;
        codec_.ctx->sample_rate = p.SampleRate;
        codec_.ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&codec_.ctx->ch_layout, channels_);
        codec_.ctx->bit_rate = int64_t{p.BitRate} * 1000;
        const int r = avcodec_open2(codec_.ctx, codec, nullptr);
        if (r < 0) return Fail("cannot start the encoder (" + AvErrorText(r) + ")");
        // Known only once the codec is open: an MP2 frame has 1152 samples per channel. The one
        // frame buffer allocated below is reused for the whole file.
        frameSamples_ = codec_.ctx->frame_size;
        codec_.frame->format = AV_SAMPLE_FMT_S16;
        codec_.frame->nb_samples = frameSamples_;
        codec_.frame->sample_rate = p.SampleRate;
        if (av_channel_layout_copy(&codec_.frame->ch_layout, &codec_.ctx->ch_layout) < 0 ||
            av_frame_get_buffer(codec_.frame, 0) < 0)
            return Fail("out of memory");
        return 1;
    }

    // count is in samples per channel. 3000 stereo samples added to an empty held_ code two frames
    // of 1152 and leave 696 for the next call. A count of 0 or less succeeds without looking at
    // samples.
    int32_t Save(const int16_t *samples, int32_t count)
    {
        if (count <= 0) return 1;
        if (!samples) return Fail("no samples");
        held_.insert(held_.end(), samples, samples + int64_t{count} * channels_);
        const size_t frame = static_cast<size_t>(frameSamples_) * channels_;
        size_t used = 0;
        while (held_.size() - used >= frame) {
            if (!Code(held_.data() + used)) return 0;
            used += frame;
        }
        // Removed once after the loop, so the remainder is moved to the front a single time per
        // call.
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
        return 1;
    }

    int32_t Close()
    {
        int32_t ok = 1;
        // After a successful Save less than one frame is left, so the resize only adds zeros. With
        // nothing held, no silent frame is added.
        if (!held_.empty()) {
            held_.resize(static_cast<size_t>(frameSamples_) * channels_, 0);
            ok = Code(held_.data());
        }
        if (ok) {
            // A null frame tells the codec that the input has ended, and Drain then fetches the
            // packets it still holds.
            avcodec_send_frame(codec_.ctx, nullptr);
            ok = Drain();
        }
        // The file is closed even when coding failed, and a failed close makes the whole call
        // fail.
        if (!file_.Close()) return Fail("cannot complete the file");
        return ok;
    }

private:
    int32_t Code(const int16_t *samples)
    {
        // The codec may still hold a reference to the buffer from the last call; this gives the
        // frame its own copy before it is overwritten.
        if (av_frame_make_writable(codec_.frame) < 0) return Fail("out of memory");
        std::memcpy(codec_.frame->data[0], samples, static_cast<size_t>(frameSamples_) * channels_ * sizeof(int16_t));
        // Time stamps count samples per channel: 0, 1152, 2304 and so on.
        codec_.frame->pts = coded_;
        coded_ += frameSamples_;
        const int r = avcodec_send_frame(codec_.ctx, codec_.frame);
        if (r < 0) return Fail("cannot code (" + AvErrorText(r) + ")");
        return Drain();
    }

    int32_t Drain()
    {
        std::string error;
        return WriteCoded(codec_.ctx, codec_.pkt, file_, error) ? 1 : Fail(error);
    }

    TrackedIo file_;
    CodecUse codec_;
    int32_t channels_ = 0;
    int32_t frameSamples_ = 0;
    int64_t coded_ = 0;
    std::vector<int16_t> held_;  // samples short of a whole frame
};

void TOVAErrorFuncSet(ErrorFunc fn)
{
    gLib.hook.Set(fn);
}

// Impl is set only on success; on failure the unique_ptr frees the half-made encoder.
int32_t MPACreate(MPAState *state, const char *name, const MpaEncParams *params)
{
    if (!state || !name || !params) return 0;
    state->Impl = nullptr;
    std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
    if (!e) return Fail("out of memory");
    if (!e->Create(name, *params)) return 0;
    state->Impl = e.release();
    return 1;
}

int32_t MPASave(MPAState *state, const int16_t *samples, int32_t count)
{
    return state && state->Impl ? state->Impl->Save(samples, count) : 0;
}

// Impl is detached first, so a second close returns 0 and does not touch the freed encoder.
int32_t MPAClose(MPAState *state)
{
    if (!state || !state->Impl) return 0;
    std::unique_ptr<Encoder> e(state->Impl);
    state->Impl = nullptr;
    return e->Close();
}

}  // namespace rix::platform::mpegaenc
