// XPM reader and writer: keys of one and more characters, the colour forms
// (X11 names, "#" colours, "None"), files of netpbm and ImageMagick, files
// the tools read back, damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/format_registry.h"
#include "engine/still_dispatch.h"
#include "formats/xpm.h"
#include "image/image.h"
#include "platform/imgcodec/imgcodec.h"
#include "still_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// Checks the XPM codec from three sides: small texts with known pixels, pictures that are saved
// and loaded again, and files exchanged with netpbm and ImageMagick. Most tests put bytes into a
// temporary file, call ImgLoad or ImgSave inside RunFrame, and judge the Outcome by its status or
// by its category and detail. Refused files must also leave no blocks or open files behind. A test
// that receives a picture in a Qimg frees it itself with ImgFree. The tool tests share one
// directory and one list of fixtures, which are filled once before the first of them runs.
class XpmTest : public ::testing::Test {
protected:
    ErrorScope errors;
};

// Builds the text of a file: values becomes the first quoted string and each entry of lines the
// next one. Nothing is escaped, so the arguments must not hold quotes or backslashes. The counts
// in values are not compared with lines, which lets the damaged cases promise more than they
// deliver.
std::string Xpm(const std::string &values, const std::vector<std::string> &lines)
{
    std::string s = "/* XPM */\nstatic char *test[] = {\n/* values */\n\"" + values + "\",\n";
    for (const std::string &l : lines) s += "\"" + l + "\",\n";
    return s + "};\n";
}

struct ReadCase {
    // Also serves as the file name and as the GoogleTest parameter name, so it may hold letters,
    // digits and underscores and must be unique in the list.
    const char *name;
    std::string text;
    int32_t width, height;
    // Row by row from the top, width * height entries; the test walks this list, so a missing
    // entry would leave a pixel unchecked.
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel
};

// The fourth number of the values line is the key length. With 2, the row "aaab" splits into the
// keys aa and ab, which is why two_chars expects 102030 and then 405060. The space_key case makes
// a blank a key of its own, so a reader that skips leading blanks in colour lines or rows fails
// there.
std::vector<ReadCase> ReadCases()
{
    // In the hex case each channel keeps its top eight bits. "#F80" gives F0, 80, 00, the digit
    // going to the high half and not being doubled to FF. "#123456789ABC" has four digits per
    // channel, 1234, 5678 and 9ABC, and gives 12, 56, 9A.
    return {
        {"one_char", Xpm("3 1 2 1", {"a c #FF0000", "b c #0000ff", "aba"}), 3, 1, {0xFF0000, 0x0000FF, 0xFF0000}},
        {"two_chars",
         Xpm("2 2 3 2", {"aa c #102030", "ab c #405060", "ba c #708090", "aaab", "abba"}),
         2,
         2,
         {0x102030, 0x405060, 0x405060, 0x708090}},
        {"space_key", Xpm("2 1 2 1", {"  c white", ". c black", " ."}), 2, 1, {0xFFFFFF, 0x000000}},
        {"x11_names",
         Xpm("4 1 4 1", {"a c red", "b c Light Sky Blue", "c c gray50", "d c DarkOliveGreen3", "abcd"}),
         4,
         1,
         {0xFF0000, 0x87CEFA, 0x7F7F7F, 0xA2CD5A}},
        {"none_is_black", Xpm("2 1 2 1", {"# c None", "x c #FFFFFF", "#x"}), 2, 1, {0x000000, 0xFFFFFF}},
        // Fewer than 16 bits per channel are the high bits, as in X11.
        {"short_and_long_hex",
         Xpm("3 1 3 1", {"a c #F80", "b c #123456789ABC", "c c #ABCDEF012", "abc"}),
         3,
         1,
         {0xF08000, 0x12569A, 0xABDE01}},
        {"grey_key_only", Xpm("1 1 1 1", {"a g #404040", "a"}), 1, 1, {0x404040}},
        {"symbolic_and_colour", Xpm("1 1 1 1", {"a s background c #00FF00", "a"}), 1, 1, {0x00FF00}},
        {"xpm2", "! XPM2\n2 1 2 1\na c #010203\nb c #040506\nab\n", 2, 1, {0x010203, 0x040506}},
    };
}

class XpmReader : public XpmTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(XpmReader, DeliversThePixels)
{
    const ReadCase &c = GetParam();
    const std::string path = TempPath(std::string(c.name) + ".xpm");
    WriteBytes(path, Bytes(c.text.begin(), c.text.end()));
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    // The assertions stop the test here, because after a failed load there are no pixels for the
    // loop below to read.
    ASSERT_EQ(o.status, 0) << ErrLastMessage() << " / " << WarnLastText();
    ASSERT_EQ(img.Width, c.width);
    ASSERT_EQ(img.Height, c.height);
    EXPECT_EQ(img.Bpp, 24);
    for (size_t i = 0; i < c.rgb.size(); ++i) {
        // Pixels are stored blue, green, red, and the rows are taken to follow one another without
        // padding: in the 2x2 case pixel 2 starts at byte 6.
        const uint8_t *p = img.Data + 3 * i;
        EXPECT_EQ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0], c.rgb[i]) << "pixel " << i;
    }
    ImgFree(&img);
}

