// FLIC files: the header and chunks written, frames read back, files RIX
// writes decoded by FFmpeg's FLIC decoder, chunk kinds of other writers,
// random access, damaged files, and the movie-layer row.
#include "formats/flc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "engine/universal_file.h"
#include "image_test_support.h"
#include "sound_test_support.h"
#include "test_support.h"

namespace rix::test {
namespace {

using Bytes = std::string;

// One 8-bit picture: width * height palette indices in rows without padding, and the 256 palette
// entries in the byte order of img->Palette, because WriteFlic and ReadFlic copy the 768 bytes
// across unchanged.
struct Frame {
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> palette;  // blue, green, red
};

uint16_t U16(const Bytes &b, size_t at)
{
    // Both bytes pass through uint8_t because char may be signed: 0xAF would otherwise widen to a
    // negative int and spoil the high bits. The caller has to keep at + 1 inside the string.
    return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t U32(const Bytes &b, size_t at)
{
    // The high word is widened to 32 bits before the shift; shifted as an int, a word of 0x8000 or
    // more would run into the sign bit.
    return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16);
}
void Put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(Bytes &b, size_t at, uint32_t v)
{
    // Put16 keeps just the low 16 bits of its argument, so v can be passed whole here.
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// Palettes that differ by seed, with components wrapping at 256: entry 0 is 0, 255, 0 for seed 0
// and 40, 6, 91 for seed 1. Many components have low bits set, so the cut to 6 bits in FLI files
// shows in a comparison.
std::array<uint8_t, 768> RampPalette(int seed)
{
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = uint8_t(i * 3 + seed * 40);
        p[3 * i + 1] = uint8_t(255 - i + seed * 7);
        p[3 * i + 2] = uint8_t(i ^ (seed * 91));
    }
    return p;
}

// Frames of moving shapes over a gradient, with some rows left unchanged.
std::vector<Frame> MovingFrames(int32_t w, int32_t h, int32_t count, bool paletteChanges)
{
    std::vector<Frame> frames;
    for (int32_t f = 0; f < count; ++f) {
        Frame fr;
        fr.pixels.resize(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The gradient stays within 0 to 63, apart from the values of the shapes drawn
                // over it (100 to 115, and 200 upwards).
                uint8_t v = uint8_t((x / 4 + y / 3) & 0x3F);
                // The block is 12 columns wide and moves 3 to the right per frame, so frame 2 has
                // it in columns 6 to 17. Rows 0 to 4 lie above it and give the difference coder
                // rows to skip.
                if (x >= f * 3 && x < f * 3 + 12 && y >= 5 && y < 20) v = uint8_t(200 + f);
                // Single columns seven apart move by one pixel per frame, which gives many short
                // changes in a row beside the long runs of the block.
                if (y > h / 2 && x % 7 == f % 7) v = uint8_t(100 + (y & 15));
                fr.pixels[size_t(y) * w + x] = v;
            }
        // With palette changes, f / 2 gives a new palette at every second frame: frames 0 to 4 use
        // seeds 0, 0, 1, 1, 2. Both the changed and the unchanged case therefore occur in one
        // movie.
        fr.palette = RampPalette(paletteChanges ? f / 2 : 0);
        frames.push_back(fr);
    }
    return frames;
}

std::vector<Frame> RandomFrames(int32_t w, int32_t h, int32_t count)
{
    // The fixed seed makes the noise the same in each run, so a failure can be repeated. Bytes
    // like these hold hardly any runs, which makes run coding larger than a plain copy.
    std::mt19937 rng(7);
    std::vector<Frame> frames;
    for (int32_t f = 0; f < count; ++f) {
        Frame fr;
        fr.pixels.resize(size_t(w) * h);
        for (auto &p : fr.pixels) p = uint8_t(rng());
        fr.palette = RampPalette(1);
        frames.push_back(fr);
    }
    return frames;
}

// Writes the frames through the module; returns the name created.
std::string WriteFlic(const std::string &name, int32_t w, int32_t h, const std::vector<Frame> &frames, double rate)
{
    FlcFile ff{};
    std::string created;
    // EXPECT is used and not ASSERT because the function returns a value, and a fatal gtest
    // assertion needs a void function.
    EXPECT_EQ(Outcome([&] { FLCCreate(&ff, name, rate); }), NoError);
    for (const Frame &fr : frames) {
        TestImg img(w, h, 8);
        // The 8-bit image is filled as one block of w * h bytes, which relies on its rows having
        // no padding, odd widths included.
        std::memcpy(img->Data, fr.pixels.data(), fr.pixels.size());
        std::memcpy(img->Palette, fr.palette.data(), 768);
        EXPECT_EQ(Outcome([&] { FLCSave(&ff, img.get()); }), NoError) << ErrLastMessage();
    }
    // The name is read back from the record after the saves, since it can differ from the one
    // asked for: a 320x200 movie created as clip.flc ends up as clip.fli.
    created = ff.FileName;
    EXPECT_EQ(Outcome([&] { FLCClose(&ff); }), NoError) << ErrLastMessage();
    return created;
}

// Reads every frame of a FLIC file through the module.
struct Read {
    // The first error met, from the open, a load or the close. When it is set, frames holds the
    // frames read before the failure.
    Code error = NoError;
    FlcFile ff{};
    std::vector<Frame> frames;
    std::vector<bool> palChanged;
};

// Opens the file, loads its frames in sequence and closes it again, also after a load that failed.
// The damaged-file tests rely on that, since their LeakCheck would otherwise count what the open
// file holds.
Read ReadFlic(const std::string &path)
{
    Read r;
    r.error = Outcome([&] { FLCOpen(&r.ff, path); });
    // A failed open is not followed by a close, so FLCOpen has to release whatever it took before
    // it failed.
    if (r.error != NoError) return r;
    TestImg img;
    for (int32_t n = 1; n <= r.ff.Frames; ++n) {
        // Frame number 0 asks for the next frame in sequence; FlcAccess passes explicit numbers
        // from 1 instead.
        r.error = Outcome([&] { FLCLoad(&r.ff, img.get(), 0, 1); });
        if (r.error != NoError) break;
        Frame fr;
        fr.pixels.assign(img->Data, img->Data + img.bytes());
        std::memcpy(fr.palette.data(), img->Palette, 768);
        r.frames.push_back(fr);
        r.palChanged.push_back(r.ff.PalChanged);
    }
    // The close works on a copy so that r.ff still shows the header values. Its file is closed by
    // then, so the returned record is for looking at and not for further calls.
    FlcFile copy = r.ff;
    const Code closed = Outcome([&] { FLCClose(&copy); });
    // A load error takes precedence over the result of the close, as it is the one the
    // damaged-file cases name.
    if (r.error == NoError) r.error = closed;
    return r;
}

// The palette as the file stores it: 6 bits in FLI files.
std::array<uint8_t, 768> Stored(const std::array<uint8_t, 768> &p, bool fli)
{
    // The reader gives a 6-bit component back multiplied by 4, which equals clearing the two low
    // bits: 43 is stored as 10 and comes back as 40, and 255 comes back as 252.
    std::array<uint8_t, 768> s = p;
    if (fli)
        for (auto &c : s) c = uint8_t(c & 0xFC);
    return s;
}

// The chunk types of each frame chunk after the header.
std::vector<std::vector<uint16_t>> ChunkTypes(const Bytes &b)
{
    std::vector<std::vector<uint16_t>> frames;
    // Walks the file by the size field at the start of each frame chunk. A frame header is 16
    // bytes, with the size at 0, the type at 4 and the number of subchunks at 6. Subchunks are
    // followed without bounds checks, so this is for well-formed files.
    size_t at = FlcHeaderSize;
    while (at + 16 <= b.size()) {
        const uint32_t size = U32(b, at);
        // Chunks of another type, such as a prefix chunk, are stepped over and leave no entry in
        // the result.
        if (U16(b, at + 4) == FlcFrameType) {
            std::vector<uint16_t> types;
            size_t c = at + 16;
            for (int k = 0; k < U16(b, at + 6); ++k) {
                types.push_back(U16(b, c + 4));
                c += U32(b, c);
            }
            frames.push_back(types);
        }
        // A size of zero would leave the offset where it is and loop forever.
        if (size == 0) break;
        at += size;
    }
    return frames;
}

// Offset of the image chunk's data in frame chunk number k (0-based).
size_t ImageChunkData(const Bytes &b, int k)
{
    size_t at = FlcHeaderSize;
    // Steps over k chunks of whatever type, so a prefix chunk would count here, unlike in
    // ChunkTypes.
    for (int i = 0; i < k; ++i) at += U32(b, at);
    size_t c = at + 16;
    for (int s = 0; s < U16(b, at + 6); ++s) {
        const uint16_t type = U16(b, c + 4);
        // The first subchunk that is not a palette is taken as the image; 6 skips its size and
        // type fields.
        if (type != flcColor256 && type != flcColor64) return c + 6;
        c += U32(b, c);
    }
    // Zero means that the frame holds nothing but palettes. It cannot be mistaken for a real
    // offset, as that position lies in the file header.
    return 0;
}

// ------------------------------------------------------ written, read back

struct WriteCase {
    // Used for the test name and for the file name, so it must be unique and made of letters,
    // digits and underscores.
    const char *name;
    int32_t width, height, frames;
    bool random, paletteChanges;
    double rate;
};

class FlcWritten : public ::testing::TestWithParam<WriteCase> {};

// Checks one movie three ways: the header fields, the frames as the module reads them back, and
// the same frames as FFmpeg decodes them. The outside decoder is what catches an error that the
// writer and the reader share.
TEST_P(FlcWritten, ReadsBackAndFFmpegDecodesTheSameFrames)
{
    const WriteCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    const auto frames = c.random ? RandomFrames(c.width, c.height, c.frames)
                                 : MovingFrames(c.width, c.height, c.frames, c.paletteChanges);
    const std::string path = WriteFlic(TempPath(std::string(c.name) + ".flc"), c.width, c.height, frames, c.rate);
    // The picture size alone selects the kind of file: 320x200 gives FLI with 6-bit palettes,
    // other sizes give FLC with 8-bit ones. The name passed in ends in .flc in both cases.
    const bool fli = c.width == 320 && c.height == 200;
    EXPECT_EQ(std::filesystem::path(path).extension().string(), fli ? ".fli" : ".flc");
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), size_t(FlcHeaderSize));
    // The size field covers the whole file, ring frame included, while the frame count below
    // leaves the ring frame out.
    EXPECT_EQ(U32(file, 0), file.size());
    EXPECT_EQ(U16(file, 4), fli ? FlcMagicFli : FlcMagicFlc);
    EXPECT_EQ(U16(file, 6), c.frames);

