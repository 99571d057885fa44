#include "platform/vfw/cinepak_enc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace rix::platform {

namespace {

using Vec = CinepakEncoder::Vec;

constexpr int32_t SideMax = 4096;  // the largest image side of the library
// Training vectors per codebook pass; more are sampled evenly.
constexpr int32_t TrainMax = 4096;
// Bits of the codings of a block (the index bytes and the flag bits).
constexpr int32_t BitsV1 = 9, BitsV4 = 33, BitsCoded = 1, BitsSkip = 1;
// Chunk and strip identifiers.
constexpr uint8_t IdKeyStrip = 0x10, IdInterStrip = 0x11;
constexpr uint8_t IdV4Book = 0x20, IdV1Book = 0x22;
constexpr uint8_t IdVectors = 0x30, IdInterVectors = 0x31, IdV1Vectors = 0x32;
constexpr int32_t FrameHeader = 10, StripHeader = 12, ChunkHeader = 4;
constexpr int32_t EntryBytes = 6;

// The squared error, summed over the RGB channels of the pixels a vector
// describes, of decoding b where a was meant.  Decoders make a pixel from
// luminance y and the pair (u, v) as r = y + 2v, g = y - u/2 - v,
// b = y + 2u; the sum of the squares of those differences over the four
// pixels works out to this form.
inline int32_t Dist(const Vec &a, const Vec &b)
{
    const int32_t d0 = a.y[0] - b.y[0], d1 = a.y[1] - b.y[1], d2 = a.y[2] - b.y[2], d3 = a.y[3] - b.y[3];
    const int32_t du = a.u - b.u, dv = a.v - b.v;
    const int32_t s = d0 + d1 + d2 + d3;
    return 3 * (d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3) + s * (3 * du + 2 * dv) + 17 * du * du + 20 * dv * dv +
           4 * du * dv;
}

// The sum of the red, green and blue values of the four pixels (times 2):
// the error above is at least the square of its difference over 48.
inline int32_t Brightness(const Vec &a)
{
    return 6 * (a.y[0] + a.y[1] + a.y[2] + a.y[3]) + 12 * a.u + 8 * a.v;
}

inline Vec Expand(const Vec &c, int q)
{
    return Vec{{c.y[q], c.y[q], c.y[q], c.y[q]}, c.u, c.v};
}

// Codebook entries sorted by brightness, for the nearest-entry search.
struct Search {
    int32_t n = 0;
    std::array<Vec, 256> e;
    std::array<int32_t, 256> key;
    std::array<uint8_t, 256> id;

    void Build(const Vec *entries, const bool *use, int32_t count)
    {
        std::array<std::pair<int32_t, uint8_t>, 256> order;
        n = 0;
        for (int32_t i = 0; i < count; ++i)
            if (!use || use[i]) order[static_cast<size_t>(n++)] = {Brightness(entries[i]), static_cast<uint8_t>(i)};
        std::sort(order.begin(), order.begin() + n);
        for (int32_t i = 0; i < n; ++i) {
            key[static_cast<size_t>(i)] = order[static_cast<size_t>(i)].first;
            id[static_cast<size_t>(i)] = order[static_cast<size_t>(i)].second;
            e[static_cast<size_t>(i)] = entries[order[static_cast<size_t>(i)].second];
        }
    }

    // The nearest entry's identifier; dist receives its error.
    int32_t Nearest(const Vec &v, int32_t &dist) const
    {
        const int32_t kv = Brightness(v);
        int32_t hi = static_cast<int32_t>(std::lower_bound(key.begin(), key.begin() + n, kv) - key.begin());
        int32_t lo = hi - 1;
        int32_t best = INT32_MAX, bestAt = 0;
        for (;;) {
            const int64_t dl = lo >= 0 ? int64_t{kv} - key[static_cast<size_t>(lo)] : INT64_MAX;
            const int64_t dh = hi < n ? int64_t{key[static_cast<size_t>(hi)]} - kv : INT64_MAX;
            const bool low = dl <= dh;
            const int64_t d = low ? dl : dh;
            if (d == INT64_MAX || d * d >= int64_t{48} * best) break;
            const int32_t at = low ? lo-- : hi++;
            const int32_t e2 = Dist(v, e[static_cast<size_t>(at)]);
            if (e2 < best) {
                best = e2;
                bestAt = at;
            }
        }
        dist = best;
        return id[static_cast<size_t>(bestAt)];
    }
};

int16_t Clamp(int64_t v, int32_t lo, int32_t hi)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, lo, hi));
}

