// The text exports as a host calls them: styles, fonts, colours and effects,
// extents, text drawn into images, and the argument lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "image/image.h"
#include "image_test_support.h"
#include "rix.h"
#include "test_support.h"

namespace rix::test {
namespace {

// Drives the exported text calls on styles and images made by the exports themselves, then reads
// the results from the record's fields, the pixels, a log file or the status of the last call.
// Each style goes from RixTextAlloc through the setters to RixTextFree. The status describes only
// the latest export, so it is checked before the next call replaces it.
class TextExports : public ImageTest {
protected:
    void TearDown() override
    {
        // Some tests fail calls on purpose, so the error is cleared before the base class tears
        // down.
        ErrClear();
        ImageTest::TearDown();
    }
};

TEST_F(TextExports, ANewStyleHasShadowOffsetsOfTwoAndNoEffect)
{
    TextStyle *s = RixTextAlloc();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(MemTracked(s));
    // The unary plus yields a temporary copy. The macro takes its arguments by reference, and a
    // field of the packed record may be unaligned.
    EXPECT_EQ(+s->Effect, 0);
    // The export gives offsets of 2, while TextStyleDefaults alone gives 1.
    EXPECT_EQ(+s->OffsetX, 2);
    EXPECT_EQ(+s->OffsetY, 2);
    EXPECT_EQ(+s->FontSize, 12);
    // The name is length-prefixed: byte 0 holds the count and the characters start at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s->FontName + 1), s->FontName[0]), "Arial");
    RixTextFree(s);
    RixTextFree(nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
}

TEST_F(TextExports, FontsKeepThirtyTwoCharactersAndTheFourStyleBits)
{
    TextStyle *s = RixTextAlloc();
    // 17 is binary 10001; only the low four bits are kept, which leaves 1.
    RixTextSetFont(s, "Liberation Serif", 20, 16 + 1);
    EXPECT_EQ(+s->FontStyle, 1) << "bold only";
    EXPECT_EQ(+s->FontSize, 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s->FontName + 1), s->FontName[0]), "Liberation Serif");
    // Of the 40 characters 32 remain, which with the length byte fill the 33 bytes in front of
    // FontSize.
    const std::string longName(40, 'n');
    RixTextSetFont(s, longName.c_str(), 9, 15);
    EXPECT_EQ(s->FontName[0], 32);
    EXPECT_EQ(+s->FontStyle, 15);
    RixTextSetFont(s, nullptr, 9, 0);
    EXPECT_EQ(s->FontName[0], 0);
    RixTextSetFont(nullptr, "Arial", 9, 0);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    RixTextFree(s);
}

TEST_F(TextExports, ColoursAndEffects)
{
    TextStyle *s = RixTextAlloc();
    RixTextSetColor(s, RixRGB(255, 0, 0), RixRGB(0, 0, 255), RixRGB(1, 2, 3), RIX_FALSE);
    // Red sits in the low byte and blue in the third, so pure blue is 255 * 65536 = 16711680.
    EXPECT_EQ(+s->TextColor, 255);
    EXPECT_EQ(+s->ShadowColor, 16711680);
    EXPECT_EQ(+s->BackColor, 0x030201);
    EXPECT_EQ(+s->Transparent, 0);
    RixTextShadow(s, 2, 1, 1);
    EXPECT_EQ(+s->Effect, 2);
    // Only the mode is rejected here; the offsets 3 and 4 are still stored.
    RixTextShadow(s, 7, 3, 4);
    EXPECT_EQ(+s->Effect, 2) << "an unknown mode keeps the effect";
    EXPECT_EQ(+s->OffsetX, 3);
    EXPECT_EQ(+s->OffsetY, 4);
    RixTextFree(s);
}

TEST_F(TextExports, ExtentsOfTheStylesFont)
{
    TextStyle *s = RixTextAlloc();
    int32_t w = 0, h = 0;
    RixTextGetExtents(s, "Caption", &w, &h);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    EXPECT_GT(w, 20);
    EXPECT_GT(h, 10);
    EXPECT_EQ(+s->ExtentX, w);
    RixTextSetFont(s, "Arial", 24, 0);
    int32_t w2 = 0, h2 = 0;
    RixTextGetExtents(s, "Caption", &w2, &h2);
    EXPECT_GT(w2, w);
    EXPECT_GT(h2, h);
    RixTextGetExtents(s, "", &w2, &h2);
    EXPECT_EQ(w2, 0);
    RixTextFree(s);
}

TEST_F(TextExports, TextOutMakesAnEightBitImageTwentyFourBitsWithTheText)
{
    Qimg *img = RixImgAlloc();
    std::vector<uint8_t> pixels(64 * 24, 3);
    std::vector<uint8_t> palette(768, 0);
    // Entries are three bytes with blue first, so entry 3 starts at byte 3 * 3 = 9.
    palette[9] = 200;  // index 3: blue 200
    RixImgSetPixels(img, 64, 24, 8, pixels.data(), palette.data());
    TextStyle *s = RixTextAlloc();
    RixTextSetColor(s, RixRGB(255, 255, 0), RixRGB(0, 0, 0), 0, RIX_TRUE);
    RixTextOut(img, s, 2, 2, "Hi");
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    ASSERT_EQ(img->Bpp, 24);
    int64_t yellow = 0, other = 0;
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const Rgb c = GetRgb(*img, x, y);
            if (c == Rgb{255, 255, 0})
                ++yellow;
            else if (!(c == Rgb{0, 0, 200}))
                ++other;
        }
    // With a transparent background each pixel must be either text yellow or the old blue, so a
    // single filled box pixel would fail the test.
    EXPECT_GT(yellow, 20);
    EXPECT_EQ(other, 0);
    EXPECT_GT(+s->OutWidth, 0);
    RixTextOut(img, nullptr, 0, 0, "x");
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    Qimg *empty = RixImgAlloc();
    RixTextOut(empty, s, 0, 0, "x");
    EXPECT_EQ(LastCallStatus(), RIX_ST_ERROR) << "an image without pixels";
    RixImgFree(empty);
    RixTextFree(s);
    RixImgFree(img);
}

