// BMP reader and writer, the run-length decoder, the still-image dispatch and
// interoperability with the BMP files of ImageMagick and FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/format_registry.h"
#include "engine/still_dispatch.h"
#include "formats/bmp.h"
#include "image/image.h"
#include "test_support.h"

using namespace rix;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, as BMP fields are laid out. Higher bits are
// dropped, and Put32 relies on that when it passes its whole value here. The vector is not grown,
// so at + 1 must already lie inside it.
void Put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Writes the low half and then the high half, so 0x12345678 lands as 78 56 34 12. Bytes at to at +
// 3 must exist already.
void Put32(Bytes &b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
// Each byte is widened to uint32_t before it is shifted. Without that the top byte would be
// shifted as a signed int, and a value of 0x80 or more would run into the sign bit.
uint32_t Get32(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Get16(const Bytes &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A BMP put together field by field.
struct BmpSpec {
    // Goes into the file as given, and also decides the layout in Build: 12 selects 16-bit
    // dimensions, and 52 or more puts the masks inside the header.
    uint32_t header = 40;  // 12 gives the OS/2 core header
    int32_t width = 0, height = 0;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks;  // inside a header of 52 bytes and more, else after it
    Bytes palette;                // raw colour-table bytes
    Bytes data;                   // pixel data as stored
    int64_t sizeImage = -1;       // -1: the size of data
    int64_t dataOffset = -1;      // -1: right after the colour table
};

// Lays the parts down in file order: headers, masks that follow the header, colour table, gap up
// to the data offset, pixel data. The two fields that depend on the final layout, data offset and
// file size, are filled in last. A 2x2 picture of 24 bits gives 54 header bytes plus two rows of
// 8, so the offset is 54 and the file has 70 bytes. Nothing is checked here, which lets the tests
// describe impossible files.
Bytes Build(const BmpSpec &s)
{
    // A header shorter than the standard fields still gets room for them.
    Bytes b(s.header == 12 ? 26 : std::max<size_t>(14 + s.header, 54), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 14, s.header);
    // The core header stores width and height in 16 bits each and has no fields for compression,
    // image size or colours used, so those members of the spec have no effect here.
    if (s.header == 12) {
        Put16(b, 18, static_cast<uint32_t>(s.width));
        Put16(b, 20, static_cast<uint32_t>(s.height));
        Put16(b, 22, 1);
        Put16(b, 24, s.bits);
    } else {
        Put32(b, 18, static_cast<uint32_t>(s.width));
        Put32(b, 22, static_cast<uint32_t>(s.height));
        Put16(b, 26, 1);
        Put16(b, 28, s.bits);
        Put32(b, 30, s.compression);
        // A negative sizeImage takes the true size of the data; any other value is written as it
        // is, so a test can make the header disagree with the data that follows.
        Put32(b, 34, static_cast<uint32_t>(s.sizeImage < 0 ? s.data.size() : s.sizeImage));
        Put32(b, 46, s.clrUsed);
        // Offset 54 is the end of the 40 standard header bytes. Put32 does not grow the buffer, so
        // a fourth mask needs a header of at least 56 bytes: 14 + 56 = 70 leaves room for bytes 66
        // to 69.
        if (s.header >= 52)
            for (size_t i = 0; i < s.masks.size() && i < 4; ++i) Put32(b, 54 + 4 * i, s.masks[i]);
    }
    // With a shorter header the masks become extra bytes between header and colour table. Three of
    // them after a 40-byte header move the default data offset from 54 to 66.
    if (s.header < 52)
        for (uint32_t m : s.masks) {
            b.resize(b.size() + 4);
            Put32(b, b.size() - 4, m);
        }
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    // Taken only now, because the default offset is the size reached after masks and colour table
    // were appended.
    const uint32_t off = static_cast<uint32_t>(s.dataOffset < 0 ? b.size() : s.dataOffset);
    if (b.size() < off) b.resize(off, 0);
    Put32(b, 10, off);
    // After the growth above this matters only for an offset smaller than what was built: it cuts
    // the buffer, so that the data really starts at the stated offset.
    b.resize(off);
    b.insert(b.end(), s.data.begin(), s.data.end());
    // The total is known only once the data is appended, so this field comes last.
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

void WriteBytes(const std::string &path, const Bytes &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes ReadBytes(const std::string &path)
{
    const std::string s = test::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// The result of one call in the call frame of an export.
struct Outcome {
    // The tests expect status 0 for success and 1000 for a failed call. Category and detail then
    // tell the failures apart, for instance 7 and 4 for a header that does not fit, or 6 and 1 for
    // a file that cannot be opened.
    int32_t status, category, detail;
    int32_t blocks, files;  // change of the tracked counts over the call
};

// Runs f through api::ApiCall and reads the error values afterwards. The tracked counts are taken
// before and after, so blocks and files are differences: 0 means that nothing was left behind, and
// a successful load into an empty image shows 1 block, its pixels.
template <class F>
Outcome RunFrame(F &&f)
{
    const int32_t blocks = MemCount(), files = FCount();
    const int32_t status = api::ApiCall("test.RunFrame", std::forward<F>(f));
    return {status, ErrCategory(), ErrDetail(), MemCount() - blocks, FCount() - files};
}

// An RGB picture: what a tool writes to a PPM or what an image shows.
struct Rgb {
    int32_t width = 0, height = 0;
    Bytes rgb;
};

// Converts any depth the tests use to red, green, blue triples, so that an image can be compared
// with a PPM. The rows of an image follow each other without pads, which is why one running pixel
// index is enough.
Rgb RgbOf(const Qimg &img)
{
    Rgb r{img.Width, img.Height, Bytes(size_t(img.Width) * img.Height * 3)};
    for (int64_t i = 0; i < int64_t{img.Width} * img.Height; ++i) {
        const uint8_t *p = img.Data + i * img.BytesPP;
        uint8_t *o = &r.rgb[size_t(i) * 3];
        switch (img.Bpp) {
        case 8:
            // Palette entries are three bytes in the order blue, green, red. Index 5 starts at
            // byte 15, so its red is byte 17.
            o[0] = img.Palette[3 * p[0] + 2], o[1] = img.Palette[3 * p[0] + 1], o[2] = img.Palette[3 * p[0]];
            break;
        case 15: {
            const uint32_t v = p[0] | (p[1] << 8);
            // Five-bit values move to the top of the byte and the low three bits stay 0, so 31
            // becomes 248 and not 255. Differences drops these low bits again before it compares.
            o[0] = uint8_t(((v >> 10) & 31) << 3), o[1] = uint8_t(((v >> 5) & 31) << 3), o[2] = uint8_t((v & 31) << 3);
            break;
        }
        case 16: {
            const uint32_t v = p[0] | (p[1] << 8);
            // Green has six bits here, hence the mask 63 and a shift of only 2. Red starts one bit
            // higher than in the 15-bit layout.
            o[0] = uint8_t(((v >> 11) & 31) << 3), o[1] = uint8_t(((v >> 5) & 63) << 2), o[2] = uint8_t((v & 31) << 3);
            break;
        }
        default:
            // Serves 24 and 32 bits alike: both start with blue, green, red, and the fourth byte
            // of a 32-bit pixel is ignored.
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    }
    return r;
}

// Reads a binary PPM with 8-bit samples. Another signature, a missing or zero number, a maximum
// other than 255 or too few pixel bytes give false, and out is changed only once all checks have
// passed. Bytes after the last pixel are ignored.
bool ReadPpm(const std::string &path, Rgb &out)
{
    const std::string s = test::ReadFile(path);
    size_t i = 0;
    // Skips white space and comments, then reads one decimal number and leaves i on the first byte
    // after it. Gives -1 when no digit is found, which the caller's checks turn into a failure.
    auto token = [&]() -> long {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i < s.size() && s[i] == '#') {
                while (i < s.size() && s[i] != '\n') ++i;
                // A comment may be followed by more white space or another comment, so the
                // skipping starts over.
                continue;
            }
            break;
        }
        long v = 0;
        bool any = false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0'), any = true;
        return any ? v : -1;
    };
    if (s.size() < 2 || s[0] != 'P' || s[1] != '6') return false;
    i = 2;
    // The declarators are evaluated from left to right, so the three calls read the numbers in
    // file order.
    const long w = token(), h = token(), max = token();
    if (w <= 0 || h <= 0 || max != 255) return false;
    // Exactly one white-space byte separates the maximum from the pixels. Skipping more would eat
    // pixel bytes that happen to have the value of a space or a line feed.
    ++i;
    if (s.size() - i < size_t(w) * h * 3) return false;
    out.width = int32_t(w), out.height = int32_t(h);
    out.rgb.assign(s.begin() + long(i), s.begin() + long(i) + w * h * 3);
    return true;
}

// Compares at the precision of the stored channels (5 or 6 bits for 15 and
// 16 bits, channelBits for narrower bit fields: the tools widen them to 8
// bits in different ways).  Returns the number of differing pixels.
int64_t Differences(const Rgb &a, const Rgb &b, int32_t bpp, int32_t channelBits = 8)
{
    // A size mismatch gives -1, so callers that expect 0 fail instead of reading past the smaller
    // picture.
    if (a.width != b.width || a.height != b.height) return -1;
    // Low bits to drop for red, green and blue: 3, 3, 3 at 15 bits, 3, 2, 3 at 16 bits and none
    // otherwise.
    int shift[3] = {bpp == 15 || bpp == 16 ? 3 : 0, bpp == 15 ? 3 : (bpp == 16 ? 2 : 0),
                    bpp == 15 || bpp == 16 ? 3 : 0};
    // Narrow bit fields are loaded as 24 bits, so the depth alone would compare all 8 bits. With
    // channelBits 4 each shift becomes at least 4 and only the top nibble counts.
    for (int &sh : shift) sh = std::max(sh, 8 - channelBits);
    int64_t n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if ((a.rgb[i + c] >> shift[c]) != (b.rgb[i + c] >> shift[c])) {
                ++n;
                // Leaves the channel loop, so a pixel that differs in several channels is counted
                // once.
                break;
            }
    return n;
}

// A test picture with gradients in every channel.
Rgb TestPicture(int32_t w, int32_t h)
{
    Rgb r{w, h, Bytes(size_t(w) * h * 3)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *o = &r.rgb[(size_t(y) * w + x) * 3];
            // Scales the column to 0..255: at a width of 37, x = 36 gives 36 * 255 / 36 = 255.
            // Width and height must be at least 2, since a single column or row would divide by
            // zero.
            o[0] = uint8_t(x * 255 / (w - 1));
            o[1] = uint8_t(y * 255 / (h - 1));
            // Wraps at 256 instead of scaling, so neighbouring pixels differ clearly. At x = 36, y
            // = 22 the sum is 538, which is stored as 26.
            o[2] = uint8_t((x * 7 + y * 13) & 255);
        }
    return r;
}

void WritePpm(const std::string &path, const Rgb &r)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << r.width << " " << r.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
}

// Asks the shell where the command is and looks only at the exit status. The name goes into the
// command line unquoted, so it has to be a plain word.
bool HaveTool(const char *tool)
{
    const std::string cmd = std::string("command -v ") + tool + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool RunTool(const std::string &cmd)
{
    return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0;
}

// Fills an image with pseudo-random bytes. The same seed gives the same picture on every run,
// because the sequence of std::mt19937 is fixed by the standard. The pixels are allocated here,
// and the caller releases them with ImgFree.
Qimg MakeImage(int32_t w, int32_t h, int32_t bpp, uint32_t seed)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "test.MakeImage", 1, bpp);
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < int64_t{w} * h * img.BytesPP; ++i) img.Data[i] = uint8_t(rng());
    // A 15-bit pixel leaves the top bit of its second byte unused. It is cleared so that each
    // pixel holds colour bits only.
    if (bpp == 15)
        for (int64_t i = 1; i < int64_t{w} * h * 2; i += 2) img.Data[i] &= 0x7F;
    // Sets the fourth byte of each 32-bit pixel to 0, so only blue, green and red are random.
    if (bpp == 32)
        for (int64_t i = 3; i < int64_t{w} * h * 4; i += 4) img.Data[i] = 0;
    if (bpp == 8)
        for (uint8_t &p : img.Palette) p = uint8_t(rng());
    return img;
}

class BmpTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this scope starts and ends with the
    // single test.
    test::ErrorScope errors;
};

// ---------------------------------------------------------------- writer

struct LayoutCase {
    // The expected numbers are written out by hand instead of being computed from the writer.
    // bitsField differs from bpp for 15-bit images, which are stored as 16 bits.
    int32_t width, height, bpp;
    uint32_t fileSize, dataOffset;
    uint16_t bitsField;
    uint32_t colours;
};

class BmpWriterLayout : public BmpTest, public ::testing::WithParamInterface<LayoutCase> {};

// Looks at the raw bytes and not at a reloaded image, so a mistake that reader and writer share
// cannot cancel out.
TEST_P(BmpWriterLayout, WritesTheHeaderRowsAndPads)
{
    const LayoutCase &c = GetParam();
    Qimg img = MakeImage(c.width, c.height, c.bpp, 7);
    const std::string path = test::TempPath("layout.bmp");
    ASSERT_EQ(RunFrame([&] { DIBSave_(path, &img); }).status, 0);
    const Bytes b = ReadBytes(path);
    // Has to stop the test on a mismatch, because the checks below index the bytes by offsets that
    // assume this size.
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Get32(b, 2), c.fileSize);
    EXPECT_EQ(Get32(b, 6), 0u);
    EXPECT_EQ(Get32(b, 10), c.dataOffset);
    EXPECT_EQ(Get32(b, 14), 40u);
    EXPECT_EQ(Get32(b, 18), uint32_t(c.width));
    EXPECT_EQ(Get32(b, 22), uint32_t(c.height));
    EXPECT_EQ(Get16(b, 26), 1);
    EXPECT_EQ(Get16(b, 28), c.bitsField);
    EXPECT_EQ(Get32(b, 30), 0u);
    // The image size field counts the pad bytes too: it is everything from the data offset to the
    // end of the file.
    EXPECT_EQ(Get32(b, 34), c.fileSize - c.dataOffset);
    EXPECT_EQ(Get32(b, 46), c.colours);
    EXPECT_EQ(Get32(b, 50), c.colours);
    // Rows bottom-up, each followed by zero pad bytes.
    const size_t row = size_t(c.width) * img.BytesPP, stride = (row + 3) / 4 * 4;
    for (int32_t y = 0; y < c.height; ++y) {
        // Memory holds the top row first, the file the bottom row. For the 3x2 image of 8 bits the
        // stride is 4, so row 0 is found at 1078 + 1 * 4 = 1082 and row 1 at 1078.
        const size_t at = c.dataOffset + size_t(c.height - 1 - y) * stride;
        EXPECT_EQ(0, std::memcmp(&b[at], img.Data + size_t(y) * row, row)) << "row " << y;
        for (size_t p = row; p < stride; ++p) EXPECT_EQ(b[at + p], 0) << "pad of row " << y;
    }
    if (c.bpp == 8)
        for (int i = 0; i < 256; ++i) {
            // A colour entry takes four bytes in the file and three in memory, so the two indices
            // advance at different rates. The order blue, green, red is the same in both.
            EXPECT_EQ(b[54 + 4 * i], img.Palette[3 * i]);
            EXPECT_EQ(b[54 + 4 * i + 2], img.Palette[3 * i + 2]);
            EXPECT_EQ(b[54 + 4 * i + 3], 0);
        }
    ImgFree(&img);
}