    const Read r = ReadFlic(path);
    ASSERT_EQ(r.error, NoError) << ErrLastMessage();
    ASSERT_EQ(r.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // Comparing inside EXPECT_TRUE keeps pixel data out of the failure message, which then
        // names just the frame.
        EXPECT_TRUE(r.frames[i].pixels == frames[i].pixels) << "frame " << i;
        EXPECT_TRUE(r.frames[i].palette == Stored(frames[i].palette, fli)) << "frame " << i;
        // A palette chunk where the palette changed, and only there.
        const bool changed = i == 0 || frames[i].palette != frames[i - 1].palette;
        EXPECT_EQ(r.palChanged[i], changed) << "frame " << i;
    }

    // The skip comes after the module's own checks, so those still run on a machine without the
    // tool.
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const std::string raw = path + ".rgb";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"));
    const Bytes rgb = ReadFile(raw);
    const size_t frameSize = size_t(c.width) * c.height * 3;
    // FFmpeg shows the ring frame too: one frame more, the first again.
    ASSERT_TRUE(rgb.size() == frameSize * frames.size() || rgb.size() == frameSize * (frames.size() + 1))
        << rgb.size() / frameSize << " frames";
    for (size_t i = 0; i < rgb.size() / frameSize; ++i) {
        // The modulo maps the ring frame to the first one: with 4 frames, picture 4 is compared
        // with frame 0. The frames read back are used, not the source frames, because their
        // palette already has the precision the file stores.
        const Frame &mine = r.frames[i % frames.size()];
        int64_t differ = 0;
        for (size_t p = 0; p < mine.pixels.size(); ++p) {
            // The palette holds blue, green, red and FFmpeg delivers red, green, blue, hence the
            // crossed indices in the comparison. Differing pixels are counted so that a bad frame
            // gives one failure and not thousands.
            const uint8_t *e = mine.palette.data() + 3 * mine.pixels[p];
            const auto *t = reinterpret_cast<const uint8_t *>(rgb.data() + i * frameSize + 3 * p);
            // FFmpeg widens 6-bit components by repeating their top bits;
            // the stored 6 bits are compared.
            const int shift = fli ? 2 : 0;
            if ((t[0] >> shift) != (e[2] >> shift) || (t[1] >> shift) != (e[1] >> shift) ||
                (t[2] >> shift) != (e[0] >> shift))
                ++differ;
        }
        EXPECT_EQ(differ, 0) << "frame " << i;
    }
}

