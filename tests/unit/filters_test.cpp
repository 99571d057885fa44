// The 3 x 3 filters, deinterlacing and frame averaging, on small images with
// hand-computed results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/filters.h"
#include "image/image.h"
#include "image_test_support.h"

namespace rix::test {
namespace {

using FilterFn = void (*)(Qimg *, Qimg *);

struct FilterCase {
    const char *name;
    FilterFn fn;
    int flat;  // result on a flat image of level 100
};

const FilterCase kFilters[] = {{"Soften", ImgSoften, 100},
                               {"Sharpen", ImgSharpen, 100},
                               {"FindEdges", ImgFindEdges, 0},
                               {"EdgeEnhance", ImgEdgeEnhance, 100}};

class EveryFilter : public ImageTest, public ::testing::WithParamInterface<FilterCase> {};

// A flat image is unchanged by soften, sharpen and edge enhance and becomes
// black under find edges; a 15-bit source gives a 24-bit result.
TEST_P(EveryFilter, FlatImage)
{
    TestImg img(5, 4, 15);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) PutRgb(img.q, x, y, {96, 96, 96});
    ASSERT_EQ(Outcome([&] { GetParam().fn(img.get(), img.get()); }), NoError);
    ASSERT_EQ(img->Bpp, 24);
    const int want = GetParam().flat == 0 ? 0 : 96;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(GetRgb(img.q, x, y), (Rgb{want, want, want})) << x << "," << y;
}

// Images narrower or lower than three pixels are left as they are, at their
// own depth.
TEST_P(EveryFilter, ImagesBelowThreePixelsStayUnchanged)
{
    for (const auto &[w, h] : std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {5, 2}, {5, 1}, {1, 1}, {2, 2}}) {
        TestImg img(w, h, 16);
        for (int i = 0; i < w * h; ++i) PutRgb(img.q, i % w, i / w, {i * 40 & 255, 255 - i * 8, 16});
        std::vector<uint8_t> before(img.q.Data, img.q.Data + img.bytes());
        ASSERT_EQ(Outcome([&] { GetParam().fn(img.get(), img.get()); }), NoError);
        EXPECT_EQ(img->Bpp, 16);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), img.q.Data)) << w << "x" << h;
        TestImg dst;
        ASSERT_EQ(Outcome([&] { GetParam().fn(img.get(), dst.get()); }), NoError);
        ASSERT_EQ(dst.bytes(), img.bytes());
        EXPECT_EQ(std::memcmp(dst.q.Data, img.q.Data, before.size()), 0) << w << "x" << h;
    }
}

// Writing into another image gives the same result as in place and leaves
// the source alone.
TEST_P(EveryFilter, SeparateDestinationMatchesInPlace)
{
    TestImg a(6, 5, 24), b(6, 5, 24);
    for (int i = 0; i < 30; ++i) {
        const Rgb c{(i * 37) & 255, (i * 91 + 13) & 255, (255 - i * 11) & 255};
        PutRgb(a.q, i % 6, i / 6, c);
        PutRgb(b.q, i % 6, i / 6, c);
    }
    std::vector<uint8_t> source(a.q.Data, a.q.Data + a.bytes());
    TestImg out;
    ASSERT_EQ(Outcome([&] {
                  GetParam().fn(a.get(), out.get());
                  GetParam().fn(b.get(), b.get());
              }),
              NoError);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), a.q.Data));
    ASSERT_EQ(out.bytes(), b.bytes());
    EXPECT_EQ(std::memcmp(out.q.Data, b.q.Data, static_cast<size_t>(b.bytes())), 0);
}

TEST_P(EveryFilter, BadImagesAreRefused)
{
    TestImg empty, dst;
    EXPECT_EQ(Outcome([&] { GetParam().fn(nullptr, dst.get()); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { GetParam().fn(empty.get(), dst.get()); }), (Code{ecImage, 2}));
    TestImg img(4, 4, 24);
    EXPECT_EQ(Outcome([&] { GetParam().fn(img.get(), nullptr); }), (Code{ecImage, 6}));
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryFilter, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<FilterCase> &tp) { return tp.param.name; });

// A 5 x 5 image of level bg with one pixel of level spot at (2, 2), in every
// channel.  Besides the spot, (2, 1) sees it below its centre and (1, 1)
// below to its right; (2, 0) and the corners see only bg.
struct SpotCase {
    const char *name;
    FilterFn fn;
    int bg, spot;
    int atSpot, above, diagonal, far;
};

class FilterSpot : public ImageTest, public ::testing::WithParamInterface<SpotCase> {};