// How the sizes come about: 3x2 at 8 bits has 54 + 256 * 4 = 1078 bytes before the data and two
// rows of 3 + 1 bytes, 1086 in all. 5x3 at 15 bits has rows of 10 bytes padded to 12.
INSTANTIATE_TEST_SUITE_P(Depths, BmpWriterLayout,
                         ::testing::Values(LayoutCase{1, 1, 24, 58, 54, 24, 0},      // one pad byte
                                           LayoutCase{3, 2, 8, 1086, 1078, 8, 256},  // palette, pads
                                           LayoutCase{5, 3, 15, 54 + 12 * 3, 54, 16, 0},
                                           LayoutCase{4, 2, 24, 54 + 24, 54, 24, 0},  // no pad
                                           LayoutCase{3, 3, 32, 54 + 36, 54, 32, 0}),
                         test::CaseName{});

struct RoundTripCase {
    int32_t width, height, bpp;
};
std::string Describe(const RoundTripCase &c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bpp);
}

class BmpRoundTrip : public BmpTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(BmpRoundTrip, LoadsWhatWasSaved)
{
    const RoundTripCase &c = GetParam();
    // Gives each listed case its own seed, for example 7 * 31 + 8 = 225, and so its own pixels.
    Qimg img = MakeImage(c.width, c.height, c.bpp, uint32_t(c.width * 31 + c.bpp));
    const std::string path = test::TempPath("roundtrip.bmp");
    Qimg back{};
    ASSERT_EQ(RunFrame([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0);
    // Size and depth must stop the test when they are wrong, since the comparison below takes its
    // length from the expected values.
    ASSERT_EQ(back.Width, c.width);
    ASSERT_EQ(back.Height, c.height);
    ASSERT_EQ(back.Bpp, c.bpp);
    EXPECT_EQ(0, std::memcmp(back.Data, img.Data, size_t(c.width) * c.height * img.BytesPP));
    if (c.bpp == 8) {
        EXPECT_EQ(0, std::memcmp(back.Palette, img.Palette, 768));
    }
    ImgFree(&img);
    ImgFree(&back);
}

// Rows of 1 and 7 bytes at 8 bits need 3 and 1 pad bytes, the 15-bit rows 2, the 24-bit rows 1 and
// the 32-bit rows none, so a reader that kept pads as pixels would be noticed.
INSTANTIATE_TEST_SUITE_P(EveryDepth, BmpRoundTrip,
                         ::testing::Values(RoundTripCase{1, 1, 8}, RoundTripCase{7, 5, 8}, RoundTripCase{1, 3, 15},
                                           RoundTripCase{9, 4, 15}, RoundTripCase{1, 1, 24}, RoundTripCase{13, 6, 24},
                                           RoundTripCase{2, 2, 32}, RoundTripCase{11, 7, 32}),
                         test::CaseName{});

// The expected pixels come from ImgConvBpp, so this compares the conversion on saving with the
// direct one. A row has 18 bytes in memory and 20 in the file.
TEST_F(BmpTest, SixteenBitImagesAreWrittenAsTwentyFourBits)
{
    Qimg img = MakeImage(6, 3, 16, 3);
    Qimg expect{};
    ImgConvBpp(&img, &expect, 24);
    const std::string path = test::TempPath("565.bmp");
    Qimg back{};
    ASSERT_EQ(RunFrame([&] {
                  DIBSave_(path, &img);
                  DIBLoad_(path, &back);
              }).status,
              0);
    // Byte 28 is the low byte of the field for bits per pixel.
    EXPECT_EQ(ReadBytes(path)[28], 24);
    ASSERT_EQ(back.Bpp, 24);
    EXPECT_EQ(0, std::memcmp(back.Data, expect.Data, 6 * 3 * 3));
    EXPECT_EQ(img.Bpp, 16) << "the caller's image is not changed";
    ImgFree(&img);
    ImgFree(&expect);
    ImgFree(&back);
}

// ---------------------------------------------------------------- reader

struct ReadCase {
    // Serves as test name and as file name, so it must be unique and hold only characters that
    // GoogleTest accepts in a test name.
    const char *name;
    BmpSpec spec;
    // The depth expected in memory, which can differ from the depth stored: 1 and 4 bits arrive as
    // 8, and 16 bits as 15, 16 or 24 depending on the masks.
    int32_t bpp;
    Bytes pixels;   // the image rows, top first
    Bytes palette;  // the first palette bytes expected (the rest must be zero)
};

// Turns blue, green, red triples into the four-byte colour entries of a file by adding a zero to
// each. Six values give eight bytes.
Bytes Quad(std::initializer_list<uint8_t> bgr)
{
    Bytes out;
    // Written as i + 2 < size, so an empty list ends the loop at once; size - 2 would wrap around
    // in unsigned arithmetic. An incomplete triple at the end is left out.
    for (size_t i = 0; i + 2 < bgr.size() + 0; i += 3) {
        out.push_back(*(bgr.begin() + i));
        out.push_back(*(bgr.begin() + i + 1));
        out.push_back(*(bgr.begin() + i + 2));
        out.push_back(0);
    }
    return out;
}

std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> v;
    {  // top-down rows: the first stored row is the top row
        BmpSpec s;
        s.width = 2, s.height = -2, s.bits = 24;
        s.data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        v.push_back({"TopDown24", s, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}});
    }
    {  // bottom-up rows
        BmpSpec s;
        s.width = 2, s.height = 2, s.bits = 24;
        s.data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        v.push_back({"BottomUp24", s, 24, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}, {}});
    }
    {  // 1 bit, two colours, expanded to indices
        BmpSpec s;
        s.width = 10, s.height = 1, s.bits = 1, s.clrUsed = 2;
        s.palette = Quad({10, 20, 30, 40, 50, 60});
        // The highest bit is the leftmost pixel: 1011 0000 gives eight pixels and the top two bits
        // of the next byte the last two. The two zero bytes fill the row up to four bytes.
        s.data = {0b10110000, 0b01000000, 0, 0};
        v.push_back({"OneBit", s, 8, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}, {10, 20, 30, 40, 50, 60}});
    }
    {  // 4 bits, odd width
        BmpSpec s;
        s.width = 5, s.height = 1, s.bits = 4;
        s.palette = Quad({1, 1, 1, 2, 2, 2, 3, 3, 3});
        s.palette.resize(16 * 4, 0);
        // The high nibble comes first: 12 0F A0 is 1, 2, 0, 15, 10, and the low nibble of the
        // third byte belongs to no pixel.
        s.data = {0x12, 0x0F, 0xA0, 0};
        v.push_back({"FourBit", s, 8, {1, 2, 0, 15, 10}, {1, 1, 1, 2, 2, 2, 3, 3, 3}});
    }
    {  // 8 bits with a short colour table: the other entries are zero
        BmpSpec s;
        s.width = 3, s.height = 1, s.bits = 8;
        // clrUsed stays 0, so only the data offset limits the table: 54 + 12 = 66 leaves room for
        // three entries.
        s.palette = Quad({9, 8, 7, 6, 5, 4, 3, 2, 1});
        s.data = {2, 1, 0, 0};
        v.push_back({"ShortPalette", s, 8, {2, 1, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1}});
    }
    {  // OS/2 core header with 3-byte colour entries
        BmpSpec s;
        s.header = 12, s.width = 2, s.height = 1, s.bits = 8;
        s.palette = {5, 6, 7, 8, 9, 10};
        s.data = {1, 0, 0, 0};
        v.push_back({"Os2Core", s, 8, {1, 0}, {5, 6, 7, 8, 9, 10}});
    }
    {  // 16 bits without masks: 5-5-5
        BmpSpec s;
        s.width = 1, s.height = 1, s.bits = 16;
        // The pixel is 0x1234, stored low byte first. Its bytes are expected unchanged in memory,
        // and the other two bytes are the row's pad.
        s.data = {0x34, 0x12, 0, 0};
        v.push_back({"Plain555", s, 15, {0x34, 0x12}, {}});
    }
    {  // bit fields 5-6-5 after a 40-byte header
        BmpSpec s;
        s.width = 2, s.height = 1, s.bits = 16, s.compression = 3;
        s.masks = {0xF800, 0x07E0, 0x001F};
        s.data = {0xFF, 0xFF, 0x00, 0xF8};
        v.push_back({"Fields565", s, 16, {0xFF, 0xFF, 0x00, 0xF8}, {}});
    }
    {  // bit fields 5-5-5 in a 56-byte header
        BmpSpec s;
        s.header = 56, s.width = 1, s.height = 1, s.bits = 16, s.compression = 3;
        s.masks = {0x7C00, 0x03E0, 0x001F, 0};
        s.data = {0x1F, 0x7C, 0, 0};
        v.push_back({"Fields555", s, 15, {0x1F, 0x7C}, {}});
    }
    {  // 4-4-4 fields: widened to 24 bits (15 -> 255, 8 -> 136, 1 -> 17)
        BmpSpec s;
        s.width = 1, s.height = 1, s.bits = 16, s.compression = 3;
        s.masks = {0x0F00, 0x00F0, 0x000F};
        // The pixel is 0x0F81: red 15, green 8, blue 1. Each value times 17 gives 255, 136, 17,
        // and memory holds them as blue, green, red.
        s.data = {0x81, 0x0F, 0, 0};
        v.push_back({"Fields444", s, 24, {17, 136, 255}, {}});
    }
    {  // 32 bits with the usual masks in a 124-byte header: copied
        BmpSpec s;
        s.header = 124, s.width = 1, s.height = 1, s.bits = 32, s.compression = 3;
        s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        // With this mask order the pixel is taken over whole, including the 255 in the fourth
        // byte. The next case, whose channels have to be moved, ends with 0 there instead.
        s.data = {1, 2, 3, 255};
        v.push_back({"Fields8888", s, 32, {1, 2, 3, 255}, {}});
    }
    {  // 32 bits red-green-blue-alpha in a 108-byte header: to blue, green, red, 0
        BmpSpec s;
        s.header = 108, s.width = 1, s.height = 1, s.bits = 32, s.compression = 3;
        s.masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
        // Read as one little-endian number the pixel is 0x11223399, so the mask 0xFF000000 picks
        // red 0x11 and the last mask alpha 0x99.
        s.data = {0x99, 0x33, 0x22, 0x11};  // a=99, b=33, g=22, r=11
        v.push_back({"FieldsRGBA", s, 32, {0x33, 0x22, 0x11, 0}, {}});
    }
    {  // 8-bit run-length data: runs, an early end of line, a delta, an odd
        // absolute run; pixels not reached are zero.  Stored rows bottom-up.
        BmpSpec s;
        s.width = 4, s.height = 3, s.bits = 8, s.compression = 1;
        s.palette = Quad({1, 2, 3});
        s.data = {2, 7, 0, 0,        // row 0 (bottom): 7 7, rest left
                  0, 3, 5, 6, 9, 0,  // row 1: absolute 5 6 9 + pad
                  0, 0,              // end of line
                  0, 2, 1, 0,        // delta 1 right
                  3, 4,              // row 2 from x=1: 4 4 4
                  0, 1};             // end of bitmap
        // The expected rows are turned to top first: row 2 is 0 4 4 4, row 1 is 5 6 9 0 and row 0
        // is 7 7 0 0. Indices without a colour entry are kept as they are, and their palette bytes
        // are zero.
        v.push_back({"Rle8", s, 8, {0, 4, 4, 4, 5, 6, 9, 0, 7, 7, 0, 0}, {1, 2, 3}});
    }
    {  // 4-bit run-length data: alternating run, absolute nibbles with pad
        BmpSpec s;
        s.width = 5, s.height = 2, s.bits = 4, s.compression = 2;
        s.palette.resize(16 * 4, 0);
        // A 4-bit run alternates between the two nibbles of its byte, so a count of 5 with 0x12
        // gives 1 2 1 2 1.
        s.data = {5, 0x12,              // row 0: 1 2 1 2 1
                  0, 0,                 // end of line
                  0, 3,    0x34, 0x50,  // absolute 3 4 5 (two bytes: even, no pad)
                  0, 1};
        v.push_back({"Rle4", s, 8, {3, 4, 5, 0, 0, 1, 2, 1, 2, 1}, {}});
    }
    {  // colours used below the table's room: only those entries are read
        BmpSpec s;
        s.width = 1, s.height = 1, s.bits = 8, s.clrUsed = 1;
        // Two entries are stored but clrUsed is 1, so the second one, 7 8 9, must not show up in
        // the palette.
        s.palette = Quad({4, 5, 6, 7, 8, 9});
        s.data = {0, 0, 0, 0};
        v.push_back({"ColoursUsed", s, 8, {0}, {4, 5, 6}});
    }
    {  // last row without its pad: every pixel is there, so it loads
        BmpSpec s;
        s.width = 1, s.height = 2, s.bits = 24;
        // Two full rows would take 8 bytes, and only the last byte is absent. The pad of the first
        // stored row has to be there, because the second row starts after it.
        s.data = {1, 2, 3, 0, 4, 5, 6};
        v.push_back({"LastPadMissing", s, 24, {4, 5, 6, 1, 2, 3}, {}});
    }
    return v;
}

