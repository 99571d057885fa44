// The writing side of the Ogg Vorbis library: libvorbisenc in VBR mode,
// pages written by libogg into a tracked file.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "platform/vorbis/vorbis.h"

namespace rix::platform {

enum : int32_t { locEncoder = 1 };

struct OvEncoder {
    int32_t file;
    int32_t blockAlign;
    int32_t bytesPerSample;
    int32_t channels;
    bool failed;  // a page could not be written: nothing more is written
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
};

namespace {

// Frames handed to the analysis per call: the encoder's buffers stay small.
constexpr int64_t ChunkFrames = 4096;
constexpr int32_t MaxChannels = 255;

// Runs the encoder with the default floating-point environment and gives the
// caller's back afterwards.
class DefaultFpuScope {
public:
    DefaultFpuScope()
    {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~DefaultFpuScope() { std::fesetenv(&saved_); }
    DefaultFpuScope(const DefaultFpuScope &) = delete;
    DefaultFpuScope &operator=(const DefaultFpuScope &) = delete;

private:
    std::fenv_t saved_;
};

bool WritePage(OvEncoder &e, const ogg_page &page)
{
    if (e.failed) return false;
    ErrLockGuard lock;
    if (FWrite(e.file, page.header, page.header_len) != 0 || FWrite(e.file, page.body, page.body_len) != 0)
        e.failed = true;
    return !e.failed;
}

// Passes every block the analysis has ready through the encoder and writes
// the pages that fill up.
void Drain(OvEncoder &e)
{
    ogg_packet op;
    ogg_page og;
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
        vorbis_analysis(&e.vb, nullptr);
        vorbis_bitrate_addblock(&e.vb);
        while (vorbis_bitrate_flushpacket(&e.vd, &op) == 1) {
            ogg_stream_packetin(&e.os, &op);
            while (ogg_stream_pageout(&e.os, &og) != 0) WritePage(e, og);
        }
    }
    // The last packet goes out on a page of its own.
    if (e.vd.eofflag)
        while (ogg_stream_flush(&e.os, &og) != 0) WritePage(e, og);
}

// Interleaved integer PCM into the analysis buffers, scaled to -1 .. 1.
void Deinterleave(const OvEncoder &e, const uint8_t *in, int64_t frames, float **out)
{
    const int32_t ch = e.channels;
    switch (e.bytesPerSample) {
    case 1:
        for (int64_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < ch; ++c) out[c][i] = (static_cast<int32_t>(*in++) - 128) * (1.0f / 128);
        break;
    case 2:
        for (int64_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < ch; ++c, in += 2)
                out[c][i] = static_cast<int16_t>(in[0] | (in[1] << 8)) * (1.0f / 32768);
        break;
    case 3:
        for (int64_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < ch; ++c, in += 3) {
                const int32_t v =
                    static_cast<int32_t>((static_cast<uint32_t>(in[0]) << 8) | (static_cast<uint32_t>(in[1]) << 16) |
                                         (static_cast<uint32_t>(in[2]) << 24)) >>
                    8;
                out[c][i] = static_cast<float>(v) * (1.0f / 8388608);
            }
        break;
    default:
        for (int64_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < ch; ++c, in += 4) {
                const int32_t v =
                    static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
                out[c][i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
            }
        break;
    }
}

void FreeState(OvEncoder &e)
{
    ogg_stream_clear(&e.os);
    vorbis_block_clear(&e.vb);
    vorbis_dsp_clear(&e.vd);
    vorbis_comment_clear(&e.vc);
    vorbis_info_clear(&e.vi);
}

bool Supported(const RixWaveFormat &pcm)
{
    const int32_t bytes = pcm.wBitsPerSample / 8;
    return pcm.wFormatTag == 1 && pcm.wBitsPerSample % 8 == 0 && bytes >= 1 && bytes <= 4 && pcm.nChannels >= 1 &&
           pcm.nChannels <= MaxChannels && pcm.nSamplesPerSec > 0 && pcm.nSamplesPerSec <= INT32_MAX &&
           pcm.nBlockAlign == pcm.nChannels * bytes;
}

}  // namespace

int ov_create(OvEncoder *&handle, const char *name, const RixWaveFormat &pcm, float quality)
{
    TraceScope scope("Vorbis.ov_create");
    handle = nullptr;
    if (!name || !*name || !Supported(pcm)) return 0;
    ErrLockGuard lock;
    OvEncoder *e = nullptr;
    if (MemAlloc(e, sizeof(OvEncoder), locEncoder, "Vorbis.ov_create.encoder", mkNew) != 0 || !e) return 0;
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->file = NoValue;
    e->channels = pcm.nChannels;
    e->bytesPerSample = pcm.wBitsPerSample / 8;
    e->blockAlign = pcm.nBlockAlign;
    DefaultFpuScope fpu;
    vorbis_info_init(&e->vi);
    if (std::isnan(quality)) quality = 0.4f;
    quality = std::clamp(quality, OvQualityMin, OvQualityMax);
    // Rates or channel counts the encoder has no setup for end here, before
    // any file is touched.
    if (vorbis_encode_init_vbr(&e->vi, pcm.nChannels, static_cast<long>(pcm.nSamplesPerSec), quality) != 0) {
        vorbis_info_clear(&e->vi);
        MemFreeP(e);
        return 0;
    }
    vorbis_comment_init(&e->vc);
    vorbis_comment_add_tag(&e->vc, "ENCODER", "RIX 2.4.2");
    vorbis_analysis_init(&e->vd, &e->vi);
    vorbis_block_init(&e->vd, &e->vb);
    // A random serial number, as every encoder does: streams chained from
    // several files must not share one.
    std::random_device random;
    ogg_stream_init(&e->os, static_cast<int>(random() & 0x7FFFFFFF));

    // The file layer replaces an existing file of the name.
    int32_t file = NoValue;
    if (FOpen(file, name, fmWrite | fmCreate) != 0 || file == NoValue) {
        FreeState(*e);
        MemFreeP(e);
        return 0;
    }
    e->file = file;
    // The three headers, the first on a page of its own and the others
    // flushed, so that the audio starts on a fresh page.
    ogg_packet id, comments, books;
    vorbis_analysis_headerout(&e->vd, &e->vc, &id, &comments, &books);
    ogg_stream_packetin(&e->os, &id);
    ogg_stream_packetin(&e->os, &comments);
    ogg_stream_packetin(&e->os, &books);
    ogg_page og;
    while (ogg_stream_flush(&e->os, &og) != 0) WritePage(*e, og);
    if (e->failed) {
        FreeState(*e);
        FAbandon(file);
        MemFreeP(e);
        return 0;
    }
    handle = e;
    return 1;
}

int ov_write(OvEncoder *handle, const void *samples, int64_t bytes)
{
    if (!handle || bytes < 0 || (bytes > 0 && !samples)) return 0;
    OvEncoder &e = *handle;
    if (e.failed) return 0;
    DefaultFpuScope fpu;
    const auto *in = static_cast<const uint8_t *>(samples);
    const int64_t frames = bytes / e.blockAlign;
    for (int64_t done = 0; done < frames && !e.failed;) {
        const int64_t n = std::min(ChunkFrames, frames - done);
        float **buffer = vorbis_analysis_buffer(&e.vd, static_cast<int>(n));
        Deinterleave(e, in + done * e.blockAlign, n, buffer);
        vorbis_analysis_wrote(&e.vd, static_cast<int>(n));
        Drain(e);
        done += n;
    }
    return e.failed ? 0 : 1;
}

int ov_close(OvEncoder *handle)
{
    TraceScope scope("Vorbis.ov_close");
    if (!handle) return 0;
    OvEncoder &e = *handle;
    {
        DefaultFpuScope fpu;
        // No more samples: the last block is padded and the final page
        // states the exact number of samples written.
        vorbis_analysis_wrote(&e.vd, 0);
        Drain(e);
        FreeState(e);
    }
    const bool ok = !e.failed;
    const int32_t file = e.file;
    MemFreeP(handle);
    // A file whose pages did not all reach the disk never takes its name;
    // a close that fails is the file's error.
    if (!ok) {
        FAbandon(file);
        return 0;
    }
    FClose(file);
    return 1;
}

void ov_abandon(OvEncoder *handle) noexcept
{
    if (!handle) return;
    try {
        ErrLockGuard lock;
        FreeState(*handle);
        FAbandon(handle->file);
        MemFreeP(handle);
    } catch (...) {
    }
}

}  // namespace rix::platform
