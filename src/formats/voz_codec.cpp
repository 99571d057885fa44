#include "formats/voz_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"

namespace rix {

namespace {

enum : int32_t { locBestArgs = 1, locBestChFrs = 2, locBestChTab = 3, locBestIdxTab = 4, locFastArgs = 5 };

// Element values.
constexpr uint32_t EndCode = 448;        // 0x1C0: the end, or a long unchanged run
constexpr uint32_t UnchangedBase = 382;  // short unchanged runs of 2..65 bytes
constexpr uint32_t BestLiteral = 768;    // "11" and the byte
constexpr uint32_t BestWindow = 1536;
constexpr uint32_t BestDictionary = 512;
constexpr uint32_t BestAbove = 254;  // 2..129 bytes
constexpr uint32_t FastLiteral = 256;
constexpr uint32_t FastAbove = 128;  // "010" and (length - 2)

// Limits of the elements.
constexpr int64_t MaxUnchanged = 49089;
constexpr int64_t MaxRunPixels = 767;
constexpr int64_t MaxWindowBytes = 766;
constexpr int64_t MaxBestAbove = 129;
constexpr int64_t MaxFastAbove = 65;
constexpr int64_t ShortUnchanged = 65;

// The window: twelve rows, searched in column blocks of 64 bytes.
constexpr int64_t WindowRows = 12;
constexpr int64_t ColumnBlock = 64;
constexpr int32_t Hash10Size = 1024;
constexpr int32_t DictSize = 1024;
constexpr int32_t Hash14Size = 16384;
constexpr int32_t NoSlot = -1;
constexpr uint16_t NoEntry = 0xFFFF;

// Strips are addressed with 32-bit positions, as their chains store them.
constexpr int64_t MaxStripBytes = 2147483647;

enum class Kind { Literal, Run, Above, Unchanged, Dictionary, Window };

// BitPut, inline for the coders' loops.
inline void PutBits(VozBitWriter &bw, int32_t n, uint32_t value)
{
    if (n <= bw.Free) {
        bw.Acc = static_cast<uint32_t>(uint64_t{bw.Acc} << n) + value;
        bw.Free -= n;
        return;
    }
    // The accumulator is completed with the top bits of value and stored;
    // its new contents keep all of value, whose stored bits are shifted out
    // of the 32 bits before the next store.
    const uint32_t top = bw.Free == 0 ? 0 : value >> (n - bw.Free);
    const uint32_t word = static_cast<uint32_t>(uint64_t{bw.Acc} << bw.Free) + top;
    bw.Cur[0] = static_cast<uint8_t>(word >> 24);
    bw.Cur[1] = static_cast<uint8_t>(word >> 16);
    bw.Cur[2] = static_cast<uint8_t>(word >> 8);
    bw.Cur[3] = static_cast<uint8_t>(word);
    bw.Cur += 4;
    bw.Acc = value;
    bw.Free = 32 - (n - bw.Free);
}

inline int32_t LenBitsOf(int32_t v)
{
    return v < 4 ? 2 : v < 8 ? 4 : v < 16 ? 6 : v < 32 ? 8 : v < 64 ? 10 : v < 128 ? 12 : v < 256 ? 14 : 16;
}

inline void PutLen(VozBitWriter &bw, int32_t v)
{
    if (v >= 256)
        PutBits(bw, 16, static_cast<uint32_t>(v - 256));
    else
        PutBits(bw, LenBitsOf(v), static_cast<uint32_t>(v));
}

// Equal bytes of a and b from offset i on, up to end.
inline int64_t EqualUpTo(const uint8_t *a, const uint8_t *b, int64_t i, int64_t end)
{
    while (i + 8 <= end) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x ^ y) / 8;
            break;
        }
        i += 8;
    }
    while (i < end && a[i] == b[i]) ++i;
    return i;
}

// The byte at p, or 0 at and beyond the end.
inline uint8_t At(const uint8_t *d, int64_t n, int64_t p)
{
    return p < n ? d[p] : 0;
}