class BmpReader : public BmpTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BmpReader, DeliversThePixelsAndPalette)
{
    const ReadCase &c = GetParam();
    const std::string path = test::TempPath(std::string(c.name) + ".bmp");
    WriteBytes(path, Build(c.spec));
    Qimg img{};
    const Outcome o = RunFrame([&] { DIBLoad_(path, &img); });
    ASSERT_EQ(o.status, 0) << ErrLastMessage();
    EXPECT_EQ(o.files, 0);
    ASSERT_EQ(img.Bpp, c.bpp);
    ASSERT_EQ(img.Width, c.spec.width);
    ASSERT_EQ(img.Height, c.spec.height < 0 ? -c.spec.height : c.spec.height);
    // Checked before the pixels are copied out, since the copy takes its length from the expected
    // list and would otherwise read past a smaller image.
    ASSERT_EQ(size_t(img.Width) * img.Height * img.BytesPP, c.pixels.size());
    EXPECT_EQ(Bytes(img.Data, img.Data + c.pixels.size()), c.pixels);
    if (c.bpp == 8) {
        EXPECT_EQ(Bytes(img.Palette, img.Palette + c.palette.size()), c.palette);
        // An ASSERT, so a wrong palette stops at its first bad byte instead of reporting hundreds
        // of them.
        for (size_t i = c.palette.size(); i < 768; ++i) ASSERT_EQ(img.Palette[i], 0) << "palette byte " << i;
    }
    // DIBInfo is asked about the same file, so the description and the loaded image must agree,
    // including the depth after widening.
    FmtInfo info;
    ASSERT_EQ(RunFrame([&] { DIBInfo(path, info); }).status, 0);
    EXPECT_EQ(info.Width, img.Width);
    EXPECT_EQ(info.Height, img.Height);
    EXPECT_EQ(info.BitsPerPixel, c.bpp);
    // Yes is expressed as -1 in these fields and no as 0.
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.FrameCount, 1);
    ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpReader, ::testing::ValuesIn(ReadCases()),
                         [](const auto &p) { return std::string(p.param.name); });