// The cases cover FLI and FLC with a fixed and a changing palette, noise that cannot be run-coded,
// and an odd width in a picture only 7 rows high.
const WriteCase WriteCases[] = {
    {"fli_320x200", 320, 200, 4, false, false, 12.5}, {"fli_palette_changes", 320, 200, 5, false, true, 10},
    {"flc_64x48", 64, 48, 6, false, false, 25},       {"flc_palette_changes", 64, 48, 6, false, true, 25},
    {"flc_random_copy", 40, 30, 3, true, false, 15},  {"flc_odd_101x7", 101, 7, 4, false, true, 30},
};

// The case's name replaces gtest's running number in the test name.
INSTANTIATE_TEST_SUITE_P(Flc, FlcWritten, ::testing::ValuesIn(WriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ the header

TEST(FlcHeader, FliAtTwelveAndAHalfFramesPerSecond)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = WriteFlic(TempPath("clip.flc"), 320, 200, MovingFrames(320, 200, 2, false), 12.5);
    EXPECT_EQ(path, TempPath("clip.fli"));
    const Bytes b = ReadFile(path);
    EXPECT_EQ(U16(b, 4), 0xAF11);
    // FLI counts the frame delay in 1/70 second, and 5.6 is rounded to the nearest whole tick and
    // not cut to 5.
    EXPECT_EQ(U32(b, 16), 6u);  // 70 / 12.5 = 5.6
    EXPECT_EQ(U16(b, 12), 8);
    EXPECT_EQ(U16(b, 14), 3);
    EXPECT_EQ(U16(b, 38), 1);
    EXPECT_EQ(U16(b, 40), 1);
    // Offsets 80 and 84 hold the positions of the first and second frame. The first follows the
    // 128-byte header, and adding that frame's own size field, read at 128, gives the second.
    EXPECT_EQ(U32(b, 80), 128u);
    EXPECT_EQ(U32(b, 84), 128u + U32(b, 128));
    // The palette chunk stands before the picture, and the first frame is run-coded because it has
    // no previous frame to differ from.
    EXPECT_EQ(ChunkTypes(b)[0], (std::vector<uint16_t>{flcColor64, flcByteRun}));
    FmtInfo info{};
    EXPECT_EQ(Outcome([&] { FLCInfo(path, info); }), NoError);
    // The rate comes back from the rounded delay, given to one decimal, so the 12.5 passed to the
    // writer does not survive.
    EXPECT_DOUBLE_EQ(info.FrameRate, 11.7);  // 70 / 6 = 11.67
    EXPECT_EQ(info.FrameCount, 2);
    EXPECT_STREQ(info.VideoCodec, "RLE + pixel difference from previous frame");
}

TEST(FlcHeader, FlcAtTwentyFiveFramesPerSecond)
{
    ErrorScope scope;
    LeakCheck leaks;
    // Three copies of one frame, so that the second, the third and the ring frame have no change
    // to code.
    std::vector<Frame> same(3, MovingFrames(640, 480, 1, false)[0]);
    const std::string path = WriteFlic(TempPath("same.flc"), 640, 480, same, 25);
    const Bytes b = ReadFile(path);
    EXPECT_EQ(U16(b, 4), 0xAF12);
    // FLC counts the delay in milliseconds: 1000 / 25 = 40.
    EXPECT_EQ(U32(b, 16), 40u);
    EXPECT_EQ(U16(b, 6), 3);
    // Three identical frames: BYTE_RUN, then empty differences, and the ring
    // frame that is empty too.
    const auto types = ChunkTypes(b);
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0], (std::vector<uint16_t>{flcColor256, flcByteRun}));
    for (int k = 1; k < 4; ++k) {
        // An unchanged frame still gets an image chunk, though no palette chunk, and the byte-wise
        // DELTA_FLI kind is used in FLC files too.
        EXPECT_EQ(types[size_t(k)], (std::vector<uint16_t>{flcDeltaFli}));
        const size_t d = ImageChunkData(b, k);
        // {0, 0}: no rows skipped, none coded (FFmpeg refuses a start row
        // at the height).
        EXPECT_EQ(U16(b, d), 0) << k;
        EXPECT_EQ(U16(b, d + 2), 0) << k;
    }
    FmtInfo info{};
    EXPECT_EQ(Outcome([&] { FLCInfo(path, info); }), NoError);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25.0);
    if (ToolAvailable("ffmpeg")) {
        // Every frame, the ring frame included, decodes without an error.
        const std::string raw = path + ".rgb";
        EXPECT_TRUE(RunTool("ffmpeg -v error -xerror -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"));
        // Four pictures come out of three saved frames, as the ring frame is shown as well. With
        // -xerror a decoding error makes the tool fail instead of passing over it.
        EXPECT_EQ(ReadFile(raw).size(), size_t(640) * 480 * 3 * 4);
    }
    EXPECT_EQ(info.Width, 640);
    EXPECT_EQ(info.Height, 480);
}

