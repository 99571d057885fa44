// VOZ files: the layout written, round trips of 8-, 16- and 24-bit movies
// with every key rate and both coders, seeking, palettes, prediction, sound
// blocks, the movie layer and the universal file layer, the settings, and
// damaged files.
#include "formats/voz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/format_registry.h"
#include "engine/movie_layer.h"
#include "engine/save_options.h"
#include "engine/universal_file.h"
#include "formats/voz_codec.h"
#include "image/image.h"
#include "sound_test_support.h"

namespace rix::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes are combined low byte first, so 40 00 00 00 reads as 64. There is no bounds check: at + 3
// must lie inside b, so callers check the file size first or pass offsets that the writer has just
// produced.
uint32_t Get32(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
// Changes four bytes in place, low byte first, and never grows the buffer. The cast keeps the low
// eight bits of each shifted value, so 0xFFFFFFF0 is stored as F0 FF FF FF and reads back as -16
// where the field is signed.
void Put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Load(const std::string &path)
{
    const std::string s = ReadFile(path);
    return Bytes(s.begin(), s.end());
}
void Store(const std::string &path, const Bytes &b)
{
    WriteBytes(path, std::string(b.begin(), b.end()));
}

// The outcome of a module call: the error it left (0, 0 when none).
ErrorCode Try(const std::function<void()> &body)
{
    // An error left by an earlier call would otherwise be returned as the outcome of this one
    // whenever body succeeds.
    ErrClear();
    TryMonitored(body);
    return ErrLast();
}

// ----------------------------------------------------------------- frames

struct Frame {
    Bytes pixels;
    // 256 entries of three bytes. Frames of 16 and 24 bits carry a palette too, but the tests
    // compare it for 8 bits only.
    Bytes palette = Bytes(768, 0);  // blue, green, red
};

// A moving scene: a gradient background, a square that moves, a band that
// changes every frame and, for 8 bits, palettes that change at frames 10
// and 20 (0-based) when asked.
std::vector<Frame> Scene(int32_t w, int32_t h, int32_t bpp, int32_t count, bool palettes = true)
{
    std::vector<Frame> frames;
    // Rounds up to whole bytes: 8 gives 1, 15 and 16 give 2, 24 gives 3.
    const int32_t bytes = (bpp + 7) / 8;
    // The seed depends on the width and depth alone, so two calls with the same arguments give
    // identical frames, and a longer scene without a change in size begins with the frames of a
    // shorter one. Tests rely on this when they build a scene again to compare.
    std::mt19937 gen(static_cast<uint32_t>(w * 31 + bpp));
    for (int32_t f = 0; f < count; ++f) {
        Frame fr;
        fr.pixels.resize(static_cast<size_t>(w) * h * bytes);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t *p = fr.pixels.data() + (static_cast<size_t>(y) * w + x) * bytes;
                // The left edge is f modulo w, so the square starts again at the left after w
                // frames. It is clipped at the right edge: with w = 40, frame 35 covers columns 35
                // to 39 only. Frames lower than five rows have no square.
                const bool square = x >= f % w && x < f % w + 8 && y >= 4 && y < 12;
                // The second last row gets fresh random bytes in every frame, so no two frames are
                // likely to be equal and a load that delivers the wrong frame is noticed. It is
                // applied after the square and wins where both meet, as in row 6 of a frame 8 rows
                // high.
                const bool band = y == h - 2;
                for (int32_t c = 0; c < bytes; ++c) {
                    uint8_t v = static_cast<uint8_t>(x * 2 + y + c * 60);
                    if (square) v = static_cast<uint8_t>(200 + c);
                    if (band) v = static_cast<uint8_t>(gen());
                    // The second byte is the high one of a little-endian 16-bit pixel. Clearing
                    // its top bit leaves 15 bits of colour and a zero in bit 15.
                    if (bpp == 16 && c == 1) v &= 0x7F;
                    p[c] = v;
                }
            }
        // Integer division gives frames 0 to 9 the first palette, 10 to 19 the second and 20 to 29
        // the third. A scene of 32 frames reaches a fourth one at frame 30.
        const int32_t era = palettes ? f / 10 : 0;
        for (int32_t i = 0; i < 256; ++i) {
            // The sum wraps at 256, so each era turns the blue column by 40 places: entry 0 is 0,
            // 40, 80 and so on. Consecutive palettes therefore differ in every entry.
            fr.palette[3 * i] = static_cast<uint8_t>(i + era * 40);
            fr.palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
            fr.palette[3 * i + 2] = static_cast<uint8_t>(i * 3 + era);
        }
        frames.push_back(std::move(fr));
    }
    return frames;
}

// Frames of blocks four pixels wide and high that move by a pixel a frame:
// they code small with either coder.
std::vector<Frame> Blocks(int32_t w, int32_t h, int32_t bpp, int32_t count)
{
    // Scene supplies the sizes and one constant palette; every pixel byte is then overwritten
    // below, so no random band is left.
    std::vector<Frame> frames = Scene(w, h, bpp, count, false);
    const int32_t bytes = (bpp + 7) / 8;
    for (int32_t f = 0; f < count; ++f)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < bytes; ++c)
                    frames[static_cast<size_t>(f)].pixels[(static_cast<size_t>(y) * w + x) * bytes + c] =
                        static_cast<uint8_t>((((x + f) / 4 + y / 4) * 30 + c * 50) &
                                             (bpp == 16 && c == 1 ? 0x7F : 0xFF));
    return frames;
}

// Owns a Qimg for one scope. Built empty it is a target for loads; built from a Frame it is a
// source for saves. Destruction frees the pixels, which the fixture's block count depends on, also
// when an ASSERT leaves the test early.
struct Img {
    Qimg q{};
    Img() = default;
    Img(const Frame &f, int32_t w, int32_t h, int32_t bpp)
    {
        // The copies below need Data and Palette to be allocated first. They also rely on rows
        // without padding, because the whole frame of w * h * bytes is copied in one piece.
        TryMonitored([&] { _imgalloc_(&q, w, h, "test.Voz.img", 1, bpp); });
        std::memcpy(q.Data, f.pixels.data(), f.pixels.size());
        std::memcpy(q.Palette, f.palette.data(), 768);
    }
    ~Img() { ImgFree(&q); }
    // A copy would hold the same Data pointer, and both destructors would free it.
    Img(const Img &) = delete;
    Img &operator=(const Img &) = delete;
    // The product is widened to 64 bits before the multiplication, so large sizes don't overflow
    // an int32_t. The bytes are copied, and the result stays valid after the next load into q.
    Bytes Pixels() const { return Bytes(q.Data, q.Data + int64_t{q.Width} * q.Height * q.BytesPP); }
    Bytes Palette() const { return Bytes(q.Palette, q.Palette + 768); }
};

// A record the tests drive directly, closed at the end of its scope.
struct Voz {
    std::unique_ptr<VozFile> hf = std::make_unique<VozFile>();
    // A Handle of 0 means that nothing is open, which the destructor tests. The cast to void *
    // tells the compiler that clearing a class object bytewise is intended.
    Voz() { std::memset(static_cast<void *>(hf.get()), 0, sizeof(VozFile)); }
    ~Voz()
    {
        // Covers tests that return early through an ASSERT and those that simply let the record go
        // out of scope. For a file being written this close also completes it, so the scope must
        // end before the file is opened for reading.
        if (hf->Handle != 0) TryMonitored([&] { VOZClose(hf.get()); });
    }
    VozFile *operator->() { return hf.get(); }
    VozFile *get() { return hf.get(); }
};

// Callers fill this by position: codec (0 is BEST, 1 is FAST), key rate, frames per second. Empty
// braces mean FAST, a key frame every 25 frames and 25 frames a second. Reordering the fields
// would change what those callers ask for.
struct WriteOptions {
    int32_t codec = 1;
    int32_t keyRate = 25;
    double rate = 25.0;
};

// Writes the frames through the module.
void WriteMovie(const std::string &path, const std::vector<Frame> &frames, int32_t w, int32_t h, int32_t bpp,
                const WriteOptions &o, const std::function<void(VozFile *, int32_t)> &between = nullptr)
{
    // The codec and key rate are settings of the module, not of the file record, and a file takes
    // them at creation. Both must be set before VOZCreate; setting them later would leave this
    // file with the previous values.
    VOZSetCodec(o.codec);
    VOZSetKeyRate(o.keyRate);
    Voz v;
    // ASSERT macros return from the function they stand in, so this helper must return void. After
    // a failure the calling test goes on, and usually fails again when it loads the file.
    ASSERT_EQ(Try([&] { VOZCreate(v.get(), path, o.rate); }), ErrorCode{});
    for (size_t i = 0; i < frames.size(); ++i) {
        if (between) between(v.get(), static_cast<int32_t>(i));
        Img img(frames[i], w, h, bpp);
        ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &img.q); }), ErrorCode{}) << "frame " << i;
        // With a key rate of 1 every frame is a key frame and none is coded against its
        // predecessor, so the writer has no reason to keep a previous image.
        if (o.keyRate == 1) {
            EXPECT_EQ(v->PrevImg, nullptr);
        }
    }
    // Closing here rather than in the destructor lets the test see an error raised while the file
    // is completed.
    ASSERT_EQ(Try([&] { VOZClose(v.get()); }), ErrorCode{});
}

