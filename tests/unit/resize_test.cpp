// Resizing and compositing: nearest-pixel resizing, resampling with its
// averages, midpoint doublings and fraction passes, insertion with and
// without a transparent colour, and the fitting of a size into a box.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "image/image.h"
#include "image/resize.h"
#include "test_support.h"

using namespace rix;

namespace {

// Runs the resizing, inserting and box-fitting routines on images small enough to work out by
// hand, and compares ImgResample byte for byte with a plain model written here. The model counts
// in fixed point, where U stands for 1.0, so a step of 4/3 is 133333. Pixels are held by Img,
// whose destructor frees them when the test body ends; only then does the fixture's TearDown
// compare the number of tracked blocks with the number at the start. Calls that should fail run
// inside TryMonitored, and their error is read afterwards through ErrCategory and ErrDetail.
constexpr int64_t U = 100000;

// An image that frees itself.
struct Img {
    // Zeroed, so a default Img is an empty destination that the routine under test fills, and the
    // destructor can run on it whether or not that happened.
    Qimg q{};
    Img() = default;
    Img(int32_t w, int32_t h, int32_t bpp, uint8_t fill = 0)
    {
        _imgalloc_(&q, w, h, "Test.Resize.img", 1, bpp);
        // The size is multiplied in 64 bits, and BytesPP is read after the allocation has set it
        // from bpp.
        std::memset(q.Data, fill, static_cast<size_t>(int64_t{w} * h * q.BytesPP));
    }
    // A copy would hold the same Data pointer, and both destructors would free it.
    Img(const Img &) = delete;
    Img &operator=(const Img &) = delete;
    ~Img() { ImgFree(&q); }
    // Rows follow one another without padding, so a pixel's index is y * Width + x; the tests that
    // read Data directly rely on this too.
    uint8_t *At(int32_t x, int32_t y) { return q.Data + (int64_t{y} * q.Width + x) * q.BytesPP; }
    // Returns a copy, so a result taken before a call can be compared with the image after it. The
    // image must have pixels.
    std::vector<uint8_t> Bytes() const
    {
        return std::vector<uint8_t>(q.Data, q.Data + int64_t{q.Width} * q.Height * q.BytesPP);
    }
};

// A 24-bit image of w x h grey pixels (v, v, v).
void Grey24(Img &img, int32_t w, int32_t h, const std::vector<int> &values)
{
    // Allocates into img, so it should be passed an Img that is still empty; values needs at least
    // w x h entries from 0 to 255.
    _imgalloc_(&img.q, w, h, "Test.Resize.grey", 1, 24);
    for (int32_t i = 0; i < w * h; ++i) std::memset(img.q.Data + 3 * i, values[static_cast<size_t>(i)], 3);
}

// The grey values of a 24-bit image, row by row; -1 where the channels differ.
std::vector<int> GreyValues(const Qimg &q)
{
    std::vector<int> v;
    for (int64_t i = 0; i < int64_t{q.Width} * q.Height; ++i) {
        const uint8_t *p = q.Data + 3 * i;
        // No expected list contains -1, so a pixel whose channels went different ways fails the
        // comparison instead of passing on its first channel.
        v.push_back(p[0] == p[1] && p[1] == p[2] ? p[0] : -1);
    }
    return v;
}

// Fails a test that leaves a tracked block behind, even if its results were right. The count is
// taken when the fixture is built, after scope_, and compared once the locals of the test body are
// gone.
class ResizeFixture : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind"; }
    test::ErrorScope scope_;
    int32_t blocks_ = MemCount();
};

// The same block check for tests with parameters, which need TestWithParam as their base. Suites
// derive a class of their own from it so that their cases stay apart.
template <class P>
class ResizeParamFixture : public ::testing::TestWithParam<P> {
protected:
    void TearDown() override { EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind"; }
    test::ErrorScope scope_;
    int32_t blocks_ = MemCount();
};

// ------------------------------------------------ resample, worked by hand

struct LineCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters and
    // digits.
    const char *name;
    std::vector<int> in;
    int32_t target;
    // For {10, 20} to 4 the row gives 10, 15, 20, 20: the midpoint goes between the two and the
    // last pixel is repeated.
    std::vector<int> across;  // the values as one row
    // The same values as a column give 10, 10, 15, 20, because the first vertical doubling repeats
    // the first row instead. Reductions have equal lists in both directions.
    std::vector<int> down;    // the values as one column
};

class ResampleLine : public ResizeParamFixture<LineCase> {};

// Worked reduction, 4 to 3: the step is 133333, so the ranges begin at ceil(0) = 0, ceil(1.33) = 2
// and ceil(2.67) = 3. The averages are (0 + 10) / 2 = 5, then 20 and 30 alone.
TEST_P(ResampleLine, RowAcross)
{
    const LineCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.in.size());
    Img src, dst;
    Grey24(src, n, 1, c.in);
    ImgResample(&src.q, &dst.q, c.target, 1);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Bpp, 24);
    EXPECT_EQ(dst.q.Width, c.target);
    EXPECT_EQ(dst.q.Height, 1);
    EXPECT_EQ(GreyValues(dst.q), c.across);
}

// Worked enlargement, {0, 255} to 5: one doubling gives 0, 0, 127, 255, and the fraction pass with
// step 4/5 adds one midpoint after the first row, mid(0, 0) = 0. As a row, the midpoint falls
// between 0 and 127 and gives 63.
TEST_P(ResampleLine, ColumnDown)
{
    const LineCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.in.size());
    Img src, dst;
    Grey24(src, 1, n, c.in);
    ImgResample(&src.q, &dst.q, 1, c.target);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Width, 1);
    EXPECT_EQ(dst.q.Height, c.target);
    EXPECT_EQ(GreyValues(dst.q), c.down);
}

