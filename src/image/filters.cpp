// The 3 x 3 filters, deinterlacing and frame averaging.
#include "image/filters.h"

#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/memory.h"
#include "core/per_thread.h"
#include "image/image.h"

namespace rix {

namespace {

enum : int32_t {
    locFilter = 1401,
    locMultbl = 1402,
    locAverage = 1403,
    locAverageBuffer = 1404,
    locAverageGet = 1405,
    locAverageResult = 1406
};

// The accumulator of ImgAverage: sums of blue, green and red per pixel, in
// pixel order.  It lives from the first ImgAverage after a clear until the
// next ImgAverageClear.
struct AverageRec {
    bool active = false;
    int32_t *buffer = nullptr;
    int32_t width = 0, height = 0;
    int32_t count = 0;
};

// Process-wide state of the unit.  The accumulator is one for the process:
// the thread that starts it has it until it is cleared, and another thread
// that adds to it or reads it is refused.
struct ImpressState {
    std::mutex lock;
    AverageRec average;
    uint32_t owner = 0;
};
ImpressState gImpress;

// The accumulator's block is tracked, so a failing routine further out that
// opened its frame before the block was made (a conversion whose video
// function added frames) releases it; the accumulator then starts afresh
// instead of writing to the released block.
void AverageCheck_()
{
    AverageRec &a = gImpress.average;
    if (a.active && !MemTracked(a.buffer)) a = AverageRec{};
}

// Refuses a thread other than the one that started the accumulator.
void AverageOwned_(int32_t location)
{
    if (gImpress.average.active && gImpress.owner != ThreadTag())
        ErrRaiseText(ecMessage, "The frame average is in use by another thread.", location);
}

// Sums are signed 32-bit: after this many images of white a further one
// could overflow them.
constexpr int32_t AverageMaxCount = 2147483647 / 255;

inline uint16_t Load16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One row of the convolution.  a, c, b are the rows above, current and below
// (the current row stands in for a missing one at the top and bottom); n is
// the row length in bytes (at least three pixels).  Each byte sees the same
// channel of its left and right neighbours, three bytes away; at the first
// and last pixel the pixel itself stands in for the missing neighbour.
void FilterRow(const uint8_t *a, const uint8_t *c, const uint8_t *b, uint8_t *__restrict out, int64_t n,
               const int16_t *multbl, int32_t shift, int32_t bias)
{
    const int16_t *t0 = multbl, *t1 = multbl + 256, *t2 = multbl + 512, *t3 = multbl + 768, *t4 = multbl + 1024,
                  *t5 = multbl + 1280, *t6 = multbl + 1536, *t7 = multbl + 1792, *t8 = multbl + 2048;
    // The sum of nine products of at most 16 x 255 in magnitude stays within
    // 16 bits, so an int sum equals the 16-bit sum.
    auto put = [&](int64_t j, int64_t l, int64_t r) {
        const int32_t sum =
            t0[a[l]] + t1[a[j]] + t2[a[r]] + t3[c[l]] + t4[c[j]] + t5[c[r]] + t6[b[l]] + t7[b[j]] + t8[b[r]];
        int32_t v = bias + (sum >> shift);
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        out[j] = static_cast<uint8_t>(v);
    };
    for (int64_t j = 0; j < 3; ++j) put(j, j, j + 3);
    for (int64_t j = 3; j < n - 3; ++j) put(j, j - 3, j + 3);
    for (int64_t j = n - 3; j < n; ++j) put(j, j - 3, j);
}

// The common routine of the four filters.
void AutoFilter_(int32_t op, Qimg *src, Qimg *dst, const FilterKernel &kernel)
{
    if (!src || !dst) ErrRaise(ImgErr::InitFunction, locFilter);
    ImgRequire(src);
    // The row walk needs a first, at least one middle and a last pixel in
    // both directions; smaller images are left unchanged (copied as they are).
    if (src->Width < 3 || src->Height < 3) {
        ImgCopy(src, dst);
        return;
    }
    ImgOpInfo info;
    ImgInfo(info, op);
    ImgOpPair p;
    ImgInitEx(info, p, src, src->Height, src->Width, dst);
    int16_t *multbl = nullptr;
    MemAlloc(multbl, 9 * 256 * sizeof(int16_t), locMultbl, "impress.AutoFilter_.multbl");
    for (int k = 0; k < 9; ++k)
        for (int j = 0; j < 256; ++j) multbl[k * 256 + j] = static_cast<int16_t>(kernel.Coef[k] * j);
    const int64_t row = p.SrcRowBytes;
    const int32_t h = p.Src->Height;
    const uint8_t *s = p.Src->Data;
    uint8_t *d = p.Dst->Data;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t *c = s + r * row;
        const uint8_t *above = r > 0 ? c - row : c;
        const uint8_t *below = r < h - 1 ? c + row : c;
        FilterRow(above, c, below, d + r * row, row, multbl, kernel.Shift, kernel.Bias);
    }
    MemFreeP(multbl);
    ImgDone(p);
}

}  // namespace

void ImgSoften(Qimg *src, Qimg *dst)
{
    Monitored("impress.ImgSoften", [&] { AutoFilter_(opSoften, src, dst, SoftenKernel); });
}

void ImgSharpen(Qimg *src, Qimg *dst)
{
    Monitored("impress.ImgSharpen", [&] { AutoFilter_(opSharpen, src, dst, SharpenKernel); });
}

void ImgFindEdges(Qimg *src, Qimg *dst)
{
    Monitored("impress.ImgFindEdges", [&] { AutoFilter_(opFindEdges, src, dst, FindEdgesKernel); });
}

