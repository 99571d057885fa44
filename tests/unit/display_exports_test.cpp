// The display and bitmap exports as a host calls them: images shown on a
// host's surface exactly as they are and centred in boxes, canvases cleared,
// bitmap handles and packed bitmaps made and released, bitmaps as the
// source of a conversion, and the argument lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "image_test_support.h"
#include "platform/gdi/gdi.h"
#include "rix.h"
#include "test_support.h"

namespace rix::test {
namespace {

// A host's surface through the exports.
struct HostSurface {
    // The surface handle is made over this vector's storage, so px must not be resized while dc is
    // in use. It stands before dc because members are initialised in declaration order and the
    // initialiser of dc reads px.data().
    std::vector<uint32_t> px;
    int32_t w, h;
    RixDC dc;
    HostSurface(int32_t width, int32_t height, uint32_t fill)
        : px(static_cast<size_t>(width) * height, fill),
          w(width),
          h(height),
          dc(RixSurfaceAlloc(px.data(), width, height, 0))
    {
    }
    // The body runs before the members are destroyed, so the handle is gone before the pixels it
    // points at.
    ~HostSurface() { RixSurfaceFree(dc); }
    Rgb at(int32_t x, int32_t y) const
    {
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is ignored.
        // 0x00ABCDEF comes back as {0xAB, 0xCD, 0xEF}.
        const uint32_t v = px[static_cast<size_t>(y) * w + x];
        return {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
    }
};

// An image of the exports with a pattern.
struct HostImage {
    Qimg *img = RixImgAlloc();
    HostImage(int32_t w, int32_t h, int32_t bpp)
    {
        RixImgSetPixels(img, w, h, bpp, nullptr, nullptr);
        // The colour depends on both coordinates, so a shifted, mirrored or channel-swapped
        // picture does not match. At x = 1, y = 2 it is {31, 26, 79}, with 11 as the last
        // argument.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                PutRgb(*img, x, y, {(x * 29 + y) & 0xFF, (y * 13) & 0xFF, (x * y + 77) & 0xFF}, (x + 5 * y) & 0xFF);
    }
    ~HostImage() { RixImgFree(img); }
    HostImage(const HostImage &) = delete;
    HostImage &operator=(const HostImage &) = delete;
};

// Checks every test built on it for leaks: the counts of graphics objects and global blocks must
// be the same after the test body as before it. A test therefore has to release what it makes,
// also on the paths that expect a failure.
class DisplayExports : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // Taken after the base set-up, so that whatever the base makes is part of the baseline.
        objects_ = platform::gdi::GdiObjectCount();
        globals_ = platform::gdi::GlobalBlockCount();
    }
    void TearDown() override
    {
        // Locals of the test body are destroyed before TearDown runs, so the surfaces and images
        // held by HostSurface and HostImage have been released by now.
        EXPECT_EQ(platform::gdi::GdiObjectCount(), objects_) << "graphics objects left behind";
        EXPECT_EQ(platform::gdi::GlobalBlockCount(), globals_) << "global blocks left behind";
        // Many tests end on a call that was meant to fail; its error must not reach the next test.
        ErrClear();
        ImageTest::TearDown();
    }

private:
    int32_t objects_ = 0, globals_ = 0;
};

// The widths matter as much as the depths: three 24-bit pixels take 9 bytes, which is no multiple
// of four, while four take exactly 12, so rows that need padding and rows that do not are both
// drawn.
struct ShowCase {
    int32_t bpp, width;
};
std::string Describe(const ShowCase &c)
{
    // GoogleTest accepts only letters, digits and underscores in the name of a parameterised case,
    // and the names must differ: {24, 3} gives 24bit_w3.
    return std::to_string(c.bpp) + "bit_w" + std::to_string(c.width);
}
class ShowImage : public DisplayExports, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowImage, DrawsExactlyThePixelsOfTheImage)
{
    HostImage image(GetParam().width, 4, GetParam().bpp);
    // Larger than the image on all four sides, so a pixel drawn outside it lands on the fill
    // colour and is seen.
    HostSurface s(12, 7, 0x00ABCDEF);
    RixImgShow(image.img, s.dc, 3, 2);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            // For a width of 5 this is columns 3 to 7 and rows 2 to 5.
            const bool inside = x >= 3 && x < 3 + GetParam().width && y >= 2 && y < 6;
            int32_t r = 0, g = 0, b = 0;
            // The expected colour is read back from the image and not computed from the pattern,
            // because the lower depths cannot hold every 24-bit colour exactly.
            if (inside) RixImgGetPixelRGB(image.img, x - 3, y - 2, &r, &g, &b);
            EXPECT_EQ(s.at(x, y), (inside ? Rgb{r, g, b} : Rgb{0xAB, 0xCD, 0xEF})) << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(Display, ShowImage,
                         ::testing::Values(ShowCase{8, 5}, ShowCase{15, 3}, ShowCase{16, 3}, ShowCase{24, 3},
                                           ShowCase{24, 4}, ShowCase{32, 5}),
                         CaseName{});

TEST_F(DisplayExports, ShowInRectShrinksTheImageAndCentresIt)
{
    HostImage image(400, 300, 24);
    HostSurface s(220, 230, 0);
    // The smaller factor decides: 200/400 is 0.5 and 200/300 about 0.67, so both sides are halved.
    // The 50 rows left over are split evenly, which puts the top at 5 + 25 = 30.
    RixImgShowInRect(image.img, s.dc, 10, 5, 200, 200, RIX_FALSE);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    // The image itself is resampled to 200 x 150 and drawn 25 pixels below y.
    EXPECT_EQ(image.img->Width, 200);
    EXPECT_EQ(image.img->Height, 150);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            const bool inside = x >= 10 && x < 210 && y >= 30 && y < 180;
            if (!inside) {
                // ASSERT stops at the first wrong pixel; with 220 x 230 pixels an EXPECT could
                // print some fifty thousand failures.
                ASSERT_EQ(s.at(x, y), (Rgb{0, 0, 0})) << x << "," << y;
                continue;
            }
            ASSERT_EQ(s.at(x, y), GetRgb(*image.img, x - 10, y - 30)) << x << "," << y;
        }
}

