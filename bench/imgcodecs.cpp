// JPEG (quality 85), PNG (level 6) and TIFF (LZW) files of a 1920 x 1080
// photo-like picture, saved and loaded through RIX, against ImageMagick's
// convert doing the same from and to a raw PPM (the whole process, as a
// user runs it), and in the same process against calling libjpeg-turbo,
// libpng and libtiff directly with the same settings.  The ratios are
// measured in the same run and printed at the end.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "api/call_frame.h"
#include "engine/still_dispatch.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/tiff.h"
#include "image/image.h"

namespace {

constexpr int W = 1920, H = 1080;

// Creates the directory once and hands out the same path from then on; all files of this benchmark
// live there, and the process id separates runs that overlap.
const std::string &Dir()
{
    static const std::string d = [] {
        std::string p =
            std::filesystem::temp_directory_path().string() + "/rix_bench_imgcodecs_" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

std::string PathOf(const char *name)
{
    return Dir() + "/" + name;
}

// A photo-like picture: soft light over shapes, fine texture and a little
// sensor noise, as blue, green, red rows.
std::vector<uint8_t> Photo()
{
    std::vector<uint8_t> bgr(size_t(W) * H * 3);
    // A fixed seed, so the noise and with it the compressed sizes repeat from run to run.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 2.5);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = double(x) / W, v = double(y) / H;
            // Brightest, at 1.0, where u = 0.3 and v = 0.4, and falling to about 0.32 at the right
            // edge, so the picture has the smooth gradients of a lit scene.
            const double light = 0.55 + 0.45 * std::cos((u - 0.3) * 3.0) * std::cos((v - 0.4) * 2.5);
            // The comparison applies to the whole sum, which makes this 1 inside an ellipse and 0
            // outside. Its centre is near pixel (1190, 518), with half axes of sqrt(0.09 / 3.2) *
            // 1920 = 322 and sqrt(0.09 / 5) * 1080 = 145 pixels.
            const double disc = (u - 0.62) * (u - 0.62) * 3.2 + (v - 0.48) * (v - 0.48) * 5.0 < 0.09 ? 1.0 : 0.0;
            const double texture = 10.0 * std::sin(x * 0.05 + std::sin(y * 0.031) * 4.0);
            const double rgb[3] = {(70 + 150 * u + 60 * disc) * light + texture, (90 + 100 * v) * light - texture,
                                   (160 - 90 * u + 40 * disc) * light};
            uint8_t *p = &bgr[(size_t(y) * W + x) * 3];
            // The colours are computed as red, green, blue and stored in reverse, so red (c = 0)
            // lands in p[2]. Clamping must come before the cast, because converting a double
            // outside 0 to 255 to a byte is undefined.
            for (int c = 0; c < 3; ++c) p[2 - c] = uint8_t(std::clamp(rgb[c] + noise(rng), 0.0, 255.0));
        }
    return bgr;
}

// Holds the same picture twice, as an image for RIX and as plain bytes for the libraries, and a
// third time on disk as the PPM. The constructor also leaves one RIX file of each format, which
// all the load measurements read.
struct Files {
    std::vector<uint8_t> bgr;
    Qimg image{};
    Files()
    {
        bgr = Photo();
        rix::_imgalloc_(&image, W, H, "Bench.Imgcodecs.image", 1, 24);
        std::memcpy(image.Data, bgr.data(), bgr.size());
        // The raw PPM ImageMagick starts from.
        std::FILE *f = std::fopen(PathOf("photo.ppm").c_str(), "wb");
        if (f) {
            std::fprintf(f, "P6\n%d %d\n255\n", W, H);
            // PPM stores red first, so the first and third byte of each pixel are exchanged in a
            // copy; bgr itself must stay as it is for the library savers.
            std::vector<uint8_t> rgb(bgr.size());
            for (size_t i = 0; i < bgr.size(); i += 3)
                rgb[i] = bgr[i + 2], rgb[i + 1] = bgr[i + 1], rgb[i + 2] = bgr[i];
            std::fwrite(rgb.data(), 1, rgb.size(), f);
            std::fclose(f);
        }
        // These are global settings that stay in force for the whole run. They must come before
        // the saves below and must match the quality and level given to libjpeg-turbo, libpng and
        // convert, or the ratios would compare different work.
        rix::JPEGQualitySw(85);
        rix::PNGLevelSw(6);
        rix::TifState.TIFFCompress = 5;
        rix::TifState.EnableLZW = -1;
        // Writing the three files here lets the load benchmarks run even when a filter leaves out
        // the saves. RixSave cannot be used for it: it calls TheFiles(), which is still being
        // initialised at this point, and entering that again is undefined.
        for (const char *name : {"rix.jpg", "rix.png", "rix.tif"})
            rix::api::ApiCall("Bench.Setup", [&] { rix::ImgSave(PathOf(name), &image, rix::NoValue); });
    }
    ~Files()
    {
        rix::ImgFree(&image);
        std::filesystem::remove_all(Dir());
    }
};

Files &TheFiles()
{
    // The constructor reaches Dir() through PathOf, so the directory name is built first and
    // destroyed last, and the destructor of f can still use it.
    static Files f;
    return f;
}

// ------------------------------------------------------------------ RIX

void RixSave(const char *name)
{
    rix::api::ApiCall("Bench.Save", [&] { rix::ImgSave(PathOf(name), &TheFiles().image, rix::NoValue); });
}

// The caller owns img and passes the same one to repeated loads, so it is freed once, after the
// last of them.
void RixLoad(const char *name, Qimg &img)
{
    rix::api::ApiCall("Bench.Load", [&] { rix::ImgLoad(PathOf(name), &img, rix::NoValue); });
}

// ------------------------------------------------------- the libraries

void JpegSave()
{
    std::FILE *f = std::fopen(PathOf("lib.jpg").c_str(), "wb");
    if (!f) return;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which can already report
    // errors through it. The standard handler ends the process on a fatal error, so no return
    // values are checked below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 3;
    // Taking blue, green, red rows directly is a libjpeg-turbo extension and saves a swap of our
    // own. It has to be set before jpeg_set_defaults, which derives the file's colour space from
    // it.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    // Comes after jpeg_set_defaults, which would otherwise put back its own quality.
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    uint8_t *data = TheFiles().bgr.data();
    // The library raises next_scanline as it takes rows, so the loop has no counter of its own.
    // Each row starts 1920 * 3 = 5760 bytes after the one before.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = data + size_t(c.next_scanline) * W * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Decodes the file written by RIX, so both sides work on identical data. The pixels go to out,
// whose memory is kept between rounds as the image of the RIX side is.
void JpegLoad(std::vector<uint8_t> &out)
{
    std::FILE *f = std::fopen(PathOf("rix.jpg").c_str(), "rb");
    if (!f) return;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // Must stand between reading the header, which sets a default output format, and starting the
    // decoder, which fixes it.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // The output size is known only after jpeg_start_decompress. From the second round on the size
    // is unchanged and nothing is allocated.
    out.resize(size_t(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
}

void PngSave()
{
    std::FILE *f = std::fopen(PathOf("lib.png").c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value; the block is then left out
    // and the clean-up after it runs in both cases.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_compression_level(png, 6);
        png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Tells libpng that the rows hold blue first; without it red and blue would be exchanged
        // in the file. It affects the rows only, so it may follow the header.
        png_set_bgr(png);
        // png_write_image wants a pointer to each row. They point into the shared picture, so no
        // pixels are copied.
        std::vector<png_bytep> rows(H);
        for (int y = 0; y < H; ++y) rows[size_t(y)] = TheFiles().bgr.data() + size_t(y) * W * 3;
        png_write_image(png, rows.data());
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void PngLoad(std::vector<uint8_t> &out)
{
    std::FILE *f = std::fopen(PathOf("rix.png").c_str(), "rb");
    if (!f) return;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        // These requests bring other kinds of PNG closer to plain 8-bit blue, green, red rows.
        // They must all be made before png_read_update_info, which works them into the row size.
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_packing(png);
        png_set_bgr(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // Valid only after the update above, as removing alpha or halving 16-bit samples changes
        // it. For this 24-bit picture it is 1920 * 3 = 5760.
        const size_t rowBytes = png_get_rowbytes(png, info);
        const uint32_t h = png_get_image_height(png, info);
        out.resize(rowBytes * h);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

void TiffSave()
{
    TIFF *t = TIFFOpen(PathOf("lib.tif").c_str(), "w");
    if (!t) return;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Aims at strips of about 8192 bytes. A row takes 5760, so 8192 / 5760 = 1 row per strip and
    // 1080 strips; the 8 would apply only to rows longer than 8192 bytes, where the division gives
    // 0.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8192 / (W * 3) > 0 ? 8192 / (W * 3) : 8);
    // TIFF's RGB order needs red first, so each row is turned round in this buffer and the shared
    // picture stays untouched.
    std::vector<uint8_t> line(size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t *row = TheFiles().bgr.data() + size_t(y) * W * 3;
        for (int x = 0; x < W * 3; x += 3) line[x] = row[x + 2], line[x + 1] = row[x + 1], line[x + 2] = row[x];
        TIFFWriteScanline(t, line.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

void TiffLoad(std::vector<uint8_t> &out)
{
    TIFF *t = TIFFOpen(PathOf("rix.tif").c_str(), "r");
    if (!t) return;
    out.resize(size_t(W) * H * 3);
    // Rows are read from top to bottom because LZW data in a strip can only be unpacked from its
    // start. The size is taken from the constants, since the file is the one made from this
    // picture.
    for (int y = 0; y < H; ++y) {
        uint8_t *row = out.data() + size_t(y) * W * 3;
        TIFFReadScanline(t, row, uint32_t(y), 0);
        // Exchanges red and blue in place, so the result has the same byte order as the other
        // loaders and the cost of the swap is part of the time.
        for (int x = 0; x < W * 3; x += 3) std::swap(row[x], row[x + 2]);
    }
    TIFFClose(t);
}

// ---------------------------------------------------------- ImageMagick

bool HaveConvert()
{
    static const bool have = std::system("command -v convert > /dev/null 2>&1") == 0;
    return have;
}

// Runs through the shell, so starting the process counts towards the measured time. A failure is
// only reported on stderr, and the round goes on.
void Convert(const std::string &args)
{
    const std::string cmd = "convert " + args + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

// The target format follows from the extension of name; options must carry the same quality or
// level as the RIX side.
void MagickSave(const char *options, const char *name)
{
    Convert("'" + PathOf("photo.ppm") + "' " + options + " '" + PathOf(name) + "'");
}

// Both the decoding and the writing of the PPM are timed. The ppm: prefix fixes the output format
// whatever the file is called.
void MagickLoad(const char *name)
{
    Convert("'" + PathOf(name) + "' 'ppm:" + PathOf("magick_out.ppm") + "'");
}

// ------------------------------------------------------------ benchmarks

#define RIX_BENCH_SAVE(fn, file)                                                                                       \
  void fn(benchmark::State &state)                                                                                     \
  {                                                                                                                    \
    TheFiles();                                                                                                        \
    for (auto _ : state) RixSave(file);                                                                                \
  }                                                                                                                    \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)

// Unlike the save macro it does not call TheFiles(), so it relies on main having made the files.
// One image serves all iterations and is freed after the loop.
#define RIX_BENCH_LOAD(fn, file)                                                                                       \
  void fn(benchmark::State &state)                                                                                     \
  {                                                                                                                    \
    Qimg img{};                                                                                                        \
    for (auto _ : state) {                                                                                             \
      RixLoad(file, img);                                                                                              \
      benchmark::DoNotOptimize(img.Data);                                                                              \
    }                                                                                                                  \
    rix::ImgFree(&img);                                                                                                \
  }                                                                                                                    \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)

RIX_BENCH_SAVE(RixJpegSave1080p, "rix.jpg");
RIX_BENCH_LOAD(RixJpegLoad1080p, "rix.jpg");
RIX_BENCH_SAVE(RixPngSave1080p, "rix.png");
RIX_BENCH_LOAD(RixPngLoad1080p, "rix.png");
RIX_BENCH_SAVE(RixTiffLzwSave1080p, "rix.tif");
RIX_BENCH_LOAD(RixTiffLzwLoad1080p, "rix.tif");

// Only the two library saves are registered as benchmarks; the library loads and both libtiff
// directions are measured in PrintRatios alone.
void LibjpegSave1080p(benchmark::State &state)
{
    TheFiles();
    for (auto _ : state) JpegSave();
}
BENCHMARK(LibjpegSave1080p)->Unit(benchmark::kMillisecond);

void LibpngSave1080p(benchmark::State &state)
{
    TheFiles();
    for (auto _ : state) PngSave();
}
BENCHMARK(LibpngSave1080p)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------- ratios

double Millis(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of the two sides, run strictly in turns.
struct Pair {
    double rix = 1e300, other = 1e300;
};

// Each round runs RIX first and then the other side, and each keeps its own minimum, so the two
// best times may come from different rounds.
Pair Alternate(const std::function<void()> &rixSide, const std::function<void()> &otherSide, int rounds)
{
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        p.rix = std::min(p.rix, Millis(rixSide));
        p.other = std::min(p.other, Millis(otherSide));
    }
    return p;
}

// The ratio is RIX time over the other's, so smaller is better: 22 ms against 20 ms prints 1.10x.
// The target is only printed, and missing it changes nothing in the exit code.
void Print(const char *what, const char *other, const Pair &p, double target)
{
    std::printf("%-28s RIX %8.2f ms, %-26s %8.2f ms, ratio %.2fx (target at most %.1fx)\n", what, p.rix, other, p.other,
                p.rix / p.other, target);
}

void PrintRatios()
{
    // Both targets are shared by all the load rounds below and captured by reference, so memory
    // from one round can serve the next.
    Qimg img{};
    std::vector<uint8_t> buf;
    std::printf("\n1920x1080 photo-like picture, best of alternating rounds:\n");
    // The last argument of Alternate is the number of rounds, lower for the slower PNG saves. The
    // 1.1 after it is the target ratio.
    Print("JPEG q85 save", "libjpeg-turbo", Alternate([] { RixSave("rix.jpg"); }, [] { JpegSave(); }, 15), 1.1);
    Print("JPEG q85 load", "libjpeg-turbo", Alternate([&] { RixLoad("rix.jpg", img); }, [&] { JpegLoad(buf); }, 15),
          1.1);
    Print("PNG level 6 save", "libpng", Alternate([] { RixSave("rix.png"); }, [] { PngSave(); }, 6), 1.1);
    Print("PNG load", "libpng", Alternate([&] { RixLoad("rix.png", img); }, [&] { PngLoad(buf); }, 10), 1.1);
    Print("TIFF LZW save", "libtiff", Alternate([] { RixSave("rix.tif"); }, [] { TiffSave(); }, 16), 1.1);
    Print("TIFF LZW load", "libtiff", Alternate([&] { RixLoad("rix.tif", img); }, [&] { TiffLoad(buf); }, 10), 1.1);
    // Against convert the target is 0.5, half its time, because its side also pays for starting a
    // process and for reading or writing the PPM.
    if (HaveConvert()) {
        Print("JPEG q85 save", "convert from PPM",
              Alternate([] { RixSave("rix.jpg"); }, [] { MagickSave("-quality 85", "magick.jpg"); }, 5), 0.5);
        Print("JPEG load", "convert to PPM",
              Alternate([&] { RixLoad("rix.jpg", img); }, [] { MagickLoad("rix.jpg"); }, 5), 0.5);
        Print("PNG level 6 save", "convert from PPM",
              Alternate([] { RixSave("rix.png"); }, [] { MagickSave("-define png:compression-level=6", "magick.png"); },
                        4),
              0.5);
        Print("PNG load", "convert to PPM",
              Alternate([&] { RixLoad("rix.png", img); }, [] { MagickLoad("rix.png"); }, 5), 0.5);
        Print("TIFF LZW save", "convert from PPM",
              Alternate([] { RixSave("rix.tif"); }, [] { MagickSave("-compress LZW", "magick.tif"); }, 5), 0.5);
        Print("TIFF LZW load", "convert to PPM",
              Alternate([&] { RixLoad("rix.tif", img); }, [] { MagickLoad("rix.tif"); }, 5), 0.5);
    } else {
        std::printf("ImageMagick's convert is not installed: no comparison with it\n");
    }
    rix::ImgFree(&img);
}

}  // namespace

int main(int argc, char **argv)
{
    // Has to come first: the load benchmarks read files that only this set-up writes, and the
    // codec settings are made here too.
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
