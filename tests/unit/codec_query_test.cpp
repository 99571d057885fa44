// Codec queries through the exports: how many codecs each format offers,
// what RixCodecsGetInfo says of each (the common part and each format's
// own), the module switches that add codecs, the AVI compressors with their
// usable flags for a frame format, and RixMakeFourCC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/avi_codec.h"
#include "formats/format.h"
#include "formats/mpeg.h"
#include "formats/tiff.h"
#include "rix.h"
#include "test_support.h"

namespace rix::test {
namespace {

// The upper limit expected where a range is open, as for key frames.
constexpr int32_t MaxInt = 2147483647;

// Reads the status that the latest export left behind, so call it directly after the export under
// test.
int32_t LastStatus()
{
    RixErrorRec e;
    RixGetLastError(&e);
    return e.Status;
}

// The module switches are process-wide and stay on once set: each test
// starts and ends with both off.
class CodecQuery : public ::testing::Test {
protected:
    void SetUp() override { SwitchesOff(); }
    void TearDown() override { SwitchesOff(); }
    // Runs before and after each test, because a switch left on would change later results: TIFF
    // would offer 5 codecs instead of 4.
    static void SwitchesOff()
    {
        TifState.EnableLZW = 0;
        MpgEnableMPEG2(false);
    }
};

struct CountCase {
    int32_t fmt;
    int32_t count;
};

TEST_F(CodecQuery, EveryFormatOffersItsNumberOfCodecs)
{
    // Unknown formats such as -1, 20 and NoValue give 0 codecs with status 0, so they do not count
    // as errors. Format 6 has no row, as its count is that of the AVI compressor list and is
    // checked in a test of its own.
    const CountCase table[] = {{-1, 0}, {0, 0},  {1, 2},  {2, 1},  {3, 0},  {4, 1},      {5, 1},  {7, 2},
                               {8, 1},  {9, 1},  {10, 4}, {11, 1}, {12, 1}, {13, 2},     {14, 2}, {15, 2},
                               {16, 0}, {17, 1}, {18, 1}, {19, 0}, {20, 0}, {NoValue, 0}};
    for (const CountCase &c : table) {
        EXPECT_EQ(RixCodecsInit(c.fmt, 0, 0, 0), c.count) << "format " << c.fmt;
        EXPECT_EQ(LastStatus(), 0);
    }
    // The switches come after the loop because the table holds the counts with both off.
    EXPECT_EQ(RixEnableLZW(), RIX_TRUE);
    EXPECT_EQ(RixCodecsInit(10, 0, 0, 0), 5) << "LZW joins the TIFF codecs";
    EXPECT_EQ(RixEnableMPEG2(), RIX_TRUE);
    EXPECT_EQ(RixCodecsInit(11, 0, 0, 0), 2) << "MPEG-2 joins MPEG-1";
}

// A value-initialized Range, all zeros, is the expectation for a setting the codec does not use.
struct Range {
    RixBool used;
    int32_t def, min, max;
};

// The members with defaults come last, so that a row can stop after the name and still expect
// zeros for the rest.
struct InfoCase {
    int32_t fmt, index;
    int32_t flag, codec;
    const char *name;
    int32_t codecMin = 0, codecMax = 0;
    Range quality{}, dataRate{}, keyFrames{};
};

// The checks are EXPECT, not ASSERT, so one wrong field does not hide the others. The index is not
// compared; it only goes into the message that tells which row failed.
void ExpectInfo(const RixCodecInfo &got, const InfoCase &c)
{
    const std::string what = "format " + std::to_string(c.fmt) + ", codec " + std::to_string(c.index);
    EXPECT_EQ(got.fmt, c.fmt) << what;
    EXPECT_EQ(got.flag, c.flag) << what;
    EXPECT_EQ(got.codec, c.codec) << what;
    EXPECT_STREQ(got.name, c.name) << what;
    EXPECT_EQ(got.codecMin, c.codecMin) << what;
    EXPECT_EQ(got.codecMax, c.codecMax) << what;
    const auto same = [&](const char *field, RixBool used, int32_t def, int32_t lo, int32_t hi, const Range &r) {
        EXPECT_EQ(used, r.used) << what << " " << field;
        EXPECT_EQ(def, r.def) << what << " " << field;
        EXPECT_EQ(lo, r.min) << what << " " << field;
        EXPECT_EQ(hi, r.max) << what << " " << field;
    };
    same("quality", got.qualityUsed, got.qualityDefault, got.qualityMin, got.qualityMax, c.quality);
    same("data rate", got.dataRateUsed, got.dataRateDefault, got.dataRateMin, got.dataRateMax, c.dataRate);
    same("key frames", got.keyFrameUsed, got.keyFrameDefault, got.keyFrameMin, got.keyFrameMax, c.keyFrames);
}

// Takes the format first and the index second, while the export takes the index first. A failed
// call is reported, but the record is still returned.
RixCodecInfo InfoOf(int32_t fmt, int32_t index)
{
    RixCodecInfo info;
    // With this pattern a field the call leaves alone shows up as 0x5A5A5A5A instead of passing as
    // a zero.
    std::memset(&info, 0x5A, sizeof info);  // every byte is written
    EXPECT_EQ(RixCodecsGetInfo(index, &info, fmt), 0);
    return info;
}

constexpr int32_t T = RIX_TRUE;
constexpr Range VozKeys{T, 25, 0, MaxInt};
constexpr Range MpegRates{T, 610, 1, 12800};

TEST_F(CodecQuery, EachCodecIsDescribed)
{
    // Where a format has no description of its own for an index, the common part answers with
    // index - 1 as the codec: index 3 of format 7 gives 2, and index 0 of format 42 gives -1. A
    // described codec can have an unrelated value, such as 32773 for PackBits. Formats 3, 16 and
    // 19 offer 0 codecs, yet index 1 is still described.
    const InfoCase table[] = {
        {1, 1, T, 0, "Uncompressed, full frames"},
        {1, 2, T, 1, "Run length encoded (RLE)"},
        {13, 2, T, 1, "Run length encoded (RLE)"},
        {14, 1, T, 0, "Uncompressed, full frames"},
        {2, 1, 0, 0, "Run length encoded (RLE)"},
        {3, 1, 0, 0, "Uncompressed, full frames"},
        {4, 1, 0, 0, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"},
        {5, 1, 0, 0, "RLE + pixel difference from previous frame"},
        {7, 1, T, 1, "VOZ-FAST compression", 0, 0, {}, {}, VozKeys},
        {7, 2, T, 0, "VOZ-BEST compression", 0, 0, {}, {}, VozKeys},
        {7, 3, T, 2, ""},
        {8, 1, 0, 0, "ISO/IEC IS 10918-1, ITU-T T.81", 0, 0, {T, 85, 0, 100}},
        {9, 1, T, 0, "Deflate compression (modified LZ77)", 0, 9},
        {10, 1, 0, 1, "Uncompressed"},
        {10, 2, 0, 7, "JPEG DCT compression"},
        {10, 3, 0, 32773, "PackBits (Macintosh RLE)"},
        {10, 4, 0, 32946, "Deflate compression (ZIP)"},
        {10, 5, 0, 4, ""},  // LZW is off
        {11, 1, 0, 1, "MPEG-1 format", 0, 0, {}, MpegRates},
        {11, 2, 0, 1, "Run length encoded (RLE)"},  // MPEG-2 is off
        {12, 1, 0, 0, "PCM, uncompressed"},
        {15, 1, T, 0, "Binary encoded"},
        {15, 2, T, 1, "ASCII encoded"},
        {16, 1, 0, 0, "Uncompressed, full frames"},
        {17, 2, 0, 1, "Run length encoded (RLE)"},
        {18, 1, 0, 0, "MPEG audio compression"},
        {19, 1, 0, 0, "Uncompressed, full frames"},
        {42, 0, 0, -1, ""},
    };
    for (const InfoCase &c : table) ExpectInfo(InfoOf(c.fmt, c.index), c);
}

TEST_F(CodecQuery, SwitchesDescribeTheCodecsTheyAdd)
{
    // With the switches on, index 5 of format 10 changes from codec 4 to 5, and index 2 of format
    // 11 from the common run length entry to MPEG-2. Index 3 of format 11 is past its codecs and
    // still gets the common part.
    RixEnableLZW();
    RixEnableMPEG2();
    ExpectInfo(InfoOf(10, 5), {10, 5, 0, 5, "Variable-Length-Code LZW"});
    ExpectInfo(InfoOf(11, 2), {11, 2, 0, 2, "MPEG-2 format", 0, 0, {}, MpegRates});
    ExpectInfo(InfoOf(11, 3), {11, 3, 0, 2, ""});
}

TEST_F(CodecQuery, ANilRecordIsRefused)
{
    // The error code comes back both as the result and as the last status.
    EXPECT_EQ(RixCodecsGetInfo(1, nullptr, 1), 999);
    EXPECT_EQ(LastStatus(), 999);
    EXPECT_EQ(RixCodecsInit(1, 0, 0, 0), 2);
    EXPECT_EQ(LastStatus(), 0) << "the next call clears the status";
}

// The compressors of the list, as the AVI module lists them.
std::vector<AviCodecRec> Compressors(int32_t width, int32_t height, int32_t bpp)
{
    const AviCodecRec *list = nullptr;
    const int32_t n = AviCodecList(&list, width, height, bpp);
    return {list, list + n};
}

TEST_F(CodecQuery, AviDescribesItsCompressorsAfterInit)
{
    // This has to come before the first query, which expects that no compressor list is in use
    // yet.
    AviCodecsInit();
    // Before the first RixCodecsInit for AVI only the common part.
    ExpectInfo(InfoOf(6, 1), {6, 1, T, 0, "Uncompressed, full frames"});

    const int32_t n = RixCodecsInit(6, 0, 0, 0);
    const std::vector<AviCodecRec> list = Compressors(0, 0, 0);
    // ASSERT stops the test here, since the loop below indexes the list up to n and would run past
    // a shorter one.
    ASSERT_EQ(n, static_cast<int32_t>(list.size()));
    ASSERT_GE(n, 2);
    for (int32_t i = 0; i < n; ++i) {
        const AviCodecRec &r = list[static_cast<size_t>(i)];
        // Codec indexes start at 1 and the list at 0, hence i + 1. Quality and key frame defaults
        // come from the compressor's record, while the data rate is the same for all of them. The
        // flag is T throughout because the init was given no frame format.
        ExpectInfo(InfoOf(6, i + 1), {6,
                                      i + 1,
                                      T,
                                      r.fccHandler,
                                      r.description,
                                      0,
                                      0,
                                      {r.qualityFlag ? T : 0, r.quality, 0, 100},
                                      {T, 300, 0, MaxInt},
                                      {r.keyFrameFlag ? T : 0, r.keyFrameRate, 0, MaxInt}});
    }
    const RixCodecInfo cinepak = InfoOf(6, 1);
    EXPECT_EQ(cinepak.codec, RixMakeFourCC("cvid"));
    EXPECT_EQ(cinepak.qualityUsed, T);
    EXPECT_EQ(cinepak.keyFrameDefault, 15);
    const RixCodecInfo last = InfoOf(6, n);
    EXPECT_EQ(last.codec, RixMakeFourCC("DIB "));
    EXPECT_STREQ(last.name, "Full Frames, Uncompressed");
    // Past the list: the common part.
    ExpectInfo(InfoOf(6, n + 1), {6, n + 1, T, n, ""});
}

TEST_F(CodecQuery, AviFlagsTheCompressorsThatTakeAFrameFormat)
{
    AviCodecsInit();
    // The sizes differ in divisibility: 320 and 240 divide by four, 322 only by two, 321 and 241
    // by neither. The last entry changes the bit depth alone. The first entry names std::tuple so
    // that the list's type can be deduced for the plain braces after it.
    for (const auto &[w, h, bpp] : {std::tuple{320, 240, 24}, {322, 240, 24}, {321, 241, 24}, {320, 240, 15}}) {
        const int32_t n = RixCodecsInit(6, w, h, bpp);
        const std::vector<AviCodecRec> list = Compressors(0, 0, 0);
        ASSERT_EQ(n, static_cast<int32_t>(list.size()));
        int32_t usable = 0;
        for (int32_t i = 0; i < n; ++i) {
            const RixCodecInfo info = InfoOf(6, i + 1);
            // The expected flag is read from the list, so this loop checks that both agree; fixed
            // expectations for single compressors follow below.
            EXPECT_EQ(info.flag, list[static_cast<size_t>(i)].usable ? T : 0) << info.name;
            usable += info.flag != 0;
        }
        // The last compressor is the uncompressed one, so each tested format has at least one
        // usable choice.
        EXPECT_EQ(InfoOf(6, n).flag, T) << "full frames take every size";
        EXPECT_GE(usable, 1);
    }
    // Odd sides: Cinepak (sides in fours) is refused; a side in fours is taken.
    RixCodecsInit(6, 321, 241, 24);
    // 321 and 241 leave a remainder of 1 when divided by four; 320 x 240 is 80 x 60 blocks of
    // four.
    EXPECT_EQ(InfoOf(6, 1).flag, 0);
    RixCodecsInit(6, 320, 240, 24);
    EXPECT_EQ(InfoOf(6, 1).flag, T);
    // Asked without a frame format, every compressor is listed as choosable.
    RixCodecsInit(6, 0, 0, 0);
    EXPECT_EQ(InfoOf(6, 1).flag, T);
}

TEST(MakeFourCC, PacksFourCharactersPaddedWithBlanks)
{
    // The first character goes into the lowest byte: D is 0x44, I 0x49, B 0x42 and the blank 0x20,
    // which gives 0x20424944.
    EXPECT_EQ(RixMakeFourCC("DIB "), 0x20424944);
    EXPECT_EQ(RixMakeFourCC("ab"), RixMakeFourCC("ab  "));
    EXPECT_EQ(RixMakeFourCC("ab"), 0x20206261);
    EXPECT_EQ(RixMakeFourCC("cvidextra"), RixMakeFourCC("cvid"));
    EXPECT_EQ(RixMakeFourCC(""), 0x20202020);
    // A null pointer gives 0 and not four blanks, so it differs from any padded text.
    EXPECT_EQ(RixMakeFourCC(nullptr), 0);
    // The status of the call before stays.
    EXPECT_EQ(RixCodecsGetInfo(1, nullptr, 1), 999);
    // The refused query before this sets 999; unlike RixCodecsInit, a successful RixMakeFourCC
    // must not reset it to 0.
    RixMakeFourCC("MJPG");
    EXPECT_EQ(LastStatus(), 999);
}

}  // namespace
}  // namespace rix::test