TEST(FlcCoding, RandomFrameIsStoredUncompressed)
{
    ErrorScope scope;
    const std::string path = WriteFlic(TempPath("noise.flc"), 32, 16, RandomFrames(32, 16, 2), 10);
    const auto types = ChunkTypes(ReadFile(path));
    // Two frames and the ring frame. The image chunk follows the palette, so back() picks it
    // whether or not a palette chunk is present.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].back(), flcFliCopy);
    EXPECT_EQ(types[1].back(), flcFliCopy);
}

TEST(FlcCoding, LongRunIsCodedAsRunsOf127)
{
    std::vector<uint8_t> prev(300 * 4, 1), cur = prev;
    // Pixels 600 to 899 are row 2 of four rows of 300, so the whole row changes to one value and
    // its neighbours stay as they were.
    std::fill(cur.begin() + 600, cur.begin() + 900, uint8_t(9));  // row 2
    std::vector<uint8_t> out(4096);
    const int64_t n = FLICmpsDiff_(cur.data(), prev.data(), 300, 4, out.data());
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[0] | (out[1] << 8), 2);  // two rows skipped
    EXPECT_EQ(out[2] | (out[3] << 8), 1);  // one row coded
    // The row starts with its packet count, 3, and each packet is a skip, a count and a value. A
    // negative count is a run: 127 + 127 + 46 = 300 pixels. That makes 1 + 3 * 3 = 10 bytes, from
    // offset 4 to 13.
    const std::vector<uint8_t> row(out.begin() + 4, out.begin() + 14);
    EXPECT_EQ(row, (std::vector<uint8_t>{3, 0, uint8_t(-127), 9, 0, uint8_t(-127), 9, 0, uint8_t(-46), 9}));
}