// k-means clustering of n vectors into at most k entries; returns how many.
int32_t Train(const Vec *data, int32_t n, int32_t k, int32_t passes, Vec *centers, std::vector<Vec> &sample)
{
    k = std::min(k, n);
    if (k <= 0) return 0;
    // Passes work on an even sample of the vectors.
    const Vec *set = data;
    int32_t m = n;
    if (n > TrainMax) {
        sample.resize(TrainMax);
        for (int32_t i = 0; i < TrainMax; ++i) sample[static_cast<size_t>(i)] = data[int64_t{i} * n / TrainMax];
        set = sample.data();
        m = TrainMax;
    }
    for (int32_t j = 0; j < k; ++j) centers[j] = set[int64_t{j} * m / k + (m / k) / 2];
    Search search;
    std::array<int64_t, 256 * 6> sums;
    std::array<int32_t, 256> counts;
    for (int32_t pass = 0; pass < passes; ++pass) {
        search.Build(centers, nullptr, k);
        sums.fill(0);
        counts.fill(0);
        int32_t worst = 0, worstAt = 0;
        for (int32_t i = 0; i < m; ++i) {
            int32_t d = 0;
            const int32_t c = search.Nearest(set[i], d);
            int64_t *s = &sums[static_cast<size_t>(c) * 6];
            for (int q = 0; q < 4; ++q) s[q] += set[i].y[q];
            s[4] += set[i].u;
            s[5] += set[i].v;
            ++counts[static_cast<size_t>(c)];
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        for (int32_t j = 0; j < k; ++j) {
            const int32_t cnt = counts[static_cast<size_t>(j)];
            if (cnt == 0) {
                // An entry nobody chose takes the vector served worst (then others).
                centers[j] = set[worstAt];
                worstAt = static_cast<int32_t>((int64_t{worstAt} + 7919) % m);
                continue;
            }
            const int64_t *s = &sums[static_cast<size_t>(j) * 6];
            const double f = 1.0 / cnt;
            for (int q = 0; q < 4; ++q) centers[j].y[q] = Clamp(std::llround(static_cast<double>(s[q]) * f), 0, 255);
            centers[j].u = Clamp(std::llround(static_cast<double>(s[4]) * f), -128, 127);
            centers[j].v = Clamp(std::llround(static_cast<double>(s[5]) * f), -128, 127);
        }
    }
    return k;
}

void Put24(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v >> 16);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v);
}

void Put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Flag bits, 32 to a big-endian word, each word standing in the data just
// where a decoder reads it: when its first bit is needed.
struct Flags {
    std::vector<uint8_t> &out;
    size_t at = 0;
    int32_t left = 0;
    uint32_t word = 0;
    bool started = false;

    void Bit(bool b)
    {
        if (left == 0) {
            Done();
            at = out.size();
            out.insert(out.end(), 4, 0);
            left = 32;
            word = 0;
            started = true;
        }
        --left;
        if (b) word |= 1u << left;
    }
    void Done()
    {
        if (!started) return;
        out[at] = static_cast<uint8_t>(word >> 24);
        out[at + 1] = static_cast<uint8_t>(word >> 16);
        out[at + 2] = static_cast<uint8_t>(word >> 8);
        out[at + 3] = static_cast<uint8_t>(word);
    }
};

void PutBook(std::vector<uint8_t> &out, uint8_t id, const Vec *entries, int32_t n)
{
    if (n <= 0) return;
    out.push_back(id);
    const size_t size = out.size();
    out.insert(out.end(), 3, 0);
    for (int32_t i = 0; i < n; ++i) {
        const Vec &e = entries[i];
        for (int q = 0; q < 4; ++q) out.push_back(static_cast<uint8_t>(e.y[q]));
        out.push_back(static_cast<uint8_t>(e.u));
        out.push_back(static_cast<uint8_t>(e.v));
    }
    Put24(out, size, static_cast<uint32_t>(ChunkHeader + EntryBytes * n));
}

// Keeps the new entries that are used, in front, and renumbers the indices.
int32_t Compact(Vec *entries, int32_t fresh, const std::vector<int32_t> &uses, std::array<int32_t, 256> &map)
{
    int32_t n = 0;
    for (int32_t i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = i;
    for (int32_t i = 0; i < fresh; ++i) {
        if (uses[static_cast<size_t>(i)] == 0) continue;
        entries[n] = entries[i];
        map[static_cast<size_t>(i)] = n++;
    }
    return n;
}

}  // namespace

