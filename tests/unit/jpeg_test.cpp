// JPEG reader and writer: the quality switch, round trips, interoperability
// with the files of libjpeg-turbo's cjpeg and ImageMagick, damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "engine/still_dispatch.h"
#include "formats/jpeg.h"
#include "image/image.h"
#include "platform/imgcodec/imgcodec.h"
#include "still_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// Drives the JPEG reader and writer through ImgSave, ImgLoad and FFInfo, in two tests through the
// writer's own entry points, and checks the pixels, the error pair and what stays allocated or
// open. Calls that may fail run inside RunFrame or LoadBytes, whose outcome carries status,
// category and detail. JPEGQualitySw keeps its value from one call to the next, so this fixture
// puts it back to 85 before and after each test; a test that needs another quality sets it just
// before saving.
class JpegTest : public ::testing::Test {
protected:
    void SetUp() override { JPEGQualitySw(85); }
    void TearDown() override { JPEGQualitySw(85); }
    ErrorScope errors;
};

// ---------------------------------------------------------------- switch

struct SwitchCase {
    // Values outside 0 to 100 are stored as the nearer limit, so 250 becomes 100 and -5 becomes 0.
    int32_t given, stored;
};

class JpegQualitySwitch : public JpegTest, public ::testing::WithParamInterface<SwitchCase> {};

