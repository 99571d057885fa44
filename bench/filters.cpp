// The four 3 x 3 filters, deinterlacing and the tone adjustments on a
// 1920 x 1080 24-bit frame, in megapixels per second.  The filters are
// measured into a second image and in place (as the exports call them: a
// temporary image replaces the source each time).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/adjust.h"
#include "image/filters.h"
#include "image/image.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

// Owns a 24-bit frame of repeatable noise. Each benchmark function builds its own, so changes made
// in place by one do not reach the next.
struct Frame {
    Qimg img{};
    Frame()
    {
        rix::_imgalloc_(&img, kW, kH, "bench.Frame.img", 1, 24);
        uint32_t seed = 777;
        // The pixels are filled as one unbroken run of 1920 * 3 = 5760 bytes per row.
        const int64_t n = int64_t{kW} * kH * 3;
        for (int64_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            img.Data[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    ~Frame() { rix::ImgFree(&img); }
};

void Rate(benchmark::State &state)
{
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

using Filter = void (*)(Qimg *, Qimg *);

void FilterInto(benchmark::State &state, Filter f)
{
    Frame src;
    Qimg dst{};
    // One untimed call gives dst its first result, so the loop measures calls that find an image
    // already there.
    f(&src.img, &dst);
    for (auto _ : state) {
        f(&src.img, &dst);
        benchmark::DoNotOptimize(dst.Data);
    }
    Rate(state);
    rix::ImgFree(&dst);
}

// Source and target are the same image, so each iteration filters the result of the one before and
// the content keeps changing during the run.
void FilterInPlace(benchmark::State &state, Filter f)
{
    Frame img;
    for (auto _ : state) {
        f(&img.img, &img.img);
        benchmark::DoNotOptimize(img.img.Data);
    }
    Rate(state);
}

// Op is a template parameter so that lambdas with their own fixed settings can be passed. The
// adjustment is applied again and again to the same frame, without restoring the noise between
// iterations.
template <class Op>
void Tone(benchmark::State &state, Op op)
{
    Frame img;
    for (auto _ : state) {
        op(&img.img);
        benchmark::DoNotOptimize(img.img.Data);
    }
    Rate(state);
}

void Deinterlace(benchmark::State &state, bool duplicate)
{
    Frame img;
    for (auto _ : state) {
        // Works in place; only the last argument differs between the two registered variants.
        rix::ImgDeinterlace(&img.img, &img.img, true, duplicate);
        benchmark::DoNotOptimize(img.img.Data);
    }
    Rate(state);
}

}  // namespace

// The second macro argument becomes part of the name, as in FilterInto/Soften, which keeps it
// apart from FilterInPlace/Soften when a name filter is used.
BENCHMARK_CAPTURE(FilterInto, Soften, rix::ImgSoften)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterInto, Sharpen, rix::ImgSharpen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterInto, FindEdges, rix::ImgFindEdges)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterInto, EdgeEnhance, rix::ImgEdgeEnhance)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterInPlace, Soften, rix::ImgSoften)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterInPlace, FindEdges, rix::ImgFindEdges)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tone, Brightness, [](Qimg *q) {
    rix::ImgBrightness(q, q, 10, -10, 5);
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tone, Contrast, [](Qimg *q) { rix::ImgContrast(q, q, 30, 30, -20); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tone, Gamma, [](Qimg *q) { rix::ImgGamma(q, q, 1.2, 0.9, 1.1); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tone, WhiteBalance, [](Qimg *q) {
    rix::ImgWhiteBalance(q, q, 250, 240, 230);
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deinterlace, Interpolate, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deinterlace, Duplicate, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
