// The VOZ image coders: the bit stream and length codes, the exact bits of
// the edge cases, round trips of every kind of strip through both coders,
// the twelve-row window and the dictionary of BEST, damaged codes, and
// prediction.
#include "formats/voz_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "test_support.h"

namespace rix::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The expected stream, written out bit by bit from the code tables.
struct BitString {
    // The bits are kept as text, one character each, so a failed comparison shows the place of the
    // first difference.
    std::string bits;
    void Put(int n, uint32_t v)
    {
        // The highest of the n bits goes first, the order the coders use.
        for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
    }
    // The length code: 2 x floor(log2 v) bits of v below 256, else 16 bits
    // of v - 256.
    void Len(int v)
    {
        // The long form is recognised by its zeros. For lengths up to 767 the value v - 256 is at
        // most 511 and fits nine bits, so the 16 bits start with at least seven zeros; the short
        // form has six at most.
        if (v >= 256) {
            Put(16, static_cast<uint32_t>(v - 256));
            return;
        }
        // k becomes floor(log2 v): for v = 5 it stops at 2, giving four bits, 0101. The k - 1
        // leading zeros tell a reader how many bits belong to the code. v must be 2 or more, since
        // 1 would give no bits at all.
        int k = 0;
        while ((2 << k) <= v) ++k;
        Put(2 * k, static_cast<uint32_t>(v));
    }
    Bytes Packed() const
    {
        // The size is rounded up to whole bytes and the unused low bits of the last byte stay
        // zero: 60 bits give eight bytes with four zero bits.
        Bytes out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }
};

