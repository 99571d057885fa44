// Text rendering: the TextStyle record, the monochrome rendering and its
// expansion, shadows and outlines, opaque and transparent placement, text
// that an OCR engine reads back, and texts that must never break anything.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "image/resize.h"
#include "image/text.h"
#include "image_test_support.h"
#include "platform/gdi/gdi.h"
#include "test_support.h"

namespace rix::test {
namespace {

// Checks text drawing from the byte layout of the style record up to whole lines placed in images.
// Most tests start from the default style returned here, change a few fields, and compare the
// indices or colours drawn with a rule, with a plain rendering or with a slower reference built
// from stamps. The drawing calls also write back into the style, such as its extents, output size
// and background choice, so a style used again carries those values along. The shared fixture
// checks after each of its tests that no graphics object and no error is left.
TextStyle Style()
{
    TextStyle s;
    TextStyleDefaults(&s);
    return s;
}

// Counts the pixels holding one palette index. It walks Data as Width * Height bytes without row
// padding, so it suits 8-bit images only; the product is taken in 64 bits to avoid overflow.
int64_t Count(const Qimg &img, uint8_t index)
{
    int64_t n = 0;
    for (int64_t i = 0; i < int64_t{img.Width} * img.Height; ++i) n += img.Data[i] == index;
    return n;
}

// Reads one index from an 8-bit image without a range check, so callers must keep x and y inside.
uint8_t At(const Qimg &img, int32_t x, int32_t y)
{
    return img.Data[int64_t{y} * img.Width + x];
}

// Compares the number of graphics objects before and after each test and requires an empty error
// state. A test that provokes an error has to clear it before it ends.
class TextRendering : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // Counted after the base set-up, so objects made there are not taken for leaks.
        objects_ = platform::gdi::GdiObjectCount();
    }
    void TearDown() override
    {
        // Checked before the base class tears down, while the count still compares with the one
        // taken in SetUp.
        EXPECT_EQ(platform::gdi::GdiObjectCount(), objects_) << "graphics objects left behind";
        EXPECT_TRUE(ErrNone()) << ErrLastMessage();
        ImageTest::TearDown();
    }

private:
    int32_t objects_ = 0;
};

// ------------------------------------------------------------ the record

TEST(TextStyleLayout, Is101PackedBytes)
{
    // The 33 bytes of the name are followed by 17 fields of four bytes: 33 + 68 = 101. Padding
    // would move FontSize from 33 to 36.
    EXPECT_EQ(sizeof(TextStyle), 101u);
    EXPECT_EQ(offsetof(TextStyle, FontSize), 33u);
    EXPECT_EQ(offsetof(TextStyle, FontStyle), 37u);
    EXPECT_EQ(offsetof(TextStyle, OffsetX), 41u);
    EXPECT_EQ(offsetof(TextStyle, OffsetY), 45u);
    EXPECT_EQ(offsetof(TextStyle, BackIndex), 49u);
    EXPECT_EQ(offsetof(TextStyle, TextIndex), 53u);
    EXPECT_EQ(offsetof(TextStyle, ShadowIndex), 57u);
    EXPECT_EQ(offsetof(TextStyle, CharSet), 61u);
    EXPECT_EQ(offsetof(TextStyle, Effect), 65u);
    EXPECT_EQ(offsetof(TextStyle, BackColor), 69u);
    EXPECT_EQ(offsetof(TextStyle, TextColor), 73u);
    EXPECT_EQ(offsetof(TextStyle, ShadowColor), 77u);
    EXPECT_EQ(offsetof(TextStyle, Transparent), 81u);
    EXPECT_EQ(offsetof(TextStyle, OutWidth), 85u);
    EXPECT_EQ(offsetof(TextStyle, OutHeight), 89u);
    EXPECT_EQ(offsetof(TextStyle, ExtentX), 93u);
    EXPECT_EQ(offsetof(TextStyle, ExtentY), 97u);
}