// Naming the instances after the case makes a failure read DeliversThePixels/two_chars instead of
// a bare index.
INSTANTIATE_TEST_SUITE_P(Files, XpmReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Each entry breaks one thing. "#12345" has five digits, which cannot be shared equally by three
// channels; unknown_key uses b in its row without defining it; rows_missing promises three rows
// and gives one; huge_values promises 3,600,000,000 pixels with a single short row behind them.
std::vector<std::pair<std::string, std::string>> BadFiles()
{
    return {
        {"not_xpm", "hello"},
        {"unknown_colour", Xpm("1 1 1 1", {"a c notacolour", "a"})},
        {"bad_hex", Xpm("1 1 1 1", {"a c #12345", "a"})},
        {"unknown_key", Xpm("2 1 1 1", {"a c red", "ab"})},
        {"rows_missing", Xpm("2 3 1 1", {"a c red", "aa"})},
        {"colours_missing", Xpm("1 1 5 1", {"a c red", "a"})},
        {"huge_values", Xpm("60000 60000 1 1", {"a c red", "a"})},
        {"zero_width", Xpm("0 1 1 1", {"a c red", ""})},
        {"no_values", "/* XPM */\nstatic char *x[] = {\n};\n"},
        {"unterminated_comment", "/* XPM "},
        // libXpm would lose the memory of the first value.
        {"key_twice", Xpm("1 1 1 1", {"a c #A c #D33A4B", "a"})},
        // libXpm would lose the memory of its tables of two-character keys.
        {"short_row_two_chars", Xpm("2 2 2 2", {"aa c red", "ab c blue", "aaab", "aa"})},
        {"unknown_key_two_chars", Xpm("2 1 2 2", {"aa c red", "ab c blue", "aazz"})},
    };
}

TEST_F(XpmTest, DamagedFilesAreRefusedWithoutLeaks)
{
    for (const auto &[name, text] : BadFiles()) {
        SCOPED_TRACE(name);
        const std::string path = TempPath("bad.xpm");
        const Outcome o = LoadBytes(path, Bytes(text.begin(), text.end()));
        // Whatever the damage, the same pair is expected, category 7 with detail 8; SCOPED_TRACE
        // tells which entry failed.
        EXPECT_EQ(Code(o.category, o.detail), Code(7, 8)) << ErrLastMessage();
        EXPECT_EQ(o.blocks, 0);
        EXPECT_EQ(o.files, 0);
    }
}

TEST_F(XpmTest, TheLibrarysTextIsLoggedBeforeTheError)
{
    const std::string text = Xpm("1 1 1 1", {"a c notacolour", "a"});
    // Declared outside the lambda because Traced returns the log text, so the outcome has to be
    // carried out by reference.
    Outcome o{};
    const std::string log = Traced([&] { o = LoadBytes(TempPath("colour.xpm"), Bytes(text.begin(), text.end())); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 8));
    EXPECT_NE(log.find("\"notacolour\" is not known"), std::string::npos) << log;
}

TEST_F(XpmTest, MissingFileIsTheOpenError)
{
    // Nothing writes this path, so the load fails at opening. It reports the same pair as a
    // damaged file, so the code alone does not tell the two apart.
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(TempPath("missing.xpm"), &img, NoValue); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 8));
    EXPECT_EQ(o.files, 0);
}

TEST_F(XpmTest, X11NamesIgnoreCaseAndBlanks)
{
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_TRUE(platform::X11ColorByName("lightskyblue", a));
    EXPECT_TRUE(platform::X11ColorByName("Light Sky Blue", b));
    EXPECT_TRUE(platform::X11ColorByName("LIGHTSKYBLUE", c));
    EXPECT_EQ(a, 0x87CEFAu);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    // One letter short of a known name: the lookup has to match the whole name, not a beginning of
    // it.
    EXPECT_FALSE(platform::X11ColorByName("lightskyblu", a));
    EXPECT_FALSE(platform::X11ColorByName("", a));
}

// ------------------------------------------------------------ round trips

struct RoundCase {
    const char *name;
    // cpp is the number of characters per pixel that the writer is expected to choose for that
    // many colours.
    int32_t width, height, colours, cpp;  // colours: 0 for the gradient picture
};

