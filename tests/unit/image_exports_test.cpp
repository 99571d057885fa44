// The image exports called as a host calls them: results, the status of
// each call and, where it matters, the argument lines of the trace log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/filters.h"
#include "image/image.h"
#include "image_test_support.h"
#include "rix.h"
#include "test_support.h"

namespace rix::test {
namespace {

RixErrorRec LastStatus()
{
    // The fields start at -1, so a record that was not filled in cannot pass for a success.
    // Reading the status does not change it, which lets the tests look at it several times after
    // one call.
    RixErrorRec e{-1, -1, -1};
    RixGetLastError(&e);
    return e;
}
int32_t Status()
{
    return LastStatus().Status;
}

// An image allocated through the exports, freed through them.
struct HostImg {
    // Allocated by the initialiser for both constructors. Allocating, setting pixels and freeing
    // are exports themselves and set the status, so a test must create its images before the call
    // it wants to judge.
    Qimg *img = RixImgAlloc();
    HostImg() = default;
    HostImg(int32_t w, int32_t h, int32_t bpp, uint8_t fill = 0)
    {
        // Rows are packed, so the buffer is width x height x bytes per pixel, with each byte set
        // to `fill`. The palette is left out; tests that need colours write to the record's
        // Palette.
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * BytesOf(bpp), fill);
        RixImgSetPixels(img, w, h, bpp, pixels.data(), nullptr);
    }
    ~HostImg() { RixImgFree(img); }
    HostImg(const HostImg &) = delete;
    HostImg &operator=(const HostImg &) = delete;
    Qimg *operator->() { return img; }
};

class ImageExports : public ImageTest {
protected:
    void SetUp() override
    {
        // The sum for averaging is shared by the whole process. It is cleared before and after
        // each test, so images added in one cannot reach another.
        ImgAverageClear();
        ImageTest::SetUp();
    }
    void TearDown() override
    {
        ImgAverageClear();
        ErrClear();
        ImageTest::TearDown();
    }
};

// ------------------------------------------------------------ records and pixels

TEST_F(ImageExports, AllocGivesAZeroedRecordAndFreeReleasesIt)
{
    const int32_t blocks = MemCount();
    Qimg *img = RixImgAlloc();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(Status(), RIX_ST_OK);
    EXPECT_TRUE(MemTracked(img));
    const Qimg zero{};
    EXPECT_EQ(std::memcmp(img, &zero, sizeof zero), 0);
    RixImgSetPixels(img, 4, 2, 24, nullptr, nullptr);
    // The record and its pixels are two separate blocks, and the one call to RixImgFree must give
    // back both.
    EXPECT_EQ(MemCount(), blocks + 2);
    RixImgFree(img);
    EXPECT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(MemCount(), blocks);
    RixImgFree(nullptr);
    EXPECT_EQ(Status(), RIX_ST_OK);
}

TEST_F(ImageExports, SetAndGetPixelsRoundTrip)
{
    HostImg h;
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    uint8_t palette[768];
    // The values wrap at 256, as entry 100 becomes 300 - 256 = 44, so neighbouring bytes differ
    // and a shifted copy would show.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 3);
    RixImgSetPixels(h.img, 3, 2, 8, pixels, palette);
    ASSERT_EQ(Status(), RIX_ST_OK);
    int32_t w = 0, ht = 0, bpp = 0, size = 0;
    uint8_t *data = nullptr, *pal = nullptr;
    RixImgGetInfo(h.img, &w, &ht, &bpp, &size, &data, &pal);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(ht, 2);
    EXPECT_EQ(bpp, 8);
    EXPECT_EQ(size, 6);
    // The pointers lead into the image itself and are no copies, so a host must not use them after
    // the image is freed or given new pixels.
    EXPECT_EQ(data, h->Data);
    EXPECT_EQ(pal, h->Palette);
    uint8_t outPixels[6] = {}, outPalette[768] = {};
    RixImgGetPixels(h.img, outPixels, outPalette);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(std::memcmp(outPixels, pixels, 6), 0);
    EXPECT_EQ(std::memcmp(outPalette, palette, 768), 0);
    RixImgGetInfo(h.img, nullptr, nullptr, &bpp, nullptr, nullptr, nullptr);  // nil outputs are skipped
    EXPECT_EQ(Status(), RIX_ST_OK);
}

TEST_F(ImageExports, SetPixelsRefusesBadSizesAndDepths)
{
    // Filled with 9, so that the end of the test can tell whether a refused call touched the old
    // pixels.
    HostImg h(2, 2, 24, 9);
    RixImgSetPixels(h.img, 0, 5, 24, nullptr, nullptr);
    EXPECT_EQ(Status(), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_MEMORY);
    // At 3 bytes a pixel this would be 14.7 billion bytes, more than a 32-bit size can hold. Like
    // the zero width, it is a memory error, while the unknown depth below is an image error.
    RixImgSetPixels(h.img, 70000, 70000, 24, nullptr, nullptr);
    EXPECT_EQ(Status(), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_MEMORY);
    RixImgSetPixels(h.img, 2, 2, 12, nullptr, nullptr);
    EXPECT_EQ(Status(), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_IMAGE);
    EXPECT_EQ(LastStatus().Detail, 2);
    EXPECT_EQ(h->Width, 2);  // the image is as it was
    EXPECT_EQ(h->Bpp, 24);
    EXPECT_EQ(h->Data[11], 9);
}

TEST_F(ImageExports, GetPixelsOfAnImageWithoutDataIsRefused)
{
    HostImg h;
    h->Width = 100;  // a header without pixels behind it
    h->Height = 100;
    h->Bpp = 24;
    h->BytesPP = 3;
    // The 100 x 100 x 3 bytes that the header promises, so the output buffer gives no cause for
    // the refusal.
    std::vector<uint8_t> out(30000);
    RixImgGetPixels(h.img, out.data(), nullptr);
    EXPECT_EQ(Status(), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_IMAGE);
    EXPECT_EQ(LastStatus().Detail, 2);
}

TEST_F(ImageExports, SkipEmptiesTheImage)
{
    HostImg h(4, 4, 24);
    EXPECT_EQ(RixImgSkip(h.img), RIX_ST_OK);
    EXPECT_EQ(h->Data, nullptr);
    // The size is reset along with the data; a width left over would describe pixels that are
    // gone.
    EXPECT_EQ(h->Width, 0);
    EXPECT_FALSE(ImgValid(h.img));
}

TEST_F(ImageExports, CopyOnlyFromAnImageWithPixels)
{
    HostImg src(3, 1, 16, 0x3C), dst, empty;
    RixImgCopy(dst.img, src.img);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(dst->Bpp, 16);
    EXPECT_EQ(dst->Data[5], 0x3C);
    RixImgCopy(dst.img, empty.img);  // nothing to copy: dst keeps its image
    EXPECT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(dst->Width, 3);
    // A missing source counts as nothing to copy, just like an empty one, but a missing
    // destination is an exception.
    RixImgCopy(dst.img, nullptr);
    EXPECT_EQ(Status(), RIX_ST_OK);
    RixImgCopy(nullptr, src.img);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
}

TEST_F(ImageExports, RGBPacksRedIntoTheLowByte)
{
    EXPECT_EQ(RixRGB(255, 0, 0), 255);
    // Blue lies in bits 16 to 23: 255 x 65536 = 16711680.
    EXPECT_EQ(RixRGB(0, 0, 255), 16711680);
    EXPECT_EQ(RixRGB(0, 255, 0), 65280);
    EXPECT_EQ(RixRGB(0x1FF, -1, 0x100), 0x00FFFF);  // only the low byte of each
    // It leaves the status of the last call alone.
    RixImgSoften(nullptr);
    ASSERT_EQ(Status(), RIX_ST_EXCEPTION);
    RixRGB(1, 2, 3);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
}

struct PixelCase {
    const char *name;
    int32_t bpp;
    // Must have as many bytes as the depth uses for one pixel, since the test copies them straight
    // into the image.
    std::vector<uint8_t> pixel;  // the raw pixel at (1, 0)
    Rgb want;
};

// Joins the clearing and status checks of ImageExports with one PixelCase per run.
class ImgGetPixelRGB : public ImageExports, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(ImgGetPixelRGB, ReadsEachDepth)
{
    const PixelCase &c = GetParam();
    HostImg h(2, 1, c.bpp);
    // The pixel goes into the second column, so a reader that ignored x or used a wrong pixel size
    // would return the zeros of the first.
    std::memcpy(h->Data + h->BytesPP, c.pixel.data(), c.pixel.size());
    // Set for each depth but used only by the 8-bit case, whose pixel holds the index 5.
    h->Palette[3 * 5] = 30;  // entry 5: blue 30, green 20, red 10
    h->Palette[3 * 5 + 1] = 20;
    h->Palette[3 * 5 + 2] = 10;
    int32_t r = 0, g = 0, b = 0;
    RixImgGetPixelRGB(h.img, 1, 0, &r, &g, &b);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ((Rgb{r, g, b}), c.want);
}

// Five-bit channels are shifted up by 3, so a full 31 gives 248 and not 255. Green has six bits at
// 16-bit depth and reaches 63 x 4 = 252. The fourth byte of a 32-bit pixel does not count.
INSTANTIATE_TEST_SUITE_P(Depths, ImgGetPixelRGB,
                         ::testing::Values(PixelCase{"Palette", 8, {5}, {10, 20, 30}},
                                           PixelCase{"White15", 15, {0xFF, 0x7F}, {248, 248, 248}},
                                           PixelCase{"White16", 16, {0xFF, 0xFF}, {248, 252, 248}},
                                           PixelCase{"Red16", 16, {0x00, 0xF8}, {248, 0, 0}},
                                           PixelCase{"Bgr24", 24, {1, 2, 3}, {3, 2, 1}},
                                           PixelCase{"Bgr32", 32, {1, 2, 3, 4}, {3, 2, 1}}),
                         [](const ::testing::TestParamInfo<PixelCase> &tp) { return tp.param.name; });

TEST_F(ImageExports, GetPixelRGBOutsideGivesMinusOne)
{
    HostImg h(3, 2, 24, 7);
    // One step past each of the four edges, and one point far away. Width 3 makes column 3 the
    // first outside.
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{3, 0}, {-1, 0}, {0, 2}, {0, -1}, {1000, 1000}}) {
        int32_t r = 0, g = 0, b = 0;
        RixImgGetPixelRGB(h.img, x, y, &r, &g, &b);
        // A point outside is a normal answer and no error; the host recognises it by the three
        // values of -1.
        EXPECT_EQ(Status(), RIX_ST_OK);
        EXPECT_EQ((Rgb{r, g, b}), (Rgb{-1, -1, -1})) << x << "," << y;
    }
    int32_t r = 0, g = 0, b = 0;
    RixImgGetPixelRGB(h.img, 2, 1, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{7, 7, 7}));
    // Each colour output is required here, unlike those of RixImgGetInfo, where null is skipped.
    RixImgGetPixelRGB(h.img, 0, 0, nullptr, &g, &b);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
}

