// The palette optimiser: histogram over the 64 x 64 x 64 colour cube, median
// box splitting by luminance-weighted variance, the inverse map with its
// cached nearest-colour lookups, and remapping by nearest colour, ordered
// dithering and error diffusion.
#include "image/palette.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/per_thread.h"
#include "core/trace.h"
#include "core/utils.h"
#include "image/image.h"

namespace rix {

namespace {

// Location codes of the palette module, passed with the error kind. The nil, missing-state and
// wrong-phase checks raise the same InitFunction error and differ by these codes.
enum : int32_t {
    locInit = 1301,
    locCountNil = 1302,
    locCountState = 1303,
    locReduceState = 1304,
    locRemapNil = 1305,
    locRemapState = 1306,
    locTemp24 = 1307,
    locImg8 = 1308,
    locHeavyRows = 1309,
    locConvNil = 1310,
    locCountReduced = 1311,
    locRemapUnreduced = 1312
};

// The module's state: the one state block of the process.  blockSize is the
// size the registry recorded for it, so that a block released by an unwinding
// frame is recognised as gone.  reduced tells a histogram from an inverse
// map: remapping with counts as indices, or counting into the map, would
// index the palette far past its end.
struct PalModule {
    PalState *quantP = nullptr;
    int64_t blockSize = 0;
    bool reduced = false;
};
// Each thread reduces its own palette (a conversion's palette pass).
PalModule &PalOf()
{
    return PerThread<PalModule>::Get();
}

// The pointer alone proves nothing, since the block may have been released elsewhere. The size is
// compared as well, so that a different block now at the same address is not mistaken for the
// state.
bool StateAlive()
{
    return PalOf().quantP && MemTracked(PalOf().quantP) && MemBlockSize(PalOf().quantP) == PalOf().blockSize;
}

// Returns the state or raises. The stale pointer is cleared first, so that nothing later follows
// it.
PalState &RequireState(int32_t location)
{
    if (!StateAlive()) {
        PalOf().quantP = nullptr;
        ErrRaise(ImgErr::InitFunction, location);
    }
    return *PalOf().quantP;
}

// Frees the state block when the frame of ConvTo8bit unwinds, before the
// frame's release would leave the module pointing at a freed block.
void PalReleaseOnUnwind()
{
    if (StateAlive()) MemFreeP(PalOf().quantP);
    PalOf().quantP = nullptr;
    PalOf().reduced = false;
}

// ---------------------------------------------------------------- tables

// RoundEven(k * 255 / 63); k * 255 / 63 is never exactly a half.
constexpr int32_t DitherLevelValue(int32_t k)
{
    // Doubling numerator and denominator lets the half be added in integers. For k = 41: (20910 +
    // 63) / 126 = 166, the nearest whole number to 165.95.
    return (k * 510 + 63) / 126;
}
// Takes a threshold value back to its level: 166 gives (10458 + 127) / 255 = 41.
// FirstRowLevelsExact checks this round trip for the fixed row.
constexpr int32_t DitherValueLevel(int32_t v)
{
    return (v * 63 + 127) / 255;
}

constexpr uint8_t DitherFirstRow[16] = {0, 166, 93, 20, 69, 158, 28, 61, 251, 93, 162, 206, 125, 190, 36, 130};

constexpr int32_t AbsDiff(int32_t a, int32_t b)
{
    return a > b ? a - b : b - a;
}

// The threshold matrix: the dispersed 8 x 8 Bayer order of the 64 levels,
// tiled over 128 x 128 (each level 256 times, every 8 x 8 window holding all
// levels), then the fixed opening of the first row put in place by exchanging
// each of its cells with a cell of the wanted level elsewhere, chosen where
// the displaced level differs most from its new neighbours.  Exchanges keep
// every level's count.
constexpr std::array<uint8_t, DitherSize * DitherSize> MakeDitherMatrix()
{
    constexpr int32_t n = DitherSize;
    constexpr int32_t bayer[2][2] = {{0, 2}, {3, 1}};
    std::array<uint8_t, DitherSize * DitherSize> level{};
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            int32_t r = 0;
            // The lowest coordinate bits are taken first and so get the greatest weight, which
            // keeps neighbouring levels far apart: x = 1, y = 0 gives 32, while x = 2 gives 8.
            // Three bits are used, so the pattern repeats after 8 cells.
            for (int32_t bit = 0; bit < 3; ++bit) r = r * 4 + bayer[(y >> bit) & 1][(x >> bit) & 1];
            level[static_cast<size_t>(y * n + x)] = static_cast<uint8_t>(r);
        }
    for (int32_t x = 0; x < 16; ++x) {
        const int32_t want = DitherValueLevel(DitherFirstRow[x]);
        const int32_t have = level[static_cast<size_t>(x)];
        if (have == want) continue;
        int32_t best = -1, bestAt = -1;
        // The search starts behind the 16 opening cells, so an exchange cannot undo one made
        // earlier. A match exists because a level occurs 256 times and the opening holds 16 cells
        // at most.
        for (int32_t p = 16; p < n * n; ++p) {
            if (level[static_cast<size_t>(p)] != want) continue;
            const int32_t py = p / n, px = p % n;
            // The neighbours wrap round the edges because the matrix is tiled over the image.
            const int32_t around[4] = {((py + n - 1) % n) * n + px, ((py + 1) % n) * n + px, py * n + (px + n - 1) % n,
                                       py * n + (px + 1) % n};
            // Level differences reach 63 at most, so 64 is above the first real one. The score is
            // the smallest difference to the four neighbours, and the cell with the largest score
            // is taken.
            int32_t score = 64;
            for (int32_t q : around) {
                // If the cell being filled is itself a neighbour, it is judged by the level it
                // will hold after the exchange.
                const int32_t v = q == x ? want : level[static_cast<size_t>(q)];
                score = std::min(score, AbsDiff(have, v));
            }
            if (score > best) {
                best = score;
                bestAt = p;
            }
        }
        level[static_cast<size_t>(bestAt)] = static_cast<uint8_t>(have);
        level[static_cast<size_t>(x)] = static_cast<uint8_t>(want);
    }
    std::array<uint8_t, DitherSize * DitherSize> m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(DitherLevelValue(level[i]));
    return m;
}

// A value that is not the image of a level would be silently replaced by a nearby one in
// MakeDitherMatrix; checking at compile time stops that.
constexpr bool FirstRowLevelsExact()
{
    for (uint8_t v : DitherFirstRow)
        if (DitherLevelValue(DitherValueLevel(v)) != v) return false;
    return true;
}
static_assert(FirstRowLevelsExact(), "the first row holds threshold levels only");

// RoundEven(n / 16) for n >= 0.
constexpr int32_t RoundEven16(int32_t n)
{
    // An exact half goes to the even neighbour: 8 gives 0, 24 gives 2 and 40 gives 2.
    const int32_t q = n / 16, r = n % 16;
    return r > 8 ? q + 1 : (r == 8 ? q + (q & 1) : q);
}

// --------------------------------------------------------------- lookups

inline uint8_t Clamp255(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The palette entries of a search as separate channel rows, so that the
// distances to all candidates are computed side by side.
struct NearestSearch {
    alignas(32) int32_t r[PalMaxColors];
    alignas(32) int32_t g[PalMaxColors];
    alignas(32) int32_t b[PalMaxColors];
    int32_t count;

    NearestSearch(const uint8_t *palette, int32_t n)
    {
        // At least one entry is kept, since Find looks for a minimum and has to come upon it in
        // the row.
        count = std::clamp(n, 1, PalMaxColors);
        for (int32_t i = 0; i < count; ++i) {
            b[i] = palette[3 * i];
            g[i] = palette[3 * i + 1];
            r[i] = palette[3 * i + 2];
        }
    }

    // The first entry with the smallest weighted distance: the same answer as
    // scanning with "a strictly smaller distance wins" (green tested first
    // only saves work there, it never changes the winner).
    int32_t Find(int32_t R, int32_t G, int32_t B) const
    {
        alignas(32) int32_t d[PalMaxColors];
        for (int32_t i = 0; i < count; ++i) {
            const int32_t dg = G - g[i], dr = R - r[i], db = B - b[i];
            d[i] = dg * dg * PalWeightG + dr * dr * PalWeightR + db * db * PalWeightB;
        }
        // The minimum is found first and its position afterwards. Both loops stay simple, and the
        // forward scan gives ties to the lowest index.
        int32_t best = PalSaturated;
        for (int32_t i = 0; i < count; ++i) best = std::min(best, d[i]);
        int32_t i = 0;
        while (d[i] != best) ++i;
        return i;
    }
};

// Looks a colour up in the inverse map, caching a nearest-colour search in
// the cell.
inline int32_t Lookup(int32_t *cube, const NearestSearch &s, int32_t r, int32_t g, int32_t b)
{
    // A cell spans four values per channel, and the first colour that meets an undecided cell
    // settles the index for the others in it. The cached answer therefore depends on the order of
    // lookups. The cube must already be an inverse map; with a histogram in it, counts would come
    // back as indices.
    int32_t &cell = cube[CellIndex(r, g, b)];
    if (cell < 0) cell = s.Find(r, g, b);
    return cell;
}

// ------------------------------------------------------------- counting

// Adds one pixel to a histogram cell; a cell at the top stays there.
inline void CountCell(int32_t &cell)
{
    // Adds 0 or 1 without a branch. An empty cell holds -1, so a cell's value is its pixel count
    // less one: the first pixel makes it 0.
    cell += cell != PalSaturated;
}

// Adds the pixels of a non-palette image to the histogram. Two-byte pixels are put together low
// byte first; longer ones are stored blue, green, red, and the fourth byte of a 32-bit pixel is
// ignored.
void CountPixels(PalState &q, const Qimg &img)
{
    int32_t *cube = q.Cube;
    const int64_t n = int64_t{img.Width} * img.Height;
    const uint8_t *s = img.Data;
    switch (img.Bpp) {
    case 15:
        for (int64_t i = 0; i < n; ++i, s += 2) CountCell(cube[CellIndex15(static_cast<uint32_t>(s[0] | (s[1] << 8)))]);
        break;
    case 16:
        for (int64_t i = 0; i < n; ++i, s += 2) CountCell(cube[CellIndex16(static_cast<uint32_t>(s[0] | (s[1] << 8)))]);
        break;
    case 24:
        for (int64_t i = 0; i < n; ++i, s += 3) CountCell(cube[CellIndex(s[2], s[1], s[0])]);
        break;
    case 32:
        for (int64_t i = 0; i < n; ++i, s += 4) CountCell(cube[CellIndex(s[2], s[1], s[0])]);
        break;
    default:
        break;
    }
}

// Adds a pixel count to a cell, saturating.
inline void AddCount(int32_t &cell, int64_t count)
{
    // The sum is formed in 64 bits, as one palette index may stand for more pixels than a cell can
    // hold. Adding 5 to an empty cell gives 4, the same as five calls of CountCell.
    const int64_t v = int64_t{cell} + count;
    cell = static_cast<int32_t>(std::min<int64_t>(v, PalSaturated));
}

// ------------------------------------------------------------ reduction

inline int32_t Cell(const PalState &q, int32_t r, int32_t g, int32_t b)
{
    // Takes cube coordinates of 0 to 63, not channel values. Red varies fastest: r = 1, g = 2, b =
    // 3 is cell 1 + 128 + 12288 = 12417.
    return q.Cube[r + (g << 6) + (b << 12)];
}

// The three plane tests look at one slice of the box, bounded by its current limits on the other
// two axes. ShrinkBox uses them to move a face inwards, and they stop at the first occupied cell.
bool PlaneREmpty(const PalState &q, const PalBox &x, int32_t r)
{
    for (int32_t b = x.BLo; b <= x.BHi; ++b)
        for (int32_t g = x.GLo; g <= x.GHi; ++g)
            if (Cell(q, r, g, b) != PalEmpty) return false;
    return true;
}
bool PlaneGEmpty(const PalState &q, const PalBox &x, int32_t g)
{
    for (int32_t b = x.BLo; b <= x.BHi; ++b)
        for (int32_t r = x.RLo; r <= x.RHi; ++r)
            if (Cell(q, r, g, b) != PalEmpty) return false;
    return true;
}
bool PlaneBEmpty(const PalState &q, const PalBox &x, int32_t b)
{
    for (int32_t g = x.GLo; g <= x.GHi; ++g)
        for (int32_t r = x.RLo; r <= x.RHi; ++r)
            if (Cell(q, r, g, b) != PalEmpty) return false;
    return true;
}

enum Axis : int32_t { axRed = 0, axGreen = 1, axBlue = 2 };

void WritePaletteEntry(uint8_t *palette, int32_t i, int32_t r, int32_t g, int32_t b)
{
    palette[3 * i] = static_cast<uint8_t>(b);
    palette[3 * i + 1] = static_cast<uint8_t>(g);
    palette[3 * i + 2] = static_cast<uint8_t>(r);
}

// BPP counts bytes per pixel, 3 or 4, not bits.
template <int BPP>
void Remap24Rows(PalState &q, const Qimg &src, uint8_t *out)
{
    // Built once for the whole image, as filling the channel rows costs far more than a cached
    // lookup. It covers Target entries, which may include the white ones PalReduce leaves unused.
    const NearestSearch search(q.Palette, q.Target);
    int32_t *cube = q.Cube;
    const int64_t n = int64_t{src.Width} * src.Height;
    const uint8_t *s = src.Data;
    for (int64_t i = 0; i < n; ++i, s += BPP) out[i] = static_cast<uint8_t>(Lookup(cube, search, s[2], s[1], s[0]));
}

// Ordered dithering with two lookups per pixel: the first finds the nearest palette colour, the
// second looks up that colour pushed towards, or past, the pixel by an amount that depends on the
// position.
template <int BPP>
void DitherLiteRows(PalState &q, const Qimg &src, uint8_t *out)
{
    const NearestSearch search(q.Palette, q.Target);
    int32_t *cube = q.Cube;
    const uint8_t *pal = q.Palette;
    const int32_t w = src.Width, h = src.Height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *s = src.Data + int64_t{y} * w * BPP;
        uint8_t *d = out + int64_t{y} * w;
        const uint8_t *thresholds = DitherMatrix.data() + (y % DitherSize) * DitherSize;
        for (int32_t x = 0; x < w; ++x, s += BPP) {
            const int32_t R = s[2], G = s[1], B = s[0];
            const int32_t i = Lookup(cube, search, R, G, B);
            const int32_t Rp = pal[3 * i + 2], Gp = pal[3 * i + 1], Bp = pal[3 * i];
            const int32_t m = 2 * thresholds[x % DitherSize];
            // The threshold scales the difference by 0 to 2. With R = 100 and Rp = 80, threshold 0
            // stays at 80 and threshold 251 gives 80 + 502 * 20 / 255 = 119, so over an area the
            // results lie around the true value.
            const int32_t R2 = Clamp255(Rp + m * (R - Rp) / 255);
            const int32_t G2 = Clamp255(Gp + m * (G - Gp) / 255);
            const int32_t B2 = Clamp255(Bp + m * (B - Bp) / 255);
            d[x] = static_cast<uint8_t>(Lookup(cube, search, R2, G2, B2));
        }
    }
}

// Error diffusion with the errors carried in two row buffers (the row being
// mapped and the one below, as altered so far) instead of in the source: the
// caller's pixels stay as they are, and every addition is clamped in the
// same order as when the source itself is altered, so the indices are the
// same.
template <int BPP>
void DitherHeavyRows(PalState &q, const Qimg &src, uint8_t *out, uint8_t *rows)
{
    ErrTable t1, t3, t5, t7;
    _MakeErrTable(1, t1);
    _MakeErrTable(3, t3);
    _MakeErrTable(5, t5);
    _MakeErrTable(7, t7);
    // The pointers are set to the middle of the tables so that a signed error from -255 to 255 can
    // be the index.
    const int32_t *e1 = t1.data() + 256, *e3 = t3.data() + 256, *e5 = t5.data() + 256, *e7 = t7.data() + 256;
    const NearestSearch search(q.Palette, q.Target);
    int32_t *cube = q.Cube;
    const uint8_t *pal = q.Palette;
    const int32_t w = src.Width, h = src.Height;
    const int64_t rowLen = int64_t{w} * 3;
    // rows must hold two rows of three bytes per pixel, the size RemapDitherHeavy24 allocates.
    uint8_t *cur = rows, *next = rows + rowLen;
    // Brings a source row into the three-byte form of the buffers, dropping the fourth byte of
    // 32-bit pixels.
    auto loadRow = [&](int32_t y, uint8_t *buf) {
        const uint8_t *s = src.Data + int64_t{y} * w * BPP;
        for (int32_t x = 0; x < w; ++x, s += BPP, buf += 3) {
            buf[0] = s[0];
            buf[1] = s[1];
            buf[2] = s[2];
        }
    };
    loadRow(0, cur);
    for (int32_t y = 0; y < h; ++y) {
        const bool below = y + 1 < h;
        // The row below is loaded before the current one is mapped, because the current row adds
        // its errors to it. On the last row next keeps old data and is not used.
        if (below) loadRow(y + 1, next);
        uint8_t *d = out + int64_t{y} * w;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = cur + 3 * int64_t{x};
            const int32_t i = Lookup(cube, search, p[2], p[1], p[0]);
            d[x] = static_cast<uint8_t>(i);
            // The first pixel of even rows is mapped but passes on no error. This is part of the
            // result, so removing it changes the indices.
            if (x == 0 && (y & 1) == 0) continue;
            const bool right = x + 1 < w;
            for (int32_t c = 0; c < 3; ++c) {
                // The error is taken per channel between the altered pixel and the chosen colour.
                // An error of 16 sends 7 to the right, 3 below left, 5 below and 1 below right;
                // parts that would fall outside the image are dropped.
                const int32_t e = p[c] - pal[3 * i + c];
                if (right) p[3 + c] = Clamp255(p[3 + c] + e7[e]);
                if (below) {
                    uint8_t *n = next + 3 * int64_t{x} + c;
                    if (x > 0) n[-3] = Clamp255(n[-3] + e3[e]);
                    n[0] = Clamp255(n[0] + e5[e]);
                    if (right) n[3] = Clamp255(n[3] + e1[e]);
                }
            }
        }
        // The row below, with its errors added, becomes the current one; the old buffer is
        // overwritten by the next load.
        std::swap(cur, next);
    }
}

