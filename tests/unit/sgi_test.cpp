// SGI reader and writer, the line codec, and interoperability with the SGI
// files of ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/sgi.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// An SGI file put together field by field.  For run-length files, lines
// holds the coded line of each (channel, line) in table order, stored one
// after another behind the tables unless starts is given; for verbatim
// files data holds the planes.
struct SgiSpec {
    // Storage 0 is verbatim and 1 run-length coded; bpc is the number of bytes per sample. The
    // defaults describe a verbatim file with three channels of one byte each, so a case sets only
    // what differs.
    uint8_t storage = 0, bpc = 1;
    uint16_t dimension = 3, x = 0, y = 0, z = 3;
    int32_t colourMap = 0;
    Bytes data;
    std::vector<Bytes> lines;
    std::vector<uint32_t> starts;  // overrides the computed starts
};

// Writes whatever the spec says without checking it, so that broken files can be built as easily
// as good ones. The header has 512 bytes and all numbers are big-endian. Coded files continue with
// a table of line starts, a table of line lengths and then the lines.
Bytes Build(const SgiSpec &s)
{
    Bytes b(512, 0);
    PutBE(b, 0, 474, 2);
    b[2] = s.storage;
    b[3] = s.bpc;
    PutBE(b, 4, s.dimension, 2);
    PutBE(b, 6, s.x, 2);
    PutBE(b, 8, s.y, 2);
    PutBE(b, 10, s.z, 2);
    // The largest sample value. The smallest, at offset 12, stays at the zero the buffer was
    // filled with.
    PutBE(b, 16, 255, 4);
    PutBE(b, 104, uint32_t(s.colourMap), 4);
    if (s.storage == 0) {
        b.insert(b.end(), s.data.begin(), s.data.end());
        return b;
    }
    const size_t n = s.lines.size();
    // Two tables of n four-byte entries. For 2x2 pixels in three channels n is 6, so the tables
    // take 48 bytes and the first coded line begins at 560.
    b.resize(512 + 8 * n, 0);
    uint32_t at = uint32_t(b.size());
    for (size_t i = 0; i < n; ++i) {
        // Entries missing from starts fall back to the computed offset. An override changes only
        // what the table claims: the lines are still stored one after another, and at still
        // advances by their real lengths.
        PutBE(b, 512 + 4 * i, i < s.starts.size() ? s.starts[i] : at, 4);
        PutBE(b, 512 + 4 * (n + i), uint32_t(s.lines[i].size()), 4);
        at += uint32_t(s.lines[i].size());
    }
    for (const Bytes &l : s.lines) b.insert(b.end(), l.begin(), l.end());
    return b;
}

class SgiTest : public ::testing::Test {
protected:
    // The compression setting is global, so a test that changes it would affect the next one. The
    // value -1 selects run-length coding, which tests that do not set it depend on.
    void TearDown() override { SgiState.Compress = -1; }
    ErrorScope errors;
};

// ---------------------------------------------------------------- writer

TEST_F(SgiTest, VerbatimFilesHoldThePlanesBottomUp)
{
    // Zero switches run-length coding off for this save.
    SgiState.Compress = 0;
    Qimg img = RandomImage(5, 4, 24, 3);
    const std::string path = TempPath("verbatim.sgi");
    ASSERT_EQ(RunCall([&] { SGISave(path, &img); }).status, 0) << ErrLastMessage();
    const Bytes b = ReadBytes(path);
    // Nothing follows the planes and lines are not padded, even with an odd width of 5.
    ASSERT_EQ(b.size(), 512u + 5 * 4 * 3);
    EXPECT_EQ(GetBE(b, 0, 2), 474u);
    EXPECT_EQ(b[2], 0) << "verbatim";
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(GetBE(b, 4, 2), 3u);
    EXPECT_EQ(GetBE(b, 6, 2), 5u);
    EXPECT_EQ(GetBE(b, 8, 2), 4u);
    EXPECT_EQ(GetBE(b, 10, 2), 3u);
    EXPECT_EQ(GetBE(b, 12, 4), 0u);
    EXPECT_EQ(GetBE(b, 16, 4), 255u);
    EXPECT_EQ(GetBE(b, 104, 4), 0u);
    // The file stores whole planes in the order red, green, blue with the bottom line first, while
    // the image keeps blue, green, red together in each pixel with the top row first. So file line
    // y is row 3 - y and channel c is byte 2 - c: the first sample, b[512], must equal Data[47],
    // the red byte at the left of the bottom row.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(b[512 + (c * 4 + y) * 5 + x], img.Data[((3 - y) * 5 + x) * 3 + (2 - c)]) << c << y << x;
    ImgFree(&img);
}

