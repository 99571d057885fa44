// The palette optimiser: histogram cells, box splitting, the inverse map and
// its cached lookups, the three remapping methods and the state block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/utils.h"
#include "image/image.h"
#include "image/palette.h"
#include "test_support.h"

using namespace rix;

namespace {

// A tracked image freed at the end of the test.
struct TestImg {
    // Zeroed, so that a default TestImg can serve as an empty destination and its destructor hands
    // ImgFree a cleared record even if no image was ever made.
    Qimg q{};
    TestImg() = default;
    TestImg(int32_t w, int32_t h, int32_t bpp) { _imgalloc_(&q, w, h, "palette_test.img", 1, bpp); }
    ~TestImg() { ImgFree(&q); }
    // Two copies would share one Data pointer, and both destructors would free it.
    TestImg(const TestImg &) = delete;
    TestImg &operator=(const TestImg &) = delete;
    // Rows lie packed without padding, so the offset is (y * Width + x) * BytesPP. The 64-bit
    // factor keeps the product from overflowing. Coordinates are not checked.
    uint8_t *px(int32_t x, int32_t y) { return q.Data + (int64_t{y} * q.Width + x) * q.BytesPP; }
    // Writes whole bytes, blue first, so it fits only images of 3 or 4 bytes per pixel. On a
    // 2-byte image the third byte would spill into the next pixel.
    void Set(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b)
    {
        uint8_t *p = px(x, y);
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        if (q.BytesPP == 4) p[3] = 0;
    }
    std::vector<uint8_t> Bytes() const
    {
        return std::vector<uint8_t>(q.Data, q.Data + int64_t{q.Width} * q.Height * q.BytesPP);
    }
};

// A 24-bit pixel list as a one-row image.
void FillRow(TestImg &img, const std::vector<std::array<int32_t, 3>> &rgb)
{
    // The image must be at least as wide as the list is long, because Set does not check x.
    for (size_t i = 0; i < rgb.size(); ++i) img.Set(static_cast<int32_t>(i), 0, rgb[i][0], rgb[i][1], rgb[i][2]);
}

// Palettes store blue, green, red. This turns entry i around so that the expectations can be
// written as red, green, blue.
std::array<int32_t, 3> Entry(const uint8_t *palette, int32_t i)
{
    return {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]};
}

// A photo-like picture: smooth gradients, two shapes and mild noise.
void MakePicture(TestImg &img, uint32_t seed)
{
    const int32_t w = img.q.Width, h = img.q.Height;
    uint32_t s = seed;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same picture on every
            // run. The noise takes the top byte because the low bits of such a generator repeat
            // after a short period.
            s = s * 1664525u + 1013904223u;
            const int32_t noise = static_cast<int32_t>((s >> 24) % 13) - 6;
            int32_t r = 40 + 180 * x / w, g = 30 + 150 * y / h, b = 200 - 120 * (x + y) / (w + h);
            const int32_t dx = x - w / 3, dy = y - h / 2;
            // A disc of radius h / 4 around (w / 3, h / 2), compared by squares to stay in
            // integers. The rectangle below is tested later and so wins where the two overlap.
            if (dx * dx + dy * dy < (h / 4) * (h / 4)) {
                r = 230 - y;
                g = 120 + x / 4;
                b = 40;
            }
            if (x > 2 * w / 3 && y > h / 5 && y < h / 2) {
                r = 20 + x / 8;
                g = 60;
                b = 150 + y / 2;
            }
            // Blue gets the noise with the opposite sign, so the noise shifts the hue as well as
            // the brightness and spreads the picture over more histogram cells.
            img.Set(x, y, std::clamp(r + noise, 0, 255), std::clamp(g + noise, 0, 255), std::clamp(b - noise, 0, 255));
        }
}

class PalTest : public ::testing::Test {
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so it spans both
    // PalInit and PalDone.
    test::ErrorScope errors;
    void SetUp() override { PalInit(); }
    void TearDown() override { PalDone(); }
    // Fetches the block anew on each call. It is valid only between PalInit and PalDone, since
    // PalStateBlock returns null outside that span.
    PalState &Q() { return *PalStateBlock(); }
    // Count, reduce and remap one image.
    void CountReduce(const Qimg *img, int32_t n)
    {
        // Afterwards Cube holds palette indices in place of counts. PalRemap may follow, but
        // counting another image raises an error until PalClearVars or PalInit has reset the
        // block.
        PalCountColors(img);
        PalReduce(n);
    }
};

// ------------------------------------------------------------- cells

struct CellCase {
    int32_t r, g, b, cell;
};
// A cell number is (r >> 2) + 64 * (g >> 2) + 4096 * (b >> 2). For (252, 0, 7) that is 63 + 0 +
// 4096 * 1, and white gives 64^3 - 1 = 262143, the last cell.
class PalCellIndex : public ::testing::TestWithParam<CellCase> {};
TEST_P(PalCellIndex, TakesTheTopSixBitsRedFirst)
{
    const CellCase &c = GetParam();
    EXPECT_EQ(CellIndex(c.r, c.g, c.b), c.cell);
}
INSTANTIATE_TEST_SUITE_P(Colours, PalCellIndex,
                         ::testing::Values(CellCase{0, 0, 0, 0}, CellCase{3, 3, 3, 0}, CellCase{4, 0, 0, 1},
                                           CellCase{0, 4, 0, 64}, CellCase{0, 0, 4, 4096},
                                           CellCase{255, 255, 255, 262143}, CellCase{252, 0, 7, 63 + 4096}),
                         test::CaseName{});

// Doubling a 5-bit value v equals widening it to v << 3 and dropping the low two bits. A 15- or
// 16-bit pixel therefore falls into the cell of its 24-bit widening, which the PalDepths
// comparisons need.
TEST(PalCellIndex, FifteenAndSixteenBitWordsDoubleTheirFiveBitChannels)
{
    // A 15-bit white pixel lies in the cell (62, 62, 62); a 16-bit one keeps
    // its 6-bit green: (62, 63, 62).
    EXPECT_EQ(CellIndex15(0x7FFF), 62 + 64 * 62 + 4096 * 62);
    EXPECT_EQ(CellIndex16(0xFFFF), 62 + 64 * 63 + 4096 * 62);
    EXPECT_EQ(CellIndex15(1u << 10), 2);      // red 1
    EXPECT_EQ(CellIndex15(1u << 5), 2 * 64);  // green 1
    EXPECT_EQ(CellIndex16(1u << 5), 64);      // green 1 of 6 bits
    EXPECT_EQ(CellIndex16(1u), 2 * 4096);     // blue 1
}

