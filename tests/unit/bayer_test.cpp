// Bayer raw files, the mosaic conversions and the Bayer exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/still_dispatch.h"
#include "formats/bayer.h"
#include "image/image.h"
#include "raster_test_support.h"

using namespace rix;
using namespace rix::test;

namespace {

// A .bay file: the mosaic, then the trailer.
struct BaySpec {
    // At the default 384 lines the mosaic takes 196608 bytes and the file 197632 with its trailer;
    // at 144 lines the file is 74752 bytes.
    int32_t height = 384;
    const char *code = RIX_BAY_CODE_A;
    // Kind 1 loads as a 24-bit picture and kind 2 as an 8-bit one. The shutter value is an index,
    // and the exposure it stands for depends on the code.
    uint8_t kind = 1, shutter = 3;
    Bytes mosaic;  // 512 x height bytes; empty: all 128
};

// The trailer comes last, so a trailer field at offset n lies at 512 * height + n in the result;
// the damaged cases below change bytes by that sum. A mosaic supplied by a test must already hold
// 512 * height bytes, as its length is not checked here.
Bytes Build(const BaySpec &s)
{
    Bytes b = s.mosaic.empty() ? Bytes(size_t(512) * s.height, 128) : s.mosaic;
    Bytes trailer(1024, 0);
    trailer[0] = uint8_t(s.code[0]), trailer[1] = uint8_t(s.code[1]);
    // Five bytes without the terminating zero fill offsets 3 to 7, right up to the kind at offset
    // 8.
    std::memcpy(&trailer[3], "BAY 2", 5);
    trailer[8] = s.kind;
    trailer[11] = s.shutter;
    // The filler starts after the last field, so it overwrites none of them. Its varying values
    // (84 at offset 12, 91 at 13) let a comparison of the whole trailer notice a shifted copy.
    for (size_t i = 12; i < 1024; ++i) trailer[i] = uint8_t(i * 7);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

// A mosaic of width x height sites stored in cells, from a function of the
// site's position.
template <class Site>
Bytes Mosaic(int32_t width, int32_t height, Site site)
{
    // With an odd width or height the cells do not fill the buffer and the rest stays 0: 5 x 3 has
    // 15 bytes but just one line of two cells, 8 bytes.
    Bytes m(size_t(width) * height, 0);
    const int32_t cw = width / 2;
    for (int32_t cy = 0; cy < height / 2; ++cy)
        for (int32_t cx = 0; cx < cw; ++cx) {
            // Cells are stored line by line, four bytes for one cell. With a width of 8 there are
            // four cells in a line, so cell (1, 2) starts at 4 * (2 * 4 + 1) = 36.
            uint8_t *c = &m[4 * (size_t(cy) * cw + cx)];
            // The order inside a cell is top left, top right, bottom left, bottom right.
            c[0] = site(2 * cx, 2 * cy), c[1] = site(2 * cx + 1, 2 * cy);
            c[2] = site(2 * cx, 2 * cy + 1), c[3] = site(2 * cx + 1, 2 * cy + 1);
        }
    return m;
}

// The colour a site of the phase records: 0 red, 1 green, 2 blue.
int Channel(int32_t x, int32_t y, int32_t phase)
{
    // Only the position within the 2 x 2 cell matters. Phase 1 has green at top left and bottom
    // right, red at top right and blue at bottom left; phase 0 has blue at top left, red at bottom
    // right and green at the other two.
    const bool right = x % 2, lower = y % 2;
    if (phase) return right == lower ? 1 : (right ? 0 : 2);
    return right != lower ? 1 : (right ? 0 : 2);
}

class BayTest : public ::testing::Test {
protected:
    ErrorScope errors;
};

// ---------------------------------------------------------------- files

struct InfoCase {
    // Serves both as the test's name and as the name of its temporary file, so it must be unique
    // and hold just letters, digits or underscores.
    const char *name;
    BaySpec spec;
    // Expected in FmtInfo::FrameRate; 0 where the code or the shutter index is not known.
    double exposure;
    const char *codec;
    int32_t bpp;
};

// One spec is changed step by step, so each case inherits what the earlier ones set. A case
// inserted in the middle changes those after it unless it restores the fields it touched.
std::vector<InfoCase> InfoCases()
{
    std::vector<InfoCase> v;
    BaySpec s;
    v.push_back({"CodeAIndex3", s, 125, RIX_BAY_MODEL_A " (color)", 24});
    s.shutter = 7;
    v.push_back({"CodeAIndex7", s, 2000, RIX_BAY_MODEL_A " (color)", 24});
    s.shutter = 8;
    v.push_back({"CodeAIndexUnknown", s, 0, RIX_BAY_MODEL_A " (color)", 24});
    // The same index means different exposures for different codes: index 3 gives 125 for code A
    // but 1000 for codes B and C.
    s.shutter = 3, s.code = RIX_BAY_CODE_B;
    v.push_back({"CodeBColour", s, 1000, RIX_BAY_MODEL_B_COLOUR " (color)", 24});
    s.kind = 2, s.shutter = 1;
    v.push_back({"CodeBGrey", s, 250, RIX_BAY_MODEL_B_GREY " (monochrome)", 8});
    // The kind has to go back to 1 here, or the grey setting of the case before would carry on.
    s.kind = 1, s.shutter = 3, s.code = RIX_BAY_CODE_C;
    v.push_back({"CodeCNamesItself", s, 1000, RIX_BAY_CODE_C " (color)", 24});
    s.shutter = 4;
    v.push_back({"CodeCIndex4", s, 0, RIX_BAY_CODE_C " (color)", 24});
    s.code = "QZ", s.shutter = 3;
    v.push_back({"UnknownCode", s, 0, "QZ (color)", 24});
    // Build writes no height into the trailer, so the reader has to find the 144 lines from the
    // file's length of 74752 bytes.
    s.code = RIX_BAY_CODE_A, s.height = 144;
    v.push_back({"ShortFile", s, 125, RIX_BAY_MODEL_A " (color)", 24});
    return v;
}

class BayInfoCases : public BayTest, public ::testing::WithParamInterface<InfoCase> {};

// The same file is first described and then loaded, so the two paths must agree on width, height
// and depth.
TEST_P(BayInfoCases, DescribesAndLoadsTheFile)
{
    const InfoCase &c = GetParam();
    const std::string path = TempPath(std::string(c.name) + ".bay");
    WriteBytes(path, Build(c.spec));
    FmtInfo info;
    ASSERT_EQ(RunCall([&] { FFInfo(path, NoValue, info); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(info.Fmt, fidBAY);
    EXPECT_EQ(info.FileSize, 512 * c.spec.height + 1024);
    EXPECT_EQ(info.Width, 512);
    EXPECT_EQ(info.Height, c.spec.height);
    EXPECT_EQ(info.BitsPerPixel, c.bpp);
    EXPECT_EQ(info.BytesPerPixel, c.bpp / 8);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_DOUBLE_EQ(info.FrameRate, c.exposure);
    EXPECT_STREQ(info.VideoCodec, c.codec);
    // Yes is -1 in these fields, not 1; the test of kind 9 below shows 0 for no.
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_STREQ(info.FormatName, "BAY, Bayer Image");
    Qimg img{};
    const CallOutcome o = RunCall([&] { ImgLoad(path, &img, NoValue); });
    ASSERT_EQ(o.status, 0) << ErrLastMessage();
    EXPECT_EQ(o.files, 0);
    EXPECT_EQ(img.Width, 512);
    EXPECT_EQ(img.Height, c.spec.height);
    EXPECT_EQ(img.Bpp, c.bpp);
    ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(Trailers, BayInfoCases, ::testing::ValuesIn(InfoCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// A grey file gets no colour reconstruction: its bytes are moved from cell order into line order
// and keep their values.
TEST_F(BayTest, GreyFilesReorderTheCellsIntoLines)
{
    BaySpec s;
    s.kind = 2;
    s.mosaic.resize(512 * 384);
    // The values of i * 13 repeat every 256 bytes, so i / 512 is added to make neighbouring blocks
    // of 512 differ; otherwise a mix-up of whole lines would go unseen.
    for (size_t i = 0; i < s.mosaic.size(); ++i) s.mosaic[i] = uint8_t(i * 13 + i / 512);
    const std::string path = TempPath("grey.bay");
    WriteBytes(path, Build(s));
    Qimg img{};
    ASSERT_EQ(RunCall([&] { BayLoad(path, &img); }).status, 0);
    ASSERT_EQ(img.Bpp, 8);
    const Bytes &m = s.mosaic;
    EXPECT_EQ(img.Data[0], m[0]);
    EXPECT_EQ(img.Data[1], m[1]);
    EXPECT_EQ(img.Data[512], m[2]);
    EXPECT_EQ(img.Data[513], m[3]);
    // Cell (cx, cy) at 4 x (cy x 256 + cx).
    for (int32_t y = 0; y < 384; y += 37)
        for (int32_t x = 0; x < 512; x += 29) {
            // Pixel (29, 37) is in cell (14, 18), so its byte is 4 * (18 * 256 + 14) + 2 + 1 =
            // 18491. The steps of 37 and 29 are odd, so the samples fall on all four places of a
            // cell.
            const size_t cell = 4 * (size_t(y / 2) * 256 + x / 2) + (y % 2) * 2 + x % 2;
            ASSERT_EQ(img.Data[size_t(y) * 512 + x], m[cell]) << x << "," << y;
        }
    uint8_t grey[768];
    PalGrey(grey);
    EXPECT_EQ(0, std::memcmp(img.Palette, grey, 768));
    ImgFree(&img);
}

// The last two numbers are the expected error category and detail: detail 2 for a wrong length or
// signature, 1 for a kind that cannot be loaded. Each change starts from a fresh copy of the good
// file, so a case has a single fault.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    Bytes b = Build(BaySpec{});
    // The length must match exactly, so one byte too few is refused just as one too many is.
    v.push_back({"OneByteShort", Bytes(b.begin(), b.end() - 1), 7, 2});
    Bytes longer = b;
    longer.push_back(0);
    v.push_back({"OneByteLong", longer, 7, 2});
    Bytes f = b;
    // Offset 7 is the last character of the signature, and the flip turns its '2' into '3'.
    f[512 * 384 + 7] ^= 1;
    v.push_back({"SignatureFlipped", f, 7, 2});
    f = b;
    f[512 * 384 + 8] = 3;
    v.push_back({"NeitherColourNorGrey", f, 7, 1});
    f = b;
    // Kind 1 becomes 0x41, which is neither 1 nor 2.
    f[512 * 384 + 8] ^= 0x40;
    v.push_back({"KindFlipped", f, 7, 1});
    return v;
}

class BayReject : public BayTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(BayReject, FailsWithTheImageErrorAndReleasesEverything)
{
    ExpectRejected(GetParam(), ".bay", [](const std::string &p, Qimg *img) { ImgLoad(p, img, NoValue); });
}

INSTANTIATE_TEST_SUITE_P(Damaged, BayReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Describing a file is more lenient than loading it: the call succeeds and reports the picture as
// unreadable, and the codec is the bare model name without the colour or monochrome suffix.
TEST_F(BayTest, InfoOfAnUnsupportedKindSaysNotReadable)
{
    BaySpec s;
    s.kind = 9;
    const std::string path = TempPath("kind9.bay");
    WriteBytes(path, Build(s));
    FmtInfo info;
    ASSERT_EQ(RunCall([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, 0);
    EXPECT_STREQ(info.VideoCodec, RIX_BAY_MODEL_A);
}

TEST_F(BayTest, TheTrailerIsCopiedUpToItsSize)
{
    const Bytes b = Build(BaySpec{});
    const std::string path = TempPath("trailer.bay");
    WriteBytes(path, b);
    // The buffer is larger than the trailer and filled with 0xEE, so a write past byte 1023 would
    // show at buf[1024].
    Bytes buf(2000, 0xEE);
    int32_t n = 0;
    ASSERT_EQ(RunCall([&] { n = BayGetHdr(path, buf.data(), 2000); }).status, 0);
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(0, std::memcmp(buf.data(), &b[512 * 384], 1024));
    EXPECT_EQ(buf[1024], 0xEE);
    // A smaller buffer is no error: the copy stops at 12 bytes and the result is the number
    // copied.
    ASSERT_EQ(RunCall([&] { n = BayGetHdr(path, buf.data(), 12); }).status, 0);
    EXPECT_EQ(n, 12);
    BaySpec shortFile;
    shortFile.height = 144;
    // The same path now holds the 144-line file, which ImgLoad accepts but BayGetHdr refuses.
    WriteBytes(path, Build(shortFile));
    const CallOutcome o = RunCall([&] { n = BayGetHdr(path, buf.data(), 12); });
    EXPECT_EQ(o.category, 7);
    EXPECT_EQ(o.detail, 2) << "only 384-line files";
    EXPECT_EQ(o.files, 0);
}

// ---------------------------------------------------------------- mosaics

struct UniformCase {
    int32_t width, height, phase;
};

class BayUniform : public BayTest, public ::testing::WithParamInterface<UniformCase> {};

// Every site of a colour holds that colour's value: the picture is that
// colour everywhere, edges and corners included.
TEST_P(BayUniform, ReconstructsAFlatColourUpToTheEdges)
{
    const UniformCase &c = GetParam();
    // Indexed by Channel's result, so red comes first here, while the pixels written by BayMosaic
    // hold blue first.
    const int rgb[3] = {200, 100, 50};
    const Bytes m =
        Mosaic(c.width, c.height, [&](int32_t x, int32_t y) { return uint8_t(rgb[Channel(x, y, c.phase)]); });
    Bytes px(size_t(c.width) * c.height * 3);
    // BayMosaic takes width, phase, kind and height in that order. Kind 1 writes one grey byte for
    // a pixel; kinds 0 and 2 write three.
    ASSERT_EQ(RunCall([&] { BayMosaic(m.data(), px.data(), c.width, c.phase, 0, c.height); }).status, 0);
    // Averages of equal values are exact, so no tolerance for rounding is needed. The odd sizes
    // pass as well, because the last column and line repeat their neighbours and do not show the
    // unused zero bytes of the mosaic.
    for (size_t i = 0; i < size_t(c.width) * c.height; ++i) {
        ASSERT_EQ(px[3 * i], 50) << "blue of pixel " << i;
        ASSERT_EQ(px[3 * i + 1], 100) << "green of pixel " << i;
        ASSERT_EQ(px[3 * i + 2], 200) << "red of pixel " << i;
    }
    // All 128 in every site: 128 everywhere.
    const Bytes grey(size_t(c.width) * c.height, 128);
    ASSERT_EQ(RunCall([&] { BayMosaic(grey.data(), px.data(), c.width, c.phase, 0, c.height); }).status, 0);
    EXPECT_EQ(px, Bytes(px.size(), 128));
}

// The 2 x 2 cases are a single cell, where no pixel has neighbours on all sides.
INSTANTIATE_TEST_SUITE_P(Sizes, BayUniform,
                         ::testing::Values(UniformCase{8, 6, 1}, UniformCase{8, 6, 0}, UniformCase{2, 2, 1},
                                           UniformCase{2, 2, 0}, UniformCase{7, 5, 1}, UniformCase{9, 3, 0}),
                         [](const auto &p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "Phase" +
                                    std::to_string(p.param.phase);
                         });

// A pixel beside a red site averages two red sites and a diagonal one averages four. With one of
// them at 255, integer division gives 255 / 2 = 127 and 255 / 4 = 63.
TEST_F(BayTest, ABrightRedSiteLightsItsNeighboursByHalfAndItsDiagonalsByAQuarter)
{
    for (int32_t phase : {1, 0}) {
        SCOPED_TRACE(phase);
        // A red site in the middle of a dark 8 x 8 mosaic: (5, 2) in phase
        // 1 (top right of its cell), (5, 3) in phase 0 (bottom right).
        const int32_t rx = 5, ry = phase ? 2 : 3;
        const Bytes m = Mosaic(8, 8, [&](int32_t x, int32_t y) { return uint8_t(x == rx && y == ry ? 255 : 0); });
        Bytes px(8 * 8 * 3);
        ASSERT_EQ(RunCall([&] { BayMosaic(m.data(), px.data(), 8, phase, 0, 8); }).status, 0);
        auto red = [&](int32_t x, int32_t y) { return px[(size_t(y) * 8 + x) * 3 + 2]; };
        EXPECT_EQ(red(rx, ry), 255);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) EXPECT_EQ(red(rx + dx, ry + dy), 127);
        for (auto [dx, dy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) EXPECT_EQ(red(rx + dx, ry + dy), 63);
        // Two columns on is the next red site, which keeps its own value of 0.
        EXPECT_EQ(red(rx + 2, ry), 0);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(px[3 * i + 1], 0) << "no green at " << i;
    }
}

TEST_F(BayTest, OddSizesRepeatTheLastColumnAndLine)
{
    // The five columns and three lines hold two cells, so just x 0 to 3 and y 0 to 1 come from the
    // mosaic; the largest value is 10 * 3 + 50 = 80.
    const Bytes m = Mosaic(5, 3, [](int32_t x, int32_t y) { return uint8_t(10 * x + 50 * y); });
    // No expected value is 0xEE, so a pixel left unwritten would be noticed.
    Bytes grey(15, 0xEE), colour(45, 0xEE);
    ASSERT_EQ(RunCall([&] {
                  BayMosaic(m.data(), grey.data(), 5, 1, 1, 3);
                  BayMosaic(m.data(), colour.data(), 5, 1, 0, 3);
              }).status,
              0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(grey[size_t(y) * 5 + x], uint8_t(10 * x + 50 * y));
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(grey[size_t(y) * 5 + 4], grey[size_t(y) * 5 + 3]) << "line " << y;
        EXPECT_EQ(0, std::memcmp(&colour[(size_t(y) * 5 + 4) * 3], &colour[(size_t(y) * 5 + 3) * 3], 3));
    }
    EXPECT_EQ(0, std::memcmp(&grey[10], &grey[5], 5));
    EXPECT_EQ(0, std::memcmp(&colour[30], &colour[15], 15));
}

TEST_F(BayTest, CustomLoadsReadTheFirstBytesOfAnyFile)
{
    // The value of a site is its index in line order, 0 to 23, so the grey image must simply count
    // upwards.
    const Bytes m = Mosaic(6, 4, [](int32_t x, int32_t y) { return uint8_t(x + 6 * y); });
    Bytes file = m;
    file.insert(file.end(), 100, 0xAB);  // whatever follows
    const std::string path = TempPath("custom.raw");
    WriteBytes(path, file);
    // One target already holds a 3 x 3 picture and the other is empty, so the load has to replace
    // old contents as well as fill a new image.
    Qimg grey = RandomImage(3, 3, 24, 1), colour{};
    ASSERT_EQ(RunCall([&] {
                  BayLoadCustom(path, &grey, 6, 1, 1, 4);
                  BayLoadCustom(path, &colour, 6, 0, 2, 4);
              }).status,
              0);
    ASSERT_EQ(grey.Bpp, 8);
    ASSERT_EQ(grey.Width, 6);
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(grey.Data[i], i);
    ASSERT_EQ(colour.Bpp, 24);
    Bytes expect(6 * 4 * 3);
    ASSERT_EQ(RunCall([&] { BayMosaic(m.data(), expect.data(), 6, 0, 2, 4); }).status, 0);
    EXPECT_EQ(Bytes(colour.Data, colour.Data + expect.size()), expect);
    // The file has 124 bytes: 6 x 30 needs 180, a width of 1 is less than a cell, and a height of
    // 0 has no lines. The pair -6 x -4 multiplies to a plausible 24, so the signs must be checked
    // before the product.
    for (const auto &[w, h] : {std::pair{6, 30}, std::pair{1, 4}, std::pair{6, 0}, std::pair{-6, -4}}) {
        Qimg img{};
        const CallOutcome o = RunCall([&] { BayLoadCustom(path, &img, w, 1, 1, h); });
        EXPECT_EQ(o.category, 7) << w << "x" << h;
        EXPECT_EQ(o.detail, 2);
        EXPECT_EQ(o.blocks, 0);
        EXPECT_EQ(o.files, 0);
    }
    ImgFree(&grey);
    ImgFree(&colour);
}

// ---------------------------------------------------------------- exports

TEST_F(BayTest, TheExportsLoadConvertAndCopy)
{
    const Bytes m = Mosaic(16, 10, [](int32_t x, int32_t y) { return uint8_t(x * 9 + y * 17); });
    const std::string path = TempPath("export.raw");
    WriteBytes(path, m);
    Qimg *fromFile = RixImgAlloc(), *fromMemory = RixImgAlloc();
    // The exports take width, height, kind and phase, unlike BayMosaic and BayLoadCustom, where
    // the phase and kind stand between width and height.
    EXPECT_EQ(RixBayerLoad(fromFile, path.c_str(), 16, 10, 2, 1), 0) << ErrLastMessage();
    RixBayerToImg(fromMemory, m.data(), 16, 10, 2, 1);
    RixErrorRec e{};
    // The outcome of RixBayerToImg is read from the error record, where Status 0 means success.
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 0);
    ASSERT_EQ(fromMemory->Bpp, 24);
    ASSERT_EQ(fromFile->Bpp, 24);
    EXPECT_EQ(0, std::memcmp(fromFile->Data, fromMemory->Data, 16 * 10 * 3));
    // The image that held 24-bit pixels is reused, so the call must change its depth to 8 as well.
    RixBayerToImg(fromMemory, m.data(), 16, 10, 1, 0);
    ASSERT_EQ(fromMemory->Bpp, 8);
    EXPECT_EQ(fromMemory->Palette[3 * 200], 200) << "a grey palette";
    // 16 x 11 needs 176 bytes and the file has 160.
    EXPECT_EQ(RixBayerLoad(fromFile, path.c_str(), 16, 11, 1, 0), 1000) << "the file is shorter";
    // Nil arguments are failures without a recorded error (the last one is
    // kept until cleared).
    ErrorScope::Reset();
    RixBayerToImg(nullptr, m.data(), 16, 10, 1, 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 999);
    RixBayerToImg(fromMemory, nullptr, 16, 10, 1, 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 999);
    // A width of 1 is a recorded error, with status 1000 and category 7, whereas a null argument
    // gives 999.
    RixBayerToImg(fromMemory, m.data(), 1, 10, 1, 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 1000);
    EXPECT_EQ(e.Category, 7);

    const std::string bay = TempPath("export.bay");
    WriteBytes(bay, Build(BaySpec{}));
    uint8_t trailer[16];
    EXPECT_EQ(RixBayerGetHdr(bay.c_str(), trailer, sizeof trailer), 16);
    EXPECT_EQ(0, std::memcmp(trailer + 3, "BAY 2", 5));
    // This path is the bare 160-byte mosaic without a trailer; the failure shows as a count of 0.
    EXPECT_EQ(RixBayerGetHdr(path.c_str(), trailer, sizeof trailer), 0);
    ErrorScope::Reset();
    EXPECT_EQ(RixBayerGetHdr(bay.c_str(), nullptr, 16), 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 999);
    RixImgFree(fromFile);
    RixImgFree(fromMemory);
}

// ------------------------------------------------------------ fuzz corpus

// The corpus holds the fuzz target's inputs: the first byte chooses a .bay
// file the rest of the input ends (of 144 lines when its bit 1 is set, else
// 384) or, when odd, a custom load of the input after six bytes with the
// width, height, phase and kind the next five bytes give.
TEST_F(BayTest, FuzzCorpusLoadsWithoutLeaks)
{
    const int files = RunCorpus("bayer", ".input", [](const std::string &p, Qimg *img) {
        const Bytes in = ReadBytes(p);
        // Byte 5 is the last control byte, so shorter inputs are left out before any of them is
        // read. An input of exactly six bytes still passes, and when odd gives an empty file.
        if (in.size() < 6) return;
        const bool custom = in[0] & 1;
        Bytes file(in.begin() + (custom ? 6 : 1), in.end());
        const size_t bay = in[0] & 2 ? 74752 : 197632;
        // The padding goes in front, so that the input's end lands where the trailer is read.
        // Longer inputs stay as they are and test the length check.
        if (!custom && file.size() < bay) file.insert(file.begin(), bay - file.size(), 0x80);
        const std::string path = TempPath("corpus_input.bay");
        WriteBytes(path, file);
        // Masking the high bytes with 0x3F holds width and height to at most 16383. Bytes 0x10 and
        // 0x01 give a width of 272.
        if (custom)
            BayLoadCustom(path, img, in[1] | ((in[2] & 0x3F) << 8), in[5] & 1, in[5] >> 1,
                          in[3] | ((in[4] & 0x3F) << 8));
        else
            ImgLoad(path, img, fidBAY);
    });
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