TEST_F(SgiTest, RunLengthFilesHoldTheTablesAndTheCodedLines)
{
    Qimg img = RandomImage(7, 4, 24, 5);
    const std::string path = TempPath("coded.sgi");
    ASSERT_EQ(RunCall([&] { SGISave(path, &img); }).status, 0);
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(b[2], 1) << "run-length coded";
    const size_t lines = 3 * 4;
    // Twelve lines need 96 bytes of tables, so the first coded line has to start at 608.
    uint32_t expectStart = uint32_t(512 + 8 * lines);
    for (size_t i = 0; i < lines; ++i) {
        const uint32_t start = GetBE(b, 512 + 4 * i, 4), length = GetBE(b, 512 + 4 * (lines + i), 4);
        EXPECT_EQ(start, expectStart) << "lines follow each other, channel by channel";
        expectStart += length;
        Bytes line(7);
        // Each line is decoded by itself from its table entry, so a wrong start or length shows up
        // at the line it belongs to.
        ASSERT_EQ(RunCall([&] { SGIUnpackLine_(&b[start], length, line.data(), 7, 1); }).status, 0);
        const int c = int(i / 4), y = int(i % 4);
        for (int x = 0; x < 7; ++x) EXPECT_EQ(line[x], img.Data[((3 - y) * 7 + x) * 3 + (2 - c)]);
    }
    // The last line must end exactly where the file does, with no bytes behind it.
    EXPECT_EQ(expectStart, b.size());
    ImgFree(&img);
}

struct RoundTripCase {
    const char *name;
    int32_t width, height, bpp;
    bool compress;
};

class SgiRoundTrip : public SgiTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SgiRoundTrip, LoadsWhatWasSavedAtTwentyFourBits)
{
    const RoundTripCase &c = GetParam();
    SgiState.Compress = c.compress ? -1 : 0;
    // The random rows give mostly literal packets, whereas the part overwritten next gives runs,
    // so one image uses both kinds.
    Qimg img = RandomImage(c.width, c.height, c.bpp, uint32_t(c.width + c.bpp));
    std::memset(img.Data, 0x81, size_t(img.BytesPP) * c.width * 2);  // runs in the first rows
    // The picture comes back with 24 bits whatever depth it was saved from.
    ExpectRoundTrip(TempPath(std::string("rt_") + c.name + ".rgb"), img, 24);
    ImgFree(&img);
}

