// PNG reader and writer: the level switch, round trips of palette and RGB
// images, every colour type and depth as ImageMagick and netpbm write them,
// damaged files, and the libpng interface's error handling.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "engine/still_dispatch.h"
#include "formats/png.h"
#include "image/image.h"
#include "platform/imgcodec/libpng.h"
#include "still_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// The compression level is kept between calls of PNGLevelSw and so outlives a test. Setting it to
// 6 before and after each one keeps the tests independent of their order; a suite that does not
// derive from this class has to set it itself.
class PngTest : public ::testing::Test {
protected:
    void SetUp() override { PNGLevelSw(6); }
    void TearDown() override { PNGLevelSw(6); }
    ErrorScope errors;
};

// An 8-bit image whose pixels use every index and a palette of distinct colours.
Qimg PaletteImage(int32_t w, int32_t h)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "test.PaletteImage", 1, 8);
    // 7 and 256 have no common factor, so the first 256 pixels run through every index. This needs
    // w * h of at least 256; the smallest image made here has 29 x 17 = 493 pixels.
    for (int32_t i = 0; i < w * h; ++i) img.Data[i] = uint8_t(i * 7);
    for (int i = 0; i < 256; ++i) {
        // The first byte alone makes the 256 entries distinct; i * 3 wraps above 255. The caller
        // frees the image with ImgFree.
        img.Palette[3 * i] = uint8_t(i);
        img.Palette[3 * i + 1] = uint8_t(255 - i);
        img.Palette[3 * i + 2] = uint8_t(i * 3);
    }
    return img;
}

// ---------------------------------------------------------------- switch

struct SwitchCase {
    // stored is the level the switch must report after it was given the other value.
    int32_t given, stored;
};

class PngLevelSwitch : public PngTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PngLevelSwitch, ClampsAndKeeps)
{
    // The first call sets the level and returns what was kept. The second passes NoValue, which
    // changes nothing and so reads the level back.
    EXPECT_EQ(PNGLevelSw(GetParam().given), GetParam().stored);
    EXPECT_EQ(PNGLevelSw(NoValue), GetParam().stored);
}

// Values outside 0 to 9 go to the nearer end: 12 to 9, -3 to 0. NoValue leaves the 6 that SetUp
// stored.
INSTANTIATE_TEST_SUITE_P(Values, PngLevelSwitch,
                         ::testing::Values(SwitchCase{12, 9}, SwitchCase{9, 9}, SwitchCase{0, 0}, SwitchCase{-3, 0},
                                           SwitchCase{4, 4}, SwitchCase{NoValue, 6}),
                         [](const auto &p) {
                             // A test name may not contain a minus sign, so 100 is added: -3
                             // becomes level97 and 12 becomes level112.
                             return p.param.given == NoValue ? std::string("NoValue")
                                                             : "level" + std::to_string(p.param.given + 100);
                         });

TEST_F(PngTest, TheSaveOptionsHandTheLevelOver)
{
    FFSaveOpts opts;
    FFSaveReset(opts);
    FFSaveSetFormat(opts, fidPNG);
    // The codec number of a PNG save is its compression level. It must have reached the PNG module
    // once the options are handed over, which the read with NoValue shows.
    FFSaveSetCodec(opts, 2);
    FFSavePrepare(opts, 64, 48, 24);
    FFSaveHandOver(opts);
    EXPECT_EQ(PNGLevelSw(NoValue), 2);
}

TEST_F(PngTest, HigherLevelsGiveSmallerFiles)
{
    Qimg img = ImageOf(TestPicture(128, 96));
    // Every call sets its own level and measures the file before the next call overwrites it, so
    // the order in which the two arguments below are evaluated does not matter.
    auto sizeAt = [&](int32_t level) {
        PNGLevelSw(level);
        const std::string path = TempPath("level.png");
        EXPECT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
        return std::filesystem::file_size(path);
    };
    // Level 0 stores the data without compressing them, so level 9 must come out smaller.
    EXPECT_LT(sizeAt(9), sizeAt(0));
    ImgFree(&img);
}

// ------------------------------------------------------------ round trips

struct RoundCase {
    const char *name;
    // The depth given to the writer and the depth after loading: 15, 16 and 32 bits come back as
    // 24.
    int32_t bpp, loadedBpp;
};

