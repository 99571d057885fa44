// PCX reader and writer, the run-length codec, and interoperability with the
// PCX files of ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/pcx.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// A PCX put together field by field; data is the run-length data as stored,
// palette (when not empty) is appended after the marker byte.
struct PcxSpec {
    // The defaults describe the plain case, run-length coded data with one plane of 8 bits, so a
    // test sets just the fields it is about.
    uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
    // The corners are inclusive: the width is xmax - xmin + 1, and the zero defaults mean an image
    // of 1 x 1. bpl is the stored length of one plane's line, padding included, and 0 leaves that
    // header field blank.
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bpl = 0;
    // Build copies this to offset 16 without a length check. 48 bytes end just before offset 64,
    // and more would run on into the fields behind.
    Bytes pal16;  // up to 48 bytes
    Bytes data;
    Bytes palette;
    // Written just when palette is not empty. A test can change it to store a palette that the
    // usual byte does not announce.
    uint8_t marker = 12;
};

// Nothing is checked or encoded here: the fields may contradict each other, which the reject cases
// rely on, and data must already hold valid run-length codes where a case needs them.
Bytes Build(const PcxSpec &s)
{
    // Header bytes that no field sets stay zero, the 16-colour palette among them. That is what
    // makes it blank in the one-bit case.
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = s.version;
    b[2] = s.encoding;
    b[3] = s.bits;
    PutLE(b, 4, s.xmin, 2);
    PutLE(b, 6, s.ymin, 2);
    PutLE(b, 8, s.xmax, 2);
    PutLE(b, 10, s.ymax, 2);
    std::copy(s.pal16.begin(), s.pal16.end(), b.begin() + 16);
    b[65] = s.planes;
    PutLE(b, 66, s.bpl, 2);
    b.insert(b.end(), s.data.begin(), s.data.end());
    // Without a palette the marker is left out too, so the file ends with its pixel data as a file
    // of several planes does.
    if (!s.palette.empty()) {
        b.push_back(s.marker);
        b.insert(b.end(), s.palette.begin(), s.palette.end());
    }
    return b;
}

// A 256-entry palette (red, green, blue) whose entry i is (i, 255 - i, 7).
Bytes RampPalette()
{
    Bytes p(768);
    // The order is that of the file. A loaded image keeps blue first, so entry 0, stored here as
    // (0, 255, 7), is expected as 7, 255, 0 after loading.
    for (int i = 0; i < 256; ++i) p[3 * i] = uint8_t(i), p[3 * i + 1] = uint8_t(255 - i), p[3 * i + 2] = 7;
    return p;
}

// The parameterised suites derive from this as well. GoogleTest builds a new fixture for each
// test, so no two tests share an ErrorScope.
class PcxTest : public ::testing::Test {
protected:
    ErrorScope errors;
};

// ---------------------------------------------------------------- writer

