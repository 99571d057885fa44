// Bitmap interchange: the DIB layouts and strides, packed DIBs and bitmap
// handles both ways at every depth for odd widths and both row orders, the
// packed DIBs that the field's tools write and read, damaged headers, and
// images drawn on device contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/byte_writer.h"
#include "gdi_test_support.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "image_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_guards.h"
#include "test_support.h"

namespace rix::test {
namespace {

using namespace platform::gdi;

// Fills an image with a pattern that differs at every pixel and channel.
void Pattern(Qimg &img)
{
    // The three channels use different factors for x and y, so swapped channels, mirrored rows or
    // exchanged axes change the result: (1, 0) gives 37, 5, 19 and (0, 1) gives 11, 71, 19. The
    // masks keep the values within 0 to 255 for larger images.
    for (int32_t y = 0; y < img.Height; ++y)
        for (int32_t x = 0; x < img.Width; ++x) {
            const Rgb c{(x * 37 + y * 11) & 0xFF, (x * 5 + y * 71) & 0xFF, (x * y * 3 + 19) & 0xFF};
            PutRgb(img, x, y, c, (x + 3 * y) & 0xFF);
        }
}

bool SamePixels(const Qimg &a, const Qimg &b)
{
    // The shapes must be compared first, since the length of the comparison below is taken from a
    // alone.
    if (a.Width != b.Width || a.Height != b.Height || a.Bpp != b.Bpp) return false;
    if (std::memcmp(a.Data, b.Data, static_cast<size_t>(int64_t{a.Width} * a.Height * a.BytesPP)) != 0) return false;
    // The palette counts at 8 bits only; deeper images may differ in it and still be the same
    // picture.
    return a.Bpp != 8 || std::memcmp(a.Palette, b.Palette, sizeof a.Palette) == 0;
}

// Reads a little-endian number byte by byte, so the pointer needs no alignment. Each byte is
// widened to unsigned before the shift, because a high byte shifted by 24 would not fit a signed
// int.
uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The packed DIB of an image, built by the library.
std::vector<uint8_t> Packed(const Qimg &img)
{
    // The buffer is sized by DibPackedSize, so this helper relies on that size matching what
    // QimgToDib writes. A 2 x 2 image of 8 bits needs 1072 bytes.
    std::vector<uint8_t> dib(static_cast<size_t>(DibPackedSize(&img)));
    QimgToDib(&img, dib.data());
    return dib;
}

// The same DIB with its rows turned top-down.
std::vector<uint8_t> TopDown(const std::vector<uint8_t> &dib, int64_t dataAt, int64_t stride, int32_t height)
{
    // The result starts as a full copy, so header, masks and table stay as they were, and rows are
    // read from the untouched source. With three rows, 0, 1 and 2 are taken from 2, 1 and 0.
    std::vector<uint8_t> out(dib);
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(out.data() + dataAt + int64_t{r} * stride, dib.data() + dataAt + int64_t{height - 1 - r} * stride,
                    static_cast<size_t>(stride));
    // A negative height in the header, at offset 8, is what marks a DIB as top-down. Moving the
    // rows without it would describe an upside-down picture.
    const int32_t h = -height;
    std::memcpy(out.data() + 8, &h, 4);
    return out;
}

// A DIB written from fields: header size, size, bpp, compression, colours,
// masks (when given, after a 40-byte header or inside a larger one), table
// entries, rows.
std::vector<uint8_t> MakeDib(uint32_t headerSize, int32_t w, int32_t h, int32_t bpp, uint32_t compression,
                             uint32_t colours, const std::vector<uint32_t> &masks, const std::vector<uint32_t> &table,
                             const std::vector<uint8_t> &rows)
{
    // A 40-byte header has no room for masks, so they need 4 bytes each behind it. Larger headers
    // already contain offset 40, where the masks are then written.
    const bool masksAfter = headerSize == 40 && !masks.empty();
    // At least 40 bytes are reserved because the fixed fields below are written in full, even when
    // a test states a header size of 39.
    std::vector<uint8_t> dib(std::max<uint32_t>(headerSize, 40) + (masksAfter ? 4 * masks.size() : 0) +
                             4 * table.size() + rows.size());
    ByteWriter wr(dib.data(), static_cast<int64_t>(dib.size()), {ecImage, 12, 1});
    wr.u32le(headerSize);
    wr.u32le(static_cast<uint32_t>(w));
    wr.u32le(static_cast<uint32_t>(h));
    wr.u16le(1);
    wr.u16le(static_cast<uint32_t>(bpp));
    wr.u32le(compression);
    wr.u32le(static_cast<uint32_t>(rows.size()));
    wr.u32le(2835);
    wr.u32le(2835);
    wr.u32le(colours);
    wr.u32le(0);
    // Position 40 is reached here for every header size. With a 108-byte header three masks end at
    // 52 and zeros follow up to 108; with a 40-byte header no padding is written.
    for (uint32_t m : masks) wr.u32le(m);
    while (wr.Pos() < headerSize) wr.u8(0);
    // Little-endian order stores an entry 0x00RRGGBB as blue, green, red, zero, the order of a DIB
    // colour table.
    for (uint32_t c : table) wr.u32le(c);
    for (uint8_t b : rows) wr.u8(b);
    return dib;
}

// Compares the number of graphics objects and global blocks after a test with the number before
// it. A test must therefore release what it makes by the end of its body, also when an assertion
// ends it early, hence the GdiOwner guards in the tests below.
class BitmapTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // Counted after the base class has set up, so that anything it creates belongs to the
        // starting level.
        objects_ = GdiObjectCount();
        globals_ = GlobalBlockCount();
    }
    void TearDown() override
    {
        // The locals of the test body are already destroyed at this point, so guards and images
        // declared there have let go of their objects. The check runs before the base class tears
        // down, to match the order in SetUp.
        EXPECT_EQ(GdiObjectCount(), objects_) << "graphics objects left behind";
        EXPECT_EQ(GlobalBlockCount(), globals_) << "global blocks left behind";
        ImageTest::TearDown();
    }

private:
    int32_t objects_ = 0, globals_ = 0;
};