class PngRoundTrip : public PngTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(PngRoundTrip, LoadsWhatWasSaved)
{
    const RoundCase &c = GetParam();
    const Picture pic = TestPicture(41, 19);
    Qimg img{};
    if (c.bpp == 8) {
        // Built directly instead of converted, so that all indices and palette entries take part
        // in the comparison.
        img = PaletteImage(41, 19);
    } else {
        Qimg rgb = ImageOf(pic);
        ImgConvBpp(&rgb, &img, c.bpp);
        ImgFree(&rgb);
    }
    const std::string path = TempPath(std::string("round_") + c.name + ".png");
    Qimg back{};
    // Saving and loading share one frame, so a single status covers both, and the load does not
    // run if the save raises an error.
    const Outcome o = RunFrame([&] {
        ImgSave(path, &img, NoValue);
        ImgLoad(path, &back, NoValue);
    });
    ASSERT_EQ(o.status, 0) << ErrLastMessage();
    EXPECT_EQ(back.Bpp, c.loadedBpp);
    if (c.bpp == 8) {
        // Indices and palette must both return byte for byte. Equal colours would not be enough,
        // since a reordered palette could give those too.
        EXPECT_EQ(0, std::memcmp(back.Data, img.Data, 41 * 19));
        EXPECT_EQ(0, std::memcmp(back.Palette, img.Palette, 768));
    } else {
        // What the depth conversion makes of the image is what is stored.
        Qimg want{};
        // Going to 15 or 16 bits loses low bits, so the original picture cannot be the reference.
        // The reduced image is widened to 24 instead and must match without any difference.
        ImgConvBpp(&img, &want, 24);
        EXPECT_EQ(MaxDifference(PictureOf(back), PictureOf(want)), 0);
        ImgFree(&want);
    }
    ImgFree(&img);
    ImgFree(&back);
}

INSTANTIATE_TEST_SUITE_P(Depths, PngRoundTrip,
                         ::testing::Values(RoundCase{"palette", 8, 8}, RoundCase{"rgb", 24, 24},
                                           RoundCase{"bgr0", 32, 24}, RoundCase{"rgb555", 15, 24},
                                           RoundCase{"rgb565", 16, 24}),
                         [](const auto &p) { return std::string(p.param.name); });

// The description must agree with the 30 x 20 palette image that was just saved: 8 bits in one
// byte per pixel, and the size that the file system reports.
TEST_F(PngTest, InfoDescribesTheFile)
{
    Qimg img = PaletteImage(30, 20);
    const std::string path = TempPath("info.png");
    ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
    FmtInfo info{};
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fidPNG);
    EXPECT_EQ(info.Width, 30);
    EXPECT_EQ(info.Height, 20);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_EQ(info.BytesPerPixel, 1);
    EXPECT_STREQ(info.VideoCodec, "Deflate compression (modified LZ77)");
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.FileSize, int64_t(std::filesystem::file_size(path)));
    ImgFree(&img);
}

TEST_F(PngTest, AnOlderInterfaceVersionIsRefused)
{
    // libpng 1.6 refuses the version string the system was first built
    // against; the installed one is accepted.
    MonitoredTop("test", [] {
        // libpng compares the version string with its own and returns null when they do not fit,
        // so the refusal is a null pointer and not a raised error.
        platform::PngStruct *png = platform::png_create_read_struct("1.0.12", nullptr, nullptr, nullptr);
        EXPECT_EQ(png, nullptr);
        png = platform::png_create_read_struct(platform::PngLibVersion, nullptr, nullptr, nullptr);
        EXPECT_NE(png, nullptr);
        // Destroying takes the address of the pointer, frees the structure and clears the pointer.
        platform::png_destroy_read_struct(&png, nullptr, nullptr);
        EXPECT_EQ(png, nullptr);
    });
    EXPECT_TRUE(ErrNone());
}

struct FailCase {
    const char *name;
    Bytes bytes;  // empty: the file does not exist
    // Category and detail of the expected error. Category 6 stands here for files that cannot be
    // opened, 7 for content that cannot be read.
    Code error;
};

class PngUnreadable : public PngTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PngUnreadable, GivesItsErrorWithNothingLeft)
{
    const std::string path = TempPath(std::string(GetParam().name) + ".png");
    // A file left by an earlier run would turn the case of the missing file into a different one.
    std::filesystem::remove(path);
    if (!GetParam().bytes.empty()) WriteBytes(path, GetParam().bytes);
    // Starts out cleared, so the last check shows that a failed load leaves no pixel pointer
    // behind.
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(Code(o.category, o.detail), GetParam().error) << ErrLastMessage();
    // The frame's own count of what remains after the error: neither memory blocks nor open files.
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    EXPECT_EQ(img.Data, nullptr);
}