TEST(FlcCoding, RowsNeedingMorePacketsThanAByteHoldsGoUncompressed)
{
    // Every third pixel changed: one packet per change, 400 in the row.
    const int32_t w = 1200;
    std::vector<uint8_t> prev(size_t(w) * 2, 0), cur = prev;
    // Two unchanged pixels lie between changes, and the expected result rests on their not being
    // joined into one packet. A count byte ends at 255, so 400 packets do not fit.
    for (int32_t x = 0; x < w; x += 3) cur[size_t(x)] = 5;
    // FLICmpsDiff_ is given no size for its output, so the caller must provide enough room: 8896
    // bytes here for a frame of 2400.
    std::vector<uint8_t> out(size_t(w) * 4 + 4096);
    // A result of -1 says that the frame cannot be coded as a difference, which leaves the caller
    // to store it another way.
    EXPECT_EQ(FLICmpsDiff_(cur.data(), prev.data(), w, 2, out.data()), -1);
}

// ------------------------------------------------------ other writers' files

// A FLIC file put together chunk by chunk.
Bytes Chunk(uint16_t type, const Bytes &data)
{
    Bytes c(6, '\0');
    // The size includes the 6 header bytes and no pad byte is added: "stamp" gives 11, and the
    // chunk after it starts at an odd offset.
    Put32(c, 0, uint32_t(6 + data.size()));
    Put16(c, 4, type);
    return c + data;
}
Bytes FrameChunk(const std::vector<Bytes> &subchunks, uint16_t type = FlcFrameType)
{
    Bytes body;
    for (const Bytes &s : subchunks) body += s;
    Bytes f(16, '\0');
    Put32(f, 0, uint32_t(16 + body.size()));
    Put16(f, 4, type);
    // The count must match the subchunks joined above, because a reader finds the end of the list
    // by it. The remaining 8 header bytes stay zero.
    Put16(f, 6, uint32_t(subchunks.size()));
    return f + body;
}
Bytes FlicFile(uint16_t magic, int32_t w, int32_t h, int32_t frames, const std::vector<Bytes> &chunks)
{
    // Fields not set below stay zero. That includes the frame offsets at 80 and 84, so the reader
    // has to find the first frame without them.
    Bytes b(FlcHeaderSize, '\0');
    Put16(b, 4, magic);
    Put16(b, 6, uint32_t(frames));
    Put16(b, 8, uint32_t(w));
    Put16(b, 10, uint32_t(h));
    Put16(b, 12, 8);
    Put32(b, 16, 50);
    for (const Bytes &c : chunks) b += c;
    // Written last, when the chunks are in place and the total is known.
    Put32(b, 0, uint32_t(b.size()));
    return b;
}

// Bytes of a literal, zeros included.
template <size_t N>
Bytes B(const char (&s)[N])
{
    // The length is passed because a constructor taking just the pointer would stop at the first
    // zero byte; N - 1 leaves out the terminator.
    return Bytes(s, N - 1);
}

Bytes Palette256()
{
    // The bytes are a packet count of 1, as a word, then a skip of 0 and an entry count of 0,
    // which stands for 256 as a byte cannot hold that number.
    Bytes p = B("\x01\x00\x00\x00");  // one packet of 256 entries
    p.resize(4 + 768);
    for (int i = 0; i < 768; ++i) p[size_t(4 + i)] = char(i / 3 * (i % 3 + 1));
    return p;
}