inline uint32_t Hash10(const uint8_t *d, int64_t n, int64_t p)
{
    return ((uint32_t{d[p]} << 5) | (At(d, n, p + 1) & 31u)) & (Hash10Size - 1);
}

inline uint32_t Hash14(const uint8_t *d, int64_t n, int64_t p)
{
    return ((uint32_t{d[p]} << 7) | (At(d, n, p + 1) & 127u)) & (Hash14Size - 1);
}

// The low nibbles of d[p + 2] .. d[p + 9], d[p + 2] lowest.
uint32_t Signature(const uint8_t *d, int64_t n, int64_t p)
{
    uint32_t sig = 0;
    for (int64_t i = 9; i >= 2; --i) sig = (sig << 4) | (At(d, n, p + i) & 15u);
    return sig;
}

// How many of the length-code thresholds 3, 7, 15, 31, 63, 127, 255 c exceeds.
inline int64_t Thresholds(int64_t c)
{
    return LenBitsOf(static_cast<int32_t>(std::min<int64_t>(c, 767))) / 2 - 1;
}

// The run of one pixel at p in bytes: at least two whole equal pixels within
// the strip, at most 767; 0 when the first two differ.  For bpp 1 a single
// byte before the end counts as a run of 1 (it never wins).
int64_t RunBytes(const uint8_t *d, int64_t n, int64_t p, int32_t bpp)
{
    if (bpp == 1) {
        const uint8_t a = d[p];
        if (At(d, n, p + 1) != a) return 0;
        const int64_t lim = std::min(n - p, MaxRunPixels);
        int64_t k = 1;
        while (k < lim && d[p + k] == a) ++k;
        return k;
    }
    const int64_t maxPixels = std::min((n - p) / bpp, MaxRunPixels);
    if (maxPixels < 2) return 0;
    const uint8_t a = d[p], b = d[p + 1];
    int64_t k = 1;
    if (bpp == 2) {
        while (k < maxPixels && d[p + 2 * k] == a && d[p + 2 * k + 1] == b) ++k;
    } else {
        const uint8_t c = d[p + 2];
        while (k < maxPixels && d[p + 3 * k] == a && d[p + 3 * k + 1] == b && d[p + 3 * k + 2] == c) ++k;
    }
    return k >= 2 ? k * bpp : 0;
}

// A cut that leaves less than two whole pixels of a run is a literal.
inline void Clamp(int64_t n, int64_t p, int32_t bpp, int64_t &len, Kind &kind)
{
    if (p + len > n) {
        len = n - p;
        if (kind == Kind::Run && bpp > 1) {
            len = bpp * (len / bpp);
            if (len < 2 * bpp) len = 1;
        }
    }
    if (len == 1) kind = Kind::Literal;
}

void PutRunPixel(VozBitWriter &bw, const uint8_t *px, int32_t bpp, int32_t firstBits)
{
    switch (bpp) {
    case 1:
        PutBits(bw, firstBits, px[0]);
        break;
    case 2:
        PutBits(bw, firstBits + 8, px[0] | (uint32_t{px[1]} << 8));
        break;
    default:
        PutBits(bw, firstBits, px[0]);
        PutBits(bw, 16, px[1] | (uint32_t{px[2]} << 8));
        break;
    }
}

void PutUnchanged(VozBitWriter &bw, int32_t bits, int64_t len)
{
    if (len > ShortUnchanged) {
        PutBits(bw, bits, static_cast<uint32_t>((len - 66) % 64) + EndCode);
        PutLen(bw, static_cast<int32_t>((len + 62) / 64));
    } else {
        PutBits(bw, bits, static_cast<uint32_t>(len) + UnchangedBase);
    }
}

bool StripArgs(const uint8_t *input, const uint8_t *output, int32_t bpp, int32_t rows, int32_t w, int64_t &s,
               int64_t &n)
{
    if (!input || !output || bpp < 1 || bpp > 3 || rows < 0 || w < 1) return false;
    s = int64_t{w} * bpp;
    n = s * rows;
    return n <= MaxStripBytes;
}

