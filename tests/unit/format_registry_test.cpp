// The format registry: extension lookups, the read and write tables, the
// compatible writer depths, FFInfo dispatch, FFInit/FFDone and the small
// conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/call_frame.h"
#include "core/memory.h"
#include "engine/format_registry.h"
#include "image/image.h"
#include "test_support.h"

using namespace rix;

namespace {

struct IdCase {
    const char *name;
    // Normally ffRead or ffWrite; two cases pass 0 and 7 to pin down what other values give.
    int32_t side;
    FileFmtID id;
};

class FFGetIDTable : public ::testing::TestWithParam<IdCase> {};

TEST_P(FFGetIDTable, FindsTheFormatOfTheExtension)
{
    const IdCase &c = GetParam();
    EXPECT_EQ(FFGetID(c.name, c.side), c.id) << c.name << " side " << c.side;
}

// The cases fix these rules: case does not matter, the extension is what follows the last dot
// after the last slash or backslash, and a shortened one such as "ti" does not match. The side
// matters too: .mp2 is 11 for reading and 18 for writing, and .jfif, .jpe, .rle and .gif have no
// write side. Sides 0 and 7 still find .wav and .avi.
INSTANTIATE_TEST_SUITE_P(
    Names, FFGetIDTable,
    ::testing::Values(
        IdCase{"photo.JPEG", ffRead, 8}, IdCase{"photo.jpeg", ffRead, 8}, IdCase{"photo.jpeg", ffWrite, 8},
        IdCase{"photo.jfif", ffRead, 8}, IdCase{"photo.jfif", ffWrite, NoValue}, IdCase{"clip.mp3", ffRead, 11},
        IdCase{"clip.mp2", ffRead, 11}, IdCase{"clip.mp2", ffWrite, 18}, IdCase{"image.ppm", ffRead, 15},
        IdCase{"image.pgm", ffRead, 15}, IdCase{"image.pgm", ffWrite, NoValue}, IdCase{"image.ppm", ffWrite, 15},
        IdCase{"image.rgba", ffRead, 13}, IdCase{"image.bw", ffRead, 13}, IdCase{"image.rgba", ffWrite, NoValue},
        IdCase{"image.sgi", ffWrite, 13}, IdCase{"image.rgb", ffWrite, 13}, IdCase{"archive.tar.gz", ffRead, NoValue},
        IdCase{"noextension", ffRead, NoValue}, IdCase{"my.dir/file", ffRead, NoValue},
        IdCase{"C:\\my.dir\\file", ffRead, NoValue}, IdCase{"my.dir/file.bmp", ffRead, 3}, IdCase{"x.jpe", ffRead, 8},
        IdCase{"x.jpe", ffWrite, NoValue}, IdCase{"x.mpe", ffRead, 11}, IdCase{"x.mpe", ffWrite, NoValue},
        IdCase{"x.tif", ffRead, 10}, IdCase{"x.tiff", ffWrite, 10}, IdCase{"x.ti", ffRead, NoValue},
        IdCase{"x.J", ffRead, NoValue}, IdCase{"x.", ffRead, NoValue}, IdCase{"x.TGA", ffRead, 1},
        IdCase{"x.rle", ffRead, 3}, IdCase{"x.rle", ffWrite, NoValue}, IdCase{"x.dib", ffWrite, 3},
        IdCase{"x.giff", ffRead, 4}, IdCase{"x.gif", ffWrite, NoValue}, IdCase{"x.bay", ffRead, 16},
        IdCase{"x.bay", ffWrite, NoValue}, IdCase{"x.im1", ffWrite, 14}, IdCase{"x.ogg", ffWrite, 19},
        IdCase{"x.wav", 0, 12}, IdCase{"x.avi", 7, 6}, IdCase{"", ffRead, NoValue}),
    test::CaseName{});

TEST(FFTables, HoldTheRowsInLookupOrder)
{
    // The order is part of the contract, as lookups take the first matching row. Id 11 stands here
    // twice, at index 13 with flags 26 and at index 17, the MPEG audio row, with flags 20.
    const FileFmtID readIds[] = {7, 4, 3, 5, 14, 13, 15, 2, 9, 6, 12, 8, 10, 11, 1, 16, 17, 11, 19};
    const int32_t readFlags[] = {26, 11, 9, 10, 9, 9, 9, 9, 9, 26, 20, 9, 9, 26, 9, 9, 9, 20, 20};
    // Fatal on purpose: with another table size the loop would index past the expected arrays.
    ASSERT_EQ(FFReadTable.size(), 19u);
    for (size_t i = 0; i < FFReadTable.size(); ++i) {
        EXPECT_EQ(FFReadTable[i].id, readIds[i]) << "read row " << i + 1;
        EXPECT_EQ(FFReadTable[i].flags, readFlags[i]) << "read row " << i + 1;
    }
    // Ids 4 and 16 are missing because they have no writer, and 18 appears here but not among the
    // read rows.
    const FileFmtID writeIds[] = {6, 3, 5, 7, 8, 2, 9, 1, 11, 12, 13, 14, 15, 10, 17, 18, 19};
    const int32_t writeFlags[] = {26, 9, 10, 26, 9, 9, 9, 9, 26, 20, 9, 9, 9, 9, 9, 20, 20};
    ASSERT_EQ(FFWriteTable.size(), 17u);
    for (size_t i = 0; i < FFWriteTable.size(); ++i) {
        EXPECT_EQ(FFWriteTable[i].id, writeIds[i]) << "write row " << i + 1;
        EXPECT_EQ(FFWriteTable[i].flags, writeFlags[i]) << "write row " << i + 1;
    }
    // The names shown to hosts as they are.
    EXPECT_STREQ(FFReadTable[4].shortName, "RGB");
    EXPECT_STREQ(FFReadTable[5].full, "RGB, Silicon Graphics Image");
    EXPECT_STREQ(FFReadTable[3].full, "FLIC/FLIC-Pro, Autodesk");
    EXPECT_STREQ(FFReadTable[17].full, "MP3/MPA, MPEG Audio Layer I/II/III");
    EXPECT_STREQ(FFWriteTable[12].full, "PPM, Portable PixelMap");
    EXPECT_STREQ(FFWriteTable[15].full, "MP2, MPEG Audio Layer II");
    // Id 11 gets the name of its first row, not that of the audio row checked above.
    EXPECT_STREQ(FFFullName(11), "MPEG, Moving Pictures Experts Group");
    // 18 has a name in its write row, yet the lookup by id gives an empty string and not a null
    // pointer.
    EXPECT_STREQ(FFFullName(18), "");
}

struct FlagCase {
    FileFmtID id;
    int32_t side, flags;
};
std::string Describe(const FlagCase &c)
{
    // Tells the cases apart by id and side, such as id18_write; a side other than ffWrite counts
    // as read.
    return "id" + std::to_string(c.id) + (c.side == ffWrite ? "_write" : "_read");
}

class FFGetFlagsTable : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FFGetFlagsTable, GivesTheFirstRowsFlags)
{
    const FlagCase &c = GetParam();
    EXPECT_EQ(FFGetFlags(c.id, c.side), c.flags);
}