TEST_F(ImageExports, PixelReorderSwapsRedAndBlueAndPacks32Bits)
{
    uint8_t rgb[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
    RixPixelReorder(rgb, 24, 0, out, 2);
    EXPECT_EQ(Status(), RIX_ST_OK);
    const uint8_t swapped[6] = {3, 2, 1, 6, 5, 4};
    EXPECT_EQ(std::memcmp(out, swapped, 6), 0);
    uint8_t rgbx[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    uint8_t out32[6] = {};
    // The fourth byte of each pixel is dropped and the rest moved together inside the input buffer
    // before the swap. The caller's data is therefore changed by this call.
    RixPixelReorder(rgbx, 32, 0, out32, 2);
    EXPECT_EQ(std::memcmp(out32, swapped, 6), 0);
    const uint8_t packed[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(rgbx, packed, 6), 0);  // packed in place
    // Another order is taken as blue-green-red already: copied as it is.
    uint8_t copy[6] = {};
    RixPixelReorder(rgb, 24, 1, copy, 2);
    EXPECT_EQ(std::memcmp(copy, rgb, 6), 0);
    // Other depths are not handled: nothing is written.
    uint8_t untouched[6] = {};
    RixPixelReorder(rgb, 16, 0, untouched, 3);
    EXPECT_TRUE(std::all_of(untouched, untouched + 6, [](uint8_t v) { return v == 0; }));
    RixPixelReorder(nullptr, 24, 0, out, 2);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
}

// ------------------------------------------------------------ processing

TEST_F(ImageExports, ProcessingWorksInPlace)
{
    HostImg h(4, 4, 15);
    // Brightness turns the 15-bit image into 24 bits on the way, and the following calls work on
    // that result.
    RixImgBrightness(h.img, 100, 0, 0);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Bpp, 24);
    int32_t r = 0, g = 0, b = 0;
    RixImgGetPixelRGB(h.img, 3, 3, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{255, 0, 0}));
    // The lowest contrast draws all values to the middle, so the red 255 and the zeros both become
    // 128.
    RixImgContrast(h.img, -100, -100, -100);
    RixImgGetPixelRGB(h.img, 0, 0, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{128, 128, 128}));
    RixImgGamma(h.img, 2, 2, 2);
    // From here to EdgeEnhance nothing may change: the white point is already white, and the
    // filters find no differences between neighbours in a flat image. Only the gamma shows in the
    // result below.
    RixImgWhiteBalance(h.img, 255, 255, 255);
    RixImgSoften(h.img);
    RixImgSharpen(h.img);
    RixImgEdgeEnhance(h.img);
    ASSERT_EQ(Status(), RIX_ST_OK);
    RixImgGetPixelRGB(h.img, 1, 2, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{181, 181, 181}));  // RoundEven(255 x sqrt(128 / 255)) on a flat image
    EXPECT_EQ(RixImgFindEdges(h.img), RIX_ST_OK);
    RixImgGetPixelRGB(h.img, 1, 2, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{0, 0, 0}));
}

