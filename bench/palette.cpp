// The palette pipeline on a 300-frame 640 x 480 clip: one histogram over all
// frames, one reduction to 256 colours, every frame remapped by nearest
// colour, light and heavy dithering; against libimagequant quantising one
// frame to 256 colours and remapping every frame without and with dithering.
// Times per frame and the PSNR of the 8-bit frames against the 24-bit ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "image/image.h"
#include "image/palette.h"

#ifdef RIX_HAVE_REFS
#  include <libimagequant.h>
#endif

namespace {

// At three bytes per pixel a frame takes 921,600 bytes, so the 24-bit clip needs about 276 MB and
// its four-byte copy about 369 MB.
constexpr int32_t FrameW = 640, FrameH = 480, FrameCount = 300;
constexpr int64_t FramePixels = int64_t{FrameW} * FrameH;

using Clock = std::chrono::steady_clock;
// Returns fractional seconds; the reports multiply by 1000 to get milliseconds.
double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A synthetic clip: a sky-like vertical gradient drifting in hue, a lit
// ground plane, three soft shapes moving across it, and mild sensor noise.
struct Clip {
    // Packed rows of blue, green, red, with no padding between them; SquaredError depends on this
    // layout.
    std::vector<Qimg> frames;
    std::vector<std::vector<uint8_t>> rgba;  // the same frames for libimagequant

    Clip()
    {
        frames.resize(FrameCount);
        rgba.resize(FrameCount);
        // The seed runs on through all frames, so the noise differs from frame to frame but is the
        // same in every run.
        uint32_t seed = 0x1234567u;
        for (int32_t f = 0; f < FrameCount; ++f) {
            Qimg &img = frames[static_cast<size_t>(f)];
            img = Qimg{};
            rix::_imgalloc_(&img, FrameW, FrameH, "bench.palette.frame", 1, 24);
            // t goes from 0 to 299/300 and never reaches 1. The first shape's centre therefore
            // moves from x = 80 to x = 558.
            const double t = f / static_cast<double>(FrameCount);
            const int32_t cx[3] = {static_cast<int32_t>(80 + 480 * t), static_cast<int32_t>(560 - 400 * t),
                                   static_cast<int32_t>(320 + 200 * std::sin(6.28 * t))};
            const int32_t cy[3] = {300, static_cast<int32_t>(120 + 200 * t),
                                   static_cast<int32_t>(240 + 100 * std::cos(6.28 * t))};
            const int32_t rad[3] = {70, 50, 90};
            const int32_t col[3][3] = {{220, 60, 40}, {40, 200, 90}, {250, 220, 60}};
            for (int32_t y = 0; y < FrameH; ++y) {
                uint8_t *p = img.Data + int64_t{y} * FrameW * 3;
                for (int32_t x = 0; x < FrameW; ++x, p += 3) {
                    double r, g, b;
                    if (y < 260) {  // sky
                        r = 60 + 80 * y / 260.0 + 30 * t;
                        g = 110 + 70 * y / 260.0;
                        b = 230 - 40 * y / 260.0 - 20 * t + 15 * x / 640.0;
                    } else {  // ground with a light falloff
                        // d is 0 at the middle column and 1 at the left edge, so the ground
                        // darkens towards both sides.
                        const double d = std::abs(x - 320) / 320.0;
                        r = 120 - 50 * d + 40 * (y - 260) / 220.0;
                        g = 100 - 30 * d + 20 * (y - 260) / 220.0;
                        b = 60 - 20 * d;
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double dx = x - cx[k], dy = y - cy[k];
                        // q is the squared distance relative to the squared radius, which needs no
                        // square root. With radius 50, dx = 30 and dy = 0 it is 900 / 2500 = 0.36,
                        // inside the shape, and the shade is 0.45 + 0.352 - 0.06 = 0.742.
                        const double q = (dx * dx + dy * dy) / (rad[k] * rad[k]);
                        if (q < 1) {  // shaded sphere
                            const double shade = 0.45 + 0.55 * (1 - q) - 0.002 * (dx + dy);
                            // A covering shape replaces the colour, so where shapes overlap the
                            // one with the highest index is seen.
                            r = col[k][0] * shade;
                            g = col[k][1] * shade;
                            b = col[k][2] * shade;
                        }
                    }
                    seed = seed * 1664525u + 1013904223u;
                    // The top byte modulo 9 gives 0 to 8, shifted to -4 to 4. One value is added
                    // to all three channels, so the noise changes brightness more than hue.
                    const int32_t n = static_cast<int32_t>((seed >> 24) % 9) - 4;
                    // The clamp is needed because the shade can exceed 1: in the third shape, dx =
                    // dy = -20 gives about 1.026, and 250 times that is 256, which would wrap in a
                    // byte.
                    p[0] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(b) + n, 0, 255));
                    p[1] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(g) + n, 0, 255));
                    p[2] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(r) + n, 0, 255));
                }
            }
            std::vector<uint8_t> &q = rgba[static_cast<size_t>(f)];
            q.resize(static_cast<size_t>(FramePixels) * 4);
            for (int64_t i = 0; i < FramePixels; ++i) {
                // Swaps blue and red for the RGBA order libimagequant expects; alpha 255 marks
                // each pixel as opaque.
                q[4 * i] = img.Data[3 * i + 2];
                q[4 * i + 1] = img.Data[3 * i + 1];
                q[4 * i + 2] = img.Data[3 * i];
                q[4 * i + 3] = 255;
            }
        }
    }
    // The pixel blocks came from _imgalloc_, so each is given back through ImgFree before the
    // vector goes away.
    ~Clip()
    {
        for (Qimg &img : frames) rix::ImgFree(&img);
    }
};

