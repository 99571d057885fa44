// The image record: allocation, copy and exchange, the operation framework,
// depth conversion, remapping, flipping and red/blue exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "image/adjust.h"
#include "image/image.h"
#include "image_test_support.h"

namespace rix::test {
namespace {

// Colours covering the extremes and uneven low bits.
const Rgb kColours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},     {0, 0, 255},   {1, 2, 3},
                        {128, 64, 32}, {7, 8, 9},       {250, 5, 130}, {200, 201, 202}, {17, 99, 254}, {36, 180, 77}};
// 41 x 5: the wide conversion loops, their ends and their scalar tails all
// see pixels.
constexpr int32_t kW = 41, kH = 5;
// The first 12 indices read the table, and later ones are computed and masked to a byte, so any
// pixel's colour can be recomputed from its index alone. Index 12 gives 444 & 255 = 188, 1105 &
// 255 = 81 and 255 - 132 = 123. From index 24 the blue term is negative before the mask: 255 - 264
// = -9 becomes 247.
Rgb ColourOf(int i)
{
    constexpr int n = sizeof kColours / sizeof kColours[0];
    if (i < n) return kColours[i];
    return {(i * 37) & 255, (i * 91 + 13) & 255, (255 - i * 11) & 255};
}

// Bits per channel (red, green, blue) that a depth keeps.
struct Bits {
    int r, g, b;
};
// Depth 8 falls through to eight bits a channel with 24 and 32, because a palette entry stores
// whole bytes.
Bits BitsOf(int32_t bpp)
{
    if (bpp == 15) return {5, 5, 5};
    if (bpp == 16) return {5, 6, 5};
    return {8, 8, 8};
}
// The shifted mask spills above bit 7, and the last & 0xFF cuts that off: for 5 bits 0xFF << 3 =
// 0x7F8 becomes 0xF8, so 255 gives 248 and 130 gives 128.
int Top(int v, int bits)
{
    return v & (0xFF << (8 - bits)) & 0xFF;
}

// An image of the test colours at a depth (8 bits: one palette entry each).
static_assert(kW * kH <= 256);
// The image must be kW by kH. Pixel i sits at column i % kW of row i / kW and passes i as its
// palette entry too, which is why the 205 pixels have to fit in 256 entries.
void FillColours(TestImg &img)
{
    for (int i = 0; i < kW * kH; ++i) PutRgb(img.q, i % kW, i / kW, ColourOf(i), i);
}

// ------------------------------------------------------------ depth table

using DepthPair = std::tuple<int32_t, int32_t, bool>;  // from, to, in place

class DepthTable : public ImageTest, public ::testing::WithParamInterface<DepthPair> {};

// A conversion keeps of each channel the top bits that both depths hold; the
// rest is zero.  32-bit targets get a zero fourth byte, 15-bit ones a zero
// top bit; the palette of a deeper target is not written.
TEST_P(DepthTable, KeepsTheTopBitsBothDepthsHold)
{
    const auto [from, to, inPlace] = GetParam();
    TestImg src(kW, kH, from);
    FillColours(src);
    if (from == 32)
        for (int i = 0; i < kW * kH; ++i) src.q.Data[4 * i + 3] = 0xAB;  // the fourth byte is ignored
    TestImg other;
    // A marker value over all 768 bytes lets the last check of the test notice any write to the
    // palette.
    std::memset(other.q.Palette, 0x5A, sizeof other.q.Palette);
    Qimg *dst = inPlace ? src.get() : other.get();
    ASSERT_EQ(Outcome([&] { ImgConvBpp(src.get(), dst, to); }), NoError);
    ASSERT_EQ(dst->Bpp, to);
    ASSERT_EQ(dst->BytesPP, BytesOf(to));
    ASSERT_EQ(dst->Width, kW);
    ASSERT_EQ(dst->Height, kH);
    // The narrower of the two depths decides channel by channel. Green 180 keeps 6 bits from 24 to
    // 16 and stays 180, but between 16 and 15 in either direction only 5 bits are common and it
    // becomes 176.
    const Bits a = BitsOf(from), b = BitsOf(to);
    for (int i = 0; i < kW * kH; ++i) {
        const Rgb c = ColourOf(i);
        const Rgb want{Top(c.r, std::min(a.r, b.r)), Top(c.g, std::min(a.g, b.g)), Top(c.b, std::min(a.b, b.b))};
        EXPECT_EQ(GetRgb(*dst, i % kW, i / kW), want) << from << " -> " << to << " pixel " << i;
        // Rows follow each other without padding, so the pixel index times BytesPP is the byte
        // offset.
        const uint8_t *p = dst->Data + i * dst->BytesPP;
        if (to == 32) {
            EXPECT_EQ(p[3], 0);
        }
        if (to == 15) {
            // The word is stored low byte first, so its top bit is bit 7 of the second byte.
            EXPECT_EQ(p[1] & 0x80, 0);
        }
    }
    if (!inPlace) {
        // Only a separate target carries the marker palette. In place, the record still has the
        // palette of its source, which FillColours may have filled.
        EXPECT_TRUE(std::all_of(other.q.Palette, other.q.Palette + 768, [](uint8_t v) { return v == 0x5A; }));
    }
}