TEST_F(ImageExports, RemapCombinesTheThreeTables)
{
    HostImg h(1, 1, 24);
    h->Data[0] = 10;  // blue
    h->Data[1] = 20;
    h->Data[2] = 30;
    uint8_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        // Each table adds a different amount, so a mix-up of channels shows: blue 10 becomes 13,
        // green 20 becomes 22 and red 30 becomes 31. Pixels are stored blue first, hence the order
        // of the checks.
        red[i] = static_cast<uint8_t>(i + 1);
        green[i] = static_cast<uint8_t>(i + 2);
        blue[i] = static_cast<uint8_t>(i + 3);
    }
    RixImgRemap(h.img, red, green, blue);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Data[0], 13);
    EXPECT_EQ(h->Data[1], 22);
    EXPECT_EQ(h->Data[2], 31);
    RixImgRemap(h.img, red, nullptr, blue);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
    // Still the value from the first remap: a missing table stops the call before it changes the
    // pixels.
    EXPECT_EQ(h->Data[0], 13);
}

TEST_F(ImageExports, DeinterlaceKeepEvenCountsRowsFromOne)
{
    HostImg h(1, 4, 24);
    for (int y = 0; y < 4; ++y) std::memset(h->Data + 3 * y, 10 * (y + 1), 3);  // rows 10, 20, 30, 40
    RixImgDeinterlace(h.img, RIX_TRUE, RIX_FALSE);  // keeps rows 1 and 3; row 0 and row 2 copy row 1
    ASSERT_EQ(Status(), RIX_ST_OK);
    const uint8_t want[4] = {20, 20, 20, 40};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(h->Data[3 * y], want[y]) << y;
    // The first call worked in place, so the rows need their old values again.
    for (int y = 0; y < 4; ++y) std::memset(h->Data + 3 * y, 10 * (y + 1), 3);
    RixImgDeinterlace(h.img, RIX_FALSE, RIX_TRUE);  // keeps rows 0 and 2, averages row 1
    // Row 1 becomes (10 + 30) / 2 = 20. Row 3 has no kept row below it and takes the 30 of row 2.
    const uint8_t avg[4] = {10, 20, 30, 30};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(h->Data[3 * y], avg[y]) << y;
}