// ------------------------------------------------------------------ BEST

// One position of the last twelve rows in the window chains of its column
// block and 10-bit hash.
struct WinSlot {
    int32_t Newer, Older;
    uint32_t Sig;
    int32_t Pos;
    int32_t Chain;  // column block x 1024 + hash
};

// One string of an earlier window copy.
struct DictEntry {
    uint16_t Newer, Older;
    uint16_t Hash;
    int32_t Len;
    int32_t Pos;
};

// The distance of window code v div 64.
inline int64_t WindowDistance(int64_t k, int64_t s)
{
    return k < WindowRows ? ColumnBlock + k * s : (k - WindowRows + 1) * s;
}

// The code value that makes the decoder copy from f at position p.  Strips
// of 32 bytes a row or less can place f where no code reaches it: false.
bool WindowCode(int64_t p, int64_t f, int64_t s, uint32_t &v)
{
    const int64_t k = (p - f + s - 65) / s;
    const int64_t pp = p - k * s;
    const int64_t value = f < pp ? f - pp + 64 + 64 * k : f - pp + 64 * k + 704;
    if (value < 0 || value >= 24 * 64 || p - WindowDistance(value / 64, s) + value % 64 != f) return false;
    v = static_cast<uint32_t>(value);
    return true;
}

class BestCoder {
public:
    BestCoder(const uint8_t *d, const uint8_t *r, int64_t n, int64_t s, int32_t bpp, int32_t *chFrs, WinSlot *chTab,
              DictEntry *idxTab)
        : d_(d),
          r_(r),
          n_(n),
          s_(s),
          bpp_(bpp),
          ring_(WindowRows * s),
          blocks_((s + ColumnBlock - 1) / ColumnBlock),
          chFrs_(chFrs),
          chTab_(chTab),
          idx_(idxTab)
    {
        std::fill(chFrs_, chFrs_ + blocks_ * Hash10Size, NoSlot);
        std::fill(std::begin(dictHead_), std::end(dictHead_), NoEntry);
        sig_ = Signature(d_, n_, 0);
    }

    int64_t Code(uint8_t *output)
    {
        VozBitWriter bw;
        BitStart(bw, output);
        const int64_t limit = VozGiveUpLimit(n_);
        for (int64_t p = 0; p < n_;) {
            Choose(p);
            Clamp(n_, p, bpp_, u_, kind_);
            Write(bw, p);
            if (p + u_ == n_) {
                PutBits(bw, 12, EndCode);
                BitFlush(bw);
                return BitSize(bw);
            }
            if (BitSize(bw) > limit) return 0;
            Enter(p, u_);
            p += u_;
        }
        return 0;
    }

private:
    void Choose(int64_t p)
    {
        u_ = 1;
        kind_ = Kind::Literal;
        int64_t g = 0;
        if (r_) {
            const int64_t a = EqualUpTo(d_, r_, p, p + std::min(n_ - p, MaxUnchanged)) - p;
            if (a >= 2) {
                u_ = a;
                kind_ = Kind::Unchanged;
                g = 8 * a - 12 - (a > ShortUnchanged ? LenBitsOf(static_cast<int32_t>((a + 62) / 64)) : 0);
            }
        }
        if (u_ >= MaxRunPixels * bpp_) return;
        const int64_t b = p + bpp_ < n_ && d_[p + bpp_] == d_[p] ? RunBytes(d_, n_, p, bpp_) : 0;
        if (b > 0) {
            const int64_t gain = 8 * b - 14 - 8 * (bpp_ - 1) - 2 * Thresholds(b / bpp_);
            if (gain > g) {
                u_ = b;
                kind_ = Kind::Run;
                g = gain;
            }
        }
        if (u_ > MaxRunPixels) return;
        FindDictionary(p, g);
        if (p > 0) FindWindow(p, g);
        if (p >= s_) {
            const int64_t lim = std::min(MaxBestAbove, n_ - p);
            int64_t len = 0;
            while (len < lim && d_[p - s_ + len] == d_[p + len]) ++len;
            if (8 * len - 12 > g) {
                u_ = len;
                kind_ = Kind::Above;
                g = 8 * len - 12;
            }
        }
    }

