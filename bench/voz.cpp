// VOZ coding speed and size on 300 frames of 640 x 480 24-bit video made
// here: a moving synthetic scene (a textured background, shapes that move
// across it, a gradient that drifts) with noise on one pixel in eight.  Each
// side codes and decodes all 300 frames in memory, single-threaded:
//   VOZ FAST and BEST as the VOZ writer codes them (a key frame every 25,
//     the frames between coded against the one before; BEST on the
//     predicted pixels when the first frame predicts smaller) and as the
//     reader decodes them (on top of the frame before, then unpredicted);
//   libavcodec's FFV1 (default settings, one thread), fed 0RGB frames;
//   libavcodec's huffyuv, fed the frames as they are (RGB24);
//   libpng at its default level, each frame a PNG file in memory.
// The same frames are written and read as a VOZ file through the module too,
// to show what the container adds.  After the runs the frame rates, sizes
// and ratios are printed, with the targets: FAST encoding and decoding at
// least twice as fast as FFV1, BEST decoding at least as fast as FFV1.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "core/error.h"
#include "core/memory.h"
#include "formats/voz.h"
#include "formats/voz_codec.h"
#include "image/image.h"

namespace {

// With KeyRate 25, frames 0, 25, 50 and so on are coded by themselves, 12 of the 300.
constexpr int32_t W = 640, H = 480, Frames = 300, KeyRate = 25;
// 640 * 480 * 3 = 921,600 bytes; the rows are packed without padding throughout.
constexpr int64_t FrameBytes = int64_t{W} * H * 3;

using Bytes = std::vector<uint8_t>;

// ----------------------------------------------------------------- frames

const std::vector<Bytes> &Video()
{
    // Built once, at the call main makes before the benchmarks start, so that no timing includes
    // it. All 300 frames stay in memory, about 276 MB.
    static const std::vector<Bytes> frames = [] {
        std::vector<Bytes> v(Frames, Bytes(static_cast<size_t>(FrameBytes)));
        // The fixed seed gives the same noise in each run, which keeps the coded sizes comparable
        // between runs.
        std::mt19937 gen(2024);
        Bytes texture(static_cast<size_t>(FrameBytes));
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                uint8_t *p = texture.data() + (static_cast<size_t>(y) * W + x) * 3;
                // A checkerboard of 32-pixel tiles: x = 40, y = 10 gives 1 + 0, odd, and so the
                // second colouring.
                const bool tile = ((x / 32) + (y / 32)) % 2 == 0;
                // These slopes stay inside a byte: the first channel reaches at most 40 + 59 = 99
                // in one kind of tile and 120 + 39 = 159 in the other.
                p[0] = static_cast<uint8_t>(tile ? 40 + y / 8 : 120 + x / 16);
                p[1] = static_cast<uint8_t>(tile ? 90 : 60 + (x + y) / 20);
                p[2] = static_cast<uint8_t>(tile ? 150 - y / 6 : 30);
            }
        for (int32_t f = 0; f < Frames; ++f) {
            Bytes &img = v[static_cast<size_t>(f)];
            // Starting from the clean texture removes the shapes and noise of the frame before, so
            // nothing builds up over the video.
            img = texture;
            // A drifting gradient band across the middle.
            for (int32_t y = 200; y < 280; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    uint8_t *p = img.data() + (static_cast<size_t>(y) * W + x) * 3;
                    // The sum may pass 255 and wraps in the cast: x = 600 in frame 100 gives 200 +
                    // 100 = 300, stored as 44. The band therefore has sharp edges that drift along
                    // with it.
                    p[0] = static_cast<uint8_t>(x / 3 + f);
                    p[1] = static_cast<uint8_t>(y + f / 2);
                    p[2] = static_cast<uint8_t>(255 - x / 3);
                }
            // Shapes that move: a disc, a square, a bar.
            const double t = f / 30.0;
            // The centre stays within 70 to 570 across and 60 to 420 down, so a disc of radius 50
            // doesn't reach the border.
            const int32_t cx = static_cast<int32_t>(320 + 250 * std::sin(t)),
                          cy = static_cast<int32_t>(240 + 180 * std::cos(0.7 * t));
            // Taking the remainder by W - 90 = 550 keeps the whole square inside the picture:
            // frame 200 puts it at 600 % 550 = 50.
            const int32_t sx = (f * 3) % (W - 90), sy = 40 + (f * 2) % 120;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    uint8_t *p = img.data() + (static_cast<size_t>(y) * W + x) * 3;
                    const int32_t dx = x - cx, dy = y - cy;
                    // The order of the tests is the stacking order: the disc covers the square,
                    // and the square covers the bar.
                    if (dx * dx + dy * dy < 50 * 50) {
                        p[0] = 30;
                        // The squared distance is below 2500 here, so at most 83 is taken off and
                        // the value stays between 117 and 200.
                        p[1] = static_cast<uint8_t>(200 - (dx * dx + dy * dy) / 30);
                        p[2] = 230;
                    } else if (x >= sx && x < sx + 90 && y >= sy && y < sy + 90) {
                        p[0] = 250;
                        p[1] = 250;
                        p[2] = static_cast<uint8_t>(40 + (x - sx));
                    } else if (x >= (f * 5) % W && x < (f * 5) % W + 12) {
                        // The bar moves 5 pixels a frame and starts again at the left: in frame
                        // 130 it begins at 650 % 640 = 10. Near the right edge it is cut off, not
                        // wrapped.
                        p[0] = p[1] = p[2] = 10;
                    }
                }
            // Noise on one pixel in eight.
            for (int64_t i = 0; i < FrameBytes; i += 3) {
                // One number is drawn for each pixel, whether or not it gets noise. The low three
                // bits decide, and are all zero for one value in eight.
                const uint32_t r = gen();
                if ((r & 7) != 0) continue;
                // Each channel takes three bits of its own from r, giving -3 to 4. For r = 0x7500
                // the low bits are zero and the channels change by 5 - 3 = 2, 7 - 3 = 4 and 0 - 3
                // = -3. The clamp stops 254 + 4 from wrapping to 2.
                for (int32_t c = 0; c < 3; ++c)
                    img[static_cast<size_t>(i + c)] = static_cast<uint8_t>(std::clamp<int32_t>(
                        img[static_cast<size_t>(i + c)] + static_cast<int32_t>((r >> (8 + 4 * c)) & 7) - 3, 0, 255));
            }
        }
        return v;
    }();
    return frames;
}