TEST_F(ImageExports, ResampleToTheOwnSizeKeepsTheDepth)
{
    HostImg h(8, 6, 8, 3);
    uint8_t *data = h->Data;
    RixImgResample(h.img, 8, 6);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Bpp, 8);
    // The same pointer shows that no new pixels were made; a resample to the image's own size
    // leaves it alone, with its 8 bits and its palette indices.
    EXPECT_EQ(h->Data, data);
    RixImgResize(h.img, 8, 6);
    EXPECT_EQ(h->Bpp, 8);
    EXPECT_EQ(h->Data, data);
    RixImgResample(h.img, 4, 3);
    ASSERT_EQ(Status(), RIX_ST_OK);
    // Mixing neighbouring pixels yields colours a palette may lack, so a real change of size ends
    // at 24 bits.
    EXPECT_EQ(h->Bpp, 24);
    EXPECT_EQ(h->Width, 4);
    EXPECT_EQ(h->Height, 3);
}

TEST_F(ImageExports, InsertPutsTheSourceAtItsCorner)
{
    HostImg dst(4, 3, 24, 0), src(2, 1, 24, 200);
    // The 2x1 source covers columns 1 and 2 of the last row. The test looks at the far end of it
    // and at the pixel just left of it.
    RixImgInsert(dst.img, src.img, 1, 2);
    ASSERT_EQ(Status(), RIX_ST_OK);
    int32_t r = 0, g = 0, b = 0;
    RixImgGetPixelRGB(dst.img, 2, 2, &r, &g, &b);
    EXPECT_EQ(r, 200);
    RixImgGetPixelRGB(dst.img, 0, 2, &r, &g, &b);
    EXPECT_EQ(r, 0);
    RixImgInsert(dst.img, nullptr, 0, 0);
    EXPECT_EQ(Status(), RIX_ST_EXCEPTION);
}

