// Sun raster reader and writer, the byte encoding, and interoperability with
// the Sun raster files of ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/sun.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// A Sun raster file put together field by field.
struct RasSpec {
    // A length of 0 tells Build to write the true size of data; another value goes into the header
    // as it stands, whatever data holds.
    uint32_t width = 0, height = 0, depth = 8, length = 0, type = 1, mapType = 0;
    Bytes map, data;
};

// Lays out eight big-endian 32-bit fields, then the map, then the data. Nothing is checked for
// consistency, so that the reject cases can describe impossible files. The map length is taken
// from map itself, which is why a wrong one has to be patched in afterwards at offset 28.
Bytes Build(const RasSpec &s)
{
    Bytes b(32, 0);
    PutBE(b, 0, 0x59A66A95, 4);
    PutBE(b, 4, s.width, 4);
    PutBE(b, 8, s.height, 4);
    PutBE(b, 12, s.depth, 4);
    PutBE(b, 16, s.length ? s.length : uint32_t(s.data.size()), 4);
    PutBE(b, 20, s.type, 4);
    PutBE(b, 24, s.mapType, 4);
    PutBE(b, 28, uint32_t(s.map.size()), 4);
    b.insert(b.end(), s.map.begin(), s.map.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

class RasTest : public ::testing::Test {
protected:
    // The switch is global to the module; -1, which makes the writer encode, is put back so that a
    // test choosing raw output doesn't affect later ones.
    void TearDown() override { RasState.Compress = -1; }
    ErrorScope errors;
};

// ---------------------------------------------------------------- writer

TEST_F(RasTest, EightBitRawFilesHoldTheMapAndPaddedLines)
{
    RasState.Compress = 0;
    Qimg img = RandomImage(5, 4, 8, 2);
    const std::string path = TempPath("raw8.ras");
    ASSERT_EQ(RunCall([&] { RASSave(path, &img); }).status, 0) << ErrLastMessage();
    const Bytes b = ReadBytes(path);
    ASSERT_EQ(b.size(), 32u + 768 + 6 * 4) << "lines of 5 bytes padded to 6";
    EXPECT_EQ(GetBE(b, 0, 4), 0x59A66A95u);
    EXPECT_EQ(GetBE(b, 4, 4), 5u);
    EXPECT_EQ(GetBE(b, 8, 4), 4u);
    EXPECT_EQ(GetBE(b, 12, 4), 8u);
    EXPECT_EQ(GetBE(b, 16, 4), 24u) << "the bytes of image data";
    EXPECT_EQ(GetBE(b, 20, 4), 1u);
    EXPECT_EQ(GetBE(b, 24, 4), 1u);
    EXPECT_EQ(GetBE(b, 28, 4), 768u);
    // The file keeps the map as three planes of 256 bytes, while the palette in memory holds blue,
    // green, red triples. Entry 1 therefore has its red at b[33] and at Palette[5].
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(b[32 + i], img.Palette[3 * i + 2]) << "red " << i;
        EXPECT_EQ(b[32 + 256 + i], img.Palette[3 * i + 1]) << "green " << i;
        EXPECT_EQ(b[32 + 512 + i], img.Palette[3 * i]) << "blue " << i;
    }
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(0, std::memcmp(&b[800 + 6 * y], img.Data + 5 * y, 5)) << "row " << y << ", top first";
        EXPECT_EQ(b[800 + 6 * y + 5], 0) << "pad of row " << y;
    }
    ImgFree(&img);
}

