// Decoding an animated GIF of 300 frames at 320x240 (made by FFmpeg from its
// test source) to 8-bit frames, RIX against FFmpeg's GIF decoder on the same
// file (libavcodec, one thread); and writing 300 8-bit frames as one FLIC
// movie against writing them as uncompressed BMP files.  The ratios are
// measured in the same run and printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/still_dispatch.h"
#include "formats/flc.h"
#include "formats/gif.h"
#include "image/image.h"

#ifdef RIX_HAVE_REFS
extern "C" {
#  include <libavcodec/avcodec.h>
#  include <libavformat/avformat.h>
}
#endif

namespace {

constexpr int Frames = 300;

// The directory is created on the first call and the same path is returned afterwards. The process
// id in the name keeps two runs at the same time out of each other's files.
const std::string &Dir()
{
    static const std::string d = [] {
        std::string p =
            std::filesystem::temp_directory_path().string() + "/rix_bench_flic_gif_" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

// Shared input of both comparisons: the GIF on disk for the decoders and its decoded frames in
// memory for the writers. The destructor frees the frames and removes the directory with
// everything the benchmarks wrote into it.
struct Files {
    std::string gif;
    bool ok = false;
    std::vector<Qimg> frames;  // the GIF's frames, 8-bit
    Files()
    {
        gif = Dir() + "/test.gif";
        // 10 seconds at 30 frames per second give the 300 frames that Frames expects. The picture
        // is split so that one branch makes the palette and the other is drawn with it.
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=10 "
                                "-vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' '" +
                                gif + "' </dev/null";
        ok = std::system(cmd.c_str()) == 0;
        // Leaves frames empty and ok false; the benchmarks and PrintRatios test ok before they use
        // the media.
        if (!ok) return;
        rix::api::ApiCall("Bench.Setup", [&] {
            auto *gf = new rix::GifFile{};
            rix::GIFOpen(gf, gif, false);
            Qimg img{};
            for (int n = 1; n <= gf->Frames; ++n) {
                // The frame number is not passed: the same call is repeated and the open file
                // moves on by one frame each time.
                rix::GIFLoad(gf, &img, 0, 1);
                Qimg copy{};
                // img is reused as the decoding target, so each frame needs a copy of its own. The
                // vector entry then holds that copy's pixels until the destructor frees them,
                // which is why copy is not freed here.
                rix::ImgCopy(&img, &copy);
                frames.push_back(copy);
            }
            rix::ImgFree(&img);
            rix::GIFClose(gf);
            delete gf;
        });
        // A GIF that decodes to any other number of frames also counts as a failed set-up, since
        // the printed texts speak of 300.
        ok = frames.size() == Frames;
    }
    ~Files()
    {
        for (Qimg &f : frames) rix::ImgFree(&f);
        std::filesystem::remove_all(Dir());
    }
};

Files &TheFiles()
{
    // Built on first use. The constructor calls Dir(), so the path string is complete before f is
    // and, as statics die in reverse order, it still exists when the destructor of f removes the
    // directory.
    static Files f;
    return f;
}

// ----------------------------------------------------------------- units

int DecodeRix()
{
    // Declared outside the callback so that the number of frames decoded reaches the caller.
    int n = 0;
    rix::api::ApiCall("Bench.GifDecode", [&] {
        // The file state is static and reused by each call, so every open here must be paired with
        // the close below before the next round. It also means this function must not run on two
        // threads at once.
        static rix::GifFile gf{};
        rix::GIFOpen(&gf, TheFiles().gif, false);
        Qimg img{};
        for (; n < gf.Frames; ++n) rix::GIFLoad(&gf, &img, 0, 1);
        rix::ImgFree(&img);
        rix::GIFClose(&gf);
    });
    return n;
}

// Returns the number of frames decoded, or 0 if the file cannot be opened or the build lacks
// RIX_HAVE_REFS. Opening and closing are part of the timed work, as in DecodeRix.
int DecodeFFmpeg()
{
#ifdef RIX_HAVE_REFS
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, TheFiles().gif.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_GIF);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    // Has to be set before avcodec_open2, which sets up the threading.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int n = 0;
    // One packet may yield no frame or several, so frames are taken until the decoder asks for
    // more input or reports the end. The pixels are dropped at once; only the count is kept.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++n;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet marks the end of the stream and makes the decoder release frames it still
    // holds; without it the last ones could be missing from the count.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return n;
#else
    return 0;
#endif
}

// Creating and closing the movie belong to the measured time. The same file name is used each
// time, so repeated rounds do not pile up movies.
void WriteFlic()
{
    rix::api::ApiCall("Bench.FlicWrite", [&] {
        static rix::FlcFile ff{};
        rix::FLCCreate(&ff, Dir() + "/out.flc", 30);
        for (Qimg &f : TheFiles().frames) rix::FLCSave(&ff, &f);
        rix::FLCClose(&ff);
    });
}

void WriteBmps()
{
    rix::api::ApiCall("Bench.BmpWrite", [&] {
        int i = 0;
        for (Qimg &f : TheFiles().frames) {
            char name[32];
            // The number is raised before printing, so the files run from /frame0001.bmp to
            // /frame0300.bmp. The leading slash is needed because Dir() ends without one.
            std::snprintf(name, sizeof name, "/frame%04d.bmp", ++i);
            rix::ImgSave(Dir() + name, &f, rix::fidBMP);
        }
    });
}

void GifDecodeRix(benchmark::State &state)
{
    // Calling TheFiles() before the loop also keeps the making of the GIF out of the timing.
    if (!TheFiles().ok) return state.SkipWithError("ffmpeg could not make the GIF");
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRix());
}
BENCHMARK(GifDecodeRix)->Unit(benchmark::kMillisecond);

void GifDecodeFFmpeg(benchmark::State &state)
{
    if (!TheFiles().ok) return state.SkipWithError("ffmpeg could not make the GIF");
    for (auto _ : state) benchmark::DoNotOptimize(DecodeFFmpeg());
}
BENCHMARK(GifDecodeFFmpeg)->Unit(benchmark::kMillisecond);

void FlicWrite300(benchmark::State &state)
{
    if (!TheFiles().ok) return state.SkipWithError("ffmpeg could not make the GIF");
    for (auto _ : state) WriteFlic();
}
BENCHMARK(FlicWrite300)->Unit(benchmark::kMillisecond);

void BmpWrite300(benchmark::State &state)
{
    if (!TheFiles().ok) return state.SkipWithError("ffmpeg could not make the GIF");
    for (auto _ : state) WriteBmps();
}
BENCHMARK(BmpWrite300)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- ratios

double Millis(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of the two sides, run in turns.
struct Pair {
    // The huge start value loses against the first measured time; with zero rounds it would be
    // left as it is.
    double a = 1e300, b = 1e300;
};

// Taking turns spreads slow changes of the machine, such as clock speed, over both sides, and the
// minimum drops rounds that were disturbed: 12.1, 11.8 and 14.0 ms count as 11.8.
Pair Alternate(const std::function<void()> &a, const std::function<void()> &b, int rounds)
{
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        p.a = std::min(p.a, Millis(a));
        p.b = std::min(p.b, Millis(b));
    }
    return p;
}

void PrintRatios()
{
    if (!TheFiles().ok) {
        std::printf("no ratios: ffmpeg could not make the test GIF\n");
        return;
    }
    int rixFrames = 0, ffFrames = 0;
    // The frame counts are captured as well, so the output shows whether both decoders did the
    // same amount of work.
    const Pair dec = Alternate([&] { rixFrames = DecodeRix(); }, [&] { ffFrames = DecodeFFmpeg(); }, 10);
    const Pair enc = Alternate(WriteFlic, WriteBmps, 10);
    // The two ratios point in opposite ways. Decoding prints FFmpeg / RIX, so 30 ms against 20 ms
    // is 1.50x and higher is better; writing prints FLIC / BMP, where lower is better.
    std::printf("decode a 300-frame 320x240 GIF: RIX %.2f ms (%d frames), FFmpeg's GIF decoder %.2f ms (%d frames), "
                "RIX %.2fx faster (target at least 1.5x)\n",
                dec.a, rixFrames, dec.b, ffFrames, dec.b / dec.a);
    std::printf("write 300 8-bit 320x240 frames: FLIC %.2f ms, uncompressed BMP files %.2f ms, FLIC takes %.2fx the "
                "raw write (target at most 3x)\n",
                enc.a, enc.b, enc.a / enc.b);
}

}  // namespace

int main(int argc, char **argv)
{
    // Makes the media before any benchmark is timed. PrintRatios does its own measuring later, so
    // it prints even if a filter left out the benchmarks.
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