// The reverse of Packed for the first n bits. When b is too short the text ends early, so a
// comparison fails instead of reading past the end.
std::string AsBits(const Bytes &b, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && i < b.size() * 8; ++i) s += ((b[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

enum class Coder { Best, Fast };

const char *Name(Coder c)
{
    return c == Coder::Best ? "best" : "fast";
}

// Codes a strip; the buffer has the slack the coders are promised.
Bytes Code(Coder c, const Bytes &input, const Bytes *reference, int32_t bpp, int32_t rows, int32_t w)
{
    // The coders write forward without giving up until their limit, so the buffer must be larger
    // than the input by VozCodeSlack.
    Bytes out(input.size() + VozCodeSlack);
    // The value stays -1 when the coder raises an error before returning. The caller then gets an
    // empty result, as it does when the coder gives up with size 0; the check of ErrNone tells the
    // two apart.
    int64_t size = -1;
    // An error left by an earlier call would otherwise be blamed on this one.
    ErrClear();
    TryMonitored([&] {
        // A null reference together with a false flag codes a key strip; the two arguments are
        // derived from the same pointer and cannot disagree.
        const uint8_t *ref = reference ? reference->data() : nullptr;
        size = c == Coder::Best ? HVDCBest(input.data(), out.data(), ref, ref != nullptr, bpp, rows, w)
                                : HVDCFast(input.data(), out.data(), ref, ref != nullptr, bpp, rows, w);
    });
    EXPECT_TRUE(ErrNone()) << ErrLastMessage();
    if (size < 0) return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

// The decoders take width, rows and bytes per pixel in another order than the coders. This helper
// keeps the coders' order for the tests, and swapping them in a call would still compile.
bool Decode(Coder c, const Bytes &code, Bytes &target, int32_t bpp, int32_t rows, int32_t w)
{
    return c == Coder::Best
               ? HVDCBestDecode(code.data(), static_cast<int64_t>(code.size()), target.data(), w, rows, bpp)
               : HVDCFastDecode(code.data(), static_cast<int64_t>(code.size()), target.data(), w, rows, bpp);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// platform. Two calls with the same arguments serve as equal input and reference.
Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// ------------------------------------------------------------ bit writer

TEST(VozBits, WordsAreStoredMostSignificantByteFirst)
{
    // The filler differs from zero, so bytes that were not written cannot pass for padding.
    Bytes out(16, 0xEE);
    VozBitWriter bw;
    BitStart(bw, out.data());
    BitPut(bw, 9, 0x1AB);
    BitPut(bw, 30, 0x2AAAAAAA);
    BitPut(bw, 1, 1);
    // 9 + 30 + 1 = 40 bits were put. BitSize counts stored bytes, and the remaining eight bits
    // count just after BitFlush, which has to come before the size or the buffer is used.
    EXPECT_EQ(BitSize(bw), 4);  // one word stored, 8 bits held
    BitFlush(bw);
    BitString e;
    e.Put(9, 0x1AB);
    e.Put(30, 0x2AAAAAAA);
    e.Put(1, 1);
    ASSERT_EQ(BitSize(bw), 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), e.Packed());
}

TEST(VozBits, AFullAccumulatorIsStoredByTheNextPut)
{
    Bytes out(16, 0xEE);
    VozBitWriter bw;
    BitStart(bw, out.data());
    BitPut(bw, 16, 0x1234);
    BitPut(bw, 16, 0x5678);
    // Exactly 32 bits are held and nothing is stored yet. Flushing is what a caller must do even
    // when the bits end on a word boundary.
    EXPECT_EQ(BitSize(bw), 0);
    BitPut(bw, 2, 3);
    EXPECT_EQ(BitSize(bw), 4);
    BitFlush(bw);
    EXPECT_EQ(BitSize(bw), 5);
    // The last two bits, 11, stand at the top of the fifth byte, and zeros fill it up to 0xC0.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x12, 0x34, 0x56, 0x78, 0xC0}));
}

struct LenCase {
    int v;
    const char *bits;
};

class VozLenCode : public ::testing::TestWithParam<LenCase> {};

TEST_P(VozLenCode, WritesTheTableBits)
{
    const LenCase &c = GetParam();
    Bytes out(8, 0);
    VozBitWriter bw;
    BitStart(bw, out.data());
    LenCode(bw, c.v);
    BitFlush(bw);
    const std::string want = c.bits;
    EXPECT_EQ(AsBits(out, want.size()), want);
    // LenBits predicts the cost without writing. It must agree with LenCode, or a choice between
    // codes based on it would compare wrong sizes.
    EXPECT_EQ(LenBits(c.v), static_cast<int>(want.size()));
}

// The values sit on both sides of each change in code width, so an error of one in a limit shows
// up. 255 and 256 mark the change from the short form to the 16-bit form.
const LenCase LenCases[] = {
    {2, "10"},
    {3, "11"},
    {4, "0100"},
    {7, "0111"},
    {8, "001000"},
    {15, "001111"},
    {16, "00010000"},
    {63, "0000111111"},
    {64, "000001000000"},
    {127, "000001111111"},
    {128, "00000010000000"},
    {255, "00000011111111"},
    {256, "0000000000000000"},
    {511, "0000000011111111"},
    {767, "0000000111111111"},
};

INSTANTIATE_TEST_SUITE_P(Table, VozLenCode, ::testing::ValuesIn(LenCases),
                         [](const ::testing::TestParamInfo<LenCase> &i) { return "v" + std::to_string(i.param.v); });

TEST(VozBits, GiveUpLimitRoundsHalvesToEven)
{
    // The limit is 95 percent of the strip's size.
    EXPECT_EQ(VozGiveUpLimit(1000), 950);
    EXPECT_EQ(VozGiveUpLimit(10), 10);  // 9.5
    EXPECT_EQ(VozGiveUpLimit(30), 28);  // 28.5
    EXPECT_EQ(VozGiveUpLimit(50), 48);  // 47.5
    EXPECT_EQ(VozGiveUpLimit(7), 7);    // 6.65
    EXPECT_EQ(VozGiveUpLimit(921600), 875520);
}

// ------------------------------------------------------- exact bits table

// A code written element by element: {bits, value}, 0 bits for a length code.
using Elements = std::vector<std::pair<int, uint32_t>>;

// Turns a readable list into the expected stream. A width of 0 cannot occur for a plain field, so
// it is free to mark a length code.
BitString BitsOf(const Elements &elements)
{
    BitString e;
    for (const auto &[n, v] : elements) {
        if (n == 0)
            e.Len(static_cast<int>(v));
        else
            e.Put(n, v);
    }
    return e;
}

// Both literals stand for the byte value 1. The end codes use the number 448 in both coders, in 12
// bits for BEST and 10 for FAST; a long unchanged run starts with the same number, and the
// position in the strip tells them apart.
constexpr std::pair<int, uint32_t> BestLit{10, 768 + 1}, FastLit{9, 256 + 1}, BestEnd{12, 448}, FastEnd{10, 448};

Elements operator+(Elements a, const Elements &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The elements in then follow the repeated ones, which lets a table entry be written as one
// expression, usually closed by an end code.
Elements Repeat(std::pair<int, uint32_t> e, int times, const Elements &then = {})
{
    Elements out(static_cast<size_t>(times), e);
    out.insert(out.end(), then.begin(), then.end());
    return out;
}

// Literals of the bytes first..last.
Elements Literals(Coder c, uint32_t first, uint32_t last, const Elements &then = {})
{
    // A literal is a marker above the byte: 768 + v in 10 bits for BEST, 256 + v in 9 bits for
    // FAST. A strip of nothing but literals therefore grows by a quarter or an eighth.
    Elements out;
    for (uint32_t v = first; v <= last; ++v)
        out.push_back(c == Coder::Best ? std::pair{10, 768 + v} : std::pair{9, 256 + v});
    out.insert(out.end(), then.begin(), then.end());
    return out;
}

Elements Literals(Coder c, const Bytes &bytes, const Elements &then = {})
{
    Elements out;
    for (uint8_t v : bytes) {
        const Elements one = Literals(c, v, v);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.insert(out.end(), then.begin(), then.end());
    return out;
}

struct ExactCase {
    const char *name;
    Coder coder;
    int32_t bpp, w, rows;
    std::function<Bytes()> input;
    std::function<Bytes()> reference;  // null: a key strip
    Elements expected;
    size_t bitCount;  // 0: not checked
};

Bytes Filled(size_t n, uint8_t v)
{
    return Bytes(n, v);
}

// 1, 2, 3, ... : no runs, no repeated pair of bytes.
Bytes Ascending(size_t n)
{
    // The bytes repeat after 256 elements, so the property holds for short strips such as the 25
    // bytes used below.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

// Runs of five pixels, rows repeated in threes.
Bytes Blocky(size_t n, int32_t bpp, int32_t w)
{
    Bytes b(n);
    const size_t s = static_cast<size_t>(w) * bpp;
    // The value depends on the column group, the row group and the byte within the pixel. With
    // three bytes per pixel the first five pixels are 0, 50, 100 and the next five 17, 67, 117;
    // row 3 starts with 17, 67, 117 as well.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(((i % s) / bpp / 5 + (i / s) / 3) * 17 + (i % bpp) * 50);
    return b;
}

Bytes RunCutMidPixel()
{
    // The run starts at byte 25, which is not a pixel boundary of the row. It holds three whole
    // pixels, and the two bytes left at the end are the cut one.
    Bytes b = Ascending(25);
    for (int i = 0; i < 3; ++i) b.insert(b.end(), {200, 201, 202});
    b.insert(b.end(), {200, 201});
    return b;  // 36 bytes: a row of 12 pixels
}

// A byte, a run of ten pixels, and five bytes of a pixel pattern.
Bytes ShortRunCut()
{
    // 1 + 30 + 5 = 36 bytes, again a row of 12 pixels. The last five bytes repeat a pixel just
    // once in part, which is too little for a run of two.
    Bytes b = {7};
    for (int i = 0; i < 10; ++i) b.insert(b.end(), {50, 60, 70});
    b.insert(b.end(), {200, 201, 202, 200, 201});
    return b;
}

// Sixteen bytes without a repeated pair, and ten rows of them.
Bytes Row16()
{
    return {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
}

Bytes Pattern16()
{
    // Ten rows make 160 bytes. The first 16 have to be literals, and the other 144 are equal to
    // the row above.
    const Bytes row = Row16();
    Bytes b;
    for (int r = 0; r < 10; ++r) b.insert(b.end(), row.begin(), row.end());
    return b;
}

// Ten pixels of 0x1234, stored low byte first.
const Bytes Pixels16 = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12,
                        0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12};

// The long unchanged run of 300 works out as 300 - 66 = 234 = 3 x 64 + 42, so 42 goes into the
// code and 3 + 2 into the length, as lengths start at 2. The 144 bytes equal to the row above are
// 129 + 15 for BEST and 65 + 65 + 14 for FAST. That makes 160 + 12 + 12 + 12 = 196 bits and 144 +
// 27 + 10 = 181 bits.
const ExactCase ExactCases[] = {
    // A strip of one repeated byte: a run of 767, one of 233 and the end,
    // 10 + 16 + 10 + 14 + 10 = 60 bits.
    {"fast_run_767_and_233",
     Coder::Fast,
     1,
     1000,
     1,
     [] { return Filled(1000, 0x5A); },
     nullptr,
     {{10, 0x5A}, {0, 767}, {10, 0x5A}, {0, 233}, FastEnd},
     60},
    {"fast_run_767_and_233_rows",
     Coder::Fast,
     1,
     100,
     10,
     [] { return Filled(1000, 0x5A); },
     nullptr,
     {{10, 0x5A}, {0, 767}, {10, 0x5A}, {0, 233}, FastEnd},
     60},
    // BEST: the window copy of the second run gains no more than the run.
    {"best_run_767_and_233",
     Coder::Best,
     1,
     1000,
     1,
     [] { return Filled(1000, 0x5A); },
     nullptr,
     {{12, 0x5A}, {0, 767}, {12, 0x5A}, {0, 233}, BestEnd},
     66},
    // An inter strip equal to its reference: one long unchanged run of 300
    // bytes, (300 - 66) mod 64 + 448 and LenCode 5, then the end.
    {"fast_identical_inter",
     Coder::Fast,
     1,
     30,
     10,
     [] { return Random(300, 7); },
     [] { return Random(300, 7); },
     {{10, 42 + 448}, {0, 5}, FastEnd},
     24},
    {"best_identical_inter",
     Coder::Best,
     1,
     30,
     10,
     [] { return Random(300, 7); },
     [] { return Random(300, 7); },
     {{12, 42 + 448}, {0, 5}, BestEnd},
     28},
    {"fast_identical_inter_short",
     Coder::Fast,
     3,
     20,
     1,
     [] { return Random(60, 8); },
     [] { return Random(60, 8); },
     {{10, 60 + 382}, FastEnd},
     20},
    // A 24-bit run that reaches the end in the middle of a pixel covers the
    // whole pixels only; BEST codes the two bytes left as a window copy of
    // the pixel three bytes back (v = 64 - 3), FAST as literals.
    {"fast_run_cut_mid_pixel", Coder::Fast, 3, 12, 1, RunCutMidPixel, nullptr,
     Literals(Coder::Fast, 1, 25, {{10, 200}, {16, 201 | (202 << 8)}, {0, 3}, {9, 256 + 200}, {9, 256 + 201}, FastEnd}),
     0},
    {"best_run_cut_mid_pixel", Coder::Best, 3, 12, 1, RunCutMidPixel, nullptr,
     Literals(Coder::Best, 1, 25, {{12, 200}, {16, 201 | (202 << 8)}, {0, 3}, {12, 1536 + 61}, {0, 2}, BestEnd}), 0},
    // Five bytes of a pixel pattern at the end: less than two whole pixels,
    // so no run.
    {"fast_short_cut_run_is_literal", Coder::Fast, 3, 12, 1, ShortRunCut, nullptr,
     Literals(Coder::Fast, 7, 7, {{10, 50}, {16, 60 | (70 << 8)}, {0, 10}}) +
         Literals(Coder::Fast, Bytes{200, 201, 202, 200, 201}, {FastEnd}),
     0},
    {"best_short_cut_run_is_literal", Coder::Best, 3, 12, 1, ShortRunCut, nullptr,
     Literals(Coder::Best, 7, 7, {{12, 50}, {16, 60 | (70 << 8)}, {0, 10}}) +
         Literals(Coder::Best, Bytes{200, 201, 202}, {{12, 1536 + 61}, {0, 2}, BestEnd}),
     0},
    // Rows of 16 bytes repeating: BEST copies 129 bytes from the row above
    // (more than eight rows, pattern-wise), then the 15 left; FAST copies 65
    // at most.
    {"best_above_129_in_16_byte_rows", Coder::Best, 1, 16, 10, Pattern16, nullptr,
     Literals(Coder::Best, Row16(), {{12, 129 + 254}, {12, 15 + 254}, BestEnd}), 196},
    {"fast_above_65_in_16_byte_rows", Coder::Fast, 1, 16, 10, Pattern16, nullptr,
     Literals(Coder::Fast, Row16(), {{9, 63 + 128}, {9, 63 + 128}, {9, 12 + 128}, FastEnd}), 181},
    // Runs of 16- and 24-bit pixels name the pixel as the table says.
    {"fast_run_16bit", Coder::Fast, 2, 10, 1, [] { return Pixels16; }, nullptr, {{18, 0x1234}, {0, 10}, FastEnd}, 34},
    {"best_run_16bit",
     Coder::Best,
     2,
     10,
     1,
     [] { return Pixels16; },
     nullptr,
     {{4, 0}, {16, 0x1234}, {0, 10}, BestEnd},
     38},
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the raw bytes of the structure.
void PrintTo(const ExactCase &c, std::ostream *os)
{
    *os << c.name;
}

class VozExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(VozExact, GivesTheStatedBits)
{
    const ExactCase &c = GetParam();
    ErrorScope scope;
    const Bytes input = c.input();
    // A strip built by hand must have exactly the size that the coder derives from its dimensions,
    // or it would read past the input.
    ASSERT_EQ(input.size(), static_cast<size_t>(c.bpp) * c.w * c.rows);
    const Bytes reference = c.reference ? c.reference() : Bytes{};
    // The work memory of a coder must be released by the time it returns.
    const int32_t blocks = MemCount();
    const Bytes code = Code(c.coder, input, c.reference ? &reference : nullptr, c.bpp, c.rows, c.w);
    EXPECT_EQ(MemCount(), blocks);
    const BitString want = BitsOf(c.expected);
    // This checks the expected elements against the hand count, not the coder, and so catches a
    // mistake in the table itself.
    if (c.bitCount) {
        EXPECT_EQ(want.bits.size(), c.bitCount);
    }
    ASSERT_EQ(code.size(), want.Packed().size());
    EXPECT_EQ(AsBits(code, want.bits.size()), want.bits);
    // Comparing the packed bytes also covers the padding after the end code, which must be zero.
    EXPECT_EQ(code, want.Packed());
    // The code decodes back; unchanged bytes are not touched.
    Bytes target = c.reference ? Bytes(input.size(), 0xEE) : Bytes(input.size(), 0);
    // The inter cases have input equal to the reference, so a correct decoder writes nothing. The
    // target starts with 0xEE instead of the reference to make a needless write visible.
    ASSERT_TRUE(Decode(c.coder, code, target, c.bpp, c.rows, c.w));
    EXPECT_EQ(target, c.reference ? Bytes(input.size(), 0xEE) : input);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, VozExact, ::testing::ValuesIn(ExactCases),
                         [](const ::testing::TestParamInfo<ExactCase> &i) { return std::string(i.param.name); });

TEST(VozExact, TheSixtyBitRunCodeIsEightBytes)
{
    ErrorScope scope;
    // Here the 1000 bytes are one row of 1000 pixels; 60 bits round up to eight bytes.
    EXPECT_EQ(Code(Coder::Fast, Filled(1000, 0x5A), nullptr, 1, 1, 1000).size(), 8u);
}

TEST(VozExact, RandomBytesGiveZeroWithBothCoders)
{
    ErrorScope scope;
    for (Coder c : {Coder::Best, Coder::Fast})
        for (int32_t bpp : {1, 2, 3}) {
            SCOPED_TRACE(std::string(Name(c)) + " bpp " + std::to_string(bpp));
            const Bytes input = Random(static_cast<size_t>(bpp) * 50 * 20, 11 + bpp);
            // Random bytes offer hardly any copies or runs, and literals take 9 or 10 bits for 8.
            // The code passes the give-up limit, and size 0 tells the caller that coding did not
            // pay.
            EXPECT_EQ(Code(c, input, nullptr, bpp, 20, 50).size(), 0u);
        }
}

// ---------------------------------------------------- the BEST stream read

// The elements of a BEST stream, read from the code table: what the window
// and dictionary copies name.
struct Element {
    // Positions and lengths are in bytes of the decoded strip. The value holds the distance code
    // of a window copy or the entry number of a dictionary copy; the tests use it for those two
    // kinds.
    char kind;  // L literal, W window, D dictionary, A above, U unchanged, R run, E end
    int64_t pos, len, value;
};

// An independent reader of the stream, so that the tests can see which elements BEST chose and not
// just that they decode.
struct Reader {
    const Bytes &code;
    int64_t bit = 0;
    uint32_t Get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t at = static_cast<size_t>(bit / 8);
            // Past the end it supplies zero bits, so a look ahead of 12 bits near the end code
            // stays inside the vector.
            v = (v << 1) | (at < code.size() ? (code[at] >> (7 - bit % 8)) & 1 : 0);
        }
        return v;
    }
    uint32_t Peek(int n)
    {
        // The position is restored, since elements differ in width and how many bits to consume is
        // known after looking at them.
        const int64_t keep = bit;
        const uint32_t v = Get(n);
        bit = keep;
        return v;
    }
    int64_t Len()
    {
        // Up to six zeros announce a short code of 2 x (zeros + 1) bits, the zeros included: 0100
        // has one zero, so four bits are read, giving 4. Seven zeros mean the 16-bit form, to
        // which 256 is added back.
        int zeros = 0;
        while (zeros < 7 && Peek(zeros + 1) == 0) ++zeros;
        if (zeros >= 7) return Get(16) + 256;
        return Get(2 * (zeros + 1));
    }
};

std::vector<Element> BestElements(const Bytes &code, int64_t n, int32_t bpp)
{
    std::vector<Element> out;
    Reader r{code};
    int64_t pos = 0;
    // The lengths are enough here, because a dictionary code carries an entry number and no
    // length. The positions the entries refer to are not needed to step through the stream.
    std::vector<int64_t> dictLen(1024, 0);
    int next = 0;
    while (r.bit < static_cast<int64_t>(code.size()) * 8) {
        // The ranges are tested from the highest down. Each code's kind can be told from the first
        // 12 bits, even for literals, which have 10.
        const uint32_t c = r.Peek(12);
        if (c >= 0xC00) {
            // The marker 768 in 10 bits is 0xC00 when seen as 12 bits, so the two lowest bits
            // already belong to the next element and must not be consumed.
            r.Get(10);
            out.push_back({'L', pos, 1, c});
            pos += 1;
        } else if (c >= 0x600) {
            r.Get(12);
            const int64_t len = r.Len();
            out.push_back({'W', pos, len, c - 1536});
            // Each window copy enters the dictionary in the order of coding, and after entry 1023
            // the next one replaces entry 0. The entry is made after its own copy is read, so a
            // copy cannot refer to itself.
            dictLen[static_cast<size_t>(next)] = len;
            next = (next + 1) % 1024;
            pos += len;
        } else if (c >= 0x200) {
            r.Get(12);
            out.push_back({'D', pos, dictLen[c - 512], c - 512});
            pos += dictLen[c - 512];
        } else if (c >= 0x1C0) {
            r.Get(12);
            // The end code and a long unchanged run of remainder 0 look alike. At position n
            // nothing can follow, so there it means the end.
            if (pos == n) {
                out.push_back({'E', pos, 0, 0});
                break;
            }
            // The reverse of the coder's split: remainder 42 with length 5 gives 42 + 320 - 62 =
            // 300. The smallest case, 0 with length 2, gives 66, just above the 65 that the short
            // form reaches.
            const int64_t len = (c - 448) + 64 * r.Len() - 62;
            out.push_back({'U', pos, len, 0});
            pos += len;
        } else if (c >= 0x180) {
            r.Get(12);
            // The codes 0x180 to 0x1BF stand for 2 to 65 unchanged bytes.
            out.push_back({'U', pos, c - 382, 0});
            pos += c - 382;
        } else if (c >= 0x100) {
            r.Get(12);
            // The codes 0x100 to 0x17F stand for 2 to 129 bytes copied from the row above.
            out.push_back({'A', pos, c - 254, 0});
            pos += c - 254;
        } else {
            // The first 12 bits hold four zeros and the pixel's first byte; a wider pixel adds
            // eight bits per byte. The length counts pixels, so it is multiplied by bpp to move
            // the position.
            r.Get(12 + 8 * (bpp - 1));
            const int64_t count = r.Len();
            out.push_back({'R', pos, count * bpp, 0});
            pos += count * bpp;
        }
    }
    return out;
}

// The 1536 window codes are 24 groups of 64. Groups 0 to 11 cover the 64 distances that end k rows
// plus 64 bytes back, groups 12 to 23 those that end at 1 to 12 full rows. With rows of 40 bytes,
// 61 gives 64 - 61 = 3 and 64 x 12 + 3 gives 40 - 3 = 37.
int64_t WindowDistanceOf(int64_t v, int64_t s)
{
    const int64_t k = v / 64;
    const int64_t t = k < 12 ? 64 + k * s : (k - 11) * s;
    return t - v % 64;
}

// Rows of 40 bytes, each a copy of a row 2 to 12 rows before it with a few
// bytes changed, so that window copies reach back to every distance.
TEST(VozBestWindow, CopiesReachTwelveRowsBackAndEveryKIsInRange)
{
    ErrorScope scope;
    const int32_t w = 40, rows = 60;
    // The first twelve rows are random, so that each later row has a source at up to twelve rows
    // and no accidental one nearby.
    Bytes d = Random(static_cast<size_t>(w) * 12, 21);
    std::mt19937 gen(5);
    for (int32_t r = 12; r < rows; ++r) {
        // The distance runs through 2 to 12. Distance 1 is left out, as equal rows next to each
        // other would be coded as copies from above.
        const int32_t back = 2 + (r % 11);
        for (int32_t x = 0; x < w; ++x) d.push_back(d[static_cast<size_t>((r - back) * w + x)]);
        // XOR with a nonzero value changes the byte for certain. One change per row breaks the
        // long matches, so more window copies are needed.
        d[static_cast<size_t>(r * w + static_cast<int32_t>(gen() % w))] ^= 0x5A;
    }
    const Bytes code = Code(Coder::Best, d, nullptr, 1, rows, w);
    ASSERT_FALSE(code.empty());
    Bytes back(d.size(), 0);
    ASSERT_TRUE(Decode(Coder::Best, code, back, 1, rows, w));
    EXPECT_EQ(back, d);
    int64_t farthest = 0, windows = 0;
    for (const Element &e : BestElements(code, static_cast<int64_t>(d.size()), 1)) {
        if (e.kind != 'W') continue;
        ++windows;
        const int64_t index = e.value / 64;
        // K is the index below 12, else the index - 11: a width under 65
        // never needs 12 full rows of the second half.
        const int64_t k = index < 12 ? index : index - 11;
        EXPECT_GE(k, 0);
        EXPECT_LE(k, 11) << "at " << e.pos;
        const int64_t dist = WindowDistanceOf(e.value, w);
        EXPECT_GE(dist, 1);
        EXPECT_LE(dist, 12 * w);
        EXPECT_LE(e.pos - dist + e.len, static_cast<int64_t>(d.size()));
        farthest = std::max(farthest, dist);
    }
    EXPECT_GT(windows, 30);
    // More than eleven rows back can be reached just through the last of the twelve row steps, so
    // this shows that the coder searches the whole window.
    EXPECT_GT(farthest, 11 * w);
}

// A predicted gradient: rows of long repeated strings, where matches run on
// far past 766 bytes.  Window copies stop at 766.
TEST(VozBestWindow, CopiesStopAt766Bytes)
{
    ErrorScope scope;
    const int32_t w = 320, rows = 24;
    Bytes px(static_cast<size_t>(w) * rows * 3), d(px.size());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
                px[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(x / 2 + y / 3 + c * 20);
    // Prediction replaces pixels by differences to the pixel before. As the colour rises by one
    // every second pixel, the result alternates between groups of zeros and ones across the row.
    PredictPixels(int64_t{w} * rows, d.data(), px.data());
    const Bytes code = Code(Coder::Best, d, nullptr, 3, rows, w);
    ASSERT_FALSE(code.empty());
    Bytes back(d.size(), 0);
    ASSERT_TRUE(Decode(Coder::Best, code, back, 3, rows, w));
    EXPECT_EQ(back, d);
    int64_t longest = 0;
    for (const Element &e : BestElements(code, static_cast<int64_t>(d.size()), 3))
        if (e.kind == 'W' || e.kind == 'D') longest = std::max(longest, e.len);
    // Equality checks both sides: some copy reaches the limit, and none goes past it.
    EXPECT_EQ(longest, 766);
}

// Pairs of short random strings 16 bytes apart, a run between them: each
// second one is a window copy.  After the 1025th copy, its string again is a dictionary copy of
// entry 0, which the 1025th copy took over.
struct DictStrip {
    Bytes data;
    Element copy1025{};
};

// The first seed whose 1025th window copy is one of the 8-byte strings
// (short copies of chance pairs of bytes come between them).
DictStrip StripWithLong1025thCopy(int32_t w)
{
    // Which copy becomes number 1025 depends on chance matches in the random bytes, so seeds are
    // tried until that copy is long enough to be recognised again.
    for (uint32_t seed = 1; seed < 100; ++seed) {
        std::mt19937 gen(seed);
        Bytes d;
        // 1200 groups offer more than the 1025 copies needed to fill the 1024 entries and replace
        // the first.
        for (size_t i = 0; i < 1200; ++i) {
            Bytes str(8);
            for (auto &x : str) x = static_cast<uint8_t>(gen());
            // The eight equal bytes are coded as a run and keep a match from going on from the
            // first string into the second.
            const Bytes fill(8, static_cast<uint8_t>(gen()));
            d.insert(d.end(), str.begin(), str.end());
            d.insert(d.end(), fill.begin(), fill.end());
            d.insert(d.end(), str.begin(), str.end());
        }
        const Bytes tail = Blocky(4096, 1, 64);
        d.insert(d.end(), tail.begin(), tail.end());
        // The strip is cut to whole rows, since the coder takes its size as rows times width.
        d.resize(d.size() / w * w);
        const Bytes code = Code(Coder::Best, d, nullptr, 1, static_cast<int32_t>(d.size() / w), w);
        int windows = 0;
        for (const Element &e : BestElements(code, static_cast<int64_t>(d.size()), 1)) {
            // The counter goes up for window copies alone, because the first condition skips other
            // kinds before the increment is evaluated.
            if (e.kind != 'W' || ++windows != 1025) continue;

            if (e.len >= 8) return {d, e};
            break;
        }
    }
    // Empty data reports that no seed was suitable, which the test checks before using the copy.
    return {};
}

TEST(VozBestDictionary, TheThousandTwentyFifthCopyReusesEntryZero)
{
    ErrorScope scope;
    const int32_t w = 256;
    const DictStrip first = StripWithLong1025thCopy(w);
    ASSERT_FALSE(first.data.empty());
    const Element &copy = first.copy1025;
    const Bytes string1025(first.data.begin() + copy.pos, first.data.begin() + copy.pos + copy.len);

    // The same strip with that string again 2400 bytes on: the coder's
    // choices before the change are those of the first strip (it looks at
    // most 767 bytes ahead).
    Bytes second(first.data.begin(), first.data.begin() + copy.pos + 2400);
    // The string returns 2400 bytes after its copy, a distance the window cannot name. With rows
    // of 256 bytes the nearest groups cover 2305 to 2368 and 2497 to 2560, so the dictionary is
    // what remains for finding it.
    second.insert(second.end(), string1025.begin(), string1025.end());
    const Bytes tail = Blocky(4096, 1, 64);
    second.insert(second.end(), tail.begin(), tail.end());
    second.resize(second.size() / w * w);
    const auto rows = static_cast<int32_t>(second.size() / w);
    const Bytes code = Code(Coder::Best, second, nullptr, 1, rows, w);
    Bytes back(second.size(), 0);
    ASSERT_TRUE(Decode(Coder::Best, code, back, 1, rows, w));
    EXPECT_EQ(back, second);
    int windows = 0;
    bool reused = false;
    for (const Element &e : BestElements(code, static_cast<int64_t>(second.size()), 1)) {
        // The changed part must not have influenced earlier choices. If copy 1025 moved, entry 0
        // would hold another string and the check below would prove nothing.
        if (e.kind == 'W' && ++windows == 1025) {
            EXPECT_EQ(e.pos, copy.pos);
            EXPECT_EQ(e.len, copy.len);
        }
        // Uses of entry 0 before copy 1025 still mean its first content and are skipped.
        if (e.kind == 'D' && e.value == 0 && windows >= 1025) {
            EXPECT_EQ(Bytes(second.begin() + e.pos, second.begin() + e.pos + e.len), string1025);
            EXPECT_EQ(e.pos, copy.pos + 2400);
            reused = true;
        }
    }
    EXPECT_TRUE(reused);
}

// ----------------------------------------------------------- round trips

struct Content {
    const char *name;
    std::function<Bytes(size_t n, int32_t bpp, int32_t w)> make;
};

Bytes Gradient(size_t n, int32_t bpp, int32_t w)
{
    Bytes b(n);
    const size_t s = static_cast<size_t>(w) * bpp;
    // Each pixel step adds 3 and each row 2, so neighbouring pixels differ and runs are rare,
    // while differences are regular.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i % s) / bpp * 3 + (i / s) * 2 + (i % bpp) * 40);
    return b;
}

Bytes Mixed(size_t n, int32_t bpp, int32_t w)
{
    // Flat areas, runs of pixels, repeated words, noise and copies of rows.
    Bytes b = Gradient(n, bpp, w);
    // The kind of content changes with the row number modulo 5, so a strip of 23 or 40 rows
    // contains each kind several times, with transitions between them.
    std::mt19937 gen(17);
    const size_t s = static_cast<size_t>(w) * bpp;
    for (size_t i = 0; i < n; ++i) {
        const size_t row = i / s, col = i % s;
        if (row % 5 == 1) b[i] = static_cast<uint8_t>(gen());
        if (row % 5 == 2 && col < s / 2) b[i] = 77;
        // Bytes are filled in order, so the row three above is already final. It has remainder 0
        // and is a plain gradient row.
        if (row % 5 == 3 && row >= 3) b[i] = b[i - 3 * s];
        // The text has 11 letters and its terminating zero, so an index from 0 to 11 stays inside
        // the literal.
        if (row % 5 == 4 && col % 24 < 12) b[i] = static_cast<uint8_t>("wordsrepeat"[col % 12]);
    }
    return b;
}

const Content Contents[] = {
    {"flat", [](size_t n, int32_t, int32_t) { return Filled(n, 0x33); }},
    {"blocky", Blocky},
    {"gradient", Gradient},
    {"noise", [](size_t n, int32_t, int32_t) { return Random(n, 1234); }},
    {"mixed", Mixed},
    {"pattern",
     [](size_t n, int32_t bpp, int32_t w) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i)
             b[i] = static_cast<uint8_t>((i * 7) % 13 + (i % (static_cast<size_t>(w) * bpp) > 30));
         return b;
     }},
};

struct RoundCase {
    Coder coder;
    int32_t bpp;
    int32_t w, rows;
    // This points into Contents, which has static storage, so the copies GoogleTest makes of a
    // case stay valid.
    const Content *content;
    bool inter;
};

std::vector<RoundCase> RoundCases()
{
    std::vector<RoundCase> v;
    for (Coder c : {Coder::Best, Coder::Fast})
        for (int32_t bpp : {1, 2, 3})
            for (const Content &content : Contents)
                for (bool inter : {false, true}) {
                    // One wide and one narrow shape. Rows of 7 pixels have at most 21 bytes, so
                    // several rows fit into the nearest 64 bytes of the window and the row-based
                    // codes overlap with it.
                    v.push_back({c, bpp, 61, 23, &content, inter});
                    v.push_back({c, bpp, 7, 40, &content, inter});
                }
    return v;
}

void PrintTo(const RoundCase &c, std::ostream *os)
{
    *os << Name(c.coder) << " bpp " << c.bpp << " " << c.w << "x" << c.rows << " " << c.content->name
        << (c.inter ? " inter" : " key");
}

class VozRoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(VozRoundTrip, DecodesToTheInput)
{
    const RoundCase &c = GetParam();
    ErrorScope scope;
    const size_t n = static_cast<size_t>(c.bpp) * c.w * c.rows;
    Bytes input = c.content->make(n, c.bpp, c.w);
    Bytes reference;
    if (c.inter) {
        // The reference differs in scattered bytes and in a block of rows.
        reference = input;
        std::mt19937 gen(3);
        // About one byte in twenty is altered, which gives many short unchanged runs; the block
        // below gives one long changed area.
        for (size_t i = 0; i < n / 20; ++i) reference[gen() % n] ^= 0x11;
        for (size_t i = n / 3; i < n / 2; ++i) reference[i] = static_cast<uint8_t>(i);
    }
    const int32_t blocks = MemCount();
    const Bytes code = Code(c.coder, input, c.inter ? &reference : nullptr, c.bpp, c.rows, c.w);
    EXPECT_EQ(MemCount(), blocks);
    // An empty code is a valid answer for content that does not shrink, and there is then nothing
    // to decode.
    if (code.empty()) {
        // Given up: never for strips of runs and copies.
        EXPECT_STRNE(c.content->name, "flat");
        EXPECT_STRNE(c.content->name, "blocky");
        return;
    }
    // The limit is tested while coding, so the last elements may carry the size a little beyond
    // it; 16 bytes are allowed for that.
    EXPECT_LE(static_cast<int64_t>(code.size()), VozGiveUpLimit(static_cast<int64_t>(n)) + 16);
    // Unchanged runs leave the target as it is, so an inter strip decodes correctly just on top of
    // the reference it was coded against.
    Bytes target = c.inter ? reference : Bytes(n, 0);
    ASSERT_TRUE(Decode(c.coder, code, target, c.bpp, c.rows, c.w));
    EXPECT_EQ(target, input);
    // The last byte holds bits of the end code: without it the code fails.
    const Bytes cut(code.begin(), code.end() - 1);
    Bytes t2 = c.inter ? reference : Bytes(n, 0);
    EXPECT_FALSE(Decode(c.coder, cut, t2, c.bpp, c.rows, c.w));
}

// The name is built from all the fields that vary, since test names must be unique, and it uses
// letters, digits and underscores as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Strips, VozRoundTrip, ::testing::ValuesIn(RoundCases()),
                         [](const ::testing::TestParamInfo<RoundCase> &i) {
                             return std::string(Name(i.param.coder)) + "_bpp" + std::to_string(i.param.bpp) + "_" +
                                    std::to_string(i.param.w) + "x" + std::to_string(i.param.rows) + "_" +
                                    i.param.content->name + (i.param.inter ? "_inter" : "_key");
                         });

TEST(VozRoundTrip, LongUnchangedRunsOfEveryLength)
{
    ErrorScope scope;
    for (Coder c : {Coder::Best, Coder::Fast}) {
        // The lengths lie around the changes of form: 65 is the last short one, 66 the first long
        // one, and 130 the first with the next length code. The longest single run is 63 + 64 x
        // 767 - 62 = 49089, so 49090 and 100000 must be split into several.
        for (int64_t len : {2, 3, 65, 66, 129, 130, 1000, 49088, 49089, 49090, 100000}) {
            SCOPED_TRACE(std::string(Name(c)) + " unchanged " + std::to_string(len));
            const int32_t w = 100;
            // The size is rounded to whole rows with more than 300 bytes behind the unchanged
            // part: for length 65 it is 365 / 100 x 100 + 100 = 400.
            const int64_t n = (len + 300) / w * w + w;
            Bytes reference = Random(static_cast<size_t>(n), 40);
            Bytes input = reference;
            // Behind the run input and reference differ in each byte, so the unchanged run ends
            // exactly at len. The constant filling keeps the rest cheap, so the coder does not
            // give up.
            for (int64_t i = len; i < n; ++i) {
                reference[static_cast<size_t>(i)] = 0x11;
                input[static_cast<size_t>(i)] = 0x77;
            }
            const Bytes code = Code(c, input, &reference, 1, static_cast<int32_t>(n / w), w);
            ASSERT_FALSE(code.empty());
            Bytes target = reference;
            ASSERT_TRUE(Decode(c, code, target, 1, static_cast<int32_t>(n / w), w));
            EXPECT_EQ(target, input);
        }
    }
}

// ------------------------------------------------------------ damaged code

struct DamageCase {
    const char *name;
    Coder coder;
    int32_t bpp, w, rows;
    Elements code;
};

// Each code has one thing wrong and is mostly closed by a proper end code, so that the end is not
// what fails. The long unchanged case asks for 0 + 128 - 62 = 66 of 40 bytes. The far window case
// means (23 - 11) x 100 = 1200 bytes back from position 100, and the one ahead 37 - 63 = -26.
const DamageCase DamageCases[] = {
    {"best_no_end", Coder::Best, 1, 4, 1, Repeat(BestLit, 4)},
    {"best_literal_past_n", Coder::Best, 1, 4, 1, Repeat(BestLit, 5, {BestEnd})},
    {"best_run_past_n", Coder::Best, 1, 4, 1, {{12, 9}, {0, 5}, BestEnd}},
    {"best_unchanged_past_n", Coder::Best, 1, 4, 1, {{12, 5 + 382}, BestEnd}},
    {"best_long_unchanged_past_n", Coder::Best, 1, 40, 1, {{12, 448}, {0, 2}, BestEnd}},
    {"best_above_in_first_row", Coder::Best, 1, 8, 2, {BestLit, {12, 2 + 254}, BestEnd}},
    // 4 bytes back from position 1.
    {"best_window_before_start", Coder::Best, 1, 100, 2, {BestLit, {12, 1536 + 60}, {0, 2}, BestEnd}},
    // 12 rows back from the second row.
    {"best_window_far_before_start", Coder::Best, 1, 100, 20,
     Repeat(BestLit, 100, {{12, 1536 + 64 * 23}, {0, 2}, BestEnd})},
    // One row of 37 bytes up and 63 on: ahead of the position.
    {"best_window_ahead", Coder::Best, 1, 37, 3, Repeat(BestLit, 40, {{12, 1536 + 64 * 12 + 63}, {0, 2}, BestEnd})},
    // Only entry 0 exists.
    {"best_dictionary_not_filled",
     Coder::Best,
     1,
     100,
     1,
     {BestLit, BestLit, {12, 1536 + 62}, {0, 2}, {12, 512 + 1}, BestEnd}},
    // Two more bytes: 6 of 5.
    {"best_dictionary_past_n", Coder::Best, 1, 5, 1, {BestLit, BestLit, {12, 1536 + 62}, {0, 2}, {12, 512}, BestEnd}},
    {"best_run_bits_missing", Coder::Best, 3, 4, 1, {{12, 9}}},
    {"best_empty", Coder::Best, 1, 4, 1, {}},
    {"fast_no_end", Coder::Fast, 1, 4, 1, Repeat(FastLit, 4)},
    {"fast_literal_past_n", Coder::Fast, 1, 4, 1, Repeat(FastLit, 5, {FastEnd})},
    {"fast_run_past_n", Coder::Fast, 2, 4, 1, {{18, 0x1234}, {0, 5}, FastEnd}},
    {"fast_above_in_first_row", Coder::Fast, 1, 8, 2, {FastLit, {9, 128}, FastEnd}},
    // 12 bytes of 4 left.
    {"fast_above_past_n", Coder::Fast, 1, 4, 2, Repeat(FastLit, 4, {{9, 128 + 10}, FastEnd})},
    {"fast_unchanged_past_n", Coder::Fast, 1, 4, 1, {{10, 6 + 382}, FastEnd}},
    // The end code's first bits only.
    {"fast_end_cut", Coder::Fast, 1, 4, 1, Repeat(FastLit, 4, {{4, 7}})},
    {"fast_empty", Coder::Fast, 1, 4, 1, {}},
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class VozDamagedCode : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VozDamagedCode, FailsWithoutWritingOutsideTheStrip)
{
    const DamageCase &c = GetParam();
    // The decoder gets no size for its target. It derives this same product from the dimensions
    // and has to check each element against it.
    const size_t n = static_cast<size_t>(c.bpp) * c.w * c.rows;
    const Bytes code = BitsOf(c.code).Packed();
    // Guard bytes around the strip show any write outside it.
    Bytes buffer(n + 64, 0xC5);
    const bool ok =
        c.coder == Coder::Best
            ? HVDCBestDecode(code.data(), static_cast<int64_t>(code.size()), buffer.data() + 32, c.w, c.rows, c.bpp)
            : HVDCFastDecode(code.data(), static_cast<int64_t>(code.size()), buffer.data() + 32, c.w, c.rows, c.bpp);
    EXPECT_FALSE(ok);
    // Bytes inside the strip may have been written before the damage was met, so just the 32 guard
    // bytes on either side are compared.
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(buffer[i], 0xC5);
        EXPECT_EQ(buffer[32 + n + i], 0xC5);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, VozDamagedCode, ::testing::ValuesIn(DamageCases),
                         [](const ::testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

TEST(VozDamagedCode, CutAndFlippedCodesStayInsideTheStrip)
{
    ErrorScope scope;
    const int32_t w = 33, rows = 17;
    for (Coder c : {Coder::Best, Coder::Fast})
        for (int32_t bpp : {1, 3}) {
            const size_t n = static_cast<size_t>(bpp) * w * rows;
            const Bytes input = Blocky(n, bpp, w);
            const Bytes code = Code(c, input, nullptr, bpp, rows, w);
            ASSERT_FALSE(code.empty());
            std::mt19937 gen(8);
            // Every third trial cuts the code to a random shorter length, possibly 0. The others
            // flip one to four single bits, and the fixed seed makes a failing trial repeatable.
            for (int trial = 0; trial < 300; ++trial) {
                Bytes bad = code;
                if (trial % 3 == 0)
                    bad.resize(gen() % bad.size());
                else
                    for (int k = 0; k < 1 + trial % 4; ++k)
                        bad[gen() % bad.size()] ^= static_cast<uint8_t>(1 << (gen() % 8));
                Bytes buffer(n + 64, 0xC5);
                // The result is not judged, because a flipped bit may give another valid code, for
                // instance a literal of a different value. What must hold in either case is that
                // the guards are intact.
                const bool ok = c == Coder::Best ? HVDCBestDecode(bad.data(), static_cast<int64_t>(bad.size()),
                                                                  buffer.data() + 32, w, rows, bpp)
                                                 : HVDCFastDecode(bad.data(), static_cast<int64_t>(bad.size()),
                                                                  buffer.data() + 32, w, rows, bpp);
                (void)ok;
                for (size_t i = 0; i < 32; ++i) {
                    ASSERT_EQ(buffer[i], 0xC5);
                    ASSERT_EQ(buffer[32 + n + i], 0xC5);
                }
            }
        }
}

// ------------------------------------------------------------ prediction

TEST(VozPredict, DifferencesOfPixelsAcrossRowEnds)
{
    // The first pixel is kept and the others become differences by channel, modulo 256: 15 - 10 =
    // 5, 18 - 20 = 254, and 0 - 15 = 241 in the third pixel. Each row in an image continues from
    // the last pixel of the row before.
    const Bytes px = {10, 20, 30, 15, 18, 40, 0, 255, 1};
    Bytes pred(9), back(9);
    PredictPixels(3, pred.data(), px.data());
    EXPECT_EQ(pred, (Bytes{10, 20, 30, 5, 254, 10, 241, 237, 217}));
    UnpredictPixels(3, back.data(), pred.data());
    // Undoing has to add up in the same order, as each pixel needs the restored one before it.
    EXPECT_EQ(back, px);
    Bytes untouched(9, 7);
    // With a count of 0 not even the first pixel may be written.
    PredictPixels(0, untouched.data(), px.data());
    EXPECT_EQ(untouched, Bytes(9, 7));
}

TEST(VozCoders, BadArgumentsAreReported)
{
    ErrorScope scope;
    Bytes in(12), out(12 + VozCodeSlack);
    // These are the values just outside the valid range of 1 to 3 bytes per pixel.
    for (int32_t bpp : {0, 4}) {
        ErrClear();
        TryMonitored([&] { HVDCFast(in.data(), out.data(), nullptr, false, bpp, 1, 4); });
        EXPECT_EQ(ErrLast(), ErrCode(MovieErr::Compress));
        ErrClear();
        TryMonitored([&] { HVDCBest(in.data(), out.data(), nullptr, false, bpp, 1, 4); });
        EXPECT_EQ(ErrLast(), ErrCode(MovieErr::Compress));
    }
    // The decoders answer bad arguments by returning false, while the coders raise an error that
    // TryMonitored catches.
    EXPECT_FALSE(HVDCBestDecode(nullptr, 0, out.data(), 4, 1, 1));
    EXPECT_FALSE(HVDCFastDecode(in.data(), 4, out.data(), 4, 1, 7));
}

// ------------------------------------------------------------ fuzz corpora

// The decoders' fuzz inputs: a byte that picks the bytes per pixel, then a
// code for a strip of 37 x 11 pixels.
TEST(VozDamagedCode, FuzzCorporaDecodeInsideTheStrip)
{
    for (const char *name : {"voz_best", "voz_fast"}) {
        // The folder is found relative to this source file's path, so the test needs the source
        // tree at run time and is skipped where there is none.
        const std::filesystem::path corpus =
            std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / name;
        if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
            if (!entry.is_regular_file()) continue;
            const std::string s = ReadFile(entry.path().string());
            // An empty file has no first byte to choose the pixel size from.
            if (s.empty()) continue;
            // The remainder maps any byte to 1, 2 or 3: 0 gives 1 and 5 gives 3. The dimensions
            // must stay those the corpus was made for, or its inputs exercise other paths.
            const int32_t bpp = static_cast<uint8_t>(s[0]) % 3 + 1, w = 37, rows = 11;
            const size_t n = static_cast<size_t>(bpp) * w * rows;
            const Bytes code(s.begin() + 1, s.end());
            Bytes buffer(n + 64, 0xC5);
            if (std::string(name) == "voz_best")
                HVDCBestDecode(code.data(), static_cast<int64_t>(code.size()), buffer.data() + 32, w, rows, bpp);
            else
                HVDCFastDecode(code.data(), static_cast<int64_t>(code.size()), buffer.data() + 32, w, rows, bpp);
            for (size_t i = 0; i < 32; ++i) {
                ASSERT_EQ(buffer[i], 0xC5) << entry.path();
                ASSERT_EQ(buffer[32 + n + i], 0xC5) << entry.path();
            }
            ++files;
        }
        // A folder without usable files would otherwise pass without a single decode.
        EXPECT_GT(files, 0) << name;
    }
}

}  // namespace
}  // namespace rix::test
