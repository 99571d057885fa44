// Whole conversions through the exported functions against FFmpeg doing the
// same work in the same run, and the peak memory of a long conversion
// against a short one.
//
//   bench_conversion [FRAMES]     (300 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/still_dispatch.h"
#include "image/image.h"
#include "rix.h"

namespace {

namespace fs = std::filesystem;

std::string gDir;
int gFrames = 300;
int gBlocks = 0;            // blocks named by the source callback
std::string gSingleSource;  // when set, every block names this file

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string FrameName(int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "/in/f%04d.bmp", i);
    return gDir + buf;
}

// Frames with moving gradients and shapes, 640 x 480 x 24.
void MakeFrames(int count)
{
    fs::create_directories(gDir + "/in");
    Qimg img{};
    rix::_imgalloc_(&img, 640, 480, "Bench.Frames.img", 1, 24);
    for (int f = 0; f < count; ++f) {
        for (int y = 0; y < 480; ++y) {
            uint8_t *row = img.Data + int64_t{y} * 640 * 3;
            for (int x = 0; x < 640; ++x) {
                const int dx = x - 320 - f, dy = y - 240;
                const bool disc = dx * dx + dy * dy < 90 * 90;
                row[3 * x] = static_cast<uint8_t>(disc ? 40 : x * 255 / 639);
                row[3 * x + 1] = static_cast<uint8_t>((y + f * 3) & 255);
                row[3 * x + 2] = static_cast<uint8_t>(disc ? 220 : (x ^ y) & 255);
            }
        }
        rix::ImgSave(FrameName(f), &img, RIX_FMT_BMP);
    }
    rix::ImgFree(&img);
}

void RIXAPI Source(RixRec *rec, int32_t block)
{
    if (block >= gBlocks) {
        RixSrcFinished(rec);
        return;
    }
    const std::string name = gSingleSource.empty() ? FrameName(block) : gSingleSource;
    RixSrcSetFile(rec, name.c_str());
}

// One conversion of gBlocks blocks into out/o0000.bmp..., at w x h and bpp.
double ConvertWithRix(const std::string &outDir, int w, int h, int bpp, int dither)
{
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    RixRec *rec = RixAlloc();
    RixSetOutputFile(rec, (outDir + "/o0000.bmp").c_str(), "");
    RixSetResolution(rec, w, h);
    RixSetBpp(rec, bpp);
    RixSetDithering(rec, dither);
    RixAssignVideoSource(rec, Source);
    const double t0 = Now();
    const int32_t status = RixConvert(rec);
    const double t = Now() - t0;
    RixFree(rec);
    if (status != RIX_ST_OK) std::fprintf(stderr, "RixConvert failed with status %d\n", status);
    return t;
}

double RunCommand(const std::string &cmd)
{
    const double t0 = Now();
    const int rc = std::system(cmd.c_str());
    const double t = Now() - t0;
    if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
    return t;
}

// Peak resident size in kilobytes of a conversion of n blocks run in a child.
long PeakMemory(int n)
{
    const pid_t pid = fork();
    if (pid == 0) {
        gBlocks = n;
        gSingleSource = FrameName(0);
        ConvertWithRix(gDir + "/mem", 64, 48, 24, 0);
        _exit(0);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    return use.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv)
{
    // An optional frame count; anything else (a benchmark flag) keeps the default.
    if (argc > 1 && std::atoi(argv[1]) > 0) gFrames = std::atoi(argv[1]);
    gDir = (fs::temp_directory_path() / ("rix_bench_conv_" + std::to_string(getpid()))).string();
    std::printf("making %d frames of 640x480x24 in %s\n", gFrames, gDir.c_str());
    MakeFrames(gFrames);
    gBlocks = gFrames;
    const bool haveFfmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    const std::string ff = "ffmpeg -loglevel error -y -threads 1 -i " + gDir + "/in/f%04d.bmp ";

    const double rix24 = ConvertWithRix(gDir + "/rix24", 320, 240, 24, 0);
    std::printf("24-bit 320x240: RIX %.3f s", rix24);
    if (haveFfmpeg) {
        fs::create_directories(gDir + "/ff24");
        const double f = RunCommand(ff + "-vf scale=320:240 -sws_flags area " + gDir + "/ff24/o%04d.bmp");
        std::printf(", FFmpeg %.3f s, ratio %.2fx (target at most 1.0x)", f, rix24 / f);
    }
    std::printf("\n");

    const double rix8 = ConvertWithRix(gDir + "/rix8", 320, 240, 8, 2);
    std::printf("8-bit heavy dithering: RIX %.3f s", rix8);
    if (haveFfmpeg) {
        fs::create_directories(gDir + "/ff8");
        const double f = RunCommand(ff +
                                    "-filter_complex \"scale=320:240:flags=area,split[a][b];[a]palettegen[p];"
                                    "[b][p]paletteuse=dither=floyd_steinberg\" " +
                                    gDir + "/ff8/o%04d.bmp");
        std::printf(", FFmpeg %.3f s, ratio %.2fx (target at most 1.0x)", f, rix8 / f);
    }
    std::printf("\n");

    const long small = PeakMemory(300), large = PeakMemory(3000);
    std::printf("peak memory: 300 frames %ld kB, 3000 frames %ld kB, growth %.1f%% (target within 10%%)\n", small,
                large, 100.0 * (large - small) / small);
    fs::remove_all(gDir);
    return 0;
}