TEST_F(PcxTest, OddWidthEightBitLayout)
{
    // Three pixels per row is odd, so the stored lines need a pad byte, and two rows show that the
    // pad comes after each row and not once at the end.
    Qimg img = RandomImage(3, 2, 8, 4);
    img.Data[0] = 200;  // a byte that needs a run marker
    const std::string path = TempPath("odd8.pcx");
    ASSERT_EQ(RunCall([&] { PCXSave_(path, &img); }).status, 0) << ErrLastMessage();
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 8);
    EXPECT_EQ(GetLE(b, 4, 4), 0u) << "xmin, ymin";
    // The last column and row are stored, not the size: 3 x 2 pixels give 2 and 1. The size itself
    // is expected at offsets 12 and 14.
    EXPECT_EQ(GetLE(b, 8, 2), 2u);
    EXPECT_EQ(GetLE(b, 10, 2), 1u);
    EXPECT_EQ(GetLE(b, 12, 2), 3u);
    EXPECT_EQ(GetLE(b, 14, 2), 2u);
    EXPECT_EQ(b[65], 1);
    EXPECT_EQ(GetLE(b, 66, 2), 4u) << "bytes per line: the width rounded up to even";
    // The palette block is a marker and 768 bytes. Without this guard the unsigned subtractions
    // below would wrap on a short file and index far outside it.
    ASSERT_GT(b.size(), 128u + 769);
    EXPECT_EQ(b[b.size() - 769], 12);
    for (int i = 0; i < 256; ++i) {
        // The file has red first and the image blue first, so byte 0 of an entry is compared with
        // byte 2 and the other way round.
        EXPECT_EQ(b[b.size() - 768 + 3 * i], img.Palette[3 * i + 2]) << i;
        EXPECT_EQ(b[b.size() - 768 + 3 * i + 2], img.Palette[3 * i]) << i;
    }
    // Each encoded line holds the row and one zero pad byte.
    Bytes lines(8);
    // Dropping the 128-byte header and the 769 bytes of the palette block leaves the coded lines,
    // which decode to 2 rows of 4 bytes.
    const Bytes coded(b.begin() + 128, b.end() - 769);
    ASSERT_EQ(RunCall([&] { PCXUnpack_(coded.data(), int64_t(coded.size()), lines.data(), 8); }).status, 0);
    EXPECT_EQ(Bytes(lines.begin(), lines.begin() + 3), Bytes(img.Data, img.Data + 3));
    EXPECT_EQ(lines[3], 0);
    // The second row starts at byte 4 of the decoded lines but at byte 3 of the image, whose rows
    // have no padding.
    EXPECT_EQ(Bytes(lines.begin() + 4, lines.begin() + 7), Bytes(img.Data + 3, img.Data + 6));
    EXPECT_EQ(lines[7], 0);
    ImgFree(&img);
}

TEST_F(PcxTest, TwentyFourBitsAreThreePlanesOfRedGreenBlue)
{
    // Five pixels make 6 bytes per plane line, so the single row decodes to 3 x 6 = 18 bytes.
    Qimg img = RandomImage(5, 1, 24, 9);
    const std::string path = TempPath("planes.pcx");
    ASSERT_EQ(RunCall([&] { PCXSave_(path, &img); }).status, 0);
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(b[65], 3);
    EXPECT_EQ(GetLE(b, 66, 2), 6u);
    Bytes line(18);
    // No palette follows three-plane data, so everything after the header is coded pixels.
    const Bytes coded(b.begin() + 128, b.end());
    ASSERT_EQ(RunCall([&] { PCXUnpack_(coded.data(), int64_t(coded.size()), line.data(), 18); }).status, 0);
    for (int x = 0; x < 5; ++x) {
        // The planes begin at 0, 6 and 12. A pixel of the image is blue, green, red, which puts
        // red at offset 2 of its three bytes.
        EXPECT_EQ(line[x], img.Data[3 * x + 2]) << "red " << x;
        EXPECT_EQ(line[6 + x], img.Data[3 * x + 1]) << "green " << x;
        EXPECT_EQ(line[12 + x], img.Data[3 * x]) << "blue " << x;
    }
    // Bytes 5, 11 and 17 are the pads that bring each plane's five samples to an even length.
    EXPECT_EQ(line[5], 0);
    EXPECT_EQ(line[11], 0);
    EXPECT_EQ(line[17], 0);
    ImgFree(&img);
}

// bpp is the depth handed to the writer and loaded the depth the reader must deliver. They differ
// for 15, 16 and 32 bits, which come back as 24.
struct RoundTripCase {
    const char *name;
    int32_t width, height, bpp, loaded;
};