// ------------------------------------------------------------ tables

TEST_F(PalTest, CorrectionMapZeroesTheDarkestFourValues)
{
    // The map takes 8-bit values. Those below 4 have a six-bit value of 0, so they become pure
    // black, while the three larger values checked here pass through unchanged.
    SetCorrectionMap(Q());
    for (int32_t v = 0; v < 4; ++v) EXPECT_EQ(Q().CorrMap[v], 0) << v;
    EXPECT_EQ(Q().CorrMap[4], 4);
    EXPECT_EQ(Q().CorrMap[252], 252);
    EXPECT_EQ(Q().CorrMap[255], 255);
}

// factor is the share in sixteenths, error the colour difference and value the expected entry. An
// error e is found at index 256 + e, so the cases reach both ends, -256 and 256.
struct ErrCase {
    int32_t factor, error, value;
};
class PalErrTable : public ::testing::TestWithParam<ErrCase> {};
TEST_P(PalErrTable, AttenuatesAndIsOdd)
{
    const ErrCase &c = GetParam();
    ErrTable t{};
    _MakeErrTable(c.factor, t);
    EXPECT_EQ(t[static_cast<size_t>(256 + c.error)], c.value);
    EXPECT_EQ(t[static_cast<size_t>(256 - c.error)], -c.value);
}
INSTANTIATE_TEST_SUITE_P(Ranges, PalErrTable,
                         ::testing::Values(ErrCase{7, 0, 0}, ErrCase{7, 16, 7}, ErrCase{7, 19, 8},  // 8.3125
                                           ErrCase{1, 8, 0},                                        // 0.5 to even
                                           ErrCase{3, 8, 2},                                        // 1.5 to even
                                           ErrCase{5, 8, 2},                                        // 2.5 to even
                                           ErrCase{7, 20, 0}, ErrCase{7, 23, 1},  // RoundEven(1.75) div 2
                                           ErrCase{7, 38, 4},                     // RoundEven(8.3125) div 2
                                           ErrCase{7, 57, 2},                     // RoundEven(8.3125) div 4
                                           ErrCase{7, 58, 0}, ErrCase{7, 255, 0}, ErrCase{7, 256, 0}),
                         test::CaseName{});

// 64 levels times 256 make the 16384 entries of a 128 x 128 matrix, so each threshold is equally
// frequent and a dithered area keeps its average.
TEST(PalDitherMatrix, HoldsSixtyFourLevelsTwoHundredFiftySixTimesEach)
{
    int32_t counts[256] = {};
    for (uint8_t v : DitherMatrix) ++counts[v];
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t v = static_cast<int32_t>(RoundEven(k * 255.0 / 63.0));
        EXPECT_EQ(counts[v], 256) << "level " << k;
        // Clearing each level once it is checked lets the last loop show that the matrix holds no
        // value outside the 64 levels.
        counts[v] = 0;
    }
    for (int32_t v = 0; v < 256; ++v) EXPECT_EQ(counts[v], 0) << "value " << v;
}

TEST(PalDitherMatrix, FirstRowBeginsWithTheFixedThresholds)
{
    const uint8_t first[16] = {0, 166, 93, 20, 69, 158, 28, 61, 251, 93, 162, 206, 125, 190, 36, 130};
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(DitherMatrix[static_cast<size_t>(x)], first[x]) << x;
}

TEST(PalDitherMatrix, NeighbouringCellsDifferWidely)
{
    // In levels: random cells differ by 21.3 on average; a dispersed order
    // much more, and hardly ever by one or two levels.
    const auto level = [](int32_t y, int32_t x) {
        // Turns a stored value back into its level 0 to 63: 166 gives (166 * 63 + 127) / 255 = 41.
        // The coordinates wrap at 128, so the seams between repeated tiles are measured as well.
        return (DitherMatrix[static_cast<size_t>((y % 128) * 128 + x % 128)] * 63 + 127) / 255;
    };
    int64_t sum = 0, close = 0, pairs = 0;
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x)
            for (const int32_t d : {std::abs(level(y, x) - level(y, x + 1)), std::abs(level(y, x) - level(y + 1, x))}) {
                sum += d;
                close += d <= 2;
                ++pairs;
            }
    // Each cell is compared with its right and lower neighbours, 32768 pairs in all. Fewer than
    // one pair in a hundred may differ by two levels or less.
    EXPECT_GT(static_cast<double>(sum) / static_cast<double>(pairs), 28.0);
    EXPECT_LT(close * 100, pairs);
    // Any aligned 8 x 8 window apart from the first row's averages mid-level.
    for (int32_t by = 1; by < 16; ++by)
        for (int32_t bx = 0; bx < 16; ++bx) {
            int32_t s = 0;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x) s += level(8 * by + y, 8 * bx + x);
            // 31.5 is the mean of the levels 0 to 63. A window far from it would make that patch
            // of a flat area visibly lighter or darker.
            EXPECT_NEAR(s / 64.0, 31.5, 2.0) << by << "," << bx;
        }
}

// ------------------------------------------------------------ counting

TEST_F(PalTest, CountingStoresPixelsMinusOneAndSaturates)
{
    // Both (200, 100, 50) and (201, 102, 51) shift down to (50, 25, 12), so they share a cell. A
    // stored 0 means one pixel, and PalEmpty means none.
    TestImg img(4, 1, 24);
    FillRow(img, {{200, 100, 50}, {201, 102, 51}, {0, 0, 0}, {200, 100, 50}});
    PalCountColors(&img.q);
    EXPECT_EQ(Q().Cube[CellIndex(200, 100, 50)], 2);  // three pixels in one cell
    EXPECT_EQ(Q().Cube[0], 0);
    EXPECT_EQ(Q().Cube[1], PalEmpty);
    // A second count adds to what the cells already hold. The one black pixel lifts this cell to
    // the limit, and the third count must leave it there instead of running over.
    Q().Cube[0] = PalSaturated - 1;
    PalCountColors(&img.q);
    EXPECT_EQ(Q().Cube[0], PalSaturated);
    PalCountColors(&img.q);
    EXPECT_EQ(Q().Cube[0], PalSaturated);
}

