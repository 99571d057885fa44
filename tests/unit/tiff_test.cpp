// TIFF reader and writer and TIFGetTag: the writer's compression rule and
// strip sizes, palettes and photometric kinds, files made by hand in either
// byte order, the files of ImageMagick, netpbm and libtiff's tiffcp, files
// the tools read back, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "engine/still_dispatch.h"
#include "formats/tiff.h"
#include "image/image.h"
#include "rix.h"
#include "still_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// Every test that writes steers the writer through the global TifState, so the two switches go
// back to 1 and 0 both before and after each test. Without the reset in TearDown, a test that sets
// JPEG or LZW would change what later suites write. The parameterized suites below derive from
// this class to get the same reset.
class TiffTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        TifState.TIFFCompress = 1;
        TifState.EnableLZW = 0;
    }
    ErrorScope errors;
};

// Builds an 8-bit image whose pixels and palette follow simple formulas, so a round trip can be
// compared byte by byte. The caller owns the result and releases it with ImgFree.
Qimg PaletteImage(int32_t w, int32_t h)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "test.PaletteImage", 1, 8);
    // Data is filled as w * h bytes in one run, with no padding between rows. Values wrap at 256:
    // pixel 23 gets 253, pixel 24 gets 264 - 256 = 8.
    for (int32_t i = 0; i < w * h; ++i) img.Data[i] = uint8_t(i * 11);
    // Entries are stored blue, green, red. The three ramps differ, so swapped channels would show:
    // entry 60 is blue 195, green 300 - 256 = 44, red 60.
    for (int i = 0; i < 256; ++i) {
        img.Palette[3 * i] = uint8_t(255 - i);
        img.Palette[3 * i + 1] = uint8_t(i * 5);
        img.Palette[3 * i + 2] = uint8_t(i);
    }
    return img;
}

// The value of a tag as a number of its size (1, 2 or 4 bytes).
uint32_t TagValue(const std::string &path, int32_t tag)
{
    // TIFGetTag returns the number of bytes it gave, and that count picks the width to read here.
    // An absent tag, or a value of another size such as 8 bytes, comes out as 0, so a test
    // expecting a nonzero number fails on it.
    uint8_t buf[8] = {};
    const int32_t n = TIFGetTag(path, tag, buf, sizeof buf);
    if (n == 1) return buf[0];
    if (n == 2) {
        uint16_t v;
        std::memcpy(&v, buf, 2);
        return v;
    }
    uint32_t v = 0;
    if (n == 4) std::memcpy(&v, buf, 4);
    return v;
}

// ------------------------------------------------------------ file builder

struct Entry {
    uint16_t tag, type;
    // Counts values, not bytes: a colour map of 768 SHORTs has count 768 and 1536 bytes of value.
    uint32_t count;
    Bytes value;  // in the file's byte order
};

// Lays out a TIFF file with one directory: an 8-byte header, the pixels, the directory, then the
// values too long for their entries. Set big before adding entries, because Of encodes each value
// at once in the order chosen at that moment. The adding methods return the builder so that calls
// can be chained.
struct TiffBuilder {
    bool big = false;
    std::vector<Entry> entries;
    Bytes pixels;