// Reads a file with features the module's writer does not produce in these tests: a prefix chunk,
// word-wise differences, a cleared frame, an unknown chunk kind and palette packets that touch a
// few entries.
TEST(FlcOtherWriters, PrefixChunkBlackDeltaFlcAndPalettePackets)
{
    ErrorScope scope;
    LeakCheck leaks;
    const int32_t w = 6, h = 4;
    // The first picture holds 1 to 24 in reading order, so a pixel that lands in the wrong place
    // shows.
    Bytes copy(size_t(w) * h, '\0');
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = char(i + 1);
    // DELTA_FLC: skip one row, then row 1 with a word run and a word copy,
    // and row 3 after a skip with its last pixel set.
    Bytes flc;
    auto w16 = [&](uint32_t v) { flc += char(v & 0xFF), flc += char(v >> 8); };
    // Rows 1 and 3 count as coded. The skip words and the last-pixel word belong to the row that
    // follows them and are not counted.
    w16(2);                // coded rows
    // A word with both top bits set is a negative row skip: 0xFFFF is -1, one row.
    w16(0xFFFF);           // skip 1 row
    w16(2);                // 2 packets
    flc += B("\x01\xFF");  // skip 1, repeat the next word once
    flc += B("\x07\x08");
    flc += B("\x00\x01");  // skip 0, copy 1 word
    flc += B("\x09\x0A");
    w16(0xFFFF);         // skip row 2
    // The top bits 10 mark a last-pixel word, whose low byte is the value; this kind works in
    // pairs of pixels.
    w16(0x8000 | 0x33);  // last pixel of row 3
    w16(0);              // no packets
    // Palette packets: skip 2 entries, set 2.
    Bytes pal = B("\x01\x00\x02\x02");
    pal += B("\x10\x20\x30\x01\x02\x03");
    // Five chunks but a frame count of 4, as the prefix chunk is not a frame. The last frame has
    // no image chunk, so it keeps the black picture, and its chunk of kind 18 has to be skipped by
    // its size.
    const Bytes file =
        FlicFile(FlcMagicFlc, w, h, 4,
                 {FrameChunk({Bytes(6, '\0')}, 0xF100),  // a prefix chunk
                  FrameChunk({Chunk(flcColor256, Palette256()), Chunk(flcFliCopy, copy)}),
                  FrameChunk({Chunk(flcDeltaFlc, flc), Chunk(flcColor256, pal)}), FrameChunk({Chunk(flcBlack, "")}),
                  FrameChunk({Chunk(18, "stamp"), Chunk(flcColor64, B("\x01\x00\x00\x01\x3F\x00\x01"))})});
    const std::string path = TempPath("other.flc");
    WriteBytes(path, file);
    const Read r = ReadFlic(path);
    ASSERT_EQ(r.error, NoError) << ErrLastMessage();
    ASSERT_EQ(r.frames.size(), 4u);
    EXPECT_EQ(Bytes(r.frames[0].pixels.begin(), r.frames[0].pixels.end()), copy);
    Bytes second = copy;
    // Row 1 begins at index 6. After a skip of 1, the repeated word fills pixels 1 and 2 with 7
    // and 8, and the copied word fills pixels 3 and 4 with 9 and 10.
    second[size_t(w) + 1] = 7, second[size_t(w) + 2] = 8, second[size_t(w) + 3] = 9, second[size_t(w) + 4] = 10;
    second[size_t(3 * w + w - 1)] = 0x33;
    EXPECT_EQ(Bytes(r.frames[1].pixels.begin(), r.frames[1].pixels.end()), second);
    // The file stores red, green, blue as 10 20 30, so in memory byte 6, the blue of entry 2, is
    // 0x30.
    EXPECT_EQ(r.frames[1].palette[6], 0x30);  // entry 2: blue, green, red
    EXPECT_EQ(r.frames[1].palette[8], 0x10);
    EXPECT_EQ(r.frames[1].palette[9], 0x03);
    EXPECT_EQ(r.frames[2].pixels, std::vector<uint8_t>(size_t(w) * h, 0));
    EXPECT_EQ(r.frames[3].palette[2], 0x3F * 4);  // COLOR_64 widened
    // A black frame clears the pixels and leaves the palette alone.
    EXPECT_FALSE(r.palChanged[2]);
    EXPECT_TRUE(r.palChanged[3]);
}

// ------------------------------------------------------------ random access

TEST(FlcAccess, AnyOrderGivesTheFramesInOrder)
{
    ErrorScope scope;
    LeakCheck leaks;
    const auto frames = MovingFrames(48, 32, 7, true);
    const std::string path = WriteFlic(TempPath("access.flc"), 48, 32, frames, 20);
    FlcFile ff{};
    ASSERT_EQ(Outcome([&] { FLCOpen(&ff, path); }), NoError);
    TestImg img;
    // The order takes in a jump forward, steps back, the same frame twice and the last frame.
    // Frames can be stored as differences, so a wrong starting picture would show in the pixels.
    for (int32_t n : {3, 1, 5, 5, 7, 2, 6}) {
        ASSERT_EQ(Outcome([&] { FLCLoad(&ff, img.get(), n, 1); }), NoError) << n;
        EXPECT_EQ(ff.FramesDecoded, n);
        EXPECT_EQ(std::memcmp(img->Data, frames[size_t(n - 1)].pixels.data(), frames[0].pixels.size()), 0) << n;
        EXPECT_EQ(std::memcmp(img->Palette, frames[size_t(n - 1)].palette.data(), 768), 0) << n;
    }
    EXPECT_EQ(Outcome([&] { FLCLoad(&ff, img.get(), 8, 1); }), (Code{12, 1}));
    // The refused number leaves the file usable. Loading the last frame here also sets up the next
    // call, which then runs off the end.
    EXPECT_EQ(Outcome([&] { FLCLoad(&ff, img.get(), 7, 1); }), NoError);
    // Running past the end in sequence has its own category, 17, apart from the 12 given for a
    // frame number out of range.
    EXPECT_EQ(Outcome([&] { FLCLoadNext(&ff, img.get()); }), (Code{17, 1}));
    EXPECT_EQ(ErrLastMessage(), "End of FLIC movie reached.");
    EXPECT_EQ(Outcome([&] { FLCClose(&ff); }), NoError);
}

// ------------------------------------------------------------ writer errors