TEST_F(PalTest, Count8AddsTheIndexCountsToThePaletteColoursCell)
{
    TestImg img(5, 1, 8);
    std::memset(img.q.Palette, 0, sizeof img.q.Palette);
    for (int32_t i : {5, 6}) {  // two entries of one colour
        img.q.Palette[3 * i] = 50;
        img.q.Palette[3 * i + 1] = 100;
        img.q.Palette[3 * i + 2] = 200;
    }
    const uint8_t idx[5] = {5, 6, 5, 6, 5};
    std::memcpy(img.q.Data, idx, 5);
    PalCountColors(&img.q);
    EXPECT_EQ(Q().Cube[CellIndex(200, 100, 50)], 4);
    EXPECT_EQ(Q().Cube[0], PalEmpty);  // entry 0 is black but unused
    // Five pixels are added in one step to a cell that is 2 below the limit, so the sum itself
    // must be capped.
    Q().Cube[CellIndex(200, 100, 50)] = PalSaturated - 2;
    PalCountColors(&img.q);
    EXPECT_EQ(Q().Cube[CellIndex(200, 100, 50)], PalSaturated);
}

TEST_F(PalTest, OtherDepthsAddNothing)
{
    TestImg img(2, 2, 16);
    std::memset(img.q.Data, 0, 8);
    // The pixels stay allocated and only the depth is changed to an unsupported one. Counting
    // ignores such an image without an error, whereas PalRemap raises one for it.
    img.q.Bpp = 12;
    PalCountColors(&img.q);
    EXPECT_TRUE(ErrNone());
    EXPECT_TRUE(std::all_of(std::begin(Q().Cube), std::end(Q().Cube), [](int32_t c) { return c == PalEmpty; }));
}

// ------------------------------------------------------------ reduction

TEST_F(PalTest, FewColoursEachGetTheirOwnEntryInCellOrderWithTheDarkestFirst)
{
    // 199 bright colours at blue 0 and one dark colour, whose cell comes last.
    std::vector<std::array<int32_t, 3>> colours;
    // Red runs from 40 to 236 and green from 40 to 52, all multiples of 4, so the six-bit cells
    // lose nothing. Red is the lowest part of the cell number, hence ascending k means ascending
    // cells.
    for (int32_t k = 0; k < 199; ++k) colours.push_back({4 * (k % 50 + 10), 4 * (k / 50 + 10), 0});
    colours.push_back({4, 4, 4});
    TestImg img(200, 1, 24);
    FillRow(img, colours);
    // 200 colours are fewer than the 256 allowed, so each used cell gets its own entry and no
    // averaging blurs the exact comparisons.
    CountReduce(&img.q, 256);
    EXPECT_EQ(Q().ColorCount, 200);
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{4, 4, 4}));
    EXPECT_EQ(Entry(Q().Palette, 199), colours[0]);  // exchanged with the darkest
    for (int32_t k = 1; k < 199; ++k) EXPECT_EQ(Entry(Q().Palette, k), colours[static_cast<size_t>(k)]) << k;
    for (int32_t k = 200; k < 256; ++k) EXPECT_EQ(Entry(Q().Palette, k), (std::array<int32_t, 3>{255, 255, 255})) << k;
    // The exchange must reach the map as well as the palette. Otherwise the cells of the two
    // colours would point at each other's entry.
    EXPECT_EQ(Q().Cube[CellIndex(4, 4, 4)], 0);
    EXPECT_EQ(Q().Cube[CellIndex(40, 40, 0)], 199);
}

TEST_F(PalTest, OneColourGivesItsCorrectedSixBitColourAndWhite)
{
    // Each channel becomes 4 * (v >> 2): 130 gives 4 * 32 = 128, 7 gives 4 and 2 gives 0. The
    // unused entries stay white.
    TestImg img(3, 3, 24);
    for (int32_t i = 0; i < 9; ++i) img.Set(i % 3, i / 3, 130, 7, 2);
    CountReduce(&img.q, 256);
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{128, 4, 0}));
    for (int32_t k = 1; k < 256; ++k) EXPECT_EQ(Entry(Q().Palette, k), (std::array<int32_t, 3>{255, 255, 255})) << k;
}

TEST_F(PalTest, HalfBlackHalfWhiteToTwoColours)
{
    TestImg img(4, 2, 24);
    for (int32_t x = 0; x < 4; ++x) {
        img.Set(x, 0, 0, 0, 0);
        img.Set(x, 1, 255, 255, 255);
    }
    CountReduce(&img.q, 2);
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{0, 0, 0}));
    // White comes back as 252 because the highest six-bit value is 63 and 4 * 63 = 252.
    EXPECT_EQ(Entry(Q().Palette, 1), (std::array<int32_t, 3>{252, 252, 252}));
}

TEST_F(PalTest, SplittingSeparatesDarkFromBrightOnTheGreenAxis)
{
    // Four grey levels three times each; green carries the largest weight, so
    // the first split halves green at 31.
    TestImg img(12, 1, 24);
    // In six bits these are 0, 2, 63 and 61. Four colours for two entries force one split, and
    // each half is then shrunk to the values that occur: 0 to 2 with mean 1, and 61 to 63 with
    // mean 62.
    const int32_t greys[4] = {0, 8, 252, 244};
    for (int32_t i = 0; i < 12; ++i) img.Set(i, 0, greys[i % 4], greys[i % 4], greys[i % 4]);
    CountReduce(&img.q, 2);
    ASSERT_EQ(Q().BoxCount, 2);
    const PalBox &dark = Q().Boxes[0], &bright = Q().Boxes[1];
    EXPECT_EQ(dark.GLo, 0);
    EXPECT_EQ(dark.GHi, 2);
    EXPECT_EQ(dark.RHi, 2);
    EXPECT_EQ(bright.GLo, 61);
    EXPECT_EQ(bright.GHi, 63);
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{4, 4, 4}));        // 4 x 1.0
    EXPECT_EQ(Entry(Q().Palette, 1), (std::array<int32_t, 3>{248, 248, 248}));  // 4 x 62.0
    for (int32_t k = 2; k < 256; ++k) EXPECT_EQ(Entry(Q().Palette, k), (std::array<int32_t, 3>{255, 255, 255}));
}