class PcxRoundTrip : public PcxTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PcxRoundTrip, LoadsWhatWasSaved)
{
    const RoundTripCase &c = GetParam();
    Qimg img = RandomImage(c.width, c.height, c.bpp, uint32_t(c.width + c.bpp));
    // 0xC7 is 199. Stored bare it would read as a run count, so a writer that forgets the marker
    // fails here. For Wide8 the 317 equal bytes need five runs of 63 and one of 2.
    std::memset(img.Data, 0xC7, size_t(c.width) * img.BytesPP);  // a first row of runs above 192
    ExpectRoundTrip(TempPath(std::string("rt_") + c.name + ".pcx"), img, c.loaded);
    ImgFree(&img);
}

// The widths 1, 3, 7, 9 and 317 need a pad byte per line and 316 needs none.
INSTANTIATE_TEST_SUITE_P(EveryDepth, PcxRoundTrip,
                         ::testing::Values(RoundTripCase{"Odd8", 3, 2, 8, 8}, RoundTripCase{"Wide8", 317, 3, 8, 8},
                                           RoundTripCase{"One24", 1, 1, 24, 24}, RoundTripCase{"Odd24", 317, 4, 24, 24},
                                           RoundTripCase{"Even24", 316, 2, 24, 24},
                                           RoundTripCase{"Fifteen", 7, 3, 15, 24},
                                           RoundTripCase{"Sixteen", 7, 3, 16, 24},
                                           RoundTripCase{"ThirtyTwo", 9, 2, 32, 24}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- codec

struct PackCase {
    const char *name;
    Bytes line, expect;
};

// Packing is checked apart from any file, on lines short enough to work out by hand.
class PcxPack : public PcxTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PcxPack, EncodesTheLineAndDecodesItBack)
{
    const PackCase &c = GetParam();
    // The codec goes in as two functions. The decoder fills as many bytes as its line already has,
    // so that buffer must have its full size before the call.
    ExpectCoded(
        c.line, c.expect,
        [](const Bytes &line, uint8_t *out) { return PCXPackLine_(line.data(), int64_t(line.size()), out); },
        [](const Bytes &coded, Bytes &line) {
            PCXUnpack_(coded.data(), int64_t(coded.size()), line.data(), int64_t(line.size()));
        });
}

// A run is 192 plus its length, then the value, with at most 63 per run: 70 fives split into 63
// and 7, giving 255, 5, 199, 5. A single byte from 192 up needs a run of one, so 200 becomes 193,
// 200 while 191 stays bare. Of 64 nines, one is left over and stored bare.
INSTANTIATE_TEST_SUITE_P(Lines, PcxPack,
                         ::testing::Values(PackCase{"SeventyEqual", Bytes(70, 5), {255, 5, 199, 5}},
                                           PackCase{"HighSingle", {200}, {193, 200}},
                                           PackCase{"LowSingle", {191}, {191}}, PackCase{"Pair", {4, 4}, {194, 4}},
                                           PackCase{"Mixed", {1, 2, 2, 2, 250, 3}, {1, 195, 2, 193, 250, 3}},
                                           PackCase{"SixtyFourEqual", Bytes(64, 9), {255, 9, 9}}),
                         [](const auto &p) { return std::string(p.param.name); });

struct UnpackCase {
    const char *name;
    Bytes data;
    // The number of decoded bytes asked for. It is at least 1 in each case, since an empty expect
    // already stands for an error.
    int64_t count;
    Bytes expect;  // empty: (7, 3)
};

class PcxUnpack : public PcxTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(PcxUnpack, DecodesOrRefuses)
{
    const UnpackCase &c = GetParam();
    // The buffer has exactly the size asked for, so a run that goes on past count must be cut and
    // not written out in full.
    Bytes out(size_t(c.count), 0);
    const CallOutcome o = RunCall([&] { PCXUnpack_(c.data.data(), int64_t(c.data.size()), out.data(), c.count); });
    if (c.expect.empty()) {
        // Status 1000 is what RunCall gives for a raised error; category and detail then tell
        // which one it was.
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7);
        EXPECT_EQ(o.detail, 3);
    } else {
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(out, c.expect);
    }
}