// ------------------------------------------------------------ layouts

struct StrideCase {
    int32_t width, bpp;
    int64_t stride;
};
class DibStrideTest : public ::testing::TestWithParam<StrideCase> {};
// The bits of a row are rounded up to whole groups of 32. Seven pixels of 24 bits are 21 bytes and
// take 24; 33 pixels of 1 bit need 5 bytes and take 8; four pixels of 24 bits fill 12 bytes with
// no padding.
TEST_P(DibStrideTest, RowsArePaddedToFourBytes)
{
    EXPECT_EQ(DibStride(GetParam().width, GetParam().bpp), GetParam().stride);
}
// A depth of 15 occupies 16 bits a pixel, so it has the same stride as 16.
INSTANTIATE_TEST_SUITE_P(Bitmap, DibStrideTest,
                         ::testing::Values(StrideCase{1, 8, 4}, StrideCase{3, 8, 4}, StrideCase{5, 8, 8},
                                           StrideCase{3, 24, 12}, StrideCase{4, 24, 12}, StrideCase{7, 24, 24},
                                           StrideCase{3, 15, 8}, StrideCase{3, 16, 8}, StrideCase{3, 32, 12},
                                           StrideCase{33, 1, 8}, StrideCase{9, 4, 8}, StrideCase{1920, 24, 5760}));

TEST_F(BitmapTest, RowsToDibPutsTheFirstRowLast)
{
    const uint8_t rows[6] = {1, 2, 3, 4, 5, 6};  // three rows of two 8-bit pixels
    uint8_t dib[12];
    // The 0xAA filling shows that the padding bytes are really written as zeros and not just
    // skipped.
    std::memset(dib, 0xAA, sizeof dib);
    RowsToDib(rows, dib, 2, 8, 3);
    const uint8_t want[12] = {5, 6, 0, 0, 3, 4, 0, 0, 1, 2, 0, 0};
    EXPECT_EQ(std::memcmp(dib, want, sizeof want), 0);
}

// The rows start at 40 + 256 * 4 = 1064, and two rows of stride 4 add 8 bytes.
TEST_F(BitmapTest, PackedDibOfAnEightBitImageHasTheFullTable)
{
    TestImg img(2, 2, 8);
    Pattern(img.q);
    const std::vector<uint8_t> dib = Packed(img.q);
    ASSERT_EQ(dib.size(), 1064u + 8);
    EXPECT_EQ(U32(&dib[0]), 40u);
    EXPECT_EQ(static_cast<int32_t>(U32(&dib[8])), 2) << "bottom-up";
    EXPECT_EQ(dib[14], 8);
    EXPECT_EQ(U32(&dib[32]), 256u) << "colour count";
    // A table entry has four bytes and a palette entry three, so the same channel of colour 3 is
    // at 40 + 12 + 2 in the DIB and at 9 + 2 in the image.
    EXPECT_EQ(dib[40 + 4 * 3 + 2], img.q.Palette[3 * 3 + 2]);
    EXPECT_EQ(dib[1064], img.at(0, 1)[0]) << "the bottom row first";
}

// Both depths are stored as 16-bit pixels, and the compression field tells them apart. The three
// masks add 12 bytes, so the rows start at 52 and not at 40.
TEST_F(BitmapTest, PackedDibsOfFifteenAndSixteenBitImages)
{
    TestImg i15(3, 1, 15), i16(3, 1, 16);
    const std::vector<uint8_t> d15 = Packed(i15.q), d16 = Packed(i16.q);
    EXPECT_EQ(U32(&d15[16]), BI_RGB);
    EXPECT_EQ(d15[14], 16);
    EXPECT_EQ(d15.size(), 40u + 8);
    // 5-6-5 needs its masks: a reader that assumed 5-5-5 would show wrong colours.
    EXPECT_EQ(U32(&d16[16]), BI_BITFIELDS);
    EXPECT_EQ(U32(&d16[40]), 0xF800u);
    EXPECT_EQ(U32(&d16[44]), 0x07E0u);
    EXPECT_EQ(U32(&d16[48]), 0x001Fu);
    EXPECT_EQ(d16.size(), 52u + 8);
}

// ------------------------------------------------------------ packed DIB round trips