// Depth 8 appears only as a source, since reaching it needs the grey or palette modes tested
// further down. Five sources by four targets, less the four equal pairs, give 16 pairs, each run
// to a separate image and in place: 32 cases.
std::vector<DepthPair> AllPairs()
{
    std::vector<DepthPair> v;
    for (int32_t f : {8, 15, 16, 24, 32})
        for (int32_t t : {15, 16, 24, 32})
            if (f != t)
                for (bool inPlace : {false, true}) v.emplace_back(f, t, inPlace);
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllDepths, DepthTable, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<DepthPair> &tp) {
                             // The suffix keeps the two runs of a pair apart, as in 8to15 and
                             // 8to15InPlace; GoogleTest requires unique names made of letters,
                             // digits and underscores.
                             return std::to_string(std::get<0>(tp.param)) + "to" +
                                    std::to_string(std::get<1>(tp.param)) + (std::get<2>(tp.param) ? "InPlace" : "");
                         });

// Through a depth that holds at least every bit, and back: nothing changes.
using RoundTrip = std::tuple<int32_t, int32_t>;
class LosslessRoundTrip : public ImageTest, public ::testing::WithParamInterface<RoundTrip> {};

// The way out runs in place and the way back into a new image, so both forms take part. The
// comparison covers unused bits as well: for 32 through 24 the filled source must have a zero
// fourth byte, because the conversion back writes zero there.
TEST_P(LosslessRoundTrip, GivesBackTheSameBytes)
{
    const auto [from, via] = GetParam();
    TestImg img(kW, kH, from);
    FillColours(img);
    std::vector<uint8_t> before(img.q.Data, img.q.Data + img.bytes());
    ASSERT_EQ(Outcome([&] { ImgConvBpp(img.get(), img.get(), via); }), NoError);
    ASSERT_EQ(img->Bpp, via);
    TestImg back;
    ASSERT_EQ(Outcome([&] { ImgConvBpp(img.get(), back.get(), from); }), NoError);
    // std::equal takes its length from the first range only, so the sizes must match before it may
    // read the second.
    ASSERT_EQ(back.bytes(), static_cast<int64_t>(before.size()));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), back.q.Data));
}

INSTANTIATE_TEST_SUITE_P(Depths, LosslessRoundTrip,
                         ::testing::Values(RoundTrip{15, 16}, RoundTrip{15, 24}, RoundTrip{15, 32}, RoundTrip{16, 24},
                                           RoundTrip{16, 32}, RoundTrip{24, 32}, RoundTrip{32, 24}),
                         test::CaseName{});

// A one-pixel image with a raw 16-bit word.
void PutWord(TestImg &img, uint32_t v)
{
    // Low byte first: 0x7FFF is stored as FF 7F.
    img.q.Data[0] = static_cast<uint8_t>(v);
    img.q.Data[1] = static_cast<uint8_t>(v >> 8);
}

using ImgDepthEdge = ImageTest;

// Five set bits widen to 31 * 8 = 248 and six to 63 * 4 = 252. The vacated low bits stay zero
// here, unlike in grey mode, which fills them with ones.
TEST_F(ImgDepthEdge, WhiteOf15And16BitsWidensWithZeroLowBits)
{
    TestImg a(1, 1, 15), b(1, 1, 16);
    PutWord(a, 0x7FFF);
    PutWord(b, 0xFFFF);
    ASSERT_EQ(Outcome([&] {
                  ImgConvBpp(a.get(), a.get(), 24);
                  ImgConvBpp(b.get(), b.get(), 24);
              }),
              NoError);
    // The bytes are read directly, blue first, so the storage order of 24-bit pixels is checked
    // without the help of GetRgb.
    EXPECT_EQ((Rgb{a.q.Data[2], a.q.Data[1], a.q.Data[0]}), (Rgb{248, 248, 248}));
    EXPECT_EQ((Rgb{b.q.Data[2], b.q.Data[1], b.q.Data[0]}), (Rgb{248, 252, 248}));
}

// Starting from full white at 24 bits, green 255 comes back as 248 through 15 bits and as 252
// through 16, while red and blue lose their low three bits either way.
TEST_F(ImgDepthEdge, SixteenBitsKeepTwoMoreBitsOfGreenThanFifteen)
{
    TestImg a(1, 1, 24), b(1, 1, 24);
    PutRgb(a.q, 0, 0, {255, 255, 255});
    PutRgb(b.q, 0, 0, {255, 255, 255});
    ASSERT_EQ(Outcome([&] {
                  ImgConvBpp(a.get(), a.get(), 15);
                  ImgConvBpp(a.get(), a.get(), 24);
                  ImgConvBpp(b.get(), b.get(), 16);
                  ImgConvBpp(b.get(), b.get(), 24);
              }),
              NoError);
    EXPECT_EQ(GetRgb(a.q, 0, 0), (Rgb{248, 248, 248}));
    EXPECT_EQ(GetRgb(b.q, 0, 0), (Rgb{248, 252, 248}));
}

// ------------------------------------------------------------ grey mode

