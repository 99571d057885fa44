// PNM reader and writer and interoperability with the PNM files of
// ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/pnm.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// Checks the PNM reader and writer from three sides: the exact bytes written and pixels read for
// small hand-built files, refusal of damaged files, and agreement with what netpbm and ImageMagick
// write and decode. The hand-built cases live in tables that feed parameterized tests, and the
// shared checks of the raster test support write the file, load it and compare. The
// interoperability suite makes its fixtures once with the installed tools, and its tests then work
// on that shared list. The writer's form is chosen by the global PnmState.Ascii, so a test that
// sets it must put it back to 0.
Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Works on a copy of a, so a shared pixel block such as grey16 can follow many different headers.
Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class PnmTest : public ::testing::Test {
protected:
    // PnmState is global and outlives the test object. The reset runs even when a failed ASSERT
    // leaves the test early; without it the next test would write ASCII where it expects binary.
    void TearDown() override { PnmState.Ascii = 0; }
    ErrorScope errors;
};

// ---------------------------------------------------------------- writer

TEST_F(PnmTest, BinaryPixmapsHoldTheHeaderAndRedGreenBlueRows)
{
    Qimg img = RandomImage(5, 4, 24, 3);
    const std::string path = TempPath("binary.ppm");
    ASSERT_EQ(RunCall([&] { PNMSave(path, &img); }).status, 0) << ErrLastMessage();
    const Bytes b = ReadBytes(path);
    const Bytes head = Text("P6\n5 4\n255\n");
    // 5 x 4 pixels of three bytes make 60, so the exact size also rules out row padding and
    // trailing bytes.
    ASSERT_EQ(b.size(), head.size() + 60);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + long(head.size())), head);
    // The image holds blue, green, red and the file red, green, blue: file byte 3i is compared
    // with image byte 3i + 2, and the middle byte stays in place.
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(b[head.size() + 3 * i], img.Data[3 * i + 2]) << "red " << i;
        EXPECT_EQ(b[head.size() + 3 * i + 1], img.Data[3 * i + 1]);
        EXPECT_EQ(b[head.size() + 3 * i + 2], img.Data[3 * i]) << "blue " << i;
    }
    ImgFree(&img);
}

TEST_F(PnmTest, AsciiPixmapsHoldOneValueALine)
{
    PnmState.Ascii = -1;
    Qimg img = RandomImage(4, 4, 24, 5);
    // Sets the first pixel to blue 0, green 7, red 200, so numbers of one and of three digits come
    // out in a known order: 200, 7, 0.
    img.Data[0] = 0, img.Data[1] = 7, img.Data[2] = 200;
    const std::string path = TempPath("ascii.ppm");
    ASSERT_EQ(RunCall([&] { PNMSave(path, &img); }).status, 0);
    std::vector<std::string> lines;
    const std::string text = ReadFile(path);
    // The position of the line feed is found inside the body. The ASSERT must stay ahead of the
    // push: with end at npos, end + 1 wraps to 0 and the loop would start over without end.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
        lines.push_back(text.substr(at, end - at));
    }
    // Three header lines, then 4 x 4 x 3 = 48 samples on a line each.
    ASSERT_EQ(lines.size(), 3u + 48);
    EXPECT_EQ(lines[0], "P3");
    EXPECT_EQ(lines[1], "4 4");
    EXPECT_EQ(lines[2], "255");
    EXPECT_EQ(lines[3], "200") << "red first, no leading zeros";
    EXPECT_EQ(lines[4], "7");
    EXPECT_EQ(lines[5], "0");
    for (size_t i = 0; i < 48; ++i)
        EXPECT_EQ(lines[3 + i], std::to_string(img.Data[i / 3 * 3 + 2 - i % 3])) << "value " << i;
    ImgFree(&img);
}

// One saved image: its size, its depth before saving and the form the writer is set to. The name
// becomes part of both the test name and the file name, so it must be unique and made of letters
// and digits.
struct RoundTripCase {
    const char *name;
    int32_t width, height, bpp;
    bool ascii;
};