struct TripCase {
    int32_t bpp, width;
    bool topDown;
};
// Gives names such as 15bit_w5_topdown, which differ between cases and use just the characters a
// gtest name may have.
std::string Describe(const TripCase &c)
{
    return std::to_string(c.bpp) + "bit_w" + std::to_string(c.width) + (c.topDown ? "_topdown" : "_bottomup");
}
// Five depths, four widths and two row orders make 40 cases. At 24 bits the widths 1, 3 and 5 need
// 1, 3 and 1 bytes of padding, and 8 needs none.
std::vector<TripCase> TripCases()
{
    std::vector<TripCase> cases;
    for (int32_t bpp : {8, 15, 16, 24, 32})
        for (int32_t width : {1, 3, 5, 8})
            for (bool topDown : {false, true}) cases.push_back({bpp, width, topDown});
    return cases;
}

// The packed DIB of a patterned image of a case, in the case's row order;
// where its rows start.
std::vector<uint8_t> CaseDib(const TripCase &c, TestImg &img, int64_t &dataAt)
{
    Pattern(img.q);
    std::vector<uint8_t> dib = Packed(img.q);
    const int64_t stride = DibStride(c.width, c.bpp);
    // Counted back from the end, so it holds with or without masks and table. For 16 bits, width 3
    // and height 3 the DIB has 76 bytes, the stride is 8, and the rows start at 76 - 24 = 52.
    dataAt = static_cast<int64_t>(dib.size()) - stride * img->Height;
    return c.topDown ? TopDown(dib, dataAt, stride, img->Height) : dib;
}

class PackedDibTrip : public BitmapTest, public ::testing::WithParamInterface<TripCase> {};

// Both row orders must give the same image, so the reader has to act on the sign of the height. At
// 8 bits the palette must survive the trip too.
TEST_P(PackedDibTrip, ImageToDibAndBackKeepsEveryPixel)
{
    const TripCase &c = GetParam();
    TestImg img(c.width, 3, c.bpp);
    int64_t dataAt = 0;
    const std::vector<uint8_t> dib = CaseDib(c, img, dataAt);
    TestImg back;
    ASSERT_EQ(Outcome([&] { DibToQimg(back.get(), dib.data(), static_cast<int64_t>(dib.size())); }), NoError);
    EXPECT_TRUE(SamePixels(img.q, back.q));
}
INSTANTIATE_TEST_SUITE_P(Bitmap, PackedDibTrip, ::testing::ValuesIn(TripCases()), CaseName{});

TEST_F(BitmapTest, EightBitDibWithSixteenColoursHasItsPixelsAfterThem)
{
    std::vector<uint32_t> table(16);
    // The entries are a ramp of greys: entry 15 is 0x00F0F0F0.
    for (uint32_t i = 0; i < 16; ++i) table[i] = i * 0x00101010u;
    const std::vector<uint8_t> rows = {15, 7, 1, 0};  // one row of three pixels, padded
    const std::vector<uint8_t> dib = MakeDib(40, 3, 1, 8, BI_RGB, 16, {}, table, rows);
    // The pixels begin at 40 + 64 = 104. A reader that assumed a full table of 256 would look for
    // them at 1064, far past the end.
    EXPECT_EQ(dib.size(), 40u + 64 + 4);
    TestImg img;
    ASSERT_EQ(Outcome([&] { DibToQimg(img.get(), dib.data(), static_cast<int64_t>(dib.size())); }), NoError);
    EXPECT_EQ(img->Bpp, 8);
    EXPECT_EQ(img.at(0, 0)[0], 15);
    EXPECT_EQ(img.at(1, 0)[0], 7);
    EXPECT_EQ((GetRgb(img.q, 0, 0)), (Rgb{0xF0, 0xF0, 0xF0}));
    EXPECT_EQ(img->Palette[3 * 16], 0) << "entries after the table are black";
}

// Masks in the places the field puts them, and layouts that are not the
// image's own.
struct MaskCase {
    const char *name;
    uint32_t headerSize;
    int32_t bpp;
    uint32_t compression;
    std::vector<uint32_t> masks;
    // Given as a number; the test splits it into bytes, lowest first.
    uint32_t pixel;  // one pixel
    int32_t wantBpp;
    Rgb want;
};
class DibMasks : public BitmapTest, public ::testing::WithParamInterface<MaskCase> {};
TEST_P(DibMasks, AreReadWhereTheHeaderSays)
{
    const MaskCase &c = GetParam();
    std::vector<uint8_t> rows(4, 0);
    // 0xF81F becomes the bytes 1F F8 and the rest of the row stays 0. Four bytes are one padded
    // row for a single pixel at 16, 24 or 32 bits.
    for (int32_t i = 0; i < c.bpp / 8; ++i) rows[static_cast<size_t>(i)] = static_cast<uint8_t>(c.pixel >> (8 * i));
    const std::vector<uint8_t> dib = MakeDib(c.headerSize, 1, 1, c.bpp, c.compression, 0, c.masks, {}, rows);
    TestImg img;
    ASSERT_EQ(Outcome([&] { DibToQimg(img.get(), dib.data(), static_cast<int64_t>(dib.size())); }), NoError);
    EXPECT_EQ(img->Bpp, c.wantBpp);
    EXPECT_EQ(GetRgb(img.q, 0, 0), c.want);
}
// Masks that match one of the image's own layouts keep the depth, and a full 5-bit channel then
// reads as 248, which is 31 * 8. Other layouts become 24-bit with their channels scaled to the
// full range: in 0x0F80 with 4-bit masks, red 15 gives 255 and green 8 gives 8 * 17 = 136.
INSTANTIATE_TEST_SUITE_P(
    Bitmap, DibMasks,
    ::testing::Values(
        MaskCase{"rgb565_after_header", 40, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xF81F, 16, {248, 0, 248}},
        MaskCase{"rgb555_after_header", 40, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, 0x03E0, 15, {0, 248, 0}},
        MaskCase{"plain16_is_555", 40, 16, BI_RGB, {}, 0x7C00, 15, {248, 0, 0}},
        MaskCase{"rgb444", 40, 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}, 0x0F80, 24, {255, 136, 0}},
        MaskCase{"v4_header_565", 108, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x001F, 16, {0, 0, 248}},
        MaskCase{"v5_header_rgb_order",
                 124,
                 32,
                 BI_BITFIELDS,
                 {0x0000FF, 0x00FF00, 0xFF0000},
                 0x00332211,
                 24,
                 {0x11, 0x22, 0x33}},
        MaskCase{
            "bgr32_fields", 40, 32, BI_BITFIELDS, {0xFF0000, 0x00FF00, 0x0000FF}, 0x00112233, 32, {0x11, 0x22, 0x33}},
        MaskCase{
            "alpha_fields", 40, 32, 6, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, 0x80112233, 32, {0x11, 0x22, 0x33}},
        MaskCase{"plain24", 40, 24, BI_RGB, {}, 0x112233, 24, {0x11, 0x22, 0x33}}),
    CaseName{});

