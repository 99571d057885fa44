// BMP loading and saving against moving the same bytes with plain stdio, and
// a 300-frame numbered sequence read through the universal file layer
// against reading the same files with stdio.  The ratios are measured in the
// same run and printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/still_dispatch.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "stdio_reference.h"

namespace {

// Measures BMP loading, saving and sequence reading against stdio on files it makes itself in a
// temporary directory. TheFiles creates that directory, one large picture and 300 numbered frames
// on first use, and its destructor removes them at exit. Small unit functions do one load, save or
// sequence pass each. The registered benchmarks and PrintRatios call the same units, so both
// report on the same work.
constexpr int SeqFrames = 300;

const std::string &Dir()
{
    // The lambda runs once, on the first call, so the directory exists before anyone can use its
    // name.
    static const std::string d = [] {
        std::string p = std::filesystem::temp_directory_path().string() + "/rix_bench_bmp_" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

// The caller owns the pixels and releases them with ImgFree.
Qimg MakeImage(int32_t w, int32_t h)
{
    Qimg img{};
    rix::_imgalloc_(&img, w, h, "Bench.Bmp.img", 1, 24);
    // The cast keeps the low byte: i = 2 gives 262, stored as 6. The shifted term moves the
    // pattern on by one every 2048 bytes, so it does not simply repeat every 256.
    for (int64_t i = 0; i < int64_t{w} * h * 3; ++i) img.Data[i] = uint8_t(i * 131 + (i >> 11));
    return img;
}

struct Files {
    std::string big;                  // 1920 x 1080 x 24
    std::vector<std::string> frames;  // 640 x 480 x 24, frame0001.bmp ...
    // Kept in memory after setup because SaveBmp writes it again in each round.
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
            // The low byte of the frame number marks each file, so frame 300 stores 44.
            // ReadSequence adds up this byte.
            frame.Data[0] = uint8_t(i);
            rix::api::ApiCall("Bench.Setup", [&] { rix::ImgSave(frames.back(), &frame, rix::NoValue); });
        }
        rix::ImgFree(&frame);
    }
    // Dir's string is finished during the constructor of Files, so it is destroyed after this
    // object and can still be used here.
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

void StdioWrite(const PageBuffer &bytes)
{
    const std::string out = Dir() + "/out_stdio.bmp";
    // Removing the old file makes each round create a new one instead of truncating the last.
    std::remove(out.c_str());
    std::FILE *f = std::fopen(out.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data, 1, bytes.size, f);
    std::fclose(f);
}

int64_t ReadSequence(Qimg &img)
{
    int64_t sum = 0;
    rix::api::ApiCall("Bench.Sequence", [&] {
        rix::UniFileInfo info;
        // Only the first name is passed in. The frame count comes back in info, and frames are
        // then asked for by number, starting at 1.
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

int64_t StdioSequence(PageBuffer &buf)
{
    int64_t sum = 0;
    // Pixels follow 14 + 40 = 54 bytes of BMP headers. Rows are stored bottom-up, so the last one,
    // at 54 + 479 * 1920 = 919,734, is the top row, and its first byte is the one ReadSequence
    // reads as Data[0].
    for (const std::string &name : TheFiles().frames)
        if (StdioRead(name, buf) > 54) sum += buf.data[54 + size_t(479) * 640 * 3];
    return sum;
}

// ------------------------------------------------------------ benchmarks

void BmpLoad1080p(benchmark::State &state)
{
    // Declared outside the loop so that each load gets the image of the one before, and freed once
    // at the end.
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
    PageBuffer buf;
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
    PageBuffer bytes;
    // Fetches the bytes to write before timing starts, so the loop measures writing alone.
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
    PageBuffer buf;
    for (auto _ : state) benchmark::DoNotOptimize(StdioSequence(buf));
}
BENCHMARK(StdioSequence300)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- ratios

// Each pair is measured on its own, so no unrelated work (the sequence
// streams 276 MB through the caches) sits between the two sides of a pair.
void PrintRatios()
{
    // Each side keeps its own buffers between rounds, as stdio keeps its
    // buffers: the load image is not shrunk by the sequence in between.
    Qimg img{}, seqImg{};
    // bytes holds the content for the stdio writes and is filled once; buf and seqBuf are read
    // targets.
    PageBuffer buf, seqBuf, bytes;
    StdioRead(TheFiles().big, bytes);
    // Forty rounds for the single files, but ten for the sequence, where one round already reads
    // 300 files.
    const Pair load = Alternate([&] { LoadBmp(img); }, [&] { StdioRead(TheFiles().big, buf); }, 40);
    const Pair save = Alternate([&] { SaveBmp(); }, [&] { StdioWrite(bytes); }, 40);
    const Pair seq = Alternate([&] { ReadSequence(seqImg); }, [&] { StdioSequence(seqBuf); }, 10);
    rix::ImgFree(&img);
    rix::ImgFree(&seqImg);
    std::printf(
        "load 1920x1080x24 BMP: %.2f ms, stdio read of the same bytes: %.2f ms, ratio %.2fx (target at most 1.5x)\n",
        load.rix, load.stdio, load.rix / load.stdio);
    std::printf(
        "save 1920x1080x24 BMP: %.2f ms, stdio write of the same bytes: %.2f ms, ratio %.2fx (target at most 1.5x)\n",
        save.rix, save.stdio, save.rix / save.stdio);
    std::printf("300-frame 640x480 sequence through the universal file layer: %.2f ms, stdio: %.2f ms, ratio %.2fx "
                "(target at most 1.5x)\n",
                seq.rix, seq.stdio, seq.rix / seq.stdio);
}

}  // namespace

int main(int argc, char **argv)
{
    // Makes the files now, so the first benchmark does not pay for the setup.
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