// Too short or foreign content gives 7, 2. The last two begin with the right four bytes, count as
// PNG and fail later with 7, 4: one has no chunk after its signature, the other has lost the 13
// from it, as a line-end conversion would do.
INSTANTIATE_TEST_SUITE_P(Files, PngUnreadable,
                         ::testing::Values(FailCase{"missing", {}, {6, 1}},
                                           FailCase{"jpeg_bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, {7, 2}},
                                           FailCase{"three_bytes", {0x89, 'P', 'N'}, {7, 2}},
                                           FailCase{"signature_only", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, {7, 4}},
                                           FailCase{"ascii_mangled", {0x89, 'P', 'N', 'G', 10, 26, 10, 0}, {7, 4}}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(PngTest, AnUnwritableNameIsTheCreateError)
{
    Qimg img = ImageOf(TestPicture(8, 8));
    // The folder in the name does not exist, so the file cannot be created.
    const Outcome o = RunFrame([&] { PNGSave(TempPath("no_such_folder/x.png"), &img); });
    EXPECT_EQ(Code(o.category, o.detail), Code(6, 2));
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    ImgFree(&img);
}

TEST_F(PngTest, AFullDiskEndsTheWriteWithNothingLeft)
{
    // The libpng interface itself (the module deletes the name first): the
    // write routine fails, libpng's error ends at the interface's setjmp,
    // the file error is raised, and the frame releases libpng's blocks.
    using namespace platform;
    const std::string path = FullDiskName("full.png");
    if (path.empty()) GTEST_SKIP() << "no /dev/full";
    // 128 x 128 pixels of 3 bytes are 49152 bytes. At level 0 they are not compressed, so the
    // whole amount has to go through the failing write routine.
    Qimg img = ImageOf(TestPicture(128, 128));
    const Outcome o = RunFrame([&] {
        Monitored("test.PngWrite", [&] {
            int32_t file = NoValue;
            FOpen(file, path, fmWrite | fmCreate);
            // The two functions receive libpng's errors and warnings; the first one turns an error
            // into a raised one.
            PngStruct *png = png_create_write_struct(PngLibVersion, nullptr, CodecErrorRaise, CodecWarning);
            PngInfo *info = png_create_info_struct(png);
            png_set_write_fn(png, file);
            png_set_compression_level(png, 0);
            png_set_IHDR(png, info, 128, 128, 8, PngRGB, PngInterlaceNone, PngCompressionDefault, PngFilterDefault);
            png_write_info(png, info);
            std::vector<uint8_t *> rows(128);
            // libpng wants an array of row pointers. The rows of a 24-bit image follow each other
            // without padding, 128 * 3 bytes apart.
            for (int y = 0; y < 128; ++y) rows[size_t(y)] = img.Data + y * 128 * 3;
            png_write_image(png, rows.data());
            png_write_end(png, info);
            // Reached only when none of the calls above raised an error.
            ADD_FAILURE() << "the write went through";
        });
    });
    EXPECT_EQ(Code(o.category, o.detail), Code(6, 4)) << ErrLastMessage();
    // The code above neither destroys the libpng structures nor closes the file, so these two
    // counts show that leaving the frame did both.
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    std::filesystem::remove(path);
    ImgFree(&img);
}

// ------------------------------------------------------ interoperability

// Every colour type and depth as netpbm and ImageMagick write them;
// ImageMagick's decoding is the reference (16-bit samples: the high byte
// against its rounding).
constexpr ToolVariant PngVariants[] = {
    {"np_pal1", "pnmquant 2 %s | pnmtopng > %o", 8, 0},
    {"np_pal2", "pnmquant 4 %s | pnmtopng > %o", 8, 0},
    {"np_pal4", "pnmquant 16 %s | pnmtopng > %o", 8, 0},
    {"np_pal4_trns", "pnmquant 16 %s | pnmtopng -transparent =rgb:00/00/00 > %o", 8, 0},
    {"np_grey1", "ppmtopgm %s | pgmtopbm -threshold | pnmtopng > %o", 8, 0},
    {"im_pal8", "convert %s -colors 200 -define png:color-type=3 png:%o", 8, 0},
    {"im_pal8_trns", "convert %s -colors 100 -fuzz 20% -transparent white PNG8:%o", 8, 0},
    {"im_grey8", "convert %s -colorspace Gray -define png:color-type=0 png:%o", 8, 0},
    {"im_grey16",
     "convert %s -colorspace Gray -depth 16 -evaluate add 3 -define png:bit-depth=16 -define png:color-type=0 png:%o",
     8, 1},
    {"im_grey_alpha8",
     "convert %s -colorspace Gray -alpha set -channel A -evaluate set 60% +channel -depth 8 "
     "-define png:color-type=4 png:%o",
     8, 0},
    {"im_grey_alpha16",
     "convert %s -colorspace Gray -alpha set -channel A -evaluate set 60% +channel -depth 16 "
     "-evaluate add 3 -define png:bit-depth=16 -define png:color-type=4 png:%o",
     8, 1},
    {"im_rgb8", "convert %s PNG24:%o", 24, 0},
    {"im_rgb16", "convert %s -depth 16 -evaluate add 3 PNG48:%o", 24, 1},
    {"im_rgba8", "convert %s -alpha set -channel A -fx i/w +channel PNG32:%o", 24, 0},
    {"im_rgba16", "convert %s -depth 16 -alpha set -channel A -fx i/w +channel PNG64:%o", 24, 1},
    {"im_adam7_rgb", "convert %s -interlace PNG PNG24:%o", 24, 0},
    {"im_adam7_palette", "convert %s -interlace PNG PNG8:%o", 8, 0},
};

class PngInterop : public ToolSuite<PngInterop> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = TempPath("png_interop");
        // Allocated even without ImageMagick, so the pointer is valid and the list is simply
        // empty.
        fixtures_ = new std::vector<ToolFixture>;
        if (HaveTool("convert")) *fixtures_ = MakeFixtures(dir_, ".png", PngVariants, "convert %i -depth 8 ppm:%r");
    }
    // The base is not PngTest, so the level is set here. Skipping in SetUp keeps the test body
    // from running, and the tests below can rely on convert.
    void SetUp() override
    {
        if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
        PNGLevelSw(6);
    }
};

TEST_F(PngInterop, EveryVariantWasMade)
{
    // Five of the variants need netpbm and twelve need ImageMagick alone. The numbers follow the
    // PngVariants table and must change with it.
    EXPECT_EQ(fixtures_->size(), HaveTool("pnmtopng") ? 17u : 12u);
}

TEST_F(PngInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsLikeTheTools(*fixtures_);
}

TEST_F(PngInterop, OneBitPalettesLoadAsIndicesWithTheFilesEntries)
{
    for (const ToolFixture &f : *fixtures_) {
        // One fixture is enough for this test, which returns after checking it. The skip at the
        // end is reached when that fixture was not made.
        if (f.name != "np_pal1") continue;
        Qimg img{};
        ASSERT_EQ(RunFrame([&] { ImgLoad(f.path, &img, NoValue); }).status, 0);
        bool seen[2] = {false, false};
        for (int32_t i = 0; i < img.Width * img.Height; ++i) {
            // Stops the test before a larger index could be used on the array of two.
            ASSERT_LE(img.Data[i], 1);
            seen[img.Data[i]] = true;
        }
        EXPECT_TRUE(seen[0] && seen[1]);
        // Two entries fill bytes 0 to 5, and everything behind them must be zero, not left over.
        for (int i = 6; i < 768; ++i) EXPECT_EQ(img.Palette[i], 0) << "entry " << i / 3;
        ImgFree(&img);
        return;
    }
    GTEST_SKIP() << "netpbm is not installed";
}

// The chunk layout of a PNG: where its image data ends.
size_t EndOfImageData(const Bytes &b)
{
    // Starts behind the 8-byte signature. end stays 0 if the file has no IDAT chunk, and with
    // several the last one counts.
    size_t at = 8, end = 0;
    // Length, type and checksum take 12 bytes, so the reads below stay inside the file. A length
    // that points past the end simply ends the walk.
    while (at + 12 <= b.size()) {
        // The length is stored high byte first and counts the data alone. The header chunk has 13,
        // so the next chunk starts at 8 + 12 + 13 = 33.
        const size_t len = (size_t(b[at]) << 24) | (size_t(b[at + 1]) << 16) | (size_t(b[at + 2]) << 8) | b[at + 3];
        if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) end = at + 12 + len;
        at += 12 + len;
    }
    return end;
}