TEST_F(PalTest, AnAxisWithoutExtentIsNeverSplit)
{
    // Eight greens seen once each: every variance is 0, red and blue have no
    // extent, so all splits go to green and no palette entry is wasted on an
    // empty box.
    const int32_t greens[8] = {0, 9, 18, 27, 36, 45, 54, 63};
    // Variance is weighted by the stored count, which is 0 for a colour seen once, so the extent
    // must decide. The lower half of a split keeps its index and the upper half becomes the newest
    // box: 36 to 63 is box 1, 18 to 27 box 2 and 9 box 3.
    TestImg img(8, 1, 24);
    for (int32_t i = 0; i < 8; ++i) img.Set(i, 0, 80, 4 * greens[i], 80);
    CountReduce(&img.q, 4);
    ASSERT_EQ(Q().BoxCount, 4);
    // Splits: 0..63 at 31, then 0..27 at 13, then 0..9 at 4.
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{80, 0, 80}));
    EXPECT_EQ(Entry(Q().Palette, 1), (std::array<int32_t, 3>{80, 198, 80}));  // 4 x 49.5
    EXPECT_EQ(Entry(Q().Palette, 2), (std::array<int32_t, 3>{80, 90, 80}));   // 4 x 22.5
    EXPECT_EQ(Entry(Q().Palette, 3), (std::array<int32_t, 3>{80, 36, 80}));
    for (int32_t i = 0; i < Q().BoxCount; ++i) {
        EXPECT_LE(Q().Boxes[i].RLo, Q().Boxes[i].RHi);
        EXPECT_LE(Q().Boxes[i].GLo, Q().Boxes[i].GHi);
    }
}

TEST_F(PalTest, BoxesPartitionTheCountedColours)
{
    TestImg img(64, 48, 24);
    MakePicture(img, 7);
    PalCountColors(&img.q);
    // PalReduce overwrites the counts with indices, so they must be copied first to know later
    // which cells were in use.
    std::vector<int32_t> histogram(std::begin(Q().Cube), std::end(Q().Cube));
    PalReduce(16);
    ASSERT_EQ(Q().BoxCount, 16);
    for (int32_t k = 16; k < 256; ++k) EXPECT_EQ(Entry(Q().Palette, k), (std::array<int32_t, 3>{255, 255, 255}));
    EXPECT_EQ(PalNearest(Q().Palette, 0, 0, 0, 16), 0);
    // SetDarkColorFirst exchanged the values 0 and dark (the darkest box).
    int32_t dark = -1;
    for (int32_t cell = 0; cell < PalCells; ++cell) {
        if (histogram[static_cast<size_t>(cell)] == PalEmpty) continue;
        // Takes the cell number apart again: red is in the low six bits, green in the next six and
        // blue above them.
        const int32_t r = cell & 63, g = (cell >> 6) & 63, b = cell >> 12;
        int32_t owner = -1, owners = 0;
        for (int32_t i = 0; i < Q().BoxCount; ++i) {
            const PalBox &x = Q().Boxes[i];
            if (r >= x.RLo && r <= x.RHi && g >= x.GLo && g <= x.GHi && b >= x.BLo && b <= x.BHi) {
                owner = i;
                ++owners;
            }
        }
        // Two owners would mean overlapping boxes, and none would mean that shrinking had cut off
        // a counted colour.
        ASSERT_EQ(owners, 1) << cell;
        // The first used cell of box 0 reveals which index was exchanged with 0. If dark is 5, the
        // cells of box 0 hold 5, those of box 5 hold 0 and the others hold their own box number.
        // If dark is 0, nothing moved.
        if (owner == 0 && dark < 0) dark = Q().Cube[cell];
        const int32_t want = owner == 0 ? dark : (owner == dark ? 0 : owner);
        EXPECT_EQ(Q().Cube[cell], want) << cell;
    }
}

TEST_F(PalTest, ShrinkBoxVarianceStaysExactForLargeCounts)
{
    // Two cells of 100000 pixels at green 0 and 63: mean 31.5 rounds to 32.
    Q().Cube[CellIndex(0, 0, 0)] = 99999;
    Q().Cube[CellIndex(0, 252, 0)] = 99999;
    PalBox box{};
    box.RHi = box.GHi = box.BHi = 63;
    ShrinkBox(Q(), box);
    EXPECT_EQ(box.RLo, 0);
    EXPECT_EQ(box.RHi, 0);
    EXPECT_EQ(box.GLo, 0);
    EXPECT_EQ(box.GHi, 63);
    EXPECT_EQ(box.BHi, 0);
    // Size uses the extent after shrinking, 63 - 0 on green. Red and blue have shrunk to a single
    // value and cannot contribute.
    EXPECT_EQ(box.Size, 63 * 63 * 121);
    EXPECT_EQ(box.MidG, 31);
    EXPECT_EQ(box.VarR, 0.0);
    // The distances from the rounded mean 32 are 32 and 31, squared 1024 and 961, and the weight
    // is the stored 99999. The sum is about 6.9e11, far beyond 32 bits, but a double still holds
    // it exactly, so EXPECT_EQ is justified.
    EXPECT_EQ(box.VarG, 99999.0 * 1024 * 3481 + 99999.0 * 961 * 3481);
}

TEST_F(PalTest, BoxColourRoundsPlainAndTruncatesCorrected)
{
    // The corrected colour is read through CorrMap, so the map must be filled before CalcBoxColor
    // is called with true.
    SetCorrectionMap(Q());
    Q().Cube[CellIndex(4, 0, 0)] = 0;  // R6 = 1, one pixel
    Q().Cube[CellIndex(8, 0, 0)] = 0;  // R6 = 2, one pixel
    PalBox box{};
    box.RHi = box.GHi = box.BHi = 63;
    // CalcBoxColor writes blue, green, red, so index 2 is red. The plain form returns six-bit
    // values and the corrected form 8-bit ones.
    int32_t bgr[3];
    CalcBoxColor(Q(), box, false, bgr);
    EXPECT_EQ(bgr[2], 2);  // RoundEven(1.5)
    CalcBoxColor(Q(), box, true, bgr);
    EXPECT_EQ(bgr[2], 6);  // map[Trunc(4 x 1.5)]
    Q().Cube[CellIndex(8, 0, 0)] = PalEmpty;
    Q().Cube[0] = 0;  // R6 = 0 and 1: mean 0.5
    CalcBoxColor(Q(), box, false, bgr);
    EXPECT_EQ(bgr[2], 0);
    CalcBoxColor(Q(), box, true, bgr);
    EXPECT_EQ(bgr[2], 0);  // map[2] = 0
    // With all cells empty there is no pixel to average, and the result must be black instead of a
    // division by zero.
    PalClearVars();
    CalcBoxColor(Q(), box, true, bgr);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0);
}