TEST_F(ImageExports, BorderOnlyWhenOneIsAdded)
{
    HostImg h(3, 2, 8, 1);
    uint8_t *data = h->Data;
    RixImgBorder(h.img, 0, 0, 0, 0, RixRGB(255, 0, 0));
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Bpp, 8);
    EXPECT_EQ(h->Data, data);
    RixImgBorder(h.img, -5, -1, 0, -100, 0);  // clamped to 0
    EXPECT_EQ(h->Bpp, 8);
    EXPECT_EQ(h->Width, 3);
    // One margin above zero is enough to convert the image to 24 bits: 3 + 10 columns, with the
    // height unchanged.
    RixImgBorder(h.img, 10, 0, 0, 0, 0);
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Bpp, 24);
    EXPECT_EQ(h->Width, 13);
    EXPECT_EQ(h->Height, 2);
}

TEST_F(ImageExports, BorderAddsColouredMarginsAtTwentyFourBits)
{
    HostImg h(3, 2, 8, 1);
    h->Palette[3] = 5;  // entry 1: blue 5, green 6, red 7
    h->Palette[4] = 6;
    h->Palette[5] = 7;
    const int32_t blocks = MemCount();
    // The margins are given as left, top, right, bottom: the width becomes 10 + 3 + 2 = 15 and the
    // height 1 + 2 + 3 = 6.
    RixImgBorder(h.img, 10, 1, 2, 3, RixRGB(255, 128, 0));
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(MemCount(), blocks);  // the old pixels were given up
    ASSERT_EQ(h->Bpp, 24);
    ASSERT_EQ(h->Width, 15);
    ASSERT_EQ(h->Height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 15; ++x) {
            int32_t r = 0, g = 0, b = 0;
            RixImgGetPixelRGB(h.img, x, y, &r, &g, &b);
            // The old picture now starts at (10,1) and keeps its 3x2 size; its pixels must have
            // gone through the palette.
            const bool inside = x >= 10 && x < 13 && y >= 1 && y < 3;
            EXPECT_EQ((Rgb{r, g, b}), inside ? (Rgb{7, 6, 5}) : (Rgb{255, 128, 0})) << x << "," << y;
        }
    RixImgBorder(h.img, 5000, 0, 0, 0, 0);  // clamped to 4096
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Width, 15 + 4096);
}