// Each expectation is worked out from the rules: the reduction averages
// ceil(j step) .. ceil((j + 1) step) - 1 and truncates; a doubling of a row
// repeats its last pixel, the first vertical doubling runs upward and
// repeats the first row, the next one the last row; the fraction pass inserts
// a midpoint whenever the accumulated step lags behind.
INSTANTIATE_TEST_SUITE_P(
    Worked, ResampleLine,
    ::testing::Values(LineCase{"TwoToFour", {10, 20}, 4, {10, 15, 20, 20}, {10, 10, 15, 20}},
                      LineCase{"TwoToThree", {10, 20}, 3, {10, 15, 20}, {10, 15, 20}},
                      LineCase{"FourToTwo", {0, 10, 20, 30}, 2, {5, 25}, {5, 25}},
                      LineCase{"FourToThree", {0, 10, 20, 30}, 3, {5, 20, 30}, {5, 20, 30}},
                      LineCase{"ThreeToTwo", {10, 21, 40}, 2, {15, 40}, {15, 40}},
                      LineCase{"FiveToTwo", {0, 3, 6, 9, 12}, 2, {3, 10}, {3, 10}},
                      LineCase{"AverageTruncates", {255, 254, 254}, 1, {254}, {254}},
                      LineCase{"TwoToFiveNestedMidpoint", {0, 255}, 5, {0, 63, 127, 255, 255}, {0, 0, 0, 127, 255}},
                      LineCase{"ThreeToFive", {0, 100, 201}, 5, {0, 50, 100, 150, 201}, {0, 50, 100, 150, 201}},
                      LineCase{"TwoToEightTwoDoublings",
                               {0, 255},
                               8,
                               {0, 63, 127, 191, 255, 255, 255, 255},
                               {0, 0, 0, 63, 127, 191, 255, 255}},
                      LineCase{"ThreeToSevenDoublingAndFraction",
                               {0, 100, 200},
                               7,
                               {0, 25, 50, 100, 150, 200, 200},
                               {0, 0, 0, 50, 100, 150, 200}},
                      LineCase{"SameSize", {7, 9, 11}, 3, {7, 9, 11}, {7, 9, 11}},
                      LineCase{"OneToFour", {50}, 4, {50, 50, 50, 50}, {50, 50, 50, 50}}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(ResizeFixture, ResampleReducesVerticallyBeforeHorizontally)
{
    // Channel 0 shows the order: rows first gives (1+0)/2 = 0 and (1+2)/2 = 1,
    // then (0+1)/2 = 0; columns first would give 1.
    Img src(2, 2, 24), dst;
    // Channel 1 is 255 throughout and must stay so. Channel 2 averages to (0 + 255) / 2 = 127 and
    // 255 down the columns, then (127 + 255) / 2 = 191.
    const uint8_t px[4][3] = {{1, 255, 0}, {1, 255, 255}, {0, 255, 255}, {2, 255, 255}};
    std::memcpy(src.q.Data, px, sizeof px);
    ImgResample(&src.q, &dst.q, 1, 1);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{0, 255, 191}));
}

TEST_F(ResizeFixture, ResampleEnlargesHorizontallyBeforeVertically)
{
    // a=1 b=1 / c=0 d=2: rows doubled first give mid(mid(1,1), mid(0,2)) = 1
    // in the middle; columns first would give mid(mid(1,0), mid(1,2)) = 0.
    Img src, dst;
    // The doubled rows are 1 1 1 1 and 0 1 2 2. The upward doubling then repeats the first, puts
    // their midpoint 0 1 1 1 in between and ends with the second.
    Grey24(src, 2, 2, {1, 1, 0, 2});
    ImgResample(&src.q, &dst.q, 4, 4);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(GreyValues(dst.q), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 2, 2}));
}

TEST_F(ResizeFixture, ResampleAveragesBeyond256RowsWithoutWrapping)
{
    // 600 rows into 2: 300 rows per average, whose sum does not fit 16 bits.
    Img src(1, 600, 24, 255), dst;
    // One black value in the second group of 300 rows: 299 x 255 = 76245, and 76245 / 300
    // truncates to 254.
    src.At(0, 599)[0] = 0;
    ImgResample(&src.q, &dst.q, 1, 2);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{255, 255, 255, (255 * 299) / 300, 255, 255}));
}

// Proves by trying them out that multiplying by AvgRecip_(d) and shifting equals n / d, for
// divisors up to AvgRecipLimit_. If the table, the shift or the limit changes, this shows whether
// the averages still truncate exactly.
TEST(ResampleReciprocal, EqualsTruncatingDivisionForEverySum)
{
    for (uint32_t d = 1; d <= static_cast<uint32_t>(AvgRecipLimit_); ++d) {
        const uint64_t m = AvgRecip_(d);
        // 255 * d is the largest sum that d bytes can reach.
        for (uint32_t n = 0; n <= 255 * d; ++n) {
            const uint64_t product = n * m;
            // The product must also stay below 2^32, so it would fit a 32-bit lane. It is formed
            // in 64 bits here, so that too large a value is seen rather than wrapped.
            ASSERT_LT(product, uint64_t{1} << 32) << "d=" << d << " n=" << n;
            ASSERT_EQ(product >> AvgShift_, n / d) << "d=" << d << " n=" << n;
        }
    }
}

// ------------------------------------ resample against a straightforward model
//
// The model follows the rules with whole rows, out of place and without
// tables; the library works in place, with tables and reciprocals, and must
// give the same bytes.

using Px = std::array<int, 3>;
using Line = std::vector<Px>;
using Picture = std::vector<Line>;

// Channels are held as int, so the sum of two bytes cannot wrap, and the half truncates: (0 + 255)
// / 2 = 127.
Px MidPx(const Px &a, const Px &b)
{
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}
// Row counterpart of MidPx, passed to EnlargeModel for vertical work; b must be at least as long
// as a.
Line MidLine(const Line &a, const Line &b)
{
    Line m(a.size());
    for (size_t i = 0; i < a.size(); ++i) m[i] = MidPx(a[i], b[i]);
    return m;
}
// Rounds a fixed-point value up to a whole index: 133333 gives 2, and 200000 gives 2 as well.
// Meant for values from 0 up.
int64_t Ceil(int64_t v)
{
    return (v + U - 1) / U;
}