TEST(TextStyleLayout, DefaultsAndTheLastSixteenBytesZero)
{
    TextStyle s;
    // The filler makes a field that the defaults fail to set show up as 0xCD bytes instead of
    // passing as a zero by chance.
    std::memset(&s, 0xCD, sizeof s);
    TextStyleDefaults(&s);
    EXPECT_EQ(s.FontName[0], 5);
    EXPECT_EQ(std::memcmp(s.FontName + 1, "Arial", 5), 0);
    EXPECT_EQ(+s.FontSize, 12);
    EXPECT_EQ(+s.FontStyle, 0);
    EXPECT_EQ(+s.OffsetX, 1);
    EXPECT_EQ(+s.OffsetY, 1);
    EXPECT_EQ(+s.BackIndex, 0);
    EXPECT_EQ(+s.TextIndex, 1);
    EXPECT_EQ(+s.ShadowIndex, 2);
    EXPECT_EQ(+s.Effect, 0);
    EXPECT_EQ(+s.BackColor, 16777215);
    EXPECT_EQ(+s.TextColor, 0);
    EXPECT_EQ(+s.ShadowColor, 8421504);
    EXPECT_EQ(+s.Transparent, -1);
    // Byte 85 is where OutWidth starts; it, OutHeight, ExtentX and ExtentY make up the 16 bytes.
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(&s) + 85;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(tail[i], 0);
}

TEST_F(TextRendering, PaletteRolesAreWrittenInOrderTheLaterWinning)
{
    TestImg img(1, 1, 8);
    TextStyle s = Style();
    s.BackColor = 0x00030201;  // red 1, green 2, blue 3
    // The background index is 0 by default too, so both roles now write the same palette entry.
    s.TextIndex = 0;
    s.TextColor = 0x00060504;
    s.ShadowIndex = 7;
    TextSetPalette(img.get(), &s);
    EXPECT_EQ(img->Palette[0], 6) << "blue of the text colour, written after the background's";
    EXPECT_EQ(img->Palette[1], 5);
    EXPECT_EQ(img->Palette[2], 4);
    // Shadow index 7 starts at byte 7 * 3 = 21, and each channel of the default grey is 0x80.
    EXPECT_EQ(img->Palette[21], 0x80);
}

TEST_F(TextRendering, StampingIsCutAtTheEdgesAndNeedsEightBitImages)
{
    TestImg dst(4, 3, 8, 9), src(3, 2, 8, 1);
    src.at(0, 0)[0] = 5;
    // Pixels equal to 1 are written as 7. Source pixel (0, 0) holds 5 and is skipped, (1, 0) lands
    // at (3, 2), and the other four fall outside the 4 by 3 target.
    TextStamp(dst.get(), src.get(), 2, 2, 7, 1);
    EXPECT_EQ(dst.at(2, 2)[0], 9) << "not the matched value";
    EXPECT_EQ(dst.at(3, 2)[0], 7);
    EXPECT_EQ(Count(dst.q, 7), 1);
    // With negative offsets only the last source pixel, (2, 1), lands inside, at (0, 0).
    TextStamp(dst.get(), src.get(), -2, -1, 6, 1);
    EXPECT_EQ(dst.at(0, 0)[0], 6);
    EXPECT_EQ(Count(dst.q, 6), 1);
    TestImg deep(4, 3, 24, 0);
    TextStamp(deep.get(), src.get(), 0, 0, 7, 1);
    EXPECT_EQ(deep.at(0, 0)[0], 0);
}

