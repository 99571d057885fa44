// What the file benchmarks measure RIX against: stdio reading the same
// bytes into a page-aligned buffer, and the best times of two sides run
// strictly in turns.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// A buffer for the stdio side that starts on a page boundary.  fread hands
// large reads to the system straight into the caller's buffer, and on some
// processors the copy out of the file cache slows down several times when
// the destination lies a few bytes past the source's offset in its page (as
// a plain malloc block does); the page-aligned buffer keeps stdio on its fast
// path, so the ratios compare against stdio at its best.
struct PageBuffer {
    uint8_t *data = nullptr;
    size_t size = 0;
    void resize(size_t n)
    {
        if (n <= size) return;
        std::free(data);
        data = static_cast<uint8_t *>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096));
        size = data ? n : 0;
    }
    PageBuffer() = default;
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    ~PageBuffer() { std::free(data); }
};

// The same bytes with stdio: the whole file read into a buffer.
inline size_t StdioRead(const std::string &name, PageBuffer &buf)
{
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    buf.resize(size_t(n));
    const size_t got = buf.data ? std::fread(buf.data, 1, size_t(n), f) : 0;
    std::fclose(f);
    return got;
}

inline double Millis(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of RIX and of the reference doing the same work, run strictly
// in turns so that each side finds the caches as the other left them.
struct Pair {
    double rix = 1e300, stdio = 1e300;
};

inline Pair Alternate(const std::function<void()> &rixSide, const std::function<void()> &stdioSide, int rounds)
{
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        p.rix = std::min(p.rix, Millis(rixSide));
        p.stdio = std::min(p.stdio, Millis(stdioSide));
    }
    return p;
}