// 15- and 16-bit pixels widened to 24 bits (low bits zero).
void Widen16To24(const Qimg &src, uint8_t *d)
{
    const int64_t n = int64_t{src.Width} * src.Height;
    const uint8_t *s = src.Data;
    // Any depth but 15 is read with six green bits, so the caller must pass 15 or 16. A full
    // five-bit channel becomes 248 and a full six-bit one 252.
    if (src.Bpp == 15) {
        for (int64_t i = 0; i < n; ++i, s += 2, d += 3) {
            const uint32_t v = static_cast<uint32_t>(s[0] | (s[1] << 8));
            d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
            d[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
            d[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
        }
    } else {
        for (int64_t i = 0; i < n; ++i, s += 2, d += 3) {
            const uint32_t v = static_cast<uint32_t>(s[0] | (s[1] << 8));
            d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
            d[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
            d[2] = static_cast<uint8_t>(((v >> 11) & 0x1F) << 3);
        }
    }
}

}  // namespace

constexpr std::array<uint8_t, DitherSize *DitherSize> DitherMatrix = MakeDitherMatrix();

// Fills the share of an error that one neighbour receives, factor being its number of sixteenths.
// Errors beyond 57 either way give 0, so a pixel far from its palette colour does not smear over
// its neighbours.
void _MakeErrTable(int32_t factor, ErrTable &table)
{
    for (int32_t e = 0; e <= 256; ++e) {
        int32_t v = 0;
        if (e <= 19)
            v = RoundEven16(factor * e);
        else if (e <= 38)
            v = RoundEven16(factor * (e - 19)) / 2;
        else if (e <= 57)
            v = RoundEven16(factor * (e - 38)) / 4;
        // Entry 256 stands for no error, and negative errors mirror the positive ones.
        table[static_cast<size_t>(256 + e)] = v;
        table[static_cast<size_t>(256 - e)] = -v;
    }
}

// Gives other code the state of the calling thread, or null when there is none or its block has
// been released.
PalState *PalStateBlock()
{
    return StateAlive() ? PalOf().quantP : nullptr;
}

// Prepares the calling thread for a new histogram. A live block is kept and cleared, so repeated
// calls do not allocate again.
void PalInit()
{
    Monitored("PalOpt.PalInit", [&] {
        if (!StateAlive()) {
            PalOf().quantP = nullptr;
            MemAlloc(PalOf().quantP, sizeof(PalState), locInit, "PalOpt.PalInit.quantP");
            // The size is read back from the registry because StateAlive compares it with the
            // registry's answer later.
            PalOf().blockSize = MemBlockSize(PalOf().quantP);
            std::memset(static_cast<void *>(PalOf().quantP), 0, sizeof(PalState));
        }
        PalClearVars();
    });
}

void PalClearVars()
{
    TraceScope scope("PalOpt.PalClearVars");
    if (!StateAlive()) return;
    // Zeroed memory is not an empty histogram: 0 means one pixel, so the cells have to be set to
    // PalEmpty.
    std::fill(std::begin(PalOf().quantP->Cube), std::end(PalOf().quantP->Cube), PalEmpty);
    PalOf().quantP->ColorCount = 0;
    // The cube is a histogram again, which allows PalCountColors and bars PalRemap until the next
    // PalReduce.
    PalOf().reduced = false;
}

// Ends the use of the state on this thread. Without a live block it merely resets the fields, so a
// second call changes nothing.
void PalDone()
{
    TraceScope scope("PalOpt.PalDone");
    if (StateAlive()) MemFreeP(PalOf().quantP);
    PalOf().quantP = nullptr;
    PalOf().blockSize = 0;
    PalOf().reduced = false;
}

// Counts by palette index first and then adds at most 256 sums to the cube, sparing a cell
// computation per pixel. Entries whose colours share a cell add up there. The caller must have
// made sure that the state exists.
void Count8(const Qimg *img)
{
    TraceScope scope("PalOpt.Count8");
    PalState &q = *PalOf().quantP;
    int64_t counts[256] = {};
    const int64_t n = int64_t{img->Width} * img->Height;
    const uint8_t *s = img->Data;
    for (int64_t i = 0; i < n; ++i) ++counts[s[i]];
    const uint8_t *pal = img->Palette;
    for (int32_t i = 0; i < 256; ++i)
        if (counts[i] > 0) AddCount(q.Cube[CellIndex(pal[3 * i + 2], pal[3 * i + 1], pal[3 * i])], counts[i]);
}

// Adds one image to the histogram. Counts build up over calls, so several images can share a
// palette if they are counted before PalReduce.
void PalCountColors(const Qimg *img)
{
    Monitored("PalOpt.PalCountColors", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locCountNil);
        PalState &q = RequireState(locCountState);
        if (PalOf().reduced) ErrRaise(ImgErr::InitFunction, locCountReduced);
        // Other depths add nothing.
        if (img->Bpp != 8 && img->Bpp != 15 && img->Bpp != 16 && img->Bpp != 24 && img->Bpp != 32) return;
        ImgRequire(img);
        if (img->Bpp == 8)
            Count8(img);
        else
            CountPixels(q, *img);
    });
}

