// Costs of the foundation that every other routine pays: a tracked
// allocate+free pair while 1,000 blocks are live, against malloc/free, and
// pushing and popping routine names while tracing is off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "core/trace.h"

namespace {

// Compares a tracked allocate and free pair with malloc and free while 1,000 other blocks stay
// live, and times pushing and popping a routine name with tracing stopped. Both allocation sides
// draw on the same table of sizes, so they face the same requests. The registered benchmarks
// report each cost alone; PrintRatio then measures the two pairs again in alternating rounds and
// prints their ratio.
constexpr int LiveBlocks = 1000;
// Eight entries, a power of two, so i & 7 and i % 8 pick the same size for the non-negative
// indices used here.
constexpr int Sizes[8] = {16, 64, 200, 1000, 24, 4096, 96, 512};

// Holds the live blocks for as long as the object exists. Each of the eight sizes occurs 125
// times, 751,000 bytes requested in all.
struct LiveSet {
    std::vector<void *> tracked = std::vector<void *>(LiveBlocks, nullptr);
    LiveSet()
    {
        for (int i = 0; i < LiveBlocks; ++i) rix::MemAlloc(tracked[i], Sizes[i % 8], 1, "Bench.Live.block");
    }
    ~LiveSet()
    {
        for (void *&p : tracked) rix::MemFreeP(p);
    }
};

void TrackedPair(benchmark::State &state)
{
    LiveSet live;
    int i = 0;
    for (auto _ : state) {
        void *p = nullptr;
        rix::MemAlloc(p, Sizes[i++ & 7], 2, "Bench.Pair.p");
        // Makes the pointer count as used, so the compiler cannot drop the pair as having no
        // effect.
        benchmark::DoNotOptimize(p);
        rix::MemFreeP(p);
    }
}
BENCHMARK(TrackedPair);

void MallocPair(benchmark::State &state)
{
    std::vector<void *> live(LiveBlocks);
    for (int k = 0; k < LiveBlocks; ++k) live[k] = std::malloc(Sizes[k % 8]);
    int i = 0;
    for (auto _ : state) {
        void *p = std::malloc(Sizes[i++ & 7]);
        // Needed here above all, since compilers may remove a malloc whose block is only freed.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    for (void *p : live) std::free(p);
}
BENCHMARK(MallocPair);

void TracePushPopOff(benchmark::State &state)
{
    rix::TraceStop();
    for (auto _ : state) {
        rix::TracePush("Bench.Routine");
        // Forces pending memory writes to be done between push and pop, so the two cannot be
        // merged away.
        benchmark::ClobberMemory();
        rix::TracePop();
    }
}
BENCHMARK(TracePushPopOff);

// The cost of the loop itself, a baseline for reading the very short timings above.
void EmptyLoop(benchmark::State &state)
{
    for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(EmptyLoop);

// The ratio of the two allocation pairs, measured in this run.
template <class F>
double NanosPerCall(F &&f, int n)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f(i);
    // The average over n calls, with the small cost of the loop included on both sides.
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void PrintRatio()
{
    constexpr int N = 2000000;
    // Both sets of live blocks exist through all rounds, so each side runs under the same memory
    // load.
    LiveSet live;
    std::vector<void *> raw(LiveBlocks);
    for (int k = 0; k < LiveBlocks; ++k) raw[k] = std::malloc(Sizes[k % 8]);
    double tracked = 1e300, plain = 1e300;
    // Five alternating rounds of 2,000,000 pairs a side; the fastest round of each counts.
    for (int round = 0; round < 5; ++round) {
        tracked = std::min(tracked, NanosPerCall(
                                        [](int i) {
                                            void *p = nullptr;
                                            rix::MemAlloc(p, Sizes[i & 7], 2, "Bench.Pair.p");
                                            benchmark::DoNotOptimize(p);
                                            rix::MemFreeP(p);
                                        },
                                        N));
        plain = std::min(plain, NanosPerCall(
                                    [](int i) {
                                        void *p = std::malloc(Sizes[i & 7]);
                                        benchmark::DoNotOptimize(p);
                                        std::free(p);
                                    },
                                    N));
    }
    for (void *p : raw) std::free(p);
    std::printf("tracked allocate+free: %.1f ns, malloc/free: %.1f ns, ratio %.2fx (target at most 3x)\n", tracked,
                plain, tracked / plain);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio();
    return 0;
}
