#include "platform/acm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/kernel.h"

namespace rix::platform {

namespace {

enum : int32_t { locLibraries = 1901 };

// Frames handed to the resampler per call: keeps scratch buffers small and
// every count far inside int.
constexpr int64_t ChunkFrames = 8192;

// PCM frames of a layer III packet: what a decoder may still hold.
constexpr int64_t Mp3Allowance = 2 * 1152;

enum class SrcKind { Pcm, Float, Codec };

struct SourceInfo {
    SrcKind kind = SrcKind::Pcm;
    uint16_t tag = 0;  // effective tag
    AVCodecID codec = AV_CODEC_ID_NONE;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t blockAlign = 0;
    int32_t bytes = 0;  // bytes per sample (PCM and float)
    int32_t bits = 0;
    int64_t framesPerBlock = 0;  // fixed-block codecs; 0 for layer III
    uint32_t avgBytes = 0;
    const uint8_t *extra = nullptr;
    int32_t extraSize = 0;
};

struct DestInfo {
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bytes = 0;  // 1, 2, 3 or 4
    int32_t blockAlign = 0;
    // What the resampler delivers: S32 for 24-bit output and S16 for 8-bit
    // output, which are packed afterwards (8 bits rounded, not cut).
    AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
};

uint32_t U32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

const uint8_t *ExtraOf(const RixWaveFormat *fmt)
{
    return reinterpret_cast<const uint8_t *>(fmt) + sizeof(RixWaveFormat);
}

// The tail shared by every sub-format identifier of an extensible format.
constexpr uint8_t GuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Process-wide state of the stand-in.
struct AcmState {
    std::once_flag quiet;
};
AcmState gAcm;

// FFmpeg's libraries are loaded on first use: one that is missing is a
// failure of the call with the loader's message.
void RequireCodecLibrary_(const char *name)
{
    std::string why;
    if (!CodecLibraryReady(name, why)) ErrRaiseText(ecMessage, why, locLibraries);
}

void QuietLibraries()
{
    // A library inside a host does not print; keep a level the host chose.
    std::call_once(gAcm.quiet, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    });
}

bool DecoderExists(AVCodecID id)
{
    // Without FFmpeg's libraries no compressed sound decodes (opening a
    // stream then says why).
    std::string why;
    if (!CodecLibraryReady("libavcodec", why)) return false;
    return avcodec_find_decoder(id) != nullptr;
}

bool ParseSource(const RixWaveFormat *f, SourceInfo &s)
{
    if (!f) return false;
    s = SourceInfo{};
    s.tag = acmEffectiveTag(f);
    s.channels = f->nChannels;
    s.rate = static_cast<int32_t>(std::min<uint32_t>(f->nSamplesPerSec, INT32_MAX));
    s.blockAlign = f->nBlockAlign;
    s.bits = f->wBitsPerSample;
    s.avgBytes = f->nAvgBytesPerSec;
    s.extra = ExtraOf(f);
    s.extraSize = f->cbSize;
    if (s.channels < 1 || s.channels > acmMaxChannels) return false;
    if (f->nSamplesPerSec < 1 || f->nSamplesPerSec > acmMaxRate) return false;
    if (s.blockAlign < 1) return false;
    switch (s.tag) {
    case WAVE_FORMAT_PCM:
        if (s.blockAlign % s.channels != 0) return false;
        s.kind = SrcKind::Pcm;
        s.bytes = s.blockAlign / s.channels;
        if (s.bytes < 1 || s.bytes > 4 || s.bits < 1 || s.bits > s.bytes * 8) return false;
        return true;
    case WAVE_FORMAT_IEEE_FLOAT:
        if (s.blockAlign % s.channels != 0) return false;
        s.kind = SrcKind::Float;
        s.bytes = s.blockAlign / s.channels;
        return s.bytes == 4 || s.bytes == 8;
    case WAVE_FORMAT_ADPCM:
        // A block starts with 7 header bytes per channel holding two samples.
        if (s.channels > 2 || s.blockAlign <= 7 * s.channels) return false;
        s.codec = AV_CODEC_ID_ADPCM_MS;
        s.framesPerBlock = 2 + static_cast<int64_t>(s.blockAlign - 7 * s.channels) * 2 / s.channels;
        break;
    case WAVE_FORMAT_IMA_ADPCM:
        // 4 header bytes per channel holding one sample, then groups of
        // 4 bytes per channel.
        if (s.channels > 2 || s.bits < 2 || s.bits > 5 || s.blockAlign <= 4 * s.channels) return false;
        s.codec = AV_CODEC_ID_ADPCM_IMA_WAV;
        s.framesPerBlock = 1 + static_cast<int64_t>(s.blockAlign - 4 * s.channels) / (s.bits * s.channels) * 8;
        break;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
        if (s.blockAlign != s.channels) return false;
        s.codec = s.tag == WAVE_FORMAT_MULAW ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_PCM_ALAW;
        s.framesPerBlock = 1;
        break;
    case WAVE_FORMAT_GSM610:
        if (s.channels != 1 || s.blockAlign != 65) return false;
        s.codec = AV_CODEC_ID_GSM_MS;
        s.framesPerBlock = 320;
        break;
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3: {
        static constexpr uint32_t Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (s.channels > 2 || std::find(std::begin(Rates), std::end(Rates), f->nSamplesPerSec) == std::end(Rates))
            return false;
        // The size estimate needs a plausible data rate (8 to 640 kbit/s).
        if (s.avgBytes < 1000 || s.avgBytes > 80000) return false;
        s.codec = s.tag == WAVE_FORMAT_MPEG ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
        s.framesPerBlock = 0;
        break;
    }
    default:
        return false;
    }
    s.kind = SrcKind::Codec;
    return DecoderExists(s.codec);
}

bool ParseDest(const RixWaveFormat *f, DestInfo &d)
{
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
    d.channels = f->nChannels;
    d.rate = static_cast<int32_t>(f->nSamplesPerSec);
    if (d.channels < 1 || d.channels > acmMaxChannels) return false;
    if (f->nSamplesPerSec < 1 || f->nSamplesPerSec > acmMaxRate) return false;
    switch (f->wBitsPerSample) {
    case 8:
        d.bytes = 1;
        d.swrFormat = AV_SAMPLE_FMT_S16;
        break;  // rounded to 8 bits afterwards
    case 16:
        d.bytes = 2;
        d.swrFormat = AV_SAMPLE_FMT_S16;
        break;
    case 24:
        d.bytes = 3;
        d.swrFormat = AV_SAMPLE_FMT_S32;
        break;
    case 32:
        d.bytes = 4;
        d.swrFormat = AV_SAMPLE_FMT_S32;
        break;
    default:
        return false;
    }
    d.blockAlign = d.channels * d.bytes;
    return f->nBlockAlign == d.blockAlign;
}

AVSampleFormat PcmSwrFormat(const SourceInfo &s)
{
    if (s.kind == SrcKind::Float) return s.bytes == 4 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
    switch (s.bytes) {
    case 1:
        return AV_SAMPLE_FMT_U8;
    case 2:
        return AV_SAMPLE_FMT_S16;
    default:
        return AV_SAMPLE_FMT_S32;  // 24-bit samples are widened first
    }
}

// Where converted frames go: the caller's destination block.
struct Out {
    uint8_t *data;
    int64_t capFrames;
    int64_t frames;
    int64_t Room() const { return capFrames - frames; }
};

}  // namespace