TEST_F(TextRendering, MonochromeRowsExpandHighBitFirst)
{
    const uint8_t bits[8] = {0xA0, 0x01, 0, 0, 0xFF, 0xFF, 0, 0};  // two rows of 16 pixels, padded to 4 bytes
    TextStyle s = Style();
    s.BackIndex = 3;
    s.TextIndex = 9;
    TestImg img;
    CreateTextImg(img.get(), 13, 2, &s, bits, 1);
    ASSERT_EQ(img->Bpp, 8);
    // 0xA0 is 1010 0000, which sets pixels 0 and 2. The bit set in 0x01 is pixel 15, beyond the
    // width of 13, and must be ignored.
    const uint8_t want[13] = {9, 3, 9, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(std::memcmp(img->Data, want, 13), 0);
    // Two pixels come from the first row and all 13 from the second, whose three surplus bits are
    // dropped.
    EXPECT_EQ(Count(img.q, 9), 2 + 13);
}

// ------------------------------------------------------------ rendering

TEST_F(TextRendering, SpritesAreAWholeNumberOfThirtyTwoPixelsWide)
{
    TextStyle s = Style();
    TestImg img;
    Text_MakeSprite(img.get(), "Hello", &s);
    ASSERT_GT(img->Width, 0);
    // These three checks allow just one width, the extent rounded up to a multiple of 32: an
    // extent of 45 gives 64, and one of 64 stays 64.
    EXPECT_EQ(img->Width % 32, 0);
    EXPECT_GE(img->Width, +s.ExtentX);
    EXPECT_LT(img->Width, +s.ExtentX + 32);
    EXPECT_EQ(img->Height, +s.ExtentY);
    EXPECT_GT(Count(img.q, 1), 30);
    // Each pixel is either background or text, so glyph edges have no intermediate shades.
    EXPECT_EQ(Count(img.q, 0) + Count(img.q, 1), int64_t{img->Width} * img->Height);
    // The palette holds the roles' colours.
    EXPECT_EQ(img->Palette[0], 255);
    EXPECT_EQ(img->Palette[3], 0);
}

TEST_F(TextRendering, ExtentsGrowWithSizeAndBold)
{
    TextStyle s = Style();
    TextExtents("Converted with RIX", &s);
    const int32_t w12 = s.ExtentX, h12 = s.ExtentY;
    s.FontSize = 24;
    TextExtents("Converted with RIX", &s);
    // Doubling the size need not double the extent exactly, so a growth of more than one half is
    // enough.
    EXPECT_GT(+s.ExtentX, w12 * 3 / 2);
    EXPECT_GT(+s.ExtentY, h12 * 3 / 2);
    const int32_t w24 = s.ExtentX;
    s.FontStyle = tsBold;
    TextExtents("Converted with RIX", &s);
    EXPECT_GT(+s.ExtentX, w24);
    EXPECT_EQ(+s.OutWidth, 0) << "extents render nothing";
}

TEST_F(TextRendering, AnEmptyTextDrawsNothing)
{
    TextStyle s = Style();
    // A stale size from an earlier drawing must be reset even when there is nothing to draw.
    s.OutWidth = 5;
    TestImg img(4, 4, 24, 0x77);
    TextRender(img.get(), "", &s);
    EXPECT_EQ(+s.OutWidth, 0);
    EXPECT_EQ(+s.OutHeight, 0);
    EXPECT_EQ(img->Width, 4) << "the image is left as it is";
    TextPut(img.get(), "", 0, 0, &s);
    TextPut(img.get(), nullptr, 0, 0, &s);
    for (int64_t i = 0; i < img.bytes(); ++i) ASSERT_EQ(img->Data[i], 0x77);
}

TEST_F(TextRendering, TransparentBackgroundsTakeAnIndexNeitherRoleHas)
{
    TextStyle s = Style();
    // Text now uses index 0, which is also the default background, and the shadow uses 1. The
    // first index free for the background is 2.
    s.TextIndex = 0;
    s.ShadowIndex = 1;
    TestImg img;
    TextRender(img.get(), "x", &s);
    EXPECT_EQ(+s.BackIndex, 2);
    EXPECT_GT(Count(img.q, 2), 0);
    EXPECT_GT(Count(img.q, 0), 0);
}

TEST_F(TextRendering, ADropShadowFallsTowardItsOffset)
{
    TextStyle s = Style();
    s.FontSize = 20;
    TestImg plain;
    Text_MakeSprite(plain.get(), "Tx", &s);
    s.Effect = teShadow;
    // The image grows by the size of each offset. A negative x moves the text right by 2 and
    // leaves the shadow at column 0; a positive y keeps the text at row 0 and puts the shadow at
    // row 3.
    s.OffsetX = -2;
    s.OffsetY = 3;
    TestImg shadowed;
    TextRender(shadowed.get(), "Tx", &s);
    ASSERT_EQ(shadowed->Width, plain->Width + 2);
    ASSERT_EQ(shadowed->Height, plain->Height + 3);
    EXPECT_EQ(+s.OutWidth, shadowed->Width);
    int64_t shadows = 0;
    for (int32_t y = 0; y < plain->Height; ++y)
        for (int32_t x = 0; x < plain->Width; ++x) {
            if (At(plain.q, x, y) != 1) continue;
            EXPECT_EQ(At(shadowed.q, x + 2, y), 1) << "the text at column 2, row 0";
            // The shadow may be hidden here by another text pixel, so index 1 is accepted as well.
            const uint8_t under = At(shadowed.q, x, y + 3);
            EXPECT_TRUE(under == 2 || under == 1) << "the shadow at column 0, row 3";
            shadows += under == 2;
        }
    EXPECT_GT(shadows, 0);
    // Equal counts show that the shadow covers no part of the text.
    EXPECT_EQ(Count(shadowed.q, 1), Count(plain.q, 1));
    // Entry 2 starts at byte 6.
    EXPECT_EQ(shadowed->Palette[3 * 2], 128) << "the shadow colour";
}

TEST_F(TextRendering, AnOutlineGrowsTheTextInEveryDirection)
{
    TextStyle s = Style();
    s.FontSize = 20;
    TestImg plain;
    Text_MakeSprite(plain.get(), "o", &s);
    s.Effect = teOutline;
    s.OffsetX = 1;
    s.OffsetY = 1;
    TestImg outlined;
    TextRender(outlined.get(), "o", &s);
    ASSERT_EQ(outlined->Width, plain->Width + 2);
    ASSERT_EQ(outlined->Height, plain->Height + 2);
    // Works out each expected pixel from the plain rendering, which sits one pixel in from the
    // left and top. A pixel is text if its own source pixel is set, outline if one of the eight
    // neighbours is, else background.
    for (int32_t y = 0; y < outlined->Height; ++y)
        for (int32_t x = 0; x < outlined->Width; ++x) {
            bool text = false, near = false;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t px = x - 1 + dx, py = y - 1 + dy;
                    if (px < 0 || py < 0 || px >= plain->Width || py >= plain->Height) continue;
                    // The conditional picks which of the two flags is set: the centre marks text,
                    // a neighbour marks outline.
                    if (At(plain.q, px, py) == 1) (dx == 0 && dy == 0 ? text : near) = true;
                }
            const uint8_t want = text ? 1 : near ? 2 : 0;
            ASSERT_EQ(At(outlined.q, x, y), want) << x << "," << y;
        }
}