TEST_F(DisplayExports, ShowInRectCentresAnImageThatFits)
{
    HostImage image(20, 10, 8);
    HostSurface s(60, 40, 0);
    RixImgShowInRect(image.img, s.dc, 0, 0, 60, 40, RIX_FALSE);
    EXPECT_EQ(image.img->Width, 20) << "not enlarged";
    EXPECT_EQ(image.img->Bpp, 8) << "not resampled";
    // The free space is halved on both axes: (60 - 20) / 2 = 20 and (40 - 10) / 2 = 15. The pixel
    // to the left, at 19, must still be background.
    EXPECT_EQ(s.at(20, 15), GetRgb(*image.img, 0, 0));
    EXPECT_EQ(s.at(19, 15), (Rgb{0, 0, 0}));
    HostImage small(20, 10, 24);
    // With the last argument true a small image is enlarged: the factors are 60/20 = 3 and 40/10 =
    // 4, the smaller one wins and gives 60 x 30, and the top lies at (40 - 30) / 2 = 5. It covers
    // the picture drawn before.
    RixImgShowInRect(small.img, s.dc, 0, 0, 60, 40, RIX_TRUE);
    EXPECT_EQ(small.img->Width, 60);
    EXPECT_EQ(small.img->Height, 30);
    EXPECT_EQ(s.at(0, 5), GetRgb(*small.img, 0, 0));
}

TEST_F(DisplayExports, ClearCanvasFillsWithTheColour)
{
    HostSurface s(10, 10, 0);
    RixClearCanvas(s.dc, 2, 3, 4, 5, RixRGB(10, 20, 30));
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    // The rectangle covers columns 2 to 5 and rows 3 to 7. Two opposite corners are probed, then
    // the pixels just past the right and the bottom edge.
    EXPECT_EQ(s.at(2, 3), (Rgb{10, 20, 30}));
    EXPECT_EQ(s.at(5, 7), (Rgb{10, 20, 30}));
    EXPECT_EQ(s.at(6, 7), (Rgb{0, 0, 0}));
    EXPECT_EQ(s.at(5, 8), (Rgb{0, 0, 0}));
}