TEST_P(FilterSpot, HandComputed)
{
    const SpotCase &c = GetParam();
    TestImg img(5, 5, 24);
    for (int i = 0; i < 25; ++i) PutRgb(img.q, i % 5, i / 5, {c.bg, c.bg, c.bg});
    PutRgb(img.q, 2, 2, {c.spot, c.spot, c.spot});
    ASSERT_EQ(Outcome([&] { c.fn(img.get(), img.get()); }), NoError);
    auto level = [&](int x, int y) { return GetRgb(img.q, x, y).g; };
    EXPECT_EQ(level(2, 2), c.atSpot);
    EXPECT_EQ(level(2, 1), c.above);
    EXPECT_EQ(level(2, 3), c.above);
    EXPECT_EQ(level(1, 2), c.above);
    EXPECT_EQ(level(1, 1), c.diagonal);
    EXPECT_EQ(level(3, 3), c.diagonal);
    EXPECT_EQ(level(2, 0), c.far);
    EXPECT_EQ(level(0, 0), c.far);
    EXPECT_EQ(level(4, 4), c.far);
    EXPECT_EQ(GetRgb(img.q, 2, 2), (Rgb{c.atSpot, c.atSpot, c.atSpot}));
}

INSTANTIATE_TEST_SUITE_P(Kernels, FilterSpot,
                         ::testing::Values(
                             // (8 x 160) >> 4; 160 >> 4.
                             SpotCase{"Soften", ImgSoften, 0, 160, 80, 10, 10, 0},
                             // 8 x 120 - 4 x 100 = 560 >> 2; 800 - 300 - 120 = 380 >> 2; the corner coefficient is 0.
                             SpotCase{"Sharpen", ImgSharpen, 100, 120, 140, 95, 100, 100},
                             // 16 x 80 - 1600 < 0; 1600 - 1200 - 3 x 80 - 100 = 60; 1600 - 1500 - 80 = 20.
                             SpotCase{"FindEdges", ImgFindEdges, 100, 80, 0, 60, 20, 0},
                             // 16 x 120 - 1200 = 720 >> 2; 1600 - 1000 - 240 = 360 >> 2; 1600 - 1100 - 120 = 380 >> 2.
                             SpotCase{"EdgeEnhance", ImgEdgeEnhance, 100, 120, 180, 90, 95, 100}),
                         [](const ::testing::TestParamInfo<SpotCase> &tp) { return tp.param.name; });

using ImgFilters = ImageTest;

// At the border the pixel itself stands in for the missing neighbours: a
// bright corner of a 4 x 3 image counts three times in its own sum.
TEST_F(ImgFilters, BorderRepeatsTheEdgePixel)
{
    TestImg img(4, 3, 24);
    PutRgb(img.q, 0, 0, {160, 160, 160});
    ASSERT_EQ(Outcome([&] { ImgSoften(img.get(), img.get()); }), NoError);
    // (0, 0): above 160 + 160 + 0, current 160 + 8 x 160 + 0: 1760 >> 4.
    EXPECT_EQ(GetRgb(img.q, 0, 0).r, 110);
    EXPECT_EQ(GetRgb(img.q, 1, 0).r, 20);  // 160 above-left + 160 left
    EXPECT_EQ(GetRgb(img.q, 0, 1).r, 20);  // 160 above-left + 160 above
    EXPECT_EQ(GetRgb(img.q, 1, 1).r, 10);
    EXPECT_EQ(GetRgb(img.q, 2, 0).r, 0);
    EXPECT_EQ(GetRgb(img.q, 3, 2).r, 0);
}

// Each channel is filtered on its own.
TEST_F(ImgFilters, ChannelsDoNotMix)
{
    TestImg img(3, 3, 24);
    for (int i = 0; i < 9; ++i) PutRgb(img.q, i % 3, i / 3, {0, 200, 50});
    PutRgb(img.q, 1, 1, {160, 200, 50});
    ASSERT_EQ(Outcome([&] { ImgSoften(img.get(), img.get()); }), NoError);
    EXPECT_EQ(GetRgb(img.q, 1, 1), (Rgb{80, 200, 50}));
    EXPECT_EQ(GetRgb(img.q, 0, 0), (Rgb{10, 200, 50}));
    EXPECT_EQ(GetRgb(img.q, 2, 1), (Rgb{10, 200, 50}));
}

// ------------------------------------------------------------ deinterlace

// A 2 x 5 24-bit image whose row r has level rows[r] everywhere.
void Rows(TestImg &img, const std::vector<int> &rows)
{
    for (int y = 0; y < img->Height; ++y)
        for (int x = 0; x < img->Width; ++x) PutRgb(img.q, x, y, {rows[y], rows[y], rows[y]});
}
std::vector<int> RowLevels(const Qimg &img)
{
    std::vector<int> v;
    for (int y = 0; y < img.Height; ++y) v.push_back(GetRgb(img, 1, y).b);
    return v;
}