// 200 is a run of 8, of which 3 bytes fit. 192 is a run of none: it uses up its value 9 and adds
// nothing, so the 4 comes first. 195 announces three bytes but the value is missing, and {1, 2}
// yields two bytes of the three wanted.
INSTANTIATE_TEST_SUITE_P(Streams, PcxUnpack,
                         ::testing::Values(UnpackCase{"RunCutAtCount", {200, 1}, 3, {1, 1, 1}},
                                           UnpackCase{"ZeroRunIsNothing", {192, 9, 4}, 1, {4}},
                                           UnpackCase{"Empty", {}, 1, {}}, UnpackCase{"RunValueMissing", {195}, 1, {}},
                                           UnpackCase{"EndsEarly", {1, 2}, 3, {}}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- reader

struct ReadCase {
    // Serves as test name and as file name, so it must be unique and, as GoogleTest demands, made
    // of letters, digits and underscores.
    const char *name;
    PcxSpec spec;
    // The depth of the loaded image, which can differ from the stored bits times planes: one-bit
    // files load as 8.
    int32_t bpp;
    Bytes pixels;   // rows top first
    Bytes palette;  // the first palette bytes (blue, green, red), the rest zero
};

// Within a block one spec is changed step by step, so a case inherits whatever the cases above it
// set. Moving or removing a case can change those that follow.
std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    const Bytes ramp = RampPalette();
    const Bytes rampFirst = {7, 255, 0, 7, 254, 1, 7, 253, 2};
    // The ramp as the loaded image must hold it, blue first.
    Bytes rampBgr(768);
    for (int i = 0; i < 256; ++i)
        rampBgr[3 * i] = 7, rampBgr[3 * i + 1] = uint8_t(255 - i), rampBgr[3 * i + 2] = uint8_t(i);
    {
        PcxSpec s;  // odd width, even lines: one pad byte per line
        s.xmax = 2, s.ymax = 1, s.bpl = 4;
        s.data = {0, 1, 2, 0, 2, 1, 0, 0}, s.palette = ramp;
        v.push_back({"EvenLinesOfOddWidth", s, 8, {0, 1, 2, 2, 1, 0}, rampBgr});
        // The line length equals the width here, so an odd length must be taken as it stands and
        // not rounded up.
        s.bpl = 3, s.data = {0, 1, 2, 2, 1, 0};
        v.push_back({"OddLines", s, 8, {0, 1, 2, 2, 1, 0}, rampBgr});
        // With no length in the header the reader has to work it out. The data has four bytes per
        // line, so three pixels must be taken as rounded up to even.
        s.bpl = 0, s.data = {0, 1, 2, 0, 2, 1, 0, 0};
        v.push_back({"LineLengthMissing", s, 8, {0, 1, 2, 2, 1, 0}, rampBgr});
        // Columns 5 to 6 and rows 3 to 4 give 2 x 2 pixels; an origin other than zero does not
        // shift or enlarge the picture. The run 196 holds 4 bytes, so decoding must not stop at
        // the end of a line.
        s.xmin = 5, s.xmax = 6, s.ymin = 3, s.ymax = 4, s.bpl = 2;
        s.data = {196, 2};  // one run over both lines
        v.push_back({"RunAcrossLines", s, 8, {2, 2, 2, 2}, rampBgr});
        // The same pixels and palette are expected although the byte before the palette is no
        // longer 12.
        s.marker = 0;
        v.push_back({"PaletteWithoutMarker", s, 8, {2, 2, 2, 2}, rampBgr});
    }
    {
        PcxSpec s;  // red, green, blue lines
        s.xmax = 1, s.planes = 3, s.bpl = 2;
        // Two pixels, one line per plane: the first pixel takes 10, 20 and 30 and is delivered as
        // 30, 20, 10.
        s.data = {10, 11, 20, 21, 30, 31};
        v.push_back({"ThreePlanes", s, 24, {30, 20, 10, 31, 21, 11}, {}});
        s.bpl = 3, s.data = {10, 11, 0, 20, 21, 0, 30, 31, 0};
        v.push_back({"ThreePlanesPadded", s, 24, {30, 20, 10, 31, 21, 11}, {}});
        // The fourth plane becomes the fourth byte of each pixel, after blue, green and red.
        s.planes = 4, s.bpl = 2, s.data = {10, 11, 20, 21, 30, 31, 40, 41};
        v.push_back({"FourPlanes", s, 32, {30, 20, 10, 40, 31, 21, 11, 41}, {}});
        // Two planes of 8 bits load as 15 bits with the stored bytes in their stored order.
        // Interleaving them as above would give 10, 20, 11, 21 instead.
        s.planes = 2, s.data = {10, 11, 20, 21};
        v.push_back({"TwoPlanesSideBySide", s, 15, {10, 11, 20, 21}, {}});
    }
    {
        PcxSpec s;  // 1 bit: black and white when the header's palette is blank
        s.bits = 1, s.xmax = 9, s.bpl = 2;
        // The leftmost pixel is the highest bit. Ten pixels use all of the first byte and two bits
        // of the second; the other six bits are padding.
        s.data = {0b10110000, 0b01000000};
        v.push_back({"OneBitBlank", s, 8, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 255, 255, 255}});
        s.pal16 = {10, 20, 30, 40, 50, 60};
        v.push_back({"OneBitPalette", s, 8, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}, {30, 20, 10, 60, 50, 40}});
        // Four planes of one bit: the 16-colour layout.
        s.xmax = 1, s.planes = 4, s.bpl = 1;
        s.pal16.assign(48, 0);
        // Red alone rises, from 0 to 240 in steps of 16, so a wrong index or a swapped channel
        // shows in the palette comparison.
        for (int i = 0; i < 16; ++i) s.pal16[3 * i] = uint8_t(i * 16);
        s.data = {0x80, 193, 0xC0, 0x00, 0x40};  // x0: planes 0, 1 -> 3; x1: planes 1, 3 -> 10 (0xC0 as a run)
        Bytes pal(48, 0);
        for (int i = 0; i < 16; ++i) pal[3 * i + 2] = uint8_t(i * 16);
        v.push_back({"FourPlanesOfOneBit", s, 8, {3, 10}, pal});
        // The high half of a byte is the left pixel: 0x1F gives 1 and 15, 0xA0 gives 10 and an
        // unused half.
        s.bits = 4, s.planes = 1, s.xmax = 2, s.bpl = 2, s.data = {0x1F, 0xA0};
        v.push_back({"FourBitsPacked", s, 8, {1, 15, 10}, pal});
        // Four pixels per byte from the top bits down: 00, 01, 10, 11, then 11 from the next byte,
        // which as 192 must be stored as a run of one. Two bits address 4 colours, so just 12
        // palette bytes are expected although the header holds 16 entries.
        s.bits = 2, s.xmax = 4, s.data = {0b00011011, 193, 0b11000000};
        v.push_back({"TwoBits", s, 8, {0, 1, 2, 3, 3}, Bytes(pal.begin(), pal.begin() + 12)});
    }
    return v;
}

