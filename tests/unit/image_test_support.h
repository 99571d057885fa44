// Shared helpers of the image unit tests: images that free themselves, pixel
// access by colour in every depth, the outcome of a call that may fail, and a
// fixture that checks that no tracked block is left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "test_support.h"

namespace rix::test {

// A BMP file of w x h at 24 bits with a pattern that differs per seed.
inline void WriteBmp(const std::string &path, int32_t w, int32_t h, int seed)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "Test.WriteBmp.img", 1, 24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = img.Data + (int64_t{y} * w + x) * 3;
            p[0] = static_cast<uint8_t>(x * 7 + seed * 31);
            p[1] = static_cast<uint8_t>(y * 5 + seed * 17);
            p[2] = static_cast<uint8_t>((x ^ y) + seed * 53);
        }
    ImgSave(path, &img, RIX_FMT_BMP);
    ImgFree(&img);
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
inline std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// An image record that is freed when the test leaves its scope.
struct TestImg {
    Qimg q{};
    TestImg() = default;
    TestImg(int32_t w, int32_t h, int32_t bpp, uint8_t fill = 0)
    {
        _imgalloc_(&q, w, h, "test.TestImg", 1, bpp);
        std::memset(q.Data, fill, static_cast<size_t>(int64_t{w} * h * q.BytesPP));
    }
    ~TestImg() { ImgFree(&q); }
    TestImg(const TestImg &) = delete;
    TestImg &operator=(const TestImg &) = delete;
    Qimg *operator->() { return &q; }
    Qimg *get() { return &q; }
    uint8_t *at(int32_t x, int32_t y) { return q.Data + (int64_t{y} * q.Width + x) * q.BytesPP; }
    int64_t bytes() const { return int64_t{q.Width} * q.Height * q.BytesPP; }
};

inline uint32_t Word(const uint8_t *p)
{
    return p[0] | (p[1] << 8);
}

// Writes a colour given as 8-bit channels: 15 and 16 bits keep the top bits
// of each channel; an 8-bit image gets the colour as palette entry index.
inline void PutRgb(Qimg &img, int32_t x, int32_t y, Rgb c, int index = 0)
{
    uint8_t *p = img.Data + (int64_t{y} * img.Width + x) * img.BytesPP;
    switch (img.Bpp) {
    case 8:
        p[0] = static_cast<uint8_t>(index);
        img.Palette[3 * index] = static_cast<uint8_t>(c.b);
        img.Palette[3 * index + 1] = static_cast<uint8_t>(c.g);
        img.Palette[3 * index + 2] = static_cast<uint8_t>(c.r);
        break;
    case 15: {
        const uint32_t v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 16: {
        const uint32_t v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    default:
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
        if (img.Bpp == 32) p[3] = 0;
    }
}

// Reads a pixel as 8-bit channels (15/16-bit channels with zero low bits).
inline Rgb GetRgb(const Qimg &img, int32_t x, int32_t y)
{
    const uint8_t *p = img.Data + (int64_t{y} * img.Width + x) * img.BytesPP;
    switch (img.Bpp) {
    case 8: {
        const uint8_t *e = img.Palette + 3 * p[0];
        return {e[2], e[1], e[0]};
    }
    case 15: {
        const uint32_t v = Word(p);
        return {static_cast<int>(((v >> 10) & 31) << 3), static_cast<int>(((v >> 5) & 31) << 3),
                static_cast<int>((v & 31) << 3)};
    }
    case 16: {
        const uint32_t v = Word(p);
        return {static_cast<int>(((v >> 11) & 31) << 3), static_cast<int>(((v >> 5) & 63) << 2),
                static_cast<int>((v & 31) << 3)};
    }
    default:
        return {p[2], p[1], p[0]};
    }
}

// Runs a call in a frame that keeps its error and returns that error as
// (category, detail), (0, 0) when the call succeeded.
using Code = std::pair<int32_t, int32_t>;
template <class F>
Code Outcome(F &&f)
{
    MonitoredTop("test.Outcome", [&] { f(); });
    return {ErrCategory(), ErrDetail()};
}
inline constexpr Code NoError{0, 0};

// Every test starts without a recorded error and must give back every
// tracked block it took.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrClear();
        blocks_ = MemCount();
    }
    void TearDown() override { EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind"; }

private:
    int32_t blocks_ = 0;
};

}  // namespace rix::test