class PnmRoundTrip : public PnmTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Whatever depth the source has, the file comes back at 24 bits. ExpectRoundTrip converts the
// source to 24 bits itself and compares with that, so 8-bit images are checked through their
// palette colours.
TEST_P(PnmRoundTrip, LoadsWhatWasSavedAtTwentyFourBits)
{
    const RoundTripCase &c = GetParam();
    PnmState.Ascii = c.ascii ? -1 : 0;
    // The seed comes from the case, 317 + 24 = 341 for the first, so a failure repeats with the
    // same pixels.
    Qimg img = RandomImage(c.width, c.height, c.bpp, uint32_t(c.width + c.bpp));
    ExpectRoundTrip(TempPath(std::string("rt_") + c.name + ".ppm"), img, 24);
    ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(Forms, PnmRoundTrip,
                         ::testing::Values(RoundTripCase{"Binary", 317, 5, 24, false},
                                           RoundTripCase{"Ascii", 317, 4, 24, true},
                                           RoundTripCase{"EightBits", 7, 4, 8, false},
                                           RoundTripCase{"ThirtyTwoBits", 4, 9, 32, true}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- reader

struct ReadCase {
    const char *name;
    Bytes file;
    int32_t bpp;
    Bytes pixels;  // rows top first: indices for 8 bits, blue, green, red for 24
    // The text FFInfo must report as the video codec, which tells the ASCII from the binary forms.
    const char *codec;
};

// Each case must be 4 pixels wide, since the test passes 4 as the expected width; the height
// follows from the number of pixels.
std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    const Bytes grey16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // A maximum of 15 fills four bits, so samples move up by the remaining four: 15 becomes 240,
    // not 255.
    Bytes times16;
    for (uint8_t g : grey16) times16.push_back(uint8_t(g * 16));
    v.push_back(
        {"BinaryGreyFifteenIsShiftedByFour", Concat(Text("P5\n4 4\n15\n"), grey16), 8, times16, "Binary encoded"});
    // No white space follows the last 15, so the end of the file has to end a number as well.
    v.push_back(
        {"AsciiGreyFifteen", Text("P2 4 4 15\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"), 8, times16, "Ascii encoded"});
    // Comments stand after the magic, behind a number on its line, and empty as a bare #. The line
    // feed after 15 ends the header and the samples start with the next byte.
    v.push_back({"CommentsAnywhereInTheHeader", Concat(Text("P5\n# a comment line\n4 # the width\n4\n#\n15\n"), grey16),
                 8, times16, "Binary encoded"});
    v.push_back({"CarriageReturns", Concat(Text("P5\r\n4\r\n4\r\n15\r"), grey16), 8, times16, "Binary encoded"});
    {
        Bytes rgb, bgr;
        std::string ascii = "P3\n4 4\n255\n";
        for (int i = 0; i < 48; ++i) {
            rgb.push_back(uint8_t(i * 5));
            // Line feeds follow values 0, 7, 14 and so on, while a row has 12 values: line breaks
            // in the file carry no meaning for rows or pixels.
            ascii += std::to_string(i * 5) + (i % 7 ? " " : "\n");
        }
        for (int i = 0; i < 16; ++i) bgr.insert(bgr.end(), {rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]});
        v.push_back({"BinaryPixmap", Concat(Text("P6\n4 4\n255\n"), rgb), 24, bgr, "Binary encoded"});
        v.push_back({"AsciiPixmapLikeBinary", Text(ascii), 24, bgr, "Ascii encoded"});
    }
    {
        // Maximum value 100: shifted by one; a sample above it counts as it.
        Bytes g(16, 50);
        // 100 is the maximum and becomes 200. 250 lies above it and is first limited to 100, so it
        // gives 200 too; shifted as it stands it would be 500 and overflow the byte.
        g[3] = 100, g[5] = 250;
        Bytes want(16, 100);
        want[3] = want[5] = 200;
        v.push_back({"MaximumHundredShiftsByOne", Concat(Text("P5 4 4 100 "), g), 8, want, "Binary encoded"});
        // Maximum value 1 is not shifted.
        v.push_back({"MaximumOne", Concat(Text("P5 4 4 1 "), Bytes(16, 1)), 8, Bytes(16, 1), "Binary encoded"});
    }
    {
        // Two bytes a sample above 255: scaled and rounded.
        Bytes g;
        // Samples are stored high byte first and scaled by 255 / 65535, which is a division by
        // 257. 128 and 129 lie on either side of one half and give 0 and 1; 385 / 257 = 1.498
        // gives 1, and 40000 / 257 = 155.6 gives 156.
        for (uint32_t s : {0u, 128u, 129u, 385u, 65535u, 65280u, 40000u, 70u})
            g.insert(g.end(), {uint8_t(s >> 8), uint8_t(s)});
        // The eight samples above take 16 bytes; filling up to 32 adds eight samples of 65535,
        // which the expected pixels match with 255.
        g.resize(32, 0xFF);
        Bytes want = {0, 0, 1, 1, 255, 254, 156, 0};
        want.resize(16, 255);
        v.push_back({"SixteenBitSamples", Concat(Text("P5\n4 4\n65535\n"), g), 8, want, "Binary encoded"});
        v.push_back({"SixteenBitAscii",
                     Text("P2 4 4 65535 0 128 129 385 65535 65280 40000 70 65535 65535 65535 65535 65535 65535 65535 "
                          "65535"),
                     8, want, "Ascii encoded"});
    }
    {
        const Bytes bits = {0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
        // Digits of a P1 file need no separators, and a blank may fall between rows or between
        // single bits.
        v.push_back({"AsciiBitsWithoutSpaces", Text("P1\n4 4\n0101\n1100 0000\n1 0 0 1"), 8, bits, "Ascii encoded"});
        // Each row takes a whole byte with the leftmost pixel in the top bit: 0x50 is 0101 0000,
        // giving 0, 1, 0, 1, and the low four bits are padding.
        v.push_back({"BinaryBits", Concat(Text("P4\n4 4\n"), {0x50, 0xC0, 0x00, 0x90}), 8, bits, "Binary encoded"});
    }
    return v;
}

class PnmReader : public PnmTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PnmReader, DeliversThePixels)
{
    const ReadCase &c = GetParam();
    // Bitmaps are 0 white, 1 black; grey maps grey.
    const bool bitmap = c.file[1] == '1' || c.file[1] == '4';
    // The bitmap palette has just two entries; ExpectDelivered wants zeros in the rest. For 24-bit
    // cases the palette argument is ignored.
    ExpectDelivered(TempPath(std::string(c.name) + ".pnm"), c.file, fidPNM, 4, c.bpp, c.pixels,
                    bitmap ? Bytes{255, 255, 255, 0, 0, 0} : GreyPalette(), c.codec);
}

INSTANTIATE_TEST_SUITE_P(Variants, PnmReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// The last two numbers are the error's category and detail. In these cases detail 2 means the file
// does not start with P, 1 a kind or size that is not supported, 4 a malformed header, and 9 data
// that ends early or holds something that is not a sample.
std::vector<RejectCase> RejectCases()
{
    const Bytes pixels(48, 9);
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    v.push_back({"NotP", Text("Q6 4 4 255 "), 7, 2});
    v.push_back({"ArbitraryMap", Concat(Text("P7\nWIDTH 4\n"), pixels), 7, 1});
    // The 900 bytes are the full 3 x 100 x 3, so the width alone is the reason for the refusal.
    v.push_back({"TooNarrow", Concat(Text("P6 3 100 255 "), Bytes(900, 0)), 7, 1});
    // Far too few pixels follow, yet the expected detail is 1 and not 9: the size is judged before
    // the data.
    v.push_back({"TooWide", Concat(Text("P6 5000 4 255 "), pixels), 7, 1});
    v.push_back({"MagicRunsOn", Concat(Text("P6x 4 4 255 "), pixels), 7, 4});
    v.push_back({"WidthNotANumber", Concat(Text("P6 4x 4 255 "), pixels), 7, 4});
    v.push_back({"WidthBeyondInt", Concat(Text("P6 99999999999 4 255 "), pixels), 7, 4});
    v.push_back({"MaximumZero", Concat(Text("P6 4 4 0 "), pixels), 7, 4});
    // One above 65535, which the reading cases accept.
    v.push_back({"MaximumTooLarge", Concat(Text("P6 4 4 65536 "), pixels), 7, 4});
    v.push_back({"HeaderEndsEarly", Text("P6\n4 4\n"), 7, 9});
    v.push_back({"CommentRunsToTheEnd", Text("P6\n# nothing after"), 7, 9});
    // 4 x 4 x 3 = 48 bytes are needed, so a single one is missing; with two bytes a sample the
    // next case has 95 of 96.
    v.push_back({"BinaryCut", Concat(Text("P6 4 4 255 "), Bytes(47, 9)), 7, 9});
    v.push_back({"SixteenBitsCut", Concat(Text("P6 4 4 65535 "), Bytes(95, 9)), 7, 9});
    v.push_back({"AsciiCut", Text("P2 4 4 255 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"), 7, 9});
    // The sixteenth sample is a letter with blanks behind it, so here the file goes on after the
    // fifteenth number, unlike in AsciiCut.
    v.push_back({"AsciiNotANumber",
                 Text("P2 4 4 255 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 x                                        "), 7,
                 9});
    v.push_back({"BitNotABit", Text("P1 4 4 0000000000000002"), 7, 9});
    v.push_back({"BitsCut", Text("P4 4 4 "), 7, 9});
    return v;
}

class PnmReject : public PnmTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(PnmReject, FailsWithTheImageErrorAndReleasesEverything)
{
    // The target image already holds pixels; besides the error, ExpectRejected checks that its
    // data pointer and width survive and that no block or file stays open.
    ExpectRejected(GetParam(), ".pnm", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, PnmReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(PnmTest, InfoDescribesAnUnsupportedSizeAsNotReadable)
{
    // All 300 samples are present. Loading such a width is refused, but FFInfo must still succeed
    // and give the size.
    ExpectDescribedUnreadable(TempPath("small.pgm"), Concat(Text("P5 3 100 255 "), Bytes(300, 1)), fidPNM, 3, 100);
}

TEST_F(PnmTest, ContentProbeKnowsTheMagic)
{
    EXPECT_TRUE(PNMProbe_(Text("P6\n4 4 255\n")));
    EXPECT_TRUE(PNMProbe_(Text("P1 4 4")));
    EXPECT_TRUE(PNMProbe_(Text("P2#x\n")));
    EXPECT_FALSE(PNMProbe_(Text("P7\n")));
    EXPECT_FALSE(PNMProbe_(Text("P6x")));
    // The magic alone is not enough: the probe wants white space or # as the third byte, which
    // "P6x" above fails as well.
    EXPECT_FALSE(PNMProbe_(Text("P6")));
}

// ------------------------------------------------------ interoperability

// The maximum value of a fixture: its samples are compared by the scaling
// rules of the reader (the tools' 8-bit decodings scale by v x 255 / m).
int32_t MaxValueOf(const Bytes &b)
{
    // Bitmaps have no maximum value in their header; the third token would already be pixel data.
    if (b[1] == '1' || b[1] == '4') return 1;
    size_t i = 2;
    int tokens = 0;
    long value = 0;
    // Reads width, height and maximum in turn and keeps the last: "P5 317 23 15" gives 15. A token
    // without digits still counts, so the loop ends after three rounds.
    while (i < b.size() && tokens < 3) {
        // Skipping a comment stops at its line feed, which the next round takes as white space, so
        // several comments in a row are passed.
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        value = 0;
        while (i < b.size() && std::isdigit(b[i])) value = value * 10 + (b[i++] - '0');
        ++tokens;
    }
    return int32_t(value);
}

class PnmInterop : public InteropSuite<PnmInterop> {
protected:
    static void SetUpTestSuite()
    {
        // The list and the folder must exist before Collect, which appends to the one and builds
        // paths from the other. The base class deletes the list after the suite's last test.
        fixtures_ = new std::vector<ToolFixture>;
        dir_ = FixtureDir("pnm_interop");
        const std::string in = dir_ + "/picture.ppm";
        WritePpm(in, TestPicture(317, 23));
        // The reference is brought to 8 bits by pnmdepth, and ppmtoppm turns grey maps and bitmaps
        // into a pixmap, so ReadPnm gets RGB for each kind.
        const std::string pbm = "cat '" + in + "' | ", pbmRef = "pnmdepth 255 '%o' | ppmtoppm > '%r'";
        const std::string im = "convert '" + in + "' ", imRef = "convert '%o' -depth 8 PPM:'%r'";
        const std::string bits = pbm + "ppmtopgm | pgmtopbm ", grey = pbm + "ppmtopgm | ";
        // The second entry is the program whose presence decides whether a variant is made, and
        // the key for Count. It stands for the whole netpbm set, even where the command does not
        // call it.
        Collect(".pnm", {
                            {"pbm_p1", "pnmtoplainpnm", bits + "| pnmtoplainpnm > '%o'", pbmRef},
                            {"pbm_p4", "pnmtoplainpnm", bits + "> '%o'", pbmRef},
                            {"pbm_p2_15", "pnmtoplainpnm", grey + "pnmdepth 15 | pnmtoplainpnm > '%o'", pbmRef},
                            {"pbm_p5_100", "pnmtoplainpnm", grey + "pnmdepth 100 > '%o'", pbmRef},
                            {"pbm_p5_255_comment", "pnmtoplainpnm", grey + "cat > '%o'", pbmRef},
                            {"pbm_p5_65535", "pnmtoplainpnm", grey + "pnmdepth 65535 > '%o'", pbmRef},
                            {"pbm_p6_1", "pnmtoplainpnm", pbm + "pnmdepth 1 > '%o'", pbmRef},
                            {"pbm_p6_15", "pnmtoplainpnm", pbm + "pnmdepth 15 > '%o'", pbmRef},
                            {"pbm_p3_100", "pnmtoplainpnm", pbm + "pnmdepth 100 | pnmtoplainpnm > '%o'", pbmRef},
                            {"pbm_p6_255_comment", "pnmtoplainpnm", pbm + "cat > '%o'", pbmRef},
                            {"pbm_p3_255", "pnmtoplainpnm", pbm + "pnmtoplainpnm > '%o'", pbmRef},
                            {"pbm_p6_65535", "pnmtoplainpnm", pbm + "pnmdepth 65535 > '%o'", pbmRef},
                            {"pbm_p3_65535", "pnmtoplainpnm", pbm + "pnmdepth 65535 | pnmtoplainpnm > '%o'", pbmRef},
                            {"im_p6", "convert", im + "PPM:'%o'", imRef},
                            {"im_p3", "convert", im + "-compress none PPM:'%o'", imRef},
                            // ImageMagick reduces its own 16-bit grey maps to
                            // 8 bits through its grey colour space, a level
                            // below the scaled sample at times: netpbm
                            // decodes them by the sample.
                            {"im_p5_16", "convert", im + "-colorspace Gray -depth 16 PGM:'%o'", pbmRef},
                            {"im_p2", "convert", im + "-colorspace Gray -compress none PGM:'%o'", imRef},
                            {"im_p4", "convert", im + "-monochrome PBM:'%o'", imRef},
                            {"im_p1", "convert", im + "-monochrome -compress none PBM:'%o'", imRef},
                        });
        // Comments in the header, where the tools write none.
        for (const ToolFixture &f : *fixtures_) {
            if (f.name.find("comment") == std::string::npos) continue;
            Bytes b = ReadBytes(f.path);
            const std::string note = "\n# a comment line\n# and another";
            // Inserted right after the two magic bytes. The note has no final line feed because
            // the one already behind the magic ends the second comment. The reference was decoded
            // before this, and comments do not change the pixels.
            b.insert(b.begin() + 2, note.begin(), note.end());
            WriteBytes(f.path, b);
        }
    }
};

TEST_F(PnmInterop, FixturesOfBothToolsExist)
{
    // Collect silently leaves out a variant whose command fails; the exact counts make that
    // visible. They must follow the table when a variant is added or removed.
    if (HaveTool("convert")) {
        EXPECT_EQ(Count("convert"), 6);
    }
    if (HaveTool("pnmtoplainpnm")) {
        EXPECT_EQ(Count("pnmtoplainpnm"), 13);
    }
}

TEST_F(PnmInterop, FixturesCoverTheMagicsAndMaximumValues)
{
    std::vector<std::string> seen;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        // Builds keys such as "P5/100" from the file itself, so a tool that chose another form or
        // maximum than the variant's name says is noticed.
        seen.push_back(std::string(b.begin(), b.begin() + 2) + "/" + std::to_string(MaxValueOf(b)));
    }
    for (const char *kind : {"P1/1", "P4/1", "P2/15", "P5/100", "P5/255", "P5/65535", "P6/1", "P6/15", "P3/100",
                             "P6/255", "P3/255", "P6/65535", "P3/65535", "P2/255"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), kind), seen.end()) << kind;
}

TEST_F(PnmInterop, LoadsThePixelsTheToolsDecodeByTheShiftRule)
{
    for (const ToolFixture &f : *fixtures_) {
        SCOPED_TRACE(f.name);
        Picture ref;
        ASSERT_TRUE(ReadPnm(f.reference, ref));
        // Up to 255 a sample v is shifted left (15: v x 16, 100: v x 2, 1
        // and 255: v); bitmaps are 0 white, 1 black; above 255 the tools'
        // scaling and the reader's are the same.
        const Bytes file = ReadBytes(f.path);
        const int32_t m = MaxValueOf(file);
        const bool bitmap = file[1] == '1' || file[1] == '4';
        int32_t shift = 0;
        // Finds the highest set bit c of the maximum and shifts by 7 - c: 15 has c = 3 and shift
        // 4, 100 has c = 6 and shift 1. For 1 no bit is found and the shift stays 0.
        for (int32_t c = 7; c >= 1 && m <= 255; --c)
            if ((m >> c) != 0) {
                shift = 7 - c;
                break;
            }
        Picture want = ref;
        for (uint8_t &s : want.rgb) {
            if (bitmap)
                s = s ? 255 : 0;
            else if (m <= 255)
                s = uint8_t(((s * m + 127) / 255) << shift);
        }
        Qimg img{};
        const CallOutcome o = RunCall([&] { ImgLoad(f.path, &img, NoValue); });
        EXPECT_EQ(o.status, 0) << ErrLastMessage();
        if (o.status == 0) {
            EXPECT_EQ(Differences(PictureOf(img), want), 0) << "bpp " << img.Bpp << ", maximum " << m;
        }
        ImgFree(&img);
    }
}

// Fills d with the variants of one fixture; CheckDamagedFixtures calls it for each and then
// expects the loader to refuse them.
void Damaged(const ToolFixture &f, Damage &d)
{
    const Bytes &b = d.file;
    d.Cut("cut_1", 1);
    d.Cut("cut_magic", 2);
    // Six bytes hold the magic, a line feed and the 317 of the width, or the start of the note in
    // a commented file.
    d.Cut("cut_header", 6);
    // Bitmaps get no cuts in their data. They are told by name, so a new fixture with p1 or p4
    // anywhere in its name would lose these cuts too.
    if (f.name.find("p1") == std::string::npos && f.name.find("p4") == std::string::npos) {
        d.Cut("cut_data_middle", b.size() / 2);
        // ASCII files lose their last number, binary ones a byte.
        size_t end = b.size() - 1;
        // Dropping one byte of an ASCII file might remove just the final line feed and leave it
        // complete. So the end moves back over white space and then over the last number: "12 255"
        // with a line feed is cut to "12".
        if (b[1] == '2' || b[1] == '3') {
            while (std::isspace(b[end])) --end;
            while (!std::isspace(b[end])) --end;
        }
        d.Cut("cut_last_sample", end);
    }
    // Turns the P into R.
    d.Flip("flip_p", 0, 0x02);
    // Moves the digits 1 to 6 out of their range: 1 becomes 9, and 6 becomes >.
    d.Flip("flip_kind", 1, 0x08);
}

TEST_F(PnmInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    // With the full set of tools there are 4 bitmaps with 5 variants and 15 other files with 7,
    // which makes 125.
    EXPECT_GT(CheckDamagedFixtures(*fixtures_, dir_, ".pnm", Damaged,
                                   [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); }),
              100);
}

TEST_F(PnmInterop, ToolsReadTheFilesWritten)
{
    for (bool ascii : {false, true}) {
        Qimg img = ImageOf(TestPicture(317, 9));
        PnmState.Ascii = ascii ? -1 : 0;
        const std::string path = dir_ + (ascii ? "/rix_ascii.ppm" : "/rix.ppm");
        ASSERT_EQ(RunCall([&] { PNMSave(path, &img); }).status, 0);
        // This suite does not derive from PnmTest, so no TearDown resets the form for it.
        PnmState.Ascii = 0;
        // The files are compared at the full 8 bits with the image as held after saving; a tool
        // that is not installed is passed over.
        ExpectToolsDecode(path, PictureOf(img), 8,
                          {{"convert", "convert '%o' -depth 8 PPM:'%r'"}, {"ppmtoppm", "ppmtoppm < '%o' > '%r'"}});
        ImgFree(&img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(PnmTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Calls the PNM reader directly, without the format dispatch. A file may load or fail with a
    // recorded error, but must leave nothing behind except a loaded image's own block.
    const int files = RunCorpus("pnm", ".pnm", [](const std::string &p, Qimg *img) { PNMLoad(p, img); });
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