TEST_F(PngInterop, DamagedFilesAreRefusedWithoutLeaks)
{
    int checked = 0;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        const size_t dataEnd = EndOfImageData(b);
        // 33 is the end of the header chunk. Image data must end beyond it, or the offsets below
        // would not hit what they are meant to.
        ASSERT_GT(dataEnd, 33u) << f.name;
        std::vector<std::pair<std::string, Bytes>> cases;
        // The cuts fall after the header's length field, inside its checksum, in the chunk behind
        // it, halfway to the end of the data, one byte before the last checksum and inside that
        // checksum.
        for (size_t n : {size_t(12), size_t(30), size_t(40), (33 + dataEnd) / 2, dataEnd - 5, dataEnd - 1})
            cases.emplace_back("cut_at_" + std::to_string(n), Bytes(b.begin(), b.begin() + long(n)));
        // Each flip works on its own copy, so a case has exactly one damage.
        auto flip = [&](const char *what, size_t at, uint8_t bit) {
            Bytes d = b;
            d[at] ^= bit;
            cases.emplace_back(what, d);
        };
        flip("flip_signature", 1, 0x01);
        // Offset 11 is the low byte of the header chunk's length, which goes from 13 to 77.
        flip("flip_header_length", 11, 0x40);
        flip("flip_width", 17, 0x10);  // the header's checksum no longer fits
        flip("flip_crc", 30, 0x01);
        // The last four bytes before dataEnd are the checksum of the last data chunk, so the
        // pixels are intact and only their check fails.
        flip("flip_last_data_crc", dataEnd - 2, 0x20);
        for (const auto &[what, bytes] : cases) {
            SCOPED_TRACE(f.name + " " + what);
            ExpectRefused(LoadBytes(dir_ + "/damaged.png", bytes));
            ++checked;
        }
    }
    // Six cuts and five flips make 11 cases per file, and ImageMagick alone provides 12 files.
    EXPECT_GE(checked, 12 * 11);
}