struct GreyCase {
    // Only one of word and colour is used, chosen by bpp; the other is a filler. The name becomes
    // part of the test name, so it must be unique in the list.
    const char *name;
    int32_t bpp;
    uint32_t word;  // 15/16 bits: the raw word
    Rgb colour;     // 24/32 bits
    int grey;
};

class GreyMode : public ImageTest, public ::testing::WithParamInterface<GreyCase> {};

// (red + green + blue) div 3; 15/16-bit channels widen with ones in the
// vacated bits (8c + 7, 4c + 3).
TEST_P(GreyMode, AveragesTheChannels)
{
    const GreyCase &c = GetParam();
    TestImg img(1, 1, c.bpp);
    if (c.bpp == 15 || c.bpp == 16)
        PutWord(img, c.word);
    else
        PutRgb(img.q, 0, 0, c.colour);
    TestImg grey;
    // The last argument picks how 8 bits are reached: 3 is grey, while 0 to 2 build a palette.
    ASSERT_EQ(Outcome([&] { ImgConvBppEx(img.get(), grey.get(), 8, 3); }), NoError);
    ASSERT_EQ(grey->Bpp, 8);
    EXPECT_EQ(grey.q.Data[0], c.grey);
    // Entry i has to hold level i, so that the pixel byte is both the index and the grey value.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(grey.q.Palette[3 * i], i);
        EXPECT_EQ(grey.q.Palette[3 * i + 2], i);
    }
}

// Worked values: Mixed24 is 61 div 3 = 20. Black15 has 7 in each channel, so its average is 7, not
// 0. Black16 is (7 + 3 + 7) div 3 = 5, because green widens with only two ones. Green16 has green
// 63 * 4 + 3 = 255, so (7 + 255 + 7) div 3 = 89.
INSTANTIATE_TEST_SUITE_P(
    Pixels, GreyMode,
    ::testing::Values(GreyCase{"Red24", 24, 0, {255, 0, 0}, 85}, GreyCase{"Red32", 32, 0, {255, 0, 0}, 85},
                      GreyCase{"Mixed24", 24, 0, {10, 20, 31}, 20}, GreyCase{"Black15", 15, 0x0000, {}, 7},
                      GreyCase{"White15", 15, 0x7FFF, {}, 255}, GreyCase{"Black16", 16, 0x0000, {}, 5},
                      GreyCase{"Green16", 16, 0x07E0, {}, 89}),
    [](const ::testing::TestParamInfo<GreyCase> &tp) { return tp.param.name; });

TEST_F(ImgDepthEdge, GreyModeInPlaceReplacesTheImage)
{
    TestImg img(2, 1, 24);
    PutRgb(img.q, 0, 0, {255, 0, 0});
    PutRgb(img.q, 1, 0, {0, 0, 0});
    ASSERT_EQ(Outcome([&] { ImgConvBppEx(img.get(), img.get(), 8, 3); }), NoError);
    ASSERT_EQ(img->Bpp, 8);
    // After the conversion a pixel is one byte, so Data[1] is the second pixel and no longer the
    // green of the first.
    EXPECT_EQ(img.q.Data[0], 85);
    EXPECT_EQ(img.q.Data[1], 0);
}

TEST_F(ImgDepthEdge, OwnDepthInPlaceChangesNothingAndElsewhereCopies)
{
    TestImg img(kW, kH, 8);
    FillColours(img);
    // The address is kept as well as the bytes: a conversion to the image's own depth in place
    // must not even move the pixels to another block.
    const uint8_t *data = img.q.Data;
    std::vector<uint8_t> before(img.q.Data, img.q.Data + img.bytes());
    ASSERT_EQ(Outcome([&] { ImgConvBpp(img.get(), img.get(), 8); }), NoError);
    EXPECT_EQ(img.q.Data, data);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), img.q.Data));
    TestImg copy;
    ASSERT_EQ(Outcome([&] { ImgConvBppEx(img.get(), copy.get(), 8, 3); }), NoError);  // same depth: a copy, not grey
    ASSERT_EQ(copy.bytes(), img.bytes());
    EXPECT_NE(copy.q.Data, img.q.Data);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), copy.q.Data));
    EXPECT_EQ(std::memcmp(copy.q.Palette, img.q.Palette, 768), 0);
}

// Modes 0 to 2 go through the optimised palette: an 8-bit image of the same
// size whose colours are those of a four-colour source, near enough.
TEST_F(ImgDepthEdge, OptimisedPaletteModesGiveEightBits)
{
    const Rgb four[4] = {{255, 0, 0}, {0, 0, 255}, {250, 250, 250}, {10, 200, 10}};
    for (int32_t mode : {0, 1, 2}) {
        for (bool inPlace : {false, true}) {
            TestImg img(16, 8, 24);
            // The colours form bands four pixels wide that shift by one band per row: row 0 runs
            // 0, 1, 2, 3 and row 1 runs 1, 2, 3, 0. Each colour therefore covers a quarter of the
            // image.
            for (int i = 0; i < 128; ++i) PutRgb(img.q, i % 16, i / 16, four[(i / 16 + i % 16 / 4) % 4]);
            TestImg other;
            Qimg *dst = inPlace ? img.get() : other.get();
            ASSERT_EQ(Outcome([&] { ImgConvBppEx(img.get(), dst, 8, mode); }), NoError) << mode;
            ASSERT_EQ(dst->Bpp, 8);
            ASSERT_EQ(dst->Width, 16);
            ASSERT_EQ(dst->Height, 8);
            // For modes 1 and 2 only the depth and size are checked; the colour tolerance below
            // applies to mode 0.
            if (mode != 0) continue;
            for (int i = 0; i < 128; ++i) {
                // The wanted colour is recomputed from the pattern, because the in-place run has
                // overwritten the source. The limit of 24 is on the sum of the three channel
                // differences, not on each one.
                const Rgb want = four[(i / 16 + i % 16 / 4) % 4], got = GetRgb(*dst, i % 16, i / 16);
                EXPECT_LE(std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b), 24) << i;
            }
        }
    }
}