TEST_F(ImageExports, BorderOfAHostBufferLeavesTheBufferAlone)
{
    uint8_t host[2 * 2 * 3];
    std::memset(host, 0x44, sizeof host);
    HostImg h;
    h->Data = host;
    // Marks the pixels as the host's property, so the library may read them but must not free
    // them.
    h->External = 1;
    ImgSetInfo(h.img, 2, 2, 24);
    RixImgBorder(h.img, 1, 1, 1, 1, RixRGB(0, 0, 0));
    ASSERT_EQ(Status(), RIX_ST_OK);
    EXPECT_EQ(h->Width, 4);
    // The bordered picture lives in a block of the library's own. The flag has to fall with the
    // change, or that block would not be released with the image.
    EXPECT_EQ(h->External, 0);
    EXPECT_NE(h->Data, host);
    EXPECT_TRUE(MemTracked(h->Data));
    // Row 1, column 1 of the 4 pixel wide result is pixel 5: the first pixel of the host's picture
    // inside the border.
    EXPECT_EQ(h->Data[3 * (4 + 1)], 0x44);
    for (uint8_t v : host) EXPECT_EQ(v, 0x44);
}

TEST_F(ImageExports, AveragingThroughTheExports)
{
    HostImg a(2, 2, 24, 10), b(2, 2, 24, 21), out, other(3, 3, 24);
    // Nothing has been added yet, so there is no average to give.
    EXPECT_EQ(RixImgAverageGet(out.img), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_IMAGE);
    EXPECT_EQ(LastStatus().Detail, 2147483647);
    EXPECT_EQ(RixImgAverageAdd(a.img), RIX_ST_OK);
    EXPECT_EQ(RixImgAverageAdd(b.img), RIX_ST_OK);
    // The size must match the images added before. The refused image leaves the sum as it was, as
    // the average below shows.
    EXPECT_EQ(RixImgAverageAdd(other.img), RIX_ST_ERROR);
    EXPECT_EQ(LastStatus().Category, RIX_EC_GENERAL);
    EXPECT_EQ(LastStatus().Detail, 1);
    EXPECT_EQ(RixImgAverageGet(out.img), RIX_ST_OK);
    // (10 + 21) / 2 = 15.5 is cut down to 15.
    EXPECT_EQ(out->Data[0], 15);
    EXPECT_EQ(out->Data[11], 15);
    EXPECT_EQ(RixImgAverageClear(), RIX_ST_OK);
    EXPECT_EQ(RixImgAverageGet(out.img), RIX_ST_ERROR);
}