TEST_F(PalTest, SetDarkColorFirstExchangesEntriesAndCells)
{
    std::memset(Q().Palette, 255, sizeof Q().Palette);
    // The state is set by hand so that the exchange runs without PalReduce: four entries, of which
    // only number 3 is dark, and one cell each for the indices 0, 3 and 2.
    Q().Target = 4;
    std::memset(Q().Palette + 9, 10, 3);  // entry 3: (10, 10, 10)
    Q().Cube[5] = 0;
    Q().Cube[6] = 3;
    Q().Cube[7] = 2;
    SetDarkColorFirst(Q());
    EXPECT_EQ(Entry(Q().Palette, 0), (std::array<int32_t, 3>{10, 10, 10}));
    EXPECT_EQ(Entry(Q().Palette, 3), (std::array<int32_t, 3>{255, 255, 255}));
    EXPECT_EQ(Q().Cube[5], 3);
    EXPECT_EQ(Q().Cube[6], 0);
    // An index that takes no part in the exchange must stay as it is.
    EXPECT_EQ(Q().Cube[7], 2);
}

// ------------------------------------------------------------ remapping

// The palette black, red, green, blue (indices 0..3 in cell order).
class PalRemapTest : public PalTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first because it creates the state block that CountReduce
        // fills. The image may go at the end of this function, as the palette and the map live in
        // the block.
        PalTest::SetUp();
        TestImg img(4, 1, 24);
        FillRow(img, {{0, 0, 0}, {252, 0, 0}, {0, 100, 0}, {0, 0, 252}});
        CountReduce(&img.q, 256);
    }
};

TEST_F(PalRemapTest, NearestColourWeighsGreenMostAndKeepsTheLowerIndexOnTies)
{
    ASSERT_EQ(Entry(Q().Palette, 2), (std::array<int32_t, 3>{0, 100, 0}));
    // For (0, 60, 200) the plain squared distance to green (0, 100, 0) is 1600 + 40000 = 41600 and
    // to blue (0, 0, 252) it is 3600 + 2704 = 6304, so only the channel weights can make green
    // win. (0, 50, 0) is 50 away from both black and green, and the lower index 0 is kept.
    TestImg src(5, 1, 24), dst;
    // (0, 60, 200): green's weight picks entry 2 where plain distance picks 3.
    // (0, 50, 0): black and green are equally far.
    FillRow(src, {{0, 60, 200}, {0, 50, 0}, {150, 60, 0}, {0, 0, 252}, {1, 1, 1}});
    PalRemap(&src.q, &dst.q, rmNearest);
    ASSERT_TRUE(ErrNone());
    ASSERT_EQ(dst.q.Bpp, 8);
    ASSERT_EQ(dst.q.Width, 5);
    const uint8_t want[5] = {2, 0, 1, 3, 0};
    EXPECT_EQ(std::vector<uint8_t>(dst.q.Data, dst.q.Data + 5), std::vector<uint8_t>(want, want + 5));
    EXPECT_EQ(0, std::memcmp(dst.q.Palette, Q().Palette, 768));
    EXPECT_EQ(Q().Cube[CellIndex(0, 60, 200)], 2);  // cached
    // The last argument limits the search to the first four entries, leaving out the white filler.
    EXPECT_EQ(PalNearest(Q().Palette, 0, 60, 200, 4), 2);
}

TEST_F(PalRemapTest, EightBitSourcesMapTheirPaletteEntries)
{
    TestImg src(3, 1, 8), dst;
    std::memset(src.q.Palette, 0, 768);
    const uint8_t e0[3] = {200, 60, 0};  // blue, green, red of (0, 60, 200)
    const uint8_t e1[3] = {0, 0, 252};
    std::memcpy(src.q.Palette, e0, 3);
    std::memcpy(src.q.Palette + 3, e1, 3);
    const uint8_t idx[3] = {1, 0, 1};
    std::memcpy(src.q.Data, idx, 3);
    // The kinds must agree here even though entry 0, (0, 60, 200), is not a palette colour. The
    // destination is passed in again with the result of the previous round.
    for (const int32_t kind : {rmNearest, rmDitherLite, rmDitherHeavy}) {
        PalRemap(&src.q, &dst.q, kind);
        EXPECT_EQ(dst.q.Data[0], 1);
        EXPECT_EQ(dst.q.Data[1], 2);
        EXPECT_EQ(dst.q.Data[2], 1);
    }
}

class PalOtherKinds : public PalRemapTest, public ::testing::WithParamInterface<int32_t> {};
TEST_P(PalOtherKinds, LeaveTheDestinationUntouched)
{
    TestImg src(2, 2, 24), dst(2, 2, 24);
    std::memset(src.q.Data, 90, 12);
    std::memset(dst.q.Data, 17, 12);
    // A shallow copy of the record. Comparing it afterwards also covers the Data pointer, so a
    // destination that was freed and allocated again would be noticed.
    const Qimg before = dst.q;
    PalRemap(&src.q, &dst.q, GetParam());
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(0, std::memcmp(&before, &dst.q, sizeof(Qimg)));
    EXPECT_TRUE(std::all_of(dst.q.Data, dst.q.Data + 12, [](uint8_t v) { return v == 17; }));
}
INSTANTIATE_TEST_SUITE_P(Kinds, PalOtherKinds, ::testing::Values(-1, 3, 100), test::CaseName{});

