// GIF reader: animations written by FFmpeg, ImageMagick and gifsicle against
// ImageMagick's composed (-coalesce) frames, stills through RixImgLoad,
// disposal, transparency, local colour tables, interlace, the frame rate,
// the scan cache, random access, the LZW decoder and damaged files.
#include "formats/gif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "api/call_frame.h"
#include "image_test_support.h"
#include "rix.h"
#include "sound_test_support.h"
#include "test_support.h"

namespace rix::test {
namespace {

using Bytes = std::string;

// A movie read through the module: RGB frames of the screen's size.
struct Movie {
    // The first failure met by ReadGif, whether from opening, loading or closing. The other fields
    // hold what was read up to that point.
    Code error = NoError;
    int32_t width = 0, height = 0, frames = 0;
    double rate = 0;
    // One entry for each frame that loaded, packed without row padding. After a failed load there
    // are fewer entries than `frames` says.
    std::vector<Bytes> rgb;
    // Runs parallel to `rgb`: entry i is the reader's PalChanged flag just after frame i was
    // loaded.
    std::vector<bool> palChanged;
    std::array<uint8_t, 3> background{};  // red, green, blue
};

// Expands an 8-bit image through its palette. Palette entries lie blue, green, red, while the
// output is red, green, blue, so the three bytes are read backwards: index 5 starts at byte 15,
// and its red is byte 17. Rows are taken as packed, Width bytes each.
Bytes RgbOf(const Qimg &img)
{
    Bytes out(size_t(img.Width) * img.Height * 3, '\0');
    for (int64_t i = 0; i < int64_t{img.Width} * img.Height; ++i) {
        const uint8_t *e = img.Palette + 3 * img.Data[i];
        out[size_t(3 * i)] = char(e[2]);
        out[size_t(3 * i + 1)] = char(e[1]);
        out[size_t(3 * i + 2)] = char(e[0]);
    }
    return out;
}

// Reads a whole movie in playing order, which makes its frames the reference for the random access
// test too. A failure is returned in `error` rather than asserted, so the damage tests can judge
// it.
Movie ReadGif(const std::string &path, bool quick = false)
{
    Movie m;
    GifFile *gf = new GifFile{};
    m.error = Outcome([&] { GIFOpen(gf, path, quick); });
    // After a failed open the record is only deleted, without GIFClose. The tests on damaged files
    // thus also check that a failed open leaves nothing behind.
    if (m.error != NoError) {
        delete gf;
        return m;
    }
    m.width = gf->Width, m.height = gf->Height, m.frames = gf->Frames, m.rate = gf->FrameRate;
    // The background is an index into the global table, stored blue first. For index 4 the entry
    // is bytes 12 to 14, and c = 0 picks byte 14, the red. A negative index leaves the background
    // black.
    if (gf->Background >= 0)
        for (int c = 0; c < 3; ++c) m.background[size_t(c)] = gf->GlobalPal[3 * gf->Background + 2 - c];
    TestImg img;
    for (int32_t n = 1; n <= gf->Frames; ++n) {
        // Frame number 0 asks for the frame after the last one loaded, so the loop walks the movie
        // from its start.
        m.error = Outcome([&] { GIFLoad(gf, img.get(), 0, 1); });
        if (m.error != NoError) break;
        EXPECT_EQ(img->Bpp, 8);
        m.rgb.push_back(RgbOf(img.q));
        m.palChanged.push_back(gf->PalChanged);
    }
    // The file is closed even when a load failed, but an error from closing is reported only if
    // nothing went wrong before it.
    const Code closed = Outcome([&] { GIFClose(gf); });
    if (m.error == NoError) m.error = closed;
    delete gf;
    return m;
}

// ImageMagick's composed frames as RGBA.
std::vector<Bytes> Coalesced(const std::string &path, int32_t w, int32_t h)
{
    // The raw file holds the frames one after another with no header, so it can be cut by size
    // alone: a 40x30 frame takes 4800 bytes. A failed conversion gives an empty list, which the
    // callers catch by comparing the number of frames.
    const std::string raw = path + ".rgba";
    if (!RunTool("convert '" + path + "' -coalesce -depth 8 rgba:'" + raw + "'")) return {};
    const Bytes all = ReadFile(raw);
    const size_t size = size_t(w) * h * 4;
    std::vector<Bytes> frames;
    for (size_t at = 0; at + size <= all.size(); at += size) frames.push_back(all.substr(at, size));
    return frames;
}

// Pixels that differ: opaque pixels by colour; where ImageMagick leaves the
// canvas transparent (before the first frame draws, and what disposal to the
// background clears) RIX shows the background colour.
int64_t Differences(const Bytes &mine, const Bytes &rgba, const std::array<uint8_t, 3> &background)
{
    // The loop is bounded by the RGB frame alone. The RGBA frame must therefore have at least as
    // many pixels, which holds because the callers cut it with the width and height the reader
    // gave.
    int64_t n = 0;
    for (size_t p = 0; p * 3 < mine.size(); ++p) {
        const auto *t = reinterpret_cast<const uint8_t *>(rgba.data() + 4 * p);
        const auto *e = reinterpret_cast<const uint8_t *>(mine.data() + 3 * p);
        const uint8_t *want = t[3] == 0 ? background.data() : t;
        if (e[0] != want[0] || e[1] != want[1] || e[2] != want[2]) ++n;
    }
    return n;
}

// ------------------------------------------------------ the field's tools

struct ToolCase {
    // Used for the test's name and for its temporary folder, so it must keep to letters, digits
    // and underscores.
    const char *name;
    const char *tool;
    const char *make;  // shell commands; $O is the output file, $D a folder for inputs
};

class GifFromTools : public ::testing::TestWithParam<ToolCase> {};

// Lets an outside encoder write an animation, then compares each frame the reader composes with
// the one ImageMagick composes from the same file.
TEST_P(GifFromTools, FramesAreImageMagicksComposedFrames)
{
    const ToolCase &c = GetParam();
    if (!ToolAvailable(c.tool) || !ToolAvailable("convert")) GTEST_SKIP() << c.tool << " and convert are needed";
    ErrorScope scope;
    const std::string dir = TempPath(std::string("gif_") + c.name);
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out.gif";
    // O and D are set as shell variables in the same command line, so the commands in `make` can
    // use them. The && chain stops at the first step that fails, and the assertion then shows the
    // commands.
    ASSERT_TRUE(RunTool("cd '" + dir + "' && O='" + out + "' D='" + dir + "' && " + c.make)) << c.make;
    LeakCheck leaks;
    const Movie m = ReadGif(out);
    ASSERT_EQ(m.error, NoError) << ErrLastMessage();
    // A single frame would pass the comparison without testing composition at all.
    ASSERT_GT(m.frames, 1);
    const std::vector<Bytes> ref = Coalesced(out, m.width, m.height);
    // This has to stop the test on a mismatch, since the loop below indexes both lists with the
    // same number.
    ASSERT_EQ(ref.size(), size_t(m.frames));
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(Differences(m.rgb[i], ref[i], m.background), 0) << "frame " << i;
}

// Frames with moving shapes, mixed delays and disposal methods.
#define IM_FRAMES                                                                                                      \
  "convert -size 40x30 xc:white -delay 10 \\( +clone -fill red -draw 'rectangle 5,5 15,15' \\) -delay 25 "             \
  "\\( +clone -fill blue -draw 'rectangle 10,8 30,20' \\) -delay 7 \\( +clone -fill green -draw 'circle 20,15 "        \
  "20,10' \\) "

// Each row brings out another trait of the format: one shared palette, a palette per frame, local
// tables, transparency from optimising, interlaced images with offsets and mixed disposals. The
// gifsicle rows finish the convert command of IM_FRAMES with an intermediate file in $D and then
// rewrite it.
const ToolCase ToolCases[] = {
    {"ffmpeg_global_palette", "ffmpeg",
     "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=48x32:rate=10:duration=1 "
     "-vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' \"$O\""},
    {"ffmpeg_palette_per_frame", "ffmpeg",
     "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=48x32:rate=10:duration=0.8 "
     "-vf 'split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1' \"$O\""},
    {"imagemagick_local_palettes", "convert",
     "convert -delay 10 -size 40x30 gradient:red-blue -size 40x30 gradient:green-yellow -size 40x30 "
     "xc:purple -fill white -draw 'circle 20,15 20,5' -size 40x30 gradient:black-orange -loop 0 \"$O\""},
    {"imagemagick_transparency_optimised", "convert", IM_FRAMES "-layers Optimize \"$O\""},
    {"imagemagick_interlaced_disposals", "convert",
     "convert -delay 5 -dispose None -size 40x30 gradient:yellow-cyan -delay 20 -dispose Background -page +5+5 "
     "-size 10x10 xc:red -delay 7 -dispose Previous -page +20+10 -size 12x8 xc:blue -page +2+18 -size 6x6 "
     "xc:green -dispose None -page +30+2 -size 8x8 xc:magenta -interlace GIF -loop 0 \"$O\""},
    {"gifsicle_optimised", "gifsicle", IM_FRAMES "\"$D/in.gif\" && gifsicle -O3 \"$D/in.gif\" -o \"$O\""},
    {"gifsicle_disposal_previous", "gifsicle",
     IM_FRAMES "\"$D/in.gif\" && gifsicle -O2 --disposal=previous \"$D/in.gif\" -o \"$O\""},
};

INSTANTIATE_TEST_SUITE_P(Interop, GifFromTools, ::testing::ValuesIn(ToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------ stills

struct StillCase {
    const char *name;
    const char *make;  // $O is the output file
};

class GifStill : public ::testing::TestWithParam<StillCase> {};

// Goes through the public calls a host would use and compares the still with ImageMagick's picture
// of it.
TEST_P(GifStill, LoadsThroughRixImgLoadAsEightBits)
{
    if (!ToolAvailable("convert")) GTEST_SKIP() << "convert is needed";
    ErrorScope scope;
    const std::string out = TempPath(std::string("still_") + GetParam().name + ".gif");
    ASSERT_TRUE(RunTool(std::string("O='") + out + "' && " + GetParam().make));
    LeakCheck leaks;
    RixFile *file = RixFileOpen(out.c_str(), RIX_FALSE);
    ASSERT_NE(file, nullptr);
    Qimg *img = RixImgAlloc();
    ASSERT_EQ(RixImgLoad(img, file, 0), 0);
    EXPECT_EQ(img->Bpp, 8);
    EXPECT_EQ(img->BytesPP, 1);
    // The same file is read again through the reader itself, because Differences needs the
    // background colour for transparent pixels and the Qimg does not supply it here.
    const Movie m = ReadGif(out, true);
    ASSERT_EQ(m.frames, 1);
    const std::vector<Bytes> ref = Coalesced(out, img->Width, img->Height);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(Differences(RgbOf(*img), ref[0], m.background), 0);
    RixImgFree(img);
    RixFileClose(file);
}

// The interlaced still is 17 rows high, not a multiple of 8, so its passes have uneven lengths.
// The transparent one starts from an empty canvas, which leaves pixels to be judged by the
// background colour.
const StillCase StillCases[] = {
    {"gif87a", "convert -size 24x16 gradient:red-blue -colors 16 GIF87:\"$O\""},
    {"gif89a", "convert -size 24x16 gradient:green-white -colors 64 \"$O\""},
    {"interlaced", "convert -size 23x17 gradient:red-yellow -interlace GIF \"$O\""},
    {"transparent", "convert -size 24x16 xc:none -fill red -draw 'circle 12,8 12,2' \"$O\""},
    {"sixteen_colours", "convert -size 30x20 plasma:fractal -seed 5 -colors 16 \"$O\""},
};

INSTANTIATE_TEST_SUITE_P(Still, GifStill, ::testing::ValuesIn(StillCases),
                         [](const ::testing::TestParamInfo<StillCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------ files made here

// A GIF put together field by field, its images coded as literals only (a
// clear code before the table would widen the codes).
struct GifImage {
    // Position and size on the screen. An image may reach past the screen's edge; BuildGif writes
    // the numbers as they are.
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;  // in screen row order
    // Empty means that no local table is written and the image uses the global one.
    std::vector<std::array<uint8_t, 3>> local;
    bool interlaced = false;
    // Disposal 2 clears to the background and 3 restores what was there before. A transparent
    // index of -1 means none, and the delay counts hundredths of a second.
    int32_t disposal = 0, transparent = -1, delay = 10;
    // When false, the graphic control extension is left out, and with it the disposal, the
    // transparent index and the delay.
    bool control = true;
};

// The description BuildGif turns into a file. The tests fill it by position, as in {16, 12,
// Colours, 4}, so the order of the first four fields matters.
struct GifSpec {
    int32_t width = 0, height = 0;
    std::vector<std::array<uint8_t, 3>> global;
    int32_t background = 0;
    std::vector<GifImage> images;
    // The minimum code size byte written before the image data. The data itself is coded with at
    // most 8 bits, so 12 gives a byte that does not agree with its data.
    int32_t codeSize = 8;
};

// GIF stores its numbers low byte first: 300 is 0x012C and becomes 2C 01.
void Put16(Bytes &b, uint32_t v)
{
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

// The size field of a colour table, which stands for 2 << bits entries. Eight colours give 2,
// three give 1 (room for four), and two or fewer give 0. The field has three bits, so n must not
// exceed 256.
int32_t TableBits(size_t n)
{
    int32_t bits = 0;
    while ((size_t(2) << bits) < n) ++bits;
    return bits;
}

// The format knows only table sizes that are powers of two, so missing entries are filled with
// black: three colours are written as four entries, 12 bytes.
void PutTable(Bytes &b, const std::vector<std::array<uint8_t, 3>> &t)
{
    const size_t n = size_t(2) << TableBits(t.size());
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) b += char(i < t.size() ? t[i][size_t(c)] : 0);
}

// Codes pixels without ever using a string from the table, at a fixed width of m + 1 bits. Each
// value must be below 1 << m, and m must be at least 2, or the block length below would be zero.
Bytes LzwLiterals(const std::vector<uint8_t> &codes, int32_t m)
{
    const uint32_t clear = 1u << m, width = uint32_t(m) + 1;
    Bytes data;
    uint64_t bits = 0;
    int count = 0;
    // Codes are packed from the lowest bit up, and whole bytes leave as soon as they are full.
    // With m = 8, the codes 256 and 1 give the bytes 00 03, with two bits kept for the next code.
    auto put = [&](uint32_t code) {
        bits |= uint64_t{code} << count;
        count += int(width);
        while (count >= 8) data += char(bits & 0xFF), bits >>= 8, count -= 8;
    };
    // A decoder adds a string for each literal after the first and widens its codes once the table
    // reaches the next power of two. For m = 8 the free codes start at 258; after 254 literals the
    // next free one is 511, still within 9 bits, so the clear code must come now.
    const size_t block = (size_t(1) << m) - 2;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i % block == 0) put(clear);
        put(codes[i]);
    }
    put(clear + 1);
    // The last byte is filled up with zero bits; without it the end code could be cut.
    if (count > 0) data += char(bits & 0xFF);
    return data;
}

// Writes the parts in the order the format demands: screen descriptor, global table, then for each
// image its control extension, descriptor, local table and data, and the trailer last. Values are
// not checked, so that tests can build files that break the rules.
Bytes BuildGif(const GifSpec &s)
{
    Bytes b = "GIF89a";
    Put16(b, uint32_t(s.width));
    Put16(b, uint32_t(s.height));
    // Bit 7 says that a global table follows and the low three bits give its size. The eight
    // entries of Colours make 0xF2.
    b += char(s.global.empty() ? 0 : 0x80 | (7 << 4) | TableBits(s.global.size()));
    b += char(s.background);
    b += char(0);
    if (!s.global.empty()) PutTable(b, s.global);
    for (const GifImage &im : s.images) {
        if (im.control) {
            // Appending a literal stops at its first zero byte. These three bytes have none; the
            // zeros further down are appended as single characters for that reason.
            b += "\x21\xF9\x04";
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0, so disposal 3
            // without transparency is 0x0C.
            b += char((im.disposal << 2) | (im.transparent >= 0 ? 1 : 0));
            Put16(b, uint32_t(im.delay));
            b += char(im.transparent >= 0 ? im.transparent : 0);
            b += char(0);
        }
        b += char(0x2C);
        Put16(b, uint32_t(im.left));
        Put16(b, uint32_t(im.top));
        Put16(b, uint32_t(im.width));
        Put16(b, uint32_t(im.height));
        b += char((im.local.empty() ? 0 : 0x80 | TableBits(im.local.size())) | (im.interlaced ? 0x40 : 0));
        if (!im.local.empty()) PutTable(b, im.local);
        std::vector<uint8_t> coded = im.pixels;
        // Row r in the file is taken from the screen row GIFunInterlace_ names; with 11 rows, file
        // row 1 is screen row 8. As this borrows the function under test, the InterlacePasses test
        // checks it against a fixed list.
        if (im.interlaced)
            for (int32_t r = 0; r < im.height; ++r)
                std::copy_n(im.pixels.begin() + GIFunInterlace_(r, im.height) * im.width, im.width,
                            coded.begin() + r * im.width);
        b += char(s.codeSize);
        const Bytes data = LzwLiterals(coded, s.codeSize > 8 ? 8 : s.codeSize);
        // Image data travels in blocks of at most 255 bytes, each led by its length: 600 bytes
        // become 255, 255 and 90. The zero length after the loop ends the data.
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data.size() - at);
            b += char(n);
            b += data.substr(at, n);
        }
        b += char(0);
    }
    b += ';';
    return b;
}

// An image of one colour that otherwise keeps the defaults: no disposal, no transparency and a
// delay of 10.
GifImage Solid(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t index)
{
    GifImage im;
    im.left = left, im.top = top, im.width = w, im.height = h;
    im.pixels.assign(size_t(w) * h, index);
    return im;
}

// The global table shared by the tests. It has exactly eight entries, so PutTable adds no padding.
const std::vector<std::array<uint8_t, 3>> Colours = {{0, 0, 0},     {255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                                     {255, 255, 0}, {255, 255, 255}, {9, 9, 9},   {1, 2, 3}};

std::array<uint8_t, 3> Pixel(const Bytes &rgb, int32_t w, int32_t x, int32_t y)
{
    const size_t at = (size_t(y) * w + x) * 3;
    return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
}

std::string Write(const std::string &name, const Bytes &b)
{
    const std::string path = TempPath(name);
    WriteBytes(path, b);
    return path;
}

// A disposal acts when the following frame is composed, so each one is checked one frame after the
// image that asked for it.
TEST(GifCompose, DisposalToBackgroundAndToPrevious)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{16, 12, Colours, 4};
    s.images.push_back(Solid(0, 0, 16, 12, 1));  // red
    GifImage a = Solid(2, 2, 4, 4, 2);           // green, then the background
    a.disposal = 2;
    s.images.push_back(a);
    GifImage b = Solid(8, 2, 4, 4, 3);  // blue, then what was there before
    b.disposal = 3;
    s.images.push_back(b);
    // A small image in the bottom left corner. It is needed so that a frame follows the blue one
    // and shows its disposal, and it covers none of the pixels checked.
    s.images.push_back(Solid(0, 10, 2, 2, 5));
    const Movie m = ReadGif(Write("dispose.gif", BuildGif(s)));
    ASSERT_EQ(m.error, NoError);
    ASSERT_EQ(m.rgb.size(), 4u);
    const std::array<uint8_t, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    EXPECT_EQ(Pixel(m.rgb[1], 16, 3, 3), green);
    EXPECT_EQ(Pixel(m.rgb[2], 16, 3, 3), yellow);  // background index 4
    EXPECT_EQ(Pixel(m.rgb[2], 16, 9, 3), blue);
    EXPECT_EQ(Pixel(m.rgb[3], 16, 9, 3), red);  // restored
    EXPECT_EQ(Pixel(m.rgb[3], 16, 3, 3), yellow);
    EXPECT_EQ(Pixel(m.rgb[3], 16, 0, 0), red);
}

TEST(GifCompose, TransparencyLocalTablesAndPalChanged)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{12, 8, Colours, 0};
    s.images.push_back(Solid(0, 0, 12, 8, 1));
    GifImage t = Solid(0, 0, 12, 8, 2);
    for (int32_t x = 0; x < 12; x += 2) t.pixels[size_t(x)] = 7;  // transparent on row 0
    t.transparent = 7;
    s.images.push_back(t);
    // Frame 3 brings its own table whose index 1 is not red; frame 4 goes
    // back to the global table over part of the screen.
    GifImage local = Solid(4, 0, 4, 8, 1);
    // Index 1 is (40, 50, 60) here but red in the global table, so a reader that used the wrong
    // table would be seen.
    local.local = {{10, 20, 30}, {40, 50, 60}};
    s.images.push_back(local);
    s.images.push_back(Solid(0, 0, 2, 2, 3));
    const Movie m = ReadGif(Write("local.gif", BuildGif(s)));
    ASSERT_EQ(m.error, NoError);
    ASSERT_EQ(m.rgb.size(), 4u);
    const std::array<uint8_t, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, other{40, 50, 60};
    EXPECT_EQ(Pixel(m.rgb[1], 12, 0, 0), red);  // seen through
    EXPECT_EQ(Pixel(m.rgb[1], 12, 1, 0), green);
    EXPECT_EQ(Pixel(m.rgb[2], 12, 5, 3), other);
    EXPECT_EQ(Pixel(m.rgb[2], 12, 0, 0), red);
    EXPECT_EQ(Pixel(m.rgb[2], 12, 1, 1), green);
    EXPECT_EQ(Pixel(m.rgb[3], 12, 0, 0), blue);
    EXPECT_EQ(Pixel(m.rgb[3], 12, 5, 3), other);  // the local colour stays
    EXPECT_EQ(Pixel(m.rgb[3], 12, 11, 7), green);
    // Frame 1 sets the first palette and frame 2 stays with the same global table. Frame 3 brings
    // local colours. Frame 4 changes the palette again because the global blue has to appear
    // beside the local colour still on the screen.
    EXPECT_EQ(m.palChanged, (std::vector<bool>{true, false, true, true}));
}

TEST(GifCompose, InterlacedRowsArriveInScreenOrderAndFramesAreClipped)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{10, 11, Colours, 0};
    GifImage im = Solid(0, 0, 10, 11, 0);
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 10; ++x) im.pixels[size_t(y * 10 + x)] = uint8_t(y % 6);
    im.interlaced = true;
    s.images.push_back(im);
    // The image covers columns 7 to 12 and rows 8 to 13 of a 10x11 screen, so only columns 7 to 9
    // and rows 8 to 10 can be drawn. Below, (9,10) is the last visible pixel and (6,10) lies just
    // left of the image.
    s.images.push_back(Solid(7, 8, 6, 6, 5));  // partly off the screen
    const Movie m = ReadGif(Write("interlaced.gif", BuildGif(s)));
    ASSERT_EQ(m.error, NoError);
    ASSERT_EQ(m.rgb.size(), 2u);
    for (int32_t y = 0; y < 11; ++y) EXPECT_EQ(Pixel(m.rgb[0], 10, 3, y), Colours[size_t(y % 6)]) << y;
    EXPECT_EQ(Pixel(m.rgb[1], 10, 9, 10), Colours[5]);
    EXPECT_EQ(Pixel(m.rgb[1], 10, 6, 10), Colours[10 % 6]);
}