// Widths of 317 and 300 are longer than one packet can cover, so their lines must be split into
// several.
INSTANTIATE_TEST_SUITE_P(EveryDepth, SgiRoundTrip,
                         ::testing::Values(RoundTripCase{"Verbatim24", 317, 5, 24, false},
                                           RoundTripCase{"Coded24", 317, 6, 24, true},
                                           RoundTripCase{"Coded8", 9, 4, 8, true},
                                           RoundTripCase{"Verbatim15", 5, 5, 15, false},
                                           RoundTripCase{"Coded32", 300, 4, 32, true}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- codec

struct PackCase {
    const char *name;
    Bytes line, expect;
};

class SgiPack : public SgiTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(SgiPack, EncodesTheLineAndDecodesItBack)
{
    const PackCase &c = GetParam();
    ExpectCoded(
        c.line, c.expect,
        [](const Bytes &line, uint8_t *out) { return SGIPackLine_(line.data(), int32_t(line.size()), out); },
        [](const Bytes &coded, Bytes &line) {
            SGIUnpackLine_(coded.data(), int64_t(coded.size()), line.data(), int32_t(line.size()), 1);
        });
}

// A packet starts with a count. With the top bit set, the low seven bits tell how many literal
// bytes follow; otherwise the next byte is repeated that many times, and a zero ends the line.
// Runs go up to 126, so 300 equal bytes become 126 + 126 + 48. Two equal bytes already form a run:
// 1, 2, 2 is coded as 129, 1, then 2, 2. Literals stop at 125, so 126 different bytes need a
// second packet.
INSTANTIATE_TEST_SUITE_P(Lines, SgiPack,
                         ::testing::Values(PackCase{"ThreeHundredEqual", Bytes(300, 4), {126, 4, 126, 4, 48, 4, 0}},
                                           PackCase{"ThreeDistinct", {7, 8, 9}, {131, 7, 8, 9, 0}},
                                           PackCase{"Single", {5}, {129, 5, 0}},
                                           PackCase{"LiteralThenRun", {1, 2, 2}, {129, 1, 2, 2, 0}},
                                           PackCase{"RunThenLiteral", {3, 3, 3, 4}, {3, 3, 129, 4, 0}},
                                           PackCase{"LiteralOf126",
                                                    [] {
                                                        Bytes b;
                                                        for (int i = 0; i < 126; ++i) b.push_back(uint8_t(i));
                                                        return b;
                                                    }(),
                                                    [] {
                                                        // The braces make a list of one element, 253, which
                                                        // is the count byte of a 125-byte literal.
                                                        // Parentheses would create 253 zero bytes instead.
                                                        Bytes b{128 + 125};
                                                        for (int i = 0; i < 125; ++i) b.push_back(uint8_t(i));
                                                        b.insert(b.end(), {129, 125, 0});
                                                        return b;
                                                    }()}),
                         [](const auto &p) { return std::string(p.param.name); });

struct UnpackCase {
    const char *name;
    // Width is the number of samples the line must yield, and sampleBytes the size of one coded
    // sample. The output always gets one byte per sample.
    int32_t width, sampleBytes;
    Bytes data;
    Bytes expect;  // empty: (7, 3)
};

class SgiUnpack : public SgiTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(SgiUnpack, DecodesOrRefuses)
{
    const UnpackCase &c = GetParam();
    Bytes out(size_t(c.width), 0);
    const CallOutcome o =
        RunCall([&] { SGIUnpackLine_(c.data.data(), int64_t(c.data.size()), out.data(), c.width, c.sampleBytes); });
    // Refused lines all report the same error: status 1000 with category 7 and detail 3.
    if (c.expect.empty()) {
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7);
        EXPECT_EQ(o.detail, 3);
    } else {
        ASSERT_EQ(o.status, 0) << ErrLastMessage();
        EXPECT_EQ(out, c.expect);
    }
}

// In the two-byte row the counts are two bytes wide as well: 0x0082 announces two literals, ABCD
// and 1234, and 0x0001 repeats 5678 once, which leaves AB, 12 and 56. The other rows show that a
// line must fill its width exactly and end with a zero: too few samples, a missing zero, a run of
// 3 in a line of 2, and a literal cut short are all refused.
INSTANTIATE_TEST_SUITE_P(Lines, SgiUnpack,
                         ::testing::Values(UnpackCase{"TwoByteSamplesGiveTheirHighBytes",
                                                      3,
                                                      2,
                                                      {0, 0x82, 0xAB, 0xCD, 0x12, 0x34, 0, 1, 0x56, 0x78, 0, 0},
                                                      {0xAB, 0x12, 0x56}},
                                           UnpackCase{"EndsEarly", 3, 1, {2, 9, 0}, {}},
                                           UnpackCase{"NoClosingZero", 2, 1, {2, 9}, {}},
                                           UnpackCase{"PacketPastTheLine", 2, 1, {3, 9, 0}, {}},
                                           UnpackCase{"LiteralCut", 3, 1, {131, 1, 2}, {}},
                                           UnpackCase{"Empty", 1, 1, {}, {}}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- reader

struct ReadCase {
    const char *name;
    SgiSpec spec;
    int32_t bpp;
    Bytes pixels;  // rows top first
};

// One spec is changed step by step and copied into the list after each change, so every case
// inherits the fields set before it. Moving or inserting a case alters those that follow.
std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    {
        SgiSpec s;  // 2 x 2 red, green, blue planes, bottom line first
        s.x = 2, s.y = 2;
        // Each plane holds its bottom line first. The top left pixel therefore takes the third
        // value of each plane and is delivered as blue 23, green 13, red 3.
        s.data = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
        v.push_back({"Verbatim3", s, 24, {23, 13, 3, 24, 14, 4, 21, 11, 1, 22, 12, 2}});
        // A fourth plane becomes the fourth byte of each pixel, so the first pixel ends in 33.
        s.z = 4, s.data.insert(s.data.end(), {31, 32, 33, 34});
        v.push_back({"Verbatim4", s, 32, {23, 13, 3, 33, 24, 14, 4, 34, 21, 11, 1, 31, 22, 12, 2, 32}});
        // Two channels are grey and alpha. Only the first plane reaches the 8-bit image, with its
        // lines turned over: 3, 4, then 1, 2.
        s.z = 2, s.data = {1, 2, 3, 4, 91, 92, 93, 94};
        v.push_back({"GreyWithAlphaDropsTheAlpha", s, 8, {3, 4, 1, 2}});
        s.dimension = 2, s.z = 1, s.data = {1, 2, 3, 4};
        v.push_back({"DimensionTwo", s, 8, {3, 4, 1, 2}});
        s.dimension = 1, s.y = 7, s.data = {5, 6};  // one line, whatever y says
        v.push_back({"DimensionOne", s, 8, {5, 6}});
        // Samples of two bytes keep their high byte without rounding: 0xC2FF is delivered as 0xC2.
        s.dimension = 3, s.y = 1, s.z = 3, s.bpc = 2,
        s.data = {0xA1, 0, 0xA2, 0, 0xB1, 0, 0xB2, 0, 0xC1, 0, 0xC2, 0xFF};
        v.push_back({"VerbatimTwoByteSamples", s, 24, {0xC1, 0xB1, 0xA1, 0xC2, 0xB2, 0xA2}});
    }
    {
        SgiSpec s;
        s.storage = 1, s.x = 3, s.y = 2;
        // The lines are red bottom, red top, green bottom, green top, blue bottom, blue top. The
        // top row comes first in the result and combines blue 10 and green 8 with the reds 4, 5
        // and 6; the bottom row is 9, 7, 1 three times.
        s.lines = {{3, 1, 0}, {131, 4, 5, 6, 0}, {3, 7, 0}, {3, 8, 0}, {3, 9, 0}, {3, 10, 0}};
        v.push_back({"Coded3", s, 24, {10, 8, 4, 10, 8, 5, 10, 8, 6, 9, 7, 1, 9, 7, 1, 9, 7, 1}});
        // Both lines of the table start at the first coded line.
        s.x = 2, s.z = 1, s.dimension = 2, s.starts = {512 + 16, 512 + 16};
        s.lines = {{130, 1, 2, 0}, {130, 9, 9, 0}};
        v.push_back({"CodedLinesShared", s, 8, {1, 2, 1, 2}});
        // Starts over, because the overridden starts would otherwise be carried into the next
        // cases.
        s = SgiSpec{};
        s.storage = 1, s.bpc = 2, s.x = 2, s.y = 1, s.z = 1, s.dimension = 2;
        // Count 2 and sample 0xEE01, then a two-byte zero that ends the line; both pixels get the
        // high byte 0xEE.
        s.lines = {{0, 2, 0xEE, 0x01, 0, 0}};
        v.push_back({"CodedTwoByteSamples", s, 8, {0xEE, 0xEE}});
        s.z = 2, s.dimension = 3, s.lines = {{0, 2, 0x33, 0x01, 0, 0}, {0, 2, 0x44, 0, 0, 0}};
        v.push_back({"CodedGreyWithAlpha", s, 8, {0x33, 0x33}});
    }
    return v;
}

class SgiReader : public SgiTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SgiReader, DeliversThePixels)
{
    const ReadCase &c = GetParam();
    // The same call covers all layouts; the codec name expected for the file follows from its
    // storage byte.
    ExpectDelivered(TempPath(std::string(c.name) + ".sgi"), Build(c.spec), fidSGI, c.spec.x, c.bpp, c.pixels,
                    GreyPalette(), c.spec.storage ? "Run Length Encoding (RLE)" : "Uncompressed, full frames");
}

INSTANTIATE_TEST_SUITE_P(Variants, SgiReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// A sound verbatim file with three channels, from which the refused cases are made by spoiling a
// single thing. With a width or height of 0 it has a header and no data.
SgiSpec Plain(uint16_t x, uint16_t y)
{
    SgiSpec s;
    s.x = x, s.y = y;
    s.data.assign(size_t(x) * y * 3, 0x55);
    return s;
}

// A sound coded file in which each line is one run of x sevens. The width goes into a single count
// byte, so it must stay below 128, where the top bit would turn the run into a literal.
SgiSpec Coded(uint16_t x, uint16_t y)
{
    SgiSpec s;
    s.storage = 1, s.x = x, s.y = y;
    for (int i = 0; i < 3 * y; ++i) s.lines.push_back({uint8_t(x), 7, 0});
    return s;
}

// All cases share the 7, and the number after it depends on what is wrong: 2 for an empty file or
// a wrong magic number, 4 for headers, sizes or tables that do not fit, 1 for layouts that are not
// supported, 9 for missing verbatim data and 3 for a coded line that ends early.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    {
        Bytes b = Build(Plain(2, 2));
        b[1] = 0xDB;
        v.push_back({"WrongMagic", b, 7, 2});
        b = Build(Plain(2, 2));
        // Long enough for the magic number but not for the 512-byte header, so the reader must get
        // past the first check before it fails.
        b.resize(300);
        v.push_back({"HeaderCut", b, 7, 4});
    }
    v.push_back({"WidthZero", Build(Plain(0, 2)), 7, 4});
    v.push_back({"HeightZero", Build(Plain(2, 0)), 7, 4});
    {
        SgiSpec s = Plain(2, 2);
        s.bpc = 3;
        v.push_back({"ThreeByteSamples", Build(s), 7, 1});
        // Each case begins again with a sound file, so only the field named in the case can cause
        // the refusal.
        s = Plain(2, 2), s.storage = 2;
        v.push_back({"StorageTwo", Build(s), 7, 1});
        s = Plain(2, 2), s.dimension = 4;
        v.push_back({"DimensionFour", Build(s), 7, 1});
        s = Plain(2, 2), s.z = 5;
        v.push_back({"FiveChannels", Build(s), 7, 1});
        s = Plain(2, 2), s.colourMap = 1;
        v.push_back({"DitheredColourMap", Build(s), 7, 1});
    }
    {
        Bytes b = Build(Plain(3, 3));
        // 3x3 pixels need 27 bytes of planes; one missing byte is enough to be refused.
        b.pop_back();
        v.push_back({"VerbatimCut", b, 7, 9});
        SgiSpec s = Plain(2, 2);
        // The header now claims 256 million samples, while the 12 bytes of the 2x2 image are all
        // that follows.
        s.x = 16000, s.y = 16000, s.z = 1, s.dimension = 2;
        v.push_back({"VerbatimFarBeyondFile", Build(s), 7, 9});
    }
    {
        Bytes b = Build(Coded(2, 2));
        // The tables need 48 bytes; 20 ends within the table of starts.
        b.resize(512 + 20);
        v.push_back({"TablesCut", b, 7, 4});
        SgiSpec s = Coded(2, 2);
        // Five entries point at the valid line at 560. Only the last one lies far behind the end,
        // so checking the first entries is not enough.
        s.starts = {512 + 48, 512 + 48, 512 + 48, 512 + 48, 512 + 48, 0x7FFFFFF0};
        v.push_back({"LineBeyondFile", Build(s), 7, 4});
        s = Coded(2, 2);
        s.lines[0] = Bytes(20, 0);  // longer than any coded line of 2 samples
        v.push_back({"LengthBeyondTheLineBuffer", Build(s), 7, 4});
        s = Coded(2, 2);
        s.lines[3] = {1, 7, 0};
        v.push_back({"LineEndsEarly", Build(s), 7, 3});
        s = Coded(2, 2);
        // The tables alone would take 65535 * 3 * 8 bytes, about 1.5 million, but the file holds
        // entries for six lines.
        s.x = 65535, s.y = 65535;
        v.push_back({"HugeImage", Build(s), 7, 4});
        s = Coded(2, 2);
        // The tables are complete this time, but 5000 samples need at least 40 packets and each
        // stored line has three bytes. The result is 4 and not the 3 of a line that ends early.
        s.x = 5000, s.y = 2;
        v.push_back({"WideImageSmallFile", Build(s), 7, 4});
    }
    return v;
}