class PcxReader : public PcxTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PcxReader, DeliversThePixelsAndPalette)
{
    const ReadCase &c = GetParam();
    ExpectDelivered(TempPath(std::string(c.name) + ".pcx"), Build(c.spec), fidPCX, c.spec.xmax - c.spec.xmin + 1, c.bpp,
                    c.pixels, c.palette, "Run Length Encoding (RLE)");
}

INSTANTIATE_TEST_SUITE_P(Variants, PcxReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

PcxSpec Plain24(uint16_t w, uint16_t h)
{
    PcxSpec s;
    // w and h must be at least 1, as 0 would wrap to 65535. The line length is rounded up to even:
    // 5 becomes 6.
    s.xmax = uint16_t(w - 1), s.ymax = uint16_t(h - 1), s.planes = 3, s.bpl = uint16_t((w + 1) / 2 * 2);
    // 0x55 is below 192, so each stored byte is one decoded byte and the data has exactly the
    // length needed. Taking a single byte away makes it too short.
    s.data.assign(size_t(s.bpl) * 3 * h, 0x55);
    return s;
}

// The two numbers of a case are the category and detail of the expected error; 7, 3 is the pair
// the decoder itself raises for data that end early.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    v.push_back({"NotTen", {'P', '6', 0, 0}, 7, 2});
    {
        Bytes b = Build(Plain24(2, 2));
        // The first byte is still right but the 128-byte header is incomplete, which is a
        // different error from a wrong first byte.
        b.resize(60);
        v.push_back({"HeaderCut", b, 7, 4});
    }
    {
        PcxSpec s = Plain24(2, 2);
        s.xmin = 3;
        v.push_back({"XmaxBelowXmin", Build(s), 7, 4});
        s = Plain24(2, 2);
        s.encoding = 0;
        v.push_back({"NotRunLength", Build(s), 7, 1});
        s = Plain24(2, 2);
        s.planes = 5;
        v.push_back({"FivePlanes", Build(s), 7, 1});
        // One bit in eight planes also makes 8 bits per pixel, yet it is refused: the pair must be
        // a known layout, not just have a fitting product.
        s.bits = 1, s.planes = 8;
        v.push_back({"EightPlanesOfOneBit", Build(s), 7, 1});
        s.bits = 3, s.planes = 1;
        v.push_back({"ThreeBits", Build(s), 7, 1});
        s = Plain24(5, 2);
        // Five pixels of 8 bits need 5 bytes per line, so 4 cannot hold a row.
        s.bpl = 4;
        v.push_back({"LinesShorterThanWidth", Build(s), 7, 4});
    }
    {
        PcxSpec s = Plain24(3, 3);
        // 3 x 3 pixels need 4 x 3 x 3 = 36 bytes. The first case has 35; the second has 36 again,
        // but the last one opens a run that has no value.
        s.data.resize(s.data.size() - 1);
        v.push_back({"DataEndsEarly", Build(s), 7, 3});
        s.data.push_back(200);  // a run without its value
        v.push_back({"RunValueMissing", Build(s), 7, 3});
    }
    {
        PcxSpec s;
        s.xmax = 1, s.ymax = 0, s.bpl = 2, s.data = {1, 2};
        s.palette = Bytes(100, 0);  // far less than the 768-byte palette
        v.push_back({"PaletteMissing", Build(s), 7, 9});
        // Now the palette is complete and the pixel data is missing, and the same error is
        // expected.
        s.palette = RampPalette(), s.data = {};
        v.push_back({"PaletteButNoData", Build(s), 7, 9});
    }
    {
        PcxSpec s = Plain24(2, 2);
        // The largest corner the fields can hold, 65536 pixels each way, with two bytes of data
        // behind it.
        s.xmax = 65535, s.ymax = 65535, s.bpl = 65535, s.planes = 1, s.palette = RampPalette();
        s.data = {255, 1};
        v.push_back({"HugeImage", Build(s), 7, 4});
        // Here the lines are long enough for the 4001 pixels, but the data expands to 63 bytes
        // where 4001 lines of 4002 are needed. The expected error is 7, 4 and not the 7, 3 of data
        // that end early.
        s.xmax = 4000, s.ymax = 4000, s.bpl = 4002;
        v.push_back({"LargeImageSmallFile", Build(s), 7, 4});
    }
    return v;
}