TEST(FlcWriterErrors, FramesOfAnotherSizeOrDepthAreRefused)
{
    ErrorScope scope;
    LeakCheck leaks;
    FlcFile ff{};
    ASSERT_EQ(Outcome([&] { FLCCreate(&ff, TempPath("mixed.flc"), 10); }), NoError);
    TestImg deep(16, 16, 24);
    EXPECT_EQ(Outcome([&] { FLCSave(&ff, deep.get()); }), (Code{7, 2}));
    // A refused first frame must not start the movie, otherwise its size would bind the frames
    // that follow.
    EXPECT_FALSE(ff.Started);
    TestImg first(16, 16, 8, 3), other(17, 16, 8, 3);
    EXPECT_EQ(Outcome([&] { FLCSave(&ff, first.get()); }), NoError);
    EXPECT_EQ(Outcome([&] { FLCSave(&ff, other.get()); }), (Code{7, 2}));
    EXPECT_EQ(ErrLastMessage(), "Invalid image format.");
    EXPECT_EQ(Outcome([&] { FLCClose(&ff); }), NoError);
    // The refused 17-pixel frame left nothing behind: the closed file is valid and holds the one
    // good frame.
    const Read r = ReadFlic(TempPath("mixed.flc"));
    EXPECT_EQ(r.error, NoError);
    EXPECT_EQ(r.frames.size(), 1u);
}

// ------------------------------------------------------------ damaged files

struct Damage {
    const char *name;
    // Changes a copy of the good file in place and may shorten it.
    std::function<void(Bytes &)> apply;
    // Category and detail expected from ReadFlic, whether the open or a later load reports them.
    Code error;
};

Bytes GoodFile()
{
    // Written once, by the first test that asks, and handed out by value so that each damage
    // starts from intact bytes.
    static const Bytes good = [] {
        const std::string p = WriteFlic(TempPath("good.flc"), 24, 10, MovingFrames(24, 10, 3, true), 10);
        return ReadFile(p);
    }();
    return good;
}

class FlcDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(FlcDamaged, GivesTheErrorWithoutLeaks)
{
    ErrorScope scope;
    LeakCheck leaks;
    Bytes b = GoodFile();
    GetParam().apply(b);
    const std::string path = TempPath(std::string("damaged_") + GetParam().name + ".flc");
    WriteBytes(path, b);
    const Read r = ReadFlic(path);
    EXPECT_EQ(r.error, GetParam().error) << ErrLastMessage();
}

// The first frame's size field lies here, and its first subchunk, the palette, starts 16 bytes
// further on.
const size_t Frame1 = FlcHeaderSize;
// Two errors are told apart: {7, 2} for a header or a frame layout that does not fit the file, and
// {12, 3} for a frame whose contents do not decode.
const Damage Damages[] = {
    {"magic", [](Bytes &b) { Put16(b, 4, 0xAF13); }, {7, 2}},
    {"short_header", [](Bytes &b) { b.resize(100); }, {7, 2}},
    {"frame_past_the_end", [](Bytes &b) { Put32(b, Frame1, uint32_t(b.size())); }, {7, 2}},
    {"frame_smaller_than_header", [](Bytes &b) { Put32(b, Frame1, 8); }, {7, 2}},
    {"subchunk_smaller_than_header", [](Bytes &b) { Put32(b, Frame1 + 16, 3); }, {12, 3}},
    {"subchunk_past_frame", [](Bytes &b) { Put32(b, Frame1 + 16, 100000); }, {12, 3}},
    {"byte_run_past_row",
     [](Bytes &b) {
         // The data starts with row 0's packet count, so d + 1 is the count byte of its first
         // packet.
         const size_t d = ImageChunkData(b, 0);
         b[d + 1] = char(100);  // a run of 100 in a row of 24
     },
     {12, 3}},
    {"byte_run_cut",
     [](Bytes &b) {
         const size_t d = ImageChunkData(b, 0);
         const size_t chunk = d - 6;
         // The size counts the 6-byte header, hence 8 for two bytes of data.
         Put32(b, chunk, 8);  // two bytes of data: the rows are not covered
     },
     {12, 3}},
    {"delta_past_frame",
     [](Bytes &b) {
         const size_t d = ImageChunkData(b, 1);
         Put16(b, d, 9);  // start at row 9 of 10 and code more rows
         // 9 + 5 = 14 rows would be needed where the picture has 10.
         Put16(b, d + 2, 5);
     },
     {12, 3}},
    {"truncated", [](Bytes &b) { b.resize(b.size() / 2); }, {7, 2}},
    {"more_frames_than_stored", [](Bytes &b) { Put16(b, 6, 9); }, {7, 2}},
    {"huge_size_in_a_small_file", [](Bytes &b) { Put16(b, 8, 65535), Put16(b, 10, 65535); }, {7, 2}},
};

