// MPEG on 300 frames of 352 x 240 test video at 30 frames per second.
//
// Encoding: MPEG-1 at 1,152,000 bits per second through the module (frames
// saved one by one, the encoder pulling them from its three-frame ring)
// against the ffmpeg command line making the same stream from the same
// frames as raw 24-bit video: mpeg1video, -b:v 1152000, -g 15, -bf 2, slice
// threads as ffmpeg chooses them (the module's encoder settings).  Both
// convert the frames from 24-bit to 4:2:0 with swscale's bicubic setting.
//
// Decoding: the stream ffmpeg made, all frames in order and 50 frames at
// random places (each an exact seek), against ffmpeg decoding it in order to
// 24-bit frames (written nowhere, as the module's stay in memory).  Both
// run the decoder's slice threads as ffmpeg chooses them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/mpeg.h"
#include "image/image.h"

namespace {

constexpr int32_t Width = 352, Height = 240, Frames = 300, Seeks = 50;
constexpr double Rate = 30;

uint8_t Wave(int32_t v)
{
    const int32_t m = v % 510;
    return static_cast<uint8_t>(m < 256 ? m : 509 - m);
}

struct Media {
    std::string raw, rixOut, ffOut;
    bool ffmpegFound = false;
    std::vector<Qimg> frames;
    Media()
    {
        const std::string base = "/tmp/rix_bench_mpeg_" + std::to_string(getpid());
        raw = base + "_in.raw";
        rixOut = base + "_rix.m1v";
        ffOut = base + "_ffmpeg.m1v";
        ffmpegFound = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
        frames.resize(Frames);
        std::FILE *f = std::fopen(raw.c_str(), "wb");
        for (int32_t t = 0; t < Frames; ++t) {
            Qimg &q = frames[static_cast<size_t>(t)];
            rix::TryMonitored([&] { rix::_imgalloc_(&q, Width, Height, "Bench.Media.frame", 1, 24); });
            for (int32_t y = 0; y < Height; ++y)
                for (int32_t x = 0; x < Width; ++x) {
                    uint8_t *p = q.Data + (int64_t{y} * Width + x) * 3;
                    const int32_t bar = (x + 6 * t) % 96;
                    p[0] = Wave(x * 2 + t * 3);
                    p[1] = Wave(y * 3 + t + 40);
                    p[2] = bar < 24 ? static_cast<uint8_t>(200 - bar * 4) : Wave(x + y + 5 * t);
                }
            if (f) std::fwrite(q.Data, 1, static_cast<size_t>(Width) * Height * 3, f);
        }
        if (f) std::fclose(f);
        if (ffmpegFound) EncodeFfmpeg();
    }
    ~Media()
    {
        for (Qimg &q : frames) rix::ImgFree(&q);
        for (const std::string &p : {raw, rixOut, ffOut}) std::remove(p.c_str());
    }
    bool EncodeFfmpeg() const
    {
        const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 352x240 -r 30 -i '" + raw +
                                "' -c:v mpeg1video -b:v 1152000 -g 15 -bf 2 -f mpeg1video '" + ffOut + "'";
        return std::system(cmd.c_str()) == 0;
    }
    // To 24-bit frames as the module gives them, written nowhere.
    bool DecodeFfmpeg() const
    {
        const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + ffOut + "' -c:v rawvideo -pix_fmt bgr24 -f null -";
        return std::system(cmd.c_str()) == 0;
    }
};

Media &TheMedia()
{
    static Media media;
    return media;
}

int32_t EncodeRix()
{
    Media &m = TheMedia();
    rix::MpgFile mf{};
    double rate = Rate;
    int32_t saved = 0;
    rix::TryMonitored([&] {
        rix::MpgCreate(&mf, m.rixOut, rate, Frames);
        for (Qimg &q : m.frames) {
            rix::MpgImgSave(&mf, &q);
            ++saved;
        }
        rix::MpgClose(&mf);
    });
    return saved;
}

// Times the frames at random places in a file opened beforehand.
double SeekMillis(const std::vector<int32_t> &at, double &openMillis)
{
    rix::MpgFile mf{};
    Qimg img{};
    double ms = 0;
    rix::TryMonitored([&] {
        auto t0 = std::chrono::steady_clock::now();
        rix::MpgOpen(&mf, TheMedia().ffOut);
        auto t1 = std::chrono::steady_clock::now();
        for (int32_t n : at) rix::MpgImgLoad(&mf, &img, n, 0);
        auto t2 = std::chrono::steady_clock::now();
        rix::MpgClose(&mf);
        openMillis = std::chrono::duration<double, std::milli>(t1 - t0).count();
        ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    });
    rix::ImgFree(&img);
    return ms;
}

// Decodes every frame in order (seeks 0) or the given frames.
int32_t DecodeRix(const std::vector<int32_t> &at)
{
    rix::MpgFile mf{};
    Qimg img{};
    int32_t done = 0;
    rix::TryMonitored([&] {
        rix::MpgOpen(&mf, TheMedia().ffOut);
        if (at.empty()) {
            for (int32_t n = 1; n <= mf.Frames; ++n, ++done) rix::MpgImgLoad(&mf, &img, 0, 1);
        } else {
            for (int32_t n : at) {
                rix::MpgImgLoad(&mf, &img, n, 0);
                ++done;
            }
        }
        rix::MpgClose(&mf);
    });
    rix::ImgFree(&img);
    return done;
}

std::vector<int32_t> SeekTargets()
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int32_t> pick(1, Frames);
    std::vector<int32_t> at(Seeks);
    for (int32_t &n : at) n = pick(rng);
    return at;
}