TEST(GifInfo, FrameRateFromTheDelaysAndQuickMode)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{8, 8, Colours, 0};
    for (int i = 0; i < 10; ++i) s.images.push_back(Solid(0, 0, 8, 8, uint8_t(i % 6)));
    const std::string path = Write("rate.gif", BuildGif(s));
    FmtInfo info{};
    // With true the whole file is counted; with false, further down, the count stops at 1. The
    // rate is 100 / 10 = 10 in both cases.
    EXPECT_EQ(Outcome([&] { GIFInfo(path, info, true); }), NoError);
    EXPECT_EQ(info.FrameCount, 10);
    EXPECT_DOUBLE_EQ(info.FrameRate, 10.0);
    EXPECT_STREQ(info.VideoCodec, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
    EXPECT_EQ(Outcome([&] { GIFInfo(path, info, false); }), NoError);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_DOUBLE_EQ(info.FrameRate, 10.0);
    // Only the first image's delay changes. The other nine stay at 10, so a rate of 33 shows that
    // the first delay alone decides when the flag is false.
    s.images[0].delay = 3;
    const std::string odd = Write("rate3.gif", BuildGif(s));
    EXPECT_EQ(Outcome([&] { GIFInfo(odd, info, false); }), NoError);
    EXPECT_DOUBLE_EQ(info.FrameRate, 33.0);  // 100 div 3
}

