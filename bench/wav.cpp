// WAV reading and sound conversion on ten minutes of 44100 Hz 16-bit stereo:
// loading through WAVLoad in one-second blocks against reading the same
// bytes with stdio, and converting to 22050 Hz 8-bit mono against sox doing
// the same conversion (no dither, as the library does not dither) in the
// same run.  The conversion is measured twice: in memory (SndConvert of the
// whole sound) and file to file (read in one-second blocks, one streaming
// conversion, written through WAVSave), the latter doing what sox does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "formats/wav.h"
#include "sound/sound_buffer.h"
#include "sound/wave_conv.h"

namespace {

// Writes a synthetic stereo WAV once, then times several ways of loading and converting it. The
// input file, output paths and sox check live in one lazily built object that the loaders, the
// converters and the final report share. Each timed operation is a plain function returning a
// frame count or success flag, so the registered benchmarks and the closing ratio table run the
// same code. The main function builds the shared files first, runs the benchmarks, and then
// measures again for the ratios.
constexpr int32_t Rate = 44100;
constexpr int32_t Seconds = 600;

RixWaveFormat Pcm(int32_t rate, int32_t channels, int32_t bits)
{
    RixWaveFormat f{};
    rix::SndSetFormat(&f, rate, channels, bits);
    return f;
}

// Owns the temporary files for the whole run: the constructor writes the input and the destructor
// removes the input and both outputs.
struct Files {
    std::string in, outRix, outSox;
    bool soxFound = false;
    Files()
    {
        // The process id in the name keeps two simultaneous runs from overwriting each other's
        // files.
        const std::string base = "/tmp/rix_bench_wav_" + std::to_string(getpid());
        in = base + "_in.wav";
        outRix = base + "_rix.wav";
        outSox = base + "_sox.wav";
        // The shell returns 0 only if it can resolve sox; the redirection discards whatever the
        // lookup prints.
        soxFound = std::system("command -v sox >/dev/null 2>&1") == 0;
        // Ten minutes of two tones written in one-second buffers.
        rix::WavFile wf{};
        rix::TryMonitored([&] { rix::WAVCreate(&wf, in); });
        alignas(8) SndBuf snd{};
        const RixWaveFormat f = Pcm(Rate, 2, 16);
        // One second takes 44100 frames of 4 bytes (two 16-bit channels), 176400 bytes in all; the
        // same buffer is refilled for every block.
        rix::TryMonitored([&] { rix::_sndalloc_(&snd, Rate * 4, 1, "Bench.Files.snd"); });
        snd.Format = f;
        snd.Samples = Rate;
        for (int32_t s = 0; s < Seconds; ++s) {
            auto *p = reinterpret_cast<int16_t *>(snd.SndData);
            for (int32_t i = 0; i < Rate; ++i) {
                // Time counts from the start of the file, not of the block, so both tones run on
                // without a phase jump at block borders.
                const double t = s + static_cast<double>(i) / Rate;
                // Samples are interleaved, the first channel at even indices and the second at odd
                // ones. Peaks of 12000 and 9000 stay within 16 bits, so the casts cannot overflow.
                p[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
                p[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1250 * t));
            }
            rix::TryMonitored([&] { rix::WAVSave(&wf, &snd); });
        }
        rix::TryMonitored([&] { rix::WAVClose(&wf); });
        rix::SndFree(&snd);
    }
    ~Files()
    {
        std::remove(in.c_str());
        std::remove(outRix.c_str());
        std::remove(outSox.c_str());
    }
};

Files &TheFiles()
{
    // Built on the first call and destroyed at normal program exit, which is when the temporary
    // files go away.
    static Files files;
    return files;
}

// ------------------------------------------------------------------ loading

int64_t LoadRix()
{
    rix::WavFile wf{};
    alignas(8) SndBuf snd{};
    int64_t frames = 0;
    rix::TryMonitored([&] {
        rix::WAVOpen(&wf, TheFiles().in);
        for (;;) {
            // The running frame count is also the next start position. It ends at 26,460,000 (600
            // x 44100), well inside 32 bits, and a block without samples ends the loop.
            rix::WAVLoad(&wf, &snd, static_cast<int32_t>(frames), 1, Rate);
            if (snd.Samples <= 0) break;
            frames += snd.Samples;
        }
        rix::WAVClose(&wf);
    });
    rix::SndFree(&snd);
    return frames;
}

int64_t LoadStdio(std::vector<uint8_t> &buf)
{
    // Only the first call allocates; later iterations find the buffer already at one second, so
    // allocation stays out of their time.
    buf.resize(Rate * 4);
    std::FILE *f = std::fopen(TheFiles().in.c_str(), "rb");
    if (!f) return 0;
    // Skips the header so that only the bytes from the sound data onward are counted.
    std::fseek(f, rix::WavDataOffset, SEEK_SET);
    int64_t bytes = 0;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0) break;
        bytes += static_cast<int64_t>(n);
    }
    std::fclose(f);
    // Four bytes make one stereo 16-bit frame, which gives the same unit as LoadRix.
    return bytes / 4;
}