void MpgEncodeThroughTheRing(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(EncodeRix());
}
BENCHMARK(MpgEncodeThroughTheRing)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegEncodeSameStream(benchmark::State &state)
{
    if (!TheMedia().ffmpegFound) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(TheMedia().EncodeFfmpeg());
}
BENCHMARK(FfmpegEncodeSameStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void MpgDecodeInOrder(benchmark::State &state)
{
    if (!TheMedia().ffmpegFound) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRix({}));
}
BENCHMARK(MpgDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void MpgDecodeFiftyRandomSeeks(benchmark::State &state)
{
    if (!TheMedia().ffmpegFound) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const std::vector<int32_t> at = SeekTargets();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRix(at));
}
BENCHMARK(MpgDecodeFiftyRandomSeeks)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegDecodeInOrder(benchmark::State &state)
{
    if (!TheMedia().ffmpegFound) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(TheMedia().DecodeFfmpeg());
}
BENCHMARK(FfmpegDecodeInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class F>
double BestMillis(F &&f, int rounds)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void PrintRatios()
{
    Media &m = TheMedia();
    if (!m.ffmpegFound) {
        std::printf("ffmpeg not found: no ratios\n");
        return;
    }
    const std::vector<int32_t> at = SeekTargets();
    // Alternating rounds, best of each: both sides see the same machine state.
    double enc = 1e300, ffEnc = 1e300, dec = 1e300, seek = 1e300, open = 1e300, ffDec = 1e300;
    for (int round = 0; round < 3; ++round) {
        enc = std::min(enc, BestMillis([&] { EncodeRix(); }, 2));
        ffEnc = std::min(ffEnc, BestMillis([&] { m.EncodeFfmpeg(); }, 2));
        dec = std::min(dec, BestMillis([&] { DecodeRix({}); }, 2));
        for (int k = 0; k < 2; ++k) {
            double o = 0;
            seek = std::min(seek, SeekMillis(at, o));
            open = std::min(open, o);
        }
        ffDec = std::min(ffDec, BestMillis([&] { m.DecodeFfmpeg(); }, 2));
    }
    auto fps = [](double ms, int32_t n) { return n * 1000.0 / ms; };
    std::printf("MPEG-1 encoding of %d frames of %dx%d at 1152000 bit/s: RIX %.0f fps, ffmpeg %.0f fps, ratio %.2fx "
                "(target at least 1.0x)\n",
                Frames, Width, Height, fps(enc, Frames), fps(ffEnc, Frames), fps(enc, Frames) / fps(ffEnc, Frames));
    std::printf("decoding in order: RIX %.0f fps, ffmpeg %.0f fps, ratio %.2fx\n", fps(dec, Frames), fps(ffDec, Frames),
                fps(dec, Frames) / fps(ffDec, Frames));
    std::printf("decoding %d frames at random places: %.0f seeks per second (%.2f ms each; the open %.1f ms), "
                "ffmpeg's decode in order %.0f fps\n",
                Seeks, fps(seek, Seeks), seek / Seeks, open, fps(ffDec, Frames));
}

}  // namespace

int main(int argc, char **argv)
{
    TheMedia();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