TEST(GifInfo, AnUnchangedFileIsScannedOnce)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{8, 8, Colours, 0};
    for (int i = 0; i < 3; ++i) s.images.push_back(Solid(0, 0, 8, 8, uint8_t(i)));
    const std::string path = Write("cache.gif", BuildGif(s));
    // The counter runs on across tests, so only its growth from here is compared.
    const int64_t before = GIFScanCount_();
    EXPECT_EQ(ReadGif(path).frames, 3);
    EXPECT_EQ(ReadGif(path).frames, 3);
    EXPECT_EQ(GIFScanCount_(), before + 1);
    // The content stays the same; the newer modification time alone must make the reader scan the
    // file again.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const Movie again = ReadGif(path);
    EXPECT_EQ(GIFScanCount_(), before + 2);
    EXPECT_EQ(again.rgb.size(), 3u);
}

TEST(GifAccess, SpritesAreComposedFromTheFirstFrame)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{16, 8, Colours, 0};
    s.images.push_back(Solid(0, 0, 16, 8, 1));
    // Eight 3x3 images wander over the first one, which alone fills the screen. A later frame is
    // right only if the frames before it were drawn too.
    for (int i = 1; i < 9; ++i) s.images.push_back(Solid(i, i % 4, 3, 3, uint8_t(2 + i % 4)));
    const std::string path = Write("sprites.gif", BuildGif(s));
    const Movie all = ReadGif(path);
    ASSERT_EQ(all.rgb.size(), 9u);
    GifFile *gf = new GifFile{};
    ASSERT_EQ(Outcome([&] { GIFOpen(gf, path, false); }), NoError);
    EXPECT_TRUE(gf->Sprites);
    TestImg img;
    // The order goes into the middle, back, to the same frame again, further back, and then
    // forward across a gap to the last frame.
    for (int32_t n : {8, 5, 5, 2, 9}) {
        ASSERT_EQ(Outcome([&] { GIFLoad(gf, img.get(), n, 1); }), NoError) << n;
        EXPECT_EQ(RgbOf(img.q), all.rgb[size_t(n - 1)]) << n;
    }
    // Frame 10 of 9 is refused as a bad number, while asking for the next frame after the ninth is
    // the end of the movie, a different detail of the same category.
    EXPECT_EQ(Outcome([&] { GIFLoad(gf, img.get(), 10, 1); }), (Code{12, 1}));
    EXPECT_EQ(Outcome([&] { GIFLoadNext(gf, img.get()); }), (Code{12, 7}));
    EXPECT_EQ(ErrLastMessage(), "End of movie reached.");
    EXPECT_EQ(Outcome([&] { GIFClose(gf); }), NoError);
    delete gf;
}