// Builds the clip on the first call. Both pipelines call it before reading the clock, so its
// construction is never timed.
Clip &TheClip()
{
    static Clip clip;
    return clip;
}

// Squared error of an 8-bit frame (palette blue, green, red) against its
// 24-bit frame.
double SquaredError(const Qimg &orig, const uint8_t *indices, const uint8_t *bgrPalette)
{
    double sum = 0;
    for (int64_t i = 0; i < FramePixels; ++i) {
        // An index selects three palette bytes: index 2 uses bytes 6 to 8.
        const uint8_t *o = orig.Data + 3 * i, *p = bgrPalette + 3 * indices[i];
        const int32_t d0 = o[0] - p[0], d1 = o[1] - p[1], d2 = o[2] - p[2];
        // One pixel adds at most 3 * 255 * 255 = 195,075, which fits an int; the total over the
        // frame is kept in a double.
        sum += d0 * d0 + d1 * d1 + d2 * d2;
    }
    return sum;
}

// The mean is taken over all three channels of all pixels. A mean squared error of 65.025 gives 10
// * log10(1000) = 30 dB. A perfect match would divide by zero, so 99 stands for it.
double Psnr(double squaredError, int64_t frames)
{
    const double mse = squaredError / (static_cast<double>(frames) * FramePixels * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// Results of one pipeline run, with times in seconds for the whole clip. done stays false for a
// run that never happened, and PrintSummary then leaves its line out.
struct Figures {
    bool done = false;
    double prepare = 0;  // count all frames + reduce, whole clip
    double remap = 0;    // all frames
    double psnr = 0;
};
// Indexed by the remap kind: 0 nearest, 1 light, 2 heavy dithering. The array below is indexed by
// dithering off or on.
Figures gRix[3];
Figures gLiq[2];

// Times only the library calls by hand: fig.prepare covers counting and reduction, fig.remap the
// sum over the frames. The quality measurement runs between the timed spans.
void RixPipeline(benchmark::State &state)
{
    Clip &clip = TheClip();
    const int32_t kind = static_cast<int32_t>(state.range(0));
    Figures fig;
    Qimg dst{};
    for (auto _ : state) {
        // remap is accumulated, so it has to start from zero in each iteration.
        fig = Figures{};
        double squared = 0;
        const auto t0 = Clock::now();
        rix::PalInit();
        // Every frame must be counted before the reduction, because the 256 colours are chosen
        // once for the whole clip and used for each frame.
        for (Qimg &f : clip.frames) rix::PalCountColors(&f);
        rix::PalReduce(256);
        const auto t1 = Clock::now();
        fig.prepare = Seconds(t0, t1);
        for (Qimg &f : clip.frames) {
            const auto a = Clock::now();
            // dst is handed to each remap and freed once at the end. Its indices and palette must
            // be compared before the next frame overwrites them.
            rix::PalRemap(&f, &dst, kind);
            const auto b = Clock::now();
            fig.remap += Seconds(a, b);
            squared += SquaredError(f, dst.Data, dst.Palette);
        }
        rix::PalDone();
        fig.psnr = Psnr(squared, FrameCount);
        fig.done = true;
        // UseManualTime takes the iteration's time from this call, which keeps the error
        // computation out of the result.
        state.SetIterationTime(fig.prepare + fig.remap);
    }
    rix::ImgFree(&dst);
    if (!rix::ErrNone()) state.SkipWithError("the pipeline reported an error");
    state.counters["ms_per_frame"] = 1000 * (fig.prepare + fig.remap) / FrameCount;
    state.counters["psnr_dB"] = fig.psnr;
    gRix[kind] = fig;
}
// The argument is the remap kind, and one iteration already covers all 300 frames.
BENCHMARK(RixPipeline)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef RIX_HAVE_REFS
// The reference run. Its palette comes from the first frame alone, so its prepare time covers one
// frame, while the library's covers the histogram of all 300.
void LiqPipeline(benchmark::State &state)
{
    Clip &clip = TheClip();
    const bool dither = state.range(0) != 0;
    Figures fig;
    std::vector<uint8_t> indices(static_cast<size_t>(FramePixels));
    for (auto _ : state) {
        fig = Figures{};
        double squared = 0;
        const auto t0 = Clock::now();
        liq_attr *attr = liq_attr_create();
        liq_set_max_colors(attr, 256);
        liq_image *first = liq_image_create_rgba(attr, clip.rgba[0].data(), FrameW, FrameH, 0);
        liq_result *result = nullptr;
        if (liq_image_quantize(first, attr, &result) != LIQ_OK) {
            state.SkipWithError("liq_image_quantize failed");
            break;
        }
        // The level is stored in the result and applies to every remap made with it.
        liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
        const auto t1 = Clock::now();
        fig.prepare = Seconds(t0, t1);
        // Room for 256 entries of three bytes. The palette may hold fewer colours; the remaining
        // bytes are then not referenced by any index.
        uint8_t bgr[768] = {};
        for (int32_t f = 0; f < FrameCount; ++f) {
            const auto a = Clock::now();
            // Wrapping the frame in an image object and destroying it count as remap time, since
            // each new frame needs them.
            liq_image *img = liq_image_create_rgba(attr, clip.rgba[static_cast<size_t>(f)].data(), FrameW, FrameH, 0);
            liq_write_remapped_image(result, img, indices.data(), indices.size());
            liq_image_destroy(img);
            const auto b = Clock::now();
            fig.remap += Seconds(a, b);
            // The palette as the remap left it (the first remap refines it).
            const liq_palette *pal = liq_get_palette(result);
            for (unsigned i = 0; i < pal->count; ++i) {
                // Reordered to blue, green, red, as SquaredError compares byte by byte with the
                // 24-bit frame.
                bgr[3 * i] = pal->entries[i].b;
                bgr[3 * i + 1] = pal->entries[i].g;
                bgr[3 * i + 2] = pal->entries[i].r;
            }
            squared += SquaredError(clip.frames[static_cast<size_t>(f)], indices.data(), bgr);
        }
        liq_result_destroy(result);
        liq_image_destroy(first);
        liq_attr_destroy(attr);
        fig.psnr = Psnr(squared, FrameCount);
        fig.done = true;
        state.SetIterationTime(fig.prepare + fig.remap);
    }
    state.counters["ms_per_frame"] = 1000 * (fig.prepare + fig.remap) / FrameCount;
    state.counters["psnr_dB"] = fig.psnr;
    gLiq[dither ? 1 : 0] = fig;
}
BENCHMARK(LiqPipeline)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// Reads the global figures, so it has to run after the benchmarks. Runs excluded by a filter are
// skipped, and a speed-up appears only if both of its sides ran.
void PrintSummary()
{
    const char *rixNames[3] = {"nearest (Remap24)", "light dithering", "heavy dithering"};
    std::printf("\nPalette pipeline, %d frames of %dx%d, 24-bit -> 8-bit (ms per frame)\n", FrameCount, FrameW, FrameH);
    std::printf("  %-30s %12s %10s %10s %9s\n", "", "count+reduce", "remap", "total", "PSNR dB");
    for (int k = 0; k < 3; ++k) {
        const Figures &f = gRix[k];
        if (!f.done) continue;
        std::printf("  rix %-26s %12.3f %10.3f %10.3f %9.2f\n", rixNames[k], 1000 * f.prepare / FrameCount,
                    1000 * f.remap / FrameCount, 1000 * (f.prepare + f.remap) / FrameCount, f.psnr);
    }
    const char *liqNames[2] = {"dithering 0", "dithering 1.0"};
    for (int k = 0; k < 2; ++k) {
        const Figures &f = gLiq[k];
        if (!f.done) continue;
        std::printf("  libimagequant %-16s %12.3f %10.3f %10.3f %9.2f\n", liqNames[k], 1000 * f.prepare / FrameCount,
                    1000 * f.remap / FrameCount, 1000 * (f.prepare + f.remap) / FrameCount, f.psnr);
    }
    // Preparation and remapping together, for the whole clip. The reference is divided by the
    // library: 1.2 s against 0.5 s prints 2.40x.
    const auto total = [](const Figures &f) { return f.prepare + f.remap; };
    if (gRix[0].done && gLiq[0].done)
        std::printf("  speed-up nearest vs libimagequant without dithering: %.2fx (target >= 2x)\n",
                    total(gLiq[0]) / total(gRix[0]));
    if (gRix[1].done && gLiq[1].done)
        std::printf("  speed-up light dithering vs libimagequant dithering 1.0: %.2fx\n",
                    total(gLiq[1]) / total(gRix[1]));
    // libimagequant has just one dithered run, so heavy dithering is set against the same figures
    // as light dithering.
    if (gRix[2].done && gLiq[1].done)
        std::printf("  speed-up heavy dithering vs libimagequant dithering 1.0: %.2fx\n",
                    total(gLiq[1]) / total(gRix[2]));
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // An argument the benchmark library does not know ends the program before the large clip is
    // built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