TEST_F(BitmapTest, OneAndFourBitDibsBecomeEightBitImages)
{
    // A colour count of 0 means the full table for the depth, here two entries. The highest bit is
    // the leftmost pixel: 0xA5 is 1 0 1 0 0 1 0 1, and the top two bits of 0x40 supply pixels 8
    // and 9.
    const std::vector<uint8_t> mono = MakeDib(40, 10, 1, 1, BI_RGB, 0, {}, {0x000000, 0xFFFFFF}, {0xA5, 0x40, 0, 0});
    TestImg a;
    ASSERT_EQ(Outcome([&] { DibToQimg(a.get(), mono.data(), static_cast<int64_t>(mono.size())); }), NoError);
    ASSERT_EQ(a->Bpp, 8);
    const uint8_t want[10] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(a->Data, want, 10), 0);
    EXPECT_EQ((GetRgb(a.q, 0, 0)), (Rgb{255, 255, 255}));
    // Here the count says three entries, so the rows follow after 12 bytes and not after 16
    // entries. The high half of a byte comes first: 0x21 is colour 2, then colour 1.
    const std::vector<uint8_t> nibbles =
        MakeDib(40, 3, 1, 4, BI_RGB, 3, {}, {0x0000FF, 0x00FF00, 0xFF0000}, {0x21, 0x00, 0, 0});
    TestImg b;
    ASSERT_EQ(Outcome([&] { DibToQimg(b.get(), nibbles.data(), static_cast<int64_t>(nibbles.size())); }), NoError);
    EXPECT_EQ((GetRgb(b.q, 0, 0)), (Rgb{255, 0, 0}));
    EXPECT_EQ((GetRgb(b.q, 1, 0)), (Rgb{0, 255, 0}));
    EXPECT_EQ((GetRgb(b.q, 2, 0)), (Rgb{0, 0, 255}));
}

// A deep DIB may still carry a table, and its count moves the rows from offset 40 to 48. Read at
// 40, the pixel would come from the table entry 0x123456.
TEST_F(BitmapTest, ATableOfUnusedColoursBeforeDeepRowsIsSkipped)
{
    const std::vector<uint8_t> dib = MakeDib(40, 1, 1, 24, BI_RGB, 2, {}, {0x123456, 0x654321}, {1, 2, 3, 0});
    TestImg img;
    ASSERT_EQ(Outcome([&] { DibToQimg(img.get(), dib.data(), static_cast<int64_t>(dib.size())); }), NoError);
    // Bytes in the row are blue, green, red, so 1, 2, 3 reads back as red 3, green 2, blue 1.
    EXPECT_EQ((GetRgb(img.q, 0, 0)), (Rgb{3, 2, 1}));
}

// ------------------------------------------------------------ damaged packed DIBs