TEST_F(RasTest, EncodedFilesGiveTheCodedLengthAndDecodeToPaddedLines)
{
    // The switch isn't touched here, so the file is encoded because the compress setting stands at
    // -1, the value TearDown restores.
    Qimg img = RandomImage(7, 4, 24, 8);
    // 128 is the escape byte of the encoding, so the first row of 21 bytes forces the writer to
    // code escapes as a run.
    std::memset(img.Data, 128, 7 * 3);  // escapes in a run
    const std::string path = TempPath("coded24.ras");
    ASSERT_EQ(RunCall([&] { RASSave(path, &img); }).status, 0);
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(GetBE(b, 12, 4), 24u);
    EXPECT_EQ(GetBE(b, 20, 4), 2u);
    EXPECT_EQ(GetBE(b, 24, 4), 0u);
    EXPECT_EQ(GetBE(b, 28, 4), 0u);
    // The length field counts coded bytes, not decoded ones; with no map at 24 bits, they are what
    // follows the 32-byte header.
    EXPECT_EQ(GetBE(b, 16, 4), b.size() - 32);
    // A line of 7 pixels has 21 bytes and is padded to 22. The pad is part of what gets encoded,
    // so decoding must give 4 * 22 = 88 bytes.
    Bytes lines(22 * 4);
    int64_t n = 0;
    ASSERT_EQ(RunCall([&] { n = RASUnpack_(&b[32], int64_t(b.size() - 32), lines.data(), 22 * 4); }).status, 0);
    ASSERT_EQ(n, 22 * 4);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(0, std::memcmp(&lines[22 * y], img.Data + 21 * y, 21)) << "row " << y;
        EXPECT_EQ(lines[22 * y + 21], 0);
    }
    ImgFree(&img);
}

// The last field is the depth expected after loading, which differs from bpp where the file can't
// keep it: 15 and 32 bits come back as 24.
struct RoundTripCase {
    const char *name;
    int32_t width, height, bpp;
    bool compress;
    int32_t loaded;
};

class RasRoundTrip : public RasTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RasRoundTrip, LoadsWhatWasSaved)
{
    const RoundTripCase &c = GetParam();
    RasState.Compress = c.compress ? -1 : 0;
    Qimg img = RandomImage(c.width, c.height, c.bpp, uint32_t(c.width * 5 + c.bpp));
    // Fills the first row with the escape byte, so that encoded cases must escape it and raw cases
    // must leave it alone.
    std::memset(img.Data, 128, size_t(img.BytesPP) * c.width);
    ExpectRoundTrip(TempPath(std::string("rt_") + c.name + ".ras"), img, c.loaded);
    ImgFree(&img);
}

// The widths cover lines with and without a pad: 317 pixels give 317 or 951 bytes, both odd, while
// 316 pixels at 24 bits give 948, which needs none.
INSTANTIATE_TEST_SUITE_P(
    EveryDepth, RasRoundTrip,
    ::testing::Values(RoundTripCase{"Raw8", 317, 4, 8, false, 8}, RoundTripCase{"Coded8", 317, 5, 8, true, 8},
                      RoundTripCase{"Raw24", 317, 4, 24, false, 24}, RoundTripCase{"Coded24", 316, 6, 24, true, 24},
                      RoundTripCase{"Coded15", 9, 4, 15, true, 24}, RoundTripCase{"Raw32", 5, 5, 32, false, 24}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- codec

struct PackCase {
    const char *name;
    Bytes row, expect;
};

class RasPack : public RasTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(RasPack, EncodesTheRowAndDecodesItBack)
{
    const PackCase &c = GetParam();
    ExpectCoded(
        c.row, c.expect,
        [](const Bytes &row, uint8_t *out) { return RASPackRow_(row.data(), int64_t(row.size()), out); },
        [](const Bytes &coded, Bytes &row) {
            // The size of row is passed as the number of bytes to produce, so row must arrive
            // already sized; a stream that decodes short shows up in the returned count.
            EXPECT_EQ(RASUnpack_(coded.data(), int64_t(coded.size()), row.data(), int64_t(row.size())),
                      int64_t(row.size()));
        });
}

// A run is written as 128, length - 1, value. The 300 sevens split into 256 and 44, hence the
// count bytes 255 and 43. A single 128 becomes 128, 0, since 128 on its own would start a run, and
// a pair such as 5, 5 is coded as a run although that takes three bytes for two.
INSTANTIATE_TEST_SUITE_P(Rows, RasPack,
                         ::testing::Values(PackCase{"ThreeHundredSevens", Bytes(300, 7), {128, 255, 7, 128, 43, 7}},
                                           PackCase{"SingleEscape", {128}, {128, 0}},
                                           PackCase{"TwoEscapes", {128, 128}, {128, 1, 128}},
                                           PackCase{"Literals", {1, 2, 3}, {1, 2, 3}},
                                           PackCase{"PairIsARun", {1, 5, 5, 128, 2}, {1, 128, 1, 5, 128, 0, 2}}),
                         [](const auto &p) { return std::string(p.param.name); });

struct UnpackCase {
    const char *name;
    Bytes data;
    // Here (7, 3) is the error category and detail. A short stream isn't an error at this level,
    // so produced may be less than count.
    int64_t count, produced;  // produced < 0: (7, 3)
    Bytes expect;
};

class RasUnpack : public RasTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(RasUnpack, DecodesOrRefuses)
{
    const UnpackCase &c = GetParam();
    // The buffer has exactly count bytes, so a run reaching past it has to be cut by the decoder.
    Bytes out(size_t(c.count), 0);
    int64_t n = 0;
    const CallOutcome o = RunCall([&] { n = RASUnpack_(c.data.data(), int64_t(c.data.size()), out.data(), c.count); });
    if (c.produced < 0) {
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7);
        EXPECT_EQ(o.detail, 3);
    } else {
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(n, c.produced);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(n)), c.expect);
    }
}

