// Helpers of the still-format tests that meet the field's tools: pictures as
// RGB bytes, PNM files in and out, running a tool, the outcome of a call in
// the frame of an export, comparisons, and the corpus of a fuzz target.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/call_frame.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "picture_test_support.h"
#include "test_support.h"

namespace rix::test {
// The helpers of these tests stand apart from those of others (the test
// files are linked into one program).
inline namespace still_support {

// A photo-like test picture: smooth gradients with some texture.
inline Picture TestPicture(int32_t w, int32_t h)
{
    Picture r{w, h, Bytes(size_t(w) * h * 3)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *o = &r.rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(x * 255 / std::max(w - 1, 1));
            o[1] = uint8_t(y * 255 / std::max(h - 1, 1));
            o[2] = uint8_t(128 + 100 * std::sin(x * 0.21 + y * 0.13));
        }
    return r;
}

// Runs a shell command quietly (its own redirections still apply).
inline bool RunTool(const std::string &cmd)
{
    return std::system(("( " + cmd + " ) > /dev/null 2>&1").c_str()) == 0;
}

// The standard output of a command; false when it failed.
inline bool ToolOutput(const std::string &cmd, std::string &out)
{
    out.clear();
    std::FILE *p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return ::pclose(p) == 0;
}

// What ImageMagick decodes of a file, as 8-bit RGB.
inline bool MagickDecode(const std::string &in, Picture &out, const std::string &dir)
{
    const std::string ppm = dir + "/magick_decoded.ppm";
    return RunTool("convert '" + in + "' -depth 8 'ppm:" + ppm + "'") && ReadPnm(ppm, out);
}

// An error as (category, detail).
using Code = std::pair<int32_t, int32_t>;

// The result of one call in the call frame of an export.
struct Outcome {
    int32_t status, category, detail;
    int32_t blocks, files;  // change of the tracked counts over the call
};

template <class F>
Outcome RunFrame(F &&f)
{
    const int32_t blocks = MemCount(), files = FCount();
    const int32_t status = api::ApiCall("test.RunFrame", std::forward<F>(f));
    return {status, ErrCategory(), ErrDetail(), MemCount() - blocks, FCount() - files};
}

// The largest difference of one channel; -1 for pictures of different sizes.
inline int MaxDifference(const Picture &a, const Picture &b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    int most = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) most = std::max(most, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return most;
}

inline double Psnr(const Picture &a, const Picture &b)
{
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A name that leads to the device that is always full, where every write
// fails; empty where there is none.
inline std::string FullDiskName(const std::string &name)
{
    if (!std::filesystem::exists("/dev/full")) return {};
    const std::string path = TempPath(name);
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/full", path);
    return path;
}

// What the trace log holds of a call, written to a file of its own.
template <class F>
std::string Traced(F &&f)
{
    const std::string path = TempPath("trace.txt");
    std::remove(path.c_str());
    TraceSetFile(path);
    TraceStart("RIX test");
    f();
    TraceStop();
    const std::string text = ReadFile(path);
    std::remove(path.c_str());
    return text;
}

// ------------------------------------------------------- tool fixtures

// A file a tool made of the test picture, with the tool's own decoding of it.
struct ToolFixture {
    std::string name, path, reference;
    int32_t bpp;    // the depth RIX loads
    int tolerance;  // the largest channel difference from the reference
};

// How a tool makes one variant: in the command, %s stands for the test
// picture, %o for the file made, and further keys for what the suite adds.
struct ToolVariant {
    const char *name, *command;
    int32_t bpp;
    int tolerance;
};

using ToolKeys = std::vector<std::pair<std::string, std::string>>;

// The command with each key replaced by its quoted value.
inline std::string Substitute(std::string cmd, const ToolKeys &keys)
{
    for (const auto &[key, value] : keys)
        for (size_t at = cmd.find(key); at != std::string::npos; at = cmd.find(key, at + value.size() + 2))
            cmd.replace(at, key.size(), "'" + value + "'");
    return cmd;
}

// Makes the variants in dir from a 37 x 23 test picture (dir/picture.ppm);
// decode writes each reference (%i the file, %r the PNM it writes).  A
// variant whose tool is missing or fails is left out.
inline std::vector<ToolFixture> MakeFixtures(const std::string &dir, const std::string &ext,
                                             std::span<const ToolVariant> variants, const std::string &decode,
                                             ToolKeys keys = {})
{
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/picture.ppm";
    WritePpm(in, TestPicture(37, 23));
    keys.emplace_back("%s", in);
    std::vector<ToolFixture> made;
    for (const ToolVariant &v : variants) {
        ToolFixture f{v.name, dir + "/" + v.name + ext, dir + "/" + v.name + ".pnm", v.bpp, v.tolerance};
        ToolKeys all = keys;
        all.emplace_back("%o", f.path);
        if (!RunTool(Substitute(v.command, all))) continue;
        if (!RunTool(Substitute(decode, {{"%i", f.path}, {"%r", f.reference}}))) continue;
        made.push_back(f);
    }
    return made;
}

// The fixtures of one suite, made once for all its tests.
template <class Suite>
class ToolSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    static inline std::vector<ToolFixture> *fixtures_ = nullptr;
    static inline std::string dir_;
    ErrorScope errors;
};

// Every fixture loads with the pixels its tool decodes.
inline void ExpectLoadsLikeTheTools(const std::vector<ToolFixture> &fixtures)
{
    for (const ToolFixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        Picture ref;
        ASSERT_TRUE(ReadPnm(f.reference, ref));
        Qimg img{};
        const Outcome o = RunFrame([&] { ImgLoad(f.path, &img, NoValue); });
        ASSERT_EQ(o.status, 0) << ErrLastMessage() << " / " << WarnLastText();
        EXPECT_EQ(img.Bpp, f.bpp);
        EXPECT_EQ(img.Width, ref.width);
        EXPECT_EQ(img.Height, ref.height);
        EXPECT_LE(MaxDifference(PictureOf(img), ref), f.tolerance);
        ImgFree(&img);
    }
}

// Loads the bytes as a file; whatever loaded is freed again.
inline Outcome LoadBytes(const std::string &path, const Bytes &bytes)
{
    WriteBytes(path, bytes);
    Qimg img{};
    const Outcome o = RunFrame([&] { ImgLoad(path, &img, NoValue); });
    ImgFree(&img);
    return o;
}

// Refused as a damaged image, with nothing left allocated or open.
inline void ExpectRefused(const Outcome &o)
{
    EXPECT_EQ(o.status, 1000);
    EXPECT_EQ(o.category, 7) << ErrLastMessage();
    EXPECT_EQ(o.blocks, 0);
    EXPECT_EQ(o.files, 0);
}

// Cuts of a file: the first bytes of each fraction of it.
inline std::vector<std::pair<std::string, Bytes>> Truncations(const Bytes &b, std::initializer_list<double> fractions)
{
    std::vector<std::pair<std::string, Bytes>> v;
    for (double f : fractions) {
        const size_t n = std::min(b.size() - 1, size_t(double(b.size()) * f));
        v.emplace_back("cut_" + std::to_string(int(f * 100)) + "pct", Bytes(b.begin(), b.begin() + long(n)));
    }
    return v;
}

// Loads every file of fuzz/corpus/<name> with the loader: each ends with
// success (one image block held) or an error, never a file left open.
inline void RunCorpus(const std::string &name, const std::string &ext,
                      const std::function<void(const std::string &, Qimg *)> &load)
{
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / name;
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string path = TempPath("corpus" + ext);
        std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
        Qimg img{};
        const Outcome o = RunFrame([&] { load(path, &img); });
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
    EXPECT_GT(files, 0);
}

}  // namespace still_support
}  // namespace rix::test
