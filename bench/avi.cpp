// AVI files on 640x480 test video, with FFmpeg's libraries as the reference
// in the same run:
//   - writing 300 uncompressed frames through the AVI module against
//     libavformat muxing the same raw frames into AVI;
//   - reading them back frame by frame through the module against
//     libavformat demuxing and copying each frame;
//   - Cinepak, the default compressor: frames per second and PSNR of the
//     driver's encoder at its default quality against libavcodec's cinepak
//     encoder at its defaults (both decoded by libavcodec to measure PSNR).
// The ratios are printed at the end.  A first argument that is a number
// sets the frames of the Cinepak comparison (default 60; FFmpeg's encoder
// takes about half a second a frame).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "formats/avi.h"
#include "image/image.h"
#include "platform/vfw/vfw.h"

#ifdef RIX_HAVE_REFS
extern "C" {
#  include <libavcodec/avcodec.h>
#  include <libavformat/avformat.h>
#  include <libavutil/imgutils.h>
}
#endif

namespace {

// Times writing and reading 300 uncompressed AVI frames, and encoding Cinepak, on one set of
// synthetic frames that TheVideo builds once and that both sides of each comparison share. main
// runs the registered benchmarks first, then PrintRatios repeats the work with its own timers and
// prints the ratios. Reading depends on writing: ReadRix and ReadFfmpeg both open the file that
// WriteRix leaves under Path("rix"), so a write has to come first. The two Cinepak encoders return
// their packets in a Coded, which DecodedPsnr decodes and compares with the source frames.
constexpr int32_t W = 640, H = 480;
constexpr int32_t Frames = 300;
// Frame i shows picture i % Distinct, so frame 31 repeats picture 1. Each picture takes 640 * 480
// * 3 = 921,600 bytes and is held in three copies, about 83 MB for all 30.
constexpr int32_t Distinct = 30;  // frames made, then shown again in turn
int gCinepakFrames = 60;

std::string Path(const char *what)
{
    // The process id keeps two runs at the same time from writing over each other's files.
    return "/tmp/rix_bench_avi_" + std::to_string(getpid()) + "_" + what + ".avi";
}

double Now()
{
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so only differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t Hash(uint32_t x)
{
    // Unsigned arithmetic wraps around, and the result depends on x alone, so the grain is the
    // same in every run.
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    return x ^ (x >> 16);
}

// Test video: a panning gradient with a soft texture, stripes, moving discs
// and a little grain, top row first, blue, green, red.
void MakeFrame(std::vector<uint8_t> &bgr, int32_t f)
{
    bgr.resize(static_cast<size_t>(W) * H * 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // A step of 4 per frame makes the gradient and the stripes pan left: what stands at x
            // + 4 in one frame stands at x in the next.
            const int32_t px = x + 4 * f;
            double r = 90 + 80 * std::sin(px * 0.011) + 40 * std::sin(y * 0.023 + f * 0.05);
            double g = 110 + 70 * std::cos((px + y) * 0.008);
            double b = 120 + 60 * std::sin(y * 0.015 - px * 0.004);
            // Stripes are 24 pixels wide and alternate with the gradient: px 24 to 47 is bright,
            // px 48 to 71 is not.
            if (y > 360 && ((px / 24) & 1)) r = g = b = 230;  // stripes
            for (int d = 0; d < 3; ++d) {
                // Three discs of radius 50 drift around their own centres. In frame 0 the first
                // one sits at x = 120, y = 180 + 80 = 260.
                const double cx = 120 + d * 200 + 60 * std::sin(f * 0.07 + d),
                             cy = 180 + 80 * std::cos(f * 0.05 + d * 2);
                const double dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy < 50.0 * 50.0) {
                    r = d == 0 ? 220 : 30;
                    g = d == 1 ? 200 : 40 + dx;
                    b = d == 2 ? 230 : 60 + dy;
                }
            }
            // The low four bits give 0 to 15, so the grain runs from -7.5 to 7.5 around a mean of
            // zero. One value serves all three channels, which changes brightness but not hue.
            const double grain = static_cast<double>(Hash(static_cast<uint32_t>(x * 7919 + y * 104729 + f)) & 15) - 7.5;
            uint8_t *p = &bgr[(static_cast<size_t>(y) * W + x) * 3];
            // The clamp has to come before the cast: 40 + dx falls to almost -10 at the left edge
            // of a disc, and converting a negative double to uint8_t is undefined.
            p[0] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
        }
}

struct Video {
    std::vector<std::vector<uint8_t>> topDown;   // Qimg layout
    std::vector<std::vector<uint8_t>> bottomUp;  // stored layout of an uncompressed AVI
    std::vector<Qimg> images;
    // Prepares each picture in the layouts the two sides take, so that no conversion falls into
    // the timed loops.
    Video()
    {
        topDown.resize(Distinct);
        bottomUp.resize(Distinct);
        images.resize(Distinct);
        for (int32_t i = 0; i < Distinct; ++i) {
            MakeFrame(topDown[static_cast<size_t>(i)], i);
            std::vector<uint8_t> &b = bottomUp[static_cast<size_t>(i)];
            b.resize(topDown[static_cast<size_t>(i)].size());
            // Turns the rows upside down: row 0 goes to row 479. A row is 640 * 3 = 1920 bytes,
            // already a multiple of four, so the stored layout needs no padding.
            for (int32_t y = 0; y < H; ++y)
                std::memcpy(&b[static_cast<size_t>(H - 1 - y) * W * 3],
                            &topDown[static_cast<size_t>(i)][static_cast<size_t>(y) * W * 3], W * 3);
            Qimg &img = images[static_cast<size_t>(i)];
            rix::TryMonitored([&] { rix::_imgalloc_(&img, W, H, "Bench.Avi.frame", 1, 24); });
            // One copy for the whole picture relies on image rows that follow each other without
            // padding, top row first.
            std::memcpy(img.Data, topDown[static_cast<size_t>(i)].data(), topDown[static_cast<size_t>(i)].size());
        }
    }
};

Video &TheVideo()
{
    // Built on the first call and shared afterwards. main makes that call before any benchmark
    // starts, which keeps the construction out of the timings.
    static Video v;
    return v;
}

// ------------------------------------------------------------- writing

void UseCompressor(int32_t fcc)
{
    rix::AviCodecRec rec{};
    rix::AviCodecFill(rec, fcc);
    rix::AviCodecSetCurrent(rec);
}

bool WriteRix()
{
    // The compressor is a current setting and not an argument of AviCreate, so it is chosen before
    // the file is created.
    UseCompressor(rix::FourCC('D', 'I', 'B', ' '));
    rix::AviFile af{};
    // Clears what an earlier call may have left, so that ErrNone below speaks for this run alone.
    rix::ErrClear();
    rix::TryMonitored([&] {
        rix::AviCreate(&af, Path("rix"), 1, 25);
        for (int32_t i = 0; i < Frames; ++i)
            rix::AviImgSave(&af, &TheVideo().images[static_cast<size_t>(i % Distinct)]);
        rix::AviClose(&af);
    });
    return rix::ErrNone();
}

#ifdef RIX_HAVE_REFS
// Muxes without an encoder: each stored frame goes into a packet as it is, between the header and
// the trailer. Returns false as soon as a step fails.
bool WriteFfmpeg()
{
    AVFormatContext *oc = nullptr;
    const std::string name = Path("ffmpeg");
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", name.c_str()) < 0) return false;
    AVStream *st = avformat_new_stream(oc, nullptr);
    // The stream parameters are filled in by hand, because there is no encoder context to copy
    // them from.
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_BGR24;
    st->codecpar->width = W;
    st->codecpar->height = H;
    st->codecpar->bits_per_coded_sample = 24;
    st->time_base = {1, 25};
    // The header is written only if the file could be opened. After a failure the loop and the
    // trailer are skipped, but the clean-up below still runs.
    bool ok = avio_open(&oc->pb, name.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket *pkt = av_packet_alloc();
    for (int32_t i = 0; ok && i < Frames; ++i) {
        std::vector<uint8_t> &b = TheVideo().bottomUp[static_cast<size_t>(i % Distinct)];
        // The packet only borrows the vector's memory. It has no buffer reference of its own, so
        // av_packet_free leaves the pixels alone.
        pkt->data = b.data();
        pkt->size = static_cast<int>(b.size());
        // Time stamps count ticks of 1/25 second, so the frame number serves directly.
        // av_write_frame does not reorder, and the stamps must rise from packet to packet.
        pkt->pts = pkt->dts = i;
        pkt->stream_index = 0;
        // An uncompressed frame depends on no other, so each one is a key frame.
        pkt->flags = AV_PKT_FLAG_KEY;
        ok = av_write_frame(oc, pkt) >= 0;
    }
    av_packet_free(&pkt);
    if (ok) ok = av_write_trailer(oc) >= 0;
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}
#endif

// ------------------------------------------------------------- reading

int64_t ReadRix()
{
    // One image serves all frames and is freed once after the file is closed. The sum takes one
    // byte from each frame, which gives the benchmark a result that depends on the loaded pixels.
    rix::AviFile af{};
    Qimg img{};
    int64_t sum = 0;
    rix::TryMonitored([&] {
        rix::AviOpen(&af, Path("rix"));
        for (int32_t i = 0; i < af.Frames; ++i) {
            rix::AviImgLoad(&af, &img, 0, 1);
            // The index walks along the top row, one byte further with each frame, and wraps after
            // 1920.
            sum += img.Data[i % (W * 3)];
        }
        rix::AviClose(&af);
    });
    rix::ImgFree(&img);
    return sum;
}

#ifdef RIX_HAVE_REFS
// Demuxing with libavformat and copying each frame into a picture of its own.
int64_t ReadFfmpeg()
{
    AVFormatContext *ic = nullptr;
    // Opens the file written by WriteRix, not the one from WriteFfmpeg, so both readers work on
    // the same bytes.
    if (avformat_open_input(&ic, Path("rix").c_str(), nullptr, nullptr) < 0) return -1;
    std::vector<uint8_t> picture(static_cast<size_t>(W) * H * 3);
    AVPacket *pkt = av_packet_alloc();
    int64_t sum = 0, n = 0;
    while (av_read_frame(ic, pkt) >= 0) {
        // The smaller of the two sizes bounds the copy, so a packet larger than the picture cannot
        // run past its end.
        std::memcpy(picture.data(), pkt->data, std::min<size_t>(picture.size(), static_cast<size_t>(pkt->size)));
        sum += picture[static_cast<size_t>(n++ % (W * 3))];
        // Each packet's reference must be dropped before the next read, or its buffer would leak.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return sum;
}
#endif

void AviWriteUncompressed300(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(WriteRix());
}
// Wall-clock time governs the measurement, so waiting on the file system counts too; CPU time
// would leave it out.
BENCHMARK(AviWriteUncompressed300)->Unit(benchmark::kMillisecond)->UseRealTime();

void AviReadUncompressed300(benchmark::State &state)
{
    // Written outside the timed loop. This also lets the benchmark run alone under a filter, with
    // no earlier one having made the file.
    WriteRix();
    for (auto _ : state) benchmark::DoNotOptimize(ReadRix());
}
BENCHMARK(AviReadUncompressed300)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef RIX_HAVE_REFS
void FfmpegMuxUncompressed300(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(WriteFfmpeg());
}
BENCHMARK(FfmpegMuxUncompressed300)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegDemuxCopy300(benchmark::State &state)
{
    // The demuxer needs the module's file, so it is made here, before timing starts.
    WriteRix();
    for (auto _ : state) benchmark::DoNotOptimize(ReadFfmpeg());
}
BENCHMARK(FfmpegDemuxCopy300)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ------------------------------------------------------------- Cinepak

#ifdef RIX_HAVE_REFS
struct Coded {
    // One entry for each compressed frame, in source order; DecodedPsnr relies on this to pair
    // packet i with picture i % Distinct.
    std::vector<std::vector<uint8_t>> packets;
    // Covers the encoding loop only, without opening the encoder or preparing buffers.
    double seconds = 0;
};

// The driver of the file services, as the compressed stream drives it.
Coded CinepakRix(int32_t frames)
{
    using namespace rix::platform;
    Coded c;
    HIC h = ICOpen(ICTYPE_VIDEO, mmioFOURCC('c', 'v', 'i', 'd'), ICMODE_COMPRESS);
    if (!h) return c;
    BITMAPINFO in{};
    // A positive height means bottom-up rows in a Windows bitmap header, which is why the frames
    // come from bottomUp.
    in.bmiHeader = BITMAPINFOHEADER{BitmapHeaderBytes, W, H, 1, 24, BI_RGB, W * H * 3, 0, 0, 0, 0};
    BITMAPINFO out{};
    // The driver fills in the output format first, because the begin and size requests below both
    // take it as input.
    ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&out));
    uint32_t keyRate = 0, quality = 0;
    ICSendMessage(h, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<intptr_t>(&keyRate), 4);
    ICSendMessage(h, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&quality), 4);
    ICSendMessage(h, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&out));
    std::vector<uint8_t> buffer(static_cast<size_t>(
        ICSendMessage(h, ICM_COMPRESS_GET_SIZE, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&out))));
    const double t0 = Now();
    for (int32_t i = 0; i < frames; ++i) {
        ICCOMPRESS ic{};
        // A fresh copy for each frame: the driver replaces biSizeImage with the compressed size,
        // and the next frame must again start from the full buffer size.
        BITMAPINFOHEADER o = out.bmiHeader;
        o.biSizeImage = static_cast<uint32_t>(buffer.size());
        uint32_t flags = 0, ckid = 0;
        // With a key rate of 15, frames 0, 15 and 30 are requested as key frames. A rate of 0
        // requests none and is tested first, since the remainder by zero is undefined.
        ic.dwFlags = keyRate && i % keyRate == 0 ? ICCOMPRESS_KEYFRAME : 0;
        ic.lpbiOutput = &o;
        ic.lpOutput = buffer.data();
        ic.lpbiInput = &in;
        ic.lpInput = TheVideo().bottomUp[static_cast<size_t>(i % Distinct)].data();
        ic.lpckid = &ckid;
        ic.lpdwFlags = &flags;
        ic.lFrameNum = i;
        ic.dwQuality = quality;
        if (ICSendMessage(h, ICM_COMPRESS, reinterpret_cast<intptr_t>(&ic), sizeof ic) != ICERR_OK) break;
        // Only the bytes the driver reports are kept; the rest of the buffer is spare room.
        c.packets.emplace_back(buffer.begin(), buffer.begin() + o.biSizeImage);
    }
    c.seconds = Now() - t0;
    ICSendMessage(h, ICM_COMPRESS_END, 0, 0);
    ICClose(h);
    return c;
}