// The index entry of frame n (1-based) as the file holds it.
struct EntryAt {
    size_t at;  // of the entry
    uint32_t offset, size, flags;
};
// Follows two levels: a table of 32-bit block offsets at byte 64, then blocks of 256 entries of 12
// bytes each. Frame 2 is entry 1 of block 0, so with that block at 1088 its entry is at 1100.
// Frame 257 uses table slot 1, at byte 68, and entry 0 of that block. A frame that doesn't exist
// gives meaningless offsets.
EntryAt Entry(const Bytes &file, int32_t n)
{
    const uint32_t block = Get32(file, 64 + 4 * static_cast<size_t>((n - 1) / 256));
    const size_t at = block + 12 * static_cast<size_t>((n - 1) % 256);
    return {at, Get32(file, at), Get32(file, at + 4), Get32(file, at + 8)};
}
// Where frame n's image chunk and first strip entry are.
size_t ImageChunk(const Bytes &file, int32_t n)
{
    // A frame record starts with a 16-byte header, followed by its chunks. A palette chunk, type
    // 2, comes first when there is one and takes 16 + 768 bytes. For a first 8-bit frame at 4160
    // the palette chunk is at 4176 and the image chunk at 4960. The first strip entry follows 16
    // bytes after the returned offset, its data another 20 bytes on.
    const EntryAt e = Entry(file, n);
    size_t at = e.offset + 16;
    if (Get32(file, at) == 2) at += 16 + 768;
    return at;
}

// Records the number of memory blocks and open files before each test and compares them
// afterwards, so each test here is a leak test as well. It also puts the module's settings back to
// FAST and 25 on both sides, since tests change them and they outlive a test.
class VozTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorScope::Reset();
        blocks_ = MemCount();
        files_ = FCount();
        VOZSetCodec(1);
        VOZSetKeyRate(25);
    }
    // Runs after the test body has returned, when its local Img, Snd and Voz objects are already
    // destroyed. What is still counted here was left behind by the module or by a helper.
    void TearDown() override
    {
        VOZSetCodec(1);
        VOZSetKeyRate(25);
        EXPECT_EQ(MemCount(), blocks_);
        EXPECT_EQ(FCount(), files_);
        ErrorScope::Reset();
    }
    // The common prefix keeps these files apart from those of other tests in the same directory.
    // Within this fixture, equal names mean the same file.
    static std::string Path(const std::string &name) { return TempPath("voz_" + name); }

private:
    int32_t blocks_ = 0, files_ = 0;
};

// ------------------------------------------------------------ round trips

struct MovieCase {
    int32_t bpp;
    int32_t codec;
    int32_t keyRate;
};

// GoogleTest finds this by argument lookup and prints the case in failure messages; without it the
// parameter would be shown as raw bytes.
void PrintTo(const MovieCase &c, std::ostream *os)
{
    *os << c.bpp << " bits, " << (c.codec ? "FAST" : "BEST") << ", key rate " << c.keyRate;
}

class VozMovie : public VozTest, public ::testing::WithParamInterface<MovieCase> {};

// Writes one movie, checks the header fields at their byte offsets, then reads the frames in three
// ways: in sequence, at random into fresh images, and at random into one reused image. The first
// depends on the record's position, the second on finding a key frame and palette without help,
// the third on continuing from an image already held.
TEST_P(VozMovie, ReadsBackEveryFrameInEveryOrder)
{
    const MovieCase &c = GetParam();
    const int32_t w = 40, h = 30, count = 32;
    const std::vector<Frame> frames = Scene(w, h, c.bpp, count);
    const std::string path = Path("movie_" + std::to_string(c.bpp) + "_" + std::to_string(c.codec) + "_" +
                                  std::to_string(c.keyRate) + ".voz");
    WriteMovie(path, frames, w, h, c.bpp, {c.codec, c.keyRate, 12.5});

    const Bytes file = Load(path);
    // Guards the unchecked Get32 calls that follow: the header, block table and first index block
    // end at 4160.
    ASSERT_GT(file.size(), 4160u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("VOZ\x1A"));
    EXPECT_EQ(Get32(file, 4), 64u);
    EXPECT_EQ(Get32(file, 8), 97u);
    EXPECT_EQ(Get32(file, 12), static_cast<uint32_t>(w));
    EXPECT_EQ(Get32(file, 16), static_cast<uint32_t>(h));
    EXPECT_EQ(Get32(file, 20), static_cast<uint32_t>(c.bpp / 8));
    EXPECT_EQ(Get32(file, 28), static_cast<uint32_t>(count));
    EXPECT_EQ(Get32(file, 32), static_cast<uint32_t>(c.keyRate));
    EXPECT_EQ(Get32(file, 56), 1u);  // small frames
    // The 64-byte header is followed by a table of 256 offsets of 4 bytes, 64 + 1024 = 1088. The
    // first index block has 256 entries of 12 bytes, so the first frame starts at 1088 + 3072 =
    // 4160.
    EXPECT_EQ(Get32(file, 64), 1088u);
    EXPECT_EQ(Entry(file, 1).offset, 4160u);
    // FAST is flag 1; BEST of 24-bit frames tries prediction (this scene
    // predicts well), other depths never.
    EXPECT_EQ(Get32(file, 24), static_cast<uint32_t>(c.codec == 1 ? 1 : (c.bpp == 24 ? 2 : 0)));

    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    EXPECT_EQ(v->Header.FrameRate, 12.5);
    // In order, the next frame each time.
    {
        Img img;
        for (int32_t n = 1; n <= count; ++n) {
            // Frame number 0 asks for the one after the current frame. The image is allocated by
            // the first load and reused by the others.
            ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 0, 0); }), ErrorCode{}) << n;
            ASSERT_EQ(img.q.Bpp, c.bpp);
            EXPECT_EQ(img.Pixels(), frames[static_cast<size_t>(n - 1)].pixels) << "frame " << n;
            if (c.bpp == 8) {
                EXPECT_EQ(img.Palette(), frames[static_cast<size_t>(n - 1)].palette) << "frame " << n;
            }
        }
        // Asking for the next frame after the last one gives the VOZ end error. An explicit number
        // out of range gives a different one, tested further down.
        EXPECT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 0, 0); }), ErrCode(VozErr::End));
    }
    // Random order, each load on its own image.
    std::vector<int32_t> order(count);
    for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i + 1;
    std::mt19937 gen(4);
    std::shuffle(order.begin(), order.end(), gen);
    for (int32_t n : order) {
        // A fresh image has no pixels or palette from an earlier load, so all of the frame must
        // come from this one call. For a frame that isn't a key frame, that means decoding forward
        // from one before it.
        Img img;
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, 0); }), ErrorCode{}) << n;
        EXPECT_EQ(img.Pixels(), frames[static_cast<size_t>(n - 1)].pixels) << "frame " << n;
        if (c.bpp == 8) {
            EXPECT_EQ(img.Palette(), frames[static_cast<size_t>(n - 1)].palette) << "frame " << n;
        }
    }
    // Random order on one image that holds the frame loaded last.
    Img held;
    std::shuffle(order.begin(), order.end(), gen);
    for (int32_t n : order) {
        // With mvContinue the module may decode on top of held when the wanted frame lies ahead,
        // but must start again when it lies behind. The shuffled order produces both, and a wrong
        // choice leaves pixels of another frame in the image.
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &held.q, n, mvContinue); }), ErrorCode{}) << n;
        EXPECT_EQ(held.Pixels(), frames[static_cast<size_t>(n - 1)].pixels) << "frame " << n;
        if (c.bpp == 8) {
            EXPECT_EQ(held.Palette(), frames[static_cast<size_t>(n - 1)].palette) << "frame " << n;
        }
    }
}

// Gives 3 * 2 * 3 = 18 cases. A key rate of 0 makes frame 1 the only key frame, 1 makes every
// frame one, and 25 puts them at 1 and 26 of the 32 frames, so decoding crosses a key frame.
std::vector<MovieCase> MovieCases()
{
    std::vector<MovieCase> v;
    for (int32_t bpp : {8, 16, 24})
        for (int32_t codec : {0, 1})
            for (int32_t key : {0, 1, 25}) v.push_back({bpp, codec, key});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Depths, VozMovie, ::testing::ValuesIn(MovieCases()),
                         [](const ::testing::TestParamInfo<MovieCase> &i) {
                             // The suffix must be unique and made of letters, digits and
                             // underscores, as in bpp8_best_key0; GoogleTest rejects names such as
                             // the text from PrintTo.
                             return "bpp" + std::to_string(i.param.bpp) + (i.param.codec ? "_fast" : "_best") + "_key" +
                                    std::to_string(i.param.keyRate);
                         });

// ---------------------------------------------------------- key frames