class SgiReject : public SgiTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SgiReject, FailsWithTheImageErrorAndReleasesEverything)
{
    ExpectRejected(GetParam(), ".sgi", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, SgiReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(SgiTest, InfoDescribesAnUnsupportedFileAsNotReadable)
{
    SgiSpec s = Plain(6, 4);
    // A colour map kind that cannot be loaded, in an otherwise sound header: the size of 6 by 4
    // must still be reported.
    s.colourMap = 2;
    ExpectDescribedUnreadable(TempPath("screen.bw"), Build(s), fidSGI, 6, 4);
}

TEST_F(SgiTest, ContentProbeKnowsTheMagicNumber)
{
    EXPECT_TRUE(SGIProbe_(Build(Plain(2, 2))));
    EXPECT_TRUE(SGIProbe_(Build(Coded(2, 2))));
    SgiSpec s = Plain(2, 2);
    // The magic number alone does not decide: a dimension of 0 is turned down, and so are the two
    // right bytes with no header behind them.
    s.dimension = 0;
    EXPECT_FALSE(SGIProbe_(Build(s)));
    EXPECT_FALSE(SGIProbe_(Bytes{0x01, 0xDA}));
}

// ------------------------------------------------------ interoperability

class SgiInterop : public InteropSuite<SgiInterop> {
protected:
    // Runs once before the first test of the suite; the tests below share the files made here
    // through fixtures_ and dir_.
    static void SetUpTestSuite()
    {
        fixtures_ = new std::vector<ToolFixture>;
        dir_ = FixtureDir("sgi_interop");
        const std::string in = dir_ + "/picture.ppm";
        WritePpm(in, TestPicture(317, 23));
        // In the command templates %o is the SGI file, and %r the PPM that the same tool decodes
        // from it as the reference for the pixels.
        const std::string im = "convert '" + in + "' ", imRef = "convert '%o' -depth 8 PPM:'%r'";
        // The reference is brought down to 255 levels so that files with 16-bit samples can be
        // compared with 8-bit pixels.
        const std::string pbm = "cat '" + in + "' | ", pbmRef = "sgitopnm '%o' | pnmdepth 255 > '%r'";
        // Every command starts from the same picture. The closing true marks run-length files;
        // Damaged checks it before it touches the tables, which verbatim files do not have.
        Collect(".sgi",
                {
                    {"im_rgb_rle", "convert", im + "SGI:'%o'", imRef, 8, true},
                    {"im_rgb", "convert", im + "-compress None SGI:'%o'", imRef},
                    {"im_grey_rle", "convert", im + "-type Grayscale SGI:'%o'", imRef, 8, true},
                    {"im_grey", "convert", im + "-type Grayscale -compress None SGI:'%o'", imRef},
                    {"im_rgba_rle", "convert", im + "-type TrueColorAlpha SGI:'%o'", imRef, 8, true},
                    {"im_rgba", "convert", im + "-type TrueColorAlpha -compress None SGI:'%o'", imRef},
                    {"im_rgb16", "convert", im + "-depth 16 SGI:'%o'", imRef},
                    {"pbm_rgb_rle", "pnmtosgi", pbm + "pnmtosgi -rle > '%o'", pbmRef, 8, true},
                    {"pbm_rgb", "pnmtosgi", pbm + "pnmtosgi -verbatim > '%o'", pbmRef},
                    {"pbm_grey_rle", "pnmtosgi", pbm + "ppmtopgm | pnmtosgi -rle > '%o'", pbmRef, 8, true},
                    {"pbm_grey", "pnmtosgi", pbm + "ppmtopgm | pnmtosgi -verbatim > '%o'", pbmRef},
                    {"pbm_rgb16_rle", "pnmtosgi", pbm + "pnmdepth 65535 | pnmtosgi -rle > '%o'", pbmRef, 8, true},
                    {"pbm_rgb16", "pnmtosgi", pbm + "pnmdepth 65535 | pnmtosgi -verbatim > '%o'", pbmRef},
                });
    }
};

TEST_F(SgiInterop, FixturesOfBothToolsExist)
{
    // A machine without a tool passes, but where the tool is installed every one of its commands
    // must have produced a file: seven for convert and six for pnmtosgi.
    if (HaveTool("convert")) {
        EXPECT_EQ(Count("convert"), 7);
    }
    if (HaveTool("pnmtosgi")) {
        EXPECT_EQ(Count("pnmtosgi"), 6);
    }
}

TEST_F(SgiInterop, FixturesCoverTheLayouts)
{
    // storage, bytes per sample, channels
    std::vector<std::string> seen;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        // Taken from the headers and not from the fixture names, since a tool may choose another
        // layout than its options suggest. "123" means run-length coded, two bytes per sample,
        // three channels.
        seen.push_back(std::to_string(b[2]) + std::to_string(b[3]) + std::to_string(GetBE(b, 10, 2)));
    }
    for (const char *layout : {"013", "113", "011", "111", "014", "114", "023", "123"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), layout), seen.end()) << layout;
}