// ------------------------------------------------------------ bad input

struct BadImage {
    const char *name;
    void (*spoil)(Qimg &);  // applied to a valid 4 x 4 24-bit image; null: a nil image
    Code expected;          // of ImgConvBpp to 15 bits
};

// The header is filled in after the free, so the record claims to be a 4 x 4 24-bit image and the
// absent pixel block is its only defect.
void NoData(Qimg &q)
{
    ImgFree(&q);
    q.Width = 4;
    q.Height = 4;
    q.Bpp = 24;
    q.BytesPP = 3;
}

// Each entry spoils one aspect of an image that is otherwise valid. UnknownDepth would need 4 * 4
// * 2 = 32 bytes, which fits the 48-byte block, so the depth itself must be refused.
// HeaderLargerThanBlock claims 4 * 400 * 3 = 4800 bytes against those 48. BytesPPNotOfDepth sets 4
// bytes a pixel beside a depth of 24.
const BadImage kBadImages[] = {
    {"Nil", nullptr, {ecImage, 6}},
    {"NoData", NoData, {ecImage, 2}},
    {"UnknownDepth",
     [](Qimg &q) {
         q.Bpp = 12;
         q.BytesPP = 2;
     },
     {ecImage, 2}},
    {"ZeroDepth",
     [](Qimg &q) {
         q.Bpp = 0;
         q.BytesPP = 0;
     },
     {ecImage, 2}},
    {"ZeroWidth", [](Qimg &q) { q.Width = 0; }, {ecImage, 2}},
    {"NegativeHeight", [](Qimg &q) { q.Height = -4; }, {ecImage, 2}},
    {"HeaderLargerThanBlock", [](Qimg &q) { q.Height = 400; }, {ecImage, 2}},
    {"BytesPPNotOfDepth", [](Qimg &q) { q.BytesPP = 4; }, {ecImage, 2}},
};

class ImgBadSource : public ImageTest, public ::testing::WithParamInterface<BadImage> {};

// Every routine that reads a source refuses a bad one with the image error
// (a nil image: "Cannot initialize image function."), never reading past it.
TEST_P(ImgBadSource, IsRefusedByEveryRoutine)
{
    TestImg img(4, 4, 24);
    // Stays null when the case has no spoil function, which makes the nil image.
    Qimg *src = nullptr;
    if (GetParam().spoil) {
        GetParam().spoil(img.q);
        src = img.get();
    }
    const Code want = GetParam().expected;
    uint8_t tables[768];
    // The cast wraps every 256 entries, giving three usable identity tables, so a refusal by
    // ImgRemap can only come from the source.
    for (int i = 0; i < 768; ++i) tables[i] = static_cast<uint8_t>(i);
    TestImg dst;
    EXPECT_EQ(Outcome([&] { ImgConvBpp(src, dst.get(), 15); }), want);
    EXPECT_EQ(Outcome([&] { ImgConvBppEx(src, dst.get(), 8, 3); }), want);
    EXPECT_EQ(Outcome([&] { ImgFlipV(src, dst.get()); }), want);
    // A spoiled image is swapped in place. The nil case has no record to reuse, so it passes dst
    // to keep the source the only null argument.
    EXPECT_EQ(Outcome([&] { ImgSwapRB(src, src ? src : dst.get()); }), want);
    EXPECT_EQ(Outcome([&] { ImgRemap(src, dst.get(), tables); }), want);
    EXPECT_EQ(Outcome([&] { ImgCopy(src, dst.get()); }), want);
    EXPECT_EQ(Outcome([&] { ImgBrightness(src, dst.get(), 10, 10, 10); }), want);
    EXPECT_FALSE(ImgValid(dst.get()));  // nothing was allocated for the refused source
}

INSTANTIATE_TEST_SUITE_P(Images, ImgBadSource, ::testing::ValuesIn(kBadImages),
                         [](const ::testing::TestParamInfo<BadImage> &tp) { return tp.param.name; });

using ImgBadArguments = ImageTest;

TEST_F(ImgBadArguments, NilDestinationOrTablesCannotInitialiseTheOperation)
{
    TestImg src(2, 2, 24);
    // A null destination gives the same code, 6, as the null source in kBadImages, while a record
    // with bad contents gives 2.
    EXPECT_EQ(Outcome([&] { ImgConvBpp(src.get(), nullptr, 16); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgFlipV(src.get(), nullptr); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgRemap(src.get(), src.get(), nullptr); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgCopy(src.get(), nullptr); }), (Code{ecImage, 6}));
}