struct AcmStream {
    SourceInfo src;
    DestInfo dst;

    // Resampling and format stage.
    SwrContext *swr = nullptr;
    AVSampleFormat swrInFormat = AV_SAMPLE_FMT_NONE;
    int32_t swrInChannels = 0;
    int32_t swrInRate = 0;
    bool resampling = false;
    int64_t framesIn = 0;    // frames given to the stage since it was set up
    int64_t framesOut = 0;   // frames taken out of it
    bool finishing = false;  // an end pass has begun: decoder drained, resampler flushing
    bool ended = false;      // the sound has been delivered to its last frame

    // Decoding stage.
    AVCodecContext *dec = nullptr;
    AVCodecParserContext *parser = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    bool decoderStarted = false;

    std::vector<uint8_t> packetBuf;   // a source piece with the padding the decoders read ahead
    std::vector<uint8_t> inScratch;   // widened 24-bit input
    std::vector<uint8_t> outScratch;  // 32-bit output before packing to 24 bits
    int32_t prepared = 0;

    // Only what was made is freed: a PCM stream never needs the decoders'
    // library, which is then never loaded.
    ~AcmStream()
    {
        if (swr) swr_free(&swr);
        if (parser) av_parser_close(parser);
        if (dec) avcodec_free_context(&dec);
        if (packet) av_packet_free(&packet);
        if (frame) av_frame_free(&frame);
    }
};