    void FindDictionary(int64_t p, int64_t &g)
    {
        int64_t w = u_ - 1;
        int32_t found = -1;
        for (uint16_t e = dictHead_[Hash14(d_, n_, p)]; e != NoEntry; e = idx_[e].Older) {
            const int64_t len = idx_[e].Len;
            if (len > w && p + len <= n_ && std::memcmp(d_ + idx_[e].Pos, d_ + p, static_cast<size_t>(len)) == 0) {
                w = len;
                found = e;
            }
        }
        if (found < 0) return;
        const int64_t gain = 8 * w - 12;
        if (gain > g) {
            u_ = w;
            kind_ = Kind::Dictionary;
            g = gain;
            entry_ = found;
        }
    }

    void FindWindow(int64_t p, int64_t &g)
    {
        int64_t w = std::max<int64_t>(u_, 2) - 1;
        // No window copy is longer than 766 bytes, nor reaches past the end:
        // once w is there, no entry can be longer.
        const int64_t lim = std::min(MaxWindowBytes, n_ - p);
        if (w >= lim) return;
        const int64_t x = (p - 64) % s_;
        const auto s32 = static_cast<uint32_t>(s_);
        int64_t blk = (static_cast<uint32_t>(p - 64) % s32) / ColumnBlock;
        const int64_t last = ((p + 63) % s_) / ColumnBlock;
        const uint32_t h = Hash10(d_, n_, p);
        int64_t cand = -1;
        uint32_t candV = 0;
        for (;;) {
            for (int32_t e = chFrs_[blk * Hash10Size + h]; e != NoSlot && w < lim; e = chTab_[e].Older) {
                const WinSlot &ws = chTab_[e];
                if (ws.Sig != sig_ && std::countr_zero(ws.Sig ^ sig_) / 4 + 1 < w) continue;
                const int64_t f = ws.Pos;
                const int64_t rem = (f - x) % s_;
                if (rem < 0 || rem > 127) continue;
                if (d_[f + w] != d_[p + w] || std::memcmp(d_ + f, d_ + p, static_cast<size_t>(w)) != 0) continue;
                int64_t len = w + 1;
                while (len < lim && d_[f + len] == d_[p + len]) ++len;
                uint32_t v = 0;
                if (!WindowCode(p, f, s_, v)) continue;
                w = len;
                cand = f;
                candV = v;
            }
            if (blk == last || w >= lim) break;
            blk = blk + 1 == blocks_ ? 0 : blk + 1;
        }
        if (cand < 0) return;
        const int64_t gain = 8 * w - 14 - 2 * Thresholds(w);
        if (gain > g) {
            u_ = w;
            kind_ = Kind::Window;
            g = gain;
            window_ = candV;
        }
    }

    void Write(VozBitWriter &bw, int64_t p)
    {
        switch (kind_) {
        case Kind::Literal:
            PutBits(bw, 10, d_[p] + BestLiteral);
            break;
        case Kind::Run:
            PutRunPixel(bw, d_ + p, bpp_, 12);
            PutLen(bw, static_cast<int32_t>(u_ / bpp_));
            break;
        case Kind::Above:
            PutBits(bw, 12, static_cast<uint32_t>(u_) + BestAbove);
            break;
        case Kind::Unchanged:
            PutUnchanged(bw, 12, u_);
            break;
        case Kind::Dictionary:
            PutBits(bw, 12, static_cast<uint32_t>(entry_) + BestDictionary);
            break;
        case Kind::Window:
            PutBits(bw, 12, window_ + BestWindow);
            PutLen(bw, static_cast<int32_t>(u_));
            AddString(p, u_);
            break;
        }
    }