// Channel values below 4 become 0 and the others stay, so the darkest cube step yields true zeros
// in the palette.
void SetCorrectionMap(PalState &q)
{
    for (int32_t v = 0; v < 256; ++v) q.CorrMap[v] = v < 4 ? 0 : v;
}

// Averages the occupied cells of a box, weighted by their pixels. The result is in cube units of 0
// to 63, or in corrected palette values when corrected is set.
void CalcBoxColor(const PalState &q, const PalBox &box, bool corrected, int32_t bgr[3])
{
    // Pixel counts can reach 2^31 per cell: the sums are 64-bit.
    int64_t sc = 0, sr = 0, sg = 0, sb = 0;
    for (int32_t b = box.BLo; b <= box.BHi; ++b)
        for (int32_t g = box.GLo; g <= box.GHi; ++g) {
            int64_t rowC = 0, rowR = 0;
            for (int32_t r = box.RLo; r <= box.RHi; ++r) {
                // The +1 turns the stored value back into the pixel count, and an empty cell into
                // weight 0.
                const int64_t c = int64_t{Cell(q, r, g, b)} + 1;
                rowC += c;
                rowR += c * r;
            }
            sc += rowC;
            sr += rowR;
            sg += rowC * g;
            sb += rowC * b;
        }
    // A box without pixels would divide by zero; it yields black.
    if (sc == 0) {
        bgr[0] = bgr[1] = bgr[2] = 0;
        return;
    }
    const double total = static_cast<double>(sc);
    const int64_t sums[3] = {sb, sg, sr};
    for (int32_t k = 0; k < 3; ++k) {
        // Multiplying by 4 before the division keeps the fraction of the average. One pixel at red
        // 10 and three at 20 sum to 70: corrected gives 4 * 70 / 4 = 70, uncorrected rounds 17.5
        // to 18.
        if (corrected)
            bgr[k] = q.CorrMap[static_cast<int32_t>(static_cast<double>(4 * sums[k]) / total)];
        else
            bgr[k] = static_cast<int32_t>(RoundEven(static_cast<double>(sums[k]) / total));
    }
}