void WavLoadOneSecondBlocks(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(LoadRix());
}
BENCHMARK(WavLoadOneSecondBlocks)->Unit(benchmark::kMillisecond);

void StdioReadSameBytes(benchmark::State &state)
{
    std::vector<uint8_t> buf;
    for (auto _ : state) benchmark::DoNotOptimize(LoadStdio(buf));
}
BENCHMARK(StdioReadSameBytes)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- converting

const RixWaveFormat &Target()
{
    static const RixWaveFormat f = Pcm(22050, 1, 8);
    return f;
}

// Holds the entire sound in memory for as long as the object lives, so loading can be kept outside
// the timed loops.
struct Whole {
    alignas(8) SndBuf snd{};
    Whole()
    {
        rix::WavFile wf{};
        rix::TryMonitored([&] {
            rix::WAVOpen(&wf, TheFiles().in);
            rix::WAVLoad(&wf, &snd, 0, 0, Rate * Seconds);
            rix::WAVClose(&wf);
        });
    }
    ~Whole() { rix::SndFree(&snd); }
};

int32_t ConvertInMemory(const Whole &w)
{
    alignas(8) SndBuf out{};
    rix::TryMonitored([&] { rix::SndConvert(const_cast<SndBuf *>(&w.snd), &out, &Target()); });
    // The count must be read before the buffer is freed. Since the output starts empty on every
    // call, its allocation and release are part of the measured time.
    const int32_t frames = out.Samples;
    rix::SndFree(&out);
    return frames;
}

// File to file: one-second blocks through one streaming conversion.
int64_t ConvertFileToFile()
{
    rix::WavFile in{}, out{};
    alignas(8) SndBuf block{}, converted{};
    rix::WaveConv conv{};
    int64_t frames = 0, written = 0;
    rix::TryMonitored([&] {
        rix::WAVOpen(&in, TheFiles().in);
        rix::WAVCreate(&out, TheFiles().outRix);
        const RixWaveFormat from = in.sl.OutFormat;
        rix::WaveConvertInit(conv, &from, &Target());
        // One second of output needs about 22050 bytes at one byte per frame, so 44100 bytes leave
        // room for twice that.
        rix::_sndalloc_(&converted, Rate, 1, "Bench.FileToFile.converted");
        converted.Format = Target();
        for (;;) {
            rix::WAVLoad(&in, &block, static_cast<int32_t>(frames), 1, Rate);
            frames += block.Samples;
            // Must be set before the block is converted. After block 599 the count is 26,415,900,
            // below the total, so more follows; block 600 reaches 26,460,000 and clears it.
            conv.More = frames < in.PcmTotal;
            int32_t produced = 0;
            rix::WaveConvert(conv, block.SndData, converted.SndData, &Target(), &from, produced, converted.AllocSize,
                             block.Samples * from.nBlockAlign);
            // The converter reports bytes, while the buffer to be saved is measured in frames.
            converted.Samples = produced / Target().nBlockAlign;
            rix::WAVSave(&out, &converted);
            written += converted.Samples;
            // The test for an empty block stops the loop even if the total was never reached,
            // which would otherwise repeat forever.
            if (!conv.More || block.Samples == 0) break;
        }
        rix::WaveConvertDone(conv);
        rix::WAVClose(&in);
        rix::WAVClose(&out);
    });
    rix::WaveConvertRelease_(conv);
    rix::SndFree(&block);
    rix::SndFree(&converted);
    return written;
}

