// RixGetFileInfo over every readable format: one file of each, made by the
// field's tools where they write the format (ImageMagick, FFmpeg) and by our
// own writers for FLIC, VOZ and Bayer raw, and the fields the record gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rix.h"
#include "test_support.h"

namespace rix::test {
namespace {

// Makes small media files in a temporary directory, asks RixGetFileInfo about them and compares
// the returned record with expected values. Picture supplies the pixels; they reach a file either
// through a PPM source handed to convert or through the library's own create, set pixels, save and
// close calls. The sound and test clips come from ffmpeg's generators. A table row carries a
// callable that makes its file and the values to expect, and one loop runs the rows in turn. A
// second test writes three numbered stills and compares the sequence answer with the single-file
// answer.
constexpr int32_t W = 48, H = 32;

// A picture of W x H at 24 bits: a gradient with some texture.
std::vector<uint8_t> Picture(int32_t frame)
{
    std::vector<uint8_t> px(size_t(W) * H * 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t *p = &px[(size_t(y) * W + x) * 3];
            // Only the first channel depends on the frame, and the cast wraps it modulo 256: x =
            // 47 in frame 3 gives 235 + 27 = 262, stored as 6. The other two peak at 217 and 189
            // and do not wrap.
            p[0] = uint8_t(x * 5 + frame * 9), p[1] = uint8_t(y * 7), p[2] = uint8_t((x ^ y) * 3);
        }
    return px;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete on
    // return. Binary mode keeps newline bytes in pixel data from being translated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes frames through the exports (FLIC and VOZ have no tool of the field
// that writes them).
bool WriteMovie(const std::string &path, int32_t frames, int32_t bpp)
{
    RixFile *f = RixFileCreate(path.c_str(), W, H, bpp, 10, RIX_NOVALUE, RIX_NOVALUE, RIX_NOVALUE);
    if (!f) return false;
    Qimg *img = RixImgAlloc();
    // A failed allocation skips the loop but still reaches the close below, so the file handle is
    // not leaked.
    bool ok = img != nullptr;
    // 8-bit frames: indices into a grey palette (blue, green, red, 0).
    std::vector<uint8_t> grey(1024);
    // Entry i starts at byte 4 * i, so level 200 fills bytes 800 to 802 and byte 803 keeps its
    // initial zero.
    for (int32_t i = 0; i < 256; ++i) grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = uint8_t(i);
    for (int32_t i = 0; ok && i < frames; ++i) {
        std::vector<uint8_t> px = Picture(i);
        if (bpp == 8) {
            // Packs the middle channel to the front in place. The read index 3k + 1 is always
            // ahead of the write index k, so no value is overwritten before it is used. That
            // channel does not depend on the frame, so the 8-bit frames are identical and must
            // still be counted one by one.
            for (size_t k = 0; k < px.size() / 3; ++k) px[k] = px[3 * k + 1];
            px.resize(px.size() / 3);
        }
        RixImgSetPixels(img, W, H, bpp, px.data(), bpp == 8 ? grey.data() : nullptr);
        ok = RixImgSave(img, f) == 0;
    }
    RixImgFree(img);
    RixFileClose(f);
    return ok;
}

// A Bayer raw file: 512 sites a row, then the 1024-byte trailer.
bool WriteBayer(const std::string &path)
{
    // One byte per site, 196608 in all, although the table expects the record to report 24 bits
    // per pixel.
    std::vector<uint8_t> b(size_t(512) * 384, 100);
    std::vector<uint8_t> trailer(1024, 0);
    trailer[0] = uint8_t(RIX_BAY_CODE_A[0]), trailer[1] = uint8_t(RIX_BAY_CODE_A[1]);
    // Copies five characters without the terminator into bytes 3 to 7; byte 2 stays zero.
    std::memcpy(&trailer[3], "BAY 2", 5);
    trailer[8] = 1, trailer[11] = 3;
    b.insert(b.end(), trailer.begin(), trailer.end());
    WriteFile(path, std::string(b.begin(), b.end()));
    return true;
}

// The record is packed: its doubles are compared by value, not bound by
// reference where they stand.
double Value(double v)
{
    return v;
}

bool Run(const std::string &cmd)
{
    // Zero means that the shell ran and the command succeeded; a tool that fails or cannot be
    // found gives another value.
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Expected picture fields. A rate of 0 marks a still without duration, and an empty codec means
// that the name only has to be non-empty.
struct Video {
    int32_t width, height, bits, frames;
    double rate;
    const char *codec;
};
struct Audio {
    int32_t rate, channels, bits;
    double seconds;
    const char *codec;
};

// One table row. It is an aggregate, so a row may leave off its tail: audio is then false and the
// codec pointer in a is null, which is why a is read only when audio is set.
struct InfoCase {
    const char *file;
    const char *tool;  // needed to make it ("" for our own writers)
    std::function<bool(const std::string &src, const std::string &path)> make;
    const char *format;
    bool video;
    Video v;
    bool audio;
    Audio a;
};

// The returned callable holds its own copy of the options, because the argument is usually a
// temporary that is gone by the time the row is run.
std::function<bool(const std::string &, const std::string &)> Convert(const std::string &options)
{
    return [options](const std::string &src, const std::string &path) {
        // No space is put between the options and the quoted path, so "BMP3:" becomes a format
        // prefix of the file name. Options that are flags must therefore end with a space, as
        // "-colors 64 " does.
        return Run("convert '" + src + "' -type TrueColor -depth 8 " + options + "'" + path + "'");
    };
}

std::function<bool(const std::string &, const std::string &)> Ffmpeg(const std::string &options)
{
    return [options](const std::string &, const std::string &path) {
        // The -y flag overwrites a file left by an earlier run instead of refusing, and -nostdin
        // keeps ffmpeg from waiting for input.
        return Run("ffmpeg -nostdin -v error -y " + options + " '" + path + "'");
    };
}

// Both inputs end with a space because further options are appended directly. Cut to 0.4 s, 25
// frames a second give the 10 frames expected below.
const std::string Testsrc = "-f lavfi -i testsrc=size=64x48:rate=25 ";
const std::string Sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.4 ";

TEST(FileInfo, EveryReadableFormatIsDescribed)
{
    // The skip leaves the whole test, so if either tool is absent the rows made by our own writers
    // are not run either.
    for (const char *tool : {"convert", "ffmpeg"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::string dir = TempPath("file_info");
    std::filesystem::create_directories(dir);
    const std::string src = dir + "/src.ppm";
    {
        const std::vector<uint8_t> px = Picture(0);
        std::string ppm = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
        // The picture is blue, green, red; PPM is red, green, blue.
        for (size_t i = 0; i < px.size(); i += 3) ppm += {char(px[i + 2]), char(px[i + 1]), char(px[i])};
        WriteFile(src, ppm);
    }
    const Video still24{W, H, 24, 1, 0, "Uncompressed, full frames"};
    // The two mp2 streams name different standards because of their rates: 22050 Hz belongs to the
    // MPEG-2 low sampling frequencies, while resampling to 44100 Hz gives MPEG-1.
    const InfoCase table[] = {
        {"a.bmp", "convert", Convert("BMP3:"), "BMP/DIB, Windows Device Independent Bitmap", true, still24},
        {"a.tga", "convert", Convert(""), "TGA, Truevision Targa", true, still24},
        {"a.pcx", "convert", Convert(""), "PCX, Zsoft Paintbrush", true, {W, H, 24, 1, 0, "Run Length Encoding (RLE)"}},
        {"a.gif",
         "convert",
         Convert("-colors 64 "),
         "GIF, Graphics Interchange Format",
         true,
         {W, H, 8, 1, 0, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"}},
        {"a.jpg",
         "convert",
         Convert(""),
         "JPEG, Joint Photographic Experts Group",
         true,
         {W, H, 24, 1, 0, "JFIF 1.02"}},
        {"a.png",
         "convert",
         Convert("PNG24:"),
         "PNG, Portable Network Graphics",
         true,
         {W, H, 24, 1, 0, "Deflate compression (modified LZ77)"}},
        {"a.tif",
         "convert",
         Convert("-compress none "),
         "TIFF, Tagged Image File Format",
         true,
         {W, H, 24, 1, 0, "Uncompressed"}},
        {"a.sgi",
         "convert",
         Convert(""),
         "RGB, Silicon Graphics Image",
         true,
         {W, H, 24, 1, 0, "Run Length Encoding (RLE)"}},
        {"a.ras", "convert", Convert(""), "RAS, Sun Raster Image", true, still24},
        {"a.ppm", "convert", Convert(""), "PNM, Portable Image", true, {W, H, 24, 1, 0, "Binary encoded"}},
        {"a.xpm", "convert", Convert("-colors 16 "), "XPM, X PixMap", true, still24},
        {"a.bay",
         "",
         [](const std::string &, const std::string &p) { return WriteBayer(p); },
         // The frame rate of a Bayer file is its exposure (1/125 s here).
         "BAY, Bayer Image",
         true,
         {512, 384, 24, 1, 125, ""}},
        {"a.flc",
         "",
         [](const std::string &, const std::string &p) { return WriteMovie(p, 3, 8); },
         "FLIC/FLIC-Pro, Autodesk",
         true,
         {W, H, 8, 3, 10, ""}},
        {"a.voz",
         "",
         [](const std::string &, const std::string &p) { return WriteMovie(p, 3, 24); },
         "VOZ, High quality Audio Video",
         true,
         {W, H, 24, 3, 10, ""}},
        {"a.avi",
         "ffmpeg",
         Ffmpeg(Testsrc + Sine + "-t 0.4 -c:v mjpeg -c:a pcm_s16le -shortest"),
         "AVI, Windows Audio Video Interleaved",
         true,
         {64, 48, 24, 10, 25, "(MJPG) Motion JPEG"},
         true,
         {22050, 1, 16, 0.4, "(#1) PCM, uncompressed"}},
        {"a.mpg",
         "ffmpeg",
         Ffmpeg(Testsrc + Sine + "-t 0.4 -c:v mpeg1video -c:a mp2 -shortest"),
         "MPEG, Moving Pictures Experts Group",
         true,
         {64, 48, 24, 10, 25, "MPEG-1"},
         true,
         {22050, 1, 16, 0.4, "MPEG-2 LSF, Layer-II"}},
        {"a.mp2",
         "ffmpeg",
         Ffmpeg(Sine + "-ar 44100 -c:a mp2"),
         "MPEG, Moving Pictures Experts Group",
         false,
         {},
         true,
         {44100, 1, 16, 0.4, "MPEG-1, Layer-II"}},
        {"a.wav",
         "ffmpeg",
         Ffmpeg(Sine + "-c:a pcm_s16le"),
         "WAV, Windows Wave Sound",
         false,
         {},
         true,
         {22050, 1, 16, 0.4, "(#1) PCM, uncompressed"}},
        {"a.ogg",
         "ffmpeg",
         Ffmpeg(Sine + "-c:a libvorbis"),
         "OGG, Ogg Vorbis Audio",
         false,
         {},
         true,
         {22050, 1, 16, 0.4, "Ogg Vorbis audio codec"}},
    };
    for (const InfoCase &c : table) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        ASSERT_TRUE(c.make(src, path)) << "cannot make " << c.file;
        RixFileInfo info;
        // Filled with a non-zero pattern so that a field the call fails to set shows up, above all
        // those expected to be 0 when a file has no picture or no sound.
        std::memset(&info, 0x5A, sizeof info);
        RixGetFileInfo(path.c_str(), &info, RIX_FALSE);
        // The call's result is taken from the error record, and a non-zero status ends the test
        // before any field is compared.
        RixErrorRec e;
        RixGetLastError(&e);
        ASSERT_EQ(e.Status, 0) << e.Category << "," << e.Detail;
        EXPECT_STREQ(info.Name, path.c_str());
        EXPECT_STREQ(info.FormatName, c.format);
        EXPECT_EQ(Value(info.FileSize), double(std::filesystem::file_size(path)));
        EXPECT_EQ(info.HasVideo, c.video ? RIX_TRUE : RIX_FALSE);
        EXPECT_EQ(info.HasAudio, c.audio ? RIX_TRUE : RIX_FALSE);
        if (c.video) {
            EXPECT_EQ(info.VideoReadable, RIX_TRUE);
            EXPECT_EQ(info.Width, c.v.width);
            EXPECT_EQ(info.Height, c.v.height);
            EXPECT_EQ(info.BitsPerPixel, c.v.bits);
            // Rounds up to whole bytes: 8 bits give 1 and 24 give 3.
            EXPECT_EQ(info.BytesPerPixel, (c.v.bits + 7) / 8);
            EXPECT_EQ(info.FrameCount, c.v.frames);
            EXPECT_NEAR(info.FrameRate, c.v.rate, 0.01);
            // The test on the rate avoids dividing by zero for stills; the FLIC row gives 3 / 10 =
            // 0.3 s.
            EXPECT_NEAR(info.Duration, c.v.rate > 0 ? c.v.frames / c.v.rate : 0, 0.01);
            // This is the size of the unpacked frames, not of the stored data: the AVI row gives
            // 64 * 48 * 3 * 10 = 92160.
            EXPECT_EQ(Value(info.VideoBytes), double(c.v.width) * c.v.height * info.BytesPerPixel * c.v.frames);
            if (*c.v.codec) {
                EXPECT_STREQ(info.VideoCodec, c.v.codec);
            }
            EXPECT_NE(info.VideoCodec[0], 0) << "every format names how its pictures are stored";
        } else {
            EXPECT_EQ(info.Width, 0);
            EXPECT_EQ(info.FrameCount, 0);
        }
        if (c.audio) {
            EXPECT_EQ(info.AudioReadable, RIX_TRUE);
            EXPECT_EQ(info.SampleRate, c.a.rate);
            EXPECT_EQ(info.Channels, c.a.channels);
            EXPECT_EQ(info.BitsPerSample, c.a.bits);
            EXPECT_EQ(info.BlockAlign, c.a.channels * c.a.bits / 8);
            // Frame-based coders round the length up to whole frames.
            EXPECT_NEAR(info.SndDuration, c.a.seconds, 0.06);
            // Ties two fields of the record together, hence the tight tolerance. The 0.06 above
            // has to admit an extra Layer II frame, 1152 / 22050 = 0.052 s.
            EXPECT_NEAR(info.SndDuration, double(info.SampleCount) / c.a.rate, 1e-6);
            EXPECT_EQ(Value(info.SndBytes), double(info.SampleCount) * info.BlockAlign);
            EXPECT_STREQ(info.AudioCodec, c.a.codec);
        } else {
            EXPECT_EQ(info.SampleCount, 0);
            EXPECT_EQ(info.SampleRate, 0);
        }
    }
}

// A numbered still: the whole sequence, or the one file.
TEST(FileInfo, ANumberedStillDescribesItsSequenceWhenAsked)
{
    // A directory of its own keeps other numbered files out of the sequence being counted.
    const std::string dir = TempPath("file_info_seq");
    std::filesystem::create_directories(dir);
    uintmax_t bytes = 0;
    for (int32_t i = 1; i <= 3; ++i) {
        const std::string name = dir + "/s000" + std::to_string(i) + ".bmp";
        Qimg *img = RixImgAlloc();
        const std::vector<uint8_t> px = Picture(i);
        RixImgSetPixels(img, W, H, 24, px.data(), nullptr);
        RixFile *f = RixFileCreate(name.c_str(), W, H, 24, 0, RIX_NOVALUE, RIX_NOVALUE, RIX_NOVALUE);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RixImgSave(img, f), 0);
        // Closed before its size is taken, so that the sum covers the finished file.
        RixFileClose(f);
        RixImgFree(img);
        bytes += std::filesystem::file_size(name);
    }
    const std::string first = dir + "/s0001.bmp";
    RixFileInfo all{}, one{};
    // Both calls name the same first file and differ only in the flag: with it the record covers
    // three frames and the summed sizes, without it one frame and that file's size.
    RixGetFileInfo(first.c_str(), &all, RIX_TRUE);
    RixGetFileInfo(first.c_str(), &one, RIX_FALSE);
    EXPECT_EQ(all.FrameCount, 3);
    EXPECT_EQ(Value(all.FileSize), double(bytes));
    EXPECT_EQ(one.FrameCount, 1);
    EXPECT_EQ(Value(one.FileSize), double(std::filesystem::file_size(first)));
}

}  // namespace
}  // namespace rix::test