// Draws the faces in until they touch occupied cells, then recomputes what SplitBoxes compares. It
// must follow a change of limits, since spans, variances and midpoints describe the old box until
// then.
void ShrinkBox(PalState &q, PalBox &x)
{
    while (x.RLo < x.RHi && PlaneREmpty(q, x, x.RLo)) ++x.RLo;
    while (x.RHi > x.RLo && PlaneREmpty(q, x, x.RHi)) --x.RHi;
    while (x.GLo < x.GHi && PlaneGEmpty(q, x, x.GLo)) ++x.GLo;
    while (x.GHi > x.GLo && PlaneGEmpty(q, x, x.GHi)) --x.GHi;
    while (x.BLo < x.BHi && PlaneBEmpty(q, x, x.BLo)) ++x.BLo;
    while (x.BHi > x.BLo && PlaneBEmpty(q, x, x.BHi)) --x.BHi;
    x.RSpan = x.RHi - x.RLo;
    x.GSpan = x.GHi - x.GLo;
    x.BSpan = x.BHi - x.BLo;
    // Zero exactly when the box is a single cell, which is how SplitBoxes uses it.
    x.Size = (x.BSpan * x.BSpan + x.RSpan * x.RSpan + x.GSpan * x.GSpan) * 121;
    int32_t mean[3];
    CalcBoxColor(q, x, false, mean);
    const int32_t mb = mean[0], mg = mean[1], mr = mean[2];
    // Cells seen once (value 0) do not take part.  The products are exact in
    // 64 bits: a 32-bit product wraps as soon as a cell holds a few thousand
    // pixels, which many frames reach.
    double vr = 0, vg = 0, vb = 0;
    for (int32_t b = x.BLo; b <= x.BHi; ++b)
        for (int32_t g = x.GLo; g <= x.GHi; ++g)
            for (int32_t r = x.RLo; r <= x.RHi; ++r) {
                const int64_t w = Cell(q, r, g, b);
                if (w <= 0) continue;
                vr += static_cast<double>(w * ((r - mr) * (r - mr)) * PalWeightR);
                vg += static_cast<double>(w * ((g - mg) * (g - mg)) * PalWeightG);
                vb += static_cast<double>(w * ((b - mb) * (b - mb)) * PalWeightB);
            }
    x.VarR = vr;
    x.VarG = vg;
    x.VarB = vb;
    // Rounding down keeps the midpoint below the upper limit when the span is above 0: 10 to 13
    // gives 11, so the halves are 10 to 11 and 12 to 13.
    x.MidR = (x.RLo + x.RHi) / 2;
    x.MidG = (x.GLo + x.GHi) / 2;
    x.MidB = (x.BLo + x.BHi) / 2;
}