class PcxReject : public PcxTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(PcxReject, FailsWithTheImageErrorAndReleasesEverything)
{
    // The load goes through ImgLoad without naming a format, so recognising the file is part of
    // what is tested.
    ExpectRejected(GetParam(), ".pcx", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, PcxReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(PcxTest, ContentProbeKnowsTheHeader)
{
    EXPECT_TRUE(PCXProbe_(Build(Plain24(2, 2))));
    PcxSpec s = Plain24(2, 2);
    s.encoding = 0;
    EXPECT_FALSE(PCXProbe_(Build(s)));
    s = Plain24(2, 2);
    s.bits = 3;
    EXPECT_FALSE(PCXProbe_(Build(s)));
    // The three bytes have the right values, but a file too short for the header must not pass.
    EXPECT_FALSE(PCXProbe_(Bytes{10, 5, 1}));
}

// ------------------------------------------------------ interoperability

class PcxInterop : public InteropSuite<PcxInterop> {
protected:
    // GoogleTest calls this once before the first test of the suite, so the tools run once and the
    // tests share the fixtures and their folder.
    static void SetUpTestSuite()
    {
        fixtures_ = new std::vector<ToolFixture>;
        dir_ = FixtureDir("pcx_interop");
        // The odd and the even width make the tools write odd and even line lengths.
        const std::string odd = dir_ + "/odd.ppm", even = dir_ + "/even.ppm";
        WritePpm(odd, TestPicture(317, 23));
        WritePpm(even, TestPicture(316, 9));
        const std::string im = "convert '" + odd + "' ", imRef = "convert '%o' -depth 8 PPM:'%r'";
        const std::string pbm = "cat '" + odd + "' | ", pbmRef = "pcxtoppm '%o' > '%r'";
        // An entry is the fixture's name, the tool it needs, the command that writes it to %o, and
        // the command that decodes it to the reference %r.
        Collect(".pcx",
                {
                    {"im_24", "convert", im + "PCX:'%o'", imRef},
                    {"im_24_even", "convert", "convert '" + even + "' PCX:'%o'", imRef},
                    {"im_pal8", "convert", im + "-type Palette PCX:'%o'", imRef},
                    {"im_grey", "convert", im + "-colorspace Gray -type Palette PCX:'%o'", imRef},
                    {"im_rgba", "convert", im + "-type TrueColorAlpha PCX:'%o'", imRef},
                    {"pbm_mono", "ppmtopcx", pbm + "ppmtopgm | pgmtopbm | ppmtopcx > '%o'", pbmRef},
                    {"pbm_8colours", "ppmtopcx", pbm + "pnmquant 8 | ppmtopcx > '%o'", pbmRef},
                    {"pbm_16_planes", "ppmtopcx", pbm + "pnmquant 16 | ppmtopcx -planes=4 > '%o'", pbmRef},
                    {"pbm_16_packed", "ppmtopcx", pbm + "pnmquant 16 | ppmtopcx -packed > '%o'", pbmRef},
                    {"pbm_pal8", "ppmtopcx", pbm + "pnmquant 256 | ppmtopcx -8bit > '%o'", pbmRef},
                    {"pbm_pal8_even", "ppmtopcx", "pnmquant 256 '" + even + "' | ppmtopcx -8bit > '%o'", pbmRef},
                    {"pbm_grey", "ppmtopcx", pbm + "ppmtopgm | ppmtopcx > '%o'", pbmRef},
                    {"pbm_24", "ppmtopcx", pbm + "ppmtopcx -24bit > '%o'", pbmRef},
                });
    }
};

TEST_F(PcxInterop, FixturesOfBothToolsExist)
{
    if (HaveTool("convert")) {
        // This count and the 8 below follow the list in SetUpTestSuite and must change with it.
        EXPECT_EQ(Count("convert"), 5);
    }
    if (HaveTool("ppmtopcx")) {
        EXPECT_EQ(Count("ppmtopcx"), 8);
    }
}

TEST_F(PcxInterop, FixturesCoverTheLayouts)
{
    // bits per plane, planes, and whether the lines have an odd length.
    std::vector<std::string> seen;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        // The label is read from the stored header, not taken from the fixture's name: 317 pixels
        // of 4 bits take 159 bytes and give 4x1odd.
        seen.push_back(std::to_string(b[3]) + "x" + std::to_string(b[65]) + (GetLE(b, 66, 2) % 2 ? "odd" : "even"));
    }
    for (const char *layout : {"1x1even", "1x4even", "4x1odd", "8x1odd", "8x1even", "8x3odd", "8x3even", "8x4odd"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), layout), seen.end()) << layout;
}