TEST_F(VozTest, NearestKeyFrame)
{
    // The function is tested on a bare record with just the two header fields set; no file is
    // opened.
    VozFile hf{};
    hf.Header.Frames = 100;
    hf.Header.KeyRate = 25;
    // Key frames lie at 1 + k * 25: 1, 26, 51 and 76 of 100 frames. With -1 the search goes
    // backwards and excludes the start, so 27 gives 26 but 26 gives 1. Frame 1 has nothing before
    // it and gives itself, and a start past the end gives the last key frame, 76.
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 31, -1), 26);
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 27, -1), 26);
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 26, -1), 1);
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 1, -1), 1);
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 500, -1), 76);
    hf.Header.KeyRate = 0;
    for (int32_t n : {1, 2, 50, 101}) EXPECT_EQ(VOZNearestKeyFrame(&hf, n, -1), 1);
    hf.Header.KeyRate = 1;
    // Every frame is a key frame here, and the start is still excluded, hence 30 rather than 31.
    EXPECT_EQ(VOZNearestKeyFrame(&hf, 31, -1), 30);
}

// Frame 30 of a key rate of 25 is decoded from frame 26: a damaged frame 25
// does not matter, a damaged frame 26 does.  With continue after frame 27,
// frames 28 to 30 are decoded on top of the image; frame 27 again with
// continue leaves the image alone.
TEST_F(VozTest, LoadsDecodeFromTheKeyFrameOrContinue)
{
    const int32_t w = 40, h = 30;
    const std::vector<Frame> frames = Scene(w, h, 24, 32);
    const std::string path = Path("keys.voz");
    WriteMovie(path, frames, w, h, 24, {1, 25, 25});
    const Bytes good = Load(path);
    // Works on a copy, so each call damages one frame only and good stays intact for the next. The
    // row count is 12 bytes into the strip entry; 1000 rows cannot fit a frame of 30, so the frame
    // fails as soon as it is decoded.
    auto damaged = [&](int32_t n) {
        Bytes b = good;
        Put32(b, ImageChunk(b, n) + 16 + 12, 1000);  // rows beyond the frame
        const std::string p = Path("keys_bad" + std::to_string(n) + ".voz");
        Store(p, b);
        return p;
    };
    for (int32_t bad : {25, 26}) {
        Voz v;
        ASSERT_EQ(Try([&] { VOZOpen(v.get(), damaged(bad)); }), ErrorCode{});
        Img img;
        // Loading frame 30 decodes 26 to 30 in turn. Frame 25 is never touched, so its damage goes
        // unnoticed, while the damage in 26 stops the load at its first step.
        const ErrorCode e = Try([&] { VOZImgLoad(v.get(), &img.q, 30, 0); });
        if (bad == 25) {
            EXPECT_EQ(e, ErrorCode{});
            EXPECT_EQ(img.Pixels(), frames[29].pixels);
        } else {
            EXPECT_EQ(e, ErrCode(MovieErr::Decompress));
            EXPECT_EQ(ErrLastMessage(), "Cannot decompress movie image data.");
        }
    }
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    Img img;
    ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 27, 0); }), ErrorCode{});
    EXPECT_EQ(v->Current, 27);
    // A mark where frames 27 to 30 do not change (the top left corner).
    img.q.Data[0] ^= 0xFF;
    ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 27, mvContinue); }), ErrorCode{});
    EXPECT_EQ(img.q.Data[0], frames[26].pixels[0] ^ 0xFF);
    ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 30, mvContinue); }), ErrorCode{});
    EXPECT_EQ(v->Current, 30);
    EXPECT_EQ(img.q.Data[0], frames[29].pixels[0] ^ 0xFF);  // decoded on top of the image
    // Without continue the key frame rewrites everything.
    ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 29, 0); }), ErrorCode{});
    EXPECT_EQ(img.Pixels(), frames[28].pixels);
    // Out of range.
    EXPECT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 33, 0); }), ErrCode(MovieErr::InvalidFormat));
    EXPECT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, -1, 0); }), ErrCode(MovieErr::InvalidFormat));
    EXPECT_EQ(ErrLastMessage(), "Invalid movie format.");
}

TEST_F(VozTest, FramesPastTheFirstIndexBlockGetABlockOfTheirOwn)
{
    // An index block holds 256 entries, so 260 frames fill the first and put four in a second. The
    // key rate of 0 used below makes each later frame depend on its predecessor, so loading frame
    // 257 afresh reads entries from both blocks.
    const int32_t w = 4, h = 4, count = 260;
    const std::vector<Frame> frames = Scene(w, h, 8, count, false);
    const std::string path = Path("blocks.voz");
    WriteMovie(path, frames, w, h, 8, {1, 0, 25});
    const Bytes file = Load(path);
    const uint32_t block1 = Get32(file, 64 + 4);
    ASSERT_GT(block1, 1088u);
    // Table slots of blocks not yet needed stay zero.
    EXPECT_EQ(Get32(file, 64 + 8), 0u);
    // Frame 257 was written after its index block: 3072 bytes reserved.
    EXPECT_EQ(Entry(file, 257).offset, block1 + 3072);
    // Entries 257 to 260 take the first 48 bytes; the other 252 entries are reserved and must be
    // zero.
    for (size_t i = 12 * 4; i < 3072; ++i) EXPECT_EQ(file[block1 + i], 0) << i;
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    Img img;
    // Jumps to and fro between the two blocks, so the module has to swap its loaded index block in
    // both directions. The last frame, 258, leaves block 1 as the current one, counted from 0.
    for (int32_t n : {257, 1, 260, 256, 258}) {
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, 0); }), ErrorCode{}) << n;
        EXPECT_EQ(img.Pixels(), frames[static_cast<size_t>(n - 1)].pixels) << n;
        EXPECT_EQ(img.Palette(), frames[0].palette) << n;
    }
    EXPECT_EQ(v->CurBlock, 1);
}

// ------------------------------------------------------------- palettes

TEST_F(VozTest, APaletteIsStoredWhereItChanges)
{
    const int32_t w = 16, h = 8;
    const std::vector<Frame> same = Scene(w, h, 8, 45, false);
    const std::string path = Path("palette_same.voz");
    WriteMovie(path, same, w, h, 8, {0, 0, 25});
    Bytes file = Load(path);
    EXPECT_EQ(Entry(file, 1).flags, 1u);
    // Flag 1 marks an entry whose record holds a palette. Key frame 26 has none either: a palette
    // is stored when it changes, not for the sake of a key frame, so a load from a key frame may
    // have to look further back.
    for (int32_t n = 2; n <= 45; ++n) EXPECT_EQ(Entry(file, n).flags, 0u) << n;
    // Frame 40 loaded directly finds the palette of frame 1.
    {
        Voz v;
        ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
        Img img;
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 40, 0); }), ErrorCode{});
        EXPECT_EQ(img.Palette(), same[0].palette);
        EXPECT_TRUE(v->PalChanged);
        uint8_t pal[768] = {};
        // The range 2 to 45 contains no stored palette. That isn't an error; PalChanged turning
        // false reports it. A range that starts at 1 finds the palette and returns true.
        EXPECT_TRUE(Try([&] { VOZGetPal(v.get(), pal, 2, 45); }) == ErrorCode{});
        EXPECT_FALSE(v->PalChanged);
        EXPECT_TRUE(Try([&] { EXPECT_TRUE(VOZGetPal(v.get(), pal, 1, 45)); }) == ErrorCode{});
        EXPECT_EQ(Bytes(pal, pal + 768), same[0].palette);
    }
    const std::vector<Frame> changing = Scene(w, h, 8, 30, true);
    const std::string path2 = Path("palette_changing.voz");
    // With a key rate of 7 the key frames are 1, 8, 15, 22 and 29, none of which is a palette
    // frame except the first. Frame 25 is thus decoded from 22 while its palette is stored in 21,
    // before that key frame.
    WriteMovie(path2, changing, w, h, 8, {1, 7, 25});
    file = Load(path2);
    for (int32_t n = 1; n <= 30; ++n) EXPECT_EQ(Entry(file, n).flags, n == 1 || n == 11 || n == 21 ? 1u : 0u) << n;
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path2); }), ErrorCode{});
    for (int32_t n : {25, 9, 11, 30, 12, 1, 21}) {
        // A new image for each load, since a palette left from the previous frame could hide a
        // failed search.
        Img img;
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, 0); }), ErrorCode{});
        EXPECT_EQ(img.Palette(), changing[static_cast<size_t>(n - 1)].palette) << n;
    }
}

// ----------------------------------------------------------- prediction