// The outline equals the stamps of the text at every offset it spans.
struct BorderCase {
    int32_t ox, oy;
};
// CaseName finds this by argument lookup, so it must stay in the namespace of BorderCase. For {-2,
// 5} it gives x-2_y5, which becomes x_2_y5_3 once the minus is replaced and the position added.
std::string Describe(const BorderCase &c)
{
    return "x" + std::to_string(c.ox) + "_y" + std::to_string(c.oy);
}
// Building on TextRendering runs its object and error checks for each case as well.
class OutlineStamps : public TextRendering, public ::testing::WithParamInterface<BorderCase> {};
TEST_P(OutlineStamps, EqualStampingAtEveryOffset)
{
    // The seed depends only on the parameters, so a failing case repeats with the same pixels.
    std::mt19937 random(GetParam().ox * 31 + GetParam().oy);
    TestImg src(17, 9, 8, 0);
    for (int64_t i = 0; i < src.bytes(); ++i) src->Data[i] = random() % 7 == 0 ? 1 : 0;
    TextStyle s = Style();
    s.OffsetX = GetParam().ox;
    s.OffsetY = GetParam().oy;
    TestImg fast;
    _Text_AddBorder(fast.get(), src.get(), &s);
    // The sign of an offset does not matter for an outline, since it spreads to both sides.
    const int32_t ax = std::abs(s.OffsetX), ay = std::abs(s.OffsetY);
    TestImg slow(17 + 2 * ax, 9 + 2 * ay, 8, 0);
    // For offsets 20 and 3 the image is 57 by 15 and takes 41 * 7 = 287 stamps.
    for (int32_t dy = 0; dy <= 2 * ay; ++dy)
        for (int32_t dx = 0; dx <= 2 * ax; ++dx) TextStamp(slow.get(), src.get(), dx, dy, 2, 1);
    // The text goes on last, in the middle, so that it covers the stamps. Index 0 has to be left
    // out, or the empty parts of its box would wipe the outline.
    ImgSprite(src.get(), slow.get(), ax, ay, 0);
    ASSERT_EQ(fast->Width, slow->Width);
    EXPECT_EQ(std::memcmp(fast->Data, slow->Data, static_cast<size_t>(slow.bytes())), 0);
}
// The cases cover an offset of zero on either axis, negative offsets, and one of 20 that exceeds
// the source width of 17.
INSTANTIATE_TEST_SUITE_P(Text, OutlineStamps,
                         ::testing::Values(BorderCase{1, 1}, BorderCase{0, 2}, BorderCase{3, 0}, BorderCase{-2, 5},
                                           BorderCase{6, -1}, BorderCase{20, 3}, BorderCase{2, -9}),
                         CaseName{});