// The first stream holds a run of ten fours but stops at the 3 bytes asked for. Data that ends
// between codes returns what there was, 2 of 4 bytes, whereas data that ends inside a code, after
// the escape or after its count, is refused.
INSTANTIATE_TEST_SUITE_P(Streams, RasUnpack,
                         ::testing::Values(UnpackCase{"RunCutAtCount", {128, 9, 4}, 3, 3, {4, 4, 4}},
                                           UnpackCase{"DataEndsFirst", {1, 2}, 4, 2, {1, 2}},
                                           UnpackCase{"LoneEscape", {1, 128}, 4, -1, {}},
                                           UnpackCase{"RunValueMissing", {128, 3}, 4, -1, {}}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- reader

struct ReadCase {
    const char *name;
    RasSpec spec;
    int32_t bpp;
    Bytes pixels;   // rows top first
    Bytes palette;  // the first palette bytes; grey: empty with grey set
    // Set where the file gives no usable map, so that the test compares with the full grey palette
    // in place of the listed bytes.
    bool grey = false;
};

// Builds the cases by changing one spec step by step. push_back stores a copy, so later changes
// leave earlier cases alone, but a case inherits whatever the lines above it set: moving one
// changes its meaning.
std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    {
        RasSpec s;  // 3 x 2 at 8 bits: lines of 3 bytes padded to 4
        s.width = 3, s.height = 2, s.mapType = 1;
        s.map = {10, 11, 20, 21, 30, 31};  // two entries: red, then green, then blue
        // The 9s stand in the pad positions, a value the pixels don't use, so a pad taken for a
        // pixel shows up at once.
        s.data = {0, 1, 0, 9, 1, 0, 1, 9};
        v.push_back({"PaddedEightBits", s, 8, {0, 1, 0, 1, 0, 1}, {30, 20, 10, 31, 21, 11}});
        // Six bytes are exactly two lines of 3, so the reader has to accept lines without pads
        // too.
        s.data = {0, 1, 0, 1, 0, 1};
        v.push_back({"UnpaddedEightBits", s, 8, {0, 1, 0, 1, 0, 1}, {30, 20, 10, 31, 21, 11}});
        s.data.pop_back();
        // Seven bytes fit neither layout exactly; the lines must still be taken as padded, with
        // just the last pad absent.
        s.data = {0, 1, 0, 9, 1, 0, 1};
        v.push_back({"LastPadMissing", s, 8, {0, 1, 0, 1, 0, 1}, {30, 20, 10, 31, 21, 11}});
        // The run of four 1s covers the second line and its pad: the data decodes to 0 1 0 9 1 1 1
        // 1.
        s.type = 2, s.data = {0, 1, 0, 9, 128, 3, 1};
        v.push_back({"EncodedPadded", s, 8, {0, 1, 0, 1, 1, 1}, {30, 20, 10, 31, 21, 11}});
        // This time the run is three long, giving 6 decoded bytes, so the choice between padded
        // and unpadded lines must also work on encoded data.
        s.data = {0, 1, 0, 128, 2, 1};
        v.push_back({"EncodedUnpadded", s, 8, {0, 1, 0, 1, 1, 1}, {30, 20, 10, 31, 21, 11}});
        s.type = 1, s.mapType = 0, s.map = {}, s.data = {0, 1, 2, 0, 3, 4, 5, 0};
        v.push_back({"EightBitsWithoutMapAreGrey", s, 8, {0, 1, 2, 3, 4, 5}, {}, true});
        // The four map bytes must be stepped over to reach the pixels at offset 36, yet they don't
        // colour the image, which stays grey.
        s.mapType = 2, s.map = {1, 2, 3, 4};
        v.push_back({"RawMapIsSkipped", s, 8, {0, 1, 2, 3, 4, 5}, {}, true});
    }
    {
        RasSpec s;  // 1 bit, 10 pixels: two bytes a line, even already
        // Bits are read from the highest down: 10110000 and the top two bits of the next byte give
        // the ten pixels. Without a map, index 0 is white and index 1 black, and the image is
        // delivered at 8 bits.
        s.depth = 1, s.width = 10, s.height = 1, s.data = {0b10110000, 0b01000000};
        v.push_back({"OneBitBlackOnWhite", s, 8, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}, {255, 255, 255, 0, 0, 0}});
        // Three pixels fill part of one byte, and the line is then padded to two, so the second
        // line starts at the third byte.
        s.width = 3, s.height = 2, s.data = {0b10100000, 0, 0b01000000, 0};
        s.mapType = 1, s.map = {1, 2, 3, 4, 5, 6};
        v.push_back({"OneBitWithMap", s, 8, {1, 0, 1, 0, 1, 0}, {5, 3, 1, 6, 4, 2}});
    }
    {
        RasSpec s;  // 24 bits, one pixel a line: 3 bytes padded to 4
        s.depth = 24, s.width = 1, s.height = 2, s.data = {1, 2, 3, 0, 4, 5, 6, 0};
        v.push_back({"TwentyFourBitsBgr", s, 24, {1, 2, 3, 4, 5, 6}, {}});
        // Type 3 stores red first, so the same file bytes must come out with the outer two
        // channels of a pixel exchanged.
        s.type = 3;
        v.push_back({"TwentyFourBitsRgb", s, 24, {3, 2, 1, 6, 5, 4}, {}});
        s.type = 0;
        v.push_back({"OldType", s, 24, {1, 2, 3, 4, 5, 6}, {}});
        s.type = 4;
        v.push_back({"TiffTypeAsRaw", s, 24, {1, 2, 3, 4, 5, 6}, {}});
        // The unused byte comes before the three colours, so the pixel 0, 1, 2, 3 gives 1, 2, 3.
        // Lines of 4 bytes are even and get no pad.
        s.type = 1, s.depth = 32, s.data = {0, 1, 2, 3, 0, 4, 5, 6};
        v.push_back({"ThirtyTwoBitsDropThePad", s, 24, {1, 2, 3, 4, 5, 6}, {}});
        s.type = 3;
        v.push_back({"ThirtyTwoBitsRgb", s, 24, {3, 2, 1, 6, 5, 4}, {}});
        // The first pad is a literal 0 between two runs, while the second is swallowed by the run
        // of four 9s, so runs have to be followed across pixels and pad alike.
        s.type = 2, s.depth = 24, s.data = {128, 2, 7, 0, 128, 3, 9};  // 7 7 7 pad, 9 9 9 pad
        v.push_back({"EncodedTwentyFourBits", s, 24, {7, 7, 7, 9, 9, 9}, {}});
    }
    return v;
}