TEST_F(VozTest, BestTriesPredictionOnTheFirstFrame)
{
    // A frame takes 320 * 240 * 3 = 230400 bytes, well over the 65520 that count as small, so the
    // header field at 56 is 0 here.
    const int32_t w = 320, h = 240;
    // A smooth picture predicts well.
    Frame smooth;
    smooth.pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
                smooth.pixels[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(x / 2 + y / 3 + c * 20);
    Frame noise;
    std::mt19937 gen(6);
    noise.pixels.resize(smooth.pixels.size());
    for (auto &b : noise.pixels) b = static_cast<uint8_t>(gen());
    const std::string path = Path("predicted.voz");
    // The key rate of 0 leaves frames 2 and 3 coded against their predecessors. Noise compared
    // with the smooth picture is still noise, which gives the raw strip examined below between two
    // coded ones.
    WriteMovie(path, {smooth, noise, smooth}, w, h, 24, {0, 0, 25});
    Bytes file = Load(path);
    EXPECT_EQ(Get32(file, 24), 2u);
    EXPECT_EQ(Get32(file, 56), 0u);  // more than 65520 bytes a frame
    // The noise frame is stored raw: its stored size is the frame's.
    const size_t chunk = ImageChunk(file, 2);
    // The chunk has a single strip holding all 240 rows and 230400 bytes. The last field of the
    // strip entry is 0 for raw data and 1 for coded data, as the first frame shows.
    EXPECT_EQ(Get32(file, chunk + 8), 1u);
    EXPECT_EQ(Get32(file, chunk + 16 + 8), static_cast<uint32_t>(w * h * 3));
    EXPECT_EQ(Get32(file, chunk + 16 + 12), static_cast<uint32_t>(h));
    EXPECT_EQ(Get32(file, chunk + 16 + 16), 0u);
    EXPECT_EQ(Get32(file, ImageChunk(file, 1) + 16 + 16), 1u);
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    Img img;
    // Forward from 1 to 3, back to 2, which has to start again from frame 1, then forward once
    // more. Raw and predicted frames are decoded over each other in the same image.
    for (int32_t n : {1, 2, 3, 2, 3}) {
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, mvContinue); }), ErrorCode{}) << n;
        EXPECT_EQ(img.Pixels(), (n == 2 ? noise : smooth).pixels) << n;
    }
    // Noise first: the predicted half codes no smaller, the file is plain BEST.
    const std::string path2 = Path("unpredicted.voz");
    // Prediction is decided on the first frame and holds for the whole file. The smooth second
    // frame would gain from it, but the flag stays 0 and the frame must still read back exactly.
    WriteMovie(path2, {noise, smooth}, w, h, 24, {0, 25, 25});
    file = Load(path2);
    EXPECT_EQ(Get32(file, 24), 0u);
    Voz v2;
    ASSERT_EQ(Try([&] { VOZOpen(v2.get(), path2); }), ErrorCode{});
    for (int32_t n : {1, 2}) {
        ASSERT_EQ(Try([&] { VOZImgLoad(v2.get(), &img.q, n, 0); }), ErrorCode{}) << n;
        EXPECT_EQ(img.Pixels(), (n == 1 ? noise : smooth).pixels) << n;
    }
}

// A raw 8-bit frame of 65280 bytes with its palette does not fit the first
// read of 65520 bytes: its strip is read in a second piece.
TEST_F(VozTest, AStripBeyondTheFirstReadIsReadInASecondPiece)
{
    const int32_t w = 256, h = 255;
    std::vector<Frame> frames = Scene(w, h, 8, 2, false);
    std::mt19937 gen(12);
    // Noise does not compress, so the FAST coder has to store frame 1 raw, at its full 256 * 255 =
    // 65280 bytes.
    for (auto &b : frames[0].pixels) b = static_cast<uint8_t>(gen());
    const std::string path = Path("second_piece.voz");
    WriteMovie(path, frames, w, h, 8, {1, 25, 25});
    const Bytes file = Load(path);
    const EntryAt e = Entry(file, 1);
    // The frame header, palette chunk (16 + 768), image chunk header and strip entry add up to 836
    // bytes, and the entry's size stops there. With its strip the record has 836 + 65280 = 66116
    // bytes, more than 65520, so the strip data is left for the second read.
    EXPECT_EQ(e.size, 16u + 784u + 16u + 20u);
    const size_t chunk = ImageChunk(file, 1);
    EXPECT_EQ(Get32(file, chunk + 12), 0u);  // no strip within the first read
    EXPECT_EQ(Get32(file, chunk + 16 + 8), static_cast<uint32_t>(w * h));
    EXPECT_EQ(Get32(file, e.offset + 12), e.size + static_cast<uint32_t>(w * h));  // the whole record
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    Img img;
    for (int32_t n : {1, 2}) {
        // Frame 2 is an ordinary scene coded against the noise, so an incomplete second read would
        // damage both.
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, mvContinue); }), ErrorCode{});
        EXPECT_EQ(img.Pixels(), frames[static_cast<size_t>(n - 1)].pixels) << n;
    }
}

// ----------------------------------------------------------------- sound

// Writes sound buffers (and frames before the sound at the given points).
void WriteSound(const std::string &path, const std::vector<std::pair<RixWaveFormat, int32_t>> &blocks,
                std::vector<std::string> *written, int32_t framesFirst = 0)
{
    Voz v;
    ASSERT_EQ(Try([&] { VOZCreate(v.get(), path, 30.0); }), ErrorCode{});
    // At least one frame is built even when none is asked for; it isn't written then.
    const std::vector<Frame> frames = Scene(8, 8, 24, std::max(framesFirst, 1));
    for (int32_t i = 0; i < framesFirst; ++i) {
        Img img(frames[static_cast<size_t>(i)], 8, 8, 24);
        ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &img.q); }), ErrorCode{});
    }
    // Each buffer gets its own pair of tones, so blocks delivered in the wrong order or twice show
    // up in the comparison.
    double tone = 300;
    for (const auto &[format, count] : blocks) {
        Snd snd;
        FillSignal(snd.get(), format, count, tone, tone * 1.7);
        tone += 50;
        ASSERT_EQ(Try([&] { VOZSndSave(v.get(), snd.get()); }), ErrorCode{});
        // Keeps the samples as they were handed over, in the buffer's own format. A caller that
        // mixes formats must convert them itself before comparing.
        if (written) written->push_back(snd.Data());
    }
    ASSERT_EQ(Try([&] { VOZClose(v.get()); }), ErrorCode{});
}

// Takes the count before the flags, whereas VOZSndLoad wants the flags first; both are int32_t, so
// a mix-up would compile. It expects no error even for a range outside the sound, which comes back
// as an empty string with a sample count of 0.
std::string ReadSound(VozFile *hf, int32_t start, int32_t count, int32_t flags, int32_t *samples = nullptr)
{
    Snd snd;
    EXPECT_EQ(Try([&] { VOZSndLoad(hf, snd.get(), start, flags, count); }), ErrorCode{});
    if (samples) *samples = snd->Samples;
    return snd->Samples > 0 ? snd.Data() : std::string();
}

TEST_F(VozTest, SoundBlocksReadBackAcrossTheirBorders)
{
    // 1470 samples are one frame's share at 30 frames a second, 44100 / 30. Five blocks make 7350
    // samples of 4 bytes, with borders at 1470, 2940, 4410 and 5880.
    const RixWaveFormat f = Pcm(44100, 2, 16);
    std::vector<std::string> written;
    const std::string path = Path("sound.voz");
    WriteSound(path, {{f, 1470}, {f, 1470}, {f, 1470}, {f, 1470}, {f, 1470}}, &written, 3);
    std::string all;
    for (const std::string &s : written) all += s;
    const Bytes file = Load(path);
    // The low bits give the sample size (1 for 8 bits, 3 for 16) and 4 is added for stereo, so
    // this file has 7.
    EXPECT_EQ(Get32(file, 44), 3u + 4u);  // 16 bits, stereo
    EXPECT_EQ(Get32(file, 48), 44100u);
    EXPECT_EQ(Get32(file, 60), 7350u);
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    EXPECT_EQ(v->WaveFmt.nBlockAlign, 4);
    // Sequential pieces that cross every border.
    std::string got;
    // The piece from 1000 to 1999 crosses the border at 1470, and the last one asks for 1000
    // samples where 350 are left. Together the eight pieces must give the whole sound without gap
    // or repetition.
    for (int32_t at = 0; at < 7350; at += 1000) got += ReadSound(v.get(), at, 1000, 1);
    EXPECT_EQ(got, all);
    // Seeks in every order.
    std::mt19937 gen(2);
    // Every second read sets the continue flag although its start is rarely the current position.
    // The module must then seek to the start it was given and not carry on from SoundPos.
    for (int i = 0; i < 40; ++i) {
        const int32_t start = static_cast<int32_t>(gen() % 7350), count = 1 + static_cast<int32_t>(gen() % 3000);
        const std::string piece = ReadSound(v.get(), start, count, i % 2);
        // A read past the end is shortened to what is left: from 7000 with a count of 3000, 350
        // samples or 1400 bytes.
        const size_t want = static_cast<size_t>(std::min(count, 7350 - start)) * 4;
        EXPECT_EQ(piece, all.substr(static_cast<size_t>(start) * 4, want)) << start << " " << count;
        EXPECT_EQ(v->SoundPos, start + static_cast<int32_t>(piece.size() / 4));
    }
    int32_t samples = -1;
    EXPECT_EQ(ReadSound(v.get(), 7349, 10, 0, &samples), all.substr(7349 * 4));
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(ReadSound(v.get(), 7350, 10, 0, &samples), "");
    EXPECT_EQ(samples, 0);
    // Continuing at the end delivers nothing more.
    ReadSound(v.get(), 7000, 350, 0);
    EXPECT_EQ(ReadSound(v.get(), 7350, 10, 1, &samples), "");
    EXPECT_EQ(samples, 0);
    // Starts beyond the end or below zero deliver nothing and leave no error.
    EXPECT_EQ(ReadSound(v.get(), 9000, 10, 0, &samples), "");
    EXPECT_EQ(ReadSound(v.get(), -5, 10, 0, &samples), "");
    // The frames are still there.
    Img img;
    EXPECT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 3, 0); }), ErrorCode{});
}