    void Put(Bytes &b, uint64_t v, int bytes) const
    {
        // Takes the low byte first for little-endian and the high byte first for big-endian. 300
        // is 0x012C, so two bytes come out as 2C 01 or as 01 2C.
        for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * (big ? bytes - 1 - i : i))));
    }
    Bytes Of(uint64_t v, int bytes) const
    {
        Bytes b;
        Put(b, v, bytes);
        return b;
    }
    // Field type 3 is SHORT and type 4 is LONG in the TIFF standard; both hold a single value
    // here.
    TiffBuilder &Short(uint16_t tag, uint16_t v) { return Add({tag, 3, 1, Of(v, 2)}); }
    TiffBuilder &Long(uint16_t tag, uint32_t v) { return Add({tag, 4, 1, Of(v, 4)}); }
    TiffBuilder &Add(Entry e)
    {
        entries.push_back(std::move(e));
        return *this;
    }
    // A strip image of the pixels, with these entries besides.
    TiffBuilder &Grey(uint32_t w, uint32_t h, uint16_t photometric, Bytes data)
    {
        // The pixels must be in place before the entries are added, since StripByteCounts (279)
        // takes their size.
        pixels = std::move(data);
        // The strip offset is 8 because Build puts the pixels straight after the header.
        // RowsPerStrip (278) equals the height, so the whole image is one strip.
        Long(256, w).Long(257, h).Short(258, 8).Short(259, 1).Short(262, photometric).Long(273, 8);
        return Short(277, 1).Long(278, h).Long(279, uint32_t(pixels.size()));
    }
    Bytes Build() const
    {
        Bytes b = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
        Put(b, 42, 2);
        // TIFF wants the directory on an even offset, so an odd pixel count gets one padding byte.
        // Three pixels give 8 + 3 + 1 = 12, and the byte pushed below must match this sum.
        const uint32_t ifd = uint32_t(8 + pixels.size() + (pixels.size() & 1));
        Put(b, ifd, 4);
        b.insert(b.end(), pixels.begin(), pixels.end());
        if (pixels.size() & 1) b.push_back(0);
        std::vector<Entry> sorted = entries;
        // TIFF requires ascending tags in a directory. Sorting a copy lets tests add entries in
        // whatever order reads best and keeps Build const.
        std::sort(sorted.begin(), sorted.end(), [](const Entry &x, const Entry &y) { return x.tag < y.tag; });
        Put(b, sorted.size(), 2);
        // First offset after the directory: 2 bytes of entry count, 12 per entry and 4 for the
        // next-directory link. With the directory at 12 and the nine entries of Grey this is 12 +
        // 2 + 108 + 4 = 126.
        uint32_t extra = ifd + 2 + 12 * uint32_t(sorted.size()) + 4;
        Bytes tail;
        for (const Entry &e : sorted) {
            Put(b, e.tag, 2);
            Put(b, e.type, 2);
            Put(b, e.count, 4);
            // A value of up to four bytes sits in the entry itself, left-aligned in either byte
            // order. The zeros therefore go after it: a big-endian SHORT 8 becomes 00 08 00 00.
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                v.resize(4, 0);
                b.insert(b.end(), v.begin(), v.end());
            } else {
                // The offset is taken before the value joins the tail, so it points at the value's
                // first byte.
                Put(b, extra + tail.size(), 4);
                tail.insert(tail.end(), e.value.begin(), e.value.end());
                // Keeps the next long value on an even offset too.
                if (tail.size() & 1) tail.push_back(0);
            }
        }
        // A zero link ends the chain of directories, so the file has one image.
        Put(b, 0, 4);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
};

// ------------------------------------------------------- the writer's rules

struct CompressionCase {
    int32_t code;
    bool lzw;
    int32_t written;
};

class TiffWriteCompression : public TiffTest, public ::testing::WithParamInterface<CompressionCase> {};

// Checks the rule twice, once as the function's answer and once as the Compression tag (259) of a
// saved file, then loads the file back. A writer that ignored its own rule would pass the first
// check and fail the second.
TEST_P(TiffWriteCompression, FollowsTheSwitches)
{
    const CompressionCase &c = GetParam();
    TifState.TIFFCompress = c.code;
    // The switch is a number where nonzero means on; -1 is the value used for true throughout
    // these tests.
    TifState.EnableLZW = c.lzw ? -1 : 0;
    EXPECT_EQ(TIFWriteCompression_(c.code), c.written);
    Qimg img = ImageOf(TestPicture(24, 16));
    const std::string path = TempPath("compression.tif");
    ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(TagValue(path, 259), uint32_t(c.written));
    Qimg back{};
    ASSERT_EQ(RunFrame([&] { ImgLoad(path, &back, NoValue); }).status, 0) << ErrLastMessage();
    // Compression 7 is JPEG and loses detail, so the picture only has to be close. The other codes
    // must give back exactly the same pixels.
    if (c.written == 7)
        EXPECT_GT(Psnr(PictureOf(back), PictureOf(img)), 30.0);
    else
        EXPECT_EQ(MaxDifference(PictureOf(back), PictureOf(img)), 0);
    ImgFree(&img);
    ImgFree(&back);
}

// Code 5 (LZW) falls back to 1, no compression, unless the switch is on. Codes 3 and 8 are not
// offered by the writer and also become 1, even with the switch on in the case of 8. Code 32946 is
// the older number for deflate and is kept.
INSTANTIATE_TEST_SUITE_P(Codes, TiffWriteCompression,
                         ::testing::Values(CompressionCase{1, false, 1}, CompressionCase{5, false, 1},
                                           CompressionCase{5, true, 5}, CompressionCase{7, false, 7},
                                           CompressionCase{32773, false, 32773}, CompressionCase{32946, true, 32946},
                                           CompressionCase{3, false, 1}, CompressionCase{8, true, 1}),
                         [](const auto &p) {
                             return "code" + std::to_string(p.param.code) + (p.param.lzw ? "_lzw_on" : "_lzw_off");
                         });