struct RejectCase {
    const char *name;
    // Holds finished bytes and not a BmpSpec, so a case can damage a file after Build has laid it
    // out.
    Bytes file;
    int32_t category, detail;
};

BmpSpec Plain24(int32_t w, int32_t h)
{
    BmpSpec s;
    s.width = w, s.height = h, s.bits = 24;
    // The stride is the pixel bytes rounded up to four, 8 for a width of 2. A zero or negative
    // width takes 4, so there is still some data. The lowest int32 must not be passed as height,
    // since it cannot be negated.
    const int32_t rows = h < 0 ? -h : h, stride = w > 0 ? (w * 3 + 3) / 4 * 4 : 4;
    s.data.assign(size_t(stride) * size_t(rows), 0x55);
    return s;
}

// Category and detail follow a pattern: 7 and 2 for data not recognised as BMP, 7 and 4 for header
// values that do not fit, 7 and 1 for a valid but unsupported kind, 6 and 3 for pixel rows that
// the file does not hold in full.
std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> v;
    v.push_back({"Empty", {}, 7, 2});
    v.push_back({"NoSignature", {'P', '6', 0, 0}, 7, 2});
    {
        Bytes b = Build(Plain24(2, 2));
        // Ends the file right after the field for bits per pixel, so 24 of the 40 info header
        // bytes are gone.
        b.resize(30);
        v.push_back({"HeaderCut", b, 7, 4});
    }
    {
        BmpSpec s = Plain24(2, 2);
        s.header = 20;
        v.push_back({"HeaderSizeUnknown", Build(s), 7, 4});
    }
    v.push_back({"WidthZero", Build(Plain24(0, 2)), 7, 4});
    v.push_back({"WidthNegative", Build(Plain24(-3, 2)), 7, 4});
    v.push_back({"HeightZero", Build(Plain24(2, 0)), 7, 4});
    {
        Bytes b = Build(Plain24(2, 2));
        // As a signed value this is -2147483648, which has no positive counterpart and so no
        // usable row count. It is patched in afterwards because Plain24 would have to negate it.
        Put32(b, 22, 0x80000000u);
        v.push_back({"HeightMinimum", b, 7, 4});
    }
    {
        Bytes b = Build(Plain24(2, 2));
        // The file has 70 bytes, so the offset becomes 71, one past the end.
        Put32(b, 10, uint32_t(b.size() + 1));
        v.push_back({"DataOffsetBeyondFile", b, 7, 4});
    }
    {
        Bytes b = Build(Plain24(2, 2));
        Put32(b, 10, 40);
        v.push_back({"DataOffsetInsideHeader", b, 7, 4});
    }
    {
        BmpSpec s = Plain24(2, 2);
        s.bits = 8, s.clrUsed = 3;
        // The data offset is 54 + 8 = 62, while three entries would need the bytes up to 66.
        s.palette = Quad({1, 1, 1, 2, 2, 2});  // room for 2 entries only
        v.push_back({"ColoursUsedBeyondTable", Build(s), 7, 4});
    }
    {
        Bytes b = Build(Plain24(3, 3));
        // A row is 9 pixel bytes and 3 pad bytes. Taking 4 away removes a pixel byte too, which is
        // what separates this case from LastPadMissing, where the file loads.
        b.resize(b.size() - 4);
        v.push_back({"RowsCut", b, 6, 3});
    }
    {
        BmpSpec s = Plain24(2, 2);
        Bytes b = Build(s);
        // Claims 3000 rows of 9000 bytes, 27 million in all, in a file of 70 bytes.
        Put32(b, 18, 3000);
        Put32(b, 22, 3000);
        v.push_back({"RowsFarBeyondFile", b, 6, 3});
    }
    {
        BmpSpec s = Plain24(4, 1);
        s.bits = 2;
        v.push_back({"TwoBits", Build(s), 7, 1});
    }
    {
        BmpSpec s = Plain24(2, 2);
        s.compression = 4;  // JPEG inside
        v.push_back({"JpegCompression", Build(s), 7, 1});
    }
    {
        BmpSpec s = Plain24(2, 2);
        // The red mask 0xF0F0 has two separate groups of bits, so it does not describe one channel
        // value.
        s.bits = 16, s.compression = 3, s.masks = {0xF0F0, 0x0F00, 0x000F};
        v.push_back({"MaskNotContiguous", Build(s), 7, 4});
    }
    {
        BmpSpec s;
        s.width = 2, s.height = -2, s.bits = 8, s.compression = 1;
        s.data = {0, 1};
        v.push_back({"RleTopDown", Build(s), 7, 1});
    }
    {
        // 32-bit pixels of 1.6 billion x 1.6 billion: the size overflows 64 bits.
        Bytes b = Build(Plain24(2, 2));
        // The byte count would be 0x60000000 squared times 4, which is 9 * 2^60 and thus above the
        // signed 64-bit limit of 2^63.
        Put16(b, 28, 32);
        Put32(b, 18, 0x60000000);
        Put32(b, 22, 0x60000000);
        v.push_back({"SizeBeyond64Bits", b, 7, 4});
    }
    {
        BmpSpec s;
        // Run-length data that ends early normally loads with the rest zero, so short data alone
        // would not refuse this file. The size it claims has to be the reason.
        s.width = 60000, s.height = 60000, s.bits = 8, s.compression = 1;
        s.data = {0, 1};  // 3.6 GB described by two bytes
        v.push_back({"RleHugeImage", Build(s), 7, 4});
    }
    return v;
}