// Starts with the whole cube and keeps halving the box with the largest weighted spread along one
// axis until Target boxes exist. Reads the histogram without changing it.
void SplitBoxes(PalState &q)
{
    PalBox &first = q.Boxes[0];
    first = PalBox{};
    first.RHi = first.GHi = first.BHi = 63;
    q.BoxCount = 1;
    ShrinkBox(q, first);
    while (q.BoxCount < q.Target) {
        // Below zero so that a box of variance 0 can still be split, as happens when its cells
        // hold one pixel each.
        double best = -1;
        int32_t chosen = -1;
        Axis axis = axRed;
        // Strictly greater wins: among equals the earlier box and axis.  An
        // axis of span 0 cannot be split (its halves would leave an empty,
        // inverted box), so it is never chosen.
        for (int32_t i = 0; i < q.BoxCount; ++i) {
            const PalBox &x = q.Boxes[i];
            if (x.Size == 0) continue;
            if (x.RSpan > 0 && x.VarR > best) {
                chosen = i;
                axis = axRed;
                best = x.VarR;
            }
            if (x.GSpan > 0 && x.VarG > best) {
                chosen = i;
                axis = axGreen;
                best = x.VarG;
            }
            if (x.BSpan > 0 && x.VarB > best) {
                chosen = i;
                axis = axBlue;
                best = x.VarB;
            }
        }
        // No box has more than one cell left, so BoxCount stays below Target.
        if (chosen < 0) break;
        PalBox &old = q.Boxes[chosen];
        PalBox &copy = q.Boxes[q.BoxCount];
        copy = old;
        switch (axis) {
        case axRed:
            // The copy was taken before this change, so it keeps the old upper limit. MidR is
            // still the old midpoint, because ShrinkBox runs after both limits are set. Since the
            // faces touched occupied cells, both halves contain colours.
            old.RHi = old.MidR;
            copy.RLo = old.MidR + 1;
            break;
        case axGreen:
            old.GHi = old.MidG;
            copy.GLo = old.MidG + 1;
            break;
        case axBlue:
            old.BHi = old.MidB;
            copy.BLo = old.MidB + 1;
            break;
        }
        ++q.BoxCount;
        ShrinkBox(q, old);
        ShrinkBox(q, copy);
    }
}

