// Numbered sequences: splitting names, naming members, checking members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/call_frame.h"
#include "engine/sequence.h"
#include "engine/still_dispatch.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "test_support.h"

using namespace rix;

namespace {

struct SplitCase {
    const char *name;
    bool allowNeg;
    bool found;
    const char *prefix;
    // Width of the digit group with its leading zeros but without a sign: "shot-005.jpg" read with
    // allowNeg gives 3 digits and the number -5, and the minus leaves the prefix.
    int32_t digits;
    int64_t number;
    const char *ext;
};

class SeqSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SeqSplitTable, SplitsAtTheLastGroupOfDigits)
{
    const SplitCase &c = GetParam();
    // The outputs start with values no row expects, so a name without digits also proves that
    // SeqSplit writes all of them when it returns false: "image.bmp" must give the prefix "image",
    // the extension ".bmp" and two zeros.
    std::string prefix = "junk", ext = "junk";
    int32_t digits = -1;
    int64_t number = -1;
    EXPECT_EQ(SeqSplit(c.name, c.allowNeg, prefix, digits, number, ext), c.found);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(ext, c.ext);
}

// Only the last digit group of the file name counts: "a12b345.x7" splits at the 7 and keeps no
// extension, while the 1 in "d1/image" belongs to a directory and is ignored. The 20-digit name
// keeps its full digit count, but the number holds just the first 18 digits, which always fit into
// an int64_t.
INSTANTIATE_TEST_SUITE_P(
    Names, SeqSplitTable,
    ::testing::Values(SplitCase{"clip0001.tga", false, true, "clip", 4, 1, ".tga"},
                      SplitCase{"C:\\a1\\b2\\frame9.bmp", false, true, "C:\\a1\\b2\\frame", 1, 9, ".bmp"},
                      SplitCase{"/a1/b2/frame9.bmp", false, true, "/a1/b2/frame", 1, 9, ".bmp"},
                      SplitCase{"dir/0042.png", false, true, "dir/", 4, 42, ".png"},
                      SplitCase{"image.bmp", false, false, "image", 0, 0, ".bmp"},
                      SplitCase{"d1/image", false, false, "d1/image", 0, 0, ""},
                      SplitCase{"shot-005.jpg", true, true, "shot", 3, -5, ".jpg"},
                      SplitCase{"shot-005.jpg", false, true, "shot-", 3, 5, ".jpg"},
                      SplitCase{"take2_final.bmp", false, true, "take", 1, 2, "_final.bmp"},
                      SplitCase{"a12b345.x7", false, true, "a12b345.x", 1, 7, ""},
                      SplitCase{"img_20230101123456789012.bmp", false, true, "img_", 20, 202301011234567890, ".bmp"}),
    test::CaseName{});

struct NameCase {
    int64_t first;
    int32_t digits;
    // One-based position in the sequence; the member's number is first + n - 1, so first 998 with
    // n 3 names member 1000.
    int64_t n;
    const char *name;
};

class SeqNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SeqNameTable, PadsButNeverCuts)
{
    const NameCase &c = GetParam();
    SeqRec seq{};
    std::strcpy(seq.Prefix, "dir/clip");
    std::strcpy(seq.Ext, ".tga");
    seq.First = c.first;
    seq.Digits = c.digits;
    EXPECT_EQ(SeqName(seq, c.n), c.name);
}

// The width is a minimum for the digits alone. With 3 digits, 999 is followed by a four-digit
// 1000, and with 2 digits -2 becomes "-02" because the sign is not counted. Counting up passes
// through "00" when the first number is negative.
INSTANTIATE_TEST_SUITE_P(Members, SeqNameTable,
                         ::testing::Values(NameCase{1, 4, 3, "dir/clip0003.tga"},
                                           NameCase{998, 3, 1, "dir/clip998.tga"},
                                           NameCase{998, 3, 2, "dir/clip999.tga"},
                                           NameCase{998, 3, 3, "dir/clip1000.tga"},
                                           NameCase{-2, 2, 1, "dir/clip-02.tga"}, NameCase{-2, 2, 2, "dir/clip-01.tga"},
                                           NameCase{-2, 2, 3, "dir/clip00.tga"}, NameCase{0, 0, 1, "dir/clip0.tga"},
                                           NameCase{7, 1, 4, "dir/clip10.tga"}),
                         test::CaseName{});

class SeqCheckTest : public ::testing::Test {
protected:
    // Saves a w by h image of the given depth, filled with one byte value, since the checks below
    // compare sizes and depths and not pixels.
    void Write(const std::string &name, int32_t w, int32_t h, int32_t bpp)
    {
        Qimg img{};
        _imgalloc_(&img, w, h, "test.SeqCheck.img", 1, bpp);
        std::memset(img.Data, 0x21, size_t(w) * h * img.BytesPP);
        ASSERT_EQ(api::ApiCall("test.Write", [&] { ImgSave(test::TempPath(name), &img, NoValue); }), 0);
        ImgFree(&img);
    }
    test::ErrorScope errors;
};

TEST_F(SeqCheckTest, MatchesSizeAndDepthAndLeavesNoError)
{
    Write("chk01.bmp", 5, 4, 24);
    Write("chk02.bmp", 5, 4, 24);
    Write("chk03.bmp", 5, 4, 8);
    Write("chk04.bmp", 6, 4, 24);
    UniFileInfo first{};
    // The description of the sequence's first member, which the candidates must match.
    // VideoReadable uses -1 for yes and 0 for no.
    first.Width = 5, first.Height = 4, first.BitsPerPixel = 24, first.FrameCount = 1, first.VideoReadable = -1;
    const std::string prefix = test::TempPath("chk");
    int64_t size = 0;
    EXPECT_TRUE(SeqCheck(prefix, ".bmp", 2, size, first, 2));
    // A row of 5 pixels takes 15 bytes and is padded to 16, so 4 rows behind 54 bytes of headers
    // make 118.
    EXPECT_EQ(size, 54 + 16 * 4);
    EXPECT_FALSE(SeqCheck(prefix, ".bmp", 3, size, first, 2)) << "another depth";
    EXPECT_FALSE(SeqCheck(prefix, ".bmp", 4, size, first, 2)) << "another width";
    EXPECT_FALSE(SeqCheck(prefix, ".bmp", 5, size, first, 2)) << "missing";
    // A member that is missing or differs is an ordinary answer, so three failed checks must leave
    // no error behind.
    EXPECT_TRUE(ErrNone());
    // Member 2 passed above, so from here on only the changed field of the first member can cause
    // the refusal.
    first.FrameCount = 2;
    EXPECT_FALSE(SeqCheck(prefix, ".bmp", 2, size, first, 2)) << "the first is not a single image";
    first.FrameCount = 1, first.VideoReadable = 0;
    EXPECT_FALSE(SeqCheck(prefix, ".bmp", 2, size, first, 2)) << "the first is not readable";
}

}  // namespace