// One row gives the formats of the alternating blocks and the channels and bits expected in the
// file. The stored sample rate isn't listed because it is that of the first block.
struct SoundCase {
    const char *name;
    RixWaveFormat first;
    RixWaveFormat later;
    int32_t channels, bits;  // stored
};

void PrintTo(const SoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class VozSound : public VozTest, public ::testing::WithParamInterface<SoundCase> {};

// Later blocks in another format are converted to the first block's; a
// first block the file cannot hold (24 bits, more channels) is stored as
// 16 bits, two channels at most.
TEST_P(VozSound, BlocksTakeTheFirstBlocksFormat)
{
    const SoundCase &c = GetParam();
    std::vector<std::string> written;
    const std::string path = Path(std::string("sound_") + c.name + ".voz");
    // The blocks alternate between the two formats, and the loop below relies on that when it
    // picks a format by even or odd index. The third has a single sample, which tests a block
    // shorter than most reads.
    WriteSound(path, {{c.first, 1000}, {c.later, 777}, {c.first, 1}, {c.later, 500}}, &written);
    const RixWaveFormat stored = Pcm(static_cast<int32_t>(c.first.nSamplesPerSec), c.channels, c.bits);
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    EXPECT_FALSE(SndFormatDiffers(&v->WaveFmt, &stored));
    EXPECT_EQ(v->Header.AudioFlags, (c.bits == 8 ? 1 : 3) + (c.channels == 2 ? 4 : 0));
    // What each block became: the buffer converted to the stored format.
    std::string expected;
    // Builds the expected sound independently of the file: each buffer is restored from its saved
    // bytes and passed through the same conversion the writer needs. Buffers already in the stored
    // format are compared unconverted.
    for (size_t i = 0; i < written.size(); ++i) {
        const RixWaveFormat &f = i % 2 == 0 ? c.first : c.later;
        Snd in, out;
        TryMonitored([&] { _sndalloc_(in.get(), static_cast<int64_t>(written[i].size()), 1, "test.Voz.in"); });
        std::memcpy(in->SndData, written[i].data(), written[i].size());
        // The saved string holds sample bytes only, so the format and the sample count have to be
        // set again before SndConvert can interpret them.
        in->Format = f;
        in->Samples = static_cast<int32_t>(written[i].size() / f.nBlockAlign);
        if (SndFormatDiffers(&f, &stored)) {
            ASSERT_EQ(Try([&] { SndConvert(in.get(), out.get(), &stored); }), ErrorCode{});
            expected += out.Data();
        } else {
            expected += in.Data();
        }
    }
    // Taken from the converted bytes, not from the counts written, because a change of rate
    // changes the number of samples: 777 at 44100 become about half as many at 22050.
    const int32_t total = static_cast<int32_t>(expected.size() / stored.nBlockAlign);
    EXPECT_EQ(v->Header.TotalSamples, total);
    EXPECT_EQ(ReadSound(v.get(), 0, total + 100, 0), expected);
    // Sample 999 is the last of the first block and the next two come from the converted second
    // one, so this read crosses a border between blocks of different origin.
    EXPECT_EQ(ReadSound(v.get(), 999, 3, 0), expected.substr(999u * stored.nBlockAlign, 3u * stored.nBlockAlign));
}

// In the first three rows only the later blocks need conversion, in the fourth none does. The
// 24-bit and four-channel rows start with a format the file cannot hold, so their first block is
// converted too and the stored format matches neither input of the 24-bit case.
const SoundCase SoundCases[] = {
    {"s16_stereo_then_u8_mono", Pcm(22050, 2, 16), Pcm(22050, 1, 8), 2, 16},
    {"u8_mono_then_s16_stereo", Pcm(11025, 1, 8), Pcm(11025, 2, 16), 1, 8},
    {"s16_mono_then_other_rate", Pcm(22050, 1, 16), Pcm(44100, 1, 16), 1, 16},
    {"u8_stereo", Pcm(8000, 2, 8), Pcm(8000, 2, 8), 2, 8},
    {"s24_stored_as_16", Pcm(48000, 2, 24), Pcm(48000, 2, 24), 2, 16},
    {"four_channels_stored_as_two", Pcm(32000, 4, 16), Pcm(32000, 1, 16), 2, 16},
};

INSTANTIATE_TEST_SUITE_P(Formats, VozSound, ::testing::ValuesIn(SoundCases),
                         [](const ::testing::TestParamInfo<SoundCase> &i) { return std::string(i.param.name); });

TEST_F(VozTest, SoundOnlyAndSoundFirstFilesAreComplete)
{
    const RixWaveFormat f = Pcm(22050, 1, 16);
    std::vector<std::string> written;
    const std::string only = Path("sound_only.voz");
    WriteSound(only, {{f, 2205}, {f, 100}}, &written);
    Bytes file = Load(only);
    EXPECT_EQ(Get32(file, 28), 0u);     // no frames
    // The block table and first index block are reserved even without a frame, so sound starts
    // where the first frame otherwise would.
    EXPECT_EQ(Get32(file, 52), 4160u);  // after the reserved header area
    EXPECT_EQ(Get32(file, 64), 1088u);
    FmtInfo info{};
    ASSERT_EQ(Try([&] { VOZInfo(only, info); }), ErrorCode{});
    EXPECT_EQ(info.HasVideo, 0);
    // The information record uses -1 for true and 0 for false, so a comparison with 1 would fail.
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.AudioReadable, -1);
    EXPECT_EQ(info.SampleCount, 2305);
    EXPECT_STREQ(info.AudioCodec, "PCM, uncompressed");
    EXPECT_EQ(info.WaveFmt.nSamplesPerSec, 22050u);
    {
        Voz v;
        ASSERT_EQ(Try([&] { VOZOpen(v.get(), only); }), ErrorCode{});
        EXPECT_EQ(ReadSound(v.get(), 0, 5000, 0), written[0] + written[1]);
        Img img;
        EXPECT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, 0, 0); }), ErrCode(VozErr::End));
    }
    // Sound, then frames, then sound.
    const std::string mixed = Path("sound_first.voz");
    const std::vector<Frame> frames = Scene(16, 16, 16, 4);
    written.clear();
    {
        Voz v;
        ASSERT_EQ(Try([&] { VOZCreate(v.get(), mixed, 10.0); }), ErrorCode{});
        // Even steps write sound of 700, 702 and 704 samples, odd steps write frames 0, 1 and 2.
        // The chain of sound blocks has to link across the frame records between them.
        for (int i = 0; i < 6; ++i) {
            if (i % 2 == 0) {
                Snd snd;
                FillSignal(snd.get(), f, 700 + i);
                ASSERT_EQ(Try([&] { VOZSndSave(v.get(), snd.get()); }), ErrorCode{});
                written.push_back(snd.Data());
            } else {
                Img img(frames[static_cast<size_t>(i / 2)], 16, 16, 16);
                ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &img.q); }), ErrorCode{});
            }
        }
        // An empty buffer is ignored.
        Snd empty;
        EXPECT_EQ(Try([&] { VOZSndSave(v.get(), empty.get()); }), ErrorCode{});
    }
    // The writer's scope has ended here and its destructor has closed the file. Opening it inside
    // that scope would read an incomplete one.
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), mixed); }), ErrorCode{});
    EXPECT_EQ(v->Header.Frames, 3);
    EXPECT_EQ(ReadSound(v.get(), 0, 5000, 0), written[0] + written[1] + written[2]);
    for (int32_t n : {3, 1, 2}) {
        Img img;
        ASSERT_EQ(Try([&] { VOZImgLoad(v.get(), &img.q, n, 0); }), ErrorCode{});
        EXPECT_EQ(img.Pixels(), frames[static_cast<size_t>(n - 1)].pixels);
    }
}

TEST_F(VozTest, AFileWithoutSoundDeliversNone)
{
    const std::string path = Path("silent.voz");
    WriteMovie(path, Scene(8, 8, 24, 2), 8, 8, 24, {});
    Voz v;
    ASSERT_EQ(Try([&] { VOZOpen(v.get(), path); }), ErrorCode{});
    int32_t samples = -1;
    EXPECT_EQ(ReadSound(v.get(), 0, 100, 0, &samples), "");
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(Try([&] { VOZSndSeek(v.get(), 10); }), ErrorCode{});
}

// ------------------------------------------------- information, settings