TEST_F(PcxInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsAsDecoded(*fixtures_, [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

// Cuts and bit flips of the structural fields, each of which must be
// refused with an image error.
void Damaged(const ToolFixture &, Damage &d)
{
    const Bytes &b = d.file;
    // Such files carry their palette at the end, and the reader takes one even without its marker.
    // The two cuts inside the data are therefore left to the other layouts.
    const bool endPalette = b[3] == 8 && b[65] == 1;
    d.Cut("cut_1", 1);
    d.Cut("cut_header", 64);
    d.Cut("cut_no_data", 128);
    if (!endPalette) {
        d.Cut("cut_data_middle", 128 + (b.size() - 128) / 2);
        d.Cut("cut_last_byte", b.size() - 1);
    }
    // A flip names an offset and the bits to invert. The values 10, 1 and 8 become 11, 3 and 24 in
    // the first three; 0x40 in a high byte adds 16384 columns, rows or line bytes, which the rest
    // of the file does not bear out.
    d.Flip("flip_manufacturer", 0, 0x01);
    d.Flip("flip_encoding", 2, 0x02);
    d.Flip("flip_bits", 3, 0x10);
    d.Flip("flip_xmax_high", 9, 0x40);
    d.Flip("flip_ymax_high", 11, 0x40);
    d.Flip("flip_planes", 65, 0x08);
    d.Flip("flip_line_bytes_high", 67, 0x40);
}

TEST_F(PcxInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    // A fixture gives 10 cases, or 12 without a palette at the end, so the 13 fixtures of both
    // tools give at least 130.
    EXPECT_GT(CheckDamagedFixtures(*fixtures_, dir_, ".pcx", Damaged,
                                   [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); }),
              100);
}

TEST_F(PcxInterop, ToolsReadTheFilesWritten)
{
    struct Written {
        int32_t width, bpp;
        const char *name;
    };
    for (const Written &w : {Written{317, 8, "rix8_odd"}, Written{316, 8, "rix8_even"}, Written{317, 24, "rix24_odd"},
                             Written{316, 24, "rix24_even"}, Written{317, 15, "rix15"}}) {
        Qimg pic = ImageOf(TestPicture(w.width, 9));
        Qimg img{}, wide{};
        // The test picture has 24 bits; this brings it to the depth to be written.
        ImgConvBpp(&pic, &img, w.bpp);
        const std::string path = dir_ + "/" + w.name + ".pcx";
        ASSERT_EQ(RunCall([&] { PCXSave_(path, &img); }).status, 0);
        // 15 bits are written as 24, widened as the depth conversion does.
        ImgConvBpp(&img, &wide, w.bpp == 8 ? 8 : 24);
        ExpectToolsDecode(path, PictureOf(wide), 8,
                          {{"convert", "convert '%o' -depth 8 PPM:'%r'"}, {"pcxtoppm", "pcxtoppm '%o' > '%r'"}});
        // Each round allocates three images, and all are freed before the next one.
        ImgFree(&pic);
        ImgFree(&img);
        ImgFree(&wide);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(PcxTest, FuzzCorpusLoadsWithoutLeaks)
{
    // The PCX reader is called directly, so a corpus file reaches it even when its content would
    // not be recognised as PCX.
    const int files = RunCorpus("pcx", ".pcx", [](const std::string &p, Qimg *img) { PCXLoad_(p, img); });
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