struct DeinterlaceCase {
    const char *name;
    std::vector<int> rows;
    bool keepEven, duplicate;
    std::vector<int> want;
};

class DeinterlaceRows : public ImageTest, public ::testing::WithParamInterface<DeinterlaceCase> {};

TEST_P(DeinterlaceRows, RebuildsTheOtherRows)
{
    const DeinterlaceCase &c = GetParam();
    TestImg img(2, static_cast<int32_t>(c.rows.size()), 24);
    Rows(img, c.rows);
    ASSERT_EQ(Outcome([&] { ImgDeinterlace(img.get(), img.get(), c.keepEven, c.duplicate); }), NoError);
    EXPECT_EQ(RowLevels(img.q), c.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeinterlaceRows,
                         ::testing::Values(
                             // Rows 1 and 3 average their neighbours (151 div 2 = 75).
                             DeinterlaceCase{"EvenAverage", {0, 100, 50, 100, 101}, true, false, {0, 25, 50, 75, 101}},
                             DeinterlaceCase{"EvenDuplicate", {0, 100, 50, 100, 101}, true, true, {0, 0, 50, 50, 101}},
                             // The last rebuilt row has no kept row below: a copy of the one above.
                             DeinterlaceCase{"EvenAverageLastRow", {0, 9, 50, 9}, true, false, {0, 25, 50, 50}},
                             // Row 0 copies row 1; row 2 averages rows 1 and 3; row 4 copies row 3.
                             DeinterlaceCase{"OddAverage", {0, 10, 50, 21, 101}, false, false, {10, 10, 15, 21, 21}},
                             DeinterlaceCase{"OddDuplicate", {0, 10, 50, 21, 101}, false, true, {10, 10, 10, 21, 21}},
                             // A single row has nothing to take row 0 from: it stays.
                             DeinterlaceCase{"OddOneRow", {77}, false, false, {77}},
                             DeinterlaceCase{"EvenOneRow", {77}, true, false, {77}}),
                         [](const ::testing::TestParamInfo<DeinterlaceCase> &tp) { return tp.param.name; });

TEST_F(ImgFilters, DeinterlaceDuplicateKeepsTheDepthAndAveragingGivesTwentyFourBits)
{
    TestImg pal(2, 3, 8);
    for (int i = 0; i < 6; ++i) PutRgb(pal.q, i % 2, i / 2, {i * 10, 0, 0}, i);
    TestImg dup, avg;
    ASSERT_EQ(Outcome([&] {
                  ImgDeinterlace(pal.get(), dup.get(), true, true);
                  ImgDeinterlace(pal.get(), avg.get(), true, false);
              }),
              NoError);
    ASSERT_EQ(dup->Bpp, 8);
    const uint8_t wantIdx[6] = {0, 1, 0, 1, 4, 5};
    EXPECT_EQ(std::memcmp(dup.q.Data, wantIdx, 6), 0);
    EXPECT_EQ(std::memcmp(dup.q.Palette, pal.q.Palette, 768), 0);
    ASSERT_EQ(avg->Bpp, 24);
    EXPECT_EQ(GetRgb(avg.q, 0, 1), (Rgb{20, 0, 0}));  // (0 + 40) div 2
    EXPECT_EQ(GetRgb(avg.q, 1, 1), (Rgb{30, 0, 0}));  // (10 + 50) div 2
    TestImg wide(3, 4, 15);
    ASSERT_EQ(Outcome([&] { ImgDeinterlace(wide.get(), wide.get(), false, true); }), NoError);
    EXPECT_EQ(wide->Bpp, 15);
}

TEST_F(ImgFilters, DeinterlaceRefusesBadImages)
{
    TestImg empty;
    EXPECT_EQ(Outcome([&] { ImgDeinterlace(nullptr, empty.get(), true, true); }), (Code{ecImage, 6}));
    EXPECT_EQ(Outcome([&] { ImgDeinterlace(empty.get(), empty.get(), true, false); }), (Code{ecImage, 2}));
}

// ------------------------------------------------------------ averaging

class ImgAverageAcc : public ImageTest {
protected:
    void SetUp() override
    {
        ImgAverageClear();
        ImageTest::SetUp();
    }
    void TearDown() override
    {
        ImgAverageClear();
        ImageTest::TearDown();
    }
};

TEST_F(ImgAverageAcc, OfTenAndTwentyOneIsFifteen)
{
    TestImg a(3, 2, 24, 10), b(3, 2, 24, 21), out;
    ASSERT_EQ(Outcome([&] {
                  ImgAverage(a.get());
                  ImgAverage(b.get());
                  ImgAverageGet(out.get());
              }),
              NoError);
    ASSERT_EQ(out->Bpp, 24);
    ASSERT_EQ(out->Width, 3);
    ASSERT_EQ(out->Height, 2);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(out.q.Data[i], 15) << i;
}

// Every depth adds its pixels as 8-bit channels (15/16 bits with zero low
// bits, 8 bits through the palette, 32 bits without the fourth byte).
TEST_F(ImgAverageAcc, AddsEveryDepthAsEightBitChannels)
{
    TestImg p8(1, 1, 8), p15(1, 1, 15), p16(1, 1, 16), p24(1, 1, 24), p32(1, 1, 32), out;
    PutRgb(p8.q, 0, 0, {200, 100, 50}, 7);
    PutRgb(p15.q, 0, 0, {255, 255, 255});  // 248 each
    PutRgb(p16.q, 0, 0, {255, 255, 255});  // 248, 252, 248
    PutRgb(p24.q, 0, 0, {1, 2, 3});
    PutRgb(p32.q, 0, 0, {9, 9, 9});
    p32.q.Data[3] = 0xFF;
    ASSERT_EQ(Outcome([&] {
                  for (Qimg *q : {p8.get(), p15.get(), p16.get(), p24.get(), p32.get()}) ImgAverage(q);
                  ImgAverageGet(out.get());
              }),
              NoError);
    // red (200 + 248 + 248 + 1 + 9) div 5, green (100 + 248 + 252 + 2 + 9) div 5, blue (50 + 248 + 248 + 3 + 9) div 5
    EXPECT_EQ(GetRgb(out.q, 0, 0), (Rgb{141, 122, 111}));
}

TEST_F(ImgAverageAcc, AnotherSizeIsOutOfRangeAndTheSumsStay)
{
    TestImg a(2, 2, 24, 30), b(2, 3, 24, 90), out;
    ASSERT_EQ(Outcome([&] { ImgAverage(a.get()); }), NoError);
    EXPECT_EQ(Outcome([&] { ImgAverage(b.get()); }), (Code{ecGeneral, 1}));
    ASSERT_EQ(Outcome([&] { ImgAverageGet(out.get()); }), NoError);
    EXPECT_EQ(out->Height, 2);
    EXPECT_EQ(out.q.Data[0], 30);
    // Getting leaves the accumulator active.
    ASSERT_EQ(Outcome([&] { ImgAverageGet(out.get()); }), NoError);
}

TEST_F(ImgAverageAcc, GetWithoutImagesIsAnImageFault)
{
    TestImg out;
    EXPECT_EQ(Outcome([&] { ImgAverageGet(out.get()); }), (Code{ecImage, 2147483647}));
    TestImg a(1, 1, 24);
    ASSERT_EQ(Outcome([&] {
                  ImgAverage(a.get());
                  ImgAverageClear();
              }),
              NoError);
    EXPECT_EQ(Outcome([&] { ImgAverageGet(out.get()); }), (Code{ecImage, 2147483647}));
    EXPECT_FALSE(ImgValid(out.get()));
}

TEST_F(ImgAverageAcc, BadImagesAreRefused)
{
    TestImg empty;
    EXPECT_EQ(Outcome([&] { ImgAverage(nullptr); }), (Code{ecImage, 2}));
    EXPECT_EQ(Outcome([&] { ImgAverage(empty.get()); }), (Code{ecImage, 2}));
    TestImg a(1, 1, 24);
    ASSERT_EQ(Outcome([&] { ImgAverage(a.get()); }), NoError);
    EXPECT_EQ(Outcome([&] { ImgAverageGet(nullptr); }), (Code{ecImage, 6}));
}

// A failing routine further out releases the blocks made since its frame
// opened, the accumulator's among them: the next image starts afresh.
TEST_F(ImgAverageAcc, ReleasedByAnOuterFailureStartsAfresh)
{
    TestImg small(2, 2, 24, 40), large(4, 4, 24, 8), out;
    EXPECT_EQ(Outcome([&] {
                  ImgAverage(small.get());
                  ErrRaise(ecGeneral, 2, 1);
              }),
              (Code{ecGeneral, 2}));
    ASSERT_EQ(Outcome([&] {
                  ImgAverage(large.get());
                  ImgAverageGet(out.get());
              }),
              NoError);
    EXPECT_EQ(out->Width, 4);
    EXPECT_EQ(out.q.Data[0], 8);
}

}  // namespace
}  // namespace rix::test