// A nil image is a failure without a recorded error.
TEST_F(ImageExports, NilImagesGiveStatus999)
{
    uint8_t table[256] = {};
    int32_t v = 0;
    // The calls are wrapped in functions so that one loop can judge them all; the outputs that a
    // call needs point at v, which leaves the image as the missing argument.
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"Skip", [] { RixImgSkip(nullptr); }},
        {"GetInfo", [&] { RixImgGetInfo(nullptr, &v, &v, &v, &v, nullptr, nullptr); }},
        {"GetPixels", [] { RixImgGetPixels(nullptr, nullptr, nullptr); }},
        {"SetPixels", [] { RixImgSetPixels(nullptr, 2, 2, 24, nullptr, nullptr); }},
        {"GetPixelRGB", [&] { RixImgGetPixelRGB(nullptr, 0, 0, &v, &v, &v); }},
        {"Gamma", [] { RixImgGamma(nullptr, 2, 2, 2); }},
        {"Brightness", [] { RixImgBrightness(nullptr, 1, 1, 1); }},
        {"Contrast", [] { RixImgContrast(nullptr, 1, 1, 1); }},
        {"WhiteBalance", [] { RixImgWhiteBalance(nullptr, 1, 1, 1); }},
        {"Soften", [] { RixImgSoften(nullptr); }},
        {"Sharpen", [] { RixImgSharpen(nullptr); }},
        {"FindEdges", [] { RixImgFindEdges(nullptr); }},
        {"EdgeEnhance", [] { RixImgEdgeEnhance(nullptr); }},
        {"Resize", [] { RixImgResize(nullptr, 2, 2); }},
        {"Resample", [] { RixImgResample(nullptr, 2, 2); }},
        {"Remap", [&] { RixImgRemap(nullptr, table, table, table); }},
        {"Insert", [] { RixImgInsert(nullptr, nullptr, 0, 0); }},
        {"Deinterlace", [] { RixImgDeinterlace(nullptr, RIX_TRUE, RIX_TRUE); }},
        {"Border", [] { RixImgBorder(nullptr, 1, 1, 1, 1, 0); }},
        {"AverageAdd", [] { RixImgAverageAdd(nullptr); }},
        {"AverageGet", [] { RixImgAverageGet(nullptr); }},
    };
    for (const auto &[name, call] : calls) {
        // Clears what the previous call left, so a category of 0 is proof that this call recorded
        // no error of its own.
        ErrClear();
        call();
        const RixErrorRec e = LastStatus();
        EXPECT_EQ(e.Status, RIX_ST_EXCEPTION) << name;
        EXPECT_EQ(e.Category, 0) << name;
    }
    ErrClear();
    // The exports that return a status must give the same value there as RixGetLastError does.
    EXPECT_EQ(RixImgFindEdges(nullptr), RIX_ST_EXCEPTION);
    EXPECT_EQ(RixImgAverageAdd(nullptr), RIX_ST_EXCEPTION);
}

// An image record without pixels is refused with the image error.
TEST_F(ImageExports, EmptyImagesGiveTheImageError)
{
    // One empty record serves all the calls, since a refused call leaves it empty.
    HostImg h;
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"Brightness", [&] { RixImgBrightness(h.img, 1, 1, 1); }},
        {"Gamma", [&] { RixImgGamma(h.img, 2, 2, 2); }},
        {"Soften", [&] { RixImgSoften(h.img); }},
        {"Deinterlace", [&] { RixImgDeinterlace(h.img, RIX_FALSE, RIX_TRUE); }},
        {"Border", [&] { RixImgBorder(h.img, 1, 1, 1, 1, 0); }},
        {"AverageAdd", [&] { RixImgAverageAdd(h.img); }},
    };
    for (const auto &[name, call] : calls) {
        call();
        const RixErrorRec e = LastStatus();
        EXPECT_EQ(e.Status, RIX_ST_ERROR) << name;
        EXPECT_EQ(e.Category, RIX_EC_IMAGE) << name;
        EXPECT_EQ(e.Detail, 2) << name;
    }
}