TEST_F(ImgBadArguments, TargetDepthsOutsideTheKnownSetAreRefused)
{
    TestImg src(2, 2, 24);
    // The list holds shallower and deeper values, a neighbour of a valid depth and a negated valid
    // one.
    for (int32_t bpp : {0, 1, 4, 12, 23, 48, -24}) {
        TestImg dst;
        EXPECT_EQ(Outcome([&] { ImgConvBpp(src.get(), dst.get(), bpp); }), (Code{ecImage, 2})) << bpp;
        EXPECT_EQ(Outcome([&] { ImgConvBpp(src.get(), src.get(), bpp); }), (Code{ecImage, 2})) << bpp;
        // The refused in-place call must leave the source as it was; the next turn of the loop
        // uses it again as a valid 24-bit image.
        EXPECT_EQ(src->Bpp, 24);
    }
}

struct AllocCase {
    const char *name;
    int32_t w, h, bpp;
    Code expected;
};

class ImgAllocSizes : public ImageTest, public ::testing::WithParamInterface<AllocCase> {};

// A refused allocation leaves the image as it was.
TEST_P(ImgAllocSizes, RefusesBadSizesAndDepthsWithoutTouchingTheImage)
{
    const AllocCase &c = GetParam();
    TestImg img(3, 2, 16, 0x11);
    // This copies the header and the block address, not the pixels, so comparing Data later shows
    // whether the block was replaced.
    const Qimg before = img.q;
    EXPECT_EQ(Outcome([&] { _imgalloc_(img.get(), c.w, c.h, "test.Alloc", 2, c.bpp); }), c.expected);
    EXPECT_EQ(img.q.Data, before.Data);
    EXPECT_EQ(img.q.Width, 3);
    EXPECT_EQ(img.q.Height, 2);
    EXPECT_EQ(img.q.Bpp, 16);
    EXPECT_EQ(img.q.Size, before.Size);
    EXPECT_TRUE(ImgValid(img.get()));
    // The last byte of the block: 3 * 2 pixels of 2 bytes are 12 bytes.
    EXPECT_EQ(img.q.Data[11], 0x11);
}

// The sizes aim at products that mislead 32-bit arithmetic. NegativeBoth multiplies to +16, so
// each side needs its own check. 46341 * 46341 = 2147488281 just passes 2147483647. 65536 * 65537
// would wrap to 65536 in 32 bits and look small. 40000 * 20000 is 800 million pixels, which fits
// until the 3 bytes a pixel make it 2.4 billion.
INSTANTIATE_TEST_SUITE_P(Sizes, ImgAllocSizes,
                         ::testing::Values(AllocCase{"ZeroWidth", 0, 4, 24, {ecMemory, 5}},
                                           AllocCase{"ZeroHeight", 4, 0, 24, {ecMemory, 5}},
                                           AllocCase{"NegativeWidth", -4, 4, 24, {ecMemory, 5}},
                                           AllocCase{"NegativeBoth", -4, -4, 24, {ecMemory, 5}},
                                           AllocCase{"Over2GB", 46341, 46341, 8, {ecMemory, 1}},
                                           AllocCase{"Over4GB", 65536, 65537, 24, {ecMemory, 1}},
                                           AllocCase{"BytesOver2GB", 40000, 20000, 24, {ecMemory, 1}},
                                           AllocCase{"Huge", 2147483647, 2147483647, 32, {ecMemory, 1}},
                                           AllocCase{"Depth12", 4, 4, 12, {ecImage, 2}},
                                           AllocCase{"Depth0", 4, 4, 0, {ecImage, 2}},
                                           AllocCase{"DepthNegative", 4, 4, -8, {ecImage, 2}}),
                         [](const ::testing::TestParamInfo<AllocCase> &tp) { return tp.param.name; });

using ImgNil = ImageTest;

// Freeing null counts as success, whereas allocating into null is an image error, 6, and
// exchanging with null is a memory error, 2.
TEST_F(ImgNil, AllocationFreeAndExchangeDoNotCrash)
{
    EXPECT_EQ(Outcome([&] { _imgalloc_(nullptr, 2, 2, "test.Nil", 3, 24); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgFree(nullptr); }), NoError);
    TestImg a(2, 2, 24);
    EXPECT_EQ(Outcome([&] { ImgXchg(a.get(), nullptr); }), (Code{ecMemory, 2}));
    EXPECT_FALSE(ImgValid(nullptr));
}

// ------------------------------------------------------------ record

using ImgRecord = ImageTest;

TEST_F(ImgRecord, CopyDuplicatesPixelsHeaderAndPalette)
{
    TestImg src(kW, kH, 8);
    FillColours(src);
    // The destination starts with another size and depth, so the copy has to replace its block and
    // every header field checked below.
    TestImg dst(1, 1, 32);
    ASSERT_EQ(Outcome([&] { ImgCopy(src.get(), dst.get()); }), NoError);
    EXPECT_EQ(dst->Width, kW);
    EXPECT_EQ(dst->Height, kH);
    EXPECT_EQ(dst->Bpp, 8);
    EXPECT_EQ(dst->BytesPP, 1);
    EXPECT_NE(dst.q.Data, src.q.Data);
    EXPECT_EQ(std::memcmp(dst.q.Data, src.q.Data, kW * kH), 0);
    EXPECT_EQ(std::memcmp(dst.q.Palette, src.q.Palette, 768), 0);
}