    // The string of a window copy enters the dictionary at the counter; the
    // entry it replaces is always the oldest of its chain.
    void AddString(int64_t p, int64_t len)
    {
        const auto e = static_cast<uint16_t>(next_);
        if (used_ == DictSize) {
            const DictEntry &old = idx_[e];
            if (old.Newer == NoEntry)
                dictHead_[old.Hash] = NoEntry;
            else
                idx_[old.Newer].Older = NoEntry;
        }
        const auto h = static_cast<uint16_t>(Hash14(d_, n_, p));
        const uint16_t head = dictHead_[h];
        if (head != NoEntry) idx_[head].Newer = e;
        idx_[e] = {NoEntry, head, h, static_cast<int32_t>(len), static_cast<int32_t>(p)};
        dictHead_[h] = e;
        next_ = (next_ + 1) % DictSize;
        if (used_ < DictSize) ++used_;
    }

    // Positions p .. p + len - 1 enter the window chains; each takes the
    // ring slot of the position twelve rows before it.
    void Enter(int64_t p, int64_t len)
    {
        for (int64_t q = p; q < p + len; ++q) {
            const auto e = static_cast<int32_t>(slot_);
            if (q >= ring_) {
                const WinSlot &old = chTab_[e];
                if (old.Newer == NoSlot)
                    chFrs_[old.Chain] = NoSlot;
                else
                    chTab_[old.Newer].Older = NoSlot;
            }
            const auto chain = static_cast<int32_t>((column_ / ColumnBlock) * Hash10Size + Hash10(d_, n_, q));
            const int32_t head = chFrs_[chain];
            if (head != NoSlot) chTab_[head].Newer = e;
            chTab_[e] = {NoSlot, head, sig_, static_cast<int32_t>(q), chain};
            chFrs_[chain] = e;
            sig_ = (sig_ >> 4) | (uint32_t{At(d_, n_, q + 10) & 15u} << 28);
            if (++slot_ == ring_) slot_ = 0;
            if (++column_ == s_) column_ = 0;
        }
    }

    const uint8_t *d_;
    const uint8_t *r_;
    const int64_t n_, s_;
    const int32_t bpp_;
    const int64_t ring_, blocks_;
    int32_t *chFrs_;
    WinSlot *chTab_;
    DictEntry *idx_;
    uint16_t dictHead_[Hash14Size];
    uint32_t sig_ = 0;  // signature of the next position to enter
    int64_t slot_ = 0, column_ = 0;
    int32_t next_ = 0, used_ = 0;
    // The element chosen at the current position.
    int64_t u_ = 1;
    Kind kind_ = Kind::Literal;
    int32_t entry_ = 0;
    uint32_t window_ = 0;
};

// ------------------------------------------------------------- decoding

