// Resizing and compositing.  Every position along an axis is tracked in fixed
// point with 100000 units per source pixel; the step of an axis is the source
// length x 100000 div the target length.  Shrinking averages whole pixels,
// enlarging builds midpoints by repeated doubling, so that no pixel needs a
// division of its own.
#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/error.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

namespace {

enum : int32_t {
    locResizeNil = 1201,
    locResizeSize,
    locResizeCols,
    locResampleNil,
    locResampleSize,
    locResampleBuf,
    locResampleIh3,
    locResampleTable,
    locResampleRing,
    locPutNil,
    locBoxRange
};

constexpr int64_t Unit = 100000;  // fixed-point units per source pixel

// Step of an axis from `from` source pixels to `to` target pixels.
inline int64_t Step_(int32_t from, int32_t to)
{
    return int64_t{from} * Unit / to;
}
// ceil(v / Unit) for v >= 0.
inline int64_t CeilUnits_(int64_t v)
{
    return (v + Unit - 1) / Unit;
}

// ---------------------------------------------------------------- averages
//
// The averages divide their sums through the reciprocal of resize.h.
constexpr int32_t RecipLimit = AvgRecipLimit_;
constexpr int32_t RecipShift = AvgShift_;
constexpr uint32_t Recip_(uint32_t d)
{
    return AvgRecip_(d);
}

inline uint8_t Mid_(uint32_t a, uint32_t b)
{
    return static_cast<uint8_t>((a + b) >> 1);
}

// The per-byte midpoint (a + b) div 2 of four bytes at once: the common bits
// plus half of the differing ones, with no carry between the bytes.
inline uint32_t Mid4_(uint32_t a, uint32_t b)
{
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}
inline uint32_t Load4_(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store4_(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Row loops run over blocks of a fixed length, which the vectoriser turns
// into straight vector code even where it will not add a loop epilogue, and
// then over the rest.
constexpr int64_t Block = 64;
using FullBlock = std::integral_constant<int64_t, Block>;

template <class Body>
inline void ForBlocks_(int64_t n, Body body)
{
    int64_t x = 0;
    for (; x + Block <= n; x += Block) body(x, FullBlock{});
    if (x < n) body(x, n - x);
}

// The per-byte average of D rows (D known when compiled): 16-bit sums, and
// a division by a constant, which compiles to a multiplication.
template <int D, class Len>
inline void AverageSpan_(const uint8_t *__restrict first, int64_t stride, uint8_t *__restrict out, Len len)
{
    uint16_t sum[Block];
    for (int64_t i = 0; i < len; ++i) sum[i] = first[i];
    for (int k = 1; k < D; ++k) {
        const uint8_t *__restrict r = first + k * stride;
        for (int64_t i = 0; i < len; ++i) sum[i] = static_cast<uint16_t>(sum[i] + r[i]);
    }
    for (int64_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(sum[i] / D);
}

// The same for a count known only at run time (d <= RecipLimit).
template <class Len>
inline void AverageSpanN_(const uint8_t *__restrict first, int64_t stride, int32_t d, uint32_t m,
                          uint8_t *__restrict out, Len len)
{
    uint16_t sum[Block];
    for (int64_t i = 0; i < len; ++i) sum[i] = first[i];
    for (int32_t k = 1; k < d; ++k) {
        const uint8_t *__restrict r = first + k * stride;
        for (int64_t i = 0; i < len; ++i) sum[i] = static_cast<uint16_t>(sum[i] + r[i]);
    }
    for (int64_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>((uint32_t{sum[i]} * m) >> RecipShift);
}

template <int D>
void AverageRowsD_(const uint8_t *__restrict first, int64_t stride, int64_t n, uint8_t *__restrict out)
{
    ForBlocks_(n, [&](int64_t x, auto len) { AverageSpan_<D>(first + x, stride, out + x, len); });
}

// out = the per-byte average of d rows of n bytes starting at first, stride
// bytes apart (d >= 2).
void AverageRows_(const uint8_t *__restrict first, int64_t stride, int32_t d, int64_t n, uint8_t *__restrict out)
{
    switch (d) {
    case 2:
        AverageRowsD_<2>(first, stride, n, out);
        return;
    case 3:
        AverageRowsD_<3>(first, stride, n, out);
        return;
    case 4:
        AverageRowsD_<4>(first, stride, n, out);
        return;
    case 5:
        AverageRowsD_<5>(first, stride, n, out);
        return;
    case 6:
        AverageRowsD_<6>(first, stride, n, out);
        return;
    case 8:
        AverageRowsD_<8>(first, stride, n, out);
        return;
    default:
        break;
    }
    if (d <= RecipLimit) {
        const uint32_t m = Recip_(static_cast<uint32_t>(d));
        ForBlocks_(n, [&](int64_t x, auto len) { AverageSpanN_(first + x, stride, d, m, out + x, len); });
        return;
    }
    // Ratios beyond 256 rows: 32-bit sums, so that the average stays right.
    uint32_t sum[Block];
    for (int64_t x0 = 0; x0 < n; x0 += Block) {
        const int64_t len = std::min(Block, n - x0);
        std::fill(sum, sum + len, 0u);
        for (int32_t k = 0; k < d; ++k) {
            const uint8_t *r = first + k * stride + x0;
            for (int64_t i = 0; i < len; ++i) sum[i] += r[i];
        }
        for (int64_t i = 0; i < len; ++i) out[x0 + i] = static_cast<uint8_t>(sum[i] / static_cast<uint32_t>(d));
    }
}

// Vertical reduction: destination row j averages the source rows from
// ceil(j x ystep / Unit) up to, not including, ceil((j + 1) x ystep / Unit).
void ReduceRows_(const uint8_t *src, int64_t rowBytes, int32_t srcHeight, int32_t height, uint8_t *dst)
{
    const int64_t ystep = Step_(srcHeight, height);
    for (int32_t j = 0; j < height; ++j) {
        const int64_t r0 = std::min<int64_t>(CeilUnits_(j * ystep), srcHeight - 1);
        const int64_t r1 = std::min<int64_t>(CeilUnits_((j + 1) * ystep), srcHeight);
        const int32_t d = static_cast<int32_t>(std::max<int64_t>(r1 - r0, 1));
        const uint8_t *first = src + r0 * rowBytes;
        uint8_t *out = dst + j * rowBytes;
        if (d == 1)
            std::memcpy(out, first, static_cast<size_t>(rowBytes));
        else
            AverageRows_(first, rowBytes, d, rowBytes, out);
    }
}

// ------------------------------------------------------- horizontal passes

// One output pixel of the horizontal reduction: the byte offset of its first
// input pixel, the pixel count and the reciprocal of the count.
struct Span_ {
    int32_t Start;
    int32_t Count;
    uint32_t Recip;
};

// Output pixel j averages input pixels c(j) .. c(j + 1) - 1, c(j) =
// ceil(j x xstep / Unit), at least one pixel, never past the row's end.
void ReduceSpans_(int32_t srcWidth, int32_t width, Span_ *spans)
{
    const int64_t xstep = Step_(srcWidth, width);
    for (int32_t j = 0; j < width; ++j) {
        const int64_t c0 = std::min<int64_t>(CeilUnits_(j * xstep), srcWidth - 1);
        const int64_t c1 = std::min<int64_t>(CeilUnits_((j + 1) * xstep), srcWidth);
        const int32_t n = static_cast<int32_t>(std::max<int64_t>(c1 - c0, 1));
        spans[j] = {static_cast<int32_t>(c0 * 3), n, n <= RecipLimit ? Recip_(static_cast<uint32_t>(n)) : 0};
    }
}

// Rows whose pixels all average the same count D (an integral ratio): the
// count is a constant and the loop has no table.
template <int D>
void ReduceRowFixed_(const uint8_t *__restrict in, int32_t width, uint8_t *__restrict out)
{
    constexpr uint32_t m = Recip_(D);
    int32_t j = 0;
    if constexpr (D == 2) {
        // Pairs through 32-bit words; each 4-byte store runs one byte into
        // the next pixel, which the next store rewrites.  The last pixel is
        // left to the byte loop so that nothing is read or written past it.
        for (; j + 1 < width; ++j, in += 6, out += 3) Store4_(out, Mid4_(Load4_(in), Load4_(in + 3)));
    }
    for (; j < width; ++j, in += 3 * D, out += 3) {
        uint32_t b = 0, g = 0, r = 0;
        for (int k = 0; k < D; ++k) {
            b += in[3 * k];
            g += in[3 * k + 1];
            r += in[3 * k + 2];
        }
        out[0] = static_cast<uint8_t>((b * m) >> RecipShift);
        out[1] = static_cast<uint8_t>((g * m) >> RecipShift);
        out[2] = static_cast<uint8_t>((r * m) >> RecipShift);
    }
}

void ReduceRow_(const uint8_t *__restrict in, const Span_ *spans, int32_t width, uint8_t *__restrict out)
{
    for (int32_t j = 0; j < width; ++j, out += 3) {
        const Span_ sp = spans[j];
        const uint8_t *p = in + sp.Start;
        uint32_t b = 0, g = 0, r = 0;
        for (int32_t k = 0; k < sp.Count; ++k, p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        if (sp.Count <= RecipLimit) {
            out[0] = static_cast<uint8_t>((b * sp.Recip) >> RecipShift);
            out[1] = static_cast<uint8_t>((g * sp.Recip) >> RecipShift);
            out[2] = static_cast<uint8_t>((r * sp.Recip) >> RecipShift);
        } else {
            const uint32_t n = static_cast<uint32_t>(sp.Count);
            out[0] = static_cast<uint8_t>(b / n);
            out[1] = static_cast<uint8_t>(g / n);
            out[2] = static_cast<uint8_t>(r / n);
        }
    }
}

// One doubling of a row of n pixels: p0, mid(p0, p1), p1, ..., p(last),
// p(last).  Pixels move as 32-bit words whose fourth byte is rewritten by the
// next store; the last two pixels go byte by byte so that nothing is read or
// written past the rows.
void DoubleRow_(const uint8_t *__restrict in, int32_t n, uint8_t *__restrict out)
{
    int32_t i = 0;
    for (; i + 2 < n; ++i, in += 3, out += 6) {
        const uint32_t p = Load4_(in), q = Load4_(in + 3);
        Store4_(out, p);
        Store4_(out + 3, Mid4_(p, q));
    }
    for (; i + 1 < n; ++i, in += 3, out += 6) {
        for (int c = 0; c < 3; ++c) {
            out[c] = in[c];
            out[3 + c] = Mid_(in[c], in[3 + c]);
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = out[3 + c] = in[c];
}

// The fraction step of the horizontal enlargement is the same for every row,
// so it is walked once into a table: output pixel j is mid(pixel A, pixel B)
// of the doubled row (A = B for a pixel taken as it is, since mid(p, p) = p).
struct Pick_ {
    int32_t A, B;  // byte offsets
};

void FractionPicks_(int32_t count, int32_t width, Pick_ *picks)
{
    const int64_t s = int64_t{count} * Unit / width;
    int32_t w = 0;
    picks[w++] = {0, 0};
    int64_t acc = 0, pos = 0;
    for (int32_t i = 1; i < count && w < width; ++i) {
        pos += Unit;
        acc += s;
        if (acc < pos) {
            picks[w++] = {3 * (i - 1), 3 * i};
            acc += s;
            if (w == width) break;
        }
        picks[w++] = {3 * i, 3 * i};
    }
    // The walk always fills the row; should it not, the last pixel is repeated
    // rather than leaving pixels unwritten.
    for (; w < width; ++w) picks[w] = {3 * (count - 1), 3 * (count - 1)};
}

void PickRow_(const uint8_t *__restrict in, const Pick_ *picks, int32_t width, uint8_t *__restrict out)
{
    for (int32_t j = 0; j < width; ++j, out += 3) {
        const uint8_t *a = in + picks[j].A;
        const uint8_t *b = in + picks[j].B;
        out[0] = Mid_(a[0], b[0]);
        out[1] = Mid_(a[1], b[1]);
        out[2] = Mid_(a[2], b[2]);
    }
}

// The plan of the horizontal pass, the same for every row.
struct HPlan_ {
    bool Reduce;        // xstep > Unit
    int32_t Fixed;      // the constant count of an integral reduction, else 0
    int32_t Doublings;  // enlargement: doubling passes
    bool Fraction;      // enlargement: the fraction step runs after the doublings
    int32_t Doubled;    // pixel count after the doublings
};

HPlan_ PlanRow_(int32_t srcWidth, int32_t width)
{
    HPlan_ h{};
    const int64_t xstep = Step_(srcWidth, width);
    h.Reduce = xstep > Unit;
    if (h.Reduce) {
        if (xstep % Unit == 0 && xstep / Unit <= 4) h.Fixed = static_cast<int32_t>(xstep / Unit);
        return h;
    }
    int32_t k = width / srcWidth;
    int64_t count = srcWidth;
    while (k > 1) {
        ++h.Doublings;
        count *= 2;
        k /= 2;
    }
    h.Doubled = static_cast<int32_t>(count);
    h.Fraction = count * Unit / width < Unit;
    return h;
}

// Resamples one row of srcWidth pixels into width pixels.  work holds two
// rows of width pixels for the doublings.
void ResampleRow_(const HPlan_ &h, const uint8_t *in, int32_t srcWidth, int32_t width, const void *table, uint8_t *work,
                  uint8_t *out)
{
    if (h.Reduce) {
        switch (h.Fixed) {
        case 2:
            ReduceRowFixed_<2>(in, width, out);
            return;
        case 3:
            ReduceRowFixed_<3>(in, width, out);
            return;
        case 4:
            ReduceRowFixed_<4>(in, width, out);
            return;
        default:
            ReduceRow_(in, static_cast<const Span_ *>(table), width, out);
            return;
        }
    }
    if (h.Doublings == 0 && !h.Fraction) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        return;
    }
    // Doublings alternate between the two work rows; the last one writes the
    // output row itself when no fraction step follows.
    uint8_t *buf[2] = {work, work + int64_t{width} * 3};
    const uint8_t *cur = in;
    int32_t n = srcWidth;
    for (int32_t t = 0; t < h.Doublings; ++t) {
        uint8_t *target = (t + 1 == h.Doublings && !h.Fraction) ? out : buf[t & 1];
        DoubleRow_(cur, n, target);
        cur = target;
        n *= 2;
    }
    if (h.Fraction) PickRow_(cur, static_cast<const Pick_ *>(table), width, out);
}

// ------------------------------------------------------ vertical enlargement

void CopyRow_(uint8_t *to, const uint8_t *from, int64_t n)
{
    if (to != from) std::memcpy(to, from, static_cast<size_t>(n));
}

template <class Len>
inline void MidSpan_(uint8_t *__restrict to, const uint8_t *__restrict a, const uint8_t *__restrict b, Len len)
{
    for (int64_t i = 0; i < len; ++i) to[i] = Mid_(a[i], b[i]);
}
template <class Len>
inline void MidSpanInto_(uint8_t *__restrict to, const uint8_t *__restrict b, Len len)
{
    for (int64_t i = 0; i < len; ++i) to[i] = Mid_(to[i], b[i]);
}

// to = mid(a, b) per byte; to may be a or b (each byte is read before it is
// written), otherwise the three rows do not overlap.
void MidRow_(uint8_t *to, const uint8_t *a, const uint8_t *b, int64_t n)
{
    if (a == b) {
        CopyRow_(to, a, n);
        return;
    }
    if (to == b) std::swap(a, b);
    if (to == a)
        ForBlocks_(n, [&](int64_t x, auto len) { MidSpanInto_(to + x, b + x, len); });
    else
        ForBlocks_(n, [&](int64_t x, auto len) { MidSpan_(to + x, a + x, b + x, len); });
}

// The fraction pass of the vertical enlargement.  It walks the count rows
// from the end it travels from: each row is written, then, when the
// accumulated step lags behind, the midpoint with the next row in the
// direction of travel.  In walk coordinates (c is row c going down, row
// height - 1 - c going up) source row k lies at gap + k and output n at n.
// The writes gain one row on the reads with every midpoint, and as the step
// is rounded down they can overtake them near the end of the walk; a source
// row about to be overwritten before it is read is first set aside in a ring
// of rows, so the rows come out as the walk defines them.
void FractionRows_(uint8_t *block, int64_t rowBytes, int64_t count, int32_t height, bool up, int64_t s, uint8_t *spare,
                   int64_t spareRows)
{
    const int64_t gap = height - count;
    auto at = [&](int64_t c) { return block + (up ? height - 1 - c : c) * rowBytes; };
    // A dry run of the counters gives the largest lead of the writes.
    int64_t ringRows = 1;
    {
        int64_t n = 0, acc = 0, pos = 0;
        for (int64_t i = 0; i < count && n < height; ++i) {
            ringRows = std::max(ringRows, n - gap - i + 1);
            ++n;
            pos += Unit;
            acc += s;
            if (acc < pos && n < height) {
                ringRows = std::max(ringRows, n - gap - i + 1);
                ++n;
                acc += s;
            }
        }
    }
    uint8_t *ring = spare;
    uint8_t *own = nullptr;
    if (ringRows > spareRows) {
        MemAlloc(own, ringRows * rowBytes, locResampleRing, "ImgBasic.ImgResample.ring");
        ring = own;
    }
    int64_t saved = -1;  // the highest source row set aside
    auto source = [&](int64_t k) -> const uint8_t * {
        return k <= saved ? ring + (k % ringRows) * rowBytes : at(gap + k);
    };
    // Before output n is written while row i is the current one: set aside
    // the source row stored there if it is still to be read.
    auto claim = [&](int64_t n, int64_t i) {
        const int64_t j = n - gap;
        if (j > i && j > saved && j < count) {
            std::memcpy(ring + (j % ringRows) * rowBytes, at(n), static_cast<size_t>(rowBytes));
            saved = j;
        }
    };
    int64_t n = 0, acc = 0, pos = 0;
    for (int64_t i = 0; i < count && n < height; ++i) {
        claim(n, i);
        CopyRow_(at(n), source(i), rowBytes);
        const uint8_t *q = at(n);
        ++n;
        pos += Unit;
        acc += s;
        if (acc < pos && n < height) {
            claim(n, i);
            MidRow_(at(n), q, i + 1 < count ? source(i + 1) : q, rowBytes);
            ++n;
            acc += s;
        }
    }
    // The walk fills the block; should it not, the edge row is repeated
    // rather than leaving rows unwritten.
    for (; n < height; ++n) CopyRow_(at(n), at(n - 1), rowBytes);
    MemFreeP(own);
}

// Enlarges the r rows at the top of the block (rowBytes each) to height rows
// inside the block.  An upward pass walks from the bottom and leaves its rows
// at the bottom of the block; a downward pass walks from the top and leaves
// them at the top, so that each pass reads rows it has not yet overwritten.
// spare holds spareRows rows of scratch.
void EnlargeRows_(uint8_t *block, int64_t rowBytes, int32_t r, int32_t height, uint8_t *spare, int64_t spareRows)
{
    auto row = [&](int64_t i) { return block + i * rowBytes; };
    int32_t k = height / r;
    int64_t count = r;
    int64_t base = 0;  // first row of the current rows
    bool up = true;
    while (k > 1) {
        if (up) {
            // From the top: q0, q0, mid(q0, q1), q1, ..., q(last), at the bottom.
            int64_t w = height - 1;
            for (int64_t i = count - 1; i >= 0; --i) {
                CopyRow_(row(w), row(base + i), rowBytes);
                const uint8_t *q = row(w);
                --w;
                MidRow_(row(w), q, i > 0 ? row(base + i - 1) : q, rowBytes);
                --w;
            }
            base = height - 2 * count;
        } else {
            // From the top: q0, mid(q0, q1), q1, ..., q(last), q(last).
            int64_t w = 0;
            for (int64_t i = 0; i < count; ++i) {
                CopyRow_(row(w), row(base + i), rowBytes);
                const uint8_t *q = row(w);
                ++w;
                MidRow_(row(w), q, i + 1 < count ? row(base + i + 1) : q, rowBytes);
                ++w;
            }
            base = 0;
        }
        count *= 2;
        up = !up;
        k /= 2;
    }
    const int64_t s = count * Unit / height;
    if (s >= Unit) return;
    FractionRows_(block, rowBytes, count, height, up, s, spare, spareRows);
}

// ------------------------------------------------------------ nearest pixel

// Byte offset in the source row of every destination pixel of ImgResize.
void ResizeColumns_(int32_t srcWidth, int32_t width, int32_t bytes, int32_t *cols)
{
    const int64_t xstep = Step_(srcWidth, width);
    const int32_t last = srcWidth - 1;
    if (xstep <= Unit) {
        for (int32_t j = 0; j < width; ++j)
            cols[j] = static_cast<int32_t>(std::min<int64_t>(j * xstep / Unit, last)) * bytes;
        return;
    }
    // Shrinking: after each pixel written, i moves on by one, and once more
    // (then while it lags behind the accumulated step) when it has reached it.
    int64_t i = 0;
    cols[0] = 0;
    for (int32_t w = 1; w < width; ++w) {
        ++i;
        const int64_t acc = w * xstep;
        if (Unit * i <= acc) {
            ++i;
            while (Unit * i < acc) ++i;
        }
        cols[w] = static_cast<int32_t>(std::min<int64_t>(i, last)) * bytes;
    }
}

void ResizeRow_(const uint8_t *__restrict in, const int32_t *cols, int32_t width, int32_t bytes,
                uint8_t *__restrict out)
{
    if (bytes == 1) {
        for (int32_t j = 0; j < width; ++j) out[j] = in[cols[j]];
        return;
    }
    for (int32_t j = 0; j < width; ++j, out += 3) {
        const uint8_t *p = in + cols[j];
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }
}

// ---------------------------------------------------------------- insertion

// Pixel as stored, for the comparison with the transparent value.
template <int Bytes>
inline uint32_t Stored_(const uint8_t *p)
{
    if constexpr (Bytes == 1)
        return p[0];
    else if constexpr (Bytes == 2)
        return p[0] | (uint32_t{p[1]} << 8);
    else if constexpr (Bytes == 3)
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    else
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

template <int Bytes>
void SpriteRow_(const uint8_t *__restrict in, int32_t w, uint32_t key, uint8_t *__restrict out)
{
    for (int32_t i = 0; i < w; ++i, in += Bytes, out += Bytes)
        if (Stored_<Bytes>(in) != key) std::memcpy(out, in, Bytes);
}

// The common routine of ImgInsert and ImgSprite.  The source may also start
// left of or above the destination: what lies outside is cut, as at the right
// and bottom edges.
void AutoPut_(Qimg *src, Qimg *dst, int32_t x, int32_t y, bool sprite, uint32_t transparent)
{
    if (!src || !dst) ErrRaise(ImgErr::InitFunction, locPutNil);
    if (src == dst || x >= dst->Width || y >= dst->Height) MonAbort();
    if ((x < 0 && int64_t{x} + src->Width <= 0) || (y < 0 && int64_t{y} + src->Height <= 0)) MonAbort();
    ImgRequire(dst);
    // The background must survive: a host's buffer is copied into a block of
    // the image's own before the framework reallocates it.
    if (dst->External) {
        Qimg own{};
        ImgCopy(dst, &own);
        ImgAdopt(dst, &own);
    }
    ImgOpInfo info;
    ImgInfo(info, sprite ? opSprite : opInsert);
    ImgOpPair p;
    ImgInitEx(info, p, src, dst->Height, dst->Width, dst);
    const Qimg &s = *p.Src;
    Qimg &d = *p.Dst;
    const int64_t bytes = d.BytesPP;
    // Source columns and rows that fall left of or above the destination.
    const int64_t skipX = x < 0 ? -int64_t{x} : 0, skipY = y < 0 ? -int64_t{y} : 0;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t w = std::min<int64_t>(s.Width - skipX, d.Width - x0);
    const int64_t h = std::min<int64_t>(s.Height - skipY, d.Height - y0);
    const int64_t srcRow = int64_t{s.Width} * bytes, dstRow = int64_t{d.Width} * bytes;
    for (int64_t r = 0; w > 0 && r < h; ++r) {
        const uint8_t *in = s.Data + (skipY + r) * srcRow + skipX * bytes;
        uint8_t *out = d.Data + (y0 + r) * dstRow + x0 * bytes;
        if (!sprite) {
            std::memcpy(out, in, static_cast<size_t>(w * bytes));
            continue;
        }
        const int32_t n = static_cast<int32_t>(w);
        switch (bytes) {
        case 1:
            SpriteRow_<1>(in, n, transparent & 0xFFu, out);
            break;
        case 2:
            SpriteRow_<2>(in, n, transparent & 0xFFFFu, out);
            break;
        case 3:
            SpriteRow_<3>(in, n, transparent & 0xFFFFFFu, out);
            break;
        default:
            SpriteRow_<4>(in, n, transparent, out);
            break;
        }
    }
    ImgDone(p);
}

}  // namespace

void ImgResize(Qimg *src, Qimg *dst, int32_t width, int32_t height)
{
    Monitored("ImgBasic.ImgResize", [&] {
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locResizeNil);
        if (width <= 0 || height <= 0) ErrRaise(GenErr::OutOfRange, locResizeSize);
        ImgOpInfo info;
        ImgInfo(info, opResize);
        ImgOpPair p;
        ImgInitEx(info, p, src, height, width, dst);
        const Qimg &s = *p.Src;
        const int32_t bytes = s.BytesPP;  // 1 or 3
        int32_t *cols = nullptr;
        MemAlloc(cols, int64_t{width} * static_cast<int64_t>(sizeof(int32_t)), locResizeCols,
                 "ImgBasic.ImgResize.cols");
        ResizeColumns_(s.Width, width, bytes, cols);
        const bool sameWidth = s.Width == width;
        const int64_t srcRow = p.SrcRowBytes, dstRow = p.DstRowBytes;
        const uint8_t *in = s.Data;
        uint8_t *out = p.Dst->Data;
        auto put = [&](int64_t sy, int64_t dy) {
            if (sameWidth)
                std::memcpy(out + dy * dstRow, in + sy * srcRow, static_cast<size_t>(dstRow));
            else
                ResizeRow_(in + sy * srcRow, cols, width, bytes, out + dy * dstRow);
        };
        const int64_t ystep = Step_(s.Height, height);
        if (ystep > Unit) {
            // Destination row j shows source row ceil(j x ystep / Unit).
            int64_t acc = 0, sy = 0;
            for (int64_t dy = 0; dy < height && sy < s.Height; ++dy) {
                put(sy, dy);
                acc += ystep;
                while (Unit * sy < acc) ++sy;
            }
        } else {
            // Destination row j shows source row floor(j x ystep / Unit); a
            // row is resampled once and copied into the rows that repeat it.
            int64_t acc = 0, pos = 0, dy = 0;
            for (int64_t sy = 0; sy < s.Height && dy < height; ++sy) {
                pos += Unit;
                const int64_t first = dy;
                put(sy, dy++);
                acc += ystep;
                for (; acc < pos && dy < height; ++dy, acc += ystep)
                    std::memcpy(out + dy * dstRow, out + first * dstRow, static_cast<size_t>(dstRow));
            }
        }
        MemFreeP(cols);
        ImgDone(p);
    });
}

void ImgResample(Qimg *src, Qimg *dst, int32_t width, int32_t height)
{
    Monitored("ImgBasic.ImgResample", [&] {
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locResampleNil);
        if (width <= 0 || height <= 0) ErrRaise(GenErr::OutOfRange, locResampleSize);
        ImgOpInfo info;
        ImgInfo(info, opResample);
        ImgOpPair p;
        ImgInitEx(info, p, src, height, width, dst);
        const Qimg &s = *p.Src;
        const int32_t sw = s.Width, sh = s.Height;
        const int64_t srcRow = int64_t{sw} * 3, dstRow = int64_t{width} * 3;
        uint8_t *tmpbuf1 = nullptr;
        MemAlloc(tmpbuf1, 3 * std::max(srcRow, dstRow), locResampleBuf, "ImgBasic.ImgResample.tmpbuf1");

        const HPlan_ h = PlanRow_(sw, width);
        void *table = nullptr;
        if (h.Reduce && h.Fixed == 0) {
            MemAlloc(table, int64_t{width} * static_cast<int64_t>(sizeof(Span_)), locResampleTable,
                     "ImgBasic.ImgResample.spans");
            ReduceSpans_(sw, width, static_cast<Span_ *>(table));
        } else if (!h.Reduce && h.Fraction) {
            MemAlloc(table, int64_t{width} * static_cast<int64_t>(sizeof(Pick_)), locResampleTable,
                     "ImgBasic.ImgResample.picks");
            FractionPicks_(h.Doubled, width, static_cast<Pick_ *>(table));
        }

        // Vertical reduction into an intermediate image, then the horizontal
        // pass from it (or from the source) into the destination's top rows.
        const uint8_t *cur = s.Data;
        int32_t rows = sh;
        Qimg ih3{};
        if (height < sh) {
            _imgalloc_(&ih3, sw, height, "ImgBasic.ImgResample.ih3", locResampleIh3, 24);
            ReduceRows_(s.Data, srcRow, sh, height, ih3.Data);
            cur = ih3.Data;
            rows = height;
        }
        uint8_t *out = p.Dst->Data;
        for (int32_t y = 0; y < rows; ++y)
            ResampleRow_(h, cur + y * srcRow, sw, width, table, tmpbuf1, out + y * dstRow);
        if (height >= sh) EnlargeRows_(out, dstRow, sh, height, tmpbuf1, 3 * std::max(srcRow, dstRow) / dstRow);

        ImgFree(&ih3);
        MemFreeP(table);
        MemFreeP(tmpbuf1);
        ImgSetInfo(p.Dst, width, height, 24);
        ImgDone(p);
    });
}

void ImgInsert(Qimg *src, Qimg *dst, int32_t x, int32_t y)
{
    Monitored("ImgBasic.ImgInsert", [&] { AutoPut_(src, dst, x, y, false, 0); });
}

void ImgSprite(Qimg *src, Qimg *dst, int32_t x, int32_t y, uint32_t transparent)
{
    Monitored("ImgBasic.ImgSprite", [&] { AutoPut_(src, dst, x, y, true, transparent); });
}

BoxFit CalcBoxResize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, bool enlarge)
{
    // On failure the box itself is the answer, with offsets 0.
    BoxFit fit{boxWidth, boxHeight, 0, 0};
    Monitored("ImgBasic.CalcBoxResize", [&] {
        // Sizes that are not positive cannot be fitted (a zero size would
        // otherwise give an infinite scale).
        if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) ErrRaise(GenErr::OutOfRange, locBoxRange);
        if (enlarge || boxWidth < width || boxHeight < height) {
            const double dx = double(boxWidth) / width, dy = double(boxHeight) / height;
            BoxFit f{};
            if (dx >= dy) {
                f.Height = boxHeight;
                f.Width = std::max(static_cast<int32_t>(std::trunc(dy * width)), 1);
            } else {
                f.Width = boxWidth;
                f.Height = std::max(static_cast<int32_t>(std::trunc(dx * height)), 1);
            }
            f.OffsetX = std::abs(boxWidth - f.Width) / 2;
            f.OffsetY = std::abs(boxHeight - f.Height) / 2;
            fit = f;
        } else {
            fit = {width, height, (boxWidth - width) / 2, (boxHeight - height) / 2};
        }
    });
    return fit;
}

}  // namespace rix