TEST_F(TextExports, ArgumentLines)
{
    const std::string log = TempPath("text_exports.log");
    RixLogStart(log.c_str());
    RixLogExtra(RIX_TRUE);
    TextStyle *s = RixTextAlloc();
    RixTextSetFont(s, "Arial", 14, 3);
    RixTextSetColor(s, 255, 0, 16777215, RIX_TRUE);
    // The log prints the offset as unsigned, so -2 appears as 4294967296 - 2 = 4294967294.
    RixTextShadow(s, 1, 2, -2);
    int32_t w = 0, h = 0;
    RixTextGetExtents(s, "abc", &w, &h);
    Qimg *img = RixImgAlloc();
    RixImgSetPixels(img, 8, 8, 24, nullptr, nullptr);
    RixTextOut(img, s, 1, 2, "abc");
    RixImgFree(img);
    RixTextFree(s);
    RixLogStop();
    const std::string text = ReadFile(log);
    // Lines are searched for anywhere, so their order is not checked. Those ending in a line break
    // must match to their end, the others only at their start.
    for (const char *line : {"#RixTextAlloc: ", "#RixTextSetFont: name=Arial, size=14, style=3\r\n",
                             "#RixTextSetColor: fore=0x000000FF, shadow=0x00000000, back=0x00FFFFFF, transp=TRUE\r\n",
                             "#RixTextShadow: mode=1, x=2, y=4294967294\r\n", "#RixTextGetExtents: textStr=abc\r\n",
                             "#RixTextOut: textStr=abc, x=1, y=2\r\n", "#RixTextFree: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

}  // namespace
}  // namespace rix::test