// The measured time includes starting a shell and the sox process, not just the conversion.
bool ConvertSox()
{
    const std::string cmd = "sox -D '" + TheFiles().in + "' -r 22050 -b 8 -c 1 '" + TheFiles().outSox + "'";
    return std::system(cmd.c_str()) == 0;
}

void SndConvertWholeInMemory(benchmark::State &state)
{
    // Constructed before the loop, so reading the file is not timed.
    Whole w;
    for (auto _ : state) benchmark::DoNotOptimize(ConvertInMemory(w));
}
BENCHMARK(SndConvertWholeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConvertWavFileToFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(ConvertFileToFile());
}
BENCHMARK(ConvertWavFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void SoxConvertFileToFile(benchmark::State &state)
{
    if (!TheFiles().soxFound) {
        state.SkipWithError("sox not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ConvertSox());
}
// Wall-clock time is needed here because the work happens in a child process, whose CPU time is
// not charged to this one; the other conversions use it too, to be comparable.
BENCHMARK(SoxConvertFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// --------------------------------------------------------------- ratios

template <class F>
double BestMillis(F &&f, int rounds)
{
    // Larger than any real measurement, so the first round always replaces it. The minimum is kept
    // because interruptions can only lengthen a run.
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
    std::vector<uint8_t> buf;
    Whole w;
    // Alternating rounds, best of each: both sides see the same cache state.
    double load = 1e300, read = 1e300, mem = 1e300, file = 1e300, sox = 1e300;
    // Three outer rounds give nine runs of each loader and six of each conversion.
    for (int round = 0; round < 3; ++round) {
        load = std::min(load, BestMillis([&] { LoadRix(); }, 3));
        read = std::min(read, BestMillis([&] { LoadStdio(buf); }, 3));
        mem = std::min(mem, BestMillis([&] { ConvertInMemory(w); }, 2));
        file = std::min(file, BestMillis([&] { ConvertFileToFile(); }, 2));
        if (TheFiles().soxFound) sox = std::min(sox, BestMillis([&] { ConvertSox(); }, 2));
    }
    std::printf("10 min 44100 Hz 16-bit stereo, WAVLoad in 1 s blocks: %.1f ms, stdio read of the same bytes: %.1f ms, "
                "ratio %.2fx (target at most 1.5x)\n",
                load, read, load / read);
    // Without sox its time is still 1e300, so returning here keeps meaningless ratios from being
    // printed.
    if (!TheFiles().soxFound) {
        std::printf("sox not found: conversion ratios not measured (SndConvert in memory %.1f ms)\n", mem);
        return;
    }
    std::printf("to 22050 Hz 8-bit mono, file to file: %.1f ms, sox -D: %.1f ms, ratio %.2fx (target at most 1.0x)\n",
                file, sox, file / sox);
    std::printf("to 22050 Hz 8-bit mono, SndConvert in memory: %.1f ms, ratio to sox file to file %.2fx\n", mem,
                mem / sox);
}

}  // namespace

int main(int argc, char **argv)
{
    // Writes the input now, so that the first benchmark to use it is not charged for creating it.
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