// Enlarges a sequence of pixels (T = Px) or of whole rows (T = Line) to target elements, with mid
// making the value between two neighbours. It doubles as often as the whole ratio allows and
// leaves the rest to a fraction pass. q must not be empty and target must not be smaller than its
// size.
template <class T, class Mid>
std::vector<T> EnlargeModel(std::vector<T> q, int32_t target, bool vertical, Mid mid)
{
    // Whole part of the ratio. Halving it counts the doublings: 2 to 8 gives k = 4 and two
    // doublings, 3 to 7 gives k = 2 and one doubling to 6.
    int32_t k = target / static_cast<int32_t>(q.size());
    bool up = true;  // rows only: the first doubling repeats the first row
    while (k > 1) {
        std::vector<T> d;
        // The direction changes with each vertical doubling. Upward, the first row is repeated and
        // the midpoints come before their lower row; otherwise the last element is repeated, as in
        // rows of pixels.
        if (vertical && up) {
            d.push_back(q[0]);
            for (size_t i = 0; i < q.size(); ++i) {
                if (i > 0) d.push_back(mid(q[i - 1], q[i]));
                d.push_back(q[i]);
            }
        } else {
            for (size_t i = 0; i < q.size(); ++i) {
                d.push_back(q[i]);
                d.push_back(i + 1 < q.size() ? mid(q[i], q[i + 1]) : q[i]);
            }
        }
        q = d;
        up = !up;
        k /= 2;
    }
    // Source elements per output element after the doublings. They leave a ratio of at least 1 and
    // less than 2, so one midpoint per element is the most the pass has to insert; a ratio of
    // exactly 1 needs no pass.
    const int64_t s = static_cast<int64_t>(q.size()) * U / target;
    if (s >= U) return q;
    std::vector<T> seq = q;
    // The fraction pass keeps the alternation going: if the next doubling would have run upward,
    // it walks from the last row to the first, and the result is turned back below.
    if (vertical && up) std::reverse(seq.begin(), seq.end());
    std::vector<T> out;
    // pos advances by U for a source element and acc by s for an output element, so acc < pos
    // means the output lags and a midpoint is due.
    int64_t acc = 0, pos = 0;
    if (!vertical) {
        // Pixel 0, then for each further pixel: maybe the midpoint, the pixel.
        out.push_back(seq[0]);
        for (size_t i = 1; i < seq.size() && out.size() < size_t(target); ++i) {
            pos += U;
            acc += s;
            // For 2 to 3, s = 66666: after the first pixel acc is 66666 and pos 100000, so the
            // midpoint 15 goes in between 10 and 20.
            if (acc < pos) {
                out.push_back(mid(seq[i - 1], seq[i]));
                acc += s;
                // The midpoint may have taken the last place; pushing the pixel as well would make
                // the row one too long.
                if (out.size() == size_t(target)) break;
            }
            out.push_back(seq[i]);
        }
    } else {
        // Each row, then maybe the midpoint with the next row of the walk.
        for (size_t i = 0; i < seq.size() && out.size() < size_t(target); ++i) {
            out.push_back(seq[i]);
            pos += U;
            acc += s;
            if (acc < pos && out.size() < size_t(target)) {
                // The last row of the walk has no neighbour to average with, so it is repeated.
                out.push_back(i + 1 < seq.size() ? mid(seq[i], seq[i + 1]) : seq[i]);
                acc += s;
            }
        }
        if (up) std::reverse(out.begin(), out.end());
    }
    return out;
}

// Resamples one row to m pixels. A step of at most U means the row is not reduced and goes to
// EnlargeModel; otherwise ranges of whole pixels are averaged.
Line LineModel(const Line &in, int32_t m)
{
    const int32_t n = static_cast<int32_t>(in.size());
    const int64_t xs = n * U / m;
    if (xs <= U) return EnlargeModel(in, m, false, MidPx);
    Line out;
    for (int32_t j = 0; j < m; ++j) {
        // For 3 to 2 the step is 150000: the first range is pixels 0 and 1, the second starts at
        // Ceil(150000) = 2 and holds pixel 2 alone. The end is held to n so that no pixel past the
        // row is read.
        const int64_t c0 = Ceil(j * xs), c1 = std::min<int64_t>(Ceil((j + 1) * xs), n);
        // At least one pixel is averaged, which also keeps the divisor from being 0.
        const int64_t cnt = std::max<int64_t>(c1 - c0, 1);
        Px sum{0, 0, 0};
        for (int64_t i = c0; i < c0 + cnt; ++i)
            for (int c = 0; c < 3; ++c) sum[c] += in[size_t(i)][c];
        // The channels are divided separately, after the whole sum is known, so truncation happens
        // once per direction.
        out.push_back({int(sum[0] / cnt), int(sum[1] / cnt), int(sum[2] / cnt)});
    }
    return out;
}

// Puts the steps in the order the bytes depend on: rows are reduced first, then every line is
// brought to width w, then rows are enlarged. Because both averages and midpoints truncate,
// swapping these steps changes results, as the two order tests above show.
Picture ResampleModel(Picture p, int32_t w, int32_t h)
{
    const int32_t sh = static_cast<int32_t>(p.size());
    if (h < sh) {
        const int64_t ys = sh * U / h;
        Picture r;
        for (int32_t j = 0; j < h; ++j) {
            // The same ranges as in LineModel, here of rows: Ceil(j * ys) up to but not including
            // Ceil((j + 1) * ys).
            const int64_t r0 = Ceil(j * ys), r1 = std::min<int64_t>(Ceil((j + 1) * ys), sh);
            const int64_t cnt = std::max<int64_t>(r1 - r0, 1);
            Line line(p[0].size());
            for (size_t x = 0; x < line.size(); ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int64_t y = r0; y < r0 + cnt; ++y) sum += p[size_t(y)][x][c];
                    line[x][c] = int(sum / cnt);
                }
            r.push_back(line);
        }
        p = r;
    }
    for (Line &line : p) line = LineModel(line, w);
    // At an equal height this leaves the picture as it is, since no doubling is due and the step
    // is exactly U.
    if (h >= sh) p = EnlargeModel(p, h, true, MidLine);
    return p;
}