// Id 11 must give 26, the flags of its first read row, and not the 20 of the second. An id without
// a row on the asked side gives NoValue, as 18 does for reading and 4 for writing.
INSTANTIATE_TEST_SUITE_P(Ids, FFGetFlagsTable,
                         ::testing::Values(FlagCase{11, ffRead, 26}, FlagCase{18, ffRead, NoValue},
                                           FlagCase{18, ffWrite, 20}, FlagCase{4, ffWrite, NoValue},
                                           FlagCase{4, ffRead, 11}, FlagCase{12, ffWrite, 20},
                                           FlagCase{0, ffRead, NoValue}, FlagCase{NoValue, ffWrite, NoValue}),
                         test::CaseName{});

TEST(FFCanWrite, HoldsForWriteTableIdsOnly)
{
    // The range runs past both ends of the valid ids, so -1, 0, 20 and 21 are checked as not
    // writable. Within it, 4 and 16 are the read-only formats.
    for (FileFmtID id = -1; id <= 21; ++id) {
        const bool writable = id >= 1 && id <= 19 && id != 4 && id != 16;
        EXPECT_EQ(FFCanWrite(id), writable) << id;
    }
}

struct BppCase {
    FileFmtID id;
    // The depth of the image at hand, and the depth it must be converted to before the writer of
    // that format takes it.
    int32_t bpp, result;
};
std::string Describe(const BppCase &c)
{
    return "id" + std::to_string(c.id) + "_from" + std::to_string(c.bpp);
}

