// The still formats of their own modules (TGA, PCX, SGI, Sun raster, PNM)
// with a 1920 x 1080 picture, uncompressed and run-length coded: converting
// each file to a raw PPM and the PPM to the file through RIX against
// ImageMagick's convert doing the same conversions (whole processes, in the
// same run), and uncompressed loads against reading the same bytes with
// stdio.  A Bayer mosaic of the same size loaded by the custom loader is
// measured against stdio as well.  The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/still_dispatch.h"
#include "formats/bayer.h"
#include "formats/pnm.h"
#include "formats/sgi.h"
#include "formats/sun.h"
#include "formats/tga.h"
#include "image/image.h"
#include "stdio_reference.h"

namespace {

constexpr int32_t W = 1920, H = 1080;

const std::string &Dir()
{
    static const std::string d = [] {
        std::string p =
            std::filesystem::temp_directory_path().string() + "/rix_bench_stills_" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

// One format and coding: the module's switch and the options ImageMagick
// writes the same coding with.
struct Variant {
    const char *name, *ext;
    int32_t *option;
    int32_t value;
    const char *imWrite;  // ImageMagick's format and options
    bool uncompressed;
    std::string file;  // written by RIX
};

std::vector<Variant> &Variants()
{
    static std::vector<Variant> v = {
        {"TGA raw", ".tga", &rix::TgaState.Compress, 0, "-compress None TGA", true, ""},
        {"TGA RLE", ".tga", &rix::TgaState.Compress, -1, "-compress RLE TGA", false, ""},
        {"PCX RLE", ".pcx", nullptr, 0, "PCX", false, ""},
        {"SGI verbatim", ".rgb", &rix::SgiState.Compress, 0, "-compress None SGI", true, ""},
        {"SGI RLE", ".rgb", &rix::SgiState.Compress, -1, "-compress RLE SGI", false, ""},
        {"RAS raw", ".ras", &rix::RasState.Compress, 0, "SUN", true, ""},
        // ImageMagick writes no byte-encoded Sun rasters: its raw writer is
        // the one to compare with.
        {"RAS RLE", ".ras", &rix::RasState.Compress, -1, "SUN", false, ""},
        {"PPM binary", ".ppm", &rix::PnmState.Ascii, 0, "PPM", true, ""},
    };
    return v;
}

// A picture of gradients, flat stretches and fine detail, as photographs
// and renderings mix them.
Qimg MakePicture()
{
    Qimg img{};
    rix::_imgalloc_(&img, W, H, "Bench.Stills.img", 1, 24);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t *row = img.Data + int64_t{y} * W * 3;
        for (int32_t x = 0; x < W; ++x) {
            const bool flat = ((x / 64) + (y / 48)) % 3 == 0;
            row[3 * x] = uint8_t(flat ? 30 : x * 255 / (W - 1));
            row[3 * x + 1] = uint8_t(flat ? 140 : (y * 3) & 255);
            row[3 * x + 2] = uint8_t(flat ? 200 : (x ^ y) & 255);
        }
    }
    return img;
}

struct Files {
    std::string ppm, mosaic;
    Qimg picture{};
    Files()
    {
        picture = MakePicture();
        ppm = Dir() + "/picture.ppm";
        rix::api::ApiCall("Bench.Setup", [&] {
            rix::PnmState.Ascii = 0;
            rix::ImgSave(ppm, &picture, rix::NoValue);
            int n = 0;
            for (Variant &v : Variants()) {
                if (v.option) *v.option = v.value;
                v.file = Dir() + "/in" + std::to_string(n++) + v.ext;
                rix::ImgSave(v.file, &picture, rix::NoValue);
            }
        });
        // The green channel as a mosaic file of 1920 x 1080 sites.
        mosaic = Dir() + "/mosaic.raw";
        if (std::FILE *f = std::fopen(mosaic.c_str(), "wb")) {
            for (int64_t i = 0; i < int64_t{W} * H; ++i) std::fputc(picture.Data[3 * i + 1], f);
            std::fclose(f);
        }
    }
    ~Files()
    {
        rix::ImgFree(&picture);
        std::filesystem::remove_all(Dir());
    }
};

Files &TheFiles()
{
    static Files f;
    return f;
}

void Load(const Variant &v, Qimg &img)
{
    rix::api::ApiCall("Bench.Load", [&] { rix::ImgLoad(v.file, &img, rix::NoValue); });
}

// The file to a PPM and the PPM to the file, as convert does them.
void RixToPpm(const Variant &v, Qimg &img)
{
    const std::string out = Dir() + "/rix_out.ppm";
    rix::api::ApiCall("Bench.ToPpm", [&] {
        rix::ImgLoad(v.file, &img, rix::NoValue);
        rix::PnmState.Ascii = 0;
        rix::ImgSave(out, &img, rix::NoValue);
    });
}

void RixFromPpm(const Variant &v, Qimg &img)
{
    const std::string out = Dir() + "/rix_out" + v.ext;
    rix::api::ApiCall("Bench.FromPpm", [&] {
        rix::ImgLoad(TheFiles().ppm, &img, rix::NoValue);
        if (v.option) *v.option = v.value;
        rix::ImgSave(out, &img, rix::NoValue);
    });
}

bool Run(const std::string &cmd)
{
    return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0;
}

void ImToPpm(const Variant &v)
{
    Run("convert '" + v.file + "' PPM:'" + Dir() + "/im_out.ppm'");
}

void ImFromPpm(const Variant &v)
{
    Run("convert '" + TheFiles().ppm + "' " + v.imWrite + ":'" + Dir() + "/im_out" + v.ext + "'");
}

void LoadMosaic(Qimg &img)
{
    rix::api::ApiCall("Bench.Mosaic", [&] { rix::BayLoadCustom(TheFiles().mosaic, &img, W, 1, 0, H); });
}

// ------------------------------------------------------------ benchmarks

void StillLoad1080p(benchmark::State &state)
{
    const Variant &v = Variants()[size_t(state.range(0))];
    state.SetLabel(v.name);
    Qimg img{};
    for (auto _ : state) {
        Load(v, img);
        benchmark::DoNotOptimize(img.Data);
    }
    rix::ImgFree(&img);
}
BENCHMARK(StillLoad1080p)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void StillSave1080p(benchmark::State &state)
{
    const Variant &v = Variants()[size_t(state.range(0))];
    state.SetLabel(v.name);
    const std::string out = Dir() + "/save" + v.ext;
    for (auto _ : state)
        rix::api::ApiCall("Bench.Save", [&] {
            if (v.option) *v.option = v.value;
            rix::ImgSave(out, &TheFiles().picture, rix::NoValue);
        });
}
BENCHMARK(StillSave1080p)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void BayerCustomLoad1080p(benchmark::State &state)
{
    Qimg img{};
    for (auto _ : state) {
        LoadMosaic(img);
        benchmark::DoNotOptimize(img.Data);
    }
    rix::ImgFree(&img);
}
BENCHMARK(BayerCustomLoad1080p)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- ratios

void PrintRatios()
{
    const bool haveIm = Run("command -v convert");
    std::printf("\n%-13s %28s %28s %28s\n", "1920x1080", "file to PPM: RIX / convert", "PPM to file: RIX / convert",
                "load: RIX / stdio read");
    Qimg img{}, other{};
    PageBuffer buf;
    for (const Variant &v : Variants()) {
        char to[64] = "-", from[64] = "-", load[64] = "-";
        if (haveIm) {
            const Pair a = Alternate([&] { RixToPpm(v, img); }, [&] { ImToPpm(v); }, 5);
            const Pair b = Alternate([&] { RixFromPpm(v, img); }, [&] { ImFromPpm(v); }, 5);
            std::snprintf(to, sizeof to, "%.1f / %.1f ms = %.2fx", a.rix, a.stdio, a.rix / a.stdio);
            std::snprintf(from, sizeof from, "%.1f / %.1f ms = %.2fx", b.rix, b.stdio, b.rix / b.stdio);
        }
        if (v.uncompressed) {
            const Pair c = Alternate([&] { Load(v, other); }, [&] { StdioRead(v.file, buf); }, 30);
            std::snprintf(load, sizeof load, "%.2f / %.2f ms = %.2fx", c.rix, c.stdio, c.rix / c.stdio);
        }
        std::printf("%-13s %28s %28s %28s\n", v.name, to, from, load);
    }
    const Pair m = Alternate([&] { LoadMosaic(img); }, [&] { StdioRead(TheFiles().mosaic, buf); }, 20);
    char bayer[64];
    std::snprintf(bayer, sizeof bayer, "%.2f / %.2f ms = %.2fx", m.rix, m.stdio, m.rix / m.stdio);
    std::printf("%-13s %28s %28s %28s\n", "Bayer custom", "-", "-", bayer);
    std::printf("targets: conversions at most 0.5x ImageMagick's time; uncompressed loads at most 1.5x stdio "
                "(the Bayer load reconstructs colours: no target)\n");
    rix::ImgFree(&img);
    rix::ImgFree(&other);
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