// ------------------------------------------------------------ placement

void Background(Qimg &img)
{
    // Colours vary by column and row, so a shifted background would be noticed. Green stays at
    // 100, so no pixel can equal the pure red, blue or black used by the text.
    for (int32_t y = 0; y < img.Height; ++y)
        for (int32_t x = 0; x < img.Width; ++x) PutRgb(img, x, y, {(x * 7) & 0xFF, 100, (y * 5) & 0xFF});
}

TEST_F(TextRendering, TransparentTextLeavesTheBackgroundOutsideTheGlyphs)
{
    TestImg target(120, 50, 24), before(120, 50, 24);
    Background(target.q);
    Background(before.q);
    TextStyle s = Style();
    s.FontSize = 18;
    s.Effect = teOutline;
    s.TextColor = 0x0000FF;    // red
    s.ShadowColor = 0xFF0000;  // blue
    TextPut(target.get(), "Rix", 10, 5, &s);
    EXPECT_EQ(+s.BackColor, 0) << "neither the text nor its outline is black";
    int64_t ink = 0, outline = 0;
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 120; ++x) {
            const Rgb got = GetRgb(target.q, x, y);
            // Unchanged pixels are background; whatever changed must be exactly the text or the
            // outline colour, at or beyond the position given.
            if (got == GetRgb(before.q, x, y)) continue;
            const bool isInk = got == Rgb{255, 0, 0}, isOutline = got == Rgb{0, 0, 255};
            EXPECT_TRUE(isInk || isOutline) << x << "," << y;
            ink += isInk;
            outline += isOutline;
            EXPECT_GE(x, 10);
            EXPECT_GE(y, 5);
        }
    EXPECT_GT(ink, 50);
    EXPECT_GT(outline, ink / 2);
}