// ------------------------------------------------------ the LZW decoder

TEST(GifLzw, StringJustDefinedAndBadCodes)
{
    GifLzwTable *t = new GifLzwTable{};
    uint8_t out[16] = {};
    // Minimum code size 2: clear, 0, 6 (the string being defined), end.
    const uint8_t kwk[] = {0x84, 0x0B};
    // Read in threes from the low bit, the two bytes give the codes 4, 0, 6 and 5. Code 6 is the
    // first free one and is used before it is complete: it stands for the previous string plus its
    // own first pixel, 0 0, which makes three pixels in all.
    EXPECT_EQ(GIFLzwDecode_(kwk, 2, out, 8, *t), 3);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out), 3), Bytes(3, '\0'));
    // Clear, 0, 7: a code not in the table.
    const uint8_t beyond[] = {0xC4, 0x0B};
    // The same bytes but for one bit, which turns the 6 into 7. With 6 the next code to be
    // defined, 7 can have no meaning yet.
    EXPECT_EQ(GIFLzwDecode_(beyond, 2, out, 8, *t), -1);
    EXPECT_EQ(GIFLzwDecode_(kwk, 12, out, 8, *t), -1);
    // The output ends at its capacity, the data early: what was decoded stays.
    EXPECT_EQ(GIFLzwDecode_(kwk, 2, out, 2, *t), 2);
    // One byte holds the clear code, one literal and two spare bits, so a single pixel comes out
    // and the missing end code is no error.
    EXPECT_EQ(GIFLzwDecode_(std::span<const uint8_t>(kwk, 1), 2, out, 8, *t), 1);
    delete t;
}

