// BMP loading and saving against moving the same bytes with plain stdio, and
// a 300-frame numbered sequence read through the universal file layer
// against reading the same files with stdio.  The ratios are measured in the
// same run and printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/still_dispatch.h"
#include "engine/universal_file.h"
#include "image/image.h"

namespace {

constexpr int SeqFrames = 300;

const std::string &Dir()
{
    static const std::string d = [] {
        std::string p = std::filesystem::temp_directory_path().string() + "/rix_bench_bmp_" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

Qimg MakeImage(int32_t w, int32_t h)
{
    Qimg img{};
    rix::_imgalloc_(&img, w, h, "Bench.Bmp.img", 1, 24);
    for (int64_t i = 0; i < int64_t{w} * h * 3; ++i) img.Data[i] = uint8_t(i * 131 + (i >> 11));
    return img;
}

struct Files {
    std::string big;                 // 1920 x 1080 x 24
    std::vector<std::string> frames; // 640 x 480 x 24, frame0001.bmp ...
    Qimg bigImage{};
    Files()
    {
        bigImage = MakeImage(1920, 1080);
        big = Dir() + "/big.bmp";
        rix::api::ApiCall("Bench.Setup", [&] { rix::ImgSave(big, &bigImage, rix::NoValue); });
        Qimg frame = MakeImage(640, 480);
        for (int i = 1; i <= SeqFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%04d.bmp", i);
            frames.push_back(Dir() + name);
            frame.Data[0] = uint8_t(i);
            rix::api::ApiCall("Bench.Setup", [&] { rix::ImgSave(frames.back(), &frame, rix::NoValue); });
        }
        rix::ImgFree(&frame);
    }
    ~Files()
    {
        rix::ImgFree(&bigImage);
        std::filesystem::remove_all(Dir());
    }
};

Files &TheFiles()
{
    static Files f;
    return f;
}

// ----------------------------------------------------------------- units

void LoadBmp(Qimg &img)
{
    rix::api::ApiCall("Bench.Load", [&] { rix::ImgLoad(TheFiles().big, &img, rix::NoValue); });
}

void SaveBmp()
{
    const std::string out = Dir() + "/out.bmp";
    rix::api::ApiCall("Bench.Save", [&] { rix::ImgSave(out, &TheFiles().bigImage, rix::NoValue); });
}

// The same bytes with stdio: the whole file read into a buffer.
size_t StdioRead(const std::string &name, std::vector<uint8_t> &buf)
{
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    buf.resize(size_t(n));
    const size_t got = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    return got;
}

void StdioWrite(const std::vector<uint8_t> &bytes)
{
    const std::string out = Dir() + "/out_stdio.bmp";
    std::remove(out.c_str());
    std::FILE *f = std::fopen(out.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int64_t ReadSequence(Qimg &img)
{
    int64_t sum = 0;
    rix::api::ApiCall("Bench.Sequence", [&] {
        rix::UniFileInfo info;
        if (!rix::UniInfo(TheFiles().frames[0], info, SeqFrames, false)) return;
        rix::UniFile uf;
        rix::UniOpen(uf, info);
        for (int n = 1; n <= info.FrameCount; ++n) {
            rix::UniImgLoad(uf, &img, n, 1);
            sum += img.Data[0];
        }
        rix::UniClose(uf);
    });
    return sum;
}

int64_t StdioSequence(std::vector<uint8_t> &buf)
{
    int64_t sum = 0;
    for (const std::string &name : TheFiles().frames)
        if (StdioRead(name, buf) > 54) sum += buf[54 + size_t(479) * 640 * 3];
    return sum;
}

// ------------------------------------------------------------ benchmarks

void BmpLoad1080p(benchmark::State &state)
{
    Qimg img{};
    for (auto _ : state) {
        LoadBmp(img);
        benchmark::DoNotOptimize(img.Data);
    }
    rix::ImgFree(&img);
}
BENCHMARK(BmpLoad1080p)->Unit(benchmark::kMillisecond);

void StdioRead1080p(benchmark::State &state)
{
    std::vector<uint8_t> buf;
    for (auto _ : state) benchmark::DoNotOptimize(StdioRead(TheFiles().big, buf));
}
BENCHMARK(StdioRead1080p)->Unit(benchmark::kMillisecond);

void BmpSave1080p(benchmark::State &state)
{
    for (auto _ : state) SaveBmp();
}
BENCHMARK(BmpSave1080p)->Unit(benchmark::kMillisecond);

void StdioWrite1080p(benchmark::State &state)
{
    std::vector<uint8_t> bytes;
    StdioRead(TheFiles().big, bytes);
    for (auto _ : state) StdioWrite(bytes);
}
BENCHMARK(StdioWrite1080p)->Unit(benchmark::kMillisecond);

void UniSequence300(benchmark::State &state)
{
    Qimg img{};
    for (auto _ : state) benchmark::DoNotOptimize(ReadSequence(img));
    rix::ImgFree(&img);
}
BENCHMARK(UniSequence300)->Unit(benchmark::kMillisecond);

void StdioSequence300(benchmark::State &state)
{
    std::vector<uint8_t> buf;
    for (auto _ : state) benchmark::DoNotOptimize(StdioSequence(buf));
}
BENCHMARK(StdioSequence300)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- ratios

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
    // Each side keeps its own buffers between rounds, as stdio keeps its
    // vectors: the load image is not shrunk by the sequence in between.
    Qimg img{}, seqImg{};
    std::vector<uint8_t> buf, seqBuf, bytes;
    StdioRead(TheFiles().big, bytes);
    // Alternating rounds, best of each: both sides see the same cache state.
    double load = 1e300, read = 1e300, save = 1e300, write = 1e300, seq = 1e300, seqStdio = 1e300;
    for (int round = 0; round < 5; ++round) {
        load = std::min(load, BestMillis([&] { LoadBmp(img); }, 4));
        read = std::min(read, BestMillis([&] { StdioRead(TheFiles().big, buf); }, 4));
        save = std::min(save, BestMillis([&] { SaveBmp(); }, 4));
        write = std::min(write, BestMillis([&] { StdioWrite(bytes); }, 4));
        seq = std::min(seq, BestMillis([&] { ReadSequence(seqImg); }, 2));
        seqStdio = std::min(seqStdio, BestMillis([&] { StdioSequence(seqBuf); }, 2));
    }
    rix::ImgFree(&img);
    rix::ImgFree(&seqImg);
    std::printf("load 1920x1080x24 BMP: %.2f ms, stdio read of the same bytes: %.2f ms, ratio %.2fx (target at most 1.5x)\n",
                load, read, load / read);
    std::printf("save 1920x1080x24 BMP: %.2f ms, stdio write of the same bytes: %.2f ms, ratio %.2fx (target at most 1.5x)\n",
                save, write, save / write);
    std::printf("300-frame 640x480 sequence through the universal file layer: %.2f ms, stdio: %.2f ms, ratio %.2fx "
                "(target at most 1.5x)\n",
                seq, seqStdio, seq / seqStdio);
}

}  // namespace

int main(int argc, char **argv)
{
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