// Overwrites the counts of the box with its palette index, empty cells included. Cells that lie in
// no box stay PalEmpty and are settled by Lookup when a pixel meets them.
void CreateInverseBoxMap(PalState &q, const PalBox &box, int32_t index)
{
    for (int32_t b = box.BLo; b <= box.BHi; ++b)
        for (int32_t g = box.GLo; g <= box.GHi; ++g) {
            int32_t *row = q.Cube + (g << 6) + (b << 12);
            std::fill(row + box.RLo, row + box.RHi + 1, index);
        }
}

void CreateHighPalette(PalState &q)
{
    for (int32_t i = 0; i < q.BoxCount; ++i) {
        int32_t bgr[3];
        // The colour must be computed before the box is mapped, as the mapping destroys its
        // counts. The boxes do not overlap, so the later ones still find theirs.
        CalcBoxColor(q, q.Boxes[i], true, bgr);
        WritePaletteEntry(q.Palette, i, bgr[2], bgr[1], bgr[0]);
        CreateInverseBoxMap(q, q.Boxes[i], i);
    }
}

// Used when the occupied cells fit the target: each gets an entry of its own, numbered in cube
// order, and its count is replaced by that number.
void CreateLowPalette(PalState &q)
{
    int32_t next = 0;
    for (int32_t cell = 0; cell < PalCells; ++cell) {
        if (q.Cube[cell] == PalEmpty) continue;
        // Cell 12417 splits into r6 = 1, g6 = 2 and b6 = 3, giving the entry red 4, green 8, blue
        // 12.
        const int32_t r6 = cell & 63, g6 = (cell >> 6) & 63, b6 = cell >> 12;
        WritePaletteEntry(q.Palette, next, q.CorrMap[4 * r6], q.CorrMap[4 * g6], q.CorrMap[4 * b6]);
        q.Cube[cell] = next++;
    }
}