class XpmRoundTrip : public XpmTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(XpmRoundTrip, LoadsWhatWasSaved)
{
    const RoundCase &c = GetParam();
    Picture pic = TestPicture(c.width, c.height);
    if (c.colours > 0)
        for (size_t i = 0; i < pic.rgb.size(); i += 3) {
            // Pixel number modulo colours, so the colours repeat in turn. Green, 255 - k, differs
            // for every k, which keeps the colours distinct even where another channel wraps: at k
            // = 92 red is 276, stored as 20.
            const uint8_t k = uint8_t((i / 3) % size_t(c.colours));
            pic.rgb[i] = uint8_t(k * 3), pic.rgb[i + 1] = uint8_t(255 - k), pic.rgb[i + 2] = uint8_t(k * 7);
        }
    Qimg img = ImageOf(pic), back{};
    const std::string path = TempPath(std::string("round_") + c.name + ".xpm");
    ASSERT_EQ(RunFrame([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0)
        << ErrLastMessage();
    // XPM loses nothing at eight bits per channel, so no difference is tolerated.
    EXPECT_EQ(MaxDifference(PictureOf(back), pic), 0);
    // The values line tells the characters per pixel.
    const std::string text = ReadFile(path);
    // Relies on the first quote in the file being the one that opens the values string.
    const size_t q = text.find('"');
    ASSERT_NE(q, std::string::npos);
    int w = 0, h = 0, n = 0, cpp = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + q + 1, "%d %d %d %d", &w, &h, &n, &cpp), 4);
    EXPECT_EQ(cpp, c.cpp);
    ImgFree(&img);
    ImgFree(&back);
}

// The middle two cases sit on either side of a limit: 92 colours still fit one character per
// pixel, 93 need two. Their sizes hold every colour exactly twice, 23 * 8 = 184 = 2 * 92 and 31 *
// 6 = 186 = 2 * 93.
INSTANTIATE_TEST_SUITE_P(Pictures, XpmRoundTrip,
                         ::testing::Values(RoundCase{"few_colours", 16, 8, 20, 1},
                                           RoundCase{"ninety_two", 23, 8, 92, 1},
                                           RoundCase{"ninety_three", 31, 6, 93, 2},
                                           RoundCase{"gradient", 64, 40, 0, 2}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(XpmTest, InfoDescribesTheFile)
{
    // Unequal sides, so that exchanged width and height would show.
    Qimg img = ImageOf(TestPicture(19, 11));
    const std::string path = TempPath("info.xpm");
    ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
    FmtInfo info{};
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fidXPM);
    EXPECT_EQ(info.Width, 19);
    EXPECT_EQ(info.Height, 11);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.BytesPerPixel, 3);
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.FileSize, int64_t(std::filesystem::file_size(path)));
    ImgFree(&img);
}