class RasReader : public RasTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RasReader, DeliversThePixelsAndPalette)
{
    const ReadCase &c = GetParam();
    // Type 2 alone is reported as run-length coded; types 0, 3 and 4 must be described as
    // uncompressed like type 1.
    ExpectDelivered(TempPath(std::string(c.name) + ".ras"), Build(c.spec), fidRAS, int32_t(c.spec.width), c.bpp,
                    c.pixels, c.grey ? GreyPalette() : c.palette,
                    c.spec.type == 2 ? "Run Length Encoding (RLE)" : "Uncompressed, full frames");
}

INSTANTIATE_TEST_SUITE_P(Variants, RasReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// A well-formed raw 24-bit file for the reject cases to damage. Lines are rounded up to an even
// size: 3 pixels make 9 bytes, stored as 10, so Plain(3, 3) has 30 bytes of data.
RasSpec Plain(uint32_t w, uint32_t h)
{
    RasSpec s;
    s.width = w, s.height = h, s.depth = 24;
    s.data.assign(size_t((w * 3 + 1) / 2 * 2) * h, 0x55);
    return s;
}

// The two numbers are the error category and detail. As the cases expect them, detail 2 goes with
// a missing magic number, 4 with a cut header or impossible sizes, 1 with a depth or type not
// supported, 9 with too few raw rows and 3 with broken encoded data.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    {
        Bytes b = Build(Plain(2, 2));
        b[3] ^= 1;
        v.push_back({"WrongMagic", b, 7, 2});
        b = Build(Plain(2, 2));
        // The magic number is intact but the 32-byte header isn't, so the file is recognised first
        // and then refused with detail 4, not 2.
        b.resize(20);
        v.push_back({"HeaderCut", b, 7, 4});
    }
    v.push_back({"WidthZero", Build(Plain(0, 2)), 7, 4});
    {
        RasSpec s = Plain(2, 2);
        s.depth = 16;
        v.push_back({"SixteenBits", Build(s), 7, 1});
        s.depth = 0x7FFFFFFF;
        v.push_back({"DepthBeyondAnyImage", Build(s), 7, 1});
        // Read as a signed 32-bit number this depth is negative, so a check against an upper limit
        // alone would let it through.
        s.depth = 0x80000000u;
        v.push_back({"NegativeDepth", Build(s), 7, 1});
        s = Plain(2, 2), s.type = 6;
        v.push_back({"TypeSix", Build(s), 7, 1});
        s = Plain(2, 2), s.mapType = 3;
        v.push_back({"MapTypeThree", Build(s), 7, 1});
        Bytes b = Build(Plain(2, 2));
        // Build writes the real map size, so the field is overwritten: 5000 bytes of map are
        // claimed in a file of 44.
        PutBE(b, 28, 5000, 4);
        v.push_back({"MapBeyondFile", b, 7, 4});
        b = Build(Plain(3, 3));
        // Leaves 25 of the 30 data bytes. Even without pads three rows need 27, so the tolerance
        // for unpadded lines can't save this file.
        b.resize(b.size() - 5);
        v.push_back({"RowsCut", b, 7, 9});
        // The sizes are possible in themselves, 900 million bytes at 8 bits, but 12 bytes of data
        // follow, so the error is the one for missing rows. The still larger sizes below must fail
        // as header errors.
        s = Plain(2, 2), s.width = 30000, s.height = 30000, s.depth = 8;
        v.push_back({"RowsFarBeyondFile", Build(s), 7, 9});
        s.width = 0x7FFFFFFF, s.height = 0x7FFFFFFF;
        v.push_back({"HugeImage", Build(s), 7, 4});
        s.width = 0x80000000u;
        v.push_back({"WidthBeyondInt", Build(s), 7, 4});
    }
    {
        RasSpec s = Plain(2, 2);
        // The image needs 12 bytes and the data gives 3. RASUnpack_ accepts a stream that ends
        // between codes, but loading such a file must fail.
        s.type = 2, s.data = {1, 2, 3};
        v.push_back({"EncodedEndsEarly", Build(s), 7, 3});
        s.data = {128, 10, 1, 128};
        v.push_back({"EncodedEscapeCut", Build(s), 7, 3});
        // Three coded bytes expand to 256 at most, while this image needs 300 million, so the file
        // is to be refused for its size with detail 4 and not as a broken stream with detail 3.
        s.width = 10000, s.height = 10000, s.data = {128, 255, 1};
        v.push_back({"EncodedHugeImage", Build(s), 7, 4});
    }
    return v;
}