// The figures of one coder for all 300 frames. How much exact covers depends on who sets it:
// VozCodec compares all frames, VozFile_ and Png one in 50, and AvCodec the first row of one in
// 50.
struct Result {
    double encodeSeconds = 0, decodeSeconds = 0;
    int64_t bytes = 0;
    bool exact = false;  // the decoded frames equal the originals
    // Needed because gResults[name] creates the entry before the coder has run; an entry alone
    // doesn't mean there are figures.
    bool done = false;
};
// Keyed by the names PrintReport looks up, so the spelling must agree in both places. References
// into a std::map stay valid when entries are added, which lets the benchmarks hold on to theirs.
std::map<std::string, Result> gResults;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---------------------------------------------------------------- VOZ

struct VozCodes {
    // One entry per frame, in order; decoding relies on the position.
    std::vector<Bytes> codes;  // empty: stored raw
    bool predict = false;
};

// The writer's choices: BEST predicts when the first frame's top half codes
// smaller predicted.
bool ChoosePrediction(const Bytes &first)
{
    Bytes out(static_cast<size_t>(FrameBytes + rix::VozCodeSlack)), pred(static_cast<size_t>(FrameBytes));
    // A size left at 0 means that no code was produced.
    int64_t plain = 0, predicted = 0;
    rix::TryMonitored([&] { plain = rix::HVDCBest(first.data(), out.data(), nullptr, false, 3, H / 2, W); });
    // The count is in pixels, not bytes, and the destination comes before the source.
    rix::PredictPixels(int64_t{W} * (H / 2), pred.data(), first.data());
    rix::TryMonitored([&] { predicted = rix::HVDCBest(pred.data(), out.data(), nullptr, false, 3, H / 2, W); });
    // Having no code counts as the raw size of a whole frame. If both tries give none, the sizes
    // are equal and the strict comparison below chooses no prediction.
    if (plain == 0) plain = FrameBytes;
    if (predicted == 0) predicted = FrameBytes;
    return predicted < plain;
}

