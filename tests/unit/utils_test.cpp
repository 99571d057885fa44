// Number and time texts, text splitting, arithmetic, bytes, colours, the
// clock and the value list.
#include <gtest/gtest.h>

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/utils.h"
#include "core/value_list.h"
#include "test_support.h"

using namespace rix;

namespace {

// The code packs two things: its hundreds choose the style, the rest gives a minimum width. 108
// means commas at width 8, 203 means leading zeros at width 3, and 5 means spaces at width 5.
struct NumCase {
    int32_t value, code;
    const char *text;
};
class NumStrTable : public ::testing::TestWithParam<NumCase> {};
TEST_P(NumStrTable, Formats)
{
    EXPECT_EQ(NumStr(GetParam().value, GetParam().code), GetParam().text);
}
// The value is printed as unsigned, so -1 becomes 4294967295. A width smaller than the number cuts
// nothing: 12345 with code 2 keeps its five digits.
INSTANTIATE_TEST_SUITE_P(Codes, NumStrTable,
                         ::testing::Values(NumCase{0, 0, "0"}, NumCase{1234567, 100, "1,234,567"},
                                           NumCase{7, 203, "007"}, NumCase{42, 5, "   42"},
                                           NumCase{-1, 0, "4294967295"}, NumCase{999, 100, "999"},
                                           NumCase{1000, 100, "1,000"}, NumCase{1024, 108, "   1,024"},
                                           NumCase{123456, 203, "123456"}, NumCase{12345, 2, "12345"}),
                         test::CaseName{});

struct SecCase {
    int32_t flags;
    double seconds;
    const char *text;
};
class SecToStrTable : public ::testing::TestWithParam<SecCase> {};
TEST_P(SecToStrTable, Formats)
{
    EXPECT_EQ(SecToStr(GetParam().flags, GetParam().seconds), GetParam().text);
}
// Without flags the leading parts that are zero are left out. Bits 2, 4 and 8 force minutes,
// seconds and milliseconds to appear, and 16 drops the milliseconds. Flags 23 keep the full
// hh:mm:ss even for 0, and hours grow past two digits: 360000 / 3600 = 100.
INSTANTIATE_TEST_SUITE_P(Flags, SecToStrTable,
                         ::testing::Values(SecCase{0, 3725.5, "01:02:05.500"}, SecCase{0, 62, "01:02"},
                                           SecCase{0, 0.25, "0.250"}, SecCase{16, 3725.5, "01:02:05"},
                                           SecCase{4, 0, "00"}, SecCase{23, 3725.5, "01:02:05"},
                                           SecCase{23, 0, "00:00:00"}, SecCase{23, 360000, "100:00:00"},
                                           SecCase{8, 5, "05.000"}, SecCase{2, 5, "00:05"}),
                         test::CaseName{});

TEST(FloatStrTest, FixedPoint)
{
    EXPECT_EQ(FloatStr(30, 0, 2), "30.00");
    EXPECT_EQ(FloatStr(-1.5, 0, 2), "-1.50");
    // The second argument is a minimum width filled with spaces on the left, the third the number
    // of decimals.
    EXPECT_EQ(FloatStr(2.5, 6, 1), "   2.5");
}

TEST(ArithmeticTest, Rounding)
{
    // Digits are cut off, not rounded: 2.789 gives 2.78, where rounding would give 2.79.
    EXPECT_DOUBLE_EQ(RoundEx(2.789, 2), 2.78);
    EXPECT_DOUBLE_EQ(RoundEx(2.789, 20), RoundEx(2.789, 10));
    // Halves go to the even neighbour, so 10.5 goes down and 11.5 goes up.
    EXPECT_EQ(RoundEven(10.5), 10);
    EXPECT_EQ(RoundEven(11.5), 12);
    EXPECT_EQ(RoundEven(-2.5), -2);
    EXPECT_EQ(WrapAround(50, 0, 49), 0);
    EXPECT_EQ(WrapAround(-1, 0, 49), 49);
    EXPECT_EQ(WrapAround(7, 0, 49), 7);
    EXPECT_EQ(DivisibleInt(17, 5), 15);
    // The result is the largest multiple not above the value: 59 x 60 = 3540, although 3599.9 is
    // almost 3600.
    EXPECT_DOUBLE_EQ(DivisibleFloat(3599.9, 60), 3540);
    EXPECT_EQ(ClampInt(5, 10, 2), 10);  // low wins when low > high
    // The tolerance lies between the two differences tried, 0.00009 and 0.0002.
    EXPECT_TRUE(SameFloat(1.0, 1.00009));
    EXPECT_FALSE(SameFloat(1.0, 1.0002));
}

TEST(TextTest, GetNextBlockSplits)
{
    std::string block;
    // Positions count from 1. Each call moves pos past the block and its separator, so the same
    // variable must be passed on until the call returns false.
    int32_t pos = 1;
    ASSERT_TRUE(GetNextBlock("a,b", ",", block, pos));
    EXPECT_EQ(block, "a");
    ASSERT_TRUE(GetNextBlock("a,b", ",", block, pos));
    EXPECT_EQ(block, "b");
    EXPECT_FALSE(GetNextBlock("a,b", ",", block, pos));

    pos = 1;
    ASSERT_TRUE(GetNextBlock("a, b", ", ", block, pos));
    EXPECT_EQ(block, "a");
    EXPECT_FALSE(GetNextBlock("a, b", ", ", block, pos));  // "b" is shorter than the separator
}

TEST(TextTest, FindNextMarkerAndHelpers)
{
    int32_t pos = 1;
    EXPECT_TRUE(FindNextMarker("xxabab", "ab", pos));
    EXPECT_EQ(pos, 3);
    // The position moves to the match and not past it. To find the next marker the caller has to
    // step on by itself, as from 3 to 4 here.
    pos = 4;
    EXPECT_TRUE(FindNextMarker("xxabab", "ab", pos));
    EXPECT_EQ(pos, 5);
    pos = 6;
    EXPECT_FALSE(FindNextMarker("xxabab", "ab", pos));
    EXPECT_FALSE(FindNextMarker("xxabab", "", pos));
    EXPECT_EQ(DigitsToInt("0042"), 42);
    EXPECT_EQ(DigitsToInt(""), 0);
    EXPECT_EQ(RepChar('-', 3), "---");
    EXPECT_EQ(AddBS("/tmp"), "/tmp/");
    EXPECT_EQ(AddBS("/tmp/"), "/tmp/");
    EXPECT_EQ(AddBS(""), "");
}

TEST(BytesTest, CompareSearchSwap)
{
    EXPECT_EQ(MemCompare(3, "abc", "abc"), 0);
    EXPECT_EQ(MemCompare(0, "a", "b"), 0);
    // The result is 0 for equal bytes, 1 when the first text is lower and 2 when it is higher.
    EXPECT_EQ(MemCompare(3, "abc", "abd"), 1);
    EXPECT_EQ(MemCompare(2, "\xff", "\x01"), 2);  // unsigned bytes
    EXPECT_EQ(MemSearch(1, 6, 2, "xxabab", "ab"), 3);
    EXPECT_EQ(MemSearch(2, 4, 2, "xabx", "ab"), 0);  // only even positions are tried
    // The first argument is the step, and the result counts steps from 1. The match at byte 3 is
    // the second position tried, so the answer is 2, where a step of 1 gives 3. A result of 0
    // means not found.
    EXPECT_EQ(MemSearch(2, 6, 2, "xxabab", "ab"), 2);
    EXPECT_EQ(MemSearch(1, 1, 2, "a", "ab"), 0);
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapLong(0x12345678u), 0x78563412u);
    EXPECT_EQ(ColorToPixel(0x00332211u), 0x00112233u);
}