class BmpReject : public BmpTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(BmpReject, FailsWithTheImageErrorAndReleasesEverything)
{
    const RejectCase &c = GetParam();
    const std::string path = test::TempPath(std::string("reject_") + c.name + ".bmp");
    WriteBytes(path, c.file);
    // The load gets an image that already owns pixels, so the test can see that a failure neither
    // frees nor replaces them.
    Qimg img = MakeImage(3, 2, 24, 1);
    // Keeps the old pointer and size for the comparison. Only img is freed at the end, because
    // both refer to the same pixels.
    const Qimg before = img;
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, c.category);
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    EXPECT_EQ(img.Data, before.Data) << "a failed load leaves the image as it was";
    EXPECT_EQ(img.Width, before.Width);
    ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(Damaged, BmpReject, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Run-length data that stops early (no end-of-bitmap code, less data than
// the header's image size says) loads: the pixels it never reached are 0.
TEST_F(BmpTest, RunLengthDataEndingEarlyLoadsWithTheRestZero)
{
    BmpSpec s;
    // The header promises 100 bytes of image data while the file holds two.
    s.width = 2, s.height = 2, s.bits = 8, s.compression = 1, s.sizeImage = 100;
    s.palette = Quad({0, 0, 0, 10, 20, 30});
    s.data = {2, 1};  // the bottom row, then nothing
    const std::string path = test::TempPath("early.bmp");
    WriteBytes(path, Build(s));
    Qimg img{};
    ASSERT_EQ(RunFrame([&] { ImgLoad(path, &img, NoValue); }).status, 0) << ErrLastMessage();
    ASSERT_EQ(img.Bpp, 8);
    const uint8_t *px = static_cast<const uint8_t *>(img.Data);
    EXPECT_EQ(px[0], 0);  // top row: never reached
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 1);  // bottom row, stored first
    EXPECT_EQ(px[3], 1);
    ImgFree(&img);
}

TEST_F(BmpTest, InfoDescribesAnUnsupportedDepthAsNotReadable)
{
    BmpSpec s = Plain24(6, 4);
    s.bits = 2;
    const std::string path = test::TempPath("twobits.bmp");
    WriteBytes(path, Build(s));
    FmtInfo info;
    // Asking for information succeeds even where a load is refused, and the lack of support shows
    // only in VideoReadable.
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fidBMP);
    EXPECT_EQ(info.Width, 6);
    EXPECT_EQ(info.Height, 4);
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, 0);
    EXPECT_STREQ(info.FormatName, "BMP/DIB, Windows Device Independent Bitmap");
    EXPECT_STREQ(info.VideoCodec, "Uncompressed, full frames");
    EXPECT_STREQ(info.AudioCodec, "PCM, uncompressed");
}