VozCodes VozEncode(bool fast)
{
    VozCodes r;
    const std::vector<Bytes> &video = Video();
    // FAST skips the trial altogether. For BEST, the choice made on frame 0 holds for the whole
    // video.
    r.predict = !fast && ChoosePrediction(video[0]);
    Bytes out(static_cast<size_t>(FrameBytes + rix::VozCodeSlack)), input(static_cast<size_t>(FrameBytes)),
        prev(static_cast<size_t>(FrameBytes));
    for (int32_t f = 0; f < Frames; ++f) {
        const Bytes &frame = video[static_cast<size_t>(f)];
        const uint8_t *in = frame.data();
        if (r.predict) {
            // With prediction on, both the frame and the one it is coded against are predicted
            // pixels, so the decoder has to keep its frames in that form too.
            rix::PredictPixels(int64_t{W} * H, input.data(), frame.data());
            in = input.data();
        }
        // Frame 24 is coded against frame 23, and frame 25 starts afresh. Frame 0 is never coded
        // against prev, which holds just zeros then.
        const bool inter = f > 0 && f % KeyRate != 0;
        // Stays 0 when the coder yields nothing; the entry appended below is then empty, which
        // marks the frame as raw.
        int64_t size = 0;
        rix::TryMonitored([&] {
            size = fast ? rix::HVDCFast(in, out.data(), prev.data(), inter, 3, H, W)
                        : rix::HVDCBest(in, out.data(), prev.data(), inter, 3, H, W);
        });
        r.codes.emplace_back(out.begin(), out.begin() + size);
        // Copied after coding, because in may point at input, which the next frame overwrites. It
        // is done for raw frames as well, since the next frame is coded against them all the same.
        std::memcpy(prev.data(), in, static_cast<size_t>(FrameBytes));
    }
    return r;
}

// Returns whether all codes decoded and, with check set, whether the pixels match too. The timed
// pass leaves check off so that comparing doesn't count as decoding.
bool VozDecode(const VozCodes &c, bool fast, bool check)
{
    const std::vector<Bytes> &video = Video();
    // These live across the loop because a frame between key frames is decoded on top of what the
    // buffer still holds from the frame before.
    Bytes target(static_cast<size_t>(FrameBytes)), pixels(static_cast<size_t>(FrameBytes));
    bool exact = true;
    for (int32_t f = 0; f < Frames; ++f) {
        const Bytes &code = c.codes[static_cast<size_t>(f)];
        uint8_t *out = c.predict ? target.data() : pixels.data();
        if (code.empty()) {
            // Stored raw: the frame as it is.
            std::memcpy(pixels.data(), video[static_cast<size_t>(f)].data(), static_cast<size_t>(FrameBytes));
            // The next code builds on predicted pixels, so a raw frame must be predicted into
            // target as well; otherwise target would still hold an older frame.
            if (c.predict) rix::PredictPixels(int64_t{W} * H, target.data(), pixels.data());
        } else {
            // The decoders take width before height, the encoders height before width.
            const bool ok = fast ? rix::HVDCFastDecode(code.data(), static_cast<int64_t>(code.size()), out, W, H, 3)
                                 : rix::HVDCBestDecode(code.data(), static_cast<int64_t>(code.size()), out, W, H, 3);
            exact = exact && ok;
            // The result goes into the other buffer, because target must keep the predicted pixels
            // as the base for the next frame.
            if (c.predict) rix::UnpredictPixels(int64_t{W} * H, pixels.data(), target.data());
        }
        if (check) exact = exact && pixels == video[static_cast<size_t>(f)];
    }
    return exact;
}

void VozCodec(benchmark::State &state, bool fast, const char *name)
{
    Result &res = gResults[name];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const VozCodes codes = VozEncode(fast);
        res.encodeSeconds = Seconds(t0);
        res.bytes = 0;
        // Raw frames count at their full 921,600 bytes. These are the bare codes, without what a
        // VOZ file adds.
        for (const Bytes &b : codes.codes) res.bytes += b.empty() ? FrameBytes : static_cast<int64_t>(b.size());
        t0 = std::chrono::steady_clock::now();
        VozDecode(codes, fast, false);
        res.decodeSeconds = Seconds(t0);
        // A second, untimed decoding does the comparison with the originals.
        res.exact = VozDecode(codes, fast, true);
        res.done = true;
    }
    state.counters["encode_fps"] = Frames / res.encodeSeconds;
    state.counters["decode_fps"] = Frames / res.decodeSeconds;
    state.counters["bytes"] = static_cast<double>(res.bytes);
}