// The next 57 bits or more from bit position bp, left-aligned; bits past
// the end of the code read as 0.
inline uint64_t Peek(const uint8_t *code, int64_t size, int64_t bp)
{
    const int64_t at = bp >> 3;
    uint64_t v = 0;
    if (at + 8 <= size) {
        std::memcpy(&v, code + at, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    } else {
        for (int64_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < size ? code[at + i] : 0u);
    }
    return v << (bp & 7);
}

// A length code at the top of v; bits receives its length.
inline int64_t ReadLen(uint64_t v, int32_t &bits)
{
    const auto top = static_cast<uint32_t>(v >> 48);
    const int32_t zeros = std::countl_zero(top) - 16;
    if (zeros >= 7) {
        bits = 16;
        return int64_t{top} + 256;
    }
    bits = 2 * (zeros + 1);
    return static_cast<int64_t>(v >> (64 - bits));
}

// Copies byte by byte from the first byte on, so that a source overlapping
// its destination repeats a pattern.
inline void CopyForward(uint8_t *t, int64_t dst, int64_t src, int64_t len)
{
    if (dst - src >= len) {
        std::memcpy(t + dst, t + src, static_cast<size_t>(len));
        return;
    }
    for (int64_t i = 0; i < len; ++i) t[dst + i] = t[src + i];
}

inline bool StoreRun(uint8_t *t, int64_t n, int64_t &pos, const uint8_t *px, int32_t bpp, int64_t count)
{
    const int64_t bytes = count * bpp;
    if (bytes > n - pos) return false;
    if (bpp == 1) {
        std::memset(t + pos, px[0], static_cast<size_t>(bytes));
    } else {
        for (int64_t i = 0; i < bytes; i += bpp) std::memcpy(t + pos + i, px, static_cast<size_t>(bpp));
    }
    pos += bytes;
    return true;
}

struct DecodeStrip {
    const uint8_t *code;
    int64_t size;
    uint8_t *t;
    int64_t s, n;
    int32_t bpp;
};

bool DecodeArgs(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp,
                DecodeStrip &st)
{
    if (!code || codeSize < 0 || !target || bpp < 1 || bpp > 3 || w < 1 || rows < 0) return false;
    st = {code, codeSize, target, int64_t{w} * bpp, int64_t{w} * bpp * rows, bpp};
    return st.n <= MaxStripBytes;
}

// Decodes the pixel of a run whose first bits are the low byte of c; rest
// is v shifted past c.  Returns the bits the pixel took after c.
inline int32_t RunPixel(uint32_t c, uint64_t rest, int32_t bpp, uint8_t px[3])
{
    switch (bpp) {
    case 1:
        px[0] = static_cast<uint8_t>(c);
        return 0;
    case 2:
        px[1] = static_cast<uint8_t>(c);
        px[0] = static_cast<uint8_t>(rest >> 56);
        return 8;
    default:
        px[0] = static_cast<uint8_t>(c);
        px[2] = static_cast<uint8_t>(rest >> 56);
        px[1] = static_cast<uint8_t>(rest >> 48);
        return 16;
    }
}

// The strip a decoder writes and its position in it.  Every step is checked
// before it is carried out.
struct Output {
    uint8_t *t;
    int64_t n, s, pos;

    bool Literal(uint8_t v)
    {
        if (pos >= n) return false;
        t[pos++] = v;
        return true;
    }
    // Unchanged bytes are passed over.
    bool Skip(int64_t len)
    {
        if (len > n - pos) return false;
        pos += len;
        return true;
    }
    // From the part decoded already: in strips of fewer than 64 bytes a row
    // a window code could name bytes ahead.
    bool Copy(int64_t src, int64_t len)
    {
        if (src < 0 || src >= pos || len > n - pos) return false;
        CopyForward(t, pos, src, len);
        pos += len;
        return true;
    }
};

// The BEST window and its dictionary of the strings copied.
struct Window {
    int64_t dist[24];
    struct {
        int64_t pos, len;
    } dict[DictSize];
    int32_t next = 0, filled = 0;

    explicit Window(int64_t s)
    {
        for (int64_t k = 0; k < 24; ++k) dist[k] = WindowDistance(k, s);
    }
    bool Copy(Output &o, uint32_t value, int64_t len)
    {
        const int64_t src = o.pos - dist[value / 64] + value % 64;
        dict[next] = {o.pos, len};
        next = (next + 1) % DictSize;
        if (filled < DictSize) ++filled;
        return o.Copy(src, len);
    }
    bool Repeat(Output &o, uint32_t e) const
    {
        return static_cast<int32_t>(e) < filled && o.Copy(dict[e].pos, dict[e].len);
    }
};

// Both decoders: BEST reads 12 bits a step and has the window and the
// dictionary; FAST reads 10.
template <bool Best>
bool DecodeStrip_(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp)
{
    DecodeStrip st{};
    if (!DecodeArgs(code, codeSize, target, w, rows, bpp, st)) return false;
    constexpr int32_t Bits = Best ? 12 : 10;
    const int64_t bits = codeSize * 8;
    Output o{target, st.n, st.s, 0};
    Window win(Best ? st.s : 1);
    int64_t bp = 0;
    for (;;) {
        const uint64_t v = Peek(code, codeSize, bp);
        const auto c = static_cast<uint32_t>(v >> (64 - Bits));
        bool ok = true;
        int32_t lb = 0;
        if (c >= (Best ? 0xC00u : 0x200u)) {
            // "11" or "1", then the byte.
            ok = o.Literal(static_cast<uint8_t>(c >> (Best ? 2 : 1)));
            bp += Best ? 10 : 9;
        } else if (Best && c >= 0x600) {
            ok = win.Copy(o, c - BestWindow, ReadLen(v << 12, lb));
            bp += 12 + lb;
        } else if (Best && c >= 0x200) {
            ok = win.Repeat(o, c - BestDictionary);
            bp += 12;
        } else if (c >= 0x1C0) {
            bp += Bits;
            if (o.pos == o.n) return bp <= bits;
            ok = o.Skip((c - EndCode) + 64 * ReadLen(v << Bits, lb) - 62);
            bp += lb;
        } else if (c >= 0x180) {
            ok = o.Skip(c - UnchangedBase);
            bp += Bits;
        } else if (c >= 0x100) {
            ok = o.Copy(o.pos - o.s, Best ? c - BestAbove : (c >> 1) - (FastAbove - 2));
            bp += Best ? 12 : 9;
        } else {
            uint8_t px[3];
            const int32_t pb = RunPixel(c, v << Bits, bpp, px);
            ok = StoreRun(o.t, o.n, o.pos, px, bpp, ReadLen(v << (Bits + pb), lb));
            bp += Bits + pb + lb;
        }
        if (!ok || bp > bits) return false;
    }
}

}  // namespace