bool CinepakEncoder::Open(int32_t width, int32_t height, int32_t strips, int32_t passes)
{
    if (width <= 0 || height <= 0 || width % 4 || height % 4 || width > SideMax || height > SideMax) return false;
    width_ = width;
    height_ = height;
    bw_ = width / 4;
    bh_ = height / 4;
    passes_ = std::clamp(passes, 1, 8);
    const int32_t n = std::clamp(strips, 1, std::min(32, bh_));
    strips_.assign(static_cast<size_t>(n), Strip{});
    int32_t row = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t rows = bh_ / n + (i >= n - bh_ % n ? 1 : 0);
        strips_[static_cast<size_t>(i)].row0 = row;
        strips_[static_cast<size_t>(i)].rows = rows;
        row += rows;
    }
    const size_t blocks = static_cast<size_t>(bw_) * bh_;
    src_.assign(blocks, Block{});
    recon_.assign(blocks, Block{});
    haveRecon_ = false;
    rateScale_ = 1.0;
    return true;
}

int64_t CinepakEncoder::MaxFrameBytes() const
{
    const int64_t n = static_cast<int64_t>(strips_.size());
    return FrameHeader + n * (StripHeader + 2 * (ChunkHeader + 256 * EntryBytes) + ChunkHeader + 8) +
           int64_t{bw_} * bh_ * 5 + 64;
}

void CinepakEncoder::Convert(const uint8_t *bgr, int64_t stride)
{
    for (int32_t by = 0; by < bh_; ++by)
        for (int32_t bx = 0; bx < bw_; ++bx) {
            Block &b = src_[static_cast<size_t>(by) * bw_ + bx];
            int32_t su = 0, sv = 0;
            for (int q = 0; q < 4; ++q) {
                const int32_t x0 = bx * 4 + (q & 1) * 2, y0 = by * 4 + (q >> 1) * 2;
                int32_t sy = 0, sb = 0, sr = 0, sumY = 0;
                Vec &v = b.v4[q];
                for (int p = 0; p < 4; ++p) {
                    // Image rows run top-down, the bitmap's bottom-up.
                    const int32_t y = y0 + (p >> 1), x = x0 + (p & 1);
                    const uint8_t *px = bgr + stride * (height_ - 1 - y) + 3 * x;
                    const int32_t B = px[0], G = px[1], R = px[2];
                    const int32_t l7 = 2 * R + 4 * G + B;  // seven times the luminance
                    v.y[p] = static_cast<int16_t>((l7 + 3) / 7);
                    sy += l7;
                    sb += B;
                    sr += R;
                    sumY += v.y[p];
                }
                // The colour pair that makes the four pixels right on average.
                v.u = Clamp(std::lround((7.0 * sb - sy) / 56.0), -128, 127);
                v.v = Clamp(std::lround((7.0 * sr - sy) / 56.0), -128, 127);
                b.v1.y[q] = static_cast<int16_t>((sumY + 2) / 4);
                su += v.u;
                sv += v.v;
            }
            b.v1.u = Clamp(std::lround(su / 4.0), -128, 127);
            b.v1.v = Clamp(std::lround(sv / 4.0), -128, 127);
        }
}