void VozFast(benchmark::State &state)
{
    VozCodec(state, true, "VOZ FAST");
}
// One iteration already codes all 300 frames. The time the library reports covers the encoding and
// both decodings; the counters come from the clocks inside.
BENCHMARK(VozFast)->Iterations(1)->Unit(benchmark::kSecond);

void VozBest(benchmark::State &state)
{
    VozCodec(state, false, "VOZ BEST");
}
BENCHMARK(VozBest)->Iterations(1)->Unit(benchmark::kSecond);

// The whole module: VOZImgSave and VOZImgLoad through a file.
void VozFile_(benchmark::State &state, int32_t codec, const char *name)
{
    Result &res = gResults[name];
    // The process id keeps two runs at the same time from writing to one file.
    const std::string path = "/tmp/rix_bench_voz_" + std::to_string(getpid()) + ".voz";
    for (auto _ : state) {
        rix::VOZSetCodec(codec);
        rix::VOZSetKeyRate(KeyRate);
        rix::VozFile hf{};
        Qimg img{};
        rix::TryMonitored([&] { rix::_imgalloc_(&img, W, H, "Bench.Voz.img", 1, 24); });
        auto t0 = std::chrono::steady_clock::now();
        rix::TryMonitored([&] {
            rix::VOZCreate(&hf, path, 25.0);
            for (const Bytes &frame : Video()) {
                // Copying the frame into the image falls within the timed part, so the file
                // figures include one copy of 921,600 bytes per frame.
                std::memcpy(img.Data, frame.data(), frame.size());
                rix::VOZImgSave(&hf, &img);
            }
            rix::VOZClose(&hf);
        });
        res.encodeSeconds = Seconds(t0);
        // Takes in the error state after writing, before the reading below begins.
        bool exact = rix::ErrNone();
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f) {
            std::fseek(f, 0, SEEK_END);
            res.bytes = std::ftell(f);
            std::fclose(f);
        }
        t0 = std::chrono::steady_clock::now();
        int32_t n = 0;
        rix::TryMonitored([&] {
            rix::VOZOpen(&hf, path);
            // Frames are numbered from 1 here and from 0 in Video(), so n = 50 is compared with
            // element 49. Six frames are checked, inside the timed part.
            for (n = 1; n <= Frames; ++n) {
                rix::VOZImgLoad(&hf, &img, 0, rix::mvContinue);
                if (n % 50 == 0)
                    exact = exact && std::memcmp(img.Data, Video()[static_cast<size_t>(n - 1)].data(), FrameBytes) == 0;
            }
            rix::VOZClose(&hf);
        });
        res.decodeSeconds = Seconds(t0);
        res.exact = exact && rix::ErrNone();
        res.done = true;
        rix::ImgFree(&img);
        std::remove(path.c_str());
    }
    // Codec and key rate are settings of the module, not of the file, so the BEST run would
    // otherwise leave its codec set.
    rix::VOZSetCodec(1);
    state.counters["encode_fps"] = Frames / res.encodeSeconds;
    state.counters["decode_fps"] = Frames / res.decodeSeconds;
    state.counters["bytes"] = static_cast<double>(res.bytes);
}

void VozFileFast(benchmark::State &state)
{
    VozFile_(state, 1, "VOZ FAST file");
}
BENCHMARK(VozFileFast)->Iterations(1)->Unit(benchmark::kSecond);

void VozFileBest(benchmark::State &state)
{
    VozFile_(state, 0, "VOZ BEST file");
}
BENCHMARK(VozFileBest)->Iterations(1)->Unit(benchmark::kSecond);

// ------------------------------------------------------------ libavcodec

// Where red, green and blue stand in a pixel of the packed RGB layouts, and
// its size; 0 size for another layout.
struct Layout {
    // Byte offsets of the colours inside one pixel, and the step to the next pixel.
    int32_t r, g, b, size;
};
// Layouts with alpha and with padding share an entry, because just the three colours are compared.
// AV_PIX_FMT_0RGB32 is another name for BGR0 on little-endian machines.
Layout LayoutOf(int32_t fmt)
{
    switch (fmt) {
    case AV_PIX_FMT_RGB24:
        return {0, 1, 2, 3};
    case AV_PIX_FMT_BGR24:
        return {2, 1, 0, 3};
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA:
        return {2, 1, 0, 4};
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_RGBA:
        return {0, 1, 2, 4};
    default:
        return {0, 0, 0, 0};
    }
}