TEST_F(PalRemapTest, LightDitheringThresholdsHalfwayColoursByTheMatrix)
{
    // Palette black and (252, 252, 252); grey 126 is equally far from both
    // (index 0), and is shifted to 2 x D x 126 div 255, which lands on white
    // exactly when D >= 129.
    PalClearVars();
    TestImg bw(2, 1, 24);
    FillRow(bw, {{0, 0, 0}, {255, 255, 255}});
    CountReduce(&bw.q, 256);
    // 130 columns run past the 128 of the matrix, so its horizontal repetition is covered as well.
    TestImg src(130, 3, 24), dst;
    std::memset(src.q.Data, 126, 130 * 3 * 3);
    PalRemap(&src.q, &dst.q, rmDitherLite);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 130; ++x) {
            // The matrix has no value between 125 and 130. These two shift the grey to 252 * 125
            // div 255 = 123 and 252 * 130 div 255 = 128, which lie in the different cells 30 and
            // 32, so a cached lookup cannot mix up the two outcomes.
            const int32_t d = DitherMatrix[static_cast<size_t>(y * 128 + x % 128)];
            EXPECT_EQ(dst.q.Data[y * 130 + x], d >= 129 ? 1 : 0) << x << "," << y;
        }
}

TEST_F(PalRemapTest, FlatPaletteColoursStayFlatWhenDithered)
{
    TestImg src(9, 7, 24), dst;
    // The colour equals entry 2 exactly. With error diffusion the difference is therefore 0 at
    // each pixel and nothing is passed on.
    for (int32_t i = 0; i < 63; ++i) src.Set(i % 9, i / 9, 0, 100, 0);
    for (const int32_t kind : {rmDitherLite, rmDitherHeavy}) {
        PalRemap(&src.q, &dst.q, kind);
        EXPECT_TRUE(std::all_of(dst.q.Data, dst.q.Data + 63, [](uint8_t v) { return v == 2; })) << kind;
    }
}

// Error diffusion written the plain way: the errors are added into a copy of
// the source pixels themselves.
std::vector<uint8_t> HeavyInPlace(PalState &q, const Qimg &src)
{
    // Serves as the reference for PalRemap with rmDitherHeavy. It works on a copy of the pixels
    // and returns one index per pixel.
    const int32_t w = src.Width, h = src.Height, bpp = src.BytesPP;
    std::vector<uint8_t> px(src.Data, src.Data + int64_t{w} * h * bpp), out(static_cast<size_t>(w) * h);
    ErrTable t1, t3, t5, t7;
    _MakeErrTable(1, t1);
    _MakeErrTable(3, t3);
    _MakeErrTable(5, t5);
    _MakeErrTable(7, t7);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * bpp];
            // PalLookup may fill empty cells of the map, so its answers can depend on what was
            // looked up earlier. Pixels must be visited in the same order as in PalRemap, row by
            // row from the left.
            const int32_t i = PalLookup(q, p[2], p[1], p[0]);
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i);
            // The first pixel of each even row gets its index but spreads no error. The expected
            // output depends on this exception.
            if (x == 0 && y % 2 == 0) continue;
            for (int32_t c = 0; c < 3; ++c) {
                // Lies between -255 and 255, so e + 256 stays within the table.
                const int32_t e = p[c] - q.Palette[3 * i + c];
                const auto add = [&](int32_t xx, int32_t yy, const ErrTable &t) {
                    uint8_t &v = px[(static_cast<size_t>(yy) * w + xx) * bpp + c];
                    // Each addition is clamped at once, not just the final sum. The order in which
                    // errors arrive at a pixel therefore matters: 250 + 10 - 10 ends at 245, while
                    // 250 - 10 + 10 ends at 250.
                    v = static_cast<uint8_t>(std::clamp(v + t[static_cast<size_t>(e + 256)], 0, 255));
                };
                // The weights are 7/16 to the right, then 3/16, 5/16 and 1/16 to the lower left,
                // below and lower right. Shares that would leave the image are dropped, not passed
                // to another neighbour.
                if (x + 1 < w) add(x + 1, y, t7);
                if (y + 1 < h) {
                    if (x > 0) add(x - 1, y + 1, t3);
                    add(x, y + 1, t5);
                    if (x + 1 < w) add(x + 1, y + 1, t1);
                }
            }
        }
    return out;
}

class PalHeavyMend : public PalTest, public ::testing::WithParamInterface<int32_t> {};
TEST_P(PalHeavyMend, MatchesInPlaceDiffusionAndKeepsTheSource)
{
    TestImg pic(160, 120, 24);
    MakePicture(pic, 12345);
    // The same colours are stored at the depth under test, so 24 and 32 bits go through the same
    // comparison.
    TestImg src(160, 120, GetParam());
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const uint8_t *p = pic.px(x, y);
            src.Set(x, y, p[2], p[1], p[0]);
        }
    PalCountColors(&src.q);
    PalReduce(64);  // few colours: large errors to diffuse
    // Remapping adds indices to empty cells. The map is saved here and put back before each
    // further run, or a later run would start with a fuller cache and could choose other indices.
    const std::vector<int32_t> map(std::begin(Q().Cube), std::end(Q().Cube));
    const std::vector<uint8_t> original = src.Bytes();
    TestImg dst;
    PalRemap(&src.q, &dst.q, rmDitherHeavy);
    ASSERT_TRUE(ErrNone());
    // The errors must be kept apart from the source, unlike in HeavyInPlace, which changes its own
    // copy.
    EXPECT_EQ(src.Bytes(), original);
    std::copy(map.begin(), map.end(), Q().Cube);  // the same cache to start from
    const std::vector<uint8_t> want = HeavyInPlace(Q(), src.q);
    EXPECT_EQ(std::vector<uint8_t>(dst.q.Data, dst.q.Data + 160 * 120), want);
    // The dithering did something: more distinct indices than nearest colour.
    std::copy(map.begin(), map.end(), Q().Cube);
    TestImg plain;
    PalRemap(&src.q, &plain.q, rmNearest);
    EXPECT_NE(std::vector<uint8_t>(plain.q.Data, plain.q.Data + 160 * 120), want);
}
INSTANTIATE_TEST_SUITE_P(Depths, PalHeavyMend, ::testing::Values(24, 32), test::CaseName{});