TEST(GifLzw, InterlacePasses)
{
    std::vector<int32_t> rows;
    for (int32_t n = 0; n < 10; ++n) rows.push_back(GIFunInterlace_(n, 10));
    // The passes are rows 0 and 8, then 4, then 2 and 6, then the odd rows.
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

// ------------------------------------------------------ damaged files

GifSpec TwoFrames()
{
    // The base for the damaged files: a red screen with a green 6x4 image at (2,2). The second
    // image is the one most of the damages alter.
    GifSpec s{12, 8, Colours, 0};
    s.images.push_back(Solid(0, 0, 12, 8, 1));
    s.images.push_back(Solid(2, 2, 6, 4, 2));
    return s;
}

TEST(GifDamaged, TruncatedDataKeepsWhatWasDecoded)
{
    ErrorScope scope;
    LeakCheck leaks;
    Bytes b = BuildGif(TwoFrames());
    // Cut the second image in its data: its first row or so is drawn.
    const size_t second = b.rfind(char(0x2C));
    // Keeps the descriptor's 10 bytes, the code size, the block length and 4 bytes of data. Those
    // 32 bits hold three whole codes of 9 bits: the clear code and two green pixels.
    b.resize(second + 10 + 1 + 1 + 4);
    const Movie m = ReadGif(Write("cut.gif", b));
    ASSERT_EQ(m.error, NoError) << ErrLastMessage();
    ASSERT_EQ(m.rgb.size(), 2u);
    EXPECT_EQ(Pixel(m.rgb[1], 12, 2, 2), Colours[2]);
    EXPECT_EQ(Pixel(m.rgb[1], 12, 7, 5), Colours[1]);  // not decoded: as before
}

struct Damage {
    const char *name;
    std::function<Bytes()> make;
    // `load` is the first failure among the frames and counts only when the file opens.
    Code open, load;
};

class GifDamagedCase : public ::testing::TestWithParam<Damage> {};

TEST_P(GifDamagedCase, GivesTheErrorWithoutLeaks)
{
    ErrorScope scope;
    LeakCheck leaks;
    const Damage &d = GetParam();
    const std::string path = Write(std::string("damaged_") + d.name + ".gif", d.make());
    GifFile *gf = new GifFile{};
    EXPECT_EQ(Outcome([&] { GIFOpen(gf, path, false); }), d.open) << ErrLastMessage();
    if (d.open == NoError) {
        TestImg img;
        Code load = NoError;
        // The frames are loaded in turn up to the first failure, so intact frames before the
        // damaged one must still load.
        for (int32_t n = 1; n <= gf->Frames && load == NoError; ++n)
            load = Outcome([&] { GIFLoad(gf, img.get(), n, 1); });
        EXPECT_EQ(load, d.load) << ErrLastMessage();
        EXPECT_EQ(Outcome([&] { GIFClose(gf); }), NoError);
    }
    delete gf;
}

// Some damages must be found on opening and others only when the frame is loaded. The cut at 20
// bytes, for example, leaves 7 of the 24 bytes of the global table, since the header and the
// screen descriptor take 13.
const Damage Damages[] = {
    {"signature", [] { return Bytes("GIF90a") + BuildGif(TwoFrames()).substr(6); }, {7, 2}, NoError},
    {"short_header", [] { return Bytes("GIF8"); }, {7, 2}, NoError},
    {"global_table_past_the_end", [] { return BuildGif(TwoFrames()).substr(0, 20); }, {7, 4}, NoError},
    {"huge_screen_in_a_small_file",
     [] {
         // The screen claims more than four billion pixels in a file of a few dozen bytes, and
         // must be refused on opening.
         GifSpec s{65535, 65535, {{0, 0, 0}, {1, 1, 1}}, 0};
         s.images.push_back(Solid(0, 0, 2, 2, 1));
         return BuildGif(s);
     },
     {7, 4},
     NoError},
    {"code_beyond_the_table",
     [] {
         GifSpec s{4, 4, Colours, 0};
         s.images.push_back(Solid(0, 0, 4, 4, 1));
         Bytes b = BuildGif(s);
         // Skips the 10 bytes of the descriptor, the code size and the block length. Searching
         // from the end works only while no later byte happens to be 0x2C.
         const size_t data = b.rfind(char(0x2C)) + 10 + 1 + 1;
         // The low 9 bits of 00 01 03 are 256, the clear code, and the next 9 are 3 << 7 = 384.
         // Right after a clear only literals and the two special codes exist.
         b[data] = char(0x00), b[data + 1] = char(0x01);  // clear, then 0x180
         b[data + 2] = char(0x03);
         return b;
     },
     NoError,
     {7, 3}},
    {"code_size_above_twelve",
     [] {
         GifSpec s = TwoFrames();
         s.codeSize = 12;
         return BuildGif(s);
     },
     NoError,
     {7, 3}},
    {"frame_off_the_screen",
     [] {
         GifSpec s = TwoFrames();
         // Wholly outside the 12 pixel wide screen. This is an error, unlike an image that is
         // partly outside, which is clipped.
         s.images[1].left = 40;
         return BuildGif(s);
     },
     NoError,
     {7, 4}},
    {"local_table_past_the_end",
     [] {
         GifSpec s = TwoFrames();
         s.images[1].local = Colours;
         Bytes b = BuildGif(s);
         // Leaves 4 of the local table's 24 bytes after the descriptor.
         return b.substr(0, b.rfind(char(0x2C)) + 14);
     },
     {7, 4},
     NoError},
    {"no_data_after_the_descriptor",
     [] {
         Bytes b = BuildGif(TwoFrames());
         return b.substr(0, b.rfind(char(0x2C)) + 10);
     },
     NoError,
     {7, 9}},
};

INSTANTIATE_TEST_SUITE_P(Gif, GifDamagedCase, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST(GifDamagedAnyByte, TruncatedAndFlippedFilesFailOnlyInTheirCategories)
{
    ErrorScope scope;
    LeakCheck leaks;
    GifSpec s{20, 12, Colours, 2};
    s.images.push_back(Solid(0, 0, 20, 12, 1));
    // Local table, interlace, transparency and both disposals are all present, so that a random
    // change can hit any of those parts.
    GifImage a = Solid(3, 2, 8, 6, 2);
    a.disposal = 3;
    a.local = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    s.images.push_back(a);
    GifImage b = Solid(5, 5, 10, 5, 3);
    b.interlaced = true;
    b.transparent = 0;
    b.disposal = 2;
    s.images.push_back(b);
    s.images.push_back(Solid(0, 0, 4, 4, 4));
    const Bytes good = BuildGif(s);
    // The fixed seed gives the same 400 files on each run, so the number in a failure message
    // leads back to the same damage.
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
        Bytes d = good;
        // Every third file is cut at a random length, possibly to nothing. The others get three
        // random bits flipped.
        if (i % 3 == 0)
            d.resize(rng() % d.size());
        else
            for (int k = 0; k < 3; ++k) d[rng() % d.size()] ^= char(1 << (rng() % 8));
        const Movie m = ReadGif(Write("flipped.gif", d));
        // Damage may go unnoticed or be reported, but only in category 7, which the damaged files
        // above give, or 12, which the frame requests give.
        EXPECT_TRUE(m.error == NoError || m.error.first == 7 || m.error.first == 12)
            << i << ": " << m.error.first << "," << m.error.second;
    }
}

// ------------------------------------------------------ fuzz corpus

TEST(GifFuzzCorpus, LoadsWithoutLeaks)
{
    ErrorScope scope;
    LeakCheck leaks;
    const int files = ForEachCorpusFile("gif", ".gif", [](const std::string &path, const std::string &file) {
        SCOPED_TRACE(file);
        const auto m = ReadGif(path);
        EXPECT_TRUE(m.error == NoError || m.error.first == 7 || m.error.first == 12);
    });
    // A negative count means that there is no corpus and skips the test; a corpus folder without
    // files is a failure.
    if (files < 0) GTEST_SKIP() << "no corpus";
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace rix::test
