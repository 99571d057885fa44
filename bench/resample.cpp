// ImgResample against FFmpeg's libswscale on 24-bit frames, in the same run:
// SWS_AREA for shrinking, SWS_BILINEAR for enlarging, BGR24 on both sides,
// the scaling context made once outside the timed loop.  After the run the
// ratio RIX / swscale of each case is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "image/image.h"
#include "image/resize.h"

#ifdef RIX_HAVE_REFS
extern "C" {
#  include <libavutil/pixfmt.h>
#  include <libswscale/swscale.h>
}
#endif

using namespace rix;

namespace {

// One scaling job: source size, destination size, and whether it shrinks, which selects the
// swscale filter.
struct Case {
    const char *name;
    int32_t sw, sh, dw, dh;
    bool shrink;
};

// The name also forms the benchmark name and the key under which main finds the times, so it must
// be unique.
constexpr Case Cases[] = {
    {"1920x1080->640x360", 1920, 1080, 640, 360, true},
    {"640x480->320x240", 640, 480, 320, 240, true},
    {"320x240->1280x960", 320, 240, 1280, 960, false},
};

// A frame with smooth gradients and some fine detail, so that neither side
// gets an easy constant image.
void FillFrame(Qimg &img, int32_t w, int32_t h)
{
    _imgalloc_(&img, w, h, "Bench.Resample.src", 1, 24);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *p = img.Data + int64_t{y} * w * 3;
        for (int32_t x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            // Runs from 0 at the left to 254 at the right: for a width of 1920, 1919 * 255 / 1920
            // is 254.
            p[0] = static_cast<uint8_t>((x * 255) / w);
            p[1] = static_cast<uint8_t>((y * 255) / h);
            // Both terms lie between 0 and 63, so the sum is at most 126 and cannot wrap in the
            // byte.
            p[2] = static_cast<uint8_t>(((x ^ y) & 0x3F) + (seed >> 26));
        }
    }
}

void BM_Rix(benchmark::State &state, Case c)
{
    Qimg src{}, dst{};
    FillFrame(src, c.sw, c.sh);
    ImgResample(&src, &dst, c.dw, c.dh);  // the destination block exists before timing
    // Checked once before the loop, so that the timed iterations contain nothing but the scaling.
    if (!ErrNone() || dst.Width != c.dw || dst.Height != c.dh) state.SkipWithError("ImgResample failed");
    for (auto _ : state) {
        ImgResample(&src, &dst, c.dw, c.dh);
        benchmark::DoNotOptimize(dst.Data);
        // Together with the line above, this makes the compiler treat the pixels as used, so the
        // writes are not dropped.
        benchmark::ClobberMemory();
    }
    ImgFree(&src);
    ImgFree(&dst);
}

#ifdef RIX_HAVE_REFS
void BM_Swscale(benchmark::State &state, Case c)
{
    Qimg src{};
    FillFrame(src, c.sw, c.sh);
    std::vector<uint8_t> out(static_cast<size_t>(c.dw) * c.dh * 3 + 64);
    SwsContext *ctx = sws_getContext(c.sw, c.sh, AV_PIX_FMT_BGR24, c.dw, c.dh, AV_PIX_FMT_BGR24,
                                     c.shrink ? SWS_AREA : SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        ImgFree(&src);
        return;
    }
    // BGR24 is a packed format with a single plane, so the other three pointers and strides stay
    // empty.
    const uint8_t *in[4] = {src.Data, nullptr, nullptr, nullptr};
    // Rows follow each other without padding, as FillFrame writes them: 1920 pixels take 5760
    // bytes.
    const int inStride[4] = {c.sw * 3, 0, 0, 0};
    uint8_t *dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {c.dw * 3, 0, 0, 0};
    // sws_scale returns the height of the output it wrote. This untimed call checks it and also
    // touches the destination memory before timing starts.
    if (sws_scale(ctx, in, inStride, 0, c.sh, dst, dstStride) != c.dh) state.SkipWithError("sws_scale failed");
    for (auto _ : state) {
        sws_scale(ctx, in, inStride, 0, c.sh, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    ImgFree(&src);
}
#endif

// Keeps the time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores only real iteration runs that did not fail, leaving out aggregates such as means,
    // then lets the base class print as usual. A later run with the same name replaces the earlier
    // time.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double> &Times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv)
{
    for (const Case &c : Cases) {
        // The prefix and the case name must match the strings looked up after the run, or the case
        // would be missing from the ratios.
        benchmark::RegisterBenchmark((std::string("Rix/") + c.name).c_str(), BM_Rix, c)->Unit(benchmark::kMicrosecond);
#ifdef RIX_HAVE_REFS
        benchmark::RegisterBenchmark((std::string("Swscale/") + c.name).c_str(), BM_Swscale, c)
            ->Unit(benchmark::kMicrosecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef RIX_HAVE_REFS
    std::printf("\nImgResample / swscale (target at most 1.0x):\n");
    for (const Case &c : Cases) {
        const auto &t = reporter.Times();
        const auto a = t.find(std::string("Rix/") + c.name), b = t.find(std::string("Swscale/") + c.name);
        // A case that was filtered out or failed on either side has no stored time and gets no
        // ratio.
        if (a == t.end() || b == t.end()) continue;
        // The library's time is divided by swscale's: 500 us against 625 us prints 0.80x, so below
        // 1 the library is faster.
        std::printf("  %-20s %9.1f us  %9.1f us  %.2fx\n", c.name, a->second, b->second, a->second / b->second);
    }
#else
    std::printf("\nlibswscale not found: no reference ratios\n");
#endif
    benchmark::Shutdown();
    return 0;
}