TEST_F(BmpTest, InfoOfAnAbsurdDepthAndSizeIsDescribedWithoutOverflow)
{
    Bytes b = Build(Plain24(2, 2));
    // The bits of such an image would come to nearly 2^78, far beyond 64 bits. DIBInfo still has
    // to return normally.
    Put16(b, 28, 65535);
    Put32(b, 18, 0x7FFFFFFF);
    Put32(b, 22, 0x7FFFFFFF);
    const std::string path = test::TempPath("absurd.bmp");
    WriteBytes(path, b);
    FmtInfo info;
    ASSERT_EQ(RunFrame([&] { DIBInfo(path, info); }).status, 0);
    EXPECT_EQ(info.VideoReadable, 0);
    Qimg img{};
    const Outcome o = RunFrame([&] { DIBLoad_(path, &img); });
    EXPECT_EQ(o.category, 7);
    // Detail 1 and not 4: the unsupported depth is reported, although the size would not fit
    // either.
    EXPECT_EQ(o.detail, 1);
}

TEST_F(BmpTest, InfoNamesRunLengthData)
{
    BmpSpec s;
    s.width = 2, s.height = 1, s.bits = 8, s.compression = 1;
    s.data = {2, 0, 0, 1};
    const std::string path = test::TempPath("rleinfo.dib");
    WriteBytes(path, Build(s));
    FmtInfo info;
    ASSERT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_STREQ(info.VideoCodec, "Run Length Encoding (RLE)");
    // Build gives the same bytes for the same spec, so it can be called again for the expected
    // size, here 54 + 4 = 58.
    EXPECT_EQ(info.FileSize, int64_t(Build(s).size()));
}

// ---------------------------------------------------------------- decoder

struct RleCase {
    const char *name;
    int32_t bits, width, height;
    Bytes data;
    Bytes expect;  // stored order (first stored row first); empty: (7, 3)
};

class BmpRle : public BmpTest, public ::testing::WithParamInterface<RleCase> {};

// Feeds the decoder directly, without a file. Two streams fix how wrapping works. A run of 5 in a
// 3 wide image fills row 0 and two pixels of row 1. In the 2 wide image a run of 3 also spills
// into row 1, but the end-of-line code then leads to the start of row 1, not row 2, so the
// following 2 overwrites the spilled 1.
TEST_P(BmpRle, DecodesOrRefuses)
{
    const RleCase &c = GetParam();
    // One byte per pixel, for 4-bit data too. The buffer starts as zeros, so pixels that the
    // stream does not reach are expected to stay 0.
    Bytes out(size_t(c.width) * c.height, 0);
    const Outcome o =
        RunFrame([&] { DIBUnpackRLE_(c.data.data(), int64_t(c.data.size()), out.data(), c.width, c.height, c.bits); });
    if (c.expect.empty()) {
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7);
        EXPECT_EQ(o.detail, 3);
    } else {
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(out, c.expect);
    }
}

