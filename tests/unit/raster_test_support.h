// Helpers of the still-format tests (TGA, PCX, SGI, Sun raster, PNM, Bayer):
// files as bytes, the outcome of a call in an export's frame, pictures as
// RGB bytes to compare with what the field's tools decode, the tools
// themselves, and the checks every reader gets: damaged variants of a file
// and the fuzz corpus.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/format_registry.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "picture_test_support.h"
#include "test_support.h"

namespace rix::test {

// Names of their own: other format tests have helpers of the same names.
inline namespace raster_support {

inline void PutLE(Bytes &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE(Bytes &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
inline uint32_t GetLE(const Bytes &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
inline uint32_t GetBE(const Bytes &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}

// The result of one call in the call frame of an export.
struct CallOutcome {
    int32_t status, category, detail;
    int32_t blocks, files;  // change of the tracked counts over the call
};

template <class F>
CallOutcome RunCall(F &&f)
{
    const int32_t blocks = MemCount(), files = FCount();
    const int32_t status = api::ApiCall("test.RunCall", std::forward<F>(f));
    return {status, ErrCategory(), ErrDetail(), MemCount() - blocks, FCount() - files};
}

// Pixels that differ in any channel once the low (8 - bits) bits are
// dropped; -1 for pictures of different sizes.
inline int64_t Differences(const Picture &a, const Picture &b, int32_t bits = 8)
{
    if (a.width != b.width || a.height != b.height) return -1;
    const int shift = 8 - bits;
    int64_t n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if ((a.rgb[i + c] >> shift) != (b.rgb[i + c] >> shift)) {
                ++n;
                break;
            }
    return n;
}

// Gradients in every channel, with flat stretches so that run-length coders
// find runs as well as literals.
inline Picture TestPicture(int32_t w, int32_t h)
{
    Picture r{w, h, Bytes(size_t(w) * h * 3)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *o = &r.rgb[(size_t(y) * w + x) * 3];
            const bool flat = (x / 16 + y / 4) % 3 == 0;
            o[0] = flat ? 200 : uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            o[1] = flat ? 40 : uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            o[2] = flat ? 128 : uint8_t((x * 7 + y * 13) & 255);
        }
    return r;
}

inline bool RunTool(const std::string &cmd)
{
    return std::system(("(" + cmd + ") 2> /dev/null").c_str()) == 0;
}

// An image of random pixels (15 bits with the top bit clear, 32 bits with a
// zero fourth byte), 8-bit images with a random palette.
inline Qimg RandomImage(int32_t w, int32_t h, int32_t bpp, uint32_t seed)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "test.RandomImage", 1, bpp);
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < int64_t{w} * h * img.BytesPP; ++i) img.Data[i] = uint8_t(rng());
    if (bpp == 15)
        for (int64_t i = 1; i < int64_t{w} * h * 2; i += 2) img.Data[i] &= 0x7F;
    if (bpp == 32)
        for (int64_t i = 3; i < int64_t{w} * h * 4; i += 4) img.Data[i] = 0;
    std::memset(img.Palette, 0, sizeof img.Palette);
    if (bpp == 8)
        for (uint8_t &p : img.Palette) p = uint8_t(rng());
    return img;
}

using Loader = std::function<void(const std::string &, Qimg *)>;

inline Bytes GreyPalette()
{
    Bytes p(768);
    PalGrey(p.data());
    return p;
}

// The file, loaded through the still-image dispatch, gives an image of bpp
// bits with these pixels (rows top first; width x height x bytes per pixel
// of them) and for 8 bits the palette given (then zeros), and FFInfo
// describes it as readable in the format with the codec text.  width 0:
// not checked but through the number of pixels.
inline void ExpectDelivered(const std::string &path, const Bytes &file, FileFmtID fmt, int32_t width, int32_t bpp,
                            const Bytes &pixels, const Bytes &palette, const char *codec)
{
    WriteBytes(path, file);
    Qimg img{};
    const CallOutcome o = RunCall([&] { ImgLoad(path, &img, NoValue); });
    ASSERT_EQ(o.status, 0) << ErrLastMessage();
    EXPECT_EQ(o.files, 0);
    ASSERT_EQ(img.Bpp, bpp);
    if (width) {
        EXPECT_EQ(img.Width, width);
    }
    ASSERT_EQ(size_t(img.Width) * img.Height * img.BytesPP, pixels.size());
    EXPECT_EQ(Bytes(img.Data, img.Data + pixels.size()), pixels);
    if (bpp == 8) {
        for (size_t i = 0; i < 768; ++i) ASSERT_EQ(img.Palette[i], i < palette.size() ? palette[i] : 0) << i;
    }
    FmtInfo info;
    ASSERT_EQ(RunCall([&] { FFInfo(path, NoValue, info); }).status, 0);
    EXPECT_EQ(info.Fmt, fmt);
    EXPECT_EQ(info.Width, img.Width);
    EXPECT_EQ(info.Height, img.Height);
    EXPECT_EQ(info.BitsPerPixel, bpp);
    EXPECT_EQ(info.BytesPerPixel, img.BytesPP);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_STREQ(info.VideoCodec, codec);
    EXPECT_STREQ(info.FormatName, FFFormat(fmt).Read.Full);
    ImgFree(&img);
}

// FFInfo describes a file the reader cannot load: its size, that it holds
// images, and that they are not readable.
inline void ExpectDescribedUnreadable(const std::string &path, const Bytes &file, FileFmtID fmt, int32_t width,
                                      int32_t height)
{
    WriteBytes(path, file);
    FmtInfo info;
    ASSERT_EQ(RunCall([&] { FFInfo(path, NoValue, info); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(info.Fmt, fmt);
    EXPECT_EQ(info.Width, width);
    EXPECT_EQ(info.Height, height);
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, 0);
}

// An encoder's output for a line, which its decoder turns back into the line.
inline void ExpectCoded(const Bytes &line, const Bytes &expect,
                        const std::function<int64_t(const Bytes &line, uint8_t *out)> &pack,
                        const std::function<void(const Bytes &coded, Bytes &line)> &unpack)
{
    Bytes out(2 * line.size() + 2, 0xEE);
    out.resize(size_t(pack(line, out.data())));
    EXPECT_EQ(out, expect);
    Bytes back(line.size(), 0);
    ASSERT_EQ(RunCall([&] { unpack(out, back); }).status, 0) << ErrLastMessage();
    EXPECT_EQ(back, line);
}

// Saves img to path (the extension names the format) and loads it back: the
// same size, the depth loaded, img's pixels at that depth (as the depth
// conversion gives them) and for 8 bits its palette; img is not changed.
inline void ExpectRoundTrip(const std::string &path, Qimg &img, int32_t loaded)
{
    const int32_t bpp = img.Bpp;
    Qimg expect{}, back{};
    ImgConvBpp(&img, &expect, loaded);
    ASSERT_EQ(RunCall([&] {
                  ImgSave(path, &img, NoValue);
                  ImgLoad(path, &back, NoValue);
              }).status,
              0)
        << ErrLastMessage();
    ASSERT_EQ(back.Width, img.Width);
    ASSERT_EQ(back.Height, img.Height);
    ASSERT_EQ(back.Bpp, loaded);
    EXPECT_EQ(0, std::memcmp(back.Data, expect.Data, size_t(img.Width) * img.Height * back.BytesPP));
    if (loaded == 8) {
        EXPECT_EQ(0, std::memcmp(back.Palette, expect.Palette, 768));
    }
    EXPECT_EQ(img.Bpp, bpp) << "the caller's image is not changed";
    ImgFree(&expect);
    ImgFree(&back);
}

// A file that must be refused, and the error it gets.
struct RejectCase {
    const char *name;
    Bytes file;
    int32_t category, detail;
};

// Loads the file into an image that holds pixels: the load fails with the
// case's error, releases what it took and leaves the image as it was.
inline void ExpectRejected(const RejectCase &c, const std::string &ext, const Loader &load)
{
    const std::string path = TempPath(std::string("reject_") + c.name + ext);
    WriteBytes(path, c.file);
    Qimg img = RandomImage(3, 2, 24, 1);
    const Qimg before = img;
    const CallOutcome o = RunCall([&] { load(path, &img); });
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, c.category);
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
    EXPECT_EQ(img.Data, before.Data) << "a failed load leaves the image as it was";
    EXPECT_EQ(img.Width, before.Width);
    ImgFree(&img);
}

// Damaged variants of a file: cut after n bytes, or one bit flipped.
struct Damage {
    const Bytes &file;
    std::vector<std::pair<std::string, Bytes>> variants;
    void Cut(const char *name, size_t n) { variants.emplace_back(name, Bytes(file.begin(), file.begin() + long(n))); }
    void Flip(const char *name, size_t at, uint8_t bit)
    {
        Bytes f = file;
        f[at] ^= bit;
        variants.emplace_back(name, f);
    }
};

// Loads every damaged variant of a file with load and expects an image
// error with nothing left allocated or open; returns how many were tried.
inline int CheckDamaged(const std::string &dir, const std::string &ext,
                        const std::vector<std::pair<std::string, Bytes>> &variants, const Loader &load)
{
    int checked = 0;
    for (const auto &[what, bytes] : variants) {
        SCOPED_TRACE(what);
        const std::string path = dir + "/damaged" + ext;
        WriteBytes(path, bytes);
        Qimg img{};
        const CallOutcome o = RunCall([&] { load(path, &img); });
        EXPECT_EQ(o.status, 1000);
        EXPECT_EQ(o.category, 7) << ErrLastMessage();
        EXPECT_EQ(o.blocks, 0);
        EXPECT_EQ(o.files, 0);
        EXPECT_EQ(img.Data, nullptr);
        ImgFree(&img);
        ++checked;
    }
    return checked;
}

// Loads every file of fuzz/corpus/<name> with load: each must load or fail
// with the status of a recorded error, leaving nothing but the image's
// block.  Returns the number of files (0: no corpus).
inline int RunCorpus(const std::string &name, const std::string &ext, const Loader &load)
{
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / name;
    if (!std::filesystem::is_directory(corpus)) return 0;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string path = TempPath("corpus" + ext);
        std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
        Qimg img{};
        const CallOutcome o = RunCall([&] { load(path, &img); });
        EXPECT_TRUE(o.status == 0 || o.status == 1000);
        if (o.status == 0) {
            EXPECT_TRUE(ImgValid(&img));
            EXPECT_EQ(o.blocks, 1);
        } else {
            EXPECT_EQ(o.blocks, 0);
        }
        EXPECT_EQ(o.files, 0);
        ImgFree(&img);
        ++files;
    }
    return files;
}

// The folder of one test suite's fixtures.
inline std::string FixtureDir(const std::string &name)
{
    const std::string dir = TempPath(name);
    std::filesystem::create_directories(dir);
    return dir;
}

// A command with "%o" replaced by out and "%r" by ref.
inline std::string Fill(std::string cmd, const std::string &out, const std::string &ref = "")
{
    for (const auto &[key, value] : {std::pair<std::string, std::string>{"%o", out}, {"%r", ref}})
        for (size_t at = cmd.find(key); at != std::string::npos; at = cmd.find(key, at + value.size()))
            cmd.replace(at, key.size(), value);
    return cmd;
}

// How one of the field's tools writes a variant: encode writes "%o", decode
// turns "%o" into the tool's own decoding "%r" (a PPM or PGM).
struct ToolVariant {
    std::string name, tool, encode, decode;
    int32_t bits = 8;  // per channel in the file
    bool rle = false;
};

// A file a tool wrote, with that tool's decoding of it.
struct ToolFixture {
    std::string name, tool, path, reference;
    int32_t bits = 8;
    bool rle = false;
};

// The fixtures of one interoperability suite, made once for the suite in
// a folder of its own.  A suite without any of its tools is skipped.
template <class Suite>
class InteropSuite : public ::testing::Test {
protected:
    static void Collect(const std::string &ext, const std::vector<ToolVariant> &variants)
    {
        for (const ToolVariant &v : variants) {
            if (!HaveTool(v.tool.c_str())) continue;
            ToolFixture f{v.name, v.tool, dir_ + "/" + v.name + ext, dir_ + "/" + v.name + ".ppm", v.bits, v.rle};
            if (RunTool(Fill(v.encode, f.path)) && RunTool(Fill(v.decode, f.path, f.reference)))
                fixtures_->push_back(f);
        }
    }
    static void TearDownTestSuite()
    {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override
    {
        if (!fixtures_ || fixtures_->empty()) GTEST_SKIP() << "the field's tools are missing or wrote no fixtures";
    }
    static int Count(const std::string &tool)
    {
        int n = 0;
        for (const ToolFixture &f : *fixtures_) n += f.tool == tool;
        return n;
    }
    inline static std::vector<ToolFixture> *fixtures_ = nullptr;
    inline static std::string dir_;
    ErrorScope errors;
};

// Every fixture loads with the pixels its tool decodes (compared at the
// bits the file holds per channel).
inline void ExpectLoadsAsDecoded(const std::vector<ToolFixture> &fixtures, const Loader &load)
{
    for (const ToolFixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        Picture ref;
        ASSERT_TRUE(ReadPnm(f.reference, ref));
        Qimg img{};
        const CallOutcome o = RunCall([&] { load(f.path, &img); });
        EXPECT_EQ(o.status, 0) << ErrLastMessage();
        if (o.status == 0) {
            EXPECT_EQ(Differences(PictureOf(img), ref, f.bits), 0) << "bpp " << img.Bpp;
        }
        ImgFree(&img);
    }
}

// The damaged variants of every fixture (damage gives them for one file)
// are refused; returns how many were tried.
inline int CheckDamagedFixtures(const std::vector<ToolFixture> &fixtures, const std::string &dir,
                                const std::string &ext,
                                const std::function<void(const ToolFixture &, Damage &)> &damage, const Loader &load)
{
    int checked = 0;
    for (const ToolFixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = ReadBytes(f.path);
        Damage d{bytes, {}};
        damage(f, d);
        checked += CheckDamaged(dir, ext, d.variants, load);
    }
    return checked;
}

// A tool that decodes a file: a command turning "%o" into the PPM "%r".
struct ToolReader {
    const char *tool, *command;
};

// Each installed reader decodes the file at path to the picture held
// (compared at bits per channel).
inline void ExpectToolsDecode(const std::string &path, const Picture &held, int32_t bits,
                              std::initializer_list<ToolReader> readers)
{
    for (const ToolReader &r : readers) {
        if (!HaveTool(r.tool)) continue;
        SCOPED_TRACE(path + " by " + r.tool);
        const std::string ppm = path + "." + r.tool + ".ppm";
        ASSERT_TRUE(RunTool(Fill(r.command, path, ppm)));
        Picture ref;
        ASSERT_TRUE(ReadPnm(ppm, ref));
        EXPECT_EQ(Differences(held, ref, bits), 0);
    }
}

}  // namespace raster_support
}  // namespace rix::test