TEST_F(XpmTest, EightBitImagesAreWrittenWithTheirColours)
{
    Qimg img{}, back{};
    _imgalloc_(&img, 8, 4, "test.img", 1, 8);
    // Fills the 8 * 4 = 32 pixels with the indices 0, 1, 2 in turn, so just the three palette
    // entries set below matter.
    for (int i = 0; i < 32; ++i) img.Data[i] = uint8_t(i % 3);
    const uint8_t pal[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    std::memcpy(img.Palette, pal, sizeof pal);
    const std::string path = TempPath("pal.xpm");
    ASSERT_EQ(RunFrame([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0);
    EXPECT_EQ(MaxDifference(PictureOf(back), PictureOf(img)), 0);
    // Saving must leave the caller's picture at eight bits and not convert it in place.
    EXPECT_EQ(img.Bpp, 8);
    ImgFree(&img);
    ImgFree(&back);
}

TEST_F(XpmTest, AFullDiskIsTheWriteError)
{
    // The entry point itself: the module deletes the name first.
    const std::string path = FullDiskName("full.xpm");
    // /dev/full can be opened but fails each write with "no space left", which gives a full disk
    // without filling one.
    if (path.empty()) GTEST_SKIP() << "no /dev/full";
    Qimg img = ImageOf(TestPicture(64, 64));
    const platform::XpmDesc desc{64, 64, 0, img.Data, 0};
    // Going through ImgSave would put an ordinary file in place of the special name, and the write
    // would then succeed.
    const Outcome o = RunFrame([&] {
        platform::CodecUseHooks(false);
        platform::WriteXpm(path, &desc);
    });
    EXPECT_EQ(Code(o.category, o.detail), Code(6, 4)) << ErrLastMessage();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    std::filesystem::remove(path);
    ImgFree(&img);
}

// ------------------------------------------------------ interoperability

// netpbm's ppmtoxpm writes X11 names where a colour has one.  ImageMagick's
// decoding is the reference (netpbm's xpmtoppm misreads some files of two
// characters per pixel that ppmtoxpm writes).
constexpr ToolVariant XpmVariants[] = {
    {"np_many_colours", "ppmtoxpm %s > %o", 24, 0},
    {"np_few_colours", "pnmquant 12 %s | ppmtoxpm > %o", 24, 0},
    {"im_one_char", "convert %s -colors 60 xpm:%o", 24, 0},
    {"im_two_chars", "convert %s -colors 200 xpm:%o", 24, 0},
};

class XpmInterop : public ToolSuite<XpmInterop> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = TempPath("xpm_interop");
        // Allocated before the tools are looked for, so that the pointer is set on the early
        // return too.
        fixtures_ = new std::vector<ToolFixture>;
        if (!HaveTool("convert") || !HaveTool("ppmtoxpm")) return;
        std::filesystem::create_directories(dir_);
        // A map of colours that have X11 names.
        const std::string map = dir_ + "/named.ppm";
        // Red, blue, yellow, white, black and orange, one pixel each. The np_names variant maps
        // every pixel to one of these, so ppmtoxpm finds a name for each colour.
        Picture named{6, 1, {255, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255, 165, 0}};
        WritePpm(map, named);
        *fixtures_ = MakeFixtures(dir_, ".xpm", XpmVariants, "convert %i -depth 8 ppm:%r");
        // ImageMagick does not know every X11 name ("Orange1"): xpmtoppm
        // decodes the file with names.
        const ToolVariant withNames[] = {{"np_names", "pnmquant 6 %s | pnmremap -mapfile=%m | ppmtoxpm > %o", 24, 0}};
        for (const ToolFixture &f : MakeFixtures(dir_, ".xpm", withNames, "xpmtoppm %i > %r", {{"%m", map}}))
            fixtures_->push_back(f);
    }
    void SetUp() override
    {
        if (!HaveTool("convert") || !HaveTool("ppmtoxpm")) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    }
};

TEST_F(XpmInterop, EveryVariantWasMade)
{
    // The four entries of XpmVariants and np_names.
    EXPECT_EQ(fixtures_->size(), 5u);
}

TEST_F(XpmInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsLikeTheTools(*fixtures_);
}

TEST_F(XpmInterop, TheNamedFixtureUsesNames)
{
    for (const ToolFixture &f : *fixtures_)
        if (f.name == "np_names") {
            const std::string text = ReadFile(f.path);
            // Without this check the fixture could hold plain hex colours, and the pixel
            // comparison would pass without a name having been read. Orange1 is the name written
            // for 255, 165, 0.
            EXPECT_NE(text.find("c Orange1"), std::string::npos) << text;
            return;
        }
    GTEST_SKIP() << "no named fixture";
}

TEST_F(XpmInterop, CutFilesAreRefusedWithoutLeaks)
{
    int checked = 0;
    for (const ToolFixture &f : *fixtures_) {
        for (const auto &[what, bytes] : Truncations(ReadBytes(f.path), {0.01, 0.2, 0.5, 0.9, 0.99})) {
            SCOPED_TRACE(f.name + " " + what);
            ExpectRefused(LoadBytes(dir_ + "/cut.xpm", bytes));
            ++checked;
        }
    }
    // Guards against a loop that passes because the list was empty or nearly so: at least three
    // fixtures with five cuts each must have been tried.
    EXPECT_GE(checked, 3 * 5);
}

TEST_F(XpmInterop, ToolsReadTheFilesWritten)
{
    // 9 gives a picture of 9 by 5, whose 45 pixels cannot need more than one character each; 64
    // gives 64 by 33, with room for more than 92 colours.
    for (int32_t size : {9, 64}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Qimg img = ImageOf(TestPicture(size, size / 2 + 1));
        const std::string path = dir_ + "/rix_" + std::to_string(size) + ".xpm";
        ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0) << ErrLastMessage();
        Picture magick;
        ASSERT_TRUE(MagickDecode(path, magick, dir_));
        EXPECT_EQ(MaxDifference(magick, PictureOf(img)), 0);
        // SetUp asks for ppmtoxpm but not for xpmtoppm, so this half is optional.
        if (HaveTool("xpmtoppm")) {
            Picture netpbm;
            const std::string ppm = dir_ + "/rix_xpmtoppm.ppm";
            ASSERT_TRUE(RunTool("xpmtoppm '" + path + "' > '" + ppm + "'"));
            ASSERT_TRUE(ReadPnm(ppm, netpbm));
            EXPECT_EQ(MaxDifference(netpbm, PictureOf(img)), 0);
        }
        ImgFree(&img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(XpmTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Names the format instead of passing NoValue as the other loads do, so that a corpus file
    // with a spoilt header is still aimed at the XPM reader.
    RunCorpus("xpm", ".xpm", [](const std::string &path, Qimg *img) { ImgLoad(path, img, fidXPM); });
}

}  // namespace