TEST_F(TextRendering, TheTransparentColourAvoidsTheTextColours)
{
    TestImg target(60, 30, 24, 0x40);
    TextStyle s = Style();  // black text, grey shadow
    TextPut(target.get(), "ab", 0, 0, &s);
    // Black is taken by the text, so 64 is chosen next. White text makes black free again, and
    // with 0 and 64 both in use the choice moves on to 128. The shadow colour counts even though
    // no effect is set.
    EXPECT_EQ(+s.BackColor, 64);
    s.TextColor = 0xFFFFFF;
    TextPut(target.get(), "ab", 0, 0, &s);
    EXPECT_EQ(+s.BackColor, 0);
    s.TextColor = 0;
    s.ShadowColor = 64;
    TextPut(target.get(), "ab", 0, 0, &s);
    EXPECT_EQ(+s.BackColor, 128);
}

TEST_F(TextRendering, OpaqueTextPaintsItsBox)
{
    TestImg target(100, 40, 24, 0x55);
    TextStyle s = Style();
    s.Transparent = 0;
    // The low byte is red, so this colour reads back as red 0x30, green 0x20 and blue 0x10.
    s.BackColor = 0x00102030;
    TextPut(target.get(), "W", 7, 3, &s);
    // An empty box would let the loop pass without testing painted text.
    ASSERT_GT(+s.OutWidth, 0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const bool inBox = x >= 7 && x < 7 + s.OutWidth && y >= 3 && y < 3 + s.OutHeight;
            const Rgb got = GetRgb(target.q, x, y);
            if (!inBox)
                EXPECT_EQ(got, (Rgb{0x55, 0x55, 0x55}));
            else
                EXPECT_TRUE(got == (Rgb{0x30, 0x20, 0x10}) || got == (Rgb{0, 0, 0})) << x << "," << y;
        }
}

TEST_F(TextRendering, EightBitTargetsTakeTheIndicesAndKeepTheirPalette)
{
    TestImg target(60, 30, 8, 200);
    // Values wrap at 256, giving a palette unlike the roles' colours, so a palette overwritten by
    // the drawing would be seen.
    for (int i = 0; i < 768; ++i) target->Palette[i] = static_cast<uint8_t>(i * 3);
    uint8_t palette[768];
    std::memcpy(palette, target->Palette, sizeof palette);
    TextStyle s = Style();
    s.TextIndex = 17;
    TextPut(target.get(), "ab", 2, 2, &s);
    EXPECT_EQ(std::memcmp(target->Palette, palette, sizeof palette), 0);
    EXPECT_GT(Count(target.q, 17), 10);
    // Only text index 17 and the old 200 may occur; a background index copied along would break
    // the sum.
    EXPECT_EQ(Count(target.q, 17) + Count(target.q, 200), target.bytes());
}

TEST_F(TextRendering, AnyTextAnywhereStaysInsideTheTarget)
{
    TestImg target(40, 20, 24, 0x11);
    TextStyle s = Style();
    s.Effect = teOutline;
    const std::string longText(10000, 'M');
    std::string odd;
    // Starts at 1 because a zero byte would end the C string.
    for (int c = 1; c < 256; ++c) odd += static_cast<char>(c);
    // The positions reach past the edges, some partly and some wholly. With INT32_MAX, adding the
    // text height in 32 bits would overflow.
    for (const auto &[x, y] : {std::pair{-5000, -3}, std::pair{35, 15}, std::pair{-30, 10}, std::pair{100, 0},
                               std::pair{0, -100}, std::pair{INT32_MIN, INT32_MAX}})
        TextPut(target.get(), odd.c_str(), x, y, &s);
    TextPut(target.get(), longText.c_str(), -5000, -3, &s);
    TextPut(target.get(), longText.c_str(), 35, 15, &s);
    EXPECT_EQ(target->Width, 40);
    EXPECT_EQ(target->Height, 20);
    EXPECT_EQ(target->Bpp, 24);
    // The magnitude of INT32_MIN is 2147483648, one more than an int32_t can hold.
    s.OffsetX = INT32_MIN;  // an outline no image can hold: a memory error, no crash
    EXPECT_EQ(Outcome([&] { TextPut(target.get(), "a", 0, 0, &s); }).first, 5);
    // The error was expected, and TearDown requires an empty error state.
    ErrClear();
}