TEST_F(VozTest, InfoNamesTheCoderAndTheSound)
{
    // BEST-P is BEST with prediction, which needs 24-bit frames; 16-bit frames with the same codec
    // report plain BEST. The names also form the file names, and the part after the loop reads the
    // FAST file again.
    struct {
        int32_t codec, bpp;
        const char *name;
    } cases[] = {{0, 24, "BEST-P"}, {0, 16, "BEST"}, {1, 8, "FAST"}};
    for (const auto &c : cases) {
        const std::string path = Path(std::string("info_") + c.name + ".voz");
        WriteMovie(path, Scene(32, 24, c.bpp, 5), 32, 24, c.bpp, {c.codec, 10, 29.97});
        FmtInfo info{};
        ASSERT_EQ(Try([&] { VOZInfo(path, info); }), ErrorCode{});
        EXPECT_STREQ(info.VideoCodec, c.name);
        EXPECT_EQ(info.Width, 32);
        EXPECT_EQ(info.Height, 24);
        EXPECT_EQ(info.BitsPerPixel, c.bpp);
        EXPECT_EQ(info.BytesPerPixel, c.bpp / 8);
        EXPECT_EQ(info.FrameCount, 5);
        // An exact comparison is right although 29.97 has no exact binary form: the header keeps
        // the double itself, so the same bits come back.
        EXPECT_EQ(info.FrameRate, 29.97);
        EXPECT_EQ(info.HasVideo, -1);
        EXPECT_EQ(info.VideoReadable, -1);
        EXPECT_EQ(info.HasAudio, 0);
        EXPECT_EQ(info.FileSize, static_cast<int64_t>(Load(path).size()));
    }
    // Through the registry, and by content under another format's name.
    const std::string path = Path("info_FAST.voz");
    UniFileInfo ui{};
    ASSERT_TRUE(UniInfo(path, ui, 1, false));
    EXPECT_EQ(ui.Fmt, fidVOZ);
    EXPECT_EQ(ui.Kind, 3);
    EXPECT_STREQ(ui.FormatName, "VOZ, High quality Audio Video");
    EXPECT_STREQ(ui.VideoCodec, "FAST");
    // The name says WAV but the content is VOZ, and the content decides.
    const std::string renamed = Path("voz_as.wav");
    std::filesystem::copy_file(path, renamed, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(UniInfo(renamed, ui, 1, false));
    EXPECT_EQ(ui.Fmt, fidVOZ);
    EXPECT_TRUE(VOZProbe_(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>("VOZ\x1A"), 4)));
    // Three bytes are one short of the signature; the probe must refuse them without reading
    // further.
    EXPECT_FALSE(VOZProbe_(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>("VOZ"), 3)));
}

TEST_F(VozTest, SettingsAndTheirHandOver)
{
    // The setters return the value in force afterwards, and NoValue only asks for it. A negative
    // key rate becomes 0, even though the fixture had set 25, and the upper end is not limited.
    EXPECT_EQ(VOZSetCodec(0), 0);
    EXPECT_EQ(VOZSetCodec(2), 0);
    EXPECT_EQ(VOZSetCodec(NoValue), 0);
    EXPECT_EQ(VOZSetCodec(1), 1);
    EXPECT_EQ(VOZSetKeyRate(-5), 0);
    EXPECT_EQ(VOZSetKeyRate(NoValue), 0);
    EXPECT_EQ(VOZSetKeyRate(2147483647), 2147483647);
    EXPECT_EQ(VOZSetKeyRate(12), 12);
    // The options travel in steps: reset, choose the format, set its values, prepare for a frame
    // size and depth, hand over. Only after the last step do the module's own settings hold the
    // codec and key rate, which the NoValue queries confirm.
    FFSaveOpts opts{};
    FFSaveReset(opts);
    FFSaveSetFormat(opts, fidVOZ);
    FFSaveSetCodec(opts, 0);
    FFSaveSetKeyFrameRate(opts, 3);
    FFSavePrepare(opts, 32, 24, 24);
    FFSaveHandOver(opts);
    EXPECT_EQ(VOZSetCodec(NoValue), 0);
    EXPECT_EQ(VOZSetKeyRate(NoValue), 3);
    // A file takes the settings in force when it is created.
    const std::string path = Path("settings.voz");
    Voz v;
    ASSERT_EQ(Try([&] { VOZCreate(v.get(), path, 25.0); }), ErrorCode{});
    // Changed after creation but before the first frame, so the file would show FAST and 25 if the
    // writer looked at the settings later than at creation.
    VOZSetCodec(1);
    VOZSetKeyRate(25);
    const std::vector<Frame> frames = Scene(8, 8, 16, 2);
    for (const Frame &f : frames) {
        Img img(f, 8, 8, 16);
        ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &img.q); }), ErrorCode{});
    }
    ASSERT_EQ(Try([&] { VOZClose(v.get()); }), ErrorCode{});
    const Bytes file = Load(path);
    EXPECT_EQ(Get32(file, 24), 0u);
    EXPECT_EQ(Get32(file, 32), 3u);
}

// --------------------------------------------- writer's refusals, caller path

TEST_F(VozTest, FramesOfAnotherSizeAreRefusedOtherDepthsConverted)
{
    const std::string path = Path("sizes.voz");
    Voz v;
    ASSERT_EQ(Try([&] { VOZCreate(v.get(), path, 25.0); }), ErrorCode{});
    const std::vector<Frame> frames = Scene(16, 8, 24, 1);
    Img first(frames[0], 16, 8, 24);
    ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &first.q); }), ErrorCode{});
    // The first frame fixes size and depth for the file. A wider frame and a 16-bit frame are both
    // refused here, and neither may count as written, as the frame total of 2 further down shows.
    Img wider(Scene(20, 8, 24, 1)[0], 20, 8, 24);
    EXPECT_EQ(Try([&] { VOZImgSave(v.get(), &wider.q); }), ErrCode(ImgErr::InvalidFormat));
    Img deeper(Scene(16, 8, 16, 1)[0], 16, 8, 16);
    EXPECT_EQ(Try([&] { VOZImgSave(v.get(), &deeper.q); }), ErrCode(ImgErr::InvalidFormat));
    // 32 bits are written as 24, the caller's image untouched.
    Img wide;
    TryMonitored([&] { _imgalloc_(&wide.q, 16, 8, "test.Voz.wide", 1, 32); });
    // The first three bytes of each pixel are those of the 24-bit frame, and the fourth repeats
    // the blue one. If the writer failed to drop it, the following pixels would be shifted when
    // read back.
    for (int32_t i = 0; i < 16 * 8; ++i)
        for (int32_t c = 0; c < 4; ++c) wide.q.Data[4 * i + c] = frames[0].pixels[static_cast<size_t>(3 * i + c % 3)];
    const Bytes before = wide.Pixels();
    ASSERT_EQ(Try([&] { VOZImgSave(v.get(), &wide.q); }), ErrorCode{});
    EXPECT_EQ(wide.Pixels(), before);
    EXPECT_EQ(v->Header.Frames, 2);
    // No 65537th frame.
    const int32_t kept = v->Current;
    // Puts the writer at the limit without writing 65536 frames. The real position must be
    // restored before closing, because the record is completed from it.
    v->Current = 65536;
    EXPECT_EQ(Try([&] { VOZImgSave(v.get(), &first.q); }), ErrCode(MovieErr::Write));
    v->Current = kept;
    ASSERT_EQ(Try([&] { VOZClose(v.get()); }), ErrorCode{});
    Voz r;
    ASSERT_EQ(Try([&] { VOZOpen(r.get(), path); }), ErrorCode{});
    Img img;
    ASSERT_EQ(Try([&] { VOZImgLoad(r.get(), &img.q, 2, 0); }), ErrorCode{});
    EXPECT_EQ(img.Pixels(), frames[0].pixels);
}

// Through the universal file layer: frames of another size or depth than
// the first are converted before they reach the module; sound goes along.
TEST_F(VozTest, TheUniversalFileLayerWritesAndReadsMovies)
{
    const std::string path = Path("uni.voz");
    const std::vector<Frame> frames = Scene(32, 24, 24, 3);
    std::string sound;
    {
        UniFile uf{};
        ASSERT_EQ(Try([&] { UniCreate(uf, path); }), ErrorCode{});
        UniSetFrameRate(uf, 15.0);
        UniSetFrameCount(uf, 3);
        Img a(frames[0], 32, 24, 24);
        ASSERT_EQ(Try([&] { UniImgSave(uf, &a.q); }), ErrorCode{});
        Snd snd;
        FillSignal(snd.get(), Pcm(22050, 2, 16), 1470);
        ASSERT_EQ(Try([&] { UniSndSave(uf, snd.get()); }), ErrorCode{});
        sound = snd.Data();
        // Frames 2 and 3 differ in depth and in size from the first. Passed directly to the module
        // they would be refused; here they must be accepted, and reading back shows 32 pixels of
        // width and 24 bits for both. Their pixels aren't compared, as converting them loses
        // detail.
        Img b(Scene(32, 24, 16, 3)[1], 32, 24, 16);
        ASSERT_EQ(Try([&] { UniImgSave(uf, &b.q); }), ErrorCode{});
        Img c(Scene(64, 48, 24, 3)[2], 64, 48, 24);
        ASSERT_EQ(Try([&] { UniImgSave(uf, &c.q); }), ErrorCode{});
        ASSERT_EQ(Try([&] { UniClose(uf); }), ErrorCode{});
    }
    UniFileInfo info{};
    ASSERT_TRUE(UniInfo(path, info, 1, false));
    EXPECT_EQ(info.FrameCount, 3);
    EXPECT_EQ(info.Width, 32);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.FrameRate, 15.0);
    EXPECT_EQ(info.SampleCount, 1470);
    UniFile uf{};
    // Opening takes the information record that UniInfo filled just before, so the two calls have
    // to stay in this order.
    ASSERT_EQ(Try([&] { UniOpen(uf, info); }), ErrorCode{});
    Img img;
    ASSERT_EQ(Try([&] { UniImgLoad(uf, &img.q, 1, 2); }), ErrorCode{});
    EXPECT_EQ(img.Pixels(), frames[0].pixels);
    for (int32_t n = 2; n <= 3; ++n) {
        ASSERT_EQ(Try([&] { UniImgLoad(uf, &img.q, n, 2); }), ErrorCode{});
        EXPECT_EQ(img.q.Width, 32);
        EXPECT_EQ(img.q.Bpp, 24);
        EXPECT_EQ(uf.CurFrame, n);
    }
    Snd snd;
    // Asks for 2000 samples where 1470 exist; the position afterwards is the number delivered.
    ASSERT_EQ(Try([&] { UniSndLoad(uf, snd.get(), 0, 1, 2000); }), ErrorCode{});
    EXPECT_EQ(snd.Data(), sound);
    EXPECT_EQ(uf.CurSample, 1470);
    ASSERT_EQ(Try([&] { UniClose(uf); }), ErrorCode{});
}