// Finds the nearest entry without building a NearestSearch, which suits a single question. Ties go
// to the lower index, and a count of 0 gives 0.
int32_t PalNearest(const uint8_t *palette, int32_t r, int32_t g, int32_t b, int32_t count)
{
    int32_t best = PalSaturated, result = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t dg = g - palette[3 * i + 1];
        const int32_t gd = dg * dg * PalWeightG;
        // The green part alone is already farther than the best entry, and the other two can only
        // add to it.
        if (gd > best) continue;
        const int32_t dr = r - palette[3 * i + 2], db = b - palette[3 * i];
        const int32_t d = gd + dr * dr * PalWeightR + db * db * PalWeightB;
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return result;
}

// For single lookups after PalReduce. It rebuilds the search rows on each call, so loops over
// pixels should hold a NearestSearch and use Lookup.
int32_t PalLookup(PalState &q, int32_t r, int32_t g, int32_t b)
{
    const NearestSearch search(q.Palette, q.Target);
    return Lookup(q.Cube, search, r, g, b);
}

// Makes entry 0 the one nearest to black by exchanging two entries, and renumbers the cube so that
// the mapped colours stay the same.
void SetDarkColorFirst(PalState &q)
{
    const int32_t a = PalNearest(q.Palette, 0, 0, 0, q.Target);
    if (a == 0) return;
    for (int32_t k = 0; k < 3; ++k) std::swap(q.Palette[k], q.Palette[3 * a + k]);
    for (int32_t &cell : q.Cube) {
        // Both directions are handled in one pass with else; two separate passes would turn the
        // cells just changed back again.
        if (cell == 0)
            cell = a;
        else if (cell == a)
            cell = 0;
    }
}

// Turns the histogram into a palette and an inverse map in the same cube. The counts are used up,
// so a new palette starts with PalClearVars or PalInit.
void PalReduce(int32_t colours)
{
    Monitored("PalOpt.PalReduce", [&] {
        PalState &q = RequireState(locReduceState);
        // Entries that receive no colour stay white.
        std::memset(q.Palette, 255, sizeof q.Palette);
        q.Target = std::clamp(colours, 2, PalMaxColors);
        // Counts occupied cells, not distinct 24-bit colours: shades that fall into the same cell
        // count once.
        q.ColorCount = static_cast<int32_t>(
            std::count_if(std::begin(q.Cube), std::end(q.Cube), [](int32_t c) { return c != PalEmpty; }));
        SetCorrectionMap(q);
        q.BoxCount = 0;
        // With a target of 16, 17 occupied cells are merged into boxes, while 16 or fewer are
        // taken over one by one.
        if (q.Target < q.ColorCount) {
            SplitBoxes(q);
            CreateHighPalette(q);
        } else {
            CreateLowPalette(q);
        }
        SetDarkColorFirst(q);
        // Set last, once the cube holds indices throughout its occupied cells; PalRemap refuses to
        // run before.
        PalOf().reduced = true;
    });
}