// The first call must return the value it stored, the second asks with NoValue and must find it
// unchanged. In the NoValue row both calls are queries, so the expected 85 is what SetUp stored.
TEST_P(JpegQualitySwitch, ClampsAndKeeps)
{
    EXPECT_EQ(JPEGQualitySw(GetParam().given), GetParam().stored);
    EXPECT_EQ(JPEGQualitySw(NoValue), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Values, JpegQualitySwitch,
                         ::testing::Values(SwitchCase{-5, 0}, SwitchCase{0, 0}, SwitchCase{50, 50},
                                           SwitchCase{100, 100}, SwitchCase{250, 100}, SwitchCase{NoValue, 85}),
                         [](const auto &p) {
                             // A test name may not contain a minus sign, so 1000 is added to keep
                             // the number positive: -5 becomes q995 and 50 becomes q1050.
                             return p.param.given == NoValue ? std::string("NoValue")
                                                             : "q" + std::to_string(p.param.given + 1000);
                         });

// No file is saved here; the options alone must set the switch. 37 differs from the 85 of SetUp,
// so a hand-over that did nothing would fail the test.
TEST_F(JpegTest, TheSaveOptionsHandTheQualityOver)
{
    FFSaveOpts opts;
    FFSaveReset(opts);
    FFSaveSetFormat(opts, fidJPG);
    FFSaveSetQuality(opts, 37);
    FFSavePrepare(opts, 64, 48, 24);
    FFSaveHandOver(opts);
    EXPECT_EQ(JPEGQualitySw(NoValue), 37);
}

// ------------------------------------------------------------ round trips

TEST_F(JpegTest, ColourRoundTripKeepsThePicture)
{
    const Picture pic = TestPicture(64, 40);
    Qimg img = ImageOf(pic), back{};
    const std::string path = TempPath("round.jpg");
    JPEGQualitySw(95);
    const Outcome o = RunFrame([&] {
        ImgSave(path, &img, NoValue);
        ImgLoad(path, &back, NoValue);
    });
    ASSERT_EQ(o.status, 0) << ErrLastMessage();
    EXPECT_EQ(back.Bpp, 24);
    // JPEG loses detail, so the pictures are compared by signal-to-noise ratio and not for
    // equality.
    EXPECT_GT(Psnr(PictureOf(back), pic), 35.0);
    ImgFree(&img);
    ImgFree(&back);
}

TEST_F(JpegTest, EightBitImagesAreWrittenInColour)
{
    Qimg img{};
    // Bars of 16 pixels: colour that survives the halved chroma.
    _imgalloc_(&img, 64, 16, "test.img", 1, 8);
    // The column picks the palette entry: column 40 gives 40 / 16 = 2, the blue bar. A bar is as
    // wide as one block of halved chroma, 8 samples of 2 pixels, so no block mixes two colours.
    for (int i = 0; i < 64 * 16; ++i) img.Data[i] = uint8_t((i % 64) / 16);
    // Entries are stored blue, green, red, which is why 0, 0, 255 is red. Only the four entries
    // that the pixels use are filled.
    const uint8_t pal[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};  // red, green, blue, white
    std::memcpy(img.Palette, pal, sizeof pal);
    // The reference is taken from the palette image before saving, so it holds the colours that
    // the 24-bit result must come close to.
    const Picture want = PictureOf(img);
    Qimg back{};
    JPEGQualitySw(100);
    const std::string path = TempPath("pal.jpg");
    ASSERT_EQ(RunFrame([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0);
    EXPECT_EQ(img.Bpp, 8) << "the caller's image is not changed";
    EXPECT_EQ(back.Bpp, 24);
    EXPECT_GT(Psnr(PictureOf(back), want), 20.0);
    ImgFree(&img);
    ImgFree(&back);
}

TEST_F(JpegTest, LowerQualityGivesSmallerFiles)
{
    Qimg img = ImageOf(TestPicture(96, 64));
    // Sets the quality, saves and measures in one step. The two calls below may be evaluated in
    // either order and share one file name, so neither may depend on what the other left.
    auto sizeAt = [&](int32_t q) {
        JPEGQualitySw(q);
        const std::string path = TempPath("q.jpg");
        EXPECT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
        return std::filesystem::file_size(path);
    };
    EXPECT_LT(sizeAt(10), sizeAt(95));
    ImgFree(&img);
}

TEST_F(JpegTest, InfoDescribesTheFile)
{
    // 33 x 17 is no multiple of the 8-pixel block, so a size rounded up to whole blocks would be
    // noticed.
    Qimg img = ImageOf(TestPicture(33, 17));
    const std::string path = TempPath("info.jpg");
    ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
    FmtInfo info{};
    // The format is passed as NoValue, so the fidJPG expected below has to be worked out by the
    // call itself.
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fidJPG);
    EXPECT_EQ(info.Width, 33);
    EXPECT_EQ(info.Height, 17);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_STREQ(info.VideoCodec, "JFIF 1.02");
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.FileSize, int64_t(std::filesystem::file_size(path)));
    ImgFree(&img);
}

TEST_F(JpegTest, SmallImagesAreRefusedByTheWriterPreparation)
{
    Qimg img = ImageOf(TestPicture(3, 3));
    const Outcome o = RunFrame([&] { ImgSave(TempPath("tiny.jpg"), &img, NoValue); });
    EXPECT_EQ(o.category, 14);
    // The count covers what the frame left behind; img was allocated before it and is still alive
    // here.
    EXPECT_EQ(o.blocks, 0);
    ImgFree(&img);
}

struct FailCase {
    // Used both as the file name and as the test name, so it is limited to letters, digits and
    // underscores and must be unique.
    const char *name;
    Bytes bytes;  // empty: the file does not exist
};

class JpegUnreadable : public JpegTest, public ::testing::WithParamInterface<FailCase> {};

// All cases must end in the same error pair, whether the file is absent, of another format, or
// starts like a JPEG but holds no picture.
TEST_P(JpegUnreadable, IsTheOpenErrorWithNothingLeft)
{
    const std::string path = TempPath(std::string(GetParam().name) + ".jpg");
    // A file left by an earlier run would turn the missing case into a different one.
    std::filesystem::remove(path);
    if (!GetParam().bytes.empty()) WriteBytes(path, GetParam().bytes);
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, 7);
    EXPECT_EQ(o.detail, 8);
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    EXPECT_EQ(img.Data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegUnreadable,
                         ::testing::Values(FailCase{"missing", {}},
                                           FailCase{"png_bytes", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}},
                                           FailCase{"soi_only", {0xFF, 0xD8}},
                                           FailCase{"soi_eoi", {0xFF, 0xD8, 0xFF, 0xD9}}),
                         [](const auto &p) { return std::string(p.param.name); });

// The pair (7, 8) is the same for every unreadable file, so the log is the place where the
// library's own reason can be found.
TEST_F(JpegTest, TheLibrarysTextIsLoggedBeforeTheError)
{
    Outcome o{};
    const std::string log = Traced([&] { o = LoadBytes(TempPath("text.jpg"), {0xFF, 0xD8, 0xFF, 0xD9}); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 8));
    EXPECT_NE(log.find("JPEG datastream contains no image"), std::string::npos) << log;
}