struct StripCase {
    int32_t width, bpp, compression;
    uint32_t rowsPerStrip;
};

class TiffStrips : public TiffTest, public ::testing::WithParamInterface<StripCase> {};

// The image has only 9 rows, yet some expected values are 27 and 81. RowsPerStrip must hold the
// result of the rule, not be cut down to the image height.
TEST_P(TiffStrips, RowsPerStripFollowTheRowSize)
{
    const StripCase &c = GetParam();
    TifState.TIFFCompress = c.compression;
    Qimg img = c.bpp == 8 ? PaletteImage(c.width, 9) : ImageOf(TestPicture(c.width, 9));
    const std::string path = TempPath("strips.tif");
    ASSERT_EQ(RunFrame([&] { TIFSave(path, &img); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(TagValue(path, 278), c.rowsPerStrip);
    ImgFree(&img);
}

// The uncompressed values fit 8192 divided by the bytes in a row, rounded down: 8192 / 300 = 27,
// 8192 / 100 = 81, 8192 / 8190 = 1. Where a row is longer than 8192 bytes the quotient is 0 and 8
// is expected instead, as for 3000 pixels of 24 bits. JPEG expects 8 as well, although its
// 300-byte rows would otherwise give 27.
INSTANTIATE_TEST_SUITE_P(Rows, TiffStrips,
                         ::testing::Values(StripCase{100, 24, 1, 27}, StripCase{3000, 24, 1, 8},
                                           StripCase{100, 8, 1, 81}, StripCase{2730, 24, 1, 1},
                                           StripCase{100, 24, 7, 8}, StripCase{9000, 8, 1, 8}),
                         [](const auto &p) {
                             return "w" + std::to_string(p.param.width) + "_bpp" + std::to_string(p.param.bpp) +
                                    "_comp" + std::to_string(p.param.compression);
                         });

// The writer reads TifState and not the options record, so a codec chosen in the options has to
// have arrived there once the hand-over has run.
TEST_F(TiffTest, TheSaveOptionsHandTheCompressionOver)
{
    FFSaveOpts opts;
    FFSaveReset(opts);
    FFSaveSetFormat(opts, fidTIF);
    FFSaveSetCodec(opts, 32773);
    FFSavePrepare(opts, 64, 48, 24);
    FFSaveHandOver(opts);
    EXPECT_EQ(TifState.TIFFCompress, 32773);
}

TEST_F(TiffTest, RixEnableLZWTurnsTheSwitchOn)
{
    EXPECT_EQ(RixEnableLZW(), RIX_TRUE);
    // Any nonzero value counts as on, so the test does not tie itself to one number.
    EXPECT_NE(TifState.EnableLZW, 0);
}

// --------------------------------------------------------------- palettes

TEST_F(TiffTest, PaletteImagesRoundTripWithA16BitColourMap)
{
    // The odd width of 33 would reveal padding bytes between rows in the memcmp of 33 * 7 bytes
    // below.
    Qimg img = PaletteImage(33, 7), back{};
    const std::string path = TempPath("palette.tif");
    ASSERT_EQ(RunFrame([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0);
    // Photometric 3 means palette colour: the image must have been stored with its map and not
    // turned into RGB.
    EXPECT_EQ(TagValue(path, 262), 3u);
    EXPECT_EQ(back.Bpp, 8);
    EXPECT_EQ(0, std::memcmp(back.Data, img.Data, 33 * 7));
    // The map holds 16-bit values in the file, so all 768 palette bytes must survive being widened
    // and narrowed again.
    EXPECT_EQ(0, std::memcmp(back.Palette, img.Palette, 768));
    ImgFree(&img);
    ImgFree(&back);
}

TEST_F(TiffTest, AColourMapOfSmallValuesIsTakenAsItIs)
{
    // An 8-bit map stored in the 16-bit fields: entry i is (i, 255 - i, 7).
    TiffBuilder t;
    t.Grey(2, 1, 3, {0, 255});
    Bytes map;
    // TIFF keeps a colour map as all reds, then all greens, then all blues, so the channel is the
    // outer loop.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) t.Put(map, uint64_t(c == 0 ? i : c == 1 ? 255 - i : 7), 2);
    t.Add({320, 3, 768, map});
    const std::string path = TempPath("smallmap.tif");
    WriteBytes(path, t.Build());
    Qimg back{};
    ASSERT_EQ(RunFrame([&] { ImgLoad(path, &back, NoValue); }).status, 0) << ErrLastMessage();
    // Taking the high byte of each field, as for a true 16-bit map, would turn all of these values
    // into 0. The loaded palette is in blue, green, red order, so the first block of the map is
    // found at 3 * i + 2.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(back.Palette[3 * i + 2], i);
        EXPECT_EQ(back.Palette[3 * i + 1], 255 - i);
        EXPECT_EQ(back.Palette[3 * i], 7);
    }
    EXPECT_EQ(back.Data[1], 255);
    ImgFree(&back);
}

struct DepthCase {
    int32_t bpp;
    int32_t compression;
};

// Covers images that cannot be stored as they are: 15, 16 and 32 bits, and an 8-bit palette image
// under JPEG. All must end up as three-sample RGB.
class TiffOtherDepths : public TiffTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(TiffOtherDepths, AreWrittenAsRGB)
{
    TifState.TIFFCompress = GetParam().compression;
    Qimg img{}, back{};
    if (GetParam().bpp == 8) {
        img = PaletteImage(16, 16);
    } else {
        Qimg rgb = ImageOf(TestPicture(16, 16));
        // img becomes an image of its own, so the 24-bit source is freed here and img at the end.
        ImgConvBpp(&rgb, &img, GetParam().bpp);
        ImgFree(&rgb);
    }
    const std::string path = TempPath("depth.tif");
    ASSERT_EQ(RunFrame([&] { TIFSave(path, &img); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(img.Bpp, GetParam().bpp) << "the caller's image is not changed";
    // Photometric 2 is RGB, and tag 277 gives the samples per pixel.
    EXPECT_EQ(TagValue(path, 262), 2u);
    EXPECT_EQ(TagValue(path, 277), 3u);
    ASSERT_EQ(RunFrame([&] { ImgLoad(path, &back, NoValue); }).status, 0);
    EXPECT_EQ(back.Bpp, 24);
    ImgFree(&img);
    ImgFree(&back);
}

INSTANTIATE_TEST_SUITE_P(Depths, TiffOtherDepths,
                         ::testing::Values(DepthCase{15, 1}, DepthCase{16, 1}, DepthCase{32, 1}, DepthCase{8, 7}),
                         [](const auto &p) {
                             return "bpp" + std::to_string(p.param.bpp) + "_comp" + std::to_string(p.param.compression);
                         });

// ------------------------------------------------------- photometric kinds

TEST_F(TiffTest, MinIsWhiteShowsWhereTheSamplesAreZero)
{
    TiffBuilder t;
    // Photometric 0 means that sample 0 is white. The samples 0, 128 and 255 must therefore show
    // as 255, 255 - 128 = 127 and 0. The indexes 0, 3 and 6 below are the first components of the
    // three pixels.
    t.Grey(3, 1, 0, {0, 128, 255});
    const std::string path = TempPath("miniswhite.tif");
    WriteBytes(path, t.Build());
    Qimg img{};
    ASSERT_EQ(RunFrame([&] { ImgLoad(path, &img, NoValue); }).status, 0) << ErrLastMessage();
    ASSERT_EQ(img.Bpp, 8);
    const Picture p = PictureOf(img);
    EXPECT_EQ(p.rgb[0], 255);
    EXPECT_EQ(p.rgb[3], 127);
    EXPECT_EQ(p.rgb[6], 0);
    ImgFree(&img);
}

TEST_F(TiffTest, BigEndianFilesReadTheSame)
{
    // Only the byte order differs between the two files; pixels and entries are the same, so the
    // results must be too.
    for (bool big : {false, true}) {
        TiffBuilder t;
        t.big = big;
        t.Grey(2, 2, 1, {10, 20, 30, 40});
        const std::string path = TempPath(big ? "grey_be.tif" : "grey_le.tif");
        WriteBytes(path, t.Build());
        Qimg img{};
        ASSERT_EQ(RunFrame([&] { ImgLoad(path, &img, NoValue); }).status, 0) << ErrLastMessage();
        EXPECT_EQ(img.Data[0], 10);
        EXPECT_EQ(img.Data[3], 40);
        // A grey file has no colour map, so the reader has to supply a ramp in which entry i is
        // grey i.
        EXPECT_EQ(img.Palette[3 * 40], 40) << "grey ramp";
        ImgFree(&img);
    }
}

TEST_F(TiffTest, InfoDescribesTheFile)
{
    TifState.TIFFCompress = 5;
    // Without the switch, code 5 would be written as 1 and the codec text checked below would not
    // be the LZW one.
    TifState.EnableLZW = -1;
    Qimg img = ImageOf(TestPicture(21, 13));
    const std::string path = TempPath("info.tif");
    ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0);
    FmtInfo info{};
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fidTIF);
    EXPECT_EQ(info.Width, 21);
    EXPECT_EQ(info.Height, 13);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.BytesPerPixel, 3);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_STREQ(info.VideoCodec, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
    // -1 stands for true, as with the LZW switch; the file with float samples below gets 0.
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.FileSize, int64_t(std::filesystem::file_size(path)));
    ImgFree(&img);
}

TEST_F(TiffTest, UnsupportedSamplesAreDescribedButNotLoaded)
{
    // 32-bit floating-point samples.
    TiffBuilder t;
    // Two samples of four bytes make one strip of 8 bytes, which matches StripByteCounts below.
    t.pixels = Bytes(8, 0);
    t.Long(256, 2).Long(257, 1).Short(258, 32).Short(259, 1).Short(262, 1).Long(273, 8).Short(277, 1);
    // SampleFormat (339) with value 3 marks the samples as IEEE floating point; without it they
    // would count as unsigned integers.
    t.Long(278, 1).Long(279, 8).Short(339, 3);
    const std::string path = TempPath("float.tif");
    WriteBytes(path, t.Build());
    FmtInfo info{};
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Width, 2);
    // Asking for information succeeds on such a file and reports it as unreadable. Only the load
    // fails, and with 7:1, not the 7:8 of a file that cannot be opened.
    EXPECT_EQ(info.VideoReadable, 0);
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 1));
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
}

struct FailCase {
    const char *name;
    Bytes bytes;  // empty: the file does not exist
};

class TiffUnreadable : public TiffTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(TiffUnreadable, IsTheOpenErrorWithNothingLeft)
{
    const std::string path = TempPath(std::string(GetParam().name) + ".tif");
    // A file left by an earlier run would otherwise make the "missing" case find something to
    // open.
    std::filesystem::remove(path);
    if (!GetParam().bytes.empty()) WriteBytes(path, GetParam().bytes);
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 8)) << ErrLastMessage();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
}