// ------------------------------------------------------------ damaged files

struct DamageCase {
    // One change to an intact file and the errors it must cause. Where opening is already refused,
    // nothing is loaded and the second error stays empty, so those rows list Ok for it.
    const char *name;
    std::function<void(Bytes &)> damage;
    ErrorCode open;  // at open
    ErrorCode load;  // loading every frame and all sound
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

// A 24-bit FAST movie of 3 frames of 16 x 8 with sound, and an 8-bit one.
const std::string &GoodFile(int32_t bpp)
{
    // Each file is written once per test run and its path kept, so later calls only return the
    // path. Callers load it into memory and damage their copy; the file itself must stay
    // unchanged.
    static std::string paths[2];
    std::string &p = paths[bpp == 8 ? 1 : 0];
    if (p.empty()) {
        p = TempPath(bpp == 8 ? "voz_good8.voz" : "voz_good24.voz");
        VOZSetCodec(1);
        // A key rate of 2 makes frames 1 and 3 key frames and leaves frame 2 dependent on 1.
        // Frames and sound blocks of 100 samples alternate, so the sound is a chain of three
        // linked blocks.
        VOZSetKeyRate(2);
        Voz v;
        TryMonitored([&] { VOZCreate(v.get(), p, 25.0); });
        const std::vector<Frame> frames = Blocks(16, 8, bpp, 3);
        for (int i = 0; i < 3; ++i) {
            Img img(frames[static_cast<size_t>(i)], 16, 8, bpp);
            TryMonitored([&] { VOZImgSave(v.get(), &img.q); });
            Snd snd;
            FillSignal(snd.get(), Pcm(8000, 1, 8), 100);
            TryMonitored([&] { VOZSndSave(v.get(), snd.get()); });
        }
        TryMonitored([&] { VOZClose(v.get()); });
        // Puts the fixture's value back, because the calling test may write further files.
        VOZSetKeyRate(25);
        ErrClear();
    }
    return p;
}

constexpr ErrorCode Ok{};
constexpr ErrorCode Invalid{ecMovie, 1};
constexpr ErrorCode Undecodable{ecMovie, 3};

// Opens the file, loads every frame and all the sound; the first error.
std::pair<ErrorCode, ErrorCode> OpenAndLoad(const std::string &path)
{
    Voz v;
    const ErrorCode open = Try([&] { VOZOpen(v.get(), path); });
    // A refused file has no usable header, so its frame count must not be used for the loop below.
    if (open.Category != 0) return {open, {}};
    Img img;
    for (int32_t n = 1; n <= v->Header.Frames; ++n) {
        // Without continue each frame is decoded from its key frame, so damage in frame 1 already
        // shows at the first load.
        const ErrorCode e = Try([&] { VOZImgLoad(v.get(), &img.q, n, 0); });
        if (e.Category != 0) return {open, e};
    }
    Snd snd;
    // 1000 samples are more than the 300 in the good files, so the whole chain is followed to its
    // end and a broken link in it is reached.
    const ErrorCode s = Try([&] { VOZSndLoad(v.get(), snd.get(), 0, 0, 1000); });
    return {open, s};
}

// Damage to the header or block table is refused at open. Damage to an index entry appears on
// loading as an invalid file, and damage inside a frame record as data that cannot be
// decompressed. Several values sit just past a limit: 65537 frames, 9 rows of 8, 257 strips, and
// an entry size one above 16 * 8 * 3 + 8192 = 8576.
const DamageCase DamageCases[] = {
    {"magic", [](Bytes &b) { b[3] = 0x1B; }, Invalid, Ok},
    {"short_magic", [](Bytes &b) { b.resize(3); }, Invalid, Ok},
    {"version", [](Bytes &b) { Put32(b, 8, 96); }, {ecMovie, 5}, Ok},
    {"header_size_below_8", [](Bytes &b) { Put32(b, 4, 4); }, Invalid, Ok},
    {"header_size_past_the_end", [](Bytes &b) { Put32(b, 4, 1u << 30); }, Invalid, Ok},
    {"bytes_per_pixel", [](Bytes &b) { Put32(b, 20, 4); }, Invalid, Ok},
    {"prediction_of_16_bits",
     [](Bytes &b) {
         Put32(b, 20, 2);
         Put32(b, 24, 2);
     },
     Invalid, Ok},
    {"negative_frames", [](Bytes &b) { Put32(b, 28, 0xFFFFFFFF); }, Invalid, Ok},
    {"too_many_frames", [](Bytes &b) { Put32(b, 28, 65537); }, Invalid, Ok},
    {"negative_key_rate", [](Bytes &b) { Put32(b, 32, 0xFFFFFFF0); }, Invalid, Ok},
    {"huge_frames_for_the_file",
     [](Bytes &b) {
         Put32(b, 12, 65535);
         Put32(b, 16, 65535);
     },
     Invalid, Ok},
    {"no_sample_rate", [](Bytes &b) { Put32(b, 48, 0); }, Invalid, Ok},
    {"first_sound_past_the_end", [](Bytes &b) { Put32(b, 52, static_cast<uint32_t>(b.size()) + 10); }, Invalid, Ok},
    {"index_block_past_the_end", [](Bytes &b) { Put32(b, 64, static_cast<uint32_t>(b.size()) - 100); }, Invalid, Ok},
    {"cut_in_the_block_table", [](Bytes &b) { b.resize(500); }, Invalid, Ok},
    {"entry_offset_past_the_end", [](Bytes &b) { Put32(b, Entry(b, 2).at, static_cast<uint32_t>(b.size())); }, Ok,
     Invalid},
    {"entry_size_above_the_buffer", [](Bytes &b) { Put32(b, Entry(b, 1).at + 4, 16 * 8 * 3 + 8192 + 1); }, Ok, Invalid},
    {"entry_size_below_a_header", [](Bytes &b) { Put32(b, Entry(b, 1).at + 4, 8); }, Ok, Invalid},
    {"frame_header_size", [](Bytes &b) { Put32(b, Entry(b, 1).offset + 4, 1000); }, Ok, Undecodable},
    {"chunk_header_size", [](Bytes &b) { Put32(b, Entry(b, 1).offset + 16 + 4, 4); }, Ok, Undecodable},
    {"strip_count_beyond_the_buffer", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 8, 200); }, Ok, Undecodable},
    {"strip_count_beyond_256", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 8, 257); }, Ok, Undecodable},
    {"strips_within_first_read", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 12, 2); }, Ok, Undecodable},
    {"strip_entry_size", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 16 + 4, 12); }, Ok, Undecodable},
    {"strip_rows_beyond_the_frame", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 16 + 12, 9); }, Ok, Undecodable},
    {"strip_size_beyond_the_record", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 16 + 8, 5000); }, Ok, Undecodable},
    {"raw_strip_too_short", [](Bytes &b) { Put32(b, ImageChunk(b, 1) + 16 + 16, 0); }, Ok, Undecodable},
    {"strip_code",
     [](Bytes &b) {
         // The strip data starts after the 16-byte chunk header and the 20-byte strip entry. A
         // frame has only 16 * 8 = 128 pixels, so the first run of 256 already goes past its end.
         const size_t data = ImageChunk(b, 1) + 36;
         for (size_t i = 0; i < 8; ++i) b[data + i] = 0;  // runs of 256 pixels
     },
     Ok, Undecodable},
    {"strip_after_the_first_read",
     [](Bytes &b) {
         // Outside the first read, the strip is read in a batch that the
         // file does not hold.
         Put32(b, ImageChunk(b, 3) + 12, 0);
         // The 100000 bytes are far more than the file holds, so the read fails before anything is
         // decoded. That is why this row expects Invalid where other strip damage gives
         // Undecodable.
         Put32(b, ImageChunk(b, 3) + 16 + 8, 100000);
     },
     Ok, Invalid},
    {"sound_block_count_past_the_end", [](Bytes &b) { Put32(b, Get32(b, 52) + 12, 1000000); }, Ok, Invalid},
    {"sound_block_header_size", [](Bytes &b) { Put32(b, Get32(b, 52) + 4, 2); }, Ok, Invalid},
    {"sound_chain_loops",
     [](Bytes &b) {
         const uint32_t first = Get32(b, 52);
         const uint32_t second = Get32(b, first + 8);
         // A block's link to the next is 8 bytes into its header. Turning the second one back to
         // the first makes a ring, which a reader without a check would follow until it had
         // collected the samples asked for.
         Put32(b, second + 8, first);
     },
     Ok, Invalid},
    {"sound_chain_points_at_itself", [](Bytes &b) { Put32(b, Get32(b, 52) + 8, Get32(b, 52)); }, Ok, Invalid},
};