bool CinepakEncoder::EncodeStrip(Strip &s, bool key, double lambda, std::vector<uint8_t> &out)
{
    const size_t first = static_cast<size_t>(s.row0) * bw_;
    const size_t nb = static_cast<size_t>(s.rows) * bw_;
    mode_.assign(nb, 1);
    err0_.assign(nb, 0);
    err1_.assign(nb, 0);
    err4_.assign(nb, INT32_MAX);
    idx1_.assign(nb, 0);
    idx4_.assign(nb, {0, 0, 0, 0});
    const auto cost = [lambda](int64_t e, int32_t bits) { return static_cast<double>(e) + lambda * bits; };

    // Blocks close enough to what the decoder shows already are kept.
    list_.clear();
    for (size_t i = 0; i < nb; ++i) {
        if (!key) {
            const Block &b = src_[first + i], &r = recon_[first + i];
            int32_t e = 0;
            for (int q = 0; q < 4; ++q) e += Dist(b.v4[q], r.v4[q]);
            err0_[i] = e;
            if (cost(e, BitsSkip) <= cost(0, BitsV1 + BitsCoded)) {
                mode_[i] = 0;
                continue;
            }
        }
        list_.push_back(static_cast<int32_t>(i));
    }

    // V1: a codebook for the blocks to code; between key frames the older
    // entries the new ones leave are still there to use.
    Vec fresh1[256], fresh4[256];
    train_.clear();
    for (int32_t i : list_) train_.push_back(src_[first + static_cast<size_t>(i)].v1);
    std::vector<Vec> sample;
    const int32_t k1 = Train(train_.data(), static_cast<int32_t>(train_.size()), 256, passes_, fresh1, sample);
    Vec all1[256];
    bool use1[256];
    for (int32_t i = 0; i < 256; ++i) {
        all1[i] = i < k1 ? fresh1[i] : s.v1.e[static_cast<size_t>(i)];
        use1[i] = i < k1 || (!key && s.v1.valid[static_cast<size_t>(i)]);
    }
    Search search1;
    search1.Build(all1, use1, 256);
    std::vector<int32_t> list4;
    for (int32_t i : list_) {
        const Block &b = src_[first + static_cast<size_t>(i)];
        int32_t d = 0;
        const int32_t c = search1.Nearest(b.v1, d);
        idx1_[static_cast<size_t>(i)] = c;
        int32_t e = 0;
        for (int q = 0; q < 4; ++q) e += Dist(b.v4[q], Expand(all1[c], q));
        err1_[static_cast<size_t>(i)] = e;
        // V4 is worth its bits only where V1 leaves much error.
        if (cost(e, BitsV1) > cost(0, BitsV4)) list4.push_back(i);
    }

    // V4: a codebook for the blocks that may need it.
    train_.clear();
    for (int32_t i : list4)
        for (int q = 0; q < 4; ++q) train_.push_back(src_[first + static_cast<size_t>(i)].v4[q]);
    const int32_t k4 = Train(train_.data(), static_cast<int32_t>(train_.size()), 256, passes_, fresh4, sample);
    Vec all4[256];
    bool use4[256];
    for (int32_t i = 0; i < 256; ++i) {
        all4[i] = i < k4 ? fresh4[i] : s.v4.e[static_cast<size_t>(i)];
        use4[i] = i < k4 || (!key && s.v4.valid[static_cast<size_t>(i)]);
    }
    Search search4;
    search4.Build(all4, use4, 256);
    for (int32_t i : list4) {
        const Block &b = src_[first + static_cast<size_t>(i)];
        int32_t e = 0;
        for (int q = 0; q < 4; ++q) {
            int32_t d = 0;
            idx4_[static_cast<size_t>(i)][q] = static_cast<uint8_t>(search4.Nearest(b.v4[q], d));
            e += d;
        }
        err4_[static_cast<size_t>(i)] = e;
    }

    // Each block takes the cheapest coding.
    std::vector<int32_t> uses1(256, 0), uses4(256, 0);
    bool anyV4 = false;
    for (int32_t i : list_) {
        const size_t u = static_cast<size_t>(i);
        const int32_t extra = key ? 0 : BitsCoded;
        const double c1 = cost(err1_[u], BitsV1 + extra);
        const double c4 = err4_[u] == INT32_MAX ? 1e300 : cost(err4_[u], BitsV4 + extra);
        const double c0 = key ? 1e300 : cost(err0_[u], BitsSkip);
        if (c0 <= c1 && c0 <= c4) {
            mode_[u] = 0;
        } else if (c4 < c1) {
            mode_[u] = 2;
            anyV4 = true;
            for (int q = 0; q < 4; ++q) ++uses4[idx4_[u][q]];
        } else {
            mode_[u] = 1;
            ++uses1[static_cast<size_t>(idx1_[u])];
        }
    }

    // Only the new entries in use are sent.
    std::array<int32_t, 256> map1, map4;
    const int32_t n1 = Compact(fresh1, k1, uses1, map1);
    const int32_t n4 = Compact(fresh4, k4, uses4, map4);
    for (int32_t i = 0; i < n1; ++i) {
        s.v1.e[static_cast<size_t>(i)] = fresh1[i];
        s.v1.valid[static_cast<size_t>(i)] = true;
    }
    for (int32_t i = 0; i < n4; ++i) {
        s.v4.e[static_cast<size_t>(i)] = fresh4[i];
        s.v4.valid[static_cast<size_t>(i)] = true;
    }
    // Every other entry keeps what the decoder has in it.

    // The strip.
    const size_t start = out.size();
    out.push_back(key ? IdKeyStrip : IdInterStrip);
    out.insert(out.end(), 3, 0);
    Put16(out, static_cast<uint32_t>(s.row0 * 4));
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>((s.row0 + s.rows) * 4));
    Put16(out, static_cast<uint32_t>(width_));
    PutBook(out, IdV4Book, fresh4, n4);
    PutBook(out, IdV1Book, fresh1, n1);
    const bool plainV1 = key && !anyV4;
    out.push_back(key ? (plainV1 ? IdV1Vectors : IdVectors) : IdInterVectors);
    const size_t chunk = out.size();
    out.insert(out.end(), 3, 0);
    Flags flags{out};
    for (size_t u = 0; u < nb; ++u) {
        Block &r = recon_[first + u];
        if (!key) {
            flags.Bit(mode_[u] != 0);
            if (mode_[u] == 0) continue;
        }
        if (mode_[u] == 2) {
            if (!plainV1) flags.Bit(true);
            for (int q = 0; q < 4; ++q) {
                const int32_t c = idx4_[u][q];
                const int32_t m = c < k4 ? map4[static_cast<size_t>(c)] : c;
                out.push_back(static_cast<uint8_t>(m));
                r.v4[q] = s.v4.e[static_cast<size_t>(m)];
            }
        } else {
            if (!plainV1) flags.Bit(false);
            const int32_t c = idx1_[u];
            const int32_t m = c < k1 ? map1[static_cast<size_t>(c)] : c;
            out.push_back(static_cast<uint8_t>(m));
            for (int q = 0; q < 4; ++q) r.v4[q] = Expand(s.v1.e[static_cast<size_t>(m)], q);
        }
    }
    flags.Done();
    Put24(out, chunk, static_cast<uint32_t>(out.size() - chunk + 1));
    Put24(out, start + 1, static_cast<uint32_t>(out.size() - start));
    return true;
}