// JPGSave is called directly with a name in a folder that does not exist. Detail 11 sets the
// failed creation apart from detail 8, the failed opening for reading.
TEST_F(JpegTest, AnUnwritableNameIsTheCreateError)
{
    Qimg img = ImageOf(TestPicture(8, 8));
    const Outcome o = RunFrame([&] { JPGSave(TempPath("no_such_folder/x.jpg"), &img); });
    EXPECT_EQ(o.category, 7);
    EXPECT_EQ(o.detail, 11);
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    ImgFree(&img);
}

TEST_F(JpegTest, AFullDiskIsTheWriteError)
{
    // The entry point itself: the module deletes the name first.
    const std::string path = FullDiskName("full.jpg");
    if (path.empty()) GTEST_SKIP() << "no /dev/full";
    Qimg img = ImageOf(TestPicture(300, 200));
    const Outcome o = RunFrame([&] {
        platform::CodecUseHooks(false);
        // This routine takes a bare pixel pointer, so 300 and 200 must repeat the size of the
        // picture above. The quality is an argument here and does not come from the switch.
        platform::write_JPEG_file(path, img.Data, 300, 200, 95);
    });
    EXPECT_EQ(Code(o.category, o.detail), Code(6, 4)) << ErrLastMessage();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    std::filesystem::remove(path);
    ImgFree(&img);
}

// ------------------------------------------------------ interoperability

// Variants of cjpeg and ImageMagick; djpeg's decoding is the reference.
constexpr ToolVariant JpegVariants[] = {
    {"cjpeg_baseline", "cjpeg -quality 90 -outfile %o %s", 24, 1},
    {"cjpeg_progressive", "cjpeg -quality 90 -progressive -outfile %o %s", 24, 1},
    {"cjpeg_grey", "cjpeg -quality 90 -grayscale -outfile %o %s", 8, 1},
    {"cjpeg_444", "cjpeg -quality 90 -sample 1x1 -outfile %o %s", 24, 1},
    {"cjpeg_422", "cjpeg -quality 90 -sample 2x1 -outfile %o %s", 24, 1},
    {"cjpeg_420", "cjpeg -quality 90 -sample 2x2 -outfile %o %s", 24, 1},
    {"cjpeg_optimised", "cjpeg -quality 75 -optimize -outfile %o %s", 24, 1},
    {"cjpeg_arithmetic", "cjpeg -quality 90 -arithmetic -outfile %o %s", 24, 1},
    {"cjpeg_restarts", "cjpeg -quality 90 -restart 1 -outfile %o %s", 24, 1},
    {"im_baseline", "convert %s -quality 80 jpeg:%o", 24, 1},
    {"im_422_progressive", "convert %s -sampling-factor 2x1 -interlace Plane -quality 85 jpeg:%o", 24, 1},
    {"im_grey", "convert %s -colorspace Gray -quality 85 jpeg:%o", 8, 1},
    {"im_cmyk", "convert %s -colorspace CMYK -quality 95 jpeg:%o", 24, 1},
};

// Builds the tool-made files once for the whole suite and lets the tests share them. It does not
// derive from JpegTest, so its SetUp has to reset the quality switch itself.
class JpegInterop : public ToolSuite<JpegInterop> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = TempPath("jpeg_interop");
        // Allocated even without djpeg, so the pointer is valid while the list stays empty; SetUp
        // then skips each test.
        fixtures_ = new std::vector<ToolFixture>;
        if (HaveTool("djpeg")) *fixtures_ = MakeFixtures(dir_, ".jpg", JpegVariants, "djpeg -outfile %r %i");
    }
    void SetUp() override
    {
        if (!HaveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo's djpeg is not installed";
        JPEGQualitySw(85);
    }
};

TEST_F(JpegInterop, EveryVariantWasMade)
{
    // The table has nine cjpeg rows and four ImageMagick rows, so a new row needs new numbers
    // here. Without this check a variant that failed to build would silently drop out of the loops
    // below.
    EXPECT_EQ(fixtures_->size(), HaveTool("convert") ? 13u : 9u);
}

TEST_F(JpegInterop, LoadsThePixelsDjpegDecodes)
{
    ExpectLoadsLikeTheTools(*fixtures_);
}