TEST_F(PngInterop, AMissingEndKeepsTheCompletePicture)
{
    for (const ToolFixture &f : *fixtures_) {
        SCOPED_TRACE(f.name);
        const Bytes b = ReadBytes(f.path);
        const std::string path = dir_ + "/no_end.png";
        // The cut falls right behind the last data chunk. The pixels are complete and the closing
        // chunk is gone, and unlike the cuts above this must load.
        WriteBytes(path, Bytes(b.begin(), b.begin() + long(EndOfImageData(b))));
        Qimg img{};
        const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
        EXPECT_EQ(o.status, 0) << ErrLastMessage();
        EXPECT_EQ(o.files, 0);
        Picture ref;
        ASSERT_TRUE(ReadPnm(f.reference, ref));
        // A failed load has no pixels to compare; the status check above has already reported it.
        if (o.status == 0) {
            // The tolerance is 1 for the 16-bit variants, where the high byte can differ by one
            // from ImageMagick's rounding, and 0 for the others.
            EXPECT_LE(MaxDifference(PictureOf(img), ref), f.tolerance);
        }
        ImgFree(&img);
    }
}

TEST_F(PngInterop, ToolsReadTheFilesWritten)
{
    struct Written {
        const char *name;
        Qimg img;
    };
    // Both images are made before the loop, and each is freed at the end of its own round.
    Written written[] = {{"rix_palette", PaletteImage(29, 17)}, {"rix_rgb", ImageOf(TestPicture(29, 17))}};
    for (Written &w : written) {
        SCOPED_TRACE(w.name);
        const std::string path = dir_ + "/" + w.name + ".png";
        ASSERT_EQ(RunFrame([&] { ImgSave(path, &w.img, NoValue); }).status, 0);
        // This extra check of the file's structure runs where pngcheck is installed; the
        // comparison below does not depend on it.
        if (HaveTool("pngcheck")) {
            std::string out;
            EXPECT_TRUE(ToolOutput("pngcheck -v '" + path + "'", out)) << out;
        }
        Picture magick;
        ASSERT_TRUE(MagickDecode(path, magick, dir_));
        EXPECT_EQ(MaxDifference(magick, PictureOf(w.img)), 0);
        std::string identify;
        ASSERT_TRUE(ToolOutput("identify -format '%[type]' '" + path + "'", identify));
        // Equal pixels would not reveal a palette image written as RGB, so the stored type is
        // checked as well.
        EXPECT_EQ(identify, std::string(w.img.Bpp == 8 ? "Palette" : "TrueColor"));
        ImgFree(&w.img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(PngTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Naming the format sends each file to the PNG reader instead of leaving the choice to its
    // content.
    RunCorpus("png", ".png", [](const std::string &path, Qimg *img) { ImgLoad(path, img, fidPNG); });
}

}  // namespace