// ------------------------------------------------------------ bit writer

void BitStart(VozBitWriter &bw, uint8_t *output)
{
    bw.Start = bw.Cur = output;
    bw.Acc = 0;
    bw.Free = 32;
}

void BitPut(VozBitWriter &bw, int32_t n, uint32_t value)
{
    PutBits(bw, n, value);
}

void BitFlush(VozBitWriter &bw)
{
    PutBits(bw, 32, 0);
    bw.Cur -= bw.Free / 8;
}

int32_t LenBits(int32_t v)
{
    return LenBitsOf(v);
}

void LenCode(VozBitWriter &bw, int32_t v)
{
    PutLen(bw, v);
}

int64_t VozGiveUpLimit(int64_t n)
{
    // 19n / 20 in integers, so that the halves are found exactly.
    const int64_t q = 19 * n / 20, r = 19 * n % 20;
    return r > 10 || (r == 10 && (q & 1)) ? q + 1 : q;
}

// ---------------------------------------------------------------- coders

int64_t HVDCFast(const uint8_t *input, uint8_t *output, const uint8_t *reference, bool inter, int32_t bpp, int32_t rows,
                 int32_t w)
{
    return Monitored("FF_VOZ.HVDCFast", [&]() -> int64_t {
        int64_t s = 0, n = 0;
        if (!StripArgs(input, output, bpp, rows, w, s, n)) ErrRaise(MovieErr::Compress, locFastArgs);
        const uint8_t *d = input;
        const uint8_t *r = inter ? reference : nullptr;
        const int64_t limit = VozGiveUpLimit(n);
        const int64_t runLimit = MaxRunPixels * bpp;
        VozBitWriter bw;
        BitStart(bw, output);
        for (int64_t p = 0; p < n;) {
            int64_t h = 1;
            Kind kind = Kind::Literal;
            const uint8_t a = d[p], b = At(d, n, p + 1);
            if (r && r[p] == a && At(r, n, p + 1) == b) {
                h = EqualUpTo(d, r, p + 2, std::min(n, p + MaxUnchanged)) - p;
                kind = Kind::Unchanged;
            }
            if (h < runLimit) {
                // A run needs a second pixel that starts as the first.
                const int64_t run = p + bpp < n && d[p + bpp] == a ? RunBytes(d, n, p, bpp) : 0;
                if (run > h) {
                    h = run;
                    kind = Kind::Run;
                }
                if (h <= MaxFastAbove && p >= s && d[p - s] == a && d[p - s + 1] == b) {
                    const int64_t lim = std::min(n, p + MaxFastAbove);
                    int64_t q = p + 2;
                    while (q < lim && d[q] == d[q - s]) ++q;
                    if (q - p >= h) {
                        h = q - p;
                        kind = Kind::Above;
                    }
                }
            }
            Clamp(n, p, bpp, h, kind);
            switch (kind) {
            case Kind::Literal:
                PutBits(bw, 9, a + FastLiteral);
                break;
            case Kind::Above:
                PutBits(bw, 9, static_cast<uint32_t>((h - 2) % 64) + FastAbove);
                break;
            case Kind::Run:
                PutRunPixel(bw, d + p, bpp, 10);
                PutLen(bw, static_cast<int32_t>(h / bpp));
                break;
            default:
                PutUnchanged(bw, 10, h);
                break;
            }
            p += h;
            if (p == n) PutBits(bw, 10, EndCode);
            if (BitSize(bw) > limit) return 0;
        }
        BitFlush(bw);
        return BitSize(bw);
    });
}