class FFCompatibleBppTable : public ::testing::TestWithParam<BppCase> {};

TEST_P(FFCompatibleBppTable, GivesTheWritersDepth)
{
    const BppCase &c = GetParam();
    EXPECT_EQ(FFCompatibleBpp(c.id, c.bpp), c.result) << c.id << " " << c.bpp;
}

// A depth the writer takes stays as it is and others move to one it does take: id 1 keeps 15 but
// turns 16 into 24, id 7 turns 15 into 16, and id 5 gives 8 whatever comes in. The sound formats
// 12 and 19 give 0, which differs from NoValue, the answer for an id without a writer.
INSTANTIATE_TEST_SUITE_P(Depths, FFCompatibleBppTable,
                         ::testing::Values(BppCase{1, 16, 24}, BppCase{1, 15, 15}, BppCase{1, 8, 8}, BppCase{5, 24, 8},
                                           BppCase{5, 8, 8}, BppCase{5, 3, 8}, BppCase{7, 15, 16}, BppCase{7, 16, 16},
                                           BppCase{7, 32, 24}, BppCase{3, 32, 24}, BppCase{3, 12, 24},
                                           BppCase{8, 8, 24}, BppCase{2, 15, 24}, BppCase{12, 24, 0}, BppCase{19, 8, 0},
                                           BppCase{4, 8, NoValue}, BppCase{16, 24, NoValue}, BppCase{0, 24, NoValue}),
                         test::CaseName{});

TEST(FFSmallRoutines, FourCharacterCodes)
{
    // The first character goes into the lowest byte, so the code written in little-endian order
    // reads as the text: 'c' is 0x63 and ends the number.
    EXPECT_EQ(FourCC('c', 'v', 'i', 'd'), 0x64697663);
    EXPECT_EQ(FourCCToStr(FourCC('I', 'N', 'F', 'O')), "INFO");
    // Characters above 0x7F must not be sign-extended: a signed '\xFF' would otherwise fill the
    // upper bytes with ones. The top byte 0x80 makes the result negative.
    EXPECT_EQ(FourCC('\xFF', 0, 0, '\x80'), static_cast<int32_t>(0x800000FFu));
}

struct TimeCase {
    double count, rate, seconds;
};

class FramesToSecondsTable : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FramesToSecondsTable, DividesOnlyPositiveValues)
{
    const TimeCase &c = GetParam();
    EXPECT_DOUBLE_EQ(FramesToSeconds(c.count, c.rate), c.seconds);
}

// A count or rate of zero or below gives 0 seconds, so a missing rate does not lead to a division
// by zero.
INSTANTIATE_TEST_SUITE_P(Values, FramesToSecondsTable,
                         ::testing::Values(TimeCase{50, 25, 2}, TimeCase{1, 3, 1.0 / 3}, TimeCase{0, 25, 0},
                                           TimeCase{-5, 25, 0}, TimeCase{10, 0, 0}, TimeCase{10, -1, 0}),
                         test::CaseName{});

TEST(FFSmallRoutines, SecondsToFramesTruncates)
{
    // 1.99 * 10 = 19.9 is cut to 19, and 2 * 29.97 = 59.94 below to 59.
    EXPECT_EQ(SecondsToFrames(1.99, 10), 19);
    EXPECT_EQ(SecondsToFrames(2.0, 29.97), 59);
    EXPECT_EQ(SecondsToFrames(-1, 10), 0);
    EXPECT_EQ(SecondsToFrames(1, 0), 0);
    // The product, 1e15, does not fit into 32 bits and is held at the largest int32_t, where a
    // plain cast would be undefined.
    EXPECT_EQ(SecondsToFrames(1e12, 1e3), 2147483647);
}