Coded CinepakFfmpeg(int32_t frames)
{
    Coded c;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_CINEPAK);
    AVCodecContext *enc = avcodec_alloc_context3(codec);
    enc->width = W;
    enc->height = H;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = {1, 25};
    // One thread, so the measured speed does not depend on the number of cores.
    enc->thread_count = 1;
    if (avcodec_open2(enc, codec, nullptr) < 0) {
        avcodec_free_context(&enc);
        return c;
    }
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_RGB24;
    f->width = W;
    f->height = H;
    av_frame_get_buffer(f, 0);
    AVPacket *pkt = av_packet_alloc();
    // The frames in the encoder's layout, made before the clock starts.
    std::vector<std::vector<uint8_t>> rgb(Distinct);
    for (int32_t i = 0; i < Distinct; ++i) {
        rgb[static_cast<size_t>(i)] = TheVideo().topDown[static_cast<size_t>(i)];
        // Exchanges the first and third byte of each pixel, turning blue, green, red into red,
        // green, blue.
        for (size_t p = 0; p < rgb[static_cast<size_t>(i)].size(); p += 3)
            std::swap(rgb[static_cast<size_t>(i)][p], rgb[static_cast<size_t>(i)][p + 2]);
    }
    const double t0 = Now();
    for (int32_t i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the previous picture. This call then gives the
        // frame a buffer of its own, so the copy below cannot alter data in use.
        av_frame_make_writable(f);
        // Copied row by row because linesize may be larger than 1920 for alignment.
        for (int32_t y = 0; y < H; ++y)
            std::memcpy(f->data[0] + int64_t{f->linesize[0]} * y,
                        &rgb[static_cast<size_t>(i % Distinct)][static_cast<size_t>(y) * W * 3], W * 3);
        f->pts = i;
        if (avcodec_send_frame(enc, f) < 0) break;
        // A frame sent may yield no packet or several, so the encoder is drained until it has
        // nothing more to give.
        while (avcodec_receive_packet(enc, pkt) == 0) {
            c.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    c.seconds = Now() - t0;
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    return c;
}

// PSNR of the decoded frames against the source, over all channels.
double DecodedPsnr(const Coded &c, int64_t &bytes)
{
    // Both encoders' packets go through this same decoder, so a difference in PSNR comes from the
    // encoding.
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    dec->width = W;
    dec->height = H;
    dec->bits_per_coded_sample = 24;
    avcodec_open2(dec, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    double se = 0;
    int64_t samples = 0;
    bytes = 0;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        bytes += static_cast<int64_t>(c.packets[i].size());
        // av_new_packet adds the zeroed padding that decoders may read beyond the data, which the
        // stored vector lacks.
        av_new_packet(pkt, static_cast<int>(c.packets[i].size()));
        std::memcpy(pkt->data, c.packets[i].data(), c.packets[i].size());
        avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        // A packet that yields no picture still counts in bytes but adds no samples, so it does
        // not affect the PSNR.
        if (avcodec_receive_frame(dec, f) != 0) continue;
        const std::vector<uint8_t> &src = TheVideo().topDown[i % Distinct];
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t *d = f->data[0] + int64_t{f->linesize[0]} * y + 3 * x;  // red, green, blue
                const uint8_t *s = &src[(static_cast<size_t>(y) * W + x) * 3];        // blue, green, red
                for (int k = 0; k < 3; ++k) {
                    // The two sides store channels in opposite order: for k = 0, red is d[0] and
                    // s[2].
                    const double e = static_cast<double>(d[k]) - s[2 - k];
                    se += e * e;
                }
            }
        samples += int64_t{W} * H * 3;
        av_frame_unref(f);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    // The mean squared error is se / samples; an error of 100 gives 10 * log10(65025 / 100), about
    // 28.1 dB. The test keeps a zero out of the division and the logarithm.
    return se > 0 && samples > 0 ? 10 * std::log10(255.0 * 255.0 * samples / se) : 0;
}
#endif

template <class F>
double BestSeconds(F &&f, int rounds)
{
    // Larger than any real time, so the first round always replaces it. The minimum drops rounds
    // slowed by other work on the machine.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best;
}

void PrintRatios()
{
#ifdef RIX_HAVE_REFS
    // Alternating rounds, best of each: both sides see the same cache state.
    double wr = 1e300, wf = 1e300, rr = 1e300, rf = 1e300;
    for (int round = 0; round < 3; ++round) {
        // Three rounds of two runs give each side six tries. Writing comes first because both
        // readers below need the file.
        wr = std::min(wr, BestSeconds([] { WriteRix(); }, 2));
        wf = std::min(wf, BestSeconds([] { WriteFfmpeg(); }, 2));
        rr = std::min(rr, BestSeconds([] { ReadRix(); }, 2));
        rf = std::min(rf, BestSeconds([] { ReadFfmpeg(); }, 2));
    }
    std::printf(
        "300 frames 640x480x24 uncompressed: write %.1f ms, FFmpeg mux %.1f ms, ratio %.2fx (target at most 1.3x)\n",
        wr * 1e3, wf * 1e3, wr / wf);
    std::printf(
        "300 frames 640x480x24 uncompressed: read %.1f ms, FFmpeg demux and copy %.1f ms, ratio %.2fx (target at "
        "most 1.3x)\n",
        rr * 1e3, rf * 1e3, rr / rf);
    const Coded mine = CinepakRix(gCinepakFrames);
    const Coded theirs = CinepakFfmpeg(gCinepakFrames);
    int64_t bytesMine = 0, bytesTheirs = 0;
    const double psnrMine = DecodedPsnr(mine, bytesMine), psnrTheirs = DecodedPsnr(theirs, bytesTheirs);
    const double fpsMine = mine.packets.size() / mine.seconds, fpsTheirs = theirs.packets.size() / theirs.seconds;
    // Taking at least 1 as the packet count keeps the size per frame defined when an encoder
    // returned nothing.
    std::printf(
        "Cinepak, %d frames 640x480 at default quality: RIX %.1f fps, PSNR %.2f dB, %.1f KB/frame; FFmpeg %.2f fps, "
        "PSNR %.2f dB, %.1f KB/frame\n",
        gCinepakFrames, fpsMine, psnrMine, bytesMine / 1024.0 / std::max<size_t>(1, mine.packets.size()), fpsTheirs,
        psnrTheirs, bytesTheirs / 1024.0 / std::max<size_t>(1, theirs.packets.size()));
    // This ratio compares frames per second, so higher is better, unlike the time ratios above.
    std::printf("Cinepak: speed %.1fx FFmpeg's (target at least 5x), PSNR %+.2f dB (target no lower than -1 dB)\n",
                fpsMine / fpsTheirs, psnrMine - psnrTheirs);
#else
    std::printf("FFmpeg's libraries not found: no ratios\n");
#endif
    // Removed only here, since the read rounds above still needed the module's file.
    std::remove(Path("rix").c_str());
    std::remove(Path("ffmpeg").c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text such as a benchmark flag, which leaves the default in place.
    if (argc > 1 && std::atoi(argv[1]) > 0) gCinepakFrames = std::atoi(argv[1]);
    TheVideo();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