TEST(ColourTest, FillColorByDepth)
{
    uint8_t pixels[16] = {};
    Qimg img{};
    // The image borrows a local array and is marked as external; it is never passed to ImgFree.
    img.Data = pixels;
    img.Width = 2;
    img.Height = 2;
    img.External = 1;
    img.Bpp = 24;
    img.BytesPP = 3;
    FillColor(&img, 1, 100, 0x00332211u);  // the count is cut to width x height
    EXPECT_EQ(pixels[3], 0x33);            // stored blue, green, red
    EXPECT_EQ(pixels[4], 0x22);
    EXPECT_EQ(pixels[5], 0x11);
    std::memset(pixels, 0, sizeof pixels);
    img.Bpp = 16;
    img.BytesPP = 2;
    // Just the low 16 bits of the colour are stored, low byte first. Two pixels fill bytes 0 to 3,
    // and byte 4 must stay zero.
    FillColor(&img, 0, 2, 0xABCD1234u);
    EXPECT_EQ(pixels[0], 0x34);
    EXPECT_EQ(pixels[3], 0x12);
    EXPECT_EQ(pixels[4], 0);
    img.Bpp = 8;
    img.BytesPP = 1;
    FillColor(&img, 0, 4, 0x1FFu);
    EXPECT_EQ(pixels[3], 0xFF);
}

TEST(TimerTest, MeasuresElapsedTime)
{
    Timer t;
    TimerStart(t);
    const double a = TimerElapsed(t);
    EXPECT_GE(a, 0.0);
    EXPECT_LT(a, 5.0);
    EXPECT_EQ(t.Hours, 0);
}

TEST(ValueListTest, TypedFieldsAndRows)
{
    test::ErrorScope scope;
    const int32_t blocks = MemCount();
    VList *l = VList_Prepare2();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(VList_Add2(l, "first", 10), 0);
    // The result is the index of the new row, counted from 0.
    EXPECT_EQ(VList_Add2(l, "second", 20), 1);
    EXPECT_EQ(VList_GetCount(l), 2);
    EXPECT_EQ(VList_GetStr(l, 1, 0, "?"), "second");
    EXPECT_EQ(VList_GetInt(l, 0, 1, -5), 10);
    // A missing row or field gives the caller's default back and raises nothing, unlike writing
    // with the wrong type below.
    EXPECT_EQ(VList_GetInt(l, 5, 1, -5), -5);   // no such row
    EXPECT_EQ(VList_GetInt(l, 0, 99, -5), -5);  // no such field
    EXPECT_EQ(VList_FindInt(l, 1, 20, -1), 1);
    EXPECT_EQ(VList_FindInt(l, 1, 30, -1), -1);
    VList_AddField(l, 2, vtFloat);  // existing rows get the reset value
    const int32_t row = VList_Append(l);
    EXPECT_EQ(VList_GetInt(l, row, 1, 0), NoValue);
    EXPECT_THROW(VList_SetInt(l, 0, 0, 3), EMon);  // wrong type
    EXPECT_EQ(ErrDetail(), 3);
    // The expected error is cleared, so that the next one is judged from a clean state.
    test::ErrorScope::Reset();
    EXPECT_THROW(VList_AddField(l, 1, vtInt), EMon);  // the identifier exists
    test::ErrorScope::Reset();
    VList_SetStr(l, 0, 0, "replaced");
    EXPECT_EQ(VList_GetStr(l, 0, 0, ""), "replaced");
    VList_Free(l);
    // The list is passed by reference and set to null when freed.
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(MemCount(), blocks);
}

}  // namespace