class FFInfoTest : public ::testing::Test {
protected:
    test::ErrorScope errors;
};

TEST_F(FFInfoTest, UnknownOrUnbuiltFormatsGiveTheMovieFormatError)
{
    // An unknown extension, an identifier outside the tables, and 18, which
    // is a write-side identifier only.
    const struct {
        const char *name;
        FileFmtID id;
    } cases[] = {{"a.xyz", NoValue}, {"a.bmp", 0}, {"a.bmp", 77}, {"a.mp2", 18}};
    for (const auto &c : cases) {
        FmtInfo info;
        // Filled with a pattern first, so that the zeros found afterwards can only come from
        // FFInfo clearing the record before it fails.
        std::memset(&info, 0x5A, sizeof info);
        // ApiCall turns the raised error into a status, and its category and detail are then read
        // separately. The two cases named a.bmp show that the id decides, not the extension.
        const int32_t status = api::ApiCall("test.FFInfo", [&] { FFInfo(c.name, c.id, info); });
        EXPECT_EQ(status, 1000) << c.name;
        EXPECT_EQ(ErrCategory(), 14);
        EXPECT_EQ(ErrDetail(), 2);
        EXPECT_EQ(info.Fmt, 0) << "info is cleared";
        EXPECT_EQ(info.FormatName[0], 0);
    }
}

TEST(FFFormatDescriptors, BmpIsBuiltAndOutOfRangeIdsAreEmpty)
{
    EXPECT_NE(FFFormat(fidBMP).Info, nullptr);
    EXPECT_NE(FFFormat(fidBMP).Load, nullptr);
    EXPECT_NE(FFFormat(fidBMP).Save, nullptr);
    // BMP holds still pictures, so its descriptor has readers and writers but no movie part.
    EXPECT_EQ(FFFormat(fidBMP).Movie, nullptr);
    for (FileFmtID id : {-1, 0, 20, NoValue}) {
        // An id out of range gives a reference to an empty descriptor, so callers can query the
        // result without a null check.
        const FormatDescriptor &f = FFFormat(id);
        EXPECT_TRUE(!f.Built() && !f.Readable() && !f.Writable() && !f.HandOver) << id;
    }
}

// Each descriptor's rows agree with the composed tables: the id of every
// row, and the first row of each id is the one FFGetFlags reports.
TEST(FFFormatDescriptors, ComposeTheTables)
{
    for (FileFmtID id = 1; id <= FFMaxID; ++id) {
        const FormatDescriptor &f = FFFormat(id);
        EXPECT_EQ(f.Id, id);
        if (f.Readable()) {
            // Order is the row's position counted from 1, hence the subtraction. It is used only
            // after Readable() holds, since a format without a read row has no position to look
            // up.
            EXPECT_EQ(FFReadTable[static_cast<size_t>(f.Read.Order - 1)].id, id);
            EXPECT_EQ(FFGetFlags(id, ffRead), f.Read.Flags) << id;
        }
        // Compared for each id, so a format that appears on one side only is caught in either
        // direction.
        EXPECT_EQ(f.Writable(), FFCanWrite(id)) << id;
        if (f.Writable()) {
            EXPECT_EQ(FFWriteTable[static_cast<size_t>(f.Write.Order - 1)].id, id);
        }
    }
}

class FFInitTest : public ::testing::Test {
protected:
    // The record is returned by value but its pixels are on the heap, so the caller must pass it
    // to ImgFree once.
    Qimg Image(int32_t w, int32_t h, int32_t bpp)
    {
        Qimg img{};
        _imgalloc_(&img, w, h, "test.FFInit.img", 1, bpp);
        // The step of 37 is odd, so byte values repeat only after 256 bytes and a shifted row or
        // pixel shows up in a comparison.
        for (int64_t i = 0; i < int64_t{w} * h * img.BytesPP; ++i) img.Data[i] = uint8_t(i * 37 + 11);
        if (bpp == 15)
            for (int64_t i = 1; i < int64_t{w} * h * 2; i += 2) img.Data[i] &= 0x7F;
        return img;
    }
    test::ErrorScope errors;
};