class RasReject : public RasTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RasReject, FailsWithTheImageErrorAndReleasesEverything)
{
    ExpectRejected(GetParam(), ".ras", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, RasReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Needs the full four bytes in big-endian order: three correct bytes are too few, and the
// byte-swapped number isn't accepted.
TEST_F(RasTest, ContentProbeKnowsTheMagicNumber)
{
    EXPECT_TRUE(RASProbe_(Build(Plain(2, 2))));
    EXPECT_FALSE(RASProbe_(Bytes{0x59, 0xA6, 0x6A}));
    EXPECT_FALSE(RASProbe_(Bytes{0x95, 0x6A, 0xA6, 0x59}));
}

// ------------------------------------------------------ interoperability

class RasInterop : public InteropSuite<RasInterop> {
protected:
    static void SetUpTestSuite()
    {
        fixtures_ = new std::vector<ToolFixture>;
        dir_ = FixtureDir("ras_interop");
        const std::string in = dir_ + "/picture.ppm";
        // The odd width gives padded lines at both 8 and 24 bits (317 and 951 bytes), which is
        // where writers and readers tend to disagree.
        WritePpm(in, TestPicture(317, 23));
        // %o is the file made and %r the reference decoded from it. The reference comes from the
        // same tool family that wrote the file, so reductions such as -type Palette are in both
        // and don't count as differences.
        const std::string im = "convert '" + in + "' ", imRef = "convert '%o' -depth 8 PPM:'%r'";
        // ppmtoppm turns the grey or bitmap output of rasttopnm into RGB, the form the comparison
        // works on.
        const std::string pbm = "cat '" + in + "' | ", pbmRef = "rasttopnm '%o' | ppmtoppm > '%r'";
        Collect(".ras",
                {
                    {"im_rgb", "convert", im + "SUN:'%o'", imRef},
                    {"im_map", "convert", im + "-type Palette SUN:'%o'", imRef},
                    {"im_rgba", "convert", im + "-type TrueColorAlpha SUN:'%o'", imRef},
                    {"pbm_24", "pnmtorast", pbm + "pnmtorast -standard > '%o'", pbmRef},
                    {"pbm_map", "pnmtorast", pbm + "pnmquant 200 | pnmtorast -standard > '%o'", pbmRef},
                    {"pbm_map_rle", "pnmtorast", pbm + "pnmquant 200 | pnmtorast -rle > '%o'", pbmRef, 8, true},
                    {"pbm_mono", "pnmtorast", pbm + "ppmtopgm | pgmtopbm | pnmtorast -standard > '%o'", pbmRef},
                    {"pbm_mono_rle", "pnmtorast", pbm + "ppmtopgm | pgmtopbm | pnmtorast -rle > '%o'", pbmRef, 8, true},
                });
    }
};

TEST_F(RasInterop, FixturesOfBothToolsExist)
{
    // A variant that fails to be made would otherwise go unnoticed, so the counts are fixed: three
    // from ImageMagick and five from netpbm, asked for where the tool is installed.
    if (HaveTool("convert")) {
        EXPECT_EQ(Count("convert"), 3);
    }
    if (HaveTool("pnmtorast")) {
        EXPECT_EQ(Count("pnmtorast"), 5);
    }
}

TEST_F(RasInterop, FixturesCoverTheLayouts)
{
    // depth and type
    std::vector<std::string> seen;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        // Reads depth and type from the header itself, giving strings such as "8/2", so it's the
        // files that are checked and not the options they were made with.
        seen.push_back(std::to_string(GetBE(b, 12, 4)) + "/" + std::to_string(GetBE(b, 20, 4)));
    }
    // (The tools write no byte-encoded files of 24 bits.)
    for (const char *layout : {"1/1", "1/2", "8/1", "8/2", "24/1", "24/3", "32/3"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), layout), seen.end()) << layout;
}