namespace {

bool OpenDecoder(AcmStream &s)
{
    const AVCodec *codec = avcodec_find_decoder(s.src.codec);
    if (!codec) return false;
    s.dec = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.dec || !s.packet || !s.frame) return false;
    s.dec->sample_rate = s.src.rate;
    av_channel_layout_default(&s.dec->ch_layout, s.src.channels);
    s.dec->block_align = s.src.blockAlign;
    s.dec->bits_per_coded_sample = s.src.bits;
    s.dec->bit_rate = static_cast<int64_t>(s.src.avgBytes) * 8;
    if (s.src.extraSize > 0) {
        s.dec->extradata =
            static_cast<uint8_t *>(av_mallocz(static_cast<size_t>(s.src.extraSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!s.dec->extradata) return false;
        std::memcpy(s.dec->extradata, s.src.extra, static_cast<size_t>(s.src.extraSize));
        s.dec->extradata_size = s.src.extraSize;
    }
    if (avcodec_open2(s.dec, codec, nullptr) < 0) return false;
    if (s.src.codec == AV_CODEC_ID_MP3 || s.src.codec == AV_CODEC_ID_MP2) {
        s.parser = av_parser_init(s.src.codec);
        if (!s.parser) return false;
    }
    return true;
}

// The length of the resampling filter, in output samples.
constexpr int32_t ResampleTaps = 64;

// Sets the stage up for input of this shape; a stage already set up for it
// is kept (with its history).
bool ConfigureStage(AcmStream &s, AVSampleFormat inFormat, int32_t inChannels, int32_t inRate)
{
    if (s.swr && s.swrInFormat == inFormat && s.swrInChannels == inChannels && s.swrInRate == inRate) return true;
    swr_free(&s.swr);
    s.framesIn = s.framesOut = 0;
    if (inChannels < 1 || inChannels > acmMaxChannels || inRate < 1) return false;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, s.dst.channels);
    const int rc =
        swr_alloc_set_opts2(&s.swr, &outLayout, s.dst.swrFormat, s.dst.rate, &inLayout, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !s.swr) return false;
    // Rate changes with a long windowed-sinc filter: as clean as sox's own
    // high-quality conversion, where the library's default filter leaves
    // images above the old band near -36 dB.
    if (inRate != s.dst.rate) {
        av_opt_set_int(s.swr, "filter_size", ResampleTaps, 0);
        av_opt_set_int(s.swr, "phase_shift", 12, 0);
        av_opt_set_double(s.swr, "cutoff", 0.94, 0);
        av_opt_set_int(s.swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
        av_opt_set_int(s.swr, "kaiser_beta", 10, 0);
    }
    const int32_t outChannels = s.dst.channels;
    if (inChannels != outChannels) {
        // Mono is spread to every channel and every channel contributes
        // equally to mono; other counts use the library's standard mix
        // where it knows the layouts and keep the common channels otherwise.
        const bool standard = inChannels <= 8 && outChannels <= 8;
        if (inChannels == 1 || outChannels == 1 || !standard) {
            std::vector<double> matrix(static_cast<size_t>(inChannels) * static_cast<size_t>(outChannels), 0.0);
            for (int32_t o = 0; o < outChannels; ++o) {
                for (int32_t i = 0; i < inChannels; ++i) {
                    double v = 0;
                    if (inChannels == 1)
                        v = 1.0;
                    else if (outChannels == 1)
                        v = 1.0 / inChannels;
                    else if (i == o)
                        v = 1.0;
                    matrix[static_cast<size_t>(o) * static_cast<size_t>(inChannels) + static_cast<size_t>(i)] = v;
                }
            }
            if (swr_set_matrix(s.swr, matrix.data(), inChannels) < 0) return false;
        }
    }
    if (swr_init(s.swr) < 0) {
        swr_free(&s.swr);
        return false;
    }
    s.swrInFormat = inFormat;
    s.swrInChannels = inChannels;
    s.swrInRate = inRate;
    s.resampling = inRate != s.dst.rate;
    return true;
}

// 16-bit samples to unsigned 8 bits, rounded to the nearest step.
void Pack8(const uint8_t *from, uint8_t *to, int64_t samples)
{
    const auto *s = reinterpret_cast<const int16_t *>(from);
    for (int64_t i = 0; i < samples; ++i) {
        const int32_t v = std::min<int32_t>(s[i] + 128, 32767);
        to[i] = static_cast<uint8_t>((v >> 8) + 128);
    }
}

void Pack24(const uint8_t *from, uint8_t *to, int64_t samples)
{
    for (int64_t i = 0; i < samples; ++i) {
        to[0] = from[1];
        to[1] = from[2];
        to[2] = from[3];
        from += 4;
        to += 3;
    }
}

// One call of the stage: in null flushes the resampler, a count of 0 with
// input drains what the stage holds.  Returns false on a library failure.
bool StageCall(AcmStream &s, const uint8_t **in, int32_t count, Out &out, int64_t limit)
{
    int64_t room = std::min(out.Room(), limit);
    room = std::max<int64_t>(0, std::min<int64_t>(room, INT_MAX / 8));
    int got = 0;
    if (s.dst.bytes == 2 || s.dst.bytes == 4) {
        uint8_t *target = out.data + out.frames * s.dst.blockAlign;
        got = swr_convert(s.swr, &target, static_cast<int>(room), in, count);
    } else {
        const int bound = swr_get_out_samples(s.swr, count);
        if (bound < 0) return false;
        room = std::min<int64_t>(room, bound);
        const size_t width = s.dst.bytes == 1 ? 2 : 4;
        const size_t need = static_cast<size_t>(room) * static_cast<size_t>(s.dst.channels) * width;
        if (s.outScratch.size() < need) s.outScratch.resize(need);
        uint8_t *target = s.outScratch.data();
        got = swr_convert(s.swr, &target, static_cast<int>(room), in, count);
        uint8_t *to = out.data + out.frames * s.dst.blockAlign;
        const int64_t samples = static_cast<int64_t>(std::max(got, 0)) * s.dst.channels;
        if (s.dst.bytes == 1)
            Pack8(s.outScratch.data(), to, samples);
        else
            Pack24(s.outScratch.data(), to, samples);
    }
    if (got < 0) return false;
    out.frames += got;
    s.framesOut += got;
    if (in) s.framesIn += count;
    return true;
}

// Frames the stage may still deliver over the whole sound.
int64_t StageLimit(const AcmStream &s)
{
    if (!s.swr) return 0;
    if (!s.resampling) return INT64_MAX;
    return s.framesIn * s.dst.rate / s.swrInRate - s.framesOut;
}

bool StageDrain(AcmStream &s, Out &out)
{
    if (!s.swr) return true;
    const uint8_t *none[1] = {reinterpret_cast<const uint8_t *>(&s)};
    while (out.Room() > 0) {
        const int64_t before = out.frames;
        if (!StageCall(s, none, 0, out, StageLimit(s))) return false;
        if (out.frames == before) break;
    }
    return true;
}

bool StagePush(AcmStream &s, const uint8_t **in, int32_t count, Out &out)
{
    // Never more than the whole sound may give; the resampler keeps the rest.
    const int64_t limit = s.resampling ? (s.framesIn + count) * s.dst.rate / s.swrInRate - s.framesOut : INT64_MAX;
    return StageCall(s, in, count, out, limit);
}

// The end of a sound begins: silence after the last frame lets the
// resampler's filter reach the final frames even of a very short sound.
bool StageFinishBegin(AcmStream &s)
{
    if (!s.swr || !s.resampling) return true;
    const int32_t factor = (s.swrInRate + s.dst.rate - 1) / s.dst.rate;
    return swr_inject_silence(s.swr, 64 + ResampleTaps * factor) >= 0;
}

// Delivers what the stage still holds at the end of a sound, up to the exact
// count of a rate change.  pending is set when output did not fit.
bool StageFinishDrain(AcmStream &s, Out &out, bool &pending)
{
    pending = false;
    if (!s.swr) return true;
    if (!s.resampling) {
        if (!StageDrain(s, out)) return false;
        pending = out.Room() == 0 && swr_get_out_samples(s.swr, 0) > 0;
        return true;
    }
    int64_t wanted = s.framesIn * s.dst.rate / s.swrInRate - s.framesOut;
    while (wanted > 0 && out.Room() > 0) {
        const int64_t before = out.frames;
        if (!StageCall(s, nullptr, 0, out, std::min<int64_t>(wanted, ChunkFrames))) return false;
        if (out.frames == before) break;
        wanted -= out.frames - before;
    }
    pending = wanted > 0 && out.Room() == 0;
    return true;
}

bool PushFrame(AcmStream &s, AVFrame *f, Out &out)
{
    if (f->nb_samples <= 0) return true;
    if (!ConfigureStage(s, static_cast<AVSampleFormat>(f->format), f->ch_layout.nb_channels, f->sample_rate))
        return false;
    return StagePush(s, const_cast<const uint8_t **>(f->extended_data), f->nb_samples, out);
}

bool ReceiveFrames(AcmStream &s, Out &out)
{
    for (;;) {
        const int rc = avcodec_receive_frame(s.dec, s.frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return true;  // a damaged packet yields nothing
        const bool ok = PushFrame(s, s.frame, out);
        av_frame_unref(s.frame);
        if (!ok) return false;
    }
}

bool DecodePacket(AcmStream &s, const uint8_t *data, int32_t size, Out &out)
{
    s.packet->data = const_cast<uint8_t *>(data);
    s.packet->size = size;
    int rc = avcodec_send_packet(s.dec, s.packet);
    if (rc == AVERROR(EAGAIN)) {
        if (!ReceiveFrames(s, out)) return false;
        rc = avcodec_send_packet(s.dec, s.packet);
    }
    s.packet->data = nullptr;
    s.packet->size = 0;
    // A packet the decoder rejects is skipped: the sound gets shorter.
    return ReceiveFrames(s, out);
}

// Copies a piece into the padded packet buffer.
const uint8_t *Padded(AcmStream &s, const uint8_t *data, size_t size)
{
    const size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (s.packetBuf.size() < need) s.packetBuf.resize(need);
    std::memcpy(s.packetBuf.data(), data, size);
    std::memset(s.packetBuf.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return s.packetBuf.data();
}

bool DecodeSource(AcmStream &s, const uint8_t *src, int64_t bytes, Out &out)
{
    s.decoderStarted = s.decoderStarted || bytes > 0;
    if (s.parser) {
        const uint8_t *data = Padded(s, src, static_cast<size_t>(bytes));
        int64_t left = bytes;
        while (left > 0) {
            uint8_t *pkt = nullptr;
            int pktSize = 0;
            const int used =
                av_parser_parse2(s.parser, s.dec, &pkt, &pktSize, data,
                                 static_cast<int>(std::min<int64_t>(left, INT_MAX)), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            data += used;
            left -= used;
            if (pktSize > 0 && !DecodePacket(s, pkt, pktSize, out)) return false;
            if (used == 0 && pktSize == 0) break;
        }
        return true;
    }
    // Fixed blocks: one block per packet; the sample codecs take runs of frames.
    const int64_t block = s.src.blockAlign;
    const int64_t perPacket = s.src.framesPerBlock == 1 ? std::max<int64_t>(1, 4096 / block) * block : block;
    for (int64_t at = 0; at + block <= bytes; at += perPacket) {
        const int64_t n = std::min(perPacket, (bytes - at) / block * block);
        const uint8_t *p = Padded(s, src + at, static_cast<size_t>(n));
        if (!DecodePacket(s, p, static_cast<int32_t>(n), out)) return false;
    }
    return true;
}

bool DecodeEnd(AcmStream &s, Out &out)
{
    if (!s.decoderStarted) return true;
    if (s.parser) {
        uint8_t *pkt = nullptr;
        int pktSize = 0;
        av_parser_parse2(s.parser, s.dec, &pkt, &pktSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (pktSize > 0 && !DecodePacket(s, pkt, pktSize, out)) return false;
    }
    if (avcodec_send_packet(s.dec, nullptr) >= 0 && !ReceiveFrames(s, out)) return false;
    return true;
}

bool ConvertPcm(AcmStream &s, const uint8_t *src, int64_t frames, Out &out)
{
    if (!ConfigureStage(s, PcmSwrFormat(s.src), s.src.channels, s.src.rate)) return false;
    const int64_t ba = s.src.blockAlign;
    for (int64_t at = 0; at < frames; at += ChunkFrames) {
        const int64_t n = std::min(ChunkFrames, frames - at);
        const uint8_t *p = src + at * ba;
        if (s.src.kind == SrcKind::Pcm && s.src.bytes == 3) {
            const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(s.src.channels);
            if (s.inScratch.size() < samples * 4) s.inScratch.resize(samples * 4);
            uint8_t *w = s.inScratch.data();
            for (size_t i = 0; i < samples; ++i, p += 3, w += 4) {
                w[0] = 0;
                w[1] = p[0];
                w[2] = p[1];
                w[3] = p[2];
            }
            p = s.inScratch.data();
        }
        const uint8_t *planes[1] = {p};
        if (!StagePush(s, planes, static_cast<int32_t>(n), out)) return false;
    }
    return true;
}

void ResetStream(AcmStream &s)
{
    swr_free(&s.swr);
    s.swrInFormat = AV_SAMPLE_FMT_NONE;
    s.swrInChannels = s.swrInRate = 0;
    s.framesIn = s.framesOut = 0;
    s.ended = s.finishing = false;
    if (s.dec && s.decoderStarted) {
        avcodec_flush_buffers(s.dec);
        if (s.parser) {
            av_parser_close(s.parser);
            s.parser = av_parser_init(s.src.codec);
        }
    }
    s.decoderStarted = false;
}

// Source frames a number of source bytes decodes to.
int64_t SourceFrames(const AcmStream &s, int64_t bytes)
{
    const SourceInfo &i = s.src;
    if (i.kind != SrcKind::Codec) return bytes / i.blockAlign;
    if (i.framesPerBlock > 0) return bytes / i.blockAlign * i.framesPerBlock;
    int64_t frames = bytes * i.rate / i.avgBytes;
    if (s.decoderStarted) frames += Mp3Allowance;
    return frames;
}

bool HeaderValid(const ACMSTREAMHEADER *h)
{
    return h && h->cbStruct == sizeof(ACMSTREAMHEADER);
}

struct TagName {
    uint16_t tag;
    const char *name;
    AVCodecID codec;  // NONE: handled without a decoder
    uint32_t formatSize;
};
constexpr TagName TagNames[] = {
    {WAVE_FORMAT_PCM, "PCM", AV_CODEC_ID_NONE, 16},
    {WAVE_FORMAT_ADPCM, "Microsoft ADPCM", AV_CODEC_ID_ADPCM_MS, 50},
    {WAVE_FORMAT_IEEE_FLOAT, "IEEE Float", AV_CODEC_ID_NONE, 18},
    {WAVE_FORMAT_ALAW, "CCITT A-Law", AV_CODEC_ID_PCM_ALAW, 18},
    {WAVE_FORMAT_MULAW, "CCITT u-Law", AV_CODEC_ID_PCM_MULAW, 18},
    {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", AV_CODEC_ID_ADPCM_IMA_WAV, 20},
    {WAVE_FORMAT_GSM610, "GSM 6.10", AV_CODEC_ID_GSM_MS, 20},
    {WAVE_FORMAT_MPEG, "MPEG Layer-2", AV_CODEC_ID_MP2, 40},
    {WAVE_FORMAT_MPEGLAYER3, "MPEG Layer-3", AV_CODEC_ID_MP3, 30},
    {WAVE_FORMAT_EXTENSIBLE, "Extensible", AV_CODEC_ID_NONE, 40},
};

bool TagAvailable(const TagName &t)
{
    return t.codec == AV_CODEC_ID_NONE || DecoderExists(t.codec);
}

}  // namespace

uint16_t acmEffectiveTag(const RixWaveFormat *fmt)
{
    if (!fmt) return 0;
    if (fmt->wFormatTag != WAVE_FORMAT_EXTENSIBLE || fmt->cbSize < 22) return fmt->wFormatTag;
    const uint8_t *guid = ExtraOf(fmt) + 6;
    if (std::memcmp(guid + 4, GuidTail, sizeof(GuidTail)) != 0) return fmt->wFormatTag;
    const uint32_t sub = U32(guid);
    if (sub == 0 || sub >= WAVE_FORMAT_EXTENSIBLE) return fmt->wFormatTag;
    return static_cast<uint16_t>(sub);
}

MMRESULT acmStreamOpen(HACMSTREAM *phas, HACMDRIVER had, const RixWaveFormat *src, const RixWaveFormat *dst,
                       const void *filter, uintptr_t callback, uintptr_t instance, uint32_t flags)
{
    (void)callback;
    (void)instance;
    const bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
    if (!query && !phas) return MMSYSERR_INVALPARAM;
    if (phas) *phas = nullptr;
    if (had || filter || !src || !dst) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    if (flags & ACM_STREAMOPENF_ASYNC) return ACMERR_NOTPOSSIBLE;
    // PCM conversions need the resampler; compressed sound the decoders too.
    RequireCodecLibrary_("libswresample");
    if (src->wFormatTag != WAVE_FORMAT_PCM) RequireCodecLibrary_("libavcodec");
    try {
        SourceInfo si;
        DestInfo di;
        if (!ParseSource(src, si) || !ParseDest(dst, di)) return ACMERR_NOTPOSSIBLE;
        if (query) return MMSYSERR_NOERROR;
        QuietLibraries();
        AcmStream *s = new (std::nothrow) AcmStream;
        if (!s) return MMSYSERR_NOMEM;
        s->src = si;
        s->dst = di;
        if (si.kind == SrcKind::Codec && !OpenDecoder(*s)) {
            delete s;
            return ACMERR_NOTPOSSIBLE;
        }
        *phas = s;
        return MMSYSERR_NOERROR;
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t input, uint32_t *output, uint32_t flags)
{
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!output) return MMSYSERR_INVALPARAM;
    *output = 0;
    const AcmStream &s = *has;
    const int64_t inRate = s.swr ? s.swrInRate : s.src.rate;
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        const int64_t frames = SourceFrames(s, input);
        int64_t out = 0;
        if (inRate == s.dst.rate)
            out = frames + (s.framesIn - s.framesOut);
        else
            out = (s.framesIn + frames) * s.dst.rate / inRate - s.framesOut;
        const int64_t bytes = std::max<int64_t>(0, out) * s.dst.blockAlign;
        if (bytes > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<uint32_t>(bytes);
        return MMSYSERR_NOERROR;
    }
    if (flags == ACM_STREAMSIZEF_DESTINATION) {
        const int64_t outFrames = input / s.dst.blockAlign;
        const int64_t inFrames = (outFrames * inRate + s.dst.rate - 1) / s.dst.rate;
        int64_t bytes = 0;
        const SourceInfo &i = s.src;
        if (i.kind != SrcKind::Codec)
            bytes = inFrames * i.blockAlign;
        else if (i.framesPerBlock > 0)
            bytes = (inFrames + i.framesPerBlock - 1) / i.framesPerBlock * i.blockAlign;
        else
            bytes = (inFrames * i.avgBytes + i.rate - 1) / i.rate;
        if (bytes > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<uint32_t>(bytes);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_INVALFLAG;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags)
{
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!HeaderValid(hdr) || flags != 0) return MMSYSERR_INVALPARAM;
    if ((hdr->cbSrcLength > 0 && !hdr->pbSrc) || (hdr->cbDstLength > 0 && !hdr->pbDst)) return MMSYSERR_INVALPARAM;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) ++has->prepared;
    hdr->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags)
{
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!HeaderValid(hdr)) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    AcmStream &s = *has;
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    hdr->cbSrcLengthUsed = 0;
    hdr->cbDstLengthUsed = 0;
    try {
        if ((flags & ACM_STREAMCONVERTF_START) || s.ended) ResetStream(s);
        // Only whole blocks can be converted; layer III data has blocks of
        // one byte in this respect, as the decoder finds its own frames.
        const int64_t block = s.src.kind == SrcKind::Codec && s.src.framesPerBlock == 0 ? 1 : s.src.blockAlign;
        const int64_t usable = hdr->cbSrcLength / block * block;
        Out out{hdr->pbDst, hdr->cbDstLength / s.dst.blockAlign, 0};
        // Once the end has begun only what the stream holds comes out.
        if (s.finishing && usable > 0) return MMSYSERR_INVALPARAM;
        bool ok = s.finishing || StageDrain(s, out);
        if (ok && usable > 0) {
            if (s.src.kind == SrcKind::Codec)
                ok = DecodeSource(s, hdr->pbSrc, usable, out);
            else
                ok = ConvertPcm(s, hdr->pbSrc, usable / s.src.blockAlign, out);
        }
        if (ok && (flags & ACM_STREAMCONVERTF_END)) {
            if (!s.finishing) {
                if (s.src.kind == SrcKind::Codec) ok = DecodeEnd(s, out);
                if (ok) ok = StageFinishBegin(s);
                s.finishing = true;
            }
            // Output that finds no room stays for the next call (with the
            // end flag and no source); the sound ends when all is out.
            bool pending = false;
            if (ok) ok = StageFinishDrain(s, out, pending);
            s.ended = !pending;
        }
        if (!ok) return MMSYSERR_ERROR;
        hdr->cbSrcLengthUsed = static_cast<uint32_t>(usable);
        hdr->cbDstLengthUsed = static_cast<uint32_t>(out.frames * s.dst.blockAlign);
        hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags)
{
    if (!has) return MMSYSERR_INVALHANDLE;
    if (!HeaderValid(hdr) || flags != 0) return MMSYSERR_INVALPARAM;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    --has->prepared;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t flags)
{
    if (!has) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (has->prepared > 0) return ACMERR_BUSY;
    delete has;
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER had, const RixWaveFormat *src, RixWaveFormat *dst, uint32_t cbDst, uint32_t flags)
{
    constexpr uint32_t known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                               ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    if (had || !src || !dst || cbDst < 16) return MMSYSERR_INVALPARAM;
    if (flags & ~known) return MMSYSERR_INVALFLAG;
    try {
        SourceInfo si;
        if (!ParseSource(src, si)) return ACMERR_NOTPOSSIBLE;
        if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->wFormatTag != WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
        if (si.kind == SrcKind::Codec) {
            // Only what a stream can then be opened for is suggested.
            QuietLibraries();
            AcmStream probe;
            probe.src = si;
            if (!OpenDecoder(probe)) return ACMERR_NOTPOSSIBLE;
        }
        RixWaveFormat w{};
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = (flags & ACM_FORMATSUGGESTF_NCHANNELS) ? dst->nChannels : static_cast<uint16_t>(si.channels);
        w.nSamplesPerSec =
            (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? dst->nSamplesPerSec : static_cast<uint32_t>(si.rate);
        uint16_t bits = 16;
        if (si.kind == SrcKind::Pcm) bits = static_cast<uint16_t>(si.bytes * 8);
        if (flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) bits = dst->wBitsPerSample;
        w.wBitsPerSample = bits;
        w.nBlockAlign = static_cast<uint16_t>(w.nChannels * (bits / 8));
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        DestInfo di;
        if (!ParseDest(&w, di)) return ACMERR_NOTPOSSIBLE;
        std::memcpy(dst, &w, cbDst >= sizeof(RixWaveFormat) ? sizeof(RixWaveFormat) : 16);
        return MMSYSERR_NOERROR;
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA *details, uint32_t flags)
{
    if (had || !details || details->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
    const TagName *found = nullptr;
    if (flags == ACM_FORMATTAGDETAILSF_FORMATTAG) {
        for (const TagName &t : TagNames)
            if (t.tag == details->dwFormatTag && TagAvailable(t)) found = &t;
    } else if (flags == ACM_FORMATTAGDETAILSF_INDEX) {
        uint32_t index = 0;
        for (const TagName &t : TagNames) {
            if (!TagAvailable(t)) continue;
            if (index++ == details->dwFormatTagIndex) {
                found = &t;
                break;
            }
        }
    } else {
        return MMSYSERR_INVALFLAG;
    }
    if (!found) return ACMERR_NOTPOSSIBLE;
    details->dwFormatTagIndex = static_cast<uint32_t>(found - TagNames);
    details->dwFormatTag = found->tag;
    details->cbFormatSize = found->formatSize;
    details->fdwSupport =
        found->codec == AV_CODEC_ID_NONE ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER : ACMDRIVERDETAILS_SUPPORTF_CODEC;
    details->cStandardFormats = 0;
    std::memset(details->szFormatTag, 0, sizeof(details->szFormatTag));
    std::strncpy(details->szFormatTag, found->name, sizeof(details->szFormatTag) - 1);
    return MMSYSERR_NOERROR;
}

}  // namespace rix::platform