int64_t HVDCBest(const uint8_t *input, uint8_t *output, const uint8_t *reference, bool inter, int32_t bpp, int32_t rows,
                 int32_t w)
{
    return Monitored("FF_VOZ.HVDCBest", [&]() -> int64_t {
        int64_t s = 0, n = 0;
        if (!StripArgs(input, output, bpp, rows, w, s, n)) ErrRaise(MovieErr::Compress, locBestArgs);
        if (n == 0) return 0;
        int32_t *chFrs = nullptr;
        WinSlot *chTab = nullptr;
        DictEntry *idxTab = nullptr;
        const int64_t blocks = (s + ColumnBlock - 1) / ColumnBlock;
        MemAlloc(chFrs, blocks * Hash10Size * int64_t{sizeof(int32_t)}, locBestChFrs, "FF_VOZ.HVDCBest.ChFrs");
        MemAlloc(chTab, WindowRows * s * int64_t{sizeof(WinSlot)}, locBestChTab, "FF_VOZ.HVDCBest.ChTab");
        MemAlloc(idxTab, DictSize * int64_t{sizeof(DictEntry)}, locBestIdxTab, "FF_VOZ.HVDCBest.IdxTab");
        BestCoder coder(input, inter ? reference : nullptr, n, s, bpp, chFrs, chTab, idxTab);
        const int64_t size = coder.Code(output);
        MemFreeP(idxTab);
        MemFreeP(chTab);
        MemFreeP(chFrs);
        return size;
    });
}

// -------------------------------------------------------------- decoders

bool HVDCBestDecode(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp)
{
    return DecodeStrip_<true>(code, codeSize, target, w, rows, bpp);
}

bool HVDCFastDecode(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp)
{
    return DecodeStrip_<false>(code, codeSize, target, w, rows, bpp);
}

// ------------------------------------------------------------ prediction

void PredictPixels(int64_t n, uint8_t *target, const uint8_t *source)
{
    uint8_t b = 0, g = 0, r = 0;
    for (int64_t i = 0; i < n; ++i, source += 3, target += 3) {
        const uint8_t nb = source[0], ng = source[1], nr = source[2];
        target[0] = static_cast<uint8_t>(nb - b);
        target[1] = static_cast<uint8_t>(ng - g);
        target[2] = static_cast<uint8_t>(nr - r);
        b = nb;
        g = ng;
        r = nr;
    }
}

void UnpredictPixels(int64_t n, uint8_t *target, const uint8_t *source)
{
    uint8_t b = 0, g = 0, r = 0;
    for (int64_t i = 0; i < n; ++i, source += 3, target += 3) {
        b = static_cast<uint8_t>(b + source[0]);
        g = static_cast<uint8_t>(g + source[1]);
        r = static_cast<uint8_t>(r + source[2]);
        target[0] = b;
        target[1] = g;
        target[2] = r;
    }
}

}  // namespace rix