INSTANTIATE_TEST_SUITE_P(Flc, FlcDamaged, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST(FlcDamagedAnyByte, TruncatedAndFlippedFilesFailOnlyInTheirCategories)
{
    ErrorScope scope;
    LeakCheck leaks;
    const Bytes good = GoodFile();
    // Fixed seed, so the files are the same in each run. A round depends on the draws before it,
    // so repeating round i means running the earlier ones too.
    std::mt19937 rng(11);
    const std::string path = TempPath("flipped.flc");
    for (int i = 0; i < 300; ++i) {
        Bytes b = good;
        // A third of the rounds cut the file, possibly to nothing; the others flip up to four bits
        // anywhere, header included.
        if (i % 3 == 0)
            b.resize(rng() % b.size());
        else
            for (int k = 0; k < 4; ++k) b[rng() % b.size()] ^= char(1 << (rng() % 8));
        WriteBytes(path, b);
        const Read r = ReadFlic(path);
        // NoError is allowed because a flipped bit may change just a pixel or a colour and leave
        // the file well formed.
        EXPECT_TRUE(r.error == NoError || r.error.first == 7 || r.error.first == 12 || r.error.first == 17)
            << i << ": " << r.error.first << "," << r.error.second;
    }
}

// ------------------------------------------------------------ movie layer

TEST(FlcMovieLayer, UniversalLayerDescribesAndReadsTheFile)
{
    ErrorScope scope;
    LeakCheck leaks;
    const auto frames = MovingFrames(40, 24, 5, false);
    const std::string path = WriteFlic(TempPath("uni.flc"), 40, 24, frames, 25);
    UniFileInfo info{};
    ASSERT_TRUE(UniInfo(path, info, 1, false));
    EXPECT_EQ(info.Fmt, fidFLC);
    EXPECT_EQ(info.Kind, ukMovie);
    // The count leaves out the ring frame that the file also holds.
    EXPECT_EQ(info.FrameCount, 5);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25.0);
    UniFile uf{};
    ASSERT_EQ(Outcome([&] { UniOpen(uf, info); }), NoError);
    TestImg img;
    for (int32_t n = 1; n <= 5; ++n) {
        ASSERT_EQ(Outcome([&] { UniImgLoad(uf, img.get(), n, 2); }), NoError);
        EXPECT_EQ(std::memcmp(img->Data, frames[size_t(n - 1)].pixels.data(), frames[0].pixels.size()), 0);
    }
    EXPECT_EQ(Outcome([&] { UniClose(uf); }), NoError);
    // A FLIC file under another extension is found by its content.
    const std::string renamed = TempPath("uni_renamed.bmp");
    // Overwriting is allowed so that a copy left by an earlier run does not make this call fail.
    std::filesystem::copy_file(path, renamed, std::filesystem::copy_options::overwrite_existing);
    UniFileInfo probed{};
    ASSERT_TRUE(UniInfo(renamed, probed, 1, false));
    EXPECT_EQ(probed.Fmt, fidFLC);
}

TEST(FlcMovieLayer, WritesEightBitFramesOnly)
{
    ErrorScope scope;
    LeakCheck leaks;
    UniFile uf{};
    const std::string path = TempPath("deep.flc");
    ASSERT_EQ(Outcome([&] { UniCreate(uf, path); }), NoError);
    TestImg img(32, 20, 24);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 32; ++x) PutRgb(img.q, x, y, {x * 8, y * 12, 100});
    // The writer takes 8-bit frames only; a conversion brings frames to the
    // depth of the format's row first.
    EXPECT_EQ(Outcome([&] { UniImgSave(uf, img.get()); }), (Code{7, 2}));
    // Closing has to succeed even though no frame was accepted, after which the same path can be
    // created again.
    ASSERT_EQ(Outcome([&] { UniClose(uf); }), NoError);
    ASSERT_EQ(Outcome([&] { UniCreate(uf, path); }), NoError);
    TestImg img8;
    ASSERT_EQ(Outcome([&] { ImgConvBpp(img.get(), img8.get(), 8); }), NoError);
    // The three frames are identical, yet each must count as a frame of its own when the file is
    // read back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Outcome([&] { UniImgSave(uf, img8.get()); }), NoError) << ErrLastMessage();
    ASSERT_EQ(Outcome([&] { UniClose(uf); }), NoError);
    const Read r = ReadFlic(path);
    ASSERT_EQ(r.error, NoError);
    EXPECT_EQ(r.frames.size(), 3u);
}

// ------------------------------------------------------------ fuzz corpus

TEST(FlcFuzzCorpus, LoadsWithoutLeaks)
{
    ErrorScope scope;
    LeakCheck leaks;
    // A negative result means that there is no corpus and skips the test; a corpus without a
    // matching file fails it.
    const int files = ForEachCorpusFile("flc", ".flc", [](const std::string &path, const std::string &file) {
        SCOPED_TRACE(file);
        const auto r = ReadFlic(path);
        // The same categories as for the flipped files above: broken input may be refused, but
        // only as a format, decoding or end-of-movie error.
        EXPECT_TRUE(r.error == NoError || r.error.first == 7 || r.error.first == 12 || r.error.first == 17)
            << r.error.first << "," << r.error.second << " " << ErrLastMessage();
    });
    if (files < 0) GTEST_SKIP() << "no corpus";
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace rix::test