TEST_F(RasInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsAsDecoded(*fixtures_, [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

// Lists the damage done to one fixture. A change belongs here just when the loader must refuse the
// result, whatever the depth or type of the fixture.
void Damaged(const ToolFixture &f, Damage &d)
{
    const Bytes &b = d.file;
    // The image data begins after the header and the map, so at 800 for a file with a 768-byte map
    // and at 32 for one without.
    const size_t data = 32 + GetBE(b, 28, 4);
    d.Cut("cut_3", 3);
    d.Cut("cut_header", 20);
    d.Cut("cut_no_data", data);
    d.Cut("cut_data_middle", data + (b.size() - data) / 2);
    // Two bytes are cut because a raw file short of just its last pad byte still loads.
    if (!f.rle) d.Cut("cut_last_bytes", b.size() - 2);
    d.Flip("flip_magic", 0, 0x01);
    // Offset 5 is the second-highest byte of the width, so the flip adds 4194304 to it; the height
    // and map length get the same at offsets 9 and 29.
    d.Flip("flip_width_high", 5, 0x40);
    d.Flip("flip_height_high", 9, 0x40);
    // Turns the depths 1, 8, 24 and 32 into 5, 12, 28 and 36, none of which is a depth of the
    // format.
    d.Flip("flip_depth", 15, 0x04);
    // Types 1, 2 and 3 become 9, 10 and 11, and below the map types 0 and 1 become 4 and 5, so no
    // flip lands on another valid value.
    d.Flip("flip_type", 23, 0x08);
    d.Flip("flip_map_type", 27, 0x04);
    d.Flip("flip_map_length", 29, 0x40);
}

TEST_F(RasInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    // Six raw fixtures with 12 changes and two encoded ones with 11 make 94 in all, so the bound
    // shows that most of the damage was really tried.
    EXPECT_GT(CheckDamagedFixtures(*fixtures_, dir_, ".ras", Damaged,
                                   [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); }),
              70);
}

TEST_F(RasInterop, ToolsReadTheFilesWritten)
{
    // ImageMagick decodes byte-encoded lines of an odd length a byte short
    // each (netpbm's files as well), and takes byte-encoded 24-bit pixels
    // for red, green, blue (netpbm and the format take them for blue, green,
    // red as in standard files): it reads the encoded 8-bit files of an even
    // width.
    for (int32_t width : {317, 316})
        for (int32_t bpp : {8, 24})
            for (bool compress : {false, true}) {
                Qimg pic = ImageOf(TestPicture(width, 9));
                Qimg img{};
                // The expected picture is taken from the converted image, not from pic, so colours
                // lost in going to 8 bits aren't blamed on the file.
                ImgConvBpp(&pic, &img, bpp);
                RasState.Compress = compress ? -1 : 0;
                const std::string path = dir_ + "/rix" + std::to_string(width) + "_" + std::to_string(bpp) +
                                         (compress ? "_rle" : "") + ".ras";
                ASSERT_EQ(RunCall([&] { RASSave(path, &img); }).status, 0);
                // This suite doesn't derive from RasTest, so the switch is put back here by hand.
                RasState.Compress = -1;
                const ToolReader netpbm{"rasttopnm", "rasttopnm '%o' | ppmtoppm > '%r'"};
                // Of the eight combinations, five go to both tools: the four raw ones and the
                // encoded 8-bit file 316 pixels wide.
                if (compress && (width % 2 || bpp == 24))
                    ExpectToolsDecode(path, PictureOf(img), 8, {netpbm});
                else
                    ExpectToolsDecode(path, PictureOf(img), 8, {{"convert", "convert '%o' -depth 8 PPM:'%r'"}, netpbm});
                ImgFree(&pic);
                ImgFree(&img);
            }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(RasTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Calls RASLoad directly, so corpus files without a proper magic number still reach this
    // reader and aren't sorted out by the search for a format.
    const int files = RunCorpus("sun", ".ras", [](const std::string &p, Qimg *img) { RASLoad(p, img); });
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