TEST_F(ImgRecord, RefusedCopyLeavesTheDestinationConsistent)
{
    TestImg src(2, 2, 24);
    src->Height = 1000;  // claims more pixels than its block holds
    TestImg dst(1, 1, 8, 0x33);
    EXPECT_EQ(Outcome([&] { ImgCopy(src.get(), dst.get()); }), (Code{ecImage, 2}));
    EXPECT_EQ(dst->Width, 1);
    EXPECT_EQ(dst->Height, 1);
    EXPECT_EQ(dst->Bpp, 8);
    // The true height is put back so that header and block agree again before the image is
    // destroyed.
    src->Height = 2;
}

TEST_F(ImgRecord, ExchangeSwapsWholeImagesAndNeedsTrackedBlocks)
{
    TestImg a(2, 2, 24, 0xAA), b(3, 1, 8, 0xBB);
    // The exchange is seen by addresses: each record ends up with the other's block, and no pixels
    // need to be copied.
    uint8_t *da = a.q.Data, *db = b.q.Data;
    ASSERT_EQ(Outcome([&] { ImgXchg(a.get(), b.get()); }), NoError);
    EXPECT_EQ(a.q.Data, db);
    EXPECT_EQ(a->Width, 3);
    EXPECT_EQ(a->Bpp, 8);
    EXPECT_EQ(b.q.Data, da);
    EXPECT_EQ(b->Bpp, 24);
    uint8_t host[12] = {};
    TestImg ext;
    // The block is a local array marked External, and its 12 bytes exactly match 2 x 2 at 24 bits.
    // The size is therefore right, and the refusal comes from the block not being a tracked one.
    ext.q.Data = host;
    ext.q.External = 1;
    ImgSetInfo(ext.get(), 2, 2, 24);
    EXPECT_EQ(Outcome([&] { ImgXchg(a.get(), ext.get()); }), (Code{ecMemory, 2}));
    EXPECT_EQ(a.q.Data, db);
    // The record lets go of the local array before it is destroyed.
    ext.q.Data = nullptr;
}