bool CinepakEncoder::Encode(const uint8_t *bgr, int64_t stride, bool key, uint32_t quality, uint32_t frameSize,
                            uint8_t *out, int64_t capacity, int64_t &size, bool &isKey)
{
    size = 0;
    isKey = false;
    if (!bgr || !out || strips_.empty()) return false;
    key = key || !haveRecon_;
    Convert(bgr, stride);
    // The rate term: quality 7500 (the default) weighs a bit as this much
    // squared error; every 1250 more halves it.
    const uint32_t q = quality > 10000 ? 7500 : quality;
    const double lambda = 24.0 * std::exp2((7500.0 - q) / 1250.0) * rateScale_;
    std::vector<uint8_t> frame;
    frame.reserve(static_cast<size_t>(std::min<int64_t>(MaxFrameBytes(), 1 << 22)));
    frame.push_back(key ? 0x00 : 0x01);  // key frames: strips take on the codebooks before them
    frame.insert(frame.end(), 3, 0);
    Put16(frame, static_cast<uint32_t>(width_));
    Put16(frame, static_cast<uint32_t>(height_));
    Put16(frame, static_cast<uint32_t>(strips_.size()));
    for (size_t i = 0; i < strips_.size(); ++i) {
        Strip &s = strips_[i];
        // Decoders start each strip of a key frame with the codebooks of the
        // strip before.
        if (key && i > 0) {
            s.v1 = strips_[i - 1].v1;
            s.v4 = strips_[i - 1].v4;
        }
        if (!EncodeStrip(s, key, lambda, frame)) return false;
    }
    if (frame.size() > 0xFFFFFF || static_cast<int64_t>(frame.size()) > capacity) return false;
    Put24(frame, 1, static_cast<uint32_t>(frame.size()));
    std::memcpy(out, frame.data(), frame.size());
    size = static_cast<int64_t>(frame.size());
    isKey = key;
    haveRecon_ = true;
    if (frameSize > 0) {
        if (size > int64_t{frameSize} * 11 / 10)
            rateScale_ = std::min(rateScale_ * 1.25, 256.0);
        else if (size < int64_t{frameSize} * 7 / 10)
            rateScale_ = std::max(rateScale_ / 1.1, 1.0 / 256);
    }
    return true;
}

}  // namespace rix::platform