// Translates the 256 palette entries once and then replaces indices by table, so a pixel costs one
// read. There is no dithering for 8-bit sources.
void Remap8(const Qimg *src, Qimg *dst)
{
    TraceScope scope("PalOpt.Remap8");
    PalState &q = *PalOf().quantP;
    const NearestSearch search(q.Palette, q.Target);
    uint8_t map[256];
    const uint8_t *pal = src->Palette;
    for (int32_t i = 0; i < 256; ++i)
        map[i] = static_cast<uint8_t>(Lookup(q.Cube, search, pal[3 * i + 2], pal[3 * i + 1], pal[3 * i]));
    const int64_t n = int64_t{src->Width} * src->Height;
    const uint8_t *s = src->Data;
    uint8_t *d = dst->Data;
    for (int64_t i = 0; i < n; ++i) d[i] = map[s[i]];
    std::memcpy(dst->Palette, q.Palette, sizeof dst->Palette);
}

void Remap24(const Qimg *src, Qimg *dst)
{
    TraceScope scope("PalOpt.Remap24");
    PalState &q = *PalOf().quantP;
    // The Target entries and the white remainder go to dst together; the indices written below
    // refer to them.
    std::memcpy(dst->Palette, q.Palette, sizeof dst->Palette);
    if (src->Bpp == 32)
        Remap24Rows<4>(q, *src, dst->Data);
    else
        Remap24Rows<3>(q, *src, dst->Data);
}

void RemapDitherLite24(const Qimg *src, Qimg *dst)
{
    TraceScope scope("PalOpt.RemapDitherLite24");
    PalState &q = *PalOf().quantP;
    std::memcpy(dst->Palette, q.Palette, sizeof dst->Palette);
    if (src->Bpp == 32)
        DitherLiteRows<4>(q, *src, dst->Data);
    else
        DitherLiteRows<3>(q, *src, dst->Data);
}

void RemapDitherHeavy24(const Qimg *src, Qimg *dst)
{
    Monitored("PalOpt.RemapDitherHeavy24", [&] {
        PalState &q = *PalOf().quantP;
        std::memcpy(dst->Palette, q.Palette, sizeof dst->Palette);
        uint8_t *rows = nullptr;
        // Two rows of three bytes per pixel, the current and the next, whatever the depth of the
        // source.
        MemAlloc(rows, int64_t{src->Width} * 3 * 2, locHeavyRows, "PalOpt.RemapDitherHeavy24.rows");
        if (src->Bpp == 32)
            DitherHeavyRows<4>(q, *src, dst->Data, rows);
        else
            DitherHeavyRows<3>(q, *src, dst->Data, rows);
        MemFreeP(rows);
    });
}

// Writes src as 8-bit indices with the finished palette to dst. It may be called for several
// images after one PalReduce, and the nearest colours found are kept in the cube between calls.
void PalRemap(Qimg *src, Qimg *dst, int32_t kind)
{
    Monitored("PalOpt.PalRemap", [&] {
        // Any other kind leaves the destination as it is, without error.
        if (kind != rmNearest && kind != rmDitherLite && kind != rmDitherHeavy) MonAbort();
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locRemapNil);
        RequireState(locRemapState);
        if (!PalOf().reduced) ErrRaise(ImgErr::InitFunction, locRemapUnreduced);
        ImgRequire(src);
        const int32_t w = src->Width, h = src->Height;
        // Stays empty unless a 15- or 16-bit source has to be widened; freeing it at the end is
        // needed just in that case.
        Qimg temp24{};
        const Qimg *in = src;
        if (src->Bpp == 15 || src->Bpp == 16) {
            _imgalloc_(&temp24, w, h, "PalOpt.PalRemap.temp24", locTemp24, 24);
            Widen16To24(*src, temp24.Data);
            in = &temp24;
        }
        // The same record as destination: the indices go to an image of their
        // own first, so that no source pixel is overwritten before it is read.
        Qimg temp8{};
        // The test is against in, not src: a widened source is already read from temp24, so even
        // when src and dst are one record the indices can go straight to dst.
        Qimg *out = in == dst ? &temp8 : dst;
        _imgalloc_(out, w, h, "PalOpt.PalRemap.img8bit", locImg8, 8);
        // An 8-bit source goes this way for all three kinds.
        if (in->Bpp == 8)
            Remap8(in, out);
        else if (kind == rmNearest)
            Remap24(in, out);
        else if (kind == rmDitherLite)
            RemapDitherLite24(in, out);
        else
            RemapDitherHeavy24(in, out);
        // Replaces the old pixels once the last one has been read.
        if (out == &temp8) ImgAdopt(dst, &temp8);
        ImgFree(&temp24);
    });
}

// Runs the whole sequence for one image: clear, count, reduce, remap, release. It uses the
// thread's state block, so a histogram or palette the thread had built up before is lost.
void ConvTo8bit(Qimg *src, Qimg *dst, int32_t kind)
{
    Monitored("PalOpt.ConvTo8bit", [&] {
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locConvNil);
        // Registered before PalInit so that an error in a later step also clears the module's
        // pointer.
        MonSetCleanup(&PalReleaseOnUnwind);
        PalInit();
        PalCountColors(src);
        PalReduce(PalMaxColors);
        PalRemap(src, dst, kind);
        PalDone();
    });
}

}  // namespace rix
