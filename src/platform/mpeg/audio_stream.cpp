/*
 * Turns an MPEG audio stream into a table of frames, each with its place in the stream and its
 * first decoded sample. ScanAudio lets libavcodec's parser cut the pieces from EsSource into
 * frames and reads each header with DecodeAudioHeader. For a plain audio file it then asks
 * ReadGapless for the encoder's delay and padding and narrows the range Begin to End; the table
 * itself keeps all frames, because decoding needs them.
 */
#include "platform/mpeg/audio_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/error.h"
#include "core/files.h"

namespace rix::platform::mpeg {

namespace {

// In kilobits per second, by version group, layer less 1 and the header's four-bit index. Index 0
// is a free rate that the header does not state; index 15 is refused before the lookup.
constexpr int32_t BitRates[2][3][16] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
// The MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100 becomes 22050 and
// 11025.
constexpr int32_t SampleRates[3] = {44100, 48000, 32000};

// The decoder delay ffmpeg adds to an encoder's stated delay.
constexpr int64_t DecoderDelay = 529;
constexpr int32_t Id3HeaderBytes = 10;
constexpr int32_t TagBytes = 192;  // enough for a Xing or VBRI tag with its LAME part
// Xing tag flags.
enum : uint32_t { xingFrames = 1, xingBytes = 2, xingToc = 4, xingQuality = 8 };
constexpr int32_t XingTocBytes = 100;
constexpr int32_t VbriOffset = 4 + 32;

uint32_t Be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Gapless {
    bool Known = false;  // the tag states the encoder's delay
    int64_t StartPad = 0, EndPad = 0;
    int64_t Frames = 0;  // frames the tag counts (the tag's own left out)
};

// The encoder tag in the first frame of an audio file, after its ID3v2 tags.
Gapless ReadGapless(const std::string &name)
{
    Gapless g;
    TrackedIo file;
    std::string error;
    if (!file.Open(name, false, error)) return g;
    ErrLockGuard lock;
    const int32_t h = file.Handle();
    int64_t at = 0;
    uint8_t head[Id3HeaderBytes];
    for (;;) {
        // Several ID3v2 tags may follow one another, so this goes on until a header without the
        // mark, which is where the audio should start.
        if (FSeek(h, at) != 0 || FReadAvail(h, head, sizeof head) != sizeof head) return g;
        if (std::memcmp(head, "ID3", 3) != 0) break;
        ByteReader r(head + 5, 5, {ecFile, 3, 0});
        const uint8_t flags = r.u8();
        int64_t size = 0;
        // The size has seven bits to a byte: 0, 0, 2, 1 is 2 x 128 + 1 = 257. With the 10-byte
        // header the next look is 267 bytes on, or 277 when flag 0x10 announces a footer.
        for (int i = 0; i < 4; ++i) size = (size << 7) | (r.u8() & 0x7F);
        at += Id3HeaderBytes + size + ((flags & 0x10) ? Id3HeaderBytes : 0);
    }
    uint8_t frame[TagBytes] = {};
    // A file shorter than the buffer leaves zeros behind its data, so the reads below find no tag
    // there instead of stray bytes.
    if (FSeek(h, at) != 0 || FReadAvail(h, frame, sizeof frame) < 64) return g;
    AudioHeader first;
    if (!DecodeAudioHeader(Be32(frame), first)) return g;
    const int32_t mono = first.Channels == 1;
    // The tag follows the 4-byte header and the layer III side information, whose length depends
    // on version and channels: offset 36 for MPEG-1 stereo, 21 for mono.
    const int32_t xing = 4 + (first.Version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    ByteReader r(frame, sizeof frame, {ecFile, 3, 0});
    r.Seek(xing);
    const uint32_t id = r.u32be();
    if (id == Be32(reinterpret_cast<const uint8_t *>("Xing")) ||
        id == Be32(reinterpret_cast<const uint8_t *>("Info"))) {
        const uint32_t flags = r.u32be();
        // The optional fields come in this order and take no room when their flag is clear. With
        // all four, from offset 36, the delays end at byte 180, within the 192 read.
        if (flags & xingFrames) g.Frames = r.u32be();
        if (flags & xingBytes) r.Skip(4);
        if (flags & xingToc) r.Skip(XingTocBytes);
        if (flags & xingQuality) r.Skip(4);
        char version[4];
        for (char &c : version) c = static_cast<char>(r.u8());
        r.Skip(5 + 1 + 1 + 4 + 2 + 2 + 1 + 1);
        // Two 12-bit numbers in three bytes: 0x2404B0 is a delay of 576 and a padding of 1200.
        // They count only when one of the encoder names below vouches for the field.
        const uint32_t delays = (uint32_t{r.u8()} << 16) | (uint32_t{r.u8()} << 8) | r.u8();
        const std::string v(version, 4);
        if (v == "LAME" || v == "Lavf" || v == "Lavc") {
            g.Known = true;
            g.StartPad = delays >> 12;
            g.EndPad = delays & 4095;
        }
    } else {
        r.Seek(VbriOffset);
        if (r.u32be() == Be32(reinterpret_cast<const uint8_t *>("VBRI"))) {
            r.Skip(2 + 2 + 2 + 4);
            g.Frames = r.u32be();
        }
    }
    return g;
}

}  // namespace

// Returns false before writing to h when the sync bits are missing or a field has a reserved
// value. For example 0xFFFB9000 is MPEG-1 layer III, 128 kbit/s, 44100 Hz, two channels.
bool DecodeAudioHeader(uint32_t header, AudioHeader &h)
{
    if ((header & 0xFFE00000u) != 0xFFE00000u) return false;
    const uint32_t version = (header >> 19) & 3, layer = (header >> 17) & 3;
    const uint32_t rateIndex = (header >> 12) & 15, srIndex = (header >> 10) & 3;
    if (version == 1 || layer == 0 || rateIndex == 15 || srIndex == 3) return false;
    h.Version = version == 3 ? 1 : version == 2 ? 2 : 25;
    h.Layer = static_cast<int32_t>(4 - layer);
    h.SampleRate = SampleRates[srIndex] >> (h.Version == 1 ? 0 : h.Version == 2 ? 1 : 2);
    h.Channels = ((header >> 6) & 3) == 3 ? 1 : 2;
    h.BitRate = BitRates[h.Version == 1 ? 0 : 1][h.Layer - 1][rateIndex];
    h.Samples = h.Layer == 1 ? 384 : (h.Layer == 3 && h.Version != 1) ? 576 : 1152;
    const int32_t padding = (header >> 9) & 1;
    if (h.BitRate == 0)
        h.Bytes = 0;
    else if (h.Layer == 1)
        h.Bytes = (12 * h.BitRate * 1000 / h.SampleRate + padding) * 4;
    else
        h.Bytes = h.Samples / 8 * h.BitRate * 1000 / h.SampleRate + padding;
    return true;
}

bool ScanAudio(const std::string &name, EsSource &source, AudioScan &scan, std::string &error)
{
    if (!source.Select(EsKind::Audio)) {
        error = "no MPEG audio stream";
        return false;
    }
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_MP3);
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    // Declared before the null check, so every return below frees whichever of the two was
    // allocated.
    struct Release {
        AVCodecParserContext *&p;
        AVCodecContext *&c;
        ~Release()
        {
            av_parser_close(p);
            avcodec_free_context(&c);
        }
    } release{parser, ctx};
    if (!parser || !ctx) {
        error = "out of memory";
        return false;
    }
    // The pieces the frame being cut may have started in.
    std::vector<EsChunk> recent;
    // Adds one frame, given its bytes and the stream position just after them. Data without a
    // valid header is passed over and takes no samples.
    auto take = [&](const uint8_t *data, int size, int64_t end) {
        if (size < 4) return;
        AudioHeader h;
        if (!DecodeAudioHeader(Be32(data), h)) return;
        // A frame cut short by the end of the stream is left out, as
        // decoders drop it.
        if (h.Bytes > 0 && size < h.Bytes) return;
        AudioFrame f;
        f.Start.Es = end - size;
        // Searches back for the piece the frame starts in. With pieces at 0, 2000 and 4000, a
        // frame of 418 bytes ending at 4300 starts at 3882, so the piece at 2000 gives its
        // container position, which later reads start from.
        for (auto it = recent.rbegin(); it != recent.rend(); ++it)
            if (it->Es <= f.Start.Es) {
                f.Start.PesPos = it->PesPos;
                f.Start.PesEs = it->PesEs;
                break;
            }
        f.Size = size;
        f.Samples = h.Samples;
        f.BitRate = h.BitRate;
        f.First = scan.Decoded;
        if (scan.Frames.empty()) scan.First = h;
        scan.Decoded += h.Samples;
        scan.Frames.push_back(f);
    };
    int64_t end = 0;
    const bool read = source.ReadToEnd(
        [&](const EsChunk &c) {
            recent.push_back(c);
            int64_t used = 0;
            while (used < c.Size) {
                uint8_t *out = nullptr;
                int outSize = 0;
                const int n = av_parser_parse2(parser, ctx, &out, &outSize, c.Data + used,
                                               static_cast<int>(std::min<int64_t>(c.Size - used, 1 << 30)),
                                               AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (n < 0) break;
                used += n;
                if (outSize > 0) take(out, outSize, c.Es + used);
                // The parser may return a frame without consuming input, so only no progress of
                // either kind ends the loop.
                if (n == 0 && outSize == 0) break;
            }
            // Keep only the pieces a frame still being cut can reach back to.
            const int64_t keepFrom = c.Es + c.Size - 8192;
            while (recent.size() > 2 && recent[1].Es <= keepFrom) recent.erase(recent.begin());
        },
        end, error);
    if (!read) return false;
    {
        // The parser holds the last frame until it is told, by empty input, that nothing follows.
        uint8_t *out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) take(out, outSize, end);
    }
    // Kept so that a later reader of this scan can select the same stream.
    scan.StreamId = source.StreamId();
    if (scan.Frames.empty()) {
        error = "no MPEG audio";
        return false;
    }
    scan.Begin = 0;
    scan.End = scan.Decoded;
    if (source.Kind() == Container::AudioEs) {
        const Gapless g = ReadGapless(name);
        if (g.Known) {
            // With 100 frames of 1152 samples, a delay of 576 and a padding of 1200, Begin is 1105
            // and End is 115200 - 1200 + 529 = 114529, leaving 113424 samples.
            scan.Begin = g.StartPad + DecoderDelay;
            // The padding is dropped when the tag counts the frames there are.
            const int64_t counted = g.Frames * scan.First.Samples;
            if (g.Frames > 0 && scan.Decoded <= counted)
                scan.End = std::min(scan.Decoded, counted - g.EndPad + DecoderDelay);
        }
    }
    // Keeps Begin <= End <= Decoded even if the tag claims more than the file holds; the sound is
    // then empty, not negative in length.
    scan.Begin = std::min(scan.Begin, scan.Decoded);
    scan.End = std::max(scan.End, scan.Begin);
    return true;
}

}  // namespace rix::platform::mpeg