// An operation that must reallocate a host's image leaves the host's buffer
// untouched and gives the image a block of its own.
TEST_F(ImgRecord, ExternalImageReallocatedKeepsTheHostBuffer)
{
    uint8_t host[4 * 2] = {0xFF, 0x7F, 0x00, 0x00, 0x1F, 0x00, 0xE0, 0x03};  // white, black, blue, green
    uint8_t copy[sizeof host];
    std::memcpy(copy, host, sizeof host);
    TestImg ext;
    ext.q.Data = host;
    ext.q.External = 1;
    ImgSetInfo(ext.get(), 2, 2, 15);
    EXPECT_TRUE(ImgValid(ext.get()));
    // Brightness delivers 24 bits for a 15-bit image, so the result needs 2 * 2 * 3 = 12 bytes and
    // cannot fit the host's 8. That is what forces the reallocation.
    ASSERT_EQ(Outcome([&] { ImgBrightness(ext.get(), ext.get(), 0, 0, 10); }), NoError);
    EXPECT_EQ(std::memcmp(host, copy, sizeof host), 0);
    EXPECT_NE(ext.q.Data, host);
    EXPECT_EQ(ext->External, 0);
    EXPECT_EQ(ext->Bpp, 24);
    EXPECT_TRUE(MemTracked(ext.q.Data));
    // Blue + Trunc(10 x 255 / 100) = 25, saturating.
    EXPECT_EQ(GetRgb(ext.q, 0, 0), (Rgb{248, 248, 255}));
    // Pixels widen before the addition, so black gives 0 + 25 = 25 in blue, while the blue pixel
    // gives 248 + 25 = 273, held at 255.
    EXPECT_EQ(GetRgb(ext.q, 1, 0), (Rgb{0, 0, 25}));
    EXPECT_EQ(GetRgb(ext.q, 0, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(GetRgb(ext.q, 1, 1), (Rgb{0, 248, 25}));
}

// ------------------------------------------------------------ framework

using ImgFramework = ImageTest;

// An operation that cannot work in place and is called with one record
// writes into a temporary image that then replaces the source.
TEST_F(ImgFramework, NotInPlaceWithOneRecordReplacesTheSourceAtTheEnd)
{
    TestImg img(2, 2, 24, 0x10);
    // The count is taken once the image has its block, so an equal count at the end means that the
    // temporary and the old pixels did not both survive.
    const int32_t blocks = MemCount();
    ImgOpInfo info;
    ImgInfo(info, opSoften);
    // The test depends on an operation that cannot work in place; with any other, source and
    // destination could share a block and the checks below would mean nothing.
    ASSERT_FALSE(info.InPlace);
    ImgOpPair p;
    ASSERT_EQ(Outcome([&] { ImgInitEx(info, p, img.get(), 2, 2, img.get()); }), NoError);
    EXPECT_EQ(p.Src, img.get());
    EXPECT_NE(p.Dst, img.get());
    EXPECT_NE(p.DstData, p.SrcData);
    EXPECT_EQ(p.SrcCount, 4);
    EXPECT_EQ(p.DstBytes, 12);
    // This plays the part of the operation. The source must still read 0x10 afterwards, and the
    // new bytes reach img only through ImgDone.
    std::memset(p.DstData, 0x77, 12);
    EXPECT_EQ(p.SrcData[0], 0x10);
    ASSERT_EQ(Outcome([&] { ImgDone(p); }), NoError);
    EXPECT_EQ(img.q.Data[0], 0x77);
    EXPECT_EQ(img.q.Data[11], 0x77);
    EXPECT_EQ(MemCount(), blocks);  // the old pixels were freed
}

TEST_F(ImgFramework, PaletteModeHandsOverThePaletteOfAnEightBitSource)
{
    TestImg img(2, 2, 8);
    ImgOpInfo info;
    ImgInfo(info, opBrightness);
    ImgOpPair p;
    ASSERT_EQ(Outcome([&] { ImgInitEx(info, p, img.get(), 2, 2, img.get()); }), NoError);
    // The palette is handed over as if it were 256 pixels of 3 bytes, 768 in all, so the same loop
    // serves palettes and 24-bit pixels. The 4 index bytes of the image are not part of the work.
    EXPECT_EQ(p.SrcCount, 256);
    EXPECT_EQ(p.SrcData, img.q.Palette);
    EXPECT_EQ(p.DstData, img.q.Palette);
    EXPECT_EQ(p.SrcLen, 768);
    ASSERT_EQ(Outcome([&] { ImgDone(p); }), NoError);
}

TEST_F(ImgFramework, WorkingDepthConvertsTheSourceIntoATemporaryImage)
{
    TestImg img(3, 1, 16);
    ImgOpInfo info;
    ImgInfo(info, opBrightness);
    ImgOpPair p;
    ASSERT_EQ(Outcome([&] { ImgInitEx(info, p, img.get(), 1, 3, img.get()); }), NoError);
    // The roles split: the 16-bit pixels are converted into Temp, which becomes the source, and
    // the caller's record is turned into the 24-bit destination. ImgDone must follow, as it
    // releases Temp.
    EXPECT_EQ(p.Src, &p.Temp);
    EXPECT_EQ(p.Src->Bpp, 24);
    EXPECT_EQ(p.Dst, img.get());
    EXPECT_EQ(img->Bpp, 24);
    EXPECT_EQ(p.SrcCount, 3);
    ASSERT_EQ(Outcome([&] { ImgDone(p); }), NoError);
    EXPECT_FALSE(ImgValid(&p.Temp));
}

TEST_F(ImgFramework, MissingDestinationCannotInitialise)
{
    TestImg img(2, 2, 24);
    ImgOpInfo info;
    ImgInfo(info, opFlipV);
    ImgOpPair p;
    EXPECT_EQ(Outcome([&] { ImgInitEx(info, p, img.get(), 2, 2, nullptr); }), (Code{ecImage, 6}));
}

// ------------------------------------------------------------ flip, remap, swap

class ImgEveryDepth : public ImageTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ImgEveryDepth, FlipReversesTheRowsAndTwiceIsTheIdentity)
{
    TestImg img(kW, kH, GetParam());
    FillColours(img);
    std::vector<uint8_t> before(img.q.Data, img.q.Data + img.bytes());
    // Rows are packed, so a row at 24 bits is 41 * 3 = 123 bytes.
    const int64_t row = int64_t{kW} * img->BytesPP;
    TestImg flipped;
    ASSERT_EQ(Outcome([&] { ImgFlipV(img.get(), flipped.get()); }), NoError);
    ASSERT_EQ(flipped->Bpp, GetParam());
    for (int r = 0; r < kH; ++r)
        EXPECT_EQ(std::memcmp(flipped.q.Data + r * row, before.data() + (kH - 1 - r) * row, row), 0) << r;
    // With five rows the middle one is its own mirror, so the in-place flip must cope with a row
    // that has no partner.
    ASSERT_EQ(Outcome([&] {
                  ImgFlipV(img.get(), img.get());
                  ImgFlipV(img.get(), img.get());
              }),
              NoError);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), img.q.Data));
}

TEST_P(ImgEveryDepth, RemapWithIdentityTablesIsTheIdentity)
{
    TestImg img(kW, kH, GetParam());
    FillColours(img);
    uint8_t tables[768];
    // Three tables of 256 entries lie one after the other, each mapping a value to itself.
    for (int i = 0; i < 768; ++i) tables[i] = static_cast<uint8_t>(i & 255);
    TestImg out;
    ASSERT_EQ(Outcome([&] { ImgRemap(img.get(), out.get(), tables); }), NoError);
    // 8 bits stay 8 bits; other depths give 24 bits with the colours widened.
    EXPECT_EQ(out->Bpp, GetParam() == 8 ? 8 : 24);
    for (int i = 0; i < kW * kH; ++i) EXPECT_EQ(GetRgb(out.q, i % kW, i / kW), GetRgb(img.q, i % kW, i / kW)) << i;
    if (GetParam() == 8) {
        EXPECT_EQ(std::memcmp(out.q.Data, img.q.Data, kW * kH), 0);
    }
}