TEST_F(FFInitTest, RefusesSizesOutsideTheRangeAndLeavesTheRecordClear)
{
    // Sides of 3 and 4097 lie just outside the accepted range of 4 to 4096. The last two cases
    // have a fitting size but a format that cannot write a picture.
    const struct {
        int32_t w, h;
        FileFmtID id;
    } cases[] = {{3, 100, fidBMP}, {100, 3, fidBMP}, {4097, 4, fidBMP}, {8, 8, fidWAV}, {8, 8, fidGIF}};
    for (const auto &c : cases) {
        Qimg img = Image(c.w, c.h, 24);
        FFInitRec ffi;
        // The pattern makes sure that the null pointer and the zero below were set by the failing
        // call.
        std::memset(&ffi, 0x33, sizeof ffi);
        // Counted after the test image is allocated, so that only blocks taken by FFInit would
        // make a difference.
        const int32_t blocks = MemCount();
        const int32_t status = api::ApiCall("test.FFInit", [&] { FFInit(c.id, ffi, &img, 1); });
        EXPECT_EQ(status, 1000);
        EXPECT_EQ(ErrCategory(), 14);
        EXPECT_EQ(ErrDetail(), 1);
        EXPECT_EQ(ffi.img, nullptr);
        EXPECT_EQ(ffi.temp_used, 0);
        EXPECT_EQ(MemCount(), blocks);
        ImgFree(&img);
    }
    FFInitRec ffi;
    EXPECT_EQ(api::ApiCall("test.FFInit", [&] { FFInit(fidBMP, ffi, nullptr, 1); }), 1000);
}

TEST_F(FFInitTest, UsesTheCallersImageWhenItFits)
{
    // 4096 and 4 are the two ends of the size range, and both are accepted.
    Qimg img = Image(4096, 4, 24);
    FFInitRec ffi;
    ASSERT_EQ(api::ApiCall("test.FFInit", [&] { FFInit(fidBMP, ffi, &img, 1); }), 0);
    // The same address, not an equal copy: with a fitting size and depth no pixels are duplicated.
    EXPECT_EQ(ffi.img, &img);
    EXPECT_EQ(ffi.temp_used, 0);
    // FFDone leaves the caller's image alone, which is why ImgFree still follows.
    FFDone(ffi);
    ImgFree(&img);
}

TEST_F(FFInitTest, PadsToTheAlignmentWithBlack)
{
    Qimg img = Image(100, 50, 24);
    // This copies the record and shares the pixels. It serves to compare the pointer later and
    // must not be freed as well.
    const Qimg before = img;
    FFInitRec ffi;
    const int32_t blocks = MemCount();
    ASSERT_EQ(api::ApiCall("test.FFInit", [&] { FFInit(fidMPG, ffi, &img, 16); }), 0);
    // ffi.img points into ffi itself, so a copy of the record would still refer to the image in
    // the original.
    ASSERT_EQ(ffi.img, &ffi.temp_img);
    EXPECT_EQ(ffi.temp_used, -1);
    // Each side is rounded up to a multiple of 16: 100 becomes 112 and 50 becomes 64.
    ASSERT_EQ(ffi.img->Width, 112);
    ASSERT_EQ(ffi.img->Height, 64);
    ASSERT_EQ(ffi.img->Bpp, 24);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 112; ++x) {
            // The two images have different row lengths, 112 and 100 pixels of 3 bytes, so each
            // needs its own offset.
            const uint8_t *p = ffi.img->Data + (int64_t{y} * 112 + x) * 3;
            if (x < 100 && y < 50) {
                ASSERT_EQ(0, std::memcmp(p, img.Data + (int64_t{y} * 100 + x) * 3, 3)) << x << "," << y;
            } else {
                ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
            }
        }
    EXPECT_EQ(img.Data, before.Data);
    EXPECT_EQ(img.Width, 100);
    FFDone(ffi);
    // The padded copy is gone while the caller's image is still counted, as the starting count
    // included it.
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(ffi.temp_used, 0);
    ImgFree(&img);
}

