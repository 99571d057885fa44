// Helpers shared by the sound buffer, wave conversion and WAV tests: sound
// buffers that free themselves, test signals, the external tools (sox and
// ffmpeg) that make and decode reference files, and sample comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "sound/sound_buffer.h"
#include "test_support.h"

namespace rix::test {
// The helpers of these tests stand apart from those of others (the test
// files are linked into one program).
inline namespace sound_support {

// A SndBuf released at the end of the scope.
struct alignas(8) Snd {
    SndBuf b{};
    Snd() = default;
    Snd(const Snd &) = delete;
    Snd &operator=(const Snd &) = delete;
    ~Snd() { SndFree(&b); }
    SndBuf *operator->() { return &b; }
    SndBuf *get() { return &b; }
    int64_t Bytes() const { return static_cast<int64_t>(b.Samples) * b.Format.nBlockAlign; }
    std::string Data() const
    {
        return std::string(reinterpret_cast<const char *>(b.SndData), static_cast<size_t>(Bytes()));
    }
};

inline RixWaveFormat Pcm(int32_t rate, int32_t channels, int32_t bits)
{
    RixWaveFormat f{};
    SndSetFormat(&f, rate, channels, bits);
    return f;
}

// Fills snd with frames of a two-tone test signal (one tone per channel
// pair member), at 60 % of full scale.
inline void FillSignal(SndBuf *snd, const RixWaveFormat &f, int32_t frames, double f1 = 440.0, double f2 = 1250.0)
{
    TryMonitored([&] { _sndalloc_(snd, static_cast<int64_t>(frames) * f.nBlockAlign, 1, "sound_test.FillSignal"); });
    snd->Format = f;
    snd->Samples = frames;
    const int32_t bytes = f.wBitsPerSample / 8;
    uint8_t *p = snd->SndData;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < f.nChannels; ++c) {
            const double t = static_cast<double>(i) / f.nSamplesPerSec;
            const double v = 0.6 * std::sin(2 * M_PI * (c % 2 ? f2 : f1) * t + c);
            const int64_t full = bytes == 1 ? 127 : (int64_t{1} << (bytes * 8 - 1)) - 1;
            int64_t s = std::llround(v * full);
            if (bytes == 1) s += 128;
            for (int32_t k = 0; k < bytes; ++k) *p++ = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * k));
        }
    }
}

inline bool ToolAvailable(const std::string &tool)
{
    const std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool RunTool(const std::string &cmd)
{
    const std::string full = cmd + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Signed sample values of interleaved little-endian PCM (8-bit unsigned).
inline std::vector<int32_t> Samples(const std::string &bytes, int32_t bits)
{
    const size_t b = static_cast<size_t>(bits / 8);
    std::vector<int32_t> v(bytes.size() / b);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    for (size_t i = 0; i < v.size(); ++i, p += b) {
        if (b == 1) {
            v[i] = static_cast<int32_t>(p[0]) - 128;
            continue;
        }
        uint32_t u = 0;
        for (size_t k = 0; k < b; ++k) u |= static_cast<uint32_t>(p[k]) << (8 * k);
        const uint32_t shift = static_cast<uint32_t>(32 - 8 * b);
        v[i] = static_cast<int32_t>(u << shift) >> shift;
    }
    return v;
}

inline int32_t MaxAbsDiff(const std::vector<int32_t> &a, const std::vector<int32_t> &b)
{
    int32_t m = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Signal-to-noise ratio of test against ref in dB over the common part,
// leaving out skip values at either end (filter edges).
inline double SnrDb(const std::vector<int32_t> &ref, const std::vector<int32_t> &test, size_t skip)
{
    const size_t n = std::min(ref.size(), test.size());
    double s = 0, e = 0;
    for (size_t i = skip; i + skip < n; ++i) {
        s += static_cast<double>(ref[i]) * ref[i];
        const double d = static_cast<double>(ref[i]) - test[i];
        e += d * d;
    }
    if (e == 0) return 200.0;
    return 10.0 * std::log10(s / e);
}

// Checks that a scope leaves no tracked block or file behind: declared
// first, it checks after everything declared later has been released.
struct LeakCheck {
    int32_t mem = MemCount();
    int32_t files = FCount();
    LeakCheck() = default;
    LeakCheck(const LeakCheck &) = delete;
    LeakCheck &operator=(const LeakCheck &) = delete;
    ~LeakCheck()
    {
        EXPECT_EQ(MemCount(), mem);
        EXPECT_EQ(FCount(), files);
    }
};

}  // namespace sound_support
}  // namespace rix::test