struct BadCase {
    const char *name;
    std::vector<uint8_t> dib;
    // Category, then detail. In the cases below, 4 is a header that contradicts itself or is cut,
    // 1 a depth or compression that is not supported, and 9 rows that are not all there.
    Code want;
};
// Most cases change one field of a valid one-pixel DIB. In rows_missing, five rows of 12 bytes
// need 60 and 48 are given. For huge_height the size of the rows exceeds 32 bits, so it must be
// computed wider to be found missing. The height in int_min_height has no positive counterpart in
// 32 bits and is refused as a bad header, not negated.
std::vector<BadCase> BadCases()
{
    const std::vector<uint8_t> row = {1, 2, 3, 0};
    return {
        {"short_header", MakeDib(40, 1, 1, 24, BI_RGB, 0, {}, {}, row), {7, 4}},
        {"header_size_39", MakeDib(39, 1, 1, 24, BI_RGB, 0, {}, {}, row), {7, 4}},
        {"zero_width", MakeDib(40, 0, 1, 24, BI_RGB, 0, {}, {}, row), {7, 4}},
        {"negative_width", MakeDib(40, -4, 1, 24, BI_RGB, 0, {}, {}, row), {7, 4}},
        {"zero_height", MakeDib(40, 1, 0, 24, BI_RGB, 0, {}, {}, row), {7, 4}},
        {"bit_count_7", MakeDib(40, 1, 1, 7, BI_RGB, 0, {}, {}, row), {7, 1}},
        {"run_length", MakeDib(40, 1, 1, 8, BI_RLE8, 0, {}, std::vector<uint32_t>(256), row), {7, 1}},
        {"jpeg", MakeDib(40, 1, 1, 24, BI_JPEG, 0, {}, {}, row), {7, 1}},
        {"fields_on_24", MakeDib(40, 1, 1, 24, BI_BITFIELDS, 0, {1, 2, 4}, {}, row), {7, 4}},
        {"broken_mask", MakeDib(40, 1, 1, 16, BI_BITFIELDS, 0, {0x0505, 0x00F0, 0x000F}, {}, row), {7, 4}},
        {"mask_past_16", MakeDib(40, 1, 1, 16, BI_BITFIELDS, 0, {0x1F0000, 0x07E0, 0x001F}, {}, row), {7, 4}},
        {"300_colours", MakeDib(40, 1, 1, 8, BI_RGB, 300, {}, std::vector<uint32_t>(300), row), {7, 4}},
        {"table_past_end", MakeDib(40, 1, 1, 8, BI_RGB, 16, {}, std::vector<uint32_t>(2), {}), {7, 4}},
        {"rows_missing", MakeDib(40, 4, 5, 24, BI_RGB, 0, {}, {}, std::vector<uint8_t>(12 * 4)), {7, 9}},
        {"huge_height", MakeDib(40, 1, 0x7FFFFFFF, 24, BI_RGB, 0, {}, {}, row), {7, 9}},
        {"int_min_height", MakeDib(40, 1, static_cast<int32_t>(0x80000000u), 24, BI_RGB, 0, {}, {}, row), {7, 4}},
    };
}

class DamagedDib : public BitmapTest, public ::testing::WithParamInterface<BadCase> {};
TEST_P(DamagedDib, IsRefusedWithItsError)
{
    // Copied, because the parameter is constant and one case has to be shortened.
    BadCase c = GetParam();
    // MakeDib reserves at least 40 bytes, so a header that ends early can be made just by cutting
    // its result.
    if (std::string(c.name) == "short_header") c.dib.resize(30);
    TestImg img;
    EXPECT_EQ(Outcome([&] { DibToQimg(img.get(), c.dib.data(), static_cast<int64_t>(c.dib.size())); }), c.want);
}
INSTANTIATE_TEST_SUITE_P(Bitmap, DamagedDib, ::testing::ValuesIn(BadCases()), CaseName{});

TEST_F(BitmapTest, TruncatedAndBitFlippedDibsNeverReadPastTheirEnd)
{
    TestImg img(5, 4, 8);
    Pattern(img.q);
    const std::vector<uint8_t> dib = Packed(img.q);
    // The lengths run from 0 up through header, table and rows in steps of 7, so cuts fall in the
    // middle of fields and entries. The whole DIB has 1064 + 32 = 1096 bytes.
    for (size_t n = 0; n < dib.size(); n += 7) {
        // The copy owns exactly n bytes, which lets a memory checker notice a read beyond the cut.
        std::vector<uint8_t> cut(dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(n));
        TestImg back;
        const Code got = Outcome([&] { DibToQimg(back.get(), cut.data(), static_cast<int64_t>(cut.size())); });
        EXPECT_EQ(got.first, 7) << n;
        EXPECT_TRUE(got.second == 4 || got.second == 9 || got.second == 6) << n;
    }
    // 480 bits are the 40 bytes of the header and the first five table entries. Errors of category
    // 7 or 5 are accepted, and so is success, since a flip in a table entry, for example, still
    // leaves a readable DIB.
    for (size_t bit = 0; bit < 60 * 8; ++bit) {
        std::vector<uint8_t> flipped(dib);
        flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        TestImg back;
        const Code got = Outcome([&] { DibToQimg(back.get(), flipped.data(), static_cast<int64_t>(flipped.size())); });
        EXPECT_TRUE(got == NoError || got.first == 7 || got.first == 5) << bit;
    }
}

// ------------------------------------------------------------ the field's tools