TEST_F(JpegInterop, DamagedFilesAreRefusedWithoutLeaks)
{
    int checked = 0;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        auto cases = Truncations(b, {0.02, 0.1, 0.3, 0.5, 0.8, 0.95});
        // The last bytes of the entropy-coded data, the end marker kept (the
        // arithmetic decoder reads missing data as zeros without a word).
        if (f.name != "cjpeg_arithmetic") {
            // Twelve bytes go and the two-byte end marker comes back, so ten bytes of picture data
            // are missing from a file that still ends properly.
            Bytes noTail(b.begin(), b.end() - 12);
            noTail.push_back(0xFF), noTail.push_back(0xD9);
            cases.emplace_back("data_cut_before_end_marker", noTail);
        }
        for (const auto &[what, bytes] : cases) {
            SCOPED_TRACE(f.name + " " + what);
            ExpectRefused(LoadBytes(dir_ + "/damaged.jpg", bytes));
            ++checked;
        }
    }
    // Six truncations and one cut tail make 7 cases per file, less the tail for the arithmetic
    // file: 9 * 7 - 1 = 62 with the cjpeg files alone. ImageMagick's files only add to that.
    EXPECT_GE(checked, 9 * 7 - 1);
}

// Flipped bits anywhere in the headers: loaded or refused, nothing left.
TEST_F(JpegInterop, FlippedHeaderBitsLeaveNothingBehind)
{
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        // Starts at 2 to keep the start marker intact. The step of 29 also moves the flipped bit,
        // to bit 2 at byte 2, bit 7 at byte 31 and bit 4 at byte 60, so all eight bit positions
        // get their turn.
        for (size_t at = 2; at < std::min<size_t>(b.size(), 700); at += 29) {
            Bytes d = b;
            d[at] ^= uint8_t(1u << (at % 8));
            SCOPED_TRACE(f.name + " byte " + std::to_string(at));
            const Outcome o = LoadBytes(dir_ + "/flipped.jpg", d);
            EXPECT_TRUE(o.status == 0 || (o.status == 1000 && o.category == 7)) << ErrLastMessage();
            // A successful load leaves exactly one block, that of the image; a refused one leaves
            // none.
            EXPECT_EQ(o.blocks, o.status == 0 ? 1 : 0);
            EXPECT_EQ(o.files, 0);
        }
    }
}

TEST_F(JpegInterop, ToolsReadTheFilesWritten)
{
    const Picture pic = TestPicture(61, 35);
    Qimg img = ImageOf(pic);
    for (int32_t q : {50, 90}) {
        SCOPED_TRACE("quality " + std::to_string(q));
        JPEGQualitySw(q);
        const std::string path = dir_ + "/rix_q" + std::to_string(q) + ".jpg";
        ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
        Qimg back{};
        ASSERT_EQ(RunFrame([&] { ImgLoad(path, &back, NoValue); }).status, 0);
        // The conversion has to come before ImgFree, because the comparison with djpeg further
        // down still needs these pixels.
        const Picture ours = PictureOf(back);
        ImgFree(&back);
        // The same library decodes the same pixels; the picture is within
        // what the quality keeps.
        const std::string ppm = dir_ + "/rix_djpeg.ppm";
        ASSERT_TRUE(RunTool("djpeg -outfile '" + ppm + "' '" + path + "'"));
        Picture ref;
        ASSERT_TRUE(ReadPnm(ppm, ref));
        // Two separate checks: this one holds our reader against djpeg, the next holds the written
        // file against the source picture, with a lower limit for quality 50 than for 90.
        EXPECT_LE(MaxDifference(ours, ref), 1);
        EXPECT_GT(Psnr(ref, pic), q == 90 ? 34.0 : 28.0);
        if (HaveTool("convert")) {
            Picture magick;
            ASSERT_TRUE(MagickDecode(path, magick, dir_));
            EXPECT_GT(Psnr(magick, pic), q == 90 ? 34.0 : 28.0);
        }
    }
    ImgFree(&img);
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(JpegTest, FuzzCorpusLoadsWithoutLeaks)
{
    // The format is given outright as fidJPG, where the other loads pass NoValue.
    RunCorpus("jpeg", ".jpg", [](const std::string &path, Qimg *img) { ImgLoad(path, img, fidJPG); });
}

}  // namespace