// ------------------------------------------------------------ argument lines

class ImageArgumentLines : public ImageExports {
protected:
    // The log starts after the base class is set up, and the extra mode is what adds the argument
    // lines the tests look for.
    void SetUp() override
    {
        ImageExports::SetUp();
        log_ = TempPath("image_exports.log");
        RixLogStart(log_.c_str());
        RixLogExtra(RIX_TRUE);
    }
    void TearDown() override
    {
        // A test that used Log() has stopped the log already, so this second stop must do no harm.
        // It is needed for a test that ends before reading the log.
        RixLogStop();
        ImageExports::TearDown();
    }
    std::string Log()
    {
        // Stopping comes first so that the file is complete when it is read. Calls made after this
        // are no longer logged.
        RixLogStop();
        return ReadFile(log_);
    }
    std::string log_;
};

TEST_F(ImageArgumentLines, AreWrittenWithTheirExactTexts)
{
    HostImg h(4, 2, 24);
    int32_t r = 0, g = 0, b = 0;
    // Whole numbers are logged as unsigned: -10 appears as 4294967296 - 10 = 4294967286.
    RixImgBrightness(h.img, 10, -10, 0);
    RixImgGamma(h.img, 2, 1, 0.5);
    // Column 4 lies outside the image, so the outputs are -1, logged as 4294967295. Their presence
    // shows that this line is written after the pixel was looked up.
    RixImgGetPixelRGB(h.img, 4, 0, &r, &g, &b);
    RixImgDeinterlace(h.img, RIX_TRUE, RIX_FALSE);
    // Changes the image to 8x3. The border line below must show that size, which is the one before
    // the border is added.
    RixImgResample(h.img, 8, 3);
    RixImgBorder(h.img, 0, 0, 0, 0, 0);
    RixImgBorder(h.img, 1, 0, 2, 0, 0);
    RixImgSetPixels(h.img, 2, 3, 15, nullptr, nullptr);
    RixImgFindEdges(h.img);
    // The null pointers make this call fail, yet its arguments must still be logged, with NULL for
    // each pointer.
    RixPixelReorder(nullptr, 24, 0, nullptr, 0);
    RixImgAverageClear();
    const std::string log = Log();
    for (const char *line :
         {"#RixImgBrightness: 4x2x24, R=10, G=4294967286, B=0\r\n", "#RixImgGamma: 4x2x24, R=2.00, G=1.00, B=0.50\r\n",
          "#RixImgGetPixelRGB: 4x2x24, x=4, y=0, r=4294967295, g=4294967295, b=4294967295\r\n",
          "#RixDeinterlace: keepEven=TRUE, interpolate=FALSE\r\n", "#RixImgResample: 4x2x24, resX=8, resY=3\r\n",
          "#RixImgBorder: 8x3x24, left=1, top=0, right=2, bottom=0\r\n",
          "#RixImgSetPixels: resX=2, resY=3, bpp=15, pixPtr=NULL, palPtr=NULL\r\n", "#RixImgFindEdges\r\n",
          "#RixPixelReorder: inData=NULL, inBpp=24, inOrg=0, outData=NULL, numPixels=0\r\n", "#RixImgAverageClear\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    // Only a border that is added is logged.
    EXPECT_EQ(log.find("left=0"), std::string::npos) << log;
}

TEST_F(ImageArgumentLines, NilImageWritesTheLineAndException)
{
    RixImgSoften(nullptr);
    const std::string log = Log();
    // The position is kept so that the search for the exception starts there: the arguments must
    // stand in the log before the failure they led to.
    const size_t at = log.find("#RixImgSoften: NULL\r\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("#Exception\r\n", at), std::string::npos) << log;
}

}  // namespace
}  // namespace rix::test