TEST_F(SgiInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsAsDecoded(*fixtures_, [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

// Describes the damage done to one fixture. The cuts end the file in the header, right behind it,
// in the middle of what follows and one byte before the end. The flips change single header fields
// to values the reader must refuse: 0x02 in the storage byte, for instance, turns 0 into 2 and 1
// into 3.
void Damaged(const ToolFixture &f, Damage &d)
{
    const Bytes &b = d.file;
    d.Cut("cut_1", 1);
    d.Cut("cut_header", 100);
    d.Cut("cut_no_data", 512);
    d.Cut("cut_data_middle", 512 + (b.size() - 512) / 2);
    d.Cut("cut_last_byte", b.size() - 1);
    d.Flip("flip_magic", 1, 0x04);
    d.Flip("flip_storage", 2, 0x02);
    d.Flip("flip_sample_bytes", 3, 0x04);
    d.Flip("flip_dimension", 5, 0x04);
    // The high byte of the width: 0x40 there changes it by 16384, so 317 becomes 16701 and the
    // data no longer suffices.
    d.Flip("flip_width_high", 6, 0x40);
    d.Flip("flip_height_high", 8, 0x40);
    if (GetBE(b, 4, 2) == 3) d.Flip("flip_channels", 11, 0x08);  // ignored by the other dimensions
    d.Flip("flip_colour_map", 107, 0x01);
    if (f.rle) {
        // The tables have one entry per line and channel, so the last length sits in the four
        // bytes before 512 + 8 * lines. Both flips hit the highest byte of an entry and shift its
        // value by about a billion.
        const size_t lines = GetBE(b, 10, 2) * GetBE(b, 8, 2);
        d.Flip("flip_first_start", 512, 0x40);
        d.Flip("flip_last_length", 512 + 8 * lines - 4, 0x40);
    }
}

TEST_F(SgiInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    // Damaged makes at least 12 variants of a fixture, so the 13 fixtures give at least 156, and
    // the limit of 100 notices when most of them were not tried.
    EXPECT_GT(CheckDamagedFixtures(*fixtures_, dir_, ".sgi", Damaged,
                                   [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); }),
              100);
}

TEST_F(SgiInterop, ToolsReadTheFilesWritten)
{
    for (bool compress : {false, true}) {
        Qimg img = ImageOf(TestPicture(317, 9));
        SgiState.Compress = compress ? -1 : 0;
        const std::string path = dir_ + (compress ? "/rix_rle.sgi" : "/rix.sgi");
        ASSERT_EQ(RunCall([&] { SGISave(path, &img); }).status, 0);
        // Set back inside the loop because this suite does not derive from SgiTest and so lacks
        // its TearDown.
        SgiState.Compress = -1;
        // The tools must decode the pixels of the image in memory, which checks the writer without
        // relying on our own reader.
        ExpectToolsDecode(path, PictureOf(img), 8,
                          {{"convert", "convert '%o' -depth 8 PPM:'%r'"}, {"sgitopnm", "sgitopnm '%o' > '%r'"}});
        ImgFree(&img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(SgiTest, FuzzCorpusLoadsWithoutLeaks)
{
    const int files = RunCorpus("sgi", ".sgi", [](const std::string &p, Qimg *img) { SGILoad(p, img); });
    // Without any files nothing was tested, so the result is shown as skipped and not as passed.
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