// Every depth goes through the same pipeline: 15- and 16-bit pictures as
// their widened 24-bit pictures, 32-bit ones as their first three bytes.
struct DepthCase {
    int32_t bpp, kind;
};
// Not derived from PalTest, because ConvTo8bit creates and releases the state block itself.
// PalDone in TearDown only cleans up after a conversion that left one behind.
class PalDepths : public ::testing::TestWithParam<DepthCase> {
protected:
    test::ErrorScope errors;
    void TearDown() override { PalDone(); }
};
TEST_P(PalDepths, GiveTheIndicesOfTheirTwentyFourBitPicture)
{
    const DepthCase &c = GetParam();
    TestImg pic(40, 30, 24);
    MakePicture(pic, 99);
    TestImg src(40, 30, c.bpp), wide(40, 30, 24);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const uint8_t *p = pic.px(x, y);
            uint8_t *s = src.px(x, y), *w = wide.px(x, y);
            uint32_t v = 0;
            if (c.bpp == 15) {
                // Five bits per channel with red on top: (200, 100, 50) packs to 25 << 10 | 12 <<
                // 5 | 6 = 25990. The wide picture gets what survives, (200, 96, 48).
                v = ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
                w[0] = static_cast<uint8_t>(p[0] & 0xF8);
                w[1] = static_cast<uint8_t>(p[1] & 0xF8);
                w[2] = static_cast<uint8_t>(p[2] & 0xF8);
            } else if (c.bpp == 16) {
                // Green keeps six bits here: (200, 100, 50) packs to 25 << 11 | 25 << 5 | 6 =
                // 52006, and the wide pixel is (200, 100, 48).
                v = ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3);
                w[0] = static_cast<uint8_t>(p[0] & 0xF8);
                w[1] = static_cast<uint8_t>(p[1] & 0xFC);
                w[2] = static_cast<uint8_t>(p[2] & 0xF8);
            } else {
                std::memcpy(s, p, 3);
                s[3] = 0;
                std::memcpy(w, p, 3);
            }
            if (c.bpp != 32) {
                // 15- and 16-bit words are stored with the low byte first.
                s[0] = static_cast<uint8_t>(v);
                s[1] = static_cast<uint8_t>(v >> 8);
            }
        }
    const std::vector<uint8_t> original = src.Bytes();
    TestImg got, want;
    ConvTo8bit(&src.q, &got.q, c.kind);
    ConvTo8bit(&wide.q, &want.q, c.kind);
    ASSERT_TRUE(ErrNone());
    ASSERT_EQ(got.q.Bpp, 8);
    EXPECT_EQ(got.Bytes(), want.Bytes());
    EXPECT_EQ(0, std::memcmp(got.q.Palette, want.q.Palette, 768));
    EXPECT_EQ(src.Bytes(), original);
    // The conversion must leave no state block, whichever kind was used.
    EXPECT_EQ(PalStateBlock(), nullptr);
}
INSTANTIATE_TEST_SUITE_P(AllKinds, PalDepths,
                         ::testing::Values(DepthCase{15, 0}, DepthCase{15, 1}, DepthCase{15, 2}, DepthCase{16, 0},
                                           DepthCase{16, 1}, DepthCase{16, 2}, DepthCase{32, 0}, DepthCase{32, 1},
                                           DepthCase{32, 2}),
                         test::CaseName{});

TEST(PalDepth8, EightBitPicturesCountAndMapAsTheirColours)
{
    test::ErrorScope errors;
    // A 24-bit picture reduced to 8 bits, then the 8-bit result reduced again
    // both as it is and as its 24-bit expansion.
    TestImg pic(48, 32, 24), eight;
    MakePicture(pic, 5);
    // This first pass only supplies an 8-bit picture with a realistic palette. The comparison is
    // between the two conversions that follow.
    ConvTo8bit(&pic.q, &eight.q, rmNearest);
    TestImg expanded;
    ImgConvBpp(&eight.q, &expanded.q, 24);
    TestImg a, b;
    ConvTo8bit(&eight.q, &a.q, rmNearest);
    ConvTo8bit(&expanded.q, &b.q, rmNearest);
    ASSERT_TRUE(ErrNone());
    // Counting and mapping through the palette must be equivalent to doing so pixel by pixel, down
    // to the order of the entries.
    EXPECT_EQ(a.Bytes(), b.Bytes());
    EXPECT_EQ(0, std::memcmp(a.q.Palette, b.q.Palette, 768));
}

TEST_F(PalRemapTest, SameRecordAsDestinationGivesTheSameIndices)
{
    TestImg pic(50, 40, 24);
    MakePicture(pic, 3);
    for (const int32_t kind : {rmNearest, rmDitherLite, rmDitherHeavy}) {
        // The block is still in its reduced state, from the fixture or from the previous kind, and
        // has to be cleared before it can count again.
        PalClearVars();
        CountReduce(&pic.q, 256);
        const std::vector<int32_t> map(std::begin(Q().Cube), std::end(Q().Cube));
        TestImg copy, separate;
        ImgCopy(&pic.q, &copy.q);
        PalRemap(&pic.q, &separate.q, kind);
        std::copy(map.begin(), map.end(), Q().Cube);
        // Source and destination are one record, so the old pixels must stay readable until the
        // last index has been computed, and only then may the 8-bit image replace them.
        PalRemap(&copy.q, &copy.q, kind);
        ASSERT_TRUE(ErrNone());
        EXPECT_EQ(copy.q.Bpp, 8);
        EXPECT_EQ(copy.Bytes(), separate.Bytes()) << kind;
    }
}

TEST(PalConvBpp, EightBitTargetsThroughTheDepthConversion)
{
    test::ErrorScope errors;
    TestImg pic(32, 24, 24);
    MakePicture(pic, 11);
    // Taken after pic exists. Both results of a round are freed at the end of the loop body, so
    // any surplus at the end is a block that a conversion left behind.
    const int32_t blocks = MemCount();
    for (const int32_t mode : {0, 1, 2}) {
        TestImg a, b;
        ImgConvBppEx(&pic.q, &a.q, 8, mode);
        // ImgConvBppEx has its own mode numbers: 1 selects error diffusion, 2 the matrix and 0 the
        // nearest colour.
        ConvTo8bit(&pic.q, &b.q, mode == 1 ? rmDitherHeavy : (mode == 2 ? rmDitherLite : rmNearest));
        ASSERT_TRUE(ErrNone());
        EXPECT_EQ(a.Bytes(), b.Bytes()) << mode;
    }
    EXPECT_EQ(MemCount(), blocks);
}

// ------------------------------------------------------ state and errors