class VozDamaged : public VozTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(VozDamaged, IsRejectedWithTheMovieErrors)
{
    const DamageCase &c = GetParam();
    Bytes b = Load(GoodFile(24));
    c.damage(b);
    const std::string path = Path(std::string("damaged_") + c.name + ".voz");
    Store(path, b);
    const auto [open, load] = OpenAndLoad(path);
    EXPECT_EQ(open, c.open) << ErrLastMessage();
    EXPECT_EQ(load, c.load) << ErrLastMessage();
}

INSTANTIATE_TEST_SUITE_P(Files, VozDamaged, ::testing::ValuesIn(DamageCases),
                         [](const ::testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

TEST_F(VozTest, APaletteCountBeyond256IsRejected)
{
    Bytes b = Load(GoodFile(8));
    const EntryAt e = Entry(b, 1);
    // Makes sure that a palette chunk is there; otherwise the writes below would hit the image
    // chunk and test something else.
    ASSERT_EQ(Get32(b, e.offset + 16), 2u);
    Put32(b, e.offset + 16 + 8, 257);
    const std::string path = Path("damaged_palette.voz");
    Store(path, b);
    EXPECT_EQ(OpenAndLoad(path).second, Undecodable);
    Put32(b, e.offset + 16 + 8, 200);
    // Neither number is above 256 by itself, but 200 entries starting at 100 would end at 300. The
    // reader has to check the sum.
    Put32(b, e.offset + 16 + 12, 100);
    Store(path, b);
    EXPECT_EQ(OpenAndLoad(path).second, Undecodable);
}

// A hundred bytes claiming frames of 65535 x 65535 fail at once, before
// anything is allocated for them.
TEST_F(VozTest, ATinyFileClaimingHugeFramesFailsWithoutAllocating)
{
    // The header fields are plausible one by one; only the file's length contradicts them. One
    // such frame would need about 12.9 thousand million bytes.
    Bytes b(100, 0);
    std::memcpy(b.data(), "VOZ\x1A", 4);
    Put32(b, 4, 64);
    Put32(b, 8, 97);
    Put32(b, 12, 65535);
    Put32(b, 16, 65535);
    Put32(b, 20, 3);
    Put32(b, 28, 1);
    const std::string path = Path("huge.voz");
    Store(path, b);
    Voz v;
    EXPECT_EQ(Try([&] { VOZOpen(v.get(), path); }), Invalid);
    // The failed open must not leave the file open. With a Handle of 0 the destructor won't close
    // it a second time.
    EXPECT_EQ(v->Handle, 0);
}

// Cut and bit-flipped files give a movie, file or VOZ error, or read; never
// a crash or a leak (the fixture checks the blocks and files).
TEST_F(VozTest, CutAndFlippedFilesFailCleanly)
{
    for (int32_t bpp : {24, 8}) {
        const Bytes good = Load(GoodFile(bpp));
        // A fixed seed for each depth makes a failing trial number reproducible.
        std::mt19937 gen(static_cast<uint32_t>(bpp));
        const std::string path = Path("mangled.voz");
        for (int trial = 0; trial < 300; ++trial) {
            Bytes b = good;
            if (trial < 100) {
                // The first hundred trials keep 0 to 99 percent of the file, beginning with an
                // empty one. The other two hundred flip one to five random bits, and some flips
                // change only pixels or samples, so success is an accepted outcome.
                b.resize(static_cast<size_t>(trial) * good.size() / 100);
            } else {
                for (int k = 0; k < 1 + trial % 5; ++k) b[gen() % b.size()] ^= static_cast<uint8_t>(1 << (gen() % 8));
            }
            Store(path, b);
            const auto [open, load] = OpenAndLoad(path);
            for (const ErrorCode &e : {open, load})
                EXPECT_TRUE(e.Category == 0 || e.Category == ecMovie || e.Category == ecFile || e.Category == ecVoz)
                    << trial << ": " << e.Category << "," << e.Detail;
        }
    }
}

// --------------------------------------------------------------- the row

TEST_F(VozTest, TheDescriptorServesTheMovieLayer)
{
    const FormatDescriptor &f = FFFormat(fidVOZ);
    EXPECT_TRUE(f.Built());
    EXPECT_EQ(f.Movie, &VozMovieModule);
    EXPECT_EQ(FFGetID("clip.voz", ffRead), fidVOZ);
    EXPECT_EQ(FFGetID("clip.voz", ffWrite), fidVOZ);
    EXPECT_EQ(FFCompatibleBpp(fidVOZ, 15), 16);
    EXPECT_EQ(FFCompatibleBpp(fidVOZ, 32), 24);
    const std::string path = Path("layer.voz");
    const std::vector<Frame> frames = Scene(16, 16, 8, 4);
    MviFile mf{};
    // From here on the module is reached only through the movie layer: write four frames and a
    // sound, close, open again and read. It shows that the descriptor's functions keep the layer's
    // frame and sample positions in step.
    ASSERT_EQ(Try([&] { MviCreate(mf, path, 20.0, 1, 4); }), ErrorCode{});
    EXPECT_TRUE(MviWriting(mf));
    for (const Frame &fr : frames) {
        Img img(fr, 16, 16, 8);
        ASSERT_EQ(Try([&] { MviImgSave(mf, &img.q); }), ErrorCode{});
    }
    EXPECT_EQ(MviFrameCount(mf), 4);
    EXPECT_EQ(MviCurFrame(mf), 4);
    Snd snd;
    FillSignal(snd.get(), Pcm(11025, 1, 16), 300);
    ASSERT_EQ(Try([&] { MviSndSave(mf, snd.get()); }), ErrorCode{});
    EXPECT_EQ(MviCurSample(mf), 300);
    ASSERT_EQ(Try([&] { MviClose(mf); }), ErrorCode{});
    ASSERT_EQ(Try([&] { MviOpen(mf, path, NoValue); }), ErrorCode{});
    EXPECT_FALSE(MviWriting(mf));
    EXPECT_EQ(MviFrameCount(mf), 4);
    Img img;
    ASSERT_EQ(Try([&] { MviImgLoad(mf, &img.q, 3, 1); }), ErrorCode{});
    EXPECT_EQ(img.Pixels(), frames[2].pixels);
    EXPECT_EQ(MviCurFrame(mf), 3);
    // The movie layer answers a frame past the end with its own end error, whereas the same
    // request made directly to VOZImgLoad gives an invalid format.
    EXPECT_EQ(Try([&] { MviImgLoad(mf, &img.q, 5, 1); }), ErrCode(MovieErr::End));
    Snd back;
    ASSERT_EQ(Try([&] { MviSndLoad(mf, back.get(), 100, 1, 50); }), ErrorCode{});
    // Samples are 2 bytes each here, so 50 samples from sample 100 are the 100 bytes from byte
    // 200. The position then stands at 100 + 50 = 150.
    EXPECT_EQ(back.Data(), snd.Data().substr(200, 100));
    EXPECT_EQ(MviCurSample(mf), 150);
    ASSERT_EQ(Try([&] { MviClose(mf); }), ErrorCode{});
}

// ------------------------------------------------------------ fuzz corpus

TEST_F(VozTest, FuzzCorpusLoadsWithoutLeaks)
{
    // Built from this source file's path as the compiler saw it, so the corpus is found only where
    // the source tree is present. Elsewhere the test is skipped and doesn't fail.
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / "voz";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string path = Path("corpus.voz");
        // Each entry is copied over the same temporary file, so the corpus itself is never opened
        // by the module. Overwriting is needed from the second entry on.
        std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
        const auto [open, load] = OpenAndLoad(path);
        // Corpus files may be valid or broken, so the test accepts success or an error of the
        // three expected categories. Leaks are caught by the fixture after the last file.
        for (const ErrorCode &e : {open, load})
            EXPECT_TRUE(e.Category == 0 || e.Category == ecMovie || e.Category == ecFile || e.Category == ecVoz);
        ++files;
    }
    // An existing but empty directory would otherwise pass without testing a single file.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace rix::test