TEST_F(FFInitTest, ConvertsToTheWritersDepthInAPrivateCopy)
{
    Qimg img = Image(8, 6, 16);
    Qimg expect{};
    // The expected pixels come from the same conversion routine, so this test checks that FFInit
    // applies it and not how it converts.
    ImgConvBpp(&img, &expect, 24);
    FFInitRec ffi;
    ASSERT_EQ(api::ApiCall("test.FFInit", [&] { FFInit(fidTGA, ffi, &img, 1); }), 0);
    ASSERT_EQ(ffi.img->Bpp, 24);
    EXPECT_EQ(0, std::memcmp(ffi.img->Data, expect.Data, 8 * 6 * 3));
    EXPECT_EQ(img.Bpp, 16);
    FFDone(ffi);
    // 15 bits stay 15 for TGA.
    Qimg fifteen = Image(8, 6, 15);
    // The record can be used again once FFDone has released the first image.
    ASSERT_EQ(api::ApiCall("test.FFInit", [&] { FFInit(fidTGA, ffi, &fifteen, 1); }), 0);
    EXPECT_EQ(ffi.img, &fifteen);
    FFDone(ffi);
    ImgFree(&img);
    ImgFree(&expect);
    ImgFree(&fifteen);
}

}  // namespace

// The export hosts list the tables with: every row in order, what this build
// can do with it, and the end of each table.
TEST(RixGetFormatRowTest, ListsBothTablesWithWhatIsBuilt)
{
    for (int32_t side : {ffRead, ffWrite}) {
        // A view of the table itself, so the rows are compared with the live data and not with a
        // copy.
        const std::span<const FmtEntry> table = side == ffWrite ? FFWriteTable : FFReadTable;
        for (size_t i = 0; i < table.size(); ++i) {
            RixFormatRow row;
            ASSERT_EQ(RixGetFormatRow(side, static_cast<int32_t>(i), &row), RIX_TRUE);
            EXPECT_EQ(row.FileFmtID, table[i].id);
            EXPECT_EQ(row.Flags, table[i].flags);
            EXPECT_STREQ(row.Ext, table[i].ext);
            EXPECT_STREQ(row.FullName, table[i].full);
            const FileFmtID id = row.FileFmtID;
            // MPEG audio layer II files read as MPEG (11): the MP2 writer has no read side; GIF and Bayer
            // raw files are read only.
            const bool writes = id == fidBMP || id == fidWAV || id == fidFLC || id == fidOGG || id == fidVOZ ||
                                id == fidMPG || id == fidMP2 || id == fidJPG || id == fidPNG || id == fidTIF ||
                                id == fidXPM || id == fidAVI || id == fidTGA || id == fidPCX || id == fidSGI ||
                                id == fidRAS || id == fidPNM;
            // The reading side is the writers' list without MP2 and with GIF and Bayer added. The
            // second row of id 11 passes by the same rule, as the check goes by id.
            EXPECT_EQ(row.CanRead != 0, (writes && id != fidMP2) || id == fidGIF || id == fidBAY) << row.FullName;
            EXPECT_EQ(row.CanWrite != 0, writes) << row.FullName;
        }
        RixFormatRow past;
        // A nonzero value, so that the zero expected below proves that a refused call clears the
        // row.
        past.FileFmtID = 5;
        // The first index past the table gives RIX_FALSE, which lets a host count up from 0 until
        // the call fails.
        EXPECT_EQ(RixGetFormatRow(side, static_cast<int32_t>(table.size()), &past), RIX_FALSE);
        EXPECT_EQ(past.FileFmtID, 0);
        EXPECT_EQ(RixGetFormatRow(side, -1, &past), RIX_FALSE);
    }
    RixFormatRow row;
    // A side other than the two known ones is refused here, while FFGetID still answered for 0 and
    // 7.
    EXPECT_EQ(RixGetFormatRow(3, 0, &row), RIX_FALSE);
    EXPECT_EQ(RixGetFormatRow(ffRead, 0, nullptr), RIX_FALSE);
    RixErrorRec e;
    RixGetLastError(&e);
    // The refusals raise nothing to the caller but can be read afterwards as status 999, where the
    // failing calls above gave 1000.
    EXPECT_EQ(e.Status, 999);
}