// Reads three bytes per pixel, so the image must be 24-bit.
Picture ToPicture(const Qimg &q)
{
    Picture p(size_t(q.Height), Line(size_t(q.Width)));
    for (int32_t y = 0; y < q.Height; ++y)
        for (int32_t x = 0; x < q.Width; ++x)
            for (int c = 0; c < 3; ++c) p[size_t(y)][size_t(x)][c] = q.Data[(int64_t{y} * q.Width + x) * 3 + c];
    return p;
}

// The generator is seeded by the caller, so a failing size fails with the same pixels on the next
// run. Expects an empty Img, as Grey24 does.
void RandomImage(Img &img, int32_t w, int32_t h, uint32_t seed)
{
    _imgalloc_(&img.q, w, h, "Test.Resize.random", 1, 24);
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < int64_t{w} * h * 3; ++i) img.q.Data[i] = static_cast<uint8_t>(rng());
}

struct SizeCase {
    int32_t sw, sh, w, h;
};

class ResampleModelCase : public ResizeParamFixture<SizeCase> {};

TEST_P(ResampleModelCase, MatchesTheModel)
{
    const SizeCase c = GetParam();
    Img src, dst;
    // The seed comes from the source size, which gives different sizes different pictures without
    // storing any.
    RandomImage(src, c.sw, c.sh, static_cast<uint32_t>(c.sw * 7919 + c.sh));
    const Picture want = ResampleModel(ToPicture(src.q), c.w, c.h);
    ImgResample(&src.q, &dst.q, c.w, c.h);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    ASSERT_EQ(dst.q.Width, c.w);
    ASSERT_EQ(dst.q.Height, c.h);
    // Compared inside EXPECT_TRUE, so a failure of a large size does not print both pictures pixel
    // by pixel.
    EXPECT_TRUE(ToPicture(dst.q) == want);
}

// Mixed directions, integral and broken ratios, large factors, ratios past
// 256, and enlargements whose fraction pass overtakes its own reads.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResampleModelCase,
    ::testing::Values(SizeCase{7, 5, 3, 2}, SizeCase{5, 7, 13, 29}, SizeCase{1, 1, 37, 1}, SizeCase{1, 1, 1, 37},
                      SizeCase{3, 600, 2, 2}, SizeCase{600, 3, 2, 1}, SizeCase{10, 10, 10, 10},
                      SizeCase{17, 13, 16, 14}, SizeCase{9, 4, 20, 3}, SizeCase{4, 9, 3, 20},
                      SizeCase{64, 48, 200, 150}, SizeCase{2, 23, 3, 369}, SizeCase{2, 277, 2, 555},
                      SizeCase{1, 382, 1, 3058}, SizeCase{1, 129, 1, 1034}, SizeCase{100, 1, 256, 1},
                      SizeCase{257, 2, 1, 1}, SizeCase{513, 1, 2, 1}, SizeCase{31, 17, 1000, 5},
                      SizeCase{1920, 4, 640, 2}, SizeCase{12, 9, 4, 3}, SizeCase{8, 6, 2, 2},
                      // rows longer than the 64-byte blocks, averaged over 3, 4, 5, 6, 7 and 8 rows
                      SizeCase{40, 24, 40, 8}, SizeCase{25, 16, 25, 4}, SizeCase{30, 35, 30, 7},
                      SizeCase{25, 36, 25, 6}, SizeCase{30, 70, 30, 10}, SizeCase{25, 48, 25, 6},
                      SizeCase{44, 10, 22, 5}),
    [](const auto &tc) {
        // Both sizes go into the name, so a size pair may stand only once in the list above.
        const SizeCase &c = tc.param;
        return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.w) + "x" +
               std::to_string(c.h);
    });

TEST_F(ResizeFixture, ResampleMatchesTheModelOverManyLengths)
{
    // Every length pair of a small range, as a row and as a column.
    for (int32_t n = 1; n <= 40; ++n) {
        Img row, col;
        RandomImage(row, n, 1, static_cast<uint32_t>(n));
        // The offset gives the column other values than the row of the same length.
        RandomImage(col, 1, n, static_cast<uint32_t>(n + 1000));
        const Picture rowP = ToPicture(row.q), colP = ToPicture(col.q);
        // From reducing to one pixel up to more than four times the length, so that reductions,
        // repeated doublings and the fraction pass are all reached; for n = 40 that ends at 169.
        for (int32_t m = 1; m <= 4 * n + 9; ++m) {
            Img a, b;
            ImgResample(&row.q, &a.q, m, 1);
            ImgResample(&col.q, &b.q, 1, m);
            ASSERT_TRUE(ErrNone());
            ASSERT_TRUE(ToPicture(a.q) == ResampleModel(rowP, m, 1)) << n << " -> " << m << " across";
            ASSERT_TRUE(ToPicture(b.q) == ResampleModel(colP, 1, m)) << n << " -> " << m << " down";
        }
    }
}

TEST_F(ResizeFixture, ResampleConvertsOtherDepthsAndMayReplaceItsSource)
{
    Img img(3, 2, 8);
    // The indices alternate, 0 1 0 over 1 0 1. With the colours of the two palette entries below
    // this is the picture given to the model.
    for (int i = 0; i < 6; ++i) img.q.Data[i] = static_cast<uint8_t>(i % 2);
    img.q.Palette[0] = 0, img.q.Palette[1] = 0, img.q.Palette[2] = 0;
    img.q.Palette[3] = 200, img.q.Palette[4] = 100, img.q.Palette[5] = 50;
    const Picture want = ResampleModel(
        Picture{{{0, 0, 0}, {200, 100, 50}, {0, 0, 0}}, {{200, 100, 50}, {0, 0, 0}, {200, 100, 50}}}, 5, 4);
    // Source and destination are one image: it must be read as 8-bit and end as 24-bit at the new
    // size.
    ImgResample(&img.q, &img.q, 5, 4);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(img.q.Bpp, 24);
    EXPECT_TRUE(ToPicture(img.q) == want);

    Img same;
    RandomImage(same, 6, 6, 5);
    // The model has to run before the call, which overwrites its source.
    const Picture want2 = ResampleModel(ToPicture(same.q), 4, 9);
    ImgResample(&same.q, &same.q, 4, 9);
    ASSERT_TRUE(ErrNone());
    EXPECT_TRUE(ToPicture(same.q) == want2);
}