TEST_F(TextRendering, FontFailuresAreSwallowed)
{
    TextStyle s = Style();
    s.FontSize = 1000000;  // no face is rendered at this size
    TestImg target(20, 20, 24, 0x22);
    // The caller sees no error; the failure shows only in the zero width and the untouched pixels.
    EXPECT_EQ(Outcome([&] { TextPut(target.get(), "big", 0, 0, &s); }), NoError);
    EXPECT_EQ(+s.OutWidth, 0);
    for (int64_t i = 0; i < target.bytes(); ++i) ASSERT_EQ(target->Data[i], 0x22);
}

TEST_F(TextRendering, ThreadsDrawTheSameTextAtOnce)
{
    // Each thread its own image and style; the faces and glyphs are shared.
    auto draw = [](std::vector<uint8_t> &out, int32_t size) {
        TestImg img(200, 60, 24, 0x30);
        TextStyle s = Style();
        s.FontSize = size;
        s.Effect = teOutline;
        // Repeating the drawing gives the threads time to overlap. Each pass paints the same
        // pixels, so the result does not depend on the count.
        for (int i = 0; i < 20; ++i) TextPut(img.get(), "Threads draw text", 3, 3, &s);
        out.assign(img->Data, img->Data + img.bytes());
        ErrClear();
    };
    std::vector<uint8_t> alone;
    // The reference is drawn before other threads exist.
    draw(alone, 14);
    std::vector<std::vector<uint8_t>> results(6);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it. The results are sized
    // beforehand, so each thread writes to its own element and none moves.
    for (size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { draw(results[t], t % 2 ? 14 : 20); });
    for (std::thread &t : threads) t.join();
    for (size_t t = 1; t < results.size(); t += 2) EXPECT_EQ(results[t], alone) << t;
    // Thread 0 draws at size 20; its result must differ, which shows that the comparison can tell
    // pictures apart.
    EXPECT_NE(results[0], alone);
}

// ------------------------------------------------------------ readable text

void WritePgm(const Qimg &img, const std::string &path)
{
    // Writes a binary greymap: a text header, then one byte per pixel, row by row. Green stands in
    // for grey, which is exact for black text on white, where the three channels are equal.
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << img.Width << " " << img.Height << "\n255\n";
    for (int32_t y = 0; y < img.Height; ++y)
        for (int32_t x = 0; x < img.Width; ++x) out.put(static_cast<char>(GetRgb(img, x, y).g));
}

// Splits at white space, so line ends and extra blanks in the recognised text do not affect the
// comparison.
std::vector<std::string> Words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST_F(TextRendering, RenderedTextReadsBackThroughOcr)
{
    if (!HaveTool("tesseract")) GTEST_SKIP() << "tesseract-ocr is not installed";
    const std::string line = "Converted with RIX 2.4.2";
    TextStyle s = Style();
    s.FontSize = 24;
    TextExtents(line.c_str(), &s);
    // The page leaves a white margin of 40 pixels at the left and right and 30 above and below,
    // since the text is placed at (40, 30).
    TestImg page(s.ExtentX + 80, s.ExtentY + 60, 24, 0xFF);
    TextPut(page.get(), line.c_str(), 40, 30, &s);
    const std::string pgm = TempPath("ocr.pgm");
    WritePgm(page.q, pgm);
    // Mode 7 tells tesseract to treat the image as a single line of text; its messages are dropped
    // so that only the text is captured.
    const std::string read = Capture("tesseract '" + pgm + "' stdout --psm 7 2>/dev/null");
    EXPECT_EQ(Words(read), Words(line)) << read;
}

}  // namespace
}  // namespace rix::test