void ImgEdgeEnhance(Qimg *src, Qimg *dst)
{
    Monitored("impress.ImgEdgeEnhance", [&] { AutoFilter_(opEdgeEnhance, src, dst, EdgeEnhanceKernel); });
}

void ImgDeinterlace(Qimg *src, Qimg *dst, bool keepEven, bool duplicate)
{
    Monitored("impress.ImgDeinterlace", [&] {
        ImgOpInfo info;
        ImgInfo(info, opDeinterlace);
        if (duplicate) {
            // Copied rows need no arithmetic: every depth is kept (0 keeps an
            // unknown one, which ImgInitEx refuses anyway).
            const int32_t own[6] = {8, 15, 16, 24, 32, 0};
            std::memcpy(info.WorkBpp, own, sizeof own);
        }
        ImgOpPair p;
        ImgInitEx(info, p, src, src ? src->Height : 0, src ? src->Width : 0, dst);
        ImgCopy(p.Src, p.Dst);
        uint8_t *data = p.Dst->Data;
        const int64_t row = p.DstRowBytes;
        const int32_t h = p.Height;
        auto rebuild = [&](int32_t c) {
            const int32_t b = c - 1;
            uint8_t *__restrict out = data + c * row;
            const uint8_t *x = data + b * row;
            if (duplicate || b + 2 >= h) {
                std::memcpy(out, x, static_cast<size_t>(row));
                return;
            }
            const uint8_t *y = data + (b + 2) * row;
            for (int64_t j = 0; j < row; ++j) out[j] = static_cast<uint8_t>((x[j] + y[j]) >> 1);
        };
        if (keepEven) {
            for (int32_t c = 1; c < h; c += 2) rebuild(c);
        } else if (h >= 2) {
            // A one-row image has no row 1 to take row 0 from: it stays.
            std::memcpy(data, data + row, static_cast<size_t>(row));
            for (int32_t c = 2; c < h; c += 2) rebuild(c);
        }
        ImgDone(p);
    });
}

void ImgAverageClear()
{
    Monitored("impress.ImgAverageClear", [&] {
        std::lock_guard<std::mutex> guard(gImpress.lock);
        AverageCheck_();
        MemFreeP(gImpress.average.buffer);
        gImpress.average = AverageRec{};
    });
}

void ImgAverage(const Qimg *img)
{
    Monitored("impress.ImgAverage", [&] {
        ImgRequire(img);
        std::lock_guard<std::mutex> guard(gImpress.lock);
        AverageCheck_();
        AverageRec &a = gImpress.average;
        AverageOwned_(locAverage);
        if (a.active && (img->Width != a.width || img->Height != a.height)) ErrRaise(GenErr::OutOfRange, locAverage);
        if (a.active && a.count >= AverageMaxCount) ErrRaise(GenErr::OutOfRange, locAverage);
        const int64_t n = int64_t{img->Width} * img->Height;
        if (!a.active) {
            MemAlloc(a.buffer, n * 3 * static_cast<int64_t>(sizeof(int32_t)), locAverageBuffer,
                     "impress.ImgAverage.AverageRec.buffer");
            std::memset(a.buffer, 0, static_cast<size_t>(n * 3) * sizeof(int32_t));
            a.width = img->Width;
            a.height = img->Height;
            a.count = 0;
            gImpress.owner = ThreadTag();
            a.active = true;
        }
        int32_t *__restrict sum = a.buffer;
        const uint8_t *s = img->Data;
        switch (img->Bpp) {
        case 8:
            for (int64_t i = 0; i < n; ++i, sum += 3) {
                const uint8_t *e = img->Palette + 3 * s[i];
                sum[0] += e[0];
                sum[1] += e[1];
                sum[2] += e[2];
            }
            break;
        case 15:
            for (int64_t i = 0; i < n; ++i, sum += 3) {
                const uint32_t v = Load16(s + 2 * i);
                sum[0] += static_cast<int32_t>((v & 0x1F) << 3);
                sum[1] += static_cast<int32_t>(((v >> 5) & 0x1F) << 3);
                sum[2] += static_cast<int32_t>(((v >> 10) & 0x1F) << 3);
            }
            break;
        case 16:
            for (int64_t i = 0; i < n; ++i, sum += 3) {
                const uint32_t v = Load16(s + 2 * i);
                sum[0] += static_cast<int32_t>((v & 0x1F) << 3);
                sum[1] += static_cast<int32_t>(((v >> 5) & 0x3F) << 2);
                sum[2] += static_cast<int32_t>(((v >> 11) & 0x1F) << 3);
            }
            break;
        default: {  // 24 and 32: the first three bytes
            const int32_t step = img->BytesPP;
            for (int64_t i = 0; i < n; ++i, sum += 3, s += step) {
                sum[0] += s[0];
                sum[1] += s[1];
                sum[2] += s[2];
            }
        }
        }
        ++a.count;
    });
}

void ImgAverageGet(Qimg *img)
{
    Monitored("impress.ImgAverageGet", [&] {
        std::lock_guard<std::mutex> guard(gImpress.lock);
        AverageCheck_();
        const AverageRec &a = gImpress.average;
        AverageOwned_(locAverageGet);
        if (!a.active || a.count <= 0) ErrRaise(ecImage, 2147483647, locAverageGet);
        _imgalloc_(img, a.width, a.height, "impress.ImgAverageGet.imgResult", locAverageResult, 24);
        const int64_t n = int64_t{a.width} * a.height * 3;
        const int32_t count = a.count;
        uint8_t *__restrict d = img->Data;
        for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(a.buffer[i] / count);
    });
}

}  // namespace rix