// Writes beyond the image are cut or dropped without an error. An absolute run whose bytes are
// incomplete is left out whole, so 0 4 1 2 gives four zeros, while one that lacks only its pad
// byte is kept. For 4 bits the pad depends on bytes, not pixels: three nibbles fill two bytes and
// need none, five fill three bytes and need one.
INSTANTIATE_TEST_SUITE_P(
    Streams, BmpRle,
    ::testing::Values(RleCase{"RunWrapsIntoNextRow", 8, 3, 2, {5, 9, 0, 1}, {9, 9, 9, 9, 9, 0}},
                      RleCase{"EndOfLineAfterWrapKeepsRowStart", 8, 2, 3, {3, 1, 0, 0, 1, 2, 0, 1}, {1, 1, 2, 0, 0, 0}},
                      RleCase{"DeltaDownAndRight", 8, 3, 3, {0, 2, 1, 2, 1, 5, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 5, 0}},
                      RleCase{"ExactFillThenEnd", 8, 2, 1, {2, 3, 0, 0, 0, 1}, {3, 3}},
                      RleCase{"DeltaPastImageThenEnd", 8, 2, 1, {0, 2, 9, 9, 0, 1}, {0, 0}},
                      RleCase{"WriteAfterDeltaPastImageIsDropped", 8, 2, 1, {0, 2, 9, 9, 1, 1, 0, 1}, {0, 0}},
                      RleCase{"RunPastImageIsCut", 8, 2, 2, {5, 1, 0, 1}, {1, 1, 1, 1}},
                      RleCase{"AbsolutePastImageIsCut", 8, 2, 1, {0, 3, 4, 5, 6, 0, 0, 1}, {4, 5}},
                      // Data that ends early ends the image; what it never
                      // reached stays zero.
                      RleCase{"EmptyStream", 8, 2, 1, {}, {0, 0}}, RleCase{"LoneCountByte", 8, 2, 1, {0}, {0, 0}},
                      RleCase{"WithoutEndOfBitmap", 8, 2, 2, {2, 1, 0, 0, 1, 2}, {1, 1, 2, 0}},
                      RleCase{"DeltaCut", 8, 2, 1, {3, 7, 0, 2, 1}, {7, 7}},
                      RleCase{"AbsoluteCut", 8, 4, 1, {0, 4, 1, 2}, {0, 0, 0, 0}},
                      RleCase{"AbsolutePadMissing", 8, 4, 1, {0, 3, 1, 2, 3}, {1, 2, 3, 0}},
                      RleCase{"FourBitOddAbsolute", 4, 3, 1, {0, 3, 0xAB, 0xC0, 0, 1}, {0xA, 0xB, 0xC}},
                      RleCase{
                          "FourBitAbsoluteOddBytes", 4, 6, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {1, 2, 3, 4, 5, 0}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- dispatch

TEST_F(BmpTest, RleExtensionIsReadableButNotWritable)
{
    Qimg img = MakeImage(4, 4, 24, 5);
    const std::string bmp = test::TempPath("dispatch.bmp"), rle = test::TempPath("dispatch.rle");
    ASSERT_EQ(RunFrame([&] { ImgSave(bmp, &img, NoValue); }).status, 0);
    // The copy has the same bytes under another extension, so only the name can make a difference
    // to the load and to the save below.
    std::filesystem::copy_file(bmp, rle, std::filesystem::copy_options::overwrite_existing);
    Qimg back{};
    EXPECT_EQ(RunFrame([&] { ImgLoad(rle, &back, NoValue); }).status, 0);
    EXPECT_EQ(back.Width, 4);
    const Outcome o = RunFrame([&] { ImgSave(test::TempPath("out.rle"), &img, NoValue); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, 7);
    EXPECT_EQ(o.detail, 2);
    // The refusal must come before the output is opened, otherwise an empty file would remain.
    EXPECT_FALSE(std::filesystem::exists(test::TempPath("out.rle")));
    ImgFree(&img);
    ImgFree(&back);
}

TEST_F(BmpTest, SavingAnImageWithoutPixelsFails)
{
    Qimg empty{};
    const Outcome o = RunFrame([&] { ImgSave(test::TempPath("empty.bmp"), &empty, NoValue); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, 7);
    EXPECT_EQ(o.detail, 9);
}

TEST_F(BmpTest, FormatsWithoutAStillModuleAreRefused)
{
    Qimg img{};
    // A movie identifier, a format not built yet and an unknown extension.
    for (FileFmtID id : {FileFmtID{fidAVI}, FileFmtID{fidFLC}, NoValue}) {
        // The test does not create x.xyz, yet it expects 7 and 2 and not the open error 6 and 1.
        // The format is therefore settled before the file is opened.
        const Outcome o = RunFrame([&] { ImgLoad(test::TempPath("x.xyz"), &img, id); });
        EXPECT_EQ(o.status, 1000) << id;
        EXPECT_EQ(o.category, 7) << id;
        EXPECT_EQ(o.detail, 2) << id;
    }
}

TEST_F(BmpTest, MissingFileGivesTheOpenError)
{
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(test::TempPath("missing.bmp"), &img, NoValue); });
    EXPECT_EQ(o.category, 6);
    EXPECT_EQ(o.detail, 1);
    EXPECT_EQ(o.files, 0);
}

// ------------------------------------------------------ interoperability

struct Fixture {
    std::string name;  // file stem
    std::string tool;  // "convert" or "ffmpeg"
    std::string path;
    std::string reference;  // the tool's own decoding as PPM
    // Passed to Differences as its channelBits. Only the 4-4-4 variant sets a value below 8; the 5
    // and 6 bit formats are recognised there by the image depth.
    int32_t channelBits;    // bits per channel stored in the file
};

// For convert the variant ends in a format name, which is joined to the output as in BMP3:'file'
// and so overrides the extension. For ffmpeg it is a list of options. Paths are put in single
// quotes and must not contain one themselves.
std::string EncodeCommand(const std::string &tool, const std::string &variant, const std::string &in,
                          const std::string &out)
{
    if (tool == "convert") return "convert '" + in + "' " + variant + ":'" + out + "'";
    return "ffmpeg -v error -y -i '" + in + "' " + variant + " '" + out + "'";
}

// Both commands ask for 8 bits per channel, because ReadPpm accepts only a maximum of 255.
std::string DecodeCommand(const std::string &tool, const std::string &in, const std::string &out)
{
    if (tool == "convert") return "convert '" + in + "' -depth 8 '" + out + "'";
    return "ffmpeg -v error -y -i '" + in + "' -pix_fmt rgb24 '" + out + "'";
}

// Turns a bottom-up uncompressed BMP into the same picture stored top-down.
Bytes TopDown(const Bytes &b)
{
    // Rows are copied from b into this separate copy. Swapping them within one buffer would
    // overwrite rows that are still needed.
    Bytes t = b;
    const uint32_t off = Get32(b, 10), hdr = Get32(b, 14);
    const int32_t w = int32_t(Get32(b, 18)), h = int32_t(Get32(b, 22));
    const uint32_t bits = Get16(b, 28);
    (void)hdr;
    // Rounds the row up to whole 32-bit words: 37 pixels of 24 bits are 888 bits, which takes 28
    // words or 112 bytes.
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    for (int32_t r = 0; r < h; ++r) std::memcpy(&t[off + r * stride], &b[off + (h - 1 - r) * stride], stride);
    // The negative height is what marks the rows as stored top-down; header and colour table stay
    // the same.
    Put32(t, 22, uint32_t(-h));
    return t;
}

class BmpInterop : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. It draws one picture, has each installed tool
    // write it in several BMP variants and lets the same tool decode its own file to a PPM. The
    // tests then share this list and only read it.
    static void SetUpTestSuite()
    {
        fixtures_ = new std::vector<Fixture>;
        dir_ = test::TempPath("interop");
        std::filesystem::create_directories(dir_);
        const std::string in = dir_ + "/picture.ppm";
        WritePpm(in, TestPicture(37, 23));
        struct Variant {
            const char *name, *tool, *args;
            int32_t channelBits = 8;
        };
        const Variant variants[] = {
            {"im_pal8", "convert", "-type Palette -compress None BMP3"},
            {"im_rle8", "convert", "-type Palette -compress RLE BMP3"},
            {"im_24", "convert", "-type TrueColor BMP3"},
            {"im_32", "convert", "-type TrueColorAlpha BMP"},
            {"im_4bit", "convert", "-colors 16 -type Palette -compress None BMP3"},
            {"im_1bit", "convert", "-colors 2 -type Palette -compress None BMP3"},
            {"ff_pal8", "ffmpeg", "-pix_fmt pal8"},
            {"ff_24", "ffmpeg", "-pix_fmt bgr24"},
            {"ff_32", "ffmpeg", "-pix_fmt bgra"},
            {"ff_565", "ffmpeg", "-pix_fmt rgb565"},
            {"ff_555", "ffmpeg", "-pix_fmt rgb555"},
            {"ff_444", "ffmpeg", "-pix_fmt rgb444", 4},
            {"ff_1bit", "ffmpeg", "-pix_fmt monob"},
        };
        for (const Variant &v : variants) {
            // Variants of a missing tool, and those whose encoding or decoding fails, are left out
            // without an error. FixturesOfBothToolsExist notices the gap by counting.
            if (!HaveTool(v.tool)) continue;
            Fixture f{v.name, v.tool, dir_ + "/" + v.name + ".bmp", dir_ + "/" + v.name + ".ppm", v.channelBits};
            if (!RunTool(EncodeCommand(v.tool, v.args, in, f.path))) continue;
            if (!RunTool(DecodeCommand(v.tool, f.path, f.reference))) continue;
            fixtures_->push_back(f);
            // The same picture stored top-down, decoded by the same tool.
            const std::string stem(v.name);
            // All four are uncompressed and stored bottom-up, which TopDown needs in order to find
            // and reverse the rows.
            if (stem == "im_24" || stem == "im_pal8" || stem == "ff_24" || stem == "ff_32") {
                Fixture t{stem + "_topdown", v.tool, dir_ + "/" + stem + "_topdown.bmp",
                          dir_ + "/" + stem + "_topdown.ppm", 8};
                WriteBytes(t.path, TopDown(ReadBytes(f.path)));
                if (RunTool(DecodeCommand(v.tool, t.path, t.reference))) fixtures_->push_back(t);
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    // Skipping here keeps the test body from running, so the tests can rely on a list with at
    // least one entry.
    void SetUp() override
    {
        if (!HaveTool("convert") && !HaveTool("ffmpeg")) GTEST_SKIP() << "neither ImageMagick nor FFmpeg is installed";
        if (fixtures_->empty()) GTEST_SKIP() << "the tools wrote no fixtures";
    }
    static std::vector<Fixture> *fixtures_;
    static std::string dir_;
    test::ErrorScope errors;
};
std::vector<Fixture> *BmpInterop::fixtures_ = nullptr;
std::string BmpInterop::dir_;

TEST_F(BmpInterop, FixturesOfBothToolsExist)
{
    int im = 0, ff = 0;
    for (const Fixture &f : *fixtures_) {
        if (f.tool == "convert")
            ++im;
        else
            ++ff;
    }
    if (HaveTool("convert")) {
        // Six variants plus the top-down copies of im_24 and im_pal8.
        EXPECT_EQ(im, 8);
    }
    if (HaveTool("ffmpeg")) {
        // Seven variants plus the top-down copies of ff_24 and ff_32.
        EXPECT_EQ(ff, 9);
    }
}

TEST_F(BmpInterop, LoadsThePixelsTheToolsDecode)
{
    for (const Fixture &f : *fixtures_) {
        SCOPED_TRACE(f.name);
        Rgb ref;
        ASSERT_TRUE(ReadPpm(f.reference, ref));
        Qimg img{};
        const Outcome o = RunFrame([&] { ImgLoad(f.path, &img, NoValue); });
        EXPECT_EQ(o.status, 0) << ErrLastMessage();
        if (o.status == 0) {
            // Compares two decodings of the same file, so colours lost when the tool reduced the
            // palette or the depth do not count as differences.
            EXPECT_EQ(Differences(RgbOf(img), ref, img.Bpp, f.channelBits), 0) << "bpp " << img.Bpp;
        }
        ImgFree(&img);
    }
}

// Cuts and bit flips of the structural fields.  Every one must be refused
// with an image error, with nothing left allocated or open.
std::vector<std::pair<std::string, Bytes>> Damaged(const Bytes &b)
{
    std::vector<std::pair<std::string, Bytes>> v;
    // Reads fixed header positions, so b must be a complete file with an info header of at least
    // 40 bytes.
    const uint32_t off = Get32(b, 10), hdr = Get32(b, 14), comp = Get32(b, 30);
    const int32_t w = int32_t(Get32(b, 18)), h = int32_t(Get32(b, 22));
    const uint32_t bits = Get16(b, 28);
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    // The position just after the last pixel byte, without the row's pad. With 37x23 pixels of 24
    // bits and offset 54 it is 54 + 22 * 112 + 111 = 2629, in a file of 2630 bytes.
    const size_t lastPixel = off + stride * (size_t(h < 0 ? -h : h) - 1) + (size_t(w) * bits + 7) / 8;
    auto cut = [&](const char *name, size_t n) { v.emplace_back(name, Bytes(b.begin(), b.begin() + long(n))); };
    cut("cut_1", 1);
    cut("cut_file_header", 12);
    cut("cut_info_header", 14 + hdr / 2);
    // Keeps the complete headers and colour table but no pixel byte. The name does not start with
    // cut_rle, so this cut must be refused for run-length files as well.
    cut("cut_before_data", off);
    if (comp == 1 || comp == 2) {
        cut("cut_rle_middle", off + (b.size() - off) / 2);
        // Takes half of the two-byte end-of-bitmap code, leaving a lone 0; the next cut takes both
        // bytes.
        cut("cut_rle_end_code", b.size() - 1);
        cut("cut_rle_whole_end_code", b.size() - 2);
    } else {
        cut("cut_data_middle", off + (lastPixel - off) / 2);
        // One byte less than the pixels need. Cutting only the pad would not do, since such a file
        // loads.
        cut("cut_last_pixel_byte", lastPixel - 1);
    }
    auto flip = [&](const char *name, size_t at, uint8_t bit) {
        Bytes f = b;
        f[at] ^= bit;
        v.emplace_back(name, f);
    };
    flip("flip_signature", 0, 0x01);
    // Most flips hit the highest byte of a little-endian field, where 0x40 changes the value by
    // 2^30. On the width, 0x80 sets the sign instead. In the low byte of the depth 0x40 turns 24
    // into 88.
    flip("flip_header_size", 17, 0x40);
    flip("flip_width_high", 21, 0x40);
    flip("flip_width_sign", 21, 0x80);
    flip("flip_height_high", 25, 0x40);
    flip("flip_bits", 28, 0x40);
    flip("flip_compression", 30, 0x40);
    flip("flip_data_offset", 13, 0x40);
    flip("flip_colours_used", 49, 0x40);
    return v;
}

TEST_F(BmpInterop, DamagedFixturesAreRefusedWithoutLeaks)
{
    int checked = 0;
    for (const Fixture &f : *fixtures_) {
        for (const auto &[what, bytes] : Damaged(ReadBytes(f.path))) {
            SCOPED_TRACE(f.name + " " + what);
            const std::string path = dir_ + "/damaged.bmp";
            WriteBytes(path, bytes);
            Qimg img{};
            const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
            // Run-length data cut short loads as far as it goes; everything
            // else is refused: a header or table that does not fit as an
            // image error, pixels cut short as a read error.
            const bool cutRle = what.rfind("cut_rle", 0) == 0;
            // A shortened run-length file may load or be refused. If it loads, its pixels are
            // freed here, because continue skips the rest; if not, it has to pass the same checks
            // as the other damaged files.
            if (cutRle && o.status == 0) {
                EXPECT_NE(img.Data, nullptr);
                ImgFree(&img);
                continue;
            }
            EXPECT_EQ(o.status, 1000);
            EXPECT_TRUE(o.category == 7 || (o.category == 6 && o.detail == 3)) << ErrLastMessage();
            EXPECT_EQ(o.blocks, 0);
            EXPECT_EQ(o.files, 0);
            EXPECT_EQ(img.Data, nullptr);
            ++checked;
        }
    }
    // Guards against a loop that checked almost nothing. An uncompressed fixture gives 15 damaged
    // files, so the 9 of ffmpeg alone make 135, and the 8 of convert at least 118.
    EXPECT_GT(checked, 100);
}

TEST_F(BmpInterop, ToolsReadTheFilesWritten)
{
    struct Written {
        int32_t bpp;
        const char *name;
    };
    for (const Written &w : {Written{8, "rix8"}, Written{15, "rix15"}, Written{24, "rix24"}}) {
        // A width of 29 makes every listed depth need pads: rows of 29, 58 and 87 bytes grow to
        // 32, 60 and 88.
        Qimg img = MakeImage(29, 17, w.bpp, uint32_t(w.bpp));
        const std::string path = dir_ + "/" + w.name + ".bmp";
        ASSERT_EQ(RunFrame([&] { DIBSave_(path, &img); }).status, 0);
        const Rgb held = RgbOf(img);
        for (const char *tool : {"convert", "ffmpeg"}) {
            if (!HaveTool(tool)) continue;
            SCOPED_TRACE(std::string(w.name) + " by " + tool);
            const std::string ppm = dir_ + "/" + w.name + "_" + tool + ".ppm";
            ASSERT_TRUE(RunTool(DecodeCommand(tool, path, ppm)));
            Rgb ref;
            ASSERT_TRUE(ReadPpm(ppm, ref));
            // Passing the depth limits the 15-bit comparison to five bits per channel, as the
            // tools widen these values in their own way.
            EXPECT_EQ(Differences(held, ref, w.bpp), 0);
        }
        ImgFree(&img);
    }
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(BmpTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Found relative to this source file as the compiler was given its path, so the source tree
    // must be reachable when the test runs; otherwise the test is skipped.
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / "bmp";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string path = test::TempPath("corpus.bmp");
        // Each entry is copied over the same temporary file, so its own name and extension play no
        // part and the corpus itself is not touched.
        std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
        Qimg img{};
        const Outcome o = RunFrame([&] { DIBLoad_(path, &img); });
        // Corpus files may be valid or damaged, so both results are accepted. What counts is that
        // the status is one of the two and that the counts below match it.
        EXPECT_TRUE(o.status == 0 || o.status == 1000);
        if (o.status == 0) {
            EXPECT_TRUE(ImgValid(&img));
            // After success exactly one tracked block may remain, the pixels now owned by img.
            // Temporary buffers must be gone.
            EXPECT_EQ(o.blocks, 1);
        } else {
            EXPECT_EQ(o.blocks, 0);
        }
        EXPECT_EQ(o.files, 0);
        ImgFree(&img);
        ++files;
    }
    // A corpus directory that exists but holds no files fails the test, which would otherwise pass
    // without having loaded anything.
    EXPECT_GT(files, 0);
}

}  // namespace
