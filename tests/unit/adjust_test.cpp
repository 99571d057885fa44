// Tone adjustments: the channel tables of brightness, contrast, gamma and
// white balance, checked through whole images of every level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "image/adjust.h"
#include "image/image.h"
#include "image_test_support.h"

namespace rix::test {
namespace {

// A 256 x 1 24-bit image whose pixel i has red i, green 255 - i and blue
// (i * 7) mod 256, so that each channel runs through every level.
void Ramp(TestImg &img)
{
    // Pixel 40 is (40, 215, 24), since 280 mod 256 = 24. As 7 is odd, blue takes each of the 256
    // levels exactly once, in a scattered order.
    for (int i = 0; i < 256; ++i) PutRgb(img.q, i, 0, {i, 255 - i, (i * 7) & 255});
}

using Table = std::function<int(int)>;  // expected output level of an input level

// Applies op to a ramp and compares every channel of every pixel with the
// expected tables.
template <class Op>
void ExpectTables(Op op, const Table &red, const Table &green, const Table &blue)
{
    TestImg img(256, 1, 24);
    Ramp(img);
    // Source and target are the same image, so each table test also proves that the adjustment can
    // work in place.
    ASSERT_EQ(Outcome([&] { op(img.get(), img.get()); }), NoError);
    ASSERT_EQ(img->Bpp, 24);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = GetRgb(img.q, i, 0);
        // ASSERT leaves this helper at the first wrong level, so a bad table gives one message
        // instead of hundreds. Green is looked up at 255 - i because the ramp runs it backwards.
        ASSERT_EQ(c.r, red(i)) << "red level " << i;
        ASSERT_EQ(c.g, green(255 - i)) << "green level " << 255 - i;
        ASSERT_EQ(c.b, blue((i * 7) & 255)) << "blue level " << ((i * 7) & 255);
    }
}

const Table kSame = [](int i) { return i; };

using ToneBrightness = ImageTest;

TEST_F(ToneBrightness, ZeroCopiesTheImageAtItsOwnDepth)
{
    // 15 bits are chosen because a real change would turn the result into 24 bits, so the depth
    // alone shows that a plain copy was made.
    TestImg src(3, 2, 15, 0x42);
    TestImg dst;
    ASSERT_EQ(Outcome([&] { ImgBrightness(src.get(), dst.get(), 0, 0, 0); }), NoError);
    EXPECT_EQ(dst->Bpp, 15);
    // The sizes have to agree first, because memcmp reads src.bytes() bytes from both blocks.
    ASSERT_EQ(dst.bytes(), src.bytes());
    EXPECT_EQ(std::memcmp(dst.q.Data, src.q.Data, static_cast<size_t>(src.bytes())), 0);
}

TEST_F(ToneBrightness, FullRedMakesEveryRedLevelWhite)
{
    // 100 adds 255, so even level 0 reaches the top, while green and blue at 0 stay as they were.
    ExpectTables([](Qimg *s, Qimg *d) { ImgBrightness(s, d, 100, 0, 0); }, [](int) { return 255; }, kSame, kSame);
}

TEST_F(ToneBrightness, HalfAddsTrunc127AndSaturates)
{
    // 50 x 2.55 = 127.5, cut to 127: level 100 becomes 227, and every level from 128 up ends at
    // 255.
    const Table up = [](int i) { return std::min(i + 127, 255); };
    ExpectTables([](Qimg *s, Qimg *d) { ImgBrightness(s, d, 50, 50, 50); }, up, up, up);
}

TEST_F(ToneBrightness, NegativeSubtractsAndStopsAtBlack)
{
    // -50: Trunc(-127.5) = -127; -1: Trunc(-2.55) = -2.
    ExpectTables([](Qimg *s, Qimg *d) { ImgBrightness(s, d, -50, -1, 0); }, [](int i) { return std::max(i - 127, 0); },
                 [](int i) { return std::max(i - 2, 0); }, kSame);
}

TEST_F(ToneBrightness, ValuesBeyondTheRangeAreClamped)
{
    // Values far past the limits must give what 100 and -100 give: red all 255, green all 0.
    ExpectTables([](Qimg *s, Qimg *d) { ImgBrightness(s, d, 1000, -1000, 0); }, [](int) { return 255; },
                 [](int) { return 0; }, kSame);
}

using ToneContrast = ImageTest;

TEST_F(ToneContrast, FullSplitsAtTheMidpoint)
{
    // Level 127 falls to 0 and its neighbour 128 rises to 255.
    const Table split = [](int i) { return i < 128 ? 0 : 255; };
    ExpectTables([](Qimg *s, Qimg *d) { ImgContrast(s, d, 100, 100, 100); }, split, split, split);
}

TEST_F(ToneContrast, MinusFullMakesEveryLevelGrey)
{
    const Table grey = [](int) { return 128; };
    ExpectTables([](Qimg *s, Qimg *d) { ImgContrast(s, d, -100, -100, -100); }, grey, grey, grey);
}

// Hand-computed entries: for 50 the midpoint step c is 1, for 75 it is 3,
// for 90 it is 9.
struct ContrastEntry {
    int value, level, result;
};

// Calls ContrastCalc_ directly, without an image, and looks at one table entry per case.
class ContrastTable : public ImageTest, public ::testing::WithParamInterface<ContrastEntry> {};

TEST_P(ContrastTable, Entry)
{
    const ContrastEntry e = GetParam();
    uint8_t table[256];
    ContrastCalc_(e.value, table);
    EXPECT_EQ(table[e.level], e.result);
}

// Dark levels are measured from 127 and light ones from 128. At 50, level 200 gives 200 + 1 + (72
// x 50) div 100 = 237, and level 0 gives 0 - 1 - 63, held at 0. At -50 the levels move inwards but
// do not cross the middle: 128 stays 128 instead of reaching 127.
INSTANTIATE_TEST_SUITE_P(
    Hand, ContrastTable,
    ::testing::Values(ContrastEntry{50, 0, 0}, ContrastEntry{50, 100, 86},  // 100 - 1 - 1350 div 100
                      ContrastEntry{50, 127, 126}, ContrastEntry{50, 128, 129}, ContrastEntry{50, 200, 237},
                      ContrastEntry{50, 255, 255}, ContrastEntry{-50, 0, 64},  // 0 + 1 + 6350 div 100
                      ContrastEntry{-50, 127, 128}, ContrastEntry{-50, 128, 128}, ContrastEntry{-50, 255, 191},
                      ContrastEntry{-50, 200, 163},  // 200 - 1 - 3600 div 100
                      ContrastEntry{75, 127, 124}, ContrastEntry{75, 128, 131}, ContrastEntry{90, 127, 118},
                      ContrastEntry{90, 128, 137}, ContrastEntry{90, 120, 105},  // 120 - 9 - 630 div 100
                      ContrastEntry{0, 77, 77}),
    test::CaseName{});

TEST_F(ToneContrast, EightBitImagesChangeOnlyTheirPalette)
{
    TestImg img(2, 1, 8);
    // The last argument is the palette entry of the pixel. Entries 3 and 9 are neither equal nor
    // in sequence, so renumbered indices would show in the data bytes.
    PutRgb(img.q, 0, 0, {100, 200, 127}, 3);
    PutRgb(img.q, 1, 0, {128, 0, 255}, 9);
    TestImg dst;
    ASSERT_EQ(Outcome([&] { ImgContrast(img.get(), dst.get(), 50, 50, 50); }), NoError);
    ASSERT_EQ(dst->Bpp, 8);
    EXPECT_EQ(dst.q.Data[0], 3);
    EXPECT_EQ(dst.q.Data[1], 9);
    // The same figures as in the hand-computed cases for 50: 100 gives 86, 200 gives 237 and 127
    // gives 126.
    EXPECT_EQ(GetRgb(dst.q, 0, 0), (Rgb{86, 237, 126}));
    EXPECT_EQ(GetRgb(dst.q, 1, 0), (Rgb{129, 0, 255}));
    EXPECT_EQ(GetRgb(img.q, 0, 0), (Rgb{100, 200, 127}));  // the source keeps its palette
}

using ToneGamma = ImageTest;

TEST_F(ToneGamma, OneLeavesEveryLevel)
{
    ExpectTables([](Qimg *s, Qimg *d) { ImgGamma(s, d, 1, 1, 1); }, kSame, kSame, kSame);
}

TEST_F(ToneGamma, TwoMaps64To128)
{
    uint8_t table[256];
    // An output level is 255 x (level / 255) to the power 1 / gamma, rounded to the nearest:
    // 127.75 becomes 128 and 64.25 becomes 64. Values above 1 therefore brighten and values below
    // 1 darken.
    GammaCalc_(2.0, table);
    EXPECT_EQ(table[64], 128);  // 255 x sqrt(64 / 255) = 127.75
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    GammaCalc_(0.5, table);
    EXPECT_EQ(table[128], 64);  // 255 x (128 / 255)^2 = 64.25
}

TEST_F(ToneGamma, EndsAreFixedForTheExtremes)
{
    // The two ends of the range: 0.01 raises to the power 100 and 5 takes the fifth root.
    for (double g : {0.01, 5.0}) {
        uint8_t table[256];
        GammaCalc_(g, table);
        EXPECT_EQ(table[0], 0) << g;
        EXPECT_EQ(table[255], 255) << g;
        // Equal neighbours are allowed, because a steep or flat curve rounds many levels to the
        // same value; only a fall is wrong.
        for (int i = 1; i < 256; ++i) EXPECT_LE(table[i - 1], table[i]) << g << " at " << i;
    }
}

TEST_F(ToneGamma, ValuesAreClampedToTheirRange)
{
    uint8_t five[256], small[256];
    GammaCalc_(5.0, five);
    GammaCalc_(0.01, small);
    // 50 must act as 5 and 0.0001 as 0.01, while 1 leaves blue alone.
    ExpectTables([](Qimg *s, Qimg *d) { ImgGamma(s, d, 50, 0.0001, 1); }, [&](int i) { return five[i]; },
                 [&](int i) { return small[i]; }, kSame);
}

// Zero and 100 in every channel both mean "no change": the image is copied
// at its own depth.
TEST_F(ToneGamma, ZeroOrHundredEverywhereCopies)
{
    // Both values lie outside 0.01 to 5, so they have to be recognised before clamping; clamped, 0
    // would act as 0.01 and 100 as 5.
    for (double v : {0.0, 100.0}) {
        TestImg src(2, 2, 16, 0x5C);
        TestImg dst;
        ASSERT_EQ(Outcome([&] { ImgGamma(src.get(), dst.get(), v, v, v); }), NoError);
        EXPECT_EQ(dst->Bpp, 16) << v;
        EXPECT_EQ(std::memcmp(dst.q.Data, src.q.Data, static_cast<size_t>(src.bytes())), 0) << v;
    }
}

using ToneWhiteBalance = ImageTest;

TEST_F(ToneWhiteBalance, AllWhiteCopies)
{
    TestImg src(2, 2, 32, 0x21);
    TestImg dst;
    // With white at 255 in each channel every factor is 255 / 255 = 1 and the darkening (765 -
    // 765) / 9 = 0, so nothing is left to do.
    ASSERT_EQ(Outcome([&] { ImgWhiteBalance(src.get(), dst.get(), 255, 255, 255); }), NoError);
    EXPECT_EQ(dst->Bpp, 32);
    EXPECT_EQ(std::memcmp(dst.q.Data, src.q.Data, static_cast<size_t>(src.bytes())), 0);
}

// (255, 255, 128): blue is amplified by 255 / 128 and everything darkened by
// h = 127 / 9 = 14.11.
TEST_F(ToneWhiteBalance, WeakBlueIsDoubledAndAllDarkened)
{
    // 127 = 765 - (255 + 255 + 128), the amount by which the three levels fall short of full
    // white.
    const double h = 127.0 / 9;
    const Table redGreen = [&](int i) { return static_cast<int>(std::max(i - h, 0.0)); };
    // The cap at 255 comes before h is taken off, so the brightest blue is 255 - 14.11 = 240.89,
    // cut to 240.
    const Table blue = [&](int i) { return static_cast<int>(std::max(std::min(i * 255.0 / 128, 255.0) - h, 0.0)); };
    ExpectTables([](Qimg *s, Qimg *d) { ImgWhiteBalance(s, d, 255, 255, 128); }, redGreen, redGreen, blue);
    uint8_t r[256], g[256], b[256];
    WhiteBalanceCalc_(255, 255, 128, r, g, b);
    EXPECT_EQ(b[64], 113);  // 127.5 - 14.11
    EXPECT_EQ(b[128], 240);
    EXPECT_EQ(r[255], 240);
    // 100 - 14.11 = 85.89 is cut, not rounded; level 14 lies just below h and stops at 0.
    EXPECT_EQ(r[100], 85);
    EXPECT_EQ(r[14], 0);
}

TEST_F(ToneWhiteBalance, ZeroLevelIsTakenAsOne)
{
    // (1, 255, 255): h = (765 - 511) / 9 = 28.22; red i becomes 255 i - h.
    const Table darker = [](int i) { return static_cast<int>(std::max(i - 254.0 / 9, 0.0)); };
    // Taking 0 as 1 avoids a division by zero. The factor 255 lifts every red level from 1 up to
    // the cap, and 255 - 28.22 = 226.78 is cut to 226.
    ExpectTables([](Qimg *s, Qimg *d) { ImgWhiteBalance(s, d, 0, 255, 255); }, [](int i) { return i == 0 ? 0 : 226; },
                 darker, darker);
}

using ImgAdjust = ImageTest;

// A 15-bit source is worked on at 24 bits and the result stays 24-bit.
TEST_F(ImgAdjust, ShallowSourcesGiveTwentyFourBits)
{
    TestImg src(1, 1, 15);
    PutRgb(src.q, 0, 0, {80, 160, 240});
    TestImg dst;
    // Full negative contrast sends every level to 128, so the expected colour is exact whatever
    // 15-bit storage did to 80, 160 and 240.
    ASSERT_EQ(Outcome([&] { ImgContrast(src.get(), dst.get(), -100, -100, -100); }), NoError);
    EXPECT_EQ(dst->Bpp, 24);
    EXPECT_EQ(GetRgb(dst.q, 0, 0), (Rgb{128, 128, 128}));
    EXPECT_EQ(src->Bpp, 15);
}

TEST_F(ImgAdjust, BadImagesAreRefused)
{
    TestImg empty;
    TestImg dst;
    // An image without pixels gives detail 2, a null pointer 6. When the source is empty and the
    // target null, as in the ImgContrast call, the null pointer is the one reported.
    EXPECT_EQ(Outcome([&] { ImgBrightness(empty.get(), dst.get(), 5, 5, 5); }), (Code{ecImage, 2}));
    EXPECT_EQ(Outcome([&] { ImgGamma(nullptr, dst.get(), 2, 2, 2); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgWhiteBalance(empty.get(), dst.get(), 1, 2, 3); }), (Code{ecImage, 2}));
    EXPECT_EQ(Outcome([&] { ImgContrast(empty.get(), nullptr, 5, 5, 5); }), (Code{ecImage, 6}));
    // "No change" still needs an image to copy.
    EXPECT_EQ(Outcome([&] { ImgBrightness(empty.get(), dst.get(), 0, 0, 0); }), (Code{ecImage, 2}));
    // None of the refused calls may leave a usable image behind in the target.
    EXPECT_FALSE(ImgValid(dst.get()));
}

}  // namespace
}  // namespace rix::test