// Red and blue have equal widths at every depth here, 5 bits each at 15 and 16, so the exchange
// loses nothing and a second one restores the colours. The first goes to a new image and the
// second runs in place.
TEST_P(ImgEveryDepth, SwapRBTwiceIsTheIdentity)
{
    TestImg img(kW, kH, GetParam());
    FillColours(img);
    TestImg once;
    ASSERT_EQ(Outcome([&] { ImgSwapRB(img.get(), once.get()); }), NoError);
    for (int i = 0; i < kW * kH; ++i) {
        const Rgb c = GetRgb(img.q, i % kW, i / kW);
        EXPECT_EQ(GetRgb(once.q, i % kW, i / kW), (Rgb{c.b, c.g, c.r})) << i;
    }
    ASSERT_EQ(Outcome([&] { ImgSwapRB(once.get(), once.get()); }), NoError);
    for (int i = 0; i < kW * kH; ++i) EXPECT_EQ(GetRgb(once.q, i % kW, i / kW), GetRgb(img.q, i % kW, i / kW)) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, ImgEveryDepth, ::testing::Values(8, 15, 16, 24, 32), test::CaseName{});

TEST_F(ImgRecord, FlipOfOneRowInPlaceChangesNothing)
{
    TestImg img(kW * kH, 1, 24);
    // All 205 pixels lie in a single row, so the column is i itself; FillColours would wrap at kW.
    for (int i = 0; i < kW * kH; ++i) PutRgb(img.q, i, 0, ColourOf(i));
    std::vector<uint8_t> before(img.q.Data, img.q.Data + img.bytes());
    ASSERT_EQ(Outcome([&] { ImgFlipV(img.get(), img.get()); }), NoError);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), img.q.Data));
}

TEST_F(ImgRecord, RemapAppliesRedGreenBlueTablesInThatOrder)
{
    TestImg img(1, 1, 24);
    PutRgb(img.q, 0, 0, {200, 100, 50});
    uint8_t tables[768];
    // The expected pixel follows from (200, 100, 50): red 255 - 200 = 55, green 100 / 2 = 50, blue
    // 7. Three different mappings make any mix-up of the tables visible, although 24-bit pixels
    // are stored blue first.
    for (int i = 0; i < 256; ++i) {
        tables[i] = static_cast<uint8_t>(255 - i);      // red inverted
        tables[256 + i] = static_cast<uint8_t>(i / 2);  // green halved
        tables[512 + i] = 7;                            // blue constant
    }
    ASSERT_EQ(Outcome([&] { ImgRemap(img.get(), img.get(), tables); }), NoError);
    EXPECT_EQ(GetRgb(img.q, 0, 0), (Rgb{55, 50, 7}));
}

TEST_F(ImgRecord, SwapOnEightBitsExchangesPaletteEntriesAndKeepsIndices)
{
    TestImg img(kW, kH, 8);
    FillColours(img);
    // The pixel bytes are only indices at this depth, so they must survive while the colours they
    // point to change.
    std::vector<uint8_t> indices(img.q.Data, img.q.Data + img.bytes());
    ASSERT_EQ(Outcome([&] { ImgSwapRB(img.get(), img.get()); }), NoError);
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), img.q.Data));
    EXPECT_EQ(GetRgb(img.q, 2, 0), (Rgb{0, 0, 255}));  // was red
}

// ------------------------------------------------------------ adjustments through the framework

TEST_F(ImgFramework, BrightnessOnEightBitsTouchesOnlyThePalette)
{
    TestImg img(kW, kH, 8);
    FillColours(img);
    std::vector<uint8_t> indices(img.q.Data, img.q.Data + img.bytes());
    ASSERT_EQ(Outcome([&] { ImgBrightness(img.get(), img.get(), 20, 20, 20); }), NoError);
    EXPECT_EQ(img->Bpp, 8);
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), img.q.Data));
    // Pixel 5 is the table colour (1, 2, 3), and 20 percent adds 20 * 255 / 100 = 51 to each
    // channel.
    EXPECT_EQ(GetRgb(img.q, 5 % kW, 5 / kW), (Rgb{52, 53, 54}));  // (1, 2, 3) + 51
}

TEST_F(ImgFramework, BrightnessOnFifteenBitsGivesTwentyFourBits)
{
    TestImg img(2, 1, 15);
    // These channels are multiples of 8, so 15 bits hold them exactly. Ten percent adds 25, giving
    // 105, 65 and 33, and 248 + 25 = 273 stops at 255.
    PutRgb(img.q, 0, 0, {80, 40, 8});
    PutRgb(img.q, 1, 0, {248, 248, 248});
    ASSERT_EQ(Outcome([&] { ImgBrightness(img.get(), img.get(), 10, 10, 10); }), NoError);
    EXPECT_EQ(img->Bpp, 24);
    EXPECT_EQ(img->BytesPP, 3);
    EXPECT_EQ(GetRgb(img.q, 0, 0), (Rgb{105, 65, 33}));
    EXPECT_EQ(GetRgb(img.q, 1, 0), (Rgb{255, 255, 255}));
}

}  // namespace
}  // namespace rix::test