TEST(PalState, OneTrackedBlockFromInitToDone)
{
    test::ErrorScope errors;
    const int32_t blocks = MemCount();
    PalInit();
    PalState *first = PalStateBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MemCount(), blocks + 1);
    // The newest block is the last entry of the list, so its index is MemCount() - 1.
    EXPECT_NE(MemEntryName(MemCount() - 1).find("PalOpt.PalInit.quantP"), std::string::npos);
    first->Cube[5] = 9;
    PalInit();  // kept, but cleared
    EXPECT_EQ(PalStateBlock(), first);
    EXPECT_EQ(first->Cube[5], PalEmpty);
    EXPECT_EQ(MemCount(), blocks + 1);
    PalDone();
    EXPECT_EQ(PalStateBlock(), nullptr);
    EXPECT_EQ(MemCount(), blocks);
}

TEST(PalState, ABlockReleasedByAnUnwindingFrameIsForgotten)
{
    test::ErrorScope errors;
    const int32_t blocks = MemCount();
    // The inner frame owns the block that PalInit allocates. The error unwinds that frame, which
    // releases the block, and TryMonitored stops the error so that the test can go on.
    TryMonitored([] {
        Monitored("palette_test.Unwind", [] {
            PalInit();
            ErrRaise(ecImage, 9, 1);
        });
    });
    EXPECT_EQ(ErrCategory(), ecImage);
    EXPECT_EQ(MemCount(), blocks);
    // The block was freed without PalDone, so the stored pointer must not be handed out any more.
    // A stale one would make the next PalInit clear freed memory.
    EXPECT_EQ(PalStateBlock(), nullptr);
    // The recorded error is dropped first, so that PalInit starts from a clean error state.
    test::ErrorScope::Reset();
    PalInit();
    ASSERT_NE(PalStateBlock(), nullptr);
    EXPECT_EQ(PalStateBlock()->Cube[0], PalEmpty);
    PalDone();
}

// The calls are lambdas without captures, which convert to plain function pointers. Each case
// therefore has to build its own images and state.
struct ErrorCase {
    const char *name;
    void (*call)();
    int32_t category, detail;
};

// Describes a 4 x 4 picture of 24 bits but owns no pixels. The size and depth are valid, so only
// the missing data can cause the error.
Qimg gNoPixels{0, 0, 4, 4, 3, 24, {}, 0};

// In this table detail 6 goes with a null image or a state block that is absent or in the wrong
// phase, and detail 2 with an image that has no pixels or an unsupported depth.
const ErrorCase kErrorCases[] = {
    {"CountNil",
     [] {
         PalInit();
         PalCountColors(nullptr);
     },
     7, 6},
    {"CountWithoutState",
     [] {
         // PalInit is left out on purpose. The test body calls PalDone beforehand, so no block
         // from elsewhere can be present.
         TestImg img(2, 2, 24);
         PalCountColors(&img.q);
     },
     7, 6},
    {"CountNoPixels",
     [] {
         PalInit();
         PalCountColors(&gNoPixels);
     },
     7, 2},
    {"ReduceWithoutState", [] { PalReduce(256); }, 7, 6},
    {"RemapNilSource",
     [] {
         PalInit();
         // Reducing an empty histogram is allowed. It brings the block into the phase PalRemap
         // requires, so the null source is the only thing left to object to.
         PalReduce(256);
         TestImg d;
         PalRemap(nullptr, &d.q, 0);
     },
     7, 6},
    {"RemapNilDestination",
     [] {
         PalInit();
         PalReduce(256);
         TestImg s(2, 2, 24);
         PalRemap(&s.q, nullptr, 0);
     },
     7, 6},
    {"RemapWithoutState",
     [] {
         TestImg s(2, 2, 24), d;
         PalRemap(&s.q, &d.q, 0);
     },
     7, 6},
    {"RemapBeforeReduce",
     [] {
         PalInit();
         TestImg s(2, 2, 24), d;
         // Cube still holds counts at this point, and PalRemap would read them as palette indices.
         PalRemap(&s.q, &d.q, 0);
     },
     7, 6},
    {"CountAfterReduce",
     [] {
         PalInit();
         PalReduce(256);
         TestImg s(2, 2, 24);
         // Adding counts to cells that now hold palette indices would corrupt the map, so the call
         // is refused.
         PalCountColors(&s.q);
     },
     7, 6},
    {"RemapNoPixels",
     [] {
         PalInit();
         PalReduce(256);
         TestImg d;
         PalRemap(&gNoPixels, &d.q, 2);
     },
     7, 2},
    {"RemapOtherDepth",
     [] {
         PalInit();
         PalReduce(256);
         TestImg s(2, 2, 16), d;
         // PalCountColors passes over this depth in silence, but a remap has to deliver a picture
         // and so raises an error.
         s.q.Bpp = 12;
         PalRemap(&s.q, &d.q, 0);
     },
     7, 2},
    {"ConvNil",
     [] {
         TestImg d;
         ConvTo8bit(nullptr, &d.q, 0);
     },
     7, 6},
    {"ConvOtherDepth",
     [] {
         TestImg s(2, 2, 16), d;
         std::memset(s.q.Data, 0, 8);
         s.q.Bpp = 12;
         ConvTo8bit(&s.q, &d.q, 0);
     },
     7, 2},
    {"ConvBppOtherDepth",
     [] {
         TestImg s(2, 2, 16), d;
         s.q.Bpp = 12;
         ImgConvBppEx(&s.q, &d.q, 8, 1);
     },
     7, 2},
    {"ConvBppNoPixels",
     [] {
         TestImg d;
         ImgConvBppEx(&gNoPixels, &d.q, 8, 0);
     },
     7, 2},
};

class PalErrors : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(PalErrors, RaiseTheImageErrorAndLeaveNoBlock)
{
    test::ErrorScope errors;
    // Removes any block left by another test, so that the cases without state really have none and
    // the block count below starts from a clean level.
    PalDone();
    const int32_t blocks = MemCount();
    const ErrorCase &c = GetParam();
    // Monitored gives the call a frame of its own to unwind, and TryMonitored keeps the error from
    // leaving the test, so that category and detail can be read afterwards.
    TryMonitored([&] { Monitored("palette_test.Call", [&] { c.call(); }); });
    EXPECT_EQ(ErrCategory(), c.category);
    EXPECT_EQ(ErrDetail(), c.detail);
    // The calls create images and often a state block before they fail. All of these must be gone,
    // although no case calls PalDone itself.
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(PalStateBlock(), nullptr);
    PalDone();
}
// The name field becomes the suffix of the test name, so the names in the table must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PalErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase> &p) { return std::string(p.param.name); });

}  // namespace