// ---------------------------------------------------------------- ImgResize

struct PickCase {
    const char *name;
    int32_t from, to;
    // The source index expected at each place of the result.
    std::vector<int> picks;
};

class ResizePicks : public ResizeParamFixture<PickCase> {};

// Pixel i holds the value i, so the result reads directly as the list of picked indices. The image
// stays 8-bit, since nearest-pixel resizing mixes no colours.
TEST_P(ResizePicks, Across)
{
    const PickCase &c = GetParam();
    Img src(c.from, 1, 8), dst;
    for (int32_t i = 0; i < c.from; ++i) src.q.Data[i] = static_cast<uint8_t>(i);
    ImgResize(&src.q, &dst.q, c.to, 1);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    ASSERT_EQ(dst.q.Bpp, 8);
    EXPECT_EQ(std::vector<int>(dst.q.Data, dst.q.Data + c.to), c.picks);
}

// Rows go by ceil(j step) when shrinking, by floor(j step) otherwise; pixels
// of a shrunk row are picked by their own walk (a step of 1.5 gives
// 0, 2, 4, 5, 7, ... across but 0, 2, 3, 5, 6, ... down).
INSTANTIATE_TEST_SUITE_P(Worked, ResizePicks,
                         ::testing::Values(PickCase{"FourToTwo", 4, 2, {0, 2}},
                                           PickCase{"TwoToFour", 2, 4, {0, 0, 1, 1}},
                                           PickCase{"FourToThree", 4, 3, {0, 2, 3}},
                                           PickCase{"StepOneAndAHalf", 15, 10, {0, 2, 4, 5, 7, 8, 10, 11, 13, 14}},
                                           PickCase{"TwoToFive", 2, 5, {0, 0, 0, 1, 1}},
                                           PickCase{"Same", 5, 5, {0, 1, 2, 3, 4}}),
                         [](const auto &tc) { return std::string(tc.param.name); });

class ResizeRowPicks : public ResizeParamFixture<PickCase> {};

// For 15 to 10 the rows are ceil(1.5 j): 0, 2, 3, 5, 6. For 2 to 5 they are floor(0.4 j): 0, 0, 0,
// 1, 1. The pixels of one row follow another walk, hence the separate lists.
TEST_P(ResizeRowPicks, Down)
{
    const PickCase &c = GetParam();
    Img src(1, c.from, 8), dst;
    for (int32_t i = 0; i < c.from; ++i) src.q.Data[i] = static_cast<uint8_t>(i);
    ImgResize(&src.q, &dst.q, 1, c.to);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(std::vector<int>(dst.q.Data, dst.q.Data + c.to), c.picks);
}

INSTANTIATE_TEST_SUITE_P(Worked, ResizeRowPicks,
                         ::testing::Values(PickCase{"FourToTwo", 4, 2, {0, 2}},
                                           PickCase{"FourToThree", 4, 3, {0, 2, 3}},
                                           PickCase{"StepOneAndAHalf", 15, 10, {0, 2, 3, 5, 6, 8, 9, 11, 12, 14}},
                                           PickCase{"ThreeToTwo", 3, 2, {0, 2}},
                                           PickCase{"TwoToFive", 2, 5, {0, 0, 0, 1, 1}},
                                           PickCase{"OneToThree", 1, 3, {0, 0, 0}}),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(ResizeFixture, ResizeKeepsPaletteImagesAndCopiesAtTheSameSize)
{
    Img src(3, 2, 8), dst;
    for (int i = 0; i < 6; ++i) src.q.Data[i] = static_cast<uint8_t>(10 * i);
    // The whole palette is filled, not just the entries in use, so that a partial copy would be
    // noticed.
    for (int i = 0; i < 768; ++i) src.q.Palette[i] = static_cast<uint8_t>(i * 7);
    ImgResize(&src.q, &dst.q, 3, 2);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(dst.q.Bpp, 8);
    EXPECT_EQ(dst.Bytes(), src.Bytes());
    EXPECT_EQ(std::memcmp(dst.q.Palette, src.q.Palette, 768), 0);

    // Into itself: the result replaces the source, palette included.
    const std::vector<uint8_t> palette(src.q.Palette, src.q.Palette + 768);
    // Two rows to one keeps row 0 (0, 10, 20), and three pixels to six doubles each of them; row 1
    // with 30, 40, 50 is gone.
    ImgResize(&src.q, &src.q, 6, 1);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(src.q.Width, 6);
    EXPECT_EQ(src.q.Height, 1);
    EXPECT_EQ(src.q.Bpp, 8);
    EXPECT_EQ(std::vector<int>(src.q.Data, src.q.Data + 6), (std::vector<int>{0, 0, 10, 10, 20, 20}));
    EXPECT_EQ(std::vector<uint8_t>(src.q.Palette, src.q.Palette + 768), palette);
}

TEST_F(ResizeFixture, ResizeWorksIn24BitsForOtherDepths)
{
    // A 16-bit white pixel becomes (248, 252, 248) and is repeated.
    Img src(1, 1, 16), dst;
    // White has 5, 6 and 5 bits set: 31 x 8 = 248 and 63 x 4 = 252. The low bits are left at 0
    // rather than stretched to 255.
    src.q.Data[0] = 0xFF, src.q.Data[1] = 0xFF;
    ImgResize(&src.q, &dst.q, 2, 2);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Bpp, 24);
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{248, 252, 248, 248, 252, 248, 248, 252, 248, 248, 252, 248}));

    Img rgb(3, 1, 24);
    const uint8_t px[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(rgb.q.Data, px, 9);
    // Three pixels to two picks 0 and 2, so the middle pixel 4, 5, 6 disappears without being
    // averaged in.
    ImgResize(&rgb.q, &rgb.q, 2, 1);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(rgb.Bytes(), (std::vector<uint8_t>{1, 2, 3, 7, 8, 9}));
}