TEST_F(BitmapTest, PackedDibsAreTheBmpFilesOfImageMagickWithoutTheirFileHeader)
{
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string bmp = TempPath("magick.bmp"), ppm = TempPath("magick.ppm");
    // ImageMagick writes the pattern, RIX reads its DIB.
    ASSERT_EQ(std::system(("convert -size 7x5 gradient:red-blue -type TrueColor BMP3:" + bmp + " 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system(("convert " + bmp + " -compress none " + ppm).c_str()), 0);
    const std::string file = ReadFile(bmp);
    // A BMP file is a 14-byte file header followed by a packed DIB. This must hold before 14 is
    // subtracted from the size below.
    ASSERT_GT(file.size(), 14u);
    TestImg img;
    ASSERT_EQ(Outcome([&] {
                  DibToQimg(img.get(), reinterpret_cast<const uint8_t *>(file.data()) + 14,
                            static_cast<int64_t>(file.size()) - 14);
              }),
              NoError);
    std::ifstream in(ppm);
    // The output without compression is a text PPM: a magic word, width, height and highest value,
    // then red, green and blue as decimal numbers, top row first. The header has to be read
    // through before the samples can be.
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    ASSERT_EQ(w, img->Width);
    ASSERT_EQ(h, img->Height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            Rgb c{};
            in >> c.r >> c.g >> c.b;
            EXPECT_EQ(GetRgb(img.q, x, y), c) << x << "," << y;
        }
    // RIX writes a DIB, ImageMagick reads it as a BMP file.
    TestImg pal(5, 3, 8);
    Pattern(pal.q);
    const std::vector<uint8_t> dib = Packed(pal.q);
    // The 5 x 3 image gives 14 + 1064 + 3 * 8 = 1102 bytes.
    std::vector<uint8_t> out(14 + dib.size());
    ByteWriter w14(out.data(), 14, {ecImage, 12, 1});
    w14.u8('B');
    w14.u8('M');
    w14.u32le(static_cast<uint32_t>(out.size()));
    w14.u32le(0);
    // The offset of the pixels counts from the start of the file, so the 14 bytes of the file
    // header come on top of the 1064 of header and table.
    w14.u32le(14 + 1064);
    std::memcpy(out.data() + 14, dib.data(), dib.size());
    const std::string ours = TempPath("ours.bmp"), oursPpm = TempPath("ours.ppm");
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before convert opens it.
    std::ofstream(ours, std::ios::binary)
        .write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
    ASSERT_EQ(std::system(("convert " + ours + " -compress none " + oursPpm).c_str()), 0);
    std::ifstream back(oursPpm);
    back >> magic >> w >> h >> maxval;
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            Rgb c{};
            back >> c.r >> c.g >> c.b;
            EXPECT_EQ(GetRgb(pal.q, x, y), c) << x << "," << y;
        }
}

// ------------------------------------------------------------ bitmap handles

class HandleTrip : public BitmapTest, public ::testing::WithParamInterface<TripCase> {};

// The bitmap is 24-bit whatever the depth of the image, so the way back cannot restore the
// original. The expected picture is therefore the image converted to 24 bits, without its palette
// or 15-bit layout.
TEST_P(HandleTrip, ImageToBitmapAndBackGivesItsColours)
{
    const TripCase &c = GetParam();
    TestImg img(c.width, 3, c.bpp);
    Pattern(img.q);
    HBITMAP bitmap = nullptr;
    ASSERT_TRUE(QimgToHBitmap(img.get(), bitmap));
    // Taken over at once, so that the bitmap is deleted even if an assertion below ends the test.
    GdiOwner<HBITMAP> owner(bitmap);
    DIBSECTION ds{};
    // GetObject fills a whole DIBSECTION for section bitmaps alone; for a device bitmap it returns
    // the smaller size of a BITMAP. The equality thus proves the kind of bitmap too.
    ASSERT_EQ(GetObjectA(bitmap, sizeof ds, &ds), static_cast<int32_t>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
    EXPECT_GT(ds.dsBmih.biHeight, 0) << "bottom-up";
    TestImg back;
    EXPECT_NE(HBitmapToQimg(bitmap, back.get()), 0);
    TestImg want;
    ImgConvBpp(img.get(), want.get(), 24);
    EXPECT_TRUE(SamePixels(want.q, back.q));
}
// The row order is not used by this test, so it stays false throughout.
INSTANTIATE_TEST_SUITE_P(Bitmap, HandleTrip,
                         ::testing::Values(TripCase{8, 3, false}, TripCase{8, 8, false}, TripCase{15, 5, false},
                                           TripCase{24, 1, false}, TripCase{24, 7, false}, TripCase{32, 3, false}),
                         CaseName{});

// Sections made by a host at each depth and row order become images of
// their own depth with the same bytes.
class SectionToImage : public BitmapTest, public ::testing::WithParamInterface<TripCase> {};
TEST_P(SectionToImage, KeepsDepthAndBytes)
{
    const TripCase &c = GetParam();
    TestImg img(c.width, 4, c.bpp);
    int64_t dataAt = 0;
    const std::vector<uint8_t> dib = CaseDib(c, img, dataAt);
    const int64_t stride = DibStride(c.width, c.bpp);
    void *bits = nullptr;
    // A packed DIB begins with what a BITMAPINFO describes, including masks or table, so it can be
    // passed directly. The sign of its height decides the row order of the section.
    GdiOwner<HBITMAP> section(
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO *>(dib.data()), DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(section);
    // Rows in the DIB and in the section share order and stride, so one copy of stride * 4 bytes
    // fills all four rows.
    std::memcpy(bits, dib.data() + dataAt, static_cast<size_t>(stride * 4));
    TestImg back;
    EXPECT_NE(HBitmapToQimg(section.get(), back.get()), 0);
    EXPECT_TRUE(SamePixels(img.q, back.q));
}
INSTANTIATE_TEST_SUITE_P(Bitmap, SectionToImage, ::testing::ValuesIn(TripCases()), CaseName{});

TEST_F(BitmapTest, DeviceBitmapsAndMonochromeBitmapsBecomeImages)
{
    // A 24-bit device bitmap: rows top-down, padded to 4 bytes.
    const uint8_t rows[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // Unlike a bottom-up DIB, the first row given here is the top one, so pixel (0, 1) must start
    // with 7.
    GdiOwner<HBITMAP> colour(CreateBitmap(2, 2, 1, 24, rows));
    TestImg a;
    ASSERT_NE(HBitmapToQimg(colour.get(), a.get()), 0);
    EXPECT_EQ(a->Bpp, 24);
    EXPECT_EQ(a.at(0, 1)[0], 7);
    // A monochrome one: an 8-bit image of black and white.
    const uint8_t mono[4] = {0x80, 0, 0, 0};
    // The top bit is the first pixel: 0x80 gives one white pixel followed by two black ones.
    GdiOwner<HBITMAP> bw(CreateBitmap(3, 1, 1, 1, mono));
    TestImg b;
    ASSERT_NE(HBitmapToQimg(bw.get(), b.get()), 0);
    EXPECT_EQ(b->Bpp, 8);
    EXPECT_EQ((GetRgb(b.q, 0, 0)), (Rgb{255, 255, 255}));
    EXPECT_EQ((GetRgb(b.q, 1, 0)), (Rgb{0, 0, 0}));
    // A 16-bit device bitmap goes through the platform's conversion.
    const uint8_t words[4] = {0x00, 0x7C, 0xE0, 0x03};
    // The bytes form the words 0x7C00 and 0x03E0, full red and full green in 5-5-5, which read
    // back as 248.
    GdiOwner<HBITMAP> hi(CreateBitmap(2, 1, 1, 16, words));
    TestImg c;
    ASSERT_NE(HBitmapToQimg(hi.get(), c.get()), 0);
    EXPECT_EQ((GetRgb(c.q, 0, 0)), (Rgb{248, 0, 0}));
    EXPECT_EQ((GetRgb(c.q, 1, 0)), (Rgb{0, 248, 0}));
}

TEST_F(BitmapTest, ThingsThatAreNotBitmapsGiveZero)
{
    TestImg img(2, 2, 24, 0x33);
    int local = 0;
    // Two different mistakes are tried: an address that is no handle at all, and a valid handle of
    // another kind of object.
    EXPECT_EQ(HBitmapToQimg(reinterpret_cast<HBITMAP>(&local), img.get()), 0);
    GdiOwner<HBRUSH> brush(CreateSolidBrush(0));
    EXPECT_EQ(HBitmapToQimg(reinterpret_cast<HBITMAP>(brush.get()), img.get()), 0);
    EXPECT_EQ(img.at(1, 1)[0], 0x33) << "the image is left as it was";
    HBITMAP bitmap = nullptr;
    Qimg empty{};
    // The other direction reports its failure as an error, not a zero, and leaves the output
    // handle null.
    EXPECT_EQ(Outcome([&] { QimgToHBitmap(&empty, bitmap); }), (Code{7, 2}));
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(BitmapTest, DibWin3OfATwoByTwoEightBitImage)
{
    TestImg img(2, 2, 8);
    Pattern(img.q);
    HGLOBAL memory = nullptr;
    // The caller owns the returned block and has to free it; the count in TearDown would show one
    // that was forgotten.
    ASSERT_TRUE(QimgToDibWin3(img.get(), memory));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalSize(memory), 1064u + 8);
    const uint8_t *p = static_cast<const uint8_t *>(memory);  // fixed memory: the handle is the address
    EXPECT_EQ(U32(p), 40u);
    EXPECT_EQ(U32(p + 32), 256u);
    TestImg back;
    ASSERT_EQ(Outcome([&] { DibToQimg(back.get(), p, static_cast<int64_t>(GlobalSize(memory))); }), NoError);
    EXPECT_TRUE(SamePixels(img.q, back.q));
    // GlobalFree returns null on success.
    EXPECT_EQ(GlobalFree(memory), nullptr);
}

// ------------------------------------------------------------ drawing

Rgb RgbAt(const Surface &s, int32_t x, int32_t y)
{
    // The surface keeps red in the higher byte: 0x00FF00FF is red 255, green 0, blue 255. A
    // COLORREF has the opposite order, with red lowest.
    const uint32_t v = s.at(x, y);
    return {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
}

class DrawImage : public BitmapTest, public ::testing::WithParamInterface<TripCase> {};
TEST_P(DrawImage, PutsExactlyTheImagesColours)
{
    // Widths of 3 (9-byte rows: a padded bottom-up copy) and 4 (12-byte
    // rows: drawn directly top-down) at every depth.
    const TripCase &c = GetParam();
    TestImg img(c.width, 3, c.bpp);
    Pattern(img.q);
    // The background is a full magenta, and the surface is larger than the picture on every side,
    // so drawing outside the target would show.
    Surface s(9, 6, 0x00FF00FF);
    ImgPut(img.get(), s.dc, 2, 1);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            // The picture starts at (2, 1) and is three rows high, so it covers y 1 to 3.
            const bool inside = x >= 2 && x < 2 + c.width && y >= 1 && y < 4;
            EXPECT_EQ(RgbAt(s, x, y), inside ? GetRgb(img.q, x - 2, y - 1) : (Rgb{255, 0, 255})) << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(Bitmap, DrawImage,
                         ::testing::Values(TripCase{8, 3, false}, TripCase{8, 4, false}, TripCase{15, 3, false},
                                           TripCase{16, 3, false}, TripCase{24, 3, false}, TripCase{24, 4, false},
                                           TripCase{32, 3, false}),
                         CaseName{});

TEST_F(BitmapTest, RectanglesAreCorrectedAgainstTheImage)
{
    TestImg img(6, 4, 24);
    Pattern(img.q);
    Surface s(8, 8, 0);
    // The rectangle is passed in and corrected in place. From column 2 of a 6-pixel image 4
    // columns remain, so Width comes back as 4.
    ImgRect r{2, 1, 0, 2};  // width 0: the whole width, cut at the image's edge
    ImgPutEx(img.get(), r, s.dc, 0, 0, 0);
    EXPECT_EQ(r.X, 2);
    EXPECT_EQ(r.Width, 4);
    EXPECT_EQ(r.Height, 2);
    EXPECT_EQ(RgbAt(s, 0, 0), GetRgb(img.q, 2, 1));
    // Surface (3, 1) is image (2 + 3, 1 + 1) = (5, 2), the last column of the corrected rectangle.
    EXPECT_EQ(RgbAt(s, 3, 1), GetRgb(img.q, 5, 2));
    EXPECT_EQ(RgbAt(s, 4, 0), (Rgb{0, 0, 0}));
    // Both 9 and 7 lie past the 6 x 4 image, and each is set to 0 on its own axis. The two last
    // arguments place the result at (5, 5).
    ImgRect beyond{9, 7, 2, 2};  // starting beyond the image: from 0
    ImgPutEx(img.get(), beyond, s.dc, 0, 5, 5);
    EXPECT_EQ(beyond.X, 0);
    EXPECT_EQ(beyond.Y, 0);
    EXPECT_EQ(RgbAt(s, 5, 5), GetRgb(img.q, 0, 0));
    EXPECT_EQ(RgbAt(s, 6, 6), GetRgb(img.q, 1, 1));
    // An image without pixels draws nothing; a bad context is no crash.
    Qimg empty{};
    ImgPut(&empty, s.dc, 0, 0);
    int local = 0;
    ImgPut(img.get(), reinterpret_cast<HDC>(&local), 0, 0);
}

// PalPut keeps one palette for the process: this test counts tracked
// blocks only.
TEST_F(ImageTest, PaletteDevicesShowImagesThroughTheRealisedPalette)
{
    // The device context draws into this buffer, one byte a pixel. Declared before the context, it
    // is destroyed after it.
    std::vector<uint8_t> device(8 * 4, 0);
    DcOwner dc(CreatePaletteSurfaceDC(device.data(), 8, 4, 8));
    ASSERT_TRUE(dc);
    TestImg img(5, 3, 8);
    Pattern(img.q);
    // The palette goes in before the image is drawn. GetPixel then returns colours and not
    // indices, which is what the comparison needs.
    PalPut(img->Palette, dc.get());
    ImgPut(img.get(), dc.get(), 1, 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const COLORREF c = GetPixel(dc.get(), x + 1, y + 1);
            EXPECT_EQ(
                (Rgb{static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)), static_cast<int>(GetBValue(c))}),
                GetRgb(img.q, x, y));
        }
    // A 24-bit image is reduced to a palette of its own, as ImgConvBppEx
    // reduces it.
    TestImg rgb(4, 2, 24);
    // Neighbouring pixels differ, since the colour is picked by (x + y) % 3; three colours are far
    // fewer than a palette can hold.
    const Rgb colours[3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) PutRgb(rgb.q, x, y, colours[(x + y) % 3]);
    TestImg reduced;
    // The reduction is done separately to get the expected colours, and the drawn pixels are
    // compared with it, not with the 24-bit original.
    ImgConvBppEx(rgb.get(), reduced.get(), 8, 0);
    ImgPut(rgb.get(), dc.get(), 0, 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const COLORREF c = GetPixel(dc.get(), x, y);
            EXPECT_EQ(
                (Rgb{static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)), static_cast<int>(GetBValue(c))}),
                GetRgb(reduced.q, x, y));
        }
    // Elsewhere PalPut does nothing.
    Surface plain(2, 2, 0);
    PalPut(img->Palette, plain.dc);
}

TEST_F(BitmapTest, ClearDCFillsTheRectangle)
{
    Surface s(4, 3, 0);
    // Columns 1 and 2 are filled and column 3 is not. The height of 5 runs past the 3 lines of the
    // surface and has to be cut there.
    ClearDC(s.dc, 1, 1, 2, 5, 0x00332211);
    // The colour is a COLORREF with red in the lowest byte, so 0x00332211 is red 0x11, green 0x22,
    // blue 0x33.
    EXPECT_EQ(RgbAt(s, 1, 1), (Rgb{0x11, 0x22, 0x33}));
    EXPECT_EQ(RgbAt(s, 2, 2), (Rgb{0x11, 0x22, 0x33}));
    EXPECT_EQ(RgbAt(s, 3, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(RgbAt(s, 0, 0), (Rgb{0, 0, 0}));
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(BitmapTest, FuzzCorpusReadsWithoutLeaks)
{
    const int files = ForEachCorpusFile("dib", ".dib", [&](const std::string &path, const std::string &name) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(path);
        // A new image for each file, so nothing from one input carries over to the next.
        TestImg img;
        const Code got = Outcome([&] {
            DibToQimg(img.get(), reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()));
        });
        EXPECT_TRUE(got == NoError || got.first == 7 || got.first == 5) << got.first << "," << got.second;
        // Accepting a damaged input is allowed, but then the image it produced has to be
        // consistent.
        if (got == NoError) {
            EXPECT_TRUE(ImgValid(img.get()));
        }
    });
    // A negative count means no corpus and skips the test; a corpus that exists but holds no files
    // fails it on the next line.
    if (files < 0) GTEST_SKIP() << "no corpus";
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace rix::test
