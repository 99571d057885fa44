// TGA reader and writer, the run-length codec, and interoperability with the
// TGA files of ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/tga.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// A TGA put together field by field.
struct TgaSpec {
    // The defaults describe an uncompressed 24-bit true-colour file with no colour map and a zero
    // size, so a case sets just the fields it is about.
    uint8_t idLength = 0, mapType = 0, type = 2;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 0, height = 0;
    uint8_t bits = 24, descriptor = 0;
    // Both go into the file as given. Nothing ties their sizes to the header fields, which lets a
    // case promise more bytes than it holds.
    Bytes map, data;
};

// Lays the file out as the 18-byte header, identification text, colour map and pixel data, in that
// order. Header bytes 8 to 11 keep their zeros, because no case sets an image origin. Multi-byte
// fields are little-endian.
Bytes Build(const TgaSpec &s)
{
    Bytes b(18, 0);
    b[0] = s.idLength;
    b[1] = s.mapType;
    b[2] = s.type;
    PutLE(b, 3, s.mapFirst, 2);
    PutLE(b, 5, s.mapLength, 2);
    b[7] = s.mapBits;
    PutLE(b, 12, s.width, 2);
    PutLE(b, 14, s.height, 2);
    b[16] = s.bits;
    b[17] = s.descriptor;
    // The text comes from the length alone: an idLength of 10 gives the letters A to J, bytes a
    // reader must step over to reach the map or pixels.
    for (int i = 0; i < s.idLength; ++i) b.push_back(uint8_t('A' + i % 26));
    b.insert(b.end(), s.map.begin(), s.map.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

class TgaTest : public ::testing::Test {
protected:
    // TgaState outlives a single test, so the -1 that turns run-length coding on is restored here,
    // and a test that set 0 does not change how a later one saves.
    void TearDown() override { TgaState.Compress = -1; }
    ErrorScope errors;
};

// ---------------------------------------------------------------- writer

struct LayoutCase {
    const char *name;
    int32_t width, height, bpp;
    bool compress;
    // The expected header bytes 1, 2 and 16. A 15-bit image is announced as 16 bits, and a 32-bit
    // one is stored as 24.
    uint8_t mapType, type, bitsField;
    size_t rawSize;  // file size when not compressed
};

class TgaWriterLayout : public TgaTest, public ::testing::WithParamInterface<LayoutCase> {};

// Saves a random image, checks the header field by field, then compares raw rows byte for byte.
// For compressed files only a size bound is checked here; their pixels are covered by TgaRoundTrip
// and TgaPack.
TEST_P(TgaWriterLayout, WritesTheHeaderAndBottomUpRows)
{
    const LayoutCase &c = GetParam();
    TgaState.Compress = c.compress ? -1 : 0;
    Qimg img = RandomImage(c.width, c.height, c.bpp, 11);
    const std::string path = TempPath(std::string(c.name) + ".tga");
    ASSERT_EQ(RunCall([&] { TGASave_(path, &img); }).status, 0) << ErrLastMessage();
    const Bytes b = ReadBytes(path);
    ASSERT_GE(b.size(), 18u);
    EXPECT_EQ(b[0], 0) << "no identification field";
    EXPECT_EQ(b[1], c.mapType);
    EXPECT_EQ(b[2], c.type);
    EXPECT_EQ(GetLE(b, 3, 2), 0u);
    EXPECT_EQ(GetLE(b, 5, 2), c.mapType ? 256u : 0u);
    EXPECT_EQ(b[7], c.mapType ? 24 : 0);
    EXPECT_EQ(GetLE(b, 8, 4), 0u);
    EXPECT_EQ(GetLE(b, 12, 2), uint32_t(c.width));
    EXPECT_EQ(GetLE(b, 14, 2), uint32_t(c.height));
    EXPECT_EQ(b[16], c.bitsField);
    EXPECT_EQ(b[17], 0) << "bottom row first";
    // 256 entries of three bytes. The pixel rows start after them, at offset 18 + 768 = 786, or at
    // 18 when there is no map.
    const size_t map = c.mapType ? 768 : 0;
    if (c.mapType) {
        EXPECT_EQ(0, std::memcmp(&b[18], img.Palette, 768)) << "the palette as blue, green, red";
    }
    if (!c.compress) {
        ASSERT_EQ(b.size(), c.rawSize);
        Qimg written{};
        // The expected bytes come from converting the source to the stored depth. Field value 16
        // stands for 15-bit pixels here, so it is mapped back, and the 32-bit case becomes 24-bit
        // before the comparison.
        ImgConvBpp(&img, &written, c.bitsField == 16 ? 15 : c.bitsField);
        const size_t row = size_t(c.width) * written.BytesPP;
        // Row y of the image lies at file row height - 1 - y: with three rows, image row 0 is
        // compared with the last stored row. Rows follow each other without padding.
        for (int32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(0, std::memcmp(&b[18 + map + size_t(c.height - 1 - y) * row], written.Data + y * row, row)) << y;
        ImgFree(&written);
    } else {
        // A loose upper bound, since random pixels may not shrink at all. A packet adds one head
        // byte to at least one pixel, so even one-byte pixels at most double: Rle8 must stay below
        // 18 + 768 + 30 = 816 bytes.
        EXPECT_LT(b.size(), 18 + map + size_t(c.width) * c.height * img.BytesPP * 2);
    }
    ImgFree(&img);
}

// Raw24 has rows of 317 * 3 = 951 bytes, not a multiple of four, so padding to four bytes would
// show in the file size.
INSTANTIATE_TEST_SUITE_P(Depths, TgaWriterLayout,
                         ::testing::Values(LayoutCase{"Raw8", 5, 3, 8, false, 1, 1, 8, 18 + 768 + 15},
                                           LayoutCase{"Raw15", 3, 2, 15, false, 0, 2, 16, 18 + 12},
                                           LayoutCase{"Raw24", 317, 2, 24, false, 0, 2, 24, 18 + 317 * 2 * 3},
                                           LayoutCase{"Rle8", 5, 3, 8, true, 1, 9, 8, 0},
                                           LayoutCase{"Rle15", 7, 2, 15, true, 0, 10, 16, 0},
                                           LayoutCase{"Rle24", 317, 3, 24, true, 0, 10, 24, 0},
                                           LayoutCase{"Raw32As24", 4, 2, 32, false, 0, 2, 24, 18 + 24}),
                         [](const auto &p) { return std::string(p.param.name); });

struct RoundTripCase {
    const char *name;
    int32_t width, height, bpp;
    bool compress;
    // Differs from bpp for 16-bit and 32-bit images, which are written as 24-bit and come back
    // that way.
    int32_t loaded;  // the depth read back
};

class TgaRoundTrip : public TgaTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Saves and reloads an image whose first half is one repeated byte and whose rest is random, so
// compressed cases meet both runs and literals.
TEST_P(TgaRoundTrip, LoadsWhatWasSaved)
{
    const RoundTripCase &c = GetParam();
    TgaState.Compress = c.compress ? -1 : 0;
    // The seed depends on width and depth, 7 * 7 + 8 = 57 for Raw8. In the 1 x 1 case the half
    // that is overwritten below is 1 / 2 = 0 pixels, so its pixel stays random.
    Qimg img = RandomImage(c.width, c.height, c.bpp, uint32_t(c.width * 7 + c.bpp));
    // Some runs among the random pixels.
    std::memset(img.Data, img.Data[0], size_t(img.BytesPP) * (c.width * c.height / 2));
    ExpectRoundTrip(TempPath(std::string("rt_") + c.name + ".tga"), img, c.loaded);
    ImgFree(&img);
}

// Widths 131 and 317 exceed the 128 pixels one packet can hold. In Rle15 the repeated part is 131
// * 3 / 2 = 196 pixels, so the whole first row is equal and must be split.
INSTANTIATE_TEST_SUITE_P(
    EveryDepth, TgaRoundTrip,
    ::testing::Values(RoundTripCase{"Raw8", 7, 5, 8, false, 8}, RoundTripCase{"Rle8", 317, 4, 8, true, 8},
                      RoundTripCase{"Raw15", 9, 4, 15, false, 15}, RoundTripCase{"Rle15", 131, 3, 15, true, 15},
                      RoundTripCase{"Raw24", 1, 1, 24, false, 24}, RoundTripCase{"Rle24", 317, 5, 24, true, 24},
                      RoundTripCase{"Rle16As24", 6, 3, 16, true, 24}, RoundTripCase{"Rle32As24", 11, 7, 32, true, 24}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- encoder

struct PackCase {
    const char *name;
    // Bytes per pixel. Runs are found by comparing whole pixels of this size, and the length of
    // row must be a multiple of it.
    int32_t p;
    Bytes row;
    Bytes expect;
};

Bytes Repeat(uint8_t v, size_t n)
{
    return Bytes(n, v);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

class TgaPack : public TgaTest, public ::testing::WithParamInterface<PackCase> {};

// Hands ExpectCoded both directions of the codec, the row packer and the stream decoder, together
// with the plain row and its expected packets.
TEST_P(TgaPack, EncodesTheRow)
{
    const PackCase &c = GetParam();
    // The row is given in bytes but the codec counts pixels: 12 bytes at p = 4 are three pixels.
    const int32_t width = int32_t(c.row.size()) / c.p;
    ExpectCoded(
        c.row, c.expect, [&](const Bytes &row, uint8_t *out) { return TGAPackRow_(row.data(), width, c.p, out); },
        [&](const Bytes &coded, Bytes &row) {
            // Height 1 and top-first order make the decoder treat the packets as the single row
            // that was packed.
            TGAUnpack_(coded.data(), int64_t(coded.size()), row.data(), width, 1, c.p, false);
        });
}

// A head byte below 128 starts a literal of head + 1 pixels; from 128 up it starts a run of head -
// 127 copies of one pixel. So 300 equal bytes become 128 + 128 + 44, with heads 255, 255 and 171.
// Two equal pixels already make a run: head 129.
INSTANTIATE_TEST_SUITE_P(
    Rows, TgaPack,
    ::testing::Values(
        PackCase{"ThreeHundredEqual", 1, Repeat(7, 300), {255, 7, 255, 7, 171, 7}},
        PackCase{"FiveDistinct", 1, {1, 2, 3, 4, 5}, {4, 1, 2, 3, 4, 5}}, PackCase{"Single", 1, {9}, {0, 9}},
        PackCase{"LiteralThenRun", 1, {1, 2, 3, 3, 3}, {1, 1, 2, 130, 3}},
        PackCase{"RunThenLiteral", 1, {5, 5, 6, 7}, {129, 5, 1, 6, 7}},
        PackCase{"PairsAreRuns", 1, {1, 1, 2, 2}, {129, 1, 129, 2}},
        PackCase{"LiteralOf129", 1,
                 [] {
                     // The values 0 to 128 all differ, so no run can form and the row is one pixel
                     // longer than the largest literal.
                     Bytes b;
                     for (int i = 0; i < 129; ++i) b.push_back(uint8_t(i));
                     return b;
                 }(),
                 [] {
                     // Head 127 covers the 128 values 0 to 127. The value left over, 128, needs a
                     // packet of its own with head 0.
                     Bytes b{127};
                     for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i));
                     b.push_back(0);
                     b.push_back(128);
                     return b;
                 }()},
        PackCase{"ThirtyTwoBitPixelsWhole", 4, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 5}, {129, 1, 2, 3, 4, 0, 1, 2, 3, 5}},
        PackCase{"SixteenBitPixels", 2, {1, 2, 1, 3, 1, 3}, {0, 1, 2, 129, 1, 3}},
        PackCase{"TwentyFourBitRun", 3, Concat({Repeat(9, 3 * 130)}), {255, 9, 9, 9, 129, 9, 9, 9}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- decoder

struct UnpackCase {
    const char *name;
    int32_t p, width, height;
    bool bottomUp;
    Bytes data;
    Bytes expect;  // empty: (7, 3)
};

// Feeds hand-made packet streams straight to the decoder, including ones the packer would not
// produce, such as packets that cross a row or overshoot the image.
class TgaUnpack : public TgaTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(TgaUnpack, DecodesOrRefuses)
{
    const UnpackCase &c = GetParam();
    // Exactly the size of the image, so a packet that claims more pixels than are left has to be
    // cut to fit.
    Bytes out(size_t(c.width) * c.height * c.p, 0);
    const CallOutcome o = RunCall(
        [&] { TGAUnpack_(c.data.data(), int64_t(c.data.size()), out.data(), c.width, c.height, c.p, c.bottomUp); });
    // An empty expectation can stand for refusal because each case has at least one pixel, so a
    // successful decode is not empty.
    if (c.expect.empty()) {
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7);
        EXPECT_EQ(o.detail, 3);
    } else {
        ASSERT_EQ(o.status, 0) << ErrLastMessage();
        EXPECT_EQ(out, c.expect);
    }
}

// The stream 130, 4, 0, 5 is three 4s and one 5. In a 2 x 2 image the run continues into the
// second stored row, and bottom-up order then puts 4, 5 on top. A literal claiming four pixels but
// holding two is accepted when two fill the image, and refused as LiteralCut when the image needs
// four.
INSTANTIATE_TEST_SUITE_P(
    Streams, TgaUnpack,
    ::testing::Values(UnpackCase{"RunIntoNextRowTopFirst", 1, 2, 2, false, {130, 4, 0, 5}, {4, 4, 4, 5}},
                      UnpackCase{"RunIntoNextRowBottomUp", 1, 2, 2, true, {130, 4, 0, 5}, {4, 5, 4, 4}},
                      UnpackCase{"LiteralAcrossRows", 2, 1, 2, false, {1, 1, 2, 3, 4}, {1, 2, 3, 4}},
                      UnpackCase{"RunLongerThanImageIsCut", 1, 2, 1, false, {200, 8}, {8, 8}},
                      UnpackCase{"LiteralLongerThanImageIsCut", 1, 2, 1, false, {3, 1, 2}, {1, 2}},
                      UnpackCase{"Empty", 1, 2, 1, false, {}, {}},
                      UnpackCase{"EndsBeforeImageIsFull", 1, 2, 2, false, {129, 1}, {}},
                      UnpackCase{"RunPixelCut", 3, 2, 1, false, {129, 1, 2}, {}},
                      UnpackCase{"LiteralCut", 1, 4, 1, false, {3, 1, 2}, {}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- reader

struct ReadCase {
    const char *name;
    TgaSpec spec;
    int32_t bpp;
    Bytes pixels;   // rows top first
    Bytes palette;  // the first palette bytes (the rest zero unless grey)
    bool grey = false;
};

// Many cases are built by changing a spec already used, so a field keeps its earlier value until
// it is set again. Reordering cases inside a block can change what they test.
std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    TgaSpec s;
    s.width = 2, s.height = 2, s.bits = 24;
    s.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Descriptor 0 means the bottom row is stored first, so the second stored row, bytes 7 to 12,
    // is delivered on top.
    v.push_back({"BottomUp24", s, 24, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}, {}});
    {
        TgaSpec t = s;
        // Bit 0x20 marks the top row as stored first: the delivered order equals the stored order.
        t.descriptor = 0x20;
        v.push_back({"TopFirst24", t, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}});
        t.idLength = 10;
        v.push_back({"IdentificationField", t, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}});
        // Adds bit 0x10, right to left, to the top-first bit. Pixels swap places within a row
        // while the three bytes of a pixel keep their order. The ten identification bytes are
        // still present.
        t.descriptor = 0x30;
        v.push_back({"RightToLeft", t, 24, {4, 5, 6, 1, 2, 3, 10, 11, 12, 7, 8, 9}, {}});
    }
    {
        TgaSpec t;
        t.width = 2, t.height = 1, t.bits = 16, t.descriptor = 0x20;
        // As little-endian words these are 0x9234 and 0x7FFF, one with the top bit set and one
        // without. The pixels are delivered as 15-bit, yet that bit must survive.
        t.data = {0x34, 0x92, 0xFF, 0x7F};
        v.push_back({"SixteenBitsUnchanged", t, 15, {0x34, 0x92, 0xFF, 0x7F}, {}});
        // The same four bytes now form one pixel, whose fourth byte must be kept.
        t.bits = 32, t.width = 1;
        v.push_back({"ThirtyTwoBits", t, 32, {0x34, 0x92, 0xFF, 0x7F}, {}});
    }
    {
        TgaSpec t;  // 15-bit entries 2 and 3 of the palette
        // The first stored entry goes to palette index 2, byte offset 6, and indices 0 and 1 stay
        // zero. A five-bit channel is scaled by eight, so 31 becomes 248.
        t.type = 1, t.mapType = 1, t.mapFirst = 2, t.mapLength = 2, t.mapBits = 15;
        t.width = 2, t.height = 1, t.bits = 8;
        t.map = {0x1F, 0x00, 0xE0, 0x7F};  // blue 31; red 31 + green 31
        t.data = {2, 3};
        v.push_back({"MappedFifteenBitEntries", t, 8, {2, 3}, {0, 0, 0, 0, 0, 0, 248, 0, 0, 0, 248, 248}});
        // The fourth byte of the entry, 40, is dropped. Pixel index 3 now has no map entry, so its
        // colour stays zero while the index itself is delivered unchanged.
        t.mapBits = 32, t.mapLength = 1;
        t.map = {10, 20, 30, 40};
        v.push_back({"MappedThirtyTwoBitEntries", t, 8, {2, 3}, {0, 0, 0, 0, 0, 0, 10, 20, 30}});
        // Entries 254 to 257 are announced but the palette ends at 255. The last two must be
        // dropped and still be skipped in the file, or the pixel indices would be read from inside
        // the map.
        t.mapBits = 24, t.mapFirst = 254, t.mapLength = 4;
        t.map = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
        Bytes pal(768, 0);
        // Entry 254 starts at byte 254 * 3 = 762 and entry 255 at 765.
        for (size_t i = 762; i < 768; ++i) pal[i] = uint8_t(i < 765 ? 1 : 2);
        v.push_back({"MapPastEntry255", t, 8, {2, 3}, pal});
        t.type = 9, t.mapFirst = 0, t.mapLength = 1, t.map = {5, 6, 7};
        t.data = {130, 0};  // three pixels of index 0, two of them in the image
        v.push_back({"MappedRle", t, 8, {0, 0}, {5, 6, 7}});
    }
    {
        TgaSpec t;
        // Grey files carry no map, so the grey flag makes the test expect the palette from
        // GreyPalette instead.
        t.type = 3, t.width = 3, t.height = 1, t.bits = 8;
        t.data = {0, 128, 255};
        v.push_back({"Grey", t, 8, {0, 128, 255}, {}, true});
        // Head 0 gives the single pixel 9, and head 129 gives two pixels of 200.
        t.type = 11, t.data = {0, 9, 129, 200};
        v.push_back({"GreyRle", t, 8, {9, 200, 200}, {}, true});
    }
    {
        TgaSpec t;  // a true-colour file may carry a colour map: skipped
        // The map bytes are 0xAA so that they would show up in the pixels if the reader took them
        // for image data.
        t.mapType = 1, t.mapLength = 2, t.mapBits = 24, t.map = Bytes(6, 0xAA);
        t.width = 1, t.height = 1, t.bits = 24, t.data = {1, 2, 3};
        v.push_back({"TrueColourSkipsMap", t, 24, {1, 2, 3}, {}});
        // The map fields are cleared because this spec is reused. The run is the first stored row
        // and so the bottom one; the literal becomes the top row.
        t.type = 10, t.width = 2, t.height = 2, t.mapType = 0, t.mapLength = 0, t.mapBits = 0, t.map = {};
        t.data = {129, 1, 2, 3, 1, 4, 5, 6, 7, 8, 9};  // run of 2, literal of 2, bottom-up
        v.push_back({"RleBottomUp", t, 24, {4, 5, 6, 7, 8, 9, 1, 2, 3, 1, 2, 3}, {}});
    }
    return v;
}

class TgaReader : public TgaTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TgaReader, DeliversThePixelsAndPalette)
{
    const ReadCase &c = GetParam();
    // Bit 8 of the type separates the run-length types 9, 10 and 11 from 1, 2 and 3, and selects
    // the compression text expected.
    ExpectDelivered(TempPath(std::string(c.name) + ".tga"), Build(c.spec), fidTGA, c.spec.width, c.bpp, c.pixels,
                    c.grey ? GreyPalette() : c.palette,
                    c.spec.type & 8 ? "Run Length Encoding (RLE)" : "Uncompressed, full frames");
}

INSTANTIATE_TEST_SUITE_P(Variants, TgaReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// A well-formed bottom-up file, the base that the reject and probe cases spoil in one respect. A
// zero width or height gives no pixel data.
TgaSpec Plain(uint16_t w, uint16_t h)
{
    TgaSpec s;
    s.width = w, s.height = h, s.bits = 24;
    s.data.assign(size_t(w) * h * 3, 0x55);
    return s;
}

// The two numbers after the bytes are the error expected; the run-length cases use the same 7, 3
// that TgaUnpack checks as category and detail.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    {
        TgaSpec s = Plain(2, 2);
        s.type = 4;
        v.push_back({"UnknownType", Build(s), 7, 2});
        // 34 is type 2 with bit 0x20 added, so a reader looking at the low bits alone would take
        // it for true colour.
        s.type = 32 + 2;
        v.push_back({"TypeOutOfRange", Build(s), 7, 2});
    }
    {
        Bytes b = Build(Plain(2, 2));
        // The type byte is still there but the file ends just before the width at offset 12, so
        // this is a damaged header and not an unknown type.
        b.resize(12);
        v.push_back({"HeaderCut", b, 7, 4});
    }
    v.push_back({"WidthZero", Build(Plain(0, 2)), 7, 4});
    v.push_back({"HeightZero", Build(Plain(2, 0)), 7, 4});
    {
        TgaSpec s = Plain(2, 2);
        s.bits = 12;
        v.push_back({"TwelveBits", Build(s), 7, 1});
        s.bits = 16, s.type = 3;
        v.push_back({"GreyWithAlpha", Build(s), 7, 1});
        // The map is complete here, so the 16-bit index size is the reason for refusal. The next
        // case restores 8-bit indices and makes the map entries unsupported instead.
        s.type = 1, s.mapType = 1, s.mapLength = 1, s.mapBits = 24, s.map = {0, 0, 0};
        v.push_back({"MappedSixteenBitIndices", Build(s), 7, 1});
        s.bits = 8, s.mapBits = 8, s.map = {0};
        v.push_back({"MappedEightBitEntries", Build(s), 7, 1});
    }
    {
        Bytes b = Build(Plain(2, 2));
        b[0] = 200;  // identification field beyond the file
        v.push_back({"IdentificationBeyondFile", b, 7, 4});
    }
    {
        TgaSpec s = Plain(2, 2);
        // The header promises 256 * 3 = 768 map bytes, while 30 map bytes and 12 pixel bytes
        // follow it.
        s.type = 1, s.mapType = 1, s.mapLength = 256, s.mapBits = 24, s.bits = 8;
        s.map = Bytes(30, 0);
        v.push_back({"MapBeyondFile", Build(s), 7, 4});
    }
    {
        Bytes b = Build(Plain(3, 3));
        // One byte of the 27 is missing, which is enough for the file to be refused.
        b.pop_back();
        v.push_back({"RowsCut", b, 7, 9});
    }
    {
        TgaSpec s = Plain(2, 2);
        // Promises 64,000,000 bytes of rows with 12 present, and expects the same error as a file
        // one byte short.
        s.width = 8000, s.height = 8000, s.bits = 8, s.type = 3;
        v.push_back({"RowsFarBeyondFile", Build(s), 7, 9});
        // 65535 * 65535 * 3 is 12,884,508,675 bytes, more than 32 bits can count. The expected
        // detail is 4, as for a bad header, and not the 9 of missing rows.
        s.width = 65535, s.height = 65535, s.bits = 24, s.type = 2;
        v.push_back({"HugeRaw", Build(s), 7, 4});
        // The stream is one valid run of 128 pixels, yet the expected error is the one for the
        // size and not the 7, 3 of a stream that ends early.
        s.type = 10, s.data = {255, 1, 2, 3};
        v.push_back({"HugeRle", Build(s), 7, 4});
    }
    {
        TgaSpec s = Plain(2, 2);
        s.type = 10, s.data = {129, 1, 2, 3};  // half the image
        v.push_back({"RleEndsEarly", Build(s), 7, 3});
        s.data = {3, 1, 2, 3, 4, 5, 6};  // a literal of four pixels, two there
        v.push_back({"RleLiteralCut", Build(s), 7, 3});
    }
    return v;
}

class TgaReject : public TgaTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(TgaReject, FailsWithTheImageErrorAndReleasesEverything)
{
    ExpectRejected(GetParam(), ".tga", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, TgaReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Loading this depth is refused in RejectCases, but a request for information must still report
// the 6 x 4 size.
TEST_F(TgaTest, InfoDescribesAnUnsupportedDepthAsNotReadable)
{
    TgaSpec s = Plain(6, 4);
    s.bits = 12;
    ExpectDescribedUnreadable(TempPath("twelve.tga"), Build(s), fidTGA, 6, 4);
}

TEST_F(TgaTest, ContentProbeKnowsTheHeader)
{
    EXPECT_TRUE(TGAProbe_(Build(Plain(2, 2))));
    TgaSpec s = Plain(2, 2);
    // A mapped run-length header with consistent map fields. The spec supplies no map bytes, so
    // the answer rests on the header.
    s.type = 9, s.mapType = 1, s.mapLength = 2, s.mapBits = 24, s.bits = 8;
    EXPECT_TRUE(TGAProbe_(Build(s)));
    // The map length and entry size stay set, so the cleared map type alone must turn the answer
    // round.
    s.mapType = 0;
    EXPECT_FALSE(TGAProbe_(Build(s))) << "a mapped type needs its map";
    EXPECT_FALSE(TGAProbe_(Build(Plain(0, 2))));
    // Read as a TGA header, the letter M would be map type 77, and the image type and both
    // dimensions are zero.
    const Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(TGAProbe_(bmp));
}

// ------------------------------------------------------ interoperability

class TgaInterop : public InteropSuite<TgaInterop> {
protected:
    // Runs once for the suite. The picture must be written before Collect, because the commands
    // read it. In them %o is the TGA to make and %r the reference picture decoded from it by the
    // same tool family.
    static void SetUpTestSuite()
    {
        fixtures_ = new std::vector<ToolFixture>;
        dir_ = FixtureDir("tga_interop");
        const std::string in = dir_ + "/picture.ppm";
        WritePpm(in, TestPicture(317, 23));
        // ImageMagick keeps the rows in their stored order and notes the
        // origin as the picture's orientation: -auto-orient gives the
        // picture the file describes.
        const std::string im = "convert '" + in + "' ", imRef = "convert '%o' -auto-orient -depth 8 PPM:'%r'";
        // Grey and mapped files need a picture with few colours.
        const std::string quant = "pnmquant 256 '" + in + "' | pamtotga ", grey = "ppmtopgm '" + in + "' | pamtotga ";
        // A reference comes from the tools that made the file. In the list below, the 5 marks the
        // 15-bit map, whose colours hold five bits a channel, and the trailing true marks
        // run-length files, which Damaged treats differently.
        const std::string pbmRef = "tgatoppm '%o' > '%r'";
        // Every type in both origins, and netpbm's identification field.
        Collect(".tga",
                {
                    {"im_rgb", "convert", im + "-compress None TGA:'%o'", imRef},
                    {"im_rgb_rle", "convert", im + "-compress RLE TGA:'%o'", imRef, 8, true},
                    {"im_rgb_top", "convert", im + "-orient TopLeft -compress None TGA:'%o'", imRef},
                    {"im_rgb_rle_top", "convert", im + "-orient TopLeft -compress RLE TGA:'%o'", imRef, 8, true},
                    {"im_map", "convert", im + "-type Palette -compress None TGA:'%o'", imRef},
                    {"im_map_rle", "convert", im + "-type Palette -compress RLE TGA:'%o'", imRef, 8, true},
                    {"im_map_top", "convert", im + "-orient TopLeft -type Palette TGA:'%o'", imRef},
                    {"im_grey", "convert", im + "-type Grayscale -compress None TGA:'%o'", imRef},
                    {"im_grey_rle_top", "convert", im + "-orient TopLeft -type Grayscale -compress RLE TGA:'%o'", imRef,
                     8, true},
                    {"im_rgba", "convert", im + "-type TrueColorAlpha -compress None TGA:'%o'", imRef},
                    {"pbm_rgb", "pamtotga", "pamtotga -rgb -norle '" + in + "' > '%o'", pbmRef},
                    {"pbm_rgb_rle", "pamtotga", "pamtotga -rgb '" + in + "' > '%o'", pbmRef, 8, true},
                    {"pbm_map", "pamtotga", quant + "-cmap -norle > '%o'", pbmRef},
                    {"pbm_map_rle", "pamtotga", quant + "-cmap > '%o'", pbmRef, 8, true},
                    {"pbm_map15_rle", "pamtotga", quant + "-cmap16 > '%o'", pbmRef, 5, true},
                    {"pbm_grey", "pamtotga", grey + "-mono -norle > '%o'", pbmRef},
                    {"pbm_grey_rle", "pamtotga", grey + "-mono > '%o'", pbmRef, 8, true},
                    {"pbm_named", "pamtotga", "pamtotga -name=RIXFIXTURE -rgb -norle '" + in + "' > '%o'", pbmRef},
                });
    }
};

// The counts must follow the list above: ten entries for convert and eight for pamtotga. A tool
// that is not installed is left out of the check.
TEST_F(TgaInterop, FixturesOfBothToolsExist)
{
    if (HaveTool("convert")) {
        EXPECT_EQ(Count("convert"), 10);
    }
    if (HaveTool("pamtotga")) {
        EXPECT_EQ(Count("pamtotga"), 8);
    }
}

TEST_F(TgaInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsAsDecoded(*fixtures_, [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

// Cuts and bit flips of the structural fields, each of which must be
// refused with an image error.
void Damaged(const ToolFixture &f, Damage &d)
{
    const Bytes &b = d.file;
    // Header, identification text and map, with the entry size rounded up to bytes: 15 bits take
    // (15 + 7) / 8 = 2. A map of 256 entries of 24 bits puts the pixels at 786 when there is no
    // text.
    const size_t data = 18 + b[0] + (b[1] ? GetLE(b, 5, 2) * ((b[7] + 7) / 8) : 0);
    d.Cut("cut_2", 2);
    d.Cut("cut_header", 10);
    d.Cut("cut_before_data", data);
    d.Cut("cut_data_middle", data + (b.size() - data) / 2);
    // Limited to raw files, where the header fixes how many row bytes must be present, so a single
    // lost byte counts.
    if (!f.rle) d.Cut("cut_last_byte", b.size() - 1);
    // Turns type 2 into 66, which is no known type. The same bit in the depth byte turns 24 into
    // 88.
    d.Flip("flip_type", 2, 0x40);
    d.Flip("flip_bits", 16, 0x40);
    // The high byte of the width: 317 becomes 317 + 16384 = 16701, far more pixels than the file
    // holds.
    d.Flip("flip_width_high", 13, 0x40);
    d.Flip("flip_height_high", 15, 0x40);
    // A map of 256 entries would then claim 16640, or 49,920 bytes at three bytes each, which is
    // beyond the end of these files.
    if (b[1]) d.Flip("flip_map_length_high", 6, 0x40);
    // Moves the start of the pixels by 128 bytes, so raw rows run past the end of the file. A
    // run-length stream entered at another place need not fail, so those files are left out.
    if (!f.rle) d.Flip("flip_id_length", 0, 0x80);
}

// Damaged makes eight variants of each fixture and two more of the raw ones, so the 18 fixtures
// together give at least 144, above the limit of 100.
TEST_F(TgaInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    EXPECT_GT(CheckDamagedFixtures(*fixtures_, dir_, ".tga", Damaged,
                                   [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); }),
              100);
}

TEST_F(TgaInterop, ToolsReadTheFilesWritten)
{
    struct Written {
        int32_t bpp;
        bool compress;
        const char *name;
    };
    for (const Written &w :
         {Written{8, false, "rix8"}, Written{8, true, "rix8_rle"}, Written{15, false, "rix15"},
          Written{15, true, "rix15_rle"}, Written{24, false, "rix24"}, Written{24, true, "rix24_rle"}}) {
        Qimg pic = ImageOf(TestPicture(317, 9));
        Qimg img{};
        // Conversion comes before saving, so the image has the very depth being tested and the
        // writer gets nothing to reduce.
        ImgConvBpp(&pic, &img, w.bpp);
        TgaState.Compress = w.compress ? -1 : 0;
        const std::string path = dir_ + "/" + w.name + ".tga";
        ASSERT_EQ(RunCall([&] { TGASave_(path, &img); }).status, 0);
        TgaState.Compress = -1;
        // The tools' result is compared with the converted image, not the original picture, so
        // colours lost in going to 8 or 15 bits are not blamed on the writer. At 15 bits the
        // comparison uses five bits a channel.
        ExpectToolsDecode(
            path, PictureOf(img), w.bpp == 15 ? 5 : 8,
            {{"convert", "convert '%o' -auto-orient -depth 8 PPM:'%r'"}, {"tgatoppm", "tgatoppm '%o' > '%r'"}});
        ImgFree(&pic);
        ImgFree(&img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(TgaTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Calls the TGA loader directly, so the corpus files reach it without passing through ImgLoad.
    const int files = RunCorpus("tga", ".tga", [](const std::string &p, Qimg *img) { TGALoad_(p, img); });
    // Without files nothing was tested, and the test is reported as skipped instead of passed.
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