// The directory offset of "header_only" is 8, which is just the end of that 8-byte file.
// "directory_outside" is big-endian and points to 0x7F000000, far beyond its end.
INSTANTIATE_TEST_SUITE_P(Files, TiffUnreadable,
                         ::testing::Values(FailCase{"missing", {}}, FailCase{"bmp_bytes", {'B', 'M', 0, 0, 0, 0}},
                                           FailCase{"header_only", {'I', 'I', 42, 0, 8, 0, 0, 0}},
                                           FailCase{"directory_outside", {'M', 'M', 0, 42, 0x7F, 0, 0, 0}}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(TiffTest, AnUnwritableNameIsTheCreateError)
{
    Qimg img = ImageOf(TestPicture(8, 8));
    // The folder does not exist, so the file cannot be created. The frame must end with no block
    // and no open file left over, while img stays with the caller, who frees it below.
    const Outcome o = RunFrame([&] { TIFSave(TempPath("no_such_folder/x.tif"), &img); });
    EXPECT_EQ(Code(o.category, o.detail), Code(7, 11));
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    ImgFree(&img);
}

TEST_F(TiffTest, AFullDiskIsTheWriteError)
{
    // The writer does not delete the name first: through a link to the
    // device that is always full, every write fails.
    const std::string path = FullDiskName("full.tif");
    // FullDiskName gives an empty name where the system has no such device, and the test is
    // skipped, not failed.
    if (path.empty()) GTEST_SKIP() << "no /dev/full";
    Qimg img = ImageOf(TestPicture(64, 64));
    const Outcome o = RunFrame([&] { TIFSave(path, &img); });
    EXPECT_EQ(Code(o.category, o.detail), Code(6, 4)) << ErrLastMessage();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    // Removes the link itself; std::filesystem::remove does not follow it to the device.
    std::filesystem::remove(path);
    ImgFree(&img);
}

// ----------------------------------------------------------------- TIFGetTag

class TiffGetTag : public TiffTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string MakeFile()
    {
        TiffBuilder t;
        t.big = GetParam();
        // 300 needs two bytes (0x012C), so a width read in the wrong order could not pass for the
        // right one.
        t.Grey(300, 1, 1, Bytes(300, 9));
        // XResolution 72/2: numerator, then denominator, each in the file's order.
        Bytes rational = t.Of(72, 4), den = t.Of(2, 4);
        rational.insert(rational.end(), den.begin(), den.end());
        // Type 5 is RATIONAL, two LONGs. Its 8 bytes do not fit the entry, so Build stores them
        // behind the directory.
        t.Add({282, 5, 1, rational});
        double d = 2.5;
        uint64_t bits;
        // Copying the double's bits into an integer lets Of write them in either byte order.
        std::memcpy(&bits, &d, 8);
        t.Add({33550, 12, 1, t.Of(bits, 8)});  // a DOUBLE
        // Type 7 is UNDEFINED, plain bytes that have no byte order and must come back unchanged
        // from both kinds of file.
        t.Add({TifDataTag, 7, 10, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}});
        t.Add({34072, 7, 3, {'a', 'b', 'c'}});
        const std::string path = TempPath(GetParam() ? "tags_be.tif" : "tags_le.tif");
        WriteBytes(path, t.Build());
        return path;
    }
};