// ---------------------------------------------------------------- bad input

struct BadCase {
    const char *name;
    int kind;  // 0 nil source, 1 nil destination, 2 no pixels, 3 unknown depth, 4 size
    // A side of 0 or less is out of range (4, 1). Positive sides whose bytes are too many give 5,
    // 1: 50000 x 50000 x 3 is 7,500,000,000, and 1,000,000,000 x 3 is above the signed 32-bit
    // limit of 2,147,483,647.
    int32_t w, h;
    int32_t category, detail;
};

class ResizeBadInput : public ResizeParamFixture<BadCase> {};

// Runs the same bad input through both resizing routines, which must report the same error and
// leave the destination's bytes alone.
TEST_P(ResizeBadInput, ReportsAnErrorAndLeavesNoBlocks)
{
    const BadCase &c = GetParam();
    for (int routine = 0; routine < 2; ++routine) {
        Img src(4, 4, 24, 9), dst(2, 2, 24, 7);
        // The header is filled in again after the free, so the image claims 4 x 4 pixels while it
        // holds none.
        if (c.kind == 2) {
            ImgFree(&src.q);
            src.q.Width = src.q.Height = 4, src.q.Bpp = 24, src.q.BytesPP = 3;
        }
        if (c.kind == 3) src.q.Bpp = 12;
        Qimg *s = c.kind == 0 ? nullptr : &src.q;
        Qimg *d = c.kind == 1 ? nullptr : &dst.q;
        const std::vector<uint8_t> before = dst.Bytes();
        // Otherwise the second routine could pass on the error left by the first.
        ErrClear();
        // Holds the failure inside the call, so the test goes on to read the error and the
        // destination.
        TryMonitored([&] {
            if (routine == 0)
                ImgResize(s, d, c.w, c.h);
            else
                ImgResample(s, d, c.w, c.h);
        });
        EXPECT_EQ(ErrCategory(), c.category) << (routine ? "ImgResample" : "ImgResize");
        EXPECT_EQ(ErrDetail(), c.detail) << (routine ? "ImgResample" : "ImgResize");
        if (c.kind != 1) {
            EXPECT_EQ(dst.Bytes(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeBadInput,
                         ::testing::Values(BadCase{"NilSource", 0, 2, 2, 7, 6},
                                           BadCase{"NilDestination", 1, 2, 2, 7, 6}, BadCase{"NoPixels", 2, 2, 2, 7, 2},
                                           BadCase{"UnknownDepth", 3, 2, 2, 7, 2}, BadCase{"ZeroWidth", 4, 0, 2, 4, 1},
                                           BadCase{"NegativeHeight", 4, 2, -3, 4, 1},
                                           BadCase{"BytesOverflow32Bits", 4, 50000, 50000, 5, 1},
                                           BadCase{"WideRowOverflow", 4, 1000000000, 1, 5, 1}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// ------------------------------------------------------- insert and sprite

TEST_F(ResizeFixture, InsertRaisesAPaletteSourceToATrueColourBackground)
{
    Img src(2, 2, 8), dst(4, 3, 24, 9);
    const uint8_t idx[4] = {0, 1, 1, 0};
    std::memcpy(src.q.Data, idx, 4);
    const uint8_t pal[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(src.q.Palette, pal, 6);
    ImgInsert(&src.q, &dst.q, 1, 1);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Bpp, 24);
    EXPECT_EQ(dst.q.Width, 4);
    EXPECT_EQ(dst.q.Height, 3);
    // 4 x 3 pixels of 3 bytes, set to the background value; only the four inserted pixels are then
    // replaced.
    std::vector<uint8_t> want(36, 9);
    auto put = [&](int x, int y, const uint8_t *p) { std::memcpy(&want[size_t((y * 4 + x) * 3)], p, 3); };
    // The indices 0 1 over 1 0 as palette colours, shifted by the position (1, 1).
    put(1, 1, pal), put(2, 1, pal + 3), put(1, 2, pal + 3), put(2, 2, pal);
    EXPECT_EQ(dst.Bytes(), want);
    EXPECT_EQ(src.q.Bpp, 8);  // the source stays as it was
}

TEST_F(ResizeFixture, InsertRaisesAPaletteBackgroundToTheSourceDepth)
{
    Img src(1, 1, 24), dst(3, 1, 8);
    const uint8_t px[3] = {70, 80, 90};
    std::memcpy(src.q.Data, px, 3);
    // The first two pixels must turn into their palette colours; the third is covered by the
    // inserted pixel at x = 2.
    dst.q.Data[0] = 0, dst.q.Data[1] = 1, dst.q.Data[2] = 0;
    const uint8_t pal[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(dst.q.Palette, pal, 6);
    ImgInsert(&src.q, &dst.q, 2, 0);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Bpp, 24);
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 70, 80, 90}));
}

struct PlaceCase {
    const char *name;
    // Positions may be negative or far outside. The extreme case is the lowest 32-bit number,
    // whose negation does not fit 32 bits, so the clipping has to cope without it.
    int32_t x, y;
    std::vector<int> want;  // the 4 x 4 destination afterwards
};

class InsertPlacement : public ResizeParamFixture<PlaceCase> {};

// The source holds 1 to 9 and the background 0, so the result shows which source pixel landed
// where. At (-1, -2) the left column and the top two rows are cut, and only 8 and 9 remain in the
// top left corner.
TEST_P(InsertPlacement, CutsAtTheEdges)
{
    const PlaceCase &c = GetParam();
    Img src(3, 3, 8), dst(4, 4, 8, 0);
    for (int i = 0; i < 9; ++i) src.q.Data[i] = static_cast<uint8_t>(i + 1);
    ImgInsert(&src.q, &dst.q, c.x, c.y);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    ASSERT_EQ(dst.q.Width, 4);
    ASSERT_EQ(dst.q.Height, 4);
    EXPECT_EQ(std::vector<int>(dst.q.Data, dst.q.Data + 16), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, InsertPlacement,
    ::testing::Values(PlaceCase{"Inside", 1, 0, {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0}},
                      PlaceCase{"CutRightAndBottom", 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 4, 5}},
                      PlaceCase{"AtTheWidth", 4, 0, std::vector<int>(16, 0)},
                      PlaceCase{"AtTheHeight", 0, 4, std::vector<int>(16, 0)},
                      PlaceCase{"FarBeyond", 1000000, 1000000, std::vector<int>(16, 0)},
                      PlaceCase{"CutLeftAndTop", -1, -2, {8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      PlaceCase{"EntirelyLeft", -3, 0, std::vector<int>(16, 0)},
                      PlaceCase{"ExtremeNegative", -2147483647 - 1, -2147483647 - 1, std::vector<int>(16, 0)}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(ResizeFixture, InsertEntirelyOutsideLeavesTheDestinationAsItIs)
{
    // Not even the depth of the background is raised.
    Img src(3, 3, 24, 1), dst(4, 4, 8, 6);
    // These positions just miss an edge: 4 is the destination's width and height, -3 the negative
    // of the source's. One pixel closer would overlap and raise the background to 24 bits.
    for (const auto &xy : {std::array<int32_t, 2>{4, 0}, {0, 4}, {-3, 0}, {0, -3}}) {
        ImgInsert(&src.q, &dst.q, xy[0], xy[1]);
        ImgSprite(&src.q, &dst.q, xy[0], xy[1], 0);
        ASSERT_TRUE(ErrNone());
        EXPECT_EQ(dst.q.Bpp, 8);
        EXPECT_EQ(dst.Bytes(), std::vector<uint8_t>(16, 6));
    }
}

TEST_F(ResizeFixture, InsertIntoItselfChangesNothing)
{
    Img img(2, 2, 24, 5);
    ImgInsert(&img.q, &img.q, 0, 0);
    ImgSprite(&img.q, &img.q, 1, 1, 0);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(img.Bytes(), std::vector<uint8_t>(12, 5));
}

TEST_F(ResizeFixture, InsertIntoAHostBufferKeepsItsBackground)
{
    std::vector<uint8_t> host(2 * 2 * 3, 40);
    Qimg dst{};
    dst.Data = host.data();
    dst.Width = dst.Height = 2;
    dst.Bpp = 24;
    dst.BytesPP = 3;
    dst.Size = 12;
    // Marks the pixels as belonging to the host. The insertion must not write to them, but give
    // the image a tracked block of its own with the background copied in, and clear the mark.
    dst.External = 1;
    Img src(1, 1, 24, 200);
    ImgInsert(&src.q, &dst, 1, 0);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(host, std::vector<uint8_t>(12, 40));  // the host's bytes stay untouched
    EXPECT_EQ(dst.External, 0);
    ASSERT_TRUE(MemTracked(dst.Data));
    EXPECT_EQ(std::vector<uint8_t>(dst.Data, dst.Data + 12),
              (std::vector<uint8_t>{40, 40, 40, 200, 200, 200, 40, 40, 40, 40, 40, 40}));
    // dst is a plain Qimg without a destructor and owns a block by now; left alone, TearDown would
    // count it.
    ImgFree(&dst);
}

TEST_F(ResizeFixture, InsertReportsBadImages)
{
    Img src(2, 2, 24), dst(2, 2, 24, 3);
    TryMonitored([&] { ImgInsert(nullptr, &dst.q, 0, 0); });
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 6);
    TryMonitored([&] { ImgSprite(&src.q, nullptr, 0, 0, 0); });
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 6);
    // A destination that claims a size but holds no pixels.
    Qimg empty{};
    empty.Width = empty.Height = 2, empty.Bpp = 24, empty.BytesPP = 3;
    TryMonitored([&] { ImgInsert(&src.q, &empty, 0, 0); });
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 2);
    // A missing background is an error, not a reason to allocate one.
    EXPECT_EQ(empty.Data, nullptr);
    // A source of an unknown depth.
    src.q.Bpp = 12;
    TryMonitored([&] { ImgInsert(&src.q, &dst.q, 0, 0); });
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 2);
    src.q.Bpp = 24;
    // None of the failed calls that were given this destination may have changed it.
    EXPECT_EQ(dst.Bytes(), std::vector<uint8_t>(12, 3));
}

struct SpriteCase {
    const char *name;
    int32_t bpp;
    // In memory order: 0x1F, 0x7C is the 16-bit value 0x7C1F.
    std::array<uint8_t, 4> pixel;  // the first BytesPP bytes are used
    // Only as many low bytes as the pixel has are compared: 0x1234 matches the byte 0x34, and
    // 0xAB332211 matches the 24-bit pixel 11 22 33. At 32 bits the whole value counts, so
    // 0xFF332211 does not match a pixel whose last byte is 0.
    uint32_t key;
    bool transparent;
};

class SpriteKey : public ResizeParamFixture<SpriteCase> {};

// Draws two pixels over an 0xAA background: the first is the case's pixel and vanishes if it
// equals the key, the second must be copied in any case. The second shows that a kept background
// comes from the key and not from a sprite that was never drawn.
TEST_P(SpriteKey, ComparesThePixelAsStored)
{
    const SpriteCase &c = GetParam();
    const int32_t bytes = BytesOf(c.bpp);
    Img src(2, 1, c.bpp), dst(2, 1, c.bpp, 0xAA);
    std::memcpy(src.At(0, 0), c.pixel.data(), size_t(bytes));
    std::memset(src.At(1, 0), 0x01, size_t(bytes));  // never the key
    ImgSprite(&src.q, &dst.q, 0, 0, c.key);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    ASSERT_EQ(dst.q.Bpp, c.bpp);
    std::vector<uint8_t> first(dst.At(0, 0), dst.At(0, 0) + bytes), second(dst.At(1, 0), dst.At(1, 0) + bytes);
    if (c.transparent)
        EXPECT_EQ(first, std::vector<uint8_t>(size_t(bytes), 0xAA));
    else
        EXPECT_EQ(first, std::vector<uint8_t>(c.pixel.begin(), c.pixel.begin() + bytes));
    EXPECT_EQ(second, std::vector<uint8_t>(size_t(bytes), 0x01));
}

INSTANTIATE_TEST_SUITE_P(Depths, SpriteKey,
                         ::testing::Values(SpriteCase{"Byte", 8, {0x34, 0, 0, 0}, 0x1234, true},
                                           SpriteCase{"ByteOther", 8, {0x35, 0, 0, 0}, 0x1234, false},
                                           SpriteCase{"Word15", 15, {0x1F, 0x7C, 0, 0}, 0xFFFF7C1F, true},
                                           SpriteCase{"Word16", 16, {0x1F, 0xF8, 0, 0}, 0x0000F81F, true},
                                           SpriteCase{"Word16Other", 16, {0x1F, 0xF8, 0, 0}, 0x0000F81E, false},
                                           SpriteCase{"RGBLow24Bits", 24, {0x11, 0x22, 0x33, 0}, 0xAB332211, true},
                                           SpriteCase{"RGBOther", 24, {0x11, 0x22, 0x33, 0}, 0x00112233, false},
                                           SpriteCase{"Quad", 32, {0x11, 0x22, 0x33, 0}, 0x00332211, true},
                                           SpriteCase{"QuadWholeValue", 32, {0x11, 0x22, 0x33, 0}, 0xFF332211, false}),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(ResizeFixture, SpriteConvertsTheBackgroundToTheSourceDepth)
{
    // A 24-bit sprite over a palette background: the background becomes 24-bit
    // and keeps its colours where the sprite is transparent.
    Img src(2, 1, 24), dst(2, 1, 8);
    const uint8_t px[6] = {0, 0, 0, 10, 20, 30};
    std::memcpy(src.q.Data, px, 6);
    // Both pixels use entry 1, coloured 4, 5, 6. The first sprite pixel is the key 0 and lets that
    // colour through, the second covers it.
    dst.q.Data[0] = 1, dst.q.Data[1] = 1;
    dst.q.Palette[3] = 4, dst.q.Palette[4] = 5, dst.q.Palette[5] = 6;
    ImgSprite(&src.q, &dst.q, 0, 0, 0x000000);
    ASSERT_TRUE(ErrNone()) << ErrLastMessage();
    EXPECT_EQ(dst.q.Bpp, 24);
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{4, 5, 6, 10, 20, 30}));
}

// ------------------------------------------------------------ CalcBoxResize

struct BoxCase {
    const char *name;
    int32_t w, h, bw, bh;
    // Without it, a picture that fits keeps its size and is only centred: 100 x 50 in 200 x 200
    // sits at (50, 75). With it, the same picture grows to 200 x 100.
    bool enlarge;
    BoxFit want;
};

class BoxResize : public ResizeParamFixture<BoxCase> {};

// The tighter side fills the box, the other follows in proportion, and the offsets are half the
// free space, rounded down. For 400 x 300 in 200 x 200 the height is 300 x 200 / 400 = 150 and the
// offset 25. For 1000 x 1 in 10 x 10 the height would be 0, is raised to 1, and (10 - 1) / 2 gives
// 4.
TEST_P(BoxResize, Fits)
{
    const BoxCase &c = GetParam();
    const BoxFit f = CalcBoxResize(c.w, c.h, c.bw, c.bh, c.enlarge);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(f.Width, c.want.Width);
    EXPECT_EQ(f.Height, c.want.Height);
    EXPECT_EQ(f.OffsetX, c.want.OffsetX);
    EXPECT_EQ(f.OffsetY, c.want.OffsetY);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxResize,
                         ::testing::Values(BoxCase{"ShrinkWide", 400, 300, 200, 200, false, {200, 150, 0, 25}},
                                           BoxCase{"FitsAlready", 100, 50, 200, 200, false, {100, 50, 50, 75}},
                                           BoxCase{"Enlarged", 100, 50, 200, 200, true, {200, 100, 0, 50}},
                                           BoxCase{"ShrinkTall", 300, 400, 200, 200, false, {150, 200, 25, 0}},
                                           BoxCase{"BoxLowerOnly", 200, 100, 300, 50, false, {100, 50, 100, 0}},
                                           BoxCase{"AtLeastOnePixel", 1000, 1, 10, 10, false, {10, 1, 0, 4}},
                                           BoxCase{"SameSize", 64, 48, 64, 48, false, {64, 48, 0, 0}}),
                         [](const auto &tc) { return std::string(tc.param.name); });

struct BadBoxCase {
    const char *name;
    int32_t w, h, bw, bh;
    bool enlarge;
};

class BoxResizeOutOfRange : public ResizeParamFixture<BadBoxCase> {};

// Sizes and box sides of 0 or less cannot be fitted. The caller gets the box as it was passed,
// even a side of 0 or -5, with offsets of 0 and the error 4, 1 recorded.
TEST_P(BoxResizeOutOfRange, GivesTheBoxAndOutOfRange)
{
    const BadBoxCase &c = GetParam();
    BoxFit f{};
    // f is assigned only if the function returns, so finding the box in it shows that the error is
    // recorded without cutting the call short.
    TryMonitored([&] { f = CalcBoxResize(c.w, c.h, c.bw, c.bh, c.enlarge); });
    EXPECT_EQ(ErrCategory(), 4);
    EXPECT_EQ(ErrDetail(), 1);
    // Position 0 means the message begins with this text; what follows it is left open.
    EXPECT_EQ(ErrLastMessage().find("Out of range."), 0u) << ErrLastMessage();
    EXPECT_EQ(f.Width, c.bw);
    EXPECT_EQ(f.Height, c.bh);
    EXPECT_EQ(f.OffsetX, 0);
    EXPECT_EQ(f.OffsetY, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxResizeOutOfRange,
                         ::testing::Values(BadBoxCase{"ZeroBoxWidth", 100, 100, 0, 50, false},
                                           BadBoxCase{"NegativeBoxHeight", 100, 100, 50, -5, true},
                                           BadBoxCase{"ZeroWidth", 0, 100, 200, 200, false},
                                           BadBoxCase{"ZeroHeightEnlarged", 100, 0, 200, 200, true},
                                           BadBoxCase{"NegativeWidth", -4, 10, 200, 200, false}),
                         [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace
