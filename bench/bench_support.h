// Helpers of the benchmarks that print ratios measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace rix::bench {

inline double Millis(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of two sides, run in turns so that both see the same machine.
struct Pair {
    double a = 1e300, b = 1e300;
};
inline Pair Alternate(const std::function<void()> &a, const std::function<void()> &b, int rounds)
{
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        p.a = std::min(p.a, Millis(a));
        p.b = std::min(p.b, Millis(b));
    }
    return p;
}

}  // namespace rix::bench