// Pins down the return value as well as the bytes: the size of the value, cut to the length given,
// or 0 for an absent tag. A null buffer only asks for the size.
TEST_P(TiffGetTag, GivesTheValueInHostOrder)
{
    const std::string path = MakeFile();
    uint8_t buf[16] = {};
    EXPECT_EQ(TIFGetTag(path, 256, buf, sizeof buf), 4);
    uint32_t width;
    std::memcpy(&width, buf, 4);
    EXPECT_EQ(width, 300u);
    EXPECT_EQ(TIFGetTag(path, 258, buf, sizeof buf), 2);
    uint16_t bits;
    std::memcpy(&bits, buf, 2);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(TIFGetTag(path, 256, nullptr, 16), 4) << "the size without a buffer";
    EXPECT_EQ(TIFGetTag(path, 256, buf, 1), 1) << "at most the length";
    EXPECT_EQ(TIFGetTag(path, 300, buf, sizeof buf), 0) << "an absent tag";
}

TEST_P(TiffGetTag, EightByteValuesAreReadWhereTheyStand)
{
    const std::string path = MakeFile();
    uint8_t buf[16] = {};
    // A RATIONAL has to be swapped as two separate 4-byte numbers. Reversed as one 8-byte value,
    // numerator and denominator would change places. The DOUBLE further down is the opposite case
    // and must be swapped whole.
    ASSERT_EQ(TIFGetTag(path, 282, buf, sizeof buf), 8);
    uint32_t num, den;
    std::memcpy(&num, buf, 4);
    std::memcpy(&den, buf + 4, 4);
    EXPECT_EQ(num, 72u);
    EXPECT_EQ(den, 2u);
    ASSERT_EQ(TIFGetTag(path, 33550, buf, sizeof buf), 8);
    double d;
    std::memcpy(&d, buf, 8);
    EXPECT_EQ(d, 2.5);
}