TEST_F(DisplayExports, SurfacesAreCheckedHandles)
{
    std::vector<uint32_t> px(4);
    EXPECT_EQ(RixSurfaceAlloc(nullptr, 2, 2, 0), nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    // The last argument is the row length in bytes: two 32-bit pixels need 8, so 4 is refused.
    // Elsewhere 0 is passed for rows without gaps.
    EXPECT_EQ(RixSurfaceAlloc(px.data(), 2, 2, 4), nullptr) << "rows shorter than the width";
    // Freeing null is no error, and its success replaces the failure status of the call before.
    RixSurfaceFree(nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    // A valid address that was never handed out as a surface.
    int local = 0;
    RixSurfaceFree(&local);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    RixDC dc = RixSurfaceAlloc(px.data(), 2, 2, 0);
    ASSERT_NE(dc, nullptr);
    RixSurfaceFree(dc);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    RixSurfaceFree(dc);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION) << "freed already";
    // Drawing on what is no surface draws nothing and breaks nothing.
    HostImage image(3, 3, 24);
    RixImgShow(image.img, &local, 0, 0);
    RixClearCanvas(&local, 0, 0, 1, 1, 0);
    // Both arguments are bad here: the image is null and dc was freed above. Only the status of
    // this last call is tested.
    RixImgShow(nullptr, dc, 0, 0);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
}

TEST_F(DisplayExports, BitmapsOfTheImageComeBackAsTheImage)
{
    for (int32_t bpp : {8, 15, 24, 32}) {
        HostImage image(7, 5, bpp);
        RixBitmap bitmap = RixImgToDIB(image.img);
        ASSERT_NE(bitmap, nullptr) << bpp;
        Qimg *back = RixImgAlloc();
        RixDIBToImg(back, bitmap);
        EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
        // Whatever the depth of the source, the image made from the bitmap has 24 bits.
        EXPECT_EQ(back->Bpp, 24);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                int32_t r = 0, g = 0, b = 0;
                RixImgGetPixelRGB(image.img, x, y, &r, &g, &b);
                EXPECT_EQ(GetRgb(*back, x, y), (Rgb{r, g, b})) << bpp << ": " << x << "," << y;
            }
        EXPECT_NE(RixReleaseDIB(bitmap), 0);
        // A handle can be released once; the second attempt reports 0, and the import that follows
        // must refuse the handle without touching its target.
        EXPECT_EQ(RixReleaseDIB(bitmap), 0) << "released already";
        RixDIBToImg(back, bitmap);
        EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
        EXPECT_EQ(back->Width, 7) << "left as it was";
        RixImgFree(back);
    }
    EXPECT_EQ(RixImgToDIB(nullptr), nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    // An image that exists but has no pixels is an ordinary error, unlike the null pointer above,
    // which gives the exception status.
    Qimg *empty = RixImgAlloc();
    EXPECT_EQ(RixImgToDIB(empty), nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_ERROR);
    RixImgFree(empty);
}

TEST_F(DisplayExports, PackedBitmapsLiveInGlobalMemoryAtTheirHandle)
{
    HostImage image(3, 2, 24);
    RixGlobal dib = RixImgToDIBWin3(image.img);
    ASSERT_NE(dib, nullptr);
    // The handle itself is the address of the block, so the header can be read without locking.
    // The offsets are those of BITMAPINFOHEADER: its size at 0, width at 4, height at 8 and bit
    // count at 14. The values are small, so the low byte is enough.
    const uint8_t *p = static_cast<const uint8_t *>(dib);
    EXPECT_EQ(p[0], 40);
    EXPECT_EQ(p[4], 3);
    EXPECT_EQ(p[8], 2) << "bottom-up";
    EXPECT_EQ(p[14], 24);
    // The bottom row comes first, right after the header.
    int32_t r = 0, g = 0, b = 0;
    // Row 1 is the last of the two rows. Pixels are stored blue, green, red, so the first one has
    // blue at byte 40 and red at 42.
    RixImgGetPixelRGB(image.img, 0, 1, &r, &g, &b);
    EXPECT_EQ(p[40], b);
    EXPECT_EQ(p[42], r);
    EXPECT_EQ(RixReleaseDIBWin3(dib), RIX_TRUE);
    EXPECT_EQ(RixReleaseDIBWin3(dib), RIX_FALSE);
}

// ------------------------------------------------------------ a bitmap as a source

struct DibHost {
    RixBitmap bitmap = nullptr;
    int32_t calls = 0;
    // The value -1 stays if the callback never got to the block, which tells that case from a real
    // status.
    int32_t statusGood = -1, statusBad = -1;
};
// The source callback receives just the record and the block number, so the test hands it its
// state through this pointer. It must be set before RixConvert and point at a live DibHost until
// that returns.
DibHost *gDib = nullptr;

void RIXAPI DibSource(RixRec *rec, int32_t block)
{
    ++gDib->calls;
    if (block == 0) {
        RixSrcSetDIB(rec, gDib->bitmap);
        // Kept at once, because the next export called overwrites the last status.
        gDib->statusGood = LastCallStatus();
    } else if (block == 1) {
        int local = 0;
        RixSrcSetDIB(rec, &local);  // not a bitmap: the block stays unnamed and the source ends
        gDib->statusBad = LastCallStatus();
    }
}

TEST_F(DisplayExports, ABitmapIsTheSourceOfAConversion)
{
    const std::string dir = TempPath("srcdib");
    // Leftovers of an earlier run would falsify the checks below on which files exist.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    HostImage image(8, 6, 24);
    DibHost host;
    host.bitmap = RixImgToDIB(image.img);
    ASSERT_NE(host.bitmap, nullptr);
    gDib = &host;
    RixRec *rec = RixAlloc();
    RixSetOutputFile(rec, (dir + "/s0000.bmp").c_str(), "");
    // The same size as the bitmap, so that the output can be compared byte for byte.
    RixSetResolution(rec, 8, 6);
    RixAssignVideoSource(rec, DibSource);
    // The status of the host's last call in a callback stays the status of
    // the conversion: the refused handle's.
    EXPECT_EQ(RixConvert(rec), RIX_ST_EXCEPTION);
    RixFree(rec);
    gDib = nullptr;
    EXPECT_EQ(host.statusGood, RIX_ST_OK);
    EXPECT_EQ(host.statusBad, RIX_ST_EXCEPTION);
    // Block 0 delivers the bitmap, block 1 is refused and ends the source, so there is no third
    // call and no second output file.
    EXPECT_EQ(host.calls, 2);
    ASSERT_TRUE(std::filesystem::exists(dir + "/s0000.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/s0001.bmp"));
    Qimg loaded{};
    ASSERT_EQ(Outcome([&] { ImgLoad(dir + "/s0000.bmp", &loaded, fidBMP); }), NoError);
    // A row is 8 x 3 = 24 bytes, a multiple of four and so free of padding; the 6 rows make one
    // run of 144 bytes.
    EXPECT_EQ(std::memcmp(loaded.Data, image.img->Data, 8 * 6 * 3), 0);
    ImgFree(&loaded);
    // Outside a source callback there is no block to name.
    RixSrcSetDIB(nullptr, host.bitmap);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    RixReleaseDIB(host.bitmap);
    std::filesystem::remove_all(dir);
}

// ------------------------------------------------------------ argument lines

TEST_F(DisplayExports, ArgumentLinesAreWrittenWithTheirExactTexts)
{
    const std::string log = TempPath("display_exports.log");
    RixLogStart(log.c_str());
    RixLogExtra(RIX_TRUE);
    HostImage image(4, 2, 24);
    HostSurface s(8, 8, 0);
    RixImgShow(image.img, s.dc, 0, 0);
    RixImgShowInRect(image.img, s.dc, 0, 0, 8, 8, RIX_FALSE);
    RixBitmap bitmap = RixImgToDIB(image.img);
    // Loads the bitmap back into the image it came from, so the size logged at the end is again
    // 4x2x24.
    RixDIBToImg(image.img, bitmap);
    RixReleaseDIB(bitmap);
    RixGlobal dib = RixImgToDIBWin3(image.img);
    RixReleaseDIBWin3(dib);
    RixClearCanvas(s.dc, 0, 0, 1, 1, 0);
    RixLogStop();
    const std::string text = ReadFile(log);
    // Handles are logged as unsigned 32-bit numbers, so a 64-bit pointer is cut to its low half
    // here too. The bitmap and the block are released by now; their values serve as numbers only.
    const std::string b = std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bitmap)));
    const std::string g = std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dib)));
    const std::string d = std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.dc)));
    // Each line is searched for on its own, so neither the order nor further lines in the log
    // matter.
    for (const std::string &line :
         {std::string("#RixImgShow: 4x2x24\r\n"), std::string("#RixImgShowInRect: 4x2x24\r\n"),
          std::string("#RixImgToDIB (init): 4x2x24\r\n"), "#RixImgToDIB (done): " + b + "\r\n",
          "#RixDIBToImg (init): " + b + "\r\n", std::string("#RixDIBToImg (done): 4x2x24\r\n"),
          "#RixReleaseDIB: " + b + "\r\n", std::string("#RixImgToDIBWin3 (init): 4x2x24\r\n"),
          "#RixImgToDIBWin3 (done): " + g + "\r\n", "#RixReleaseDIBWin3: " + g + "\r\n",
          "#RixClearCanvas: dc=" + d + "\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

}  // namespace
}  // namespace rix::test