// The first row of a decoded frame against the frame given in layout in.
bool SameRow(const AVFrame *out, const AVFrame *in)
{
    // A decoder may choose another layout than the encoder was given, so pixels are compared
    // colour by colour. An unlisted layout on either side counts as different.
    const Layout lo = LayoutOf(out->format), li = LayoutOf(in->format);
    if (lo.size == 0 || li.size == 0) return false;
    for (int32_t x = 0; x < W; ++x) {
        const uint8_t *o = out->data[0] + lo.size * x, *i = in->data[0] + li.size * x;
        if (o[lo.r] != i[li.r] || o[lo.g] != i[li.g] || o[lo.b] != i[li.b]) return false;
    }
    return true;
}

// Codes all frames with one encoder and decodes the packets with its decoder.
void AvCodec(benchmark::State &state, AVCodecID id, AVPixelFormat fmt, const char *name)
{
    Result &res = gResults[name];
    const AVCodec *enc = avcodec_find_encoder(id), *dec = avcodec_find_decoder(id);
    // Returning here leaves done false, so the report passes over this coder.
    if (!enc || !dec) {
        state.SkipWithError("codec not in this libavcodec");
        return;
    }
    // Frames in the codec's layout, made before the clock starts.
    std::vector<AVFrame *> frames;
    for (const Bytes &src : Video()) {
        AVFrame *fr = av_frame_alloc();
        fr->format = fmt;
        fr->width = W;
        fr->height = H;
        // The buffer is sized from format, width and height, which must therefore be set first.
        av_frame_get_buffer(fr, 0);
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t *s = src.data() + static_cast<size_t>(y) * W * 3;
            // Rows in an AVFrame are linesize bytes apart, which can be more than the pixels need,
            // while the source rows are packed.
            uint8_t *d = fr->data[0] + static_cast<ptrdiff_t>(y) * fr->linesize[0];
            if (fmt == AV_PIX_FMT_0RGB32) {
                // 0RGB32 is B, G, R, 0 in memory on little-endian machines.
                for (int32_t x = 0; x < W; ++x) {
                    d[4 * x] = s[3 * x];
                    d[4 * x + 1] = s[3 * x + 1];
                    d[4 * x + 2] = s[3 * x + 2];
                    d[4 * x + 3] = 0;
                }
            } else {
                std::memcpy(d, s, static_cast<size_t>(W) * 3);
            }
        }
        frames.push_back(fr);
    }
    for (auto _ : state) {
        // Each iteration needs a new encoder, because one that has been flushed with a null frame
        // takes no more input.
        AVCodecContext *ec = avcodec_alloc_context3(enc);
        ec->width = W;
        ec->height = H;
        ec->pix_fmt = fmt;
        // Timestamps count in these units, so the frame index can serve as pts.
        ec->time_base = {1, 25};
        ec->thread_count = 1;
        std::vector<AVPacket *> packets;
        AVPacket *pkt = av_packet_alloc();
        // Collects what the encoder has ready and stops when it wants more input or is finished.
        // The clone keeps the data alive after pkt is released for the next packet.
        auto drain = [&] {
            while (avcodec_receive_packet(ec, pkt) == 0) {
                packets.push_back(av_packet_clone(pkt));
                av_packet_unref(pkt);
            }
        };
        auto t0 = std::chrono::steady_clock::now();
        if (avcodec_open2(ec, enc, nullptr) < 0) {
            state.SkipWithError("cannot open the encoder");
            break;
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            frames[i]->pts = static_cast<int64_t>(i);
            avcodec_send_frame(ec, frames[i]);
            // Emptied after each frame, since an encoder may refuse input while its output waits.
            drain();
        }
        // A null frame ends the stream and brings out packets still held back; without it the last
        // frames could be missing.
        avcodec_send_frame(ec, nullptr);
        drain();
        res.encodeSeconds = Seconds(t0);
        res.bytes = 0;
        for (AVPacket *p : packets) res.bytes += p->size;
        AVCodecContext *dc = avcodec_alloc_context3(dec);
        // There is no container to carry the picture size, so the decoder is told here.
        dc->width = W;
        dc->height = H;
        dc->thread_count = 1;
        if (ec->extradata_size > 0) {
            // Some codecs keep setup data outside the packets, and the decoder needs it before it
            // is opened. The zeroed padding is there because bit readers may read past the end.
            // The block must come from libavutil's allocator, as avcodec_free_context frees it.
            dc->extradata = static_cast<uint8_t *>(
                av_mallocz(static_cast<size_t>(ec->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(dc->extradata, ec->extradata, static_cast<size_t>(ec->extradata_size));
            dc->extradata_size = ec->extradata_size;
        }
        AVFrame *out = av_frame_alloc();
        int decoded = 0;
        bool exact = true;
        t0 = std::chrono::steady_clock::now();
        avcodec_open2(dc, dec, nullptr);
        for (AVPacket *p : packets) {
            avcodec_send_packet(dc, p);
            while (avcodec_receive_frame(dc, out) == 0) {
                // Frames 0, 50, 100 and so on are checked, and just their first row, to keep the
                // cost inside the timed part small.
                if (decoded % 50 == 0) exact = exact && SameRow(out, frames[static_cast<size_t>(decoded)]);
                ++decoded;
                av_frame_unref(out);
            }
        }
        // Brings out frames the decoder still holds. They are counted but not compared.
        avcodec_send_packet(dc, nullptr);
        while (avcodec_receive_frame(dc, out) == 0) {
            ++decoded;
            av_frame_unref(out);
        }
        res.decodeSeconds = Seconds(t0);
        // A missing or surplus frame makes the result inexact even if the sampled rows agree.
        res.exact = exact && decoded == Frames;
        res.done = true;
        av_frame_free(&out);
        avcodec_free_context(&dc);
        for (AVPacket *p : packets) av_packet_free(&p);
        av_packet_free(&pkt);
        avcodec_free_context(&ec);
    }
    // Reached also after the encoder failed to open, so the input frames are released either way.
    for (AVFrame *fr : frames) av_frame_free(&fr);
    // Without a finished run the seconds would be 0, and the rates below would divide by them.
    if (!res.done) return;
    state.counters["encode_fps"] = Frames / res.encodeSeconds;
    state.counters["decode_fps"] = Frames / res.decodeSeconds;
    state.counters["bytes"] = static_cast<double>(res.bytes);
}

void Ffv1(benchmark::State &state)
{
    // The clock starts after the frames are converted to this layout, so the conversion costs FFV1
    // nothing.
    AvCodec(state, AV_CODEC_ID_FFV1, AV_PIX_FMT_0RGB32, "FFV1");
}
BENCHMARK(Ffv1)->Iterations(1)->Unit(benchmark::kSecond);

void Huffyuv(benchmark::State &state)
{
    AvCodec(state, AV_CODEC_ID_HUFFYUV, AV_PIX_FMT_RGB24, "huffyuv");
}
BENCHMARK(Huffyuv)->Iterations(1)->Unit(benchmark::kSecond);

// ----------------------------------------------------------------- libpng

struct PngBuffer {
    Bytes bytes;
    // The read position; writing appends at the end and doesn't use it.
    size_t pos = 0;
};

void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    auto *b = static_cast<PngBuffer *>(png_get_io_ptr(png));
    b->bytes.insert(b->bytes.end(), data, data + n);
}
// Does nothing, but has to be passed: given a null pointer, libpng would use its own flush, which
// treats the io pointer as a FILE.
void PngFlush(png_structp) {}
void PngRead(png_structp png, png_bytep data, png_size_t n)
{
    auto *b = static_cast<PngBuffer *>(png_get_io_ptr(png));
    // Limits the copy to what is left: with 10 bytes remaining and 16 asked for, 10 are copied and
    // the error below is raised. png_error doesn't return but jumps to the setjmp in PngDecode.
    const size_t take = std::min(n, b->bytes.size() - b->pos);
    std::memcpy(data, b->bytes.data() + b->pos, take);
    b->pos += take;
    if (take < n) png_error(png, "short");
}

Bytes PngEncode(const Bytes &frame)
{
    PngBuffer buf;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Zero on the first pass; an error in a later libpng call comes back here with another value.
    // The empty result then fails to decode, which makes the run inexact.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &buf, PngWrite, PngFlush);
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The first byte of a pixel is taken as blue here and in PngDecode, so the bytes come back in
    // the order they went in.
    png_set_bgr(png);
    png_write_info(png, info);
    for (int32_t y = 0; y < H; ++y) png_write_row(png, frame.data() + static_cast<size_t>(y) * W * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return buf.bytes;
}

// pixels must already hold FrameBytes bytes, as the rows are written into it without a check. On
// an error it returns false and pixels may be partly filled.
bool PngDecode(const Bytes &file, Bytes &pixels)
{
    // This copies the file's bytes, and the copy counts towards the decoding time.
    PngBuffer buf{file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &buf, PngRead);
    png_read_info(png, info);
    png_set_bgr(png);
    for (int32_t y = 0; y < H; ++y) png_read_row(png, pixels.data() + static_cast<size_t>(y) * W * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void Png(benchmark::State &state)
{
    Result &res = gResults["libpng"];
    for (auto _ : state) {
        std::vector<Bytes> files;
        auto t0 = std::chrono::steady_clock::now();
        for (const Bytes &frame : Video()) files.push_back(PngEncode(frame));
        res.encodeSeconds = Seconds(t0);
        res.bytes = 0;
        for (const Bytes &f : files) res.bytes += static_cast<int64_t>(f.size());
        Bytes pixels(static_cast<size_t>(FrameBytes));
        bool exact = true;
        t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < files.size(); ++i) {
            // The call stands before exact so that it still runs after a failure; the other way
            // round, && would skip the remaining files and shorten the time.
            exact = PngDecode(files[i], pixels) && exact;
            if (i % 50 == 0) exact = exact && pixels == Video()[i];
        }
        res.decodeSeconds = Seconds(t0);
        res.exact = exact;
        res.done = true;
    }
    state.counters["encode_fps"] = Frames / res.encodeSeconds;
    state.counters["decode_fps"] = Frames / res.decodeSeconds;
    state.counters["bytes"] = static_cast<double>(res.bytes);
}
BENCHMARK(Png)->Iterations(1)->Unit(benchmark::kSecond);

// ----------------------------------------------------------------- report

void PrintReport()
{
    const double raw = static_cast<double>(FrameBytes) * Frames;
    std::printf("\n%d frames of %d x %d x 24 bits (%.0f MB raw), one thread:\n", Frames, W, H, raw / 1e6);
    std::printf("  %-14s %10s %10s %14s %8s %s\n", "coder", "enc fps", "dec fps", "bytes", "of raw", "lossless");
    for (const char *name : {"VOZ FAST", "VOZ BEST", "VOZ FAST file", "VOZ BEST file", "FFV1", "huffyuv", "libpng"}) {
        const auto it = gResults.find(name);
        // Leaves out coders that were filtered out on the command line, skipped or stopped by an
        // error.
        if (it == gResults.end() || !it->second.done) continue;
        const Result &r = it->second;
        std::printf("  %-14s %10.1f %10.1f %14lld %7.1f%% %s\n", name, Frames / r.encodeSeconds,
                    Frames / r.decodeSeconds, static_cast<long long>(r.bytes), 100.0 * r.bytes / raw,
                    r.exact ? "yes" : "NO");
    }
    // count comes first so that asking for an absent name doesn't add an entry.
    const auto has = [](const char *n) { return gResults.count(n) && gResults[n].done; };
    if (!has("FFV1") || !has("VOZ FAST") || !has("VOZ BEST")) return;
    const Result &ffv1 = gResults["FFV1"], &fast = gResults["VOZ FAST"], &best = gResults["VOZ BEST"];
    // Speeds are inverse to times, so FFV1's time stands on top: 6 s against 2 s is 3.00x, which
    // meets a target of 2x.
    const double fe = ffv1.encodeSeconds / fast.encodeSeconds, fd = ffv1.decodeSeconds / fast.decodeSeconds;
    const double bd = ffv1.decodeSeconds / best.decodeSeconds;
    std::printf("VOZ FAST encoding %.2fx the speed of FFV1 (target at least 2x): %s\n", fe,
                fe >= 2 ? "met" : "NOT met");
    std::printf("VOZ FAST decoding %.2fx the speed of FFV1 (target at least 2x): %s\n", fd,
                fd >= 2 ? "met" : "NOT met");
    std::printf("VOZ BEST decoding %.2fx the speed of FFV1 (target at least 1x): %s\n", bd,
                bd >= 1 ? "met" : "NOT met");
    // These are sizes, not speeds: below 1.00x means smaller than FFV1.
    std::printf("sizes: VOZ FAST %.2fx, VOZ BEST %.2fx the size of FFV1\n",
                static_cast<double>(fast.bytes) / ffv1.bytes, static_cast<double>(best.bytes) / ffv1.bytes);
}

}  // namespace

int main(int argc, char **argv)
{
    // Makes the frames now, so that the first benchmark to run doesn't pay for them.
    Video();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReport();
    return 0;
}