TEST_P(TiffGetTag, TheDataTagGivesItsBytes)
{
    const std::string path = MakeFile();
    char buf[16] = {};
    // With no buffer the answer is the stored size of 10, not the length of 100 passed in.
    EXPECT_EQ(TIFGetTag(path, TifDataTag, nullptr, 100), 10);
    EXPECT_EQ(TIFGetTag(path, TifDataTag, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(TIFGetTag(path, TifDataTag, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffGetTag, ::testing::Bool(),
                         [](const auto &p) { return std::string(p.param ? "big_endian" : "little_endian"); });

// RixTiffGetTag returns 0 for any failure, so the error record has to tell the causes apart: 6 for
// a missing file, 7:2 for one that is not TIFF, and status 999 for a null name. A successful call
// leaves status 0.
TEST_F(TiffTest, TheExportGivesTheTagAndZeroOnFailure)
{
    TiffBuilder t;
    t.Grey(77, 1, 1, Bytes(77, 1));
    const std::string path = TempPath("export.tif");
    WriteBytes(path, t.Build());
    int32_t width = 0;
    EXPECT_EQ(RixTiffGetTag(path.c_str(), 256, &width, 4), 4);
    EXPECT_EQ(width, 77);
    RixErrorRec e{};
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 0);
    EXPECT_EQ(RixTiffGetTag(TempPath("missing.tif").c_str(), 256, &width, 4), 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 1000);
    EXPECT_EQ(e.Category, 6);
    const std::string bmp = TempPath("not_tiff.tif");
    WriteBytes(bmp, {'B', 'M', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(RixTiffGetTag(bmp.c_str(), 256, &width, 4), 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Category, 7);
    EXPECT_EQ(e.Detail, 2);
    EXPECT_EQ(RixTiffGetTag(nullptr, 256, &width, 4), 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 999);
}

// ------------------------------------------------------ interoperability

// Variants of tiffcp, ImageMagick and netpbm; ImageMagick's decoding is the
// reference.  %b stands for an uncompressed RGB file, %p for an 8-bit
// palette file of ImageMagick.
constexpr ToolVariant TiffVariants[] = {
    {"none", "tiffcp -c none %b %o", 24, 0},
    {"lzw", "tiffcp -c lzw %b %o", 24, 0},
    {"lzw_predictor", "tiffcp -c lzw:2 %b %o", 24, 0},
    {"packbits", "tiffcp -c packbits %b %o", 24, 0},
    {"deflate", "tiffcp -c zip %b %o", 24, 0},
    {"deflate_predictor", "tiffcp -c zip:2 %b %o", 24, 0},
    {"strips_of_1", "tiffcp -r 1 %b %o", 24, 0},
    {"strips_of_8", "tiffcp -c lzw -r 8 %b %o", 24, 0},
    {"strips_of_7", "tiffcp -c packbits -r 7 %b %o", 24, 0},
    {"big_endian", "tiffcp -B -c lzw:2 %b %o", 24, 0},
    {"planar_separate", "tiffcp -p separate -c zip %b %o", 24, 0},
    {"tiled", "tiffcp -t -w 16 -l 16 %b %o", 24, 0},
    {"tiled_lzw", "tiffcp -t -w 16 -l 32 -c lzw %b %o", 24, 0},
    // ImageMagick rounds 16-bit colour map values; the reader keeps their
    // high byte.
    {"palette8", "tiffcp -c lzw %p %o", 8, 1},
    {"palette4", "convert %s -colors 16 -type Palette -compress None %o", 8, 1},
    {"palette_tiled", "tiffcp -t -w 16 -l 16 %p %o", 24, 1},
    {"grey8", "convert %s -colorspace Gray -compress LZW %o", 8, 0},
    {"grey16", "convert %s -colorspace Gray -depth 16 -compress Zip %o", 8, 1},
    {"miniswhite", "ppmtopgm %s | pnmtotiff -miniswhite > %o", 8, 0},
    {"rgba", "convert %s -alpha set -channel A -fx i/w +channel -compress LZW %o", 24, 0},
    {"rgb16", "convert %s -depth 16 -evaluate add 3 -compress None %o", 24, 1},
    {"rgb16_big_endian", "convert %s -depth 16 -evaluate add 3 -endian MSB -compress LZW %o", 24, 1},
    {"g3", "convert %s -monochrome -compress Fax %o", 8, 0},
    {"g4", "convert %s -monochrome -compress Group4 %o", 8, 0},
    {"jpeg_rgb", "convert %s -compress JPEG -quality 90 %o", 24, 1},
    {"jpeg_ycbcr", "tiffcp -c jpeg:90 %b %o", 24, 2},
    {"cmyk", "convert %s -colorspace CMYK -compress None %o", 24, 1},
};

// The tools run once for the suite and the tests share the files they made. The class does not
// derive from TiffTest, so it resets the TifState switches itself.
class TiffInterop : public ToolSuite<TiffInterop> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = TempPath("tiff_interop");
        fixtures_ = new std::vector<ToolFixture>;
        // The vector already exists at this point but stays empty; SetUp then skips each test, so
        // none of them runs on an empty list.
        if (!HaveTool("convert") || !HaveTool("tiffcp")) return;
        std::filesystem::create_directories(dir_);
        // The order matters: the picture is written first, both TIFF files are made from it, and
        // the variants then use those files through %b and %p.
        const std::string in = dir_ + "/base.ppm", base = dir_ + "/base.tif", pal = dir_ + "/pal8.tif";
        WritePpm(in, TestPicture(37, 23));
        RunTool(Substitute("convert %s -compress None %o", {{"%s", in}, {"%o", base}}));
        RunTool(Substitute("convert %s -colors 200 -type Palette -compress None %o", {{"%s", in}, {"%o", pal}}));
        *fixtures_ =
            MakeFixtures(dir_, ".tif", TiffVariants, "convert %i -depth 8 ppm:%r", {{"%b", base}, {"%p", pal}});
    }
    void SetUp() override
    {
        if (!HaveTool("convert") || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp is not installed";
        Reset();
    }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        TifState.TIFFCompress = 1;
        TifState.EnableLZW = 0;
    }
};

TEST_F(TiffInterop, EveryVariantWasMade)
{
    // The table has 27 rows, and "miniswhite" is the one that needs pnmtotiff.
    EXPECT_EQ(fixtures_->size(), HaveTool("pnmtotiff") ? 27u : 26u);
}

TEST_F(TiffInterop, LoadsThePixelsTheToolsDecode)
{
    ExpectLoadsLikeTheTools(*fixtures_);
}

TEST_F(TiffInterop, DamagedFilesAreRefusedWithoutLeaks)
{
    int checked = 0, refused = 0;
    for (const ToolFixture &f : *fixtures_) {
        const Bytes b = ReadBytes(f.path);
        auto cases = Truncations(b, {0.004, 0.05, 0.3, 0.6, 0.9});
        // Offsets 0, 2, 4 and 5 hit the byte-order mark, the number 42 and the directory offset.
        // The other two fall further into the file.
        for (size_t at : {size_t(0), size_t(2), size_t(4), size_t(5), b.size() / 3, b.size() - 20}) {
            Bytes d = b;
            // XOR with a nonzero value changes the byte whatever it was: 'I' (0x49) becomes 0x08
            // and 'M' (0x4D) becomes 0x0C.
            d[at] ^= 0x41;
            cases.emplace_back("flip_at_" + std::to_string(at), d);
        }
        for (const auto &[what, bytes] : cases) {
            SCOPED_TRACE(f.name + " " + what);
            const Outcome o = LoadBytes(dir_ + "/damaged.tif", bytes);
            // A cut in the image data is always found; a flipped byte in
            // pixel data may give another picture, never a crash.
            const bool cut = what.rfind("cut_", 0) == 0;
            if (cut) {
                EXPECT_EQ(o.status, 1000);
            }
            if (o.status != 0) {
                EXPECT_EQ(o.category, 7) << ErrLastMessage();
                ++refused;
            }
            // A successful load leaves one block, the image itself; a refused one must leave none.
            EXPECT_EQ(o.blocks, o.status == 0 ? 1 : 0);
            EXPECT_EQ(o.files, 0);
            ++checked;
        }
    }
    // Each of at least 26 fixtures gives five cuts and six flips, 11 cases in all.
    EXPECT_GE(checked, 26 * 11);
    // The five cuts of each fixture must all be refused, so this also asks for an average of at
    // least one refused flip per fixture.
    EXPECT_GE(refused, 26 * 6);
}

TEST_F(TiffInterop, ToolsReadTheFilesWritten)
{
    // Needed for code 5, which would otherwise be written without compression.
    TifState.EnableLZW = -1;
    for (int32_t code : {1, 5, 7, 32773, 32946}) {
        for (int32_t bpp : {8, 24}) {
            SCOPED_TRACE("compression " + std::to_string(code) + ", " + std::to_string(bpp) + " bits");
            TifState.TIFFCompress = code;
            Qimg img = bpp == 8 ? PaletteImage(29, 17) : ImageOf(TestPicture(29, 17));
            const std::string path = dir_ + "/rix_" + std::to_string(code) + "_" + std::to_string(bpp) + ".tif";
            ASSERT_EQ(RunFrame([&] { ImgSave(path, &img, NoValue); }).status, 0) << ErrLastMessage();
            std::string out;
            EXPECT_TRUE(ToolOutput("tiffinfo -D '" + path + "'", out)) << out;
            // Leaving out the first letter finds both "Error" and "error". The -D option makes
            // tiffinfo read the image data too, not just the directory.
            EXPECT_EQ(out.find("rror"), std::string::npos) << out;
            Picture magick;
            ASSERT_TRUE(MagickDecode(path, magick, dir_));
            // The palette picture jumps between distant colours from pixel to pixel, which JPEG
            // keeps less well than the smoother 24-bit picture, hence the lower limit.
            if (code == 7)
                EXPECT_GT(Psnr(magick, PictureOf(img)), bpp == 8 ? 20.0 : 30.0);
            else
                EXPECT_EQ(MaxDifference(magick, PictureOf(img)), 0);
            ImgFree(&img);
        }
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(TiffTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Names the format outright where the other tests pass NoValue, so the load is asked for as
    // TIFF whatever the first bytes say.
    RunCorpus("tiff", ".tif", [](const std::string &path, Qimg *img) { ImgLoad(path, img, fidTIF); });
}

}  // namespace
