// Depth conversions of a 1920 x 1080 frame (24 <-> 32, 24 <-> 15, 24 <-> 16)
// against memcpy of the source frame's bytes, measured in the same run; the
// ratios conversion / memcpy are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "image/image.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

struct Frame {
    Qimg img{};
    explicit Frame(int32_t bpp)
    {
        Qimg base{};
        rix::_imgalloc_(&base, kW, kH, "bench.Frame.base", 1, 24);
        // The fixed seed gives the same noise in each run. The multiply and add wrap modulo 2^32,
        // which unsigned arithmetic allows, and the top 8 bits are taken because the low bits of
        // such a generator repeat quickly.
        uint32_t seed = 12345;
        const int64_t n = int64_t{kW} * kH * 3;
        for (int64_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            base.Data[i] = static_cast<uint8_t>(seed >> 24);
        }
        // The noise is made once at 24 bits and then converted, so frames of different depths all
        // start from the same picture.
        rix::ImgConvBpp(&base, &img, bpp);
        rix::ImgFree(&base);
    }
    ~Frame() { rix::ImgFree(&img); }
    // Frame size in its own depth, used for the copy length and for the reported throughput. At 3
    // bytes per pixel this is 1920 * 1080 * 3 = 6,220,800; the first factor is widened so the
    // product is computed in 64 bits.
    int64_t bytes() const { return int64_t{img.Width} * img.Height * img.BytesPP; }
};

void Convert(benchmark::State &state, int32_t from, int32_t to)
{
    Frame src(from);
    Qimg dst{};
    rix::ImgConvBpp(&src.img, &dst, to);  // the destination block exists before timing
    for (auto _ : state) {
        rix::ImgConvBpp(&src.img, &dst, to);
        benchmark::DoNotOptimize(dst.Data);
        benchmark::ClobberMemory();
    }
    // Counts source bytes, not target bytes, so the figure can be set beside the memcpy of the
    // same source depth.
    state.SetBytesProcessed(state.iterations() * src.bytes());
    rix::ImgFree(&dst);
}

void Memcpy(benchmark::State &state, int32_t from)
{
    Frame src(from);
    // The vector zeroes its bytes here, so its memory is already touched when timing starts.
    std::vector<uint8_t> dst(static_cast<size_t>(src.bytes()));
    for (auto _ : state) {
        std::memcpy(dst.data(), src.img.Data, dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * src.bytes());
}

// Conversion name, source depth, target depth.
struct Pair {
    const char *name;
    int32_t from, to;
};
const Pair kPairs[] = {{"24to32", 24, 32}, {"32to24", 32, 24}, {"24to15", 24, 15},
                       {"15to24", 15, 24}, {"24to16", 24, 16}, {"16to24", 16, 24}};

// Collects the time per iteration of each benchmark (in milliseconds, the
// unit of every benchmark here; the median when repeated) and prints the
// ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark.
        for (const Run &r : runs) {
            // The run name carries no aggregate suffix, so single runs and their median share one
            // key.
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[name] = r.GetAdjustedRealTime();
                medians_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !medians_[name]) {
                // Looking up medians_[name] inserts false for a new name, so a plain run is stored
                // until a median arrives; after that, single runs cannot replace it.
                times_[name] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nconversion / memcpy of the source frame (target: at most 3.00x)\n");
        for (const Pair &p : kPairs) {
            const std::string conv = std::string("ImgConvBpp/") + p.name;
            // The source depth picks the divisor: 24to15 is compared with memcpy/24bit, 15to24
            // with memcpy/15bit.
            const std::string copy = "memcpy/" + std::to_string(p.from) + "bit";
            // A benchmark that did not run has no entry. Skipping the pair keeps operator[] below
            // from inserting a zero time and dividing by it.
            if (!times_.count(conv) || !times_.count(copy)) continue;
            std::printf("  %-8s %9.3f ms  memcpy %9.3f ms  ratio %5.2fx\n", p.name, times_[conv], times_[copy],
                        times_[conv] / times_[copy]);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char **argv)
{
    for (const Pair &p : kPairs)
        benchmark::RegisterBenchmark((std::string("ImgConvBpp/") + p.name).c_str(), Convert, p.from, p.to)
            ->Unit(benchmark::kMillisecond);
    // Covers each source depth in kPairs. A pair with a new source depth needs its memcpy here, or
    // Finalize leaves it out.
    for (int32_t d : {15, 16, 24, 32})
        benchmark::RegisterBenchmark(("memcpy/" + std::to_string(d) + "bit").c_str(), Memcpy, d)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
