// Sound buffers: the format helpers, allocation and the editing operations,
// with hand-computed cases.
#include "sound/sound_buffer.h"

#include <gtest/gtest.h>

#include "sound_test_support.h"

namespace rix::test {
namespace {

// Frames numbered 0, 1, 2, ... in every byte of the frame (mod 256).
void FillNumbered(SndBuf *snd, const RixWaveFormat &f, int32_t frames)
{
    // The cast widens the product before it is formed. Samples and the format are set only after
    // the allocation, because _sndalloc_ hands back a record without a tracked block with both
    // cleared.
    TryMonitored([&] { _sndalloc_(snd, static_cast<int64_t>(frames) * f.nBlockAlign, 1, "sound_test.Numbered"); });
    snd->Format = f;
    snd->Samples = frames;
    // No caller asks for more than 100 frames, so no number wraps and a byte read back names the
    // frame it came from.
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t k = 0; k < f.nBlockAlign; ++k) snd->SndData[i * f.nBlockAlign + k] = static_cast<uint8_t>(i);
}

// ------------------------------------------------------------------ formats

TEST(SndFormat, SetFormatDerivesAlignAndRate)
{
    RixWaveFormat f{};
    // A stale extra size goes in so that the check for 0 below shows it being cleared. The derived
    // fields are 2 channels x 2 bytes = 4 per frame and 44100 x 4 = 176400 per second.
    f.cbSize = 7;
    SndSetFormat(&f, 44100, 2, 16);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
}

// The last two fields are read only when ok is true; rejected rows fill them with 0.
struct FixCase {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    bool ok;
    uint16_t align;
    uint32_t perSecond;
};

class SndFixFormatCases : public ::testing::TestWithParam<FixCase> {};

TEST_P(SndFixFormatCases, FixesOrRejects)
{
    const FixCase &c = GetParam();
    RixWaveFormat f{};
    f.wFormatTag = 1;
    f.nChannels = c.channels;
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = c.bits;
    // These two values are wrong for every row. An accepted format must have them replaced, and a
    // rejected one must come back with both exactly as they were, so a failed fix leaves no
    // half-derived header.
    f.nBlockAlign = 99;
    f.nAvgBytesPerSec = 12345;
    EXPECT_EQ(SndFixFormat(&f), c.ok);
    EXPECT_EQ(f.nBlockAlign, c.ok ? c.align : 99);
    EXPECT_EQ(f.nAvgBytesPerSec, c.ok ? c.perSecond : 12345u);
}

// In the 24-bit row a frame takes 6 x 3 = 18 bytes and a second 48000 x 18 = 864000. With 65535
// channels of 64 bits a frame would need 524280 bytes, which cut to 16 bits gives a plausible
// 65528. In the last row the frame size of 4096 still fits, but 4096 x 4000000 is far beyond 32
// bits.
INSTANTIATE_TEST_SUITE_P(Table, SndFixFormatCases,
                         ::testing::Values(FixCase{2, 44100, 16, true, 4, 176400}, FixCase{1, 22050, 8, true, 1, 22050},
                                           FixCase{6, 48000, 24, true, 18, 864000}, FixCase{0, 44100, 16, false, 0, 0},
                                           FixCase{2, 0, 16, false, 0, 0}, FixCase{2, 44100, 0, false, 0, 0},
                                           // 4-bit samples give no whole bytes per frame
                                           FixCase{1, 8000, 4, false, 0, 0},
                                           // a damaged header must not wrap around 16 bits
                                           FixCase{65535, 44100, 64, false, 0, 0},
                                           FixCase{1024, 4000000, 32, false, 0, 0}),
                         test::CaseName{});

TEST(SndFormat, DiffersComparesAllButTheExtraSize)
{
    RixWaveFormat a = Pcm(44100, 2, 16), b = a;
    b.cbSize = 22;
    EXPECT_FALSE(SndFormatDiffers(&a, &b));
    b.nSamplesPerSec = 48000;
    EXPECT_TRUE(SndFormatDiffers(&a, &b));
    // Copying a back removes the rate change, so the tag is the only difference left for the next
    // check.
    b = a;
    b.wFormatTag = 3;
    EXPECT_TRUE(SndFormatDiffers(&a, &b));
}

// --------------------------------------------------------------- allocation

TEST(SndAlloc, UntrackedRecordIsZeroedAndGetsANamedBlock)
{
    ErrorScope scope;
    LeakCheck leaks;
    int32_t local = 0;
    // The record lives on the stack and is filled with leftovers. A SndData that is not a tracked
    // block marks all of it as invalid, so the old pointer is neither resized nor freed, and the
    // count and format are cleared with it.
    SndBuf b{};
    b.SndData = reinterpret_cast<uint8_t *>(&local);  // not a tracked block
    b.Samples = 77;
    b.Format = Pcm(8000, 1, 8);
    TryMonitored([&] { _sndalloc_(&b, 100, 5, "Test.Alloc.b"); });
    ASSERT_TRUE(ErrNone());
    EXPECT_TRUE(MemTracked(b.SndData));
    EXPECT_EQ(b.AllocSize, 100);
    EXPECT_EQ(b.Samples, 0);
    EXPECT_EQ(b.Format.nSamplesPerSec, 0u);
    // The newest block is the last entry of the table. rfind with position 0 can match only at the
    // start, so this is a prefix test, and whatever follows the name in the entry is left open.
    EXPECT_EQ(MemEntryName(MemCount() - 1).rfind("C:(SndAlloc):Test.Alloc.b:", 0), 0u);
    // Only the block is given back here; the record stays usable, with a null pointer and a size
    // of 0.
    SndFree(&b);
    EXPECT_EQ(b.SndData, nullptr);
    EXPECT_EQ(b.AllocSize, 0);
}

TEST(SndAlloc, ResizeKeepsBytesSamplesAndFormat)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    // 50 frames of 2 bytes make a 100-byte block. Growing it to 5000 may change the size alone:
    // the frame count says how much of the block is sound, so the spare bytes do not count as
    // samples.
    FillNumbered(s.get(), Pcm(8000, 1, 16), 50);
    const std::string before = s.Data();
    TryMonitored([&] { _sndalloc_(s.get(), 5000, 1, "Test.Alloc.s"); });
    EXPECT_EQ(s->AllocSize, 5000);
    EXPECT_EQ(s->Samples, 50);
    EXPECT_EQ(s->Format.nSamplesPerSec, 8000u);
    EXPECT_TRUE(s.Data() == before);
    // A request for 0 bytes on a buffer that has a block is neither an error nor a way to free it:
    // the 5000 bytes stay.
    TryMonitored([&] { _sndalloc_(s.get(), 0, 1, "Test.Alloc.s"); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(s->AllocSize, 5000);
}

// ------------------------------------------------------------------ silence

struct SilenceCase {
    const char *name;
    // held is the frame count before the call and n is the total wanted, not the number to add: 10
    // held with n 25 ends at 25 frames, so 15 are added.
    int32_t bits, channels, held, n;
    int32_t frames;  // frames afterwards
    uint8_t fill;    // value of the added bytes
};

class SndSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SndSilence, AddsFramesOfTheFormatsSilence)
{
    const SilenceCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    const RixWaveFormat f = Pcm(11025, c.channels, c.bits);
    FillNumbered(s.get(), f, c.held);
    const std::string before = s.Data();
    TryMonitored([&] { SndAddSilence(s.get(), c.n); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(s->Samples, c.frames);
    const std::string after = s.Data();
    EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
    // The scan starts where the old data ended. When n is below the held count, or negative,
    // nothing was added and the loop does not run, so fill plays no part in those rows.
    for (size_t i = before.size(); i < after.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(after[i]), c.fill) << i;
}

// 8-bit PCM is unsigned with its midpoint at 128, while the wider formats are signed and rest at
// 0. The s24 row starts from no frames at all, so the format alone decides what is written.
INSTANTIATE_TEST_SUITE_P(Table, SndSilence,
                         ::testing::Values(SilenceCase{"u8", 8, 1, 10, 25, 25, 128},
                                           SilenceCase{"s16_stereo", 16, 2, 3, 10, 10, 0},
                                           SilenceCase{"s24", 24, 1, 0, 7, 7, 0},
                                           SilenceCase{"fewer_than_held", 16, 1, 20, 5, 20, 0},
                                           SilenceCase{"negative", 8, 1, 4, -3, 4, 128}),
                         [](const ::testing::TestParamInfo<SilenceCase> &i) { return std::string(i.param.name); });

TEST(SndSilenceFormat, IncompleteFormatIsRefused)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    s->Format = Pcm(8000, 1, 16);
    // Without channels there is no frame size to work from. The call must report the error and
    // leave the count at 0 instead of claiming ten frames.
    s->Format.nChannels = 0;
    TryMonitored([&] { SndAddSilence(s.get(), 10); });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 4);
    EXPECT_EQ(s->Samples, 0);
}

TEST(SndSilenceFormat, MakeSilenceTakesTheFormat)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    // The old 30 frames are 8-bit mono, so any of them surviving would show. The result is
    // replaced rather than extended: 10 frames of 4 bytes give the 40 zero bytes expected below.
    FillNumbered(s.get(), Pcm(8000, 1, 8), 30);
    const RixWaveFormat f = Pcm(44100, 2, 16);
    TryMonitored([&] { SndMakeSilence(s.get(), 10, &f); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(s->Samples, 10);
    EXPECT_EQ(s->Format.nBlockAlign, 4);
    EXPECT_TRUE(s.Data() == std::string(40, '\0'));
}

// ------------------------------------------------------------ move, delete

struct CutCase {
    const char *name;
    int32_t channels, bits, frames, start, count;
    int32_t kept;        // frames afterwards (delete) / in dest (move)
    int32_t firstFrame;  // number of the frame now first (delete: after start)
    // Only the delete test reads this field. The move rows put 0 here, since their test works out
    // the block size from kept and the frame size.
    int32_t allocSize;   // block size afterwards, -1 unchanged
};

class SndDeleteCases : public ::testing::TestWithParam<CutCase> {};

TEST_P(SndDeleteCases, RemovesTheRange)
{
    const CutCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    const RixWaveFormat f = Pcm(8000, c.channels, c.bits);
    FillNumbered(s.get(), f, c.frames);
    // Taken before the call, because rows marked -1 compare against the size the block had then.
    const int32_t alloc = s->AllocSize;
    TryMonitored([&] { SndDelete(s.get(), c.start, c.count); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(s->Samples, c.kept);
    EXPECT_EQ(s->AllocSize, c.allocSize < 0 ? alloc : c.allocSize);
    // Frames before start stay, the frame at start is the one given.
    for (int32_t i = 0; i < std::min(c.start, c.kept); ++i) ASSERT_EQ(s->SndData[i * f.nBlockAlign], i);
    // When the cut reached the end, or start was out of range, there is no frame at start to look
    // at. Otherwise the last byte of that frame is read, so a shift that is off by part of a frame
    // shows in the multi-byte formats.
    if (c.start >= 0 && c.start < c.kept) {
        EXPECT_EQ(s->SndData[c.start * f.nBlockAlign + f.nBlockAlign - 1], static_cast<uint8_t>(c.firstFrame));
    }
}

// A count running past the end is clipped: from 10 with 1000 asked, 90 frames go and 10 stay. The
// block shrinks only when frames behind the range have to move down, as in the middle row, where
// frame 50 lands at index 30 and 80 frames x 2 bytes leave 160. Dropping a tail, or everything,
// keeps the block size. A start outside the data, or a count of 0 or less, changes nothing.
INSTANTIATE_TEST_SUITE_P(Table, SndDeleteCases,
                         ::testing::Values(CutCase{"tail_past_end", 1, 8, 100, 10, 1000, 10, 10, -1},
                                           CutCase{"head_16bit_stereo", 2, 16, 100, 0, 40, 60, 40, 240},
                                           CutCase{"middle", 1, 16, 100, 30, 20, 80, 50, 160},
                                           CutCase{"everything", 1, 8, 50, 0, 50, 0, 0, -1},
                                           CutCase{"start_beyond", 1, 8, 50, 50, 5, 50, 0, -1},
                                           CutCase{"negative_start", 1, 8, 50, -5, 10, 50, 0, -1},
                                           CutCase{"zero_count", 1, 8, 50, 5, 0, 50, 5, -1},
                                           CutCase{"negative_count", 1, 8, 50, 5, -10, 50, 5, -1}),
                         [](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

class SndMoveCases : public ::testing::TestWithParam<CutCase> {};

TEST_P(SndMoveCases, CopiesTheRangeIntoDest)
{
    const CutCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    const RixWaveFormat f = Pcm(8000, c.channels, c.bits);
    FillNumbered(s.get(), f, c.frames);
    // Dest begins with 3 frames at another rate, so an untouched dest can be told from one that
    // was overwritten.
    FillNumbered(d.get(), Pcm(44100, 1, 8), 3);
    TryMonitored([&] { SndMove(s.get(), d.get(), c.start, c.count); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(d->Samples, c.kept);
    // The source keeps all its frames: the range is copied, not taken out.
    EXPECT_EQ(s->Samples, c.frames);
    // A count of 3 stands for a call that did nothing, so a row that does copy must not end with
    // exactly 3 frames, or it would be checked by the wrong branch.
    if (c.kept != 3) {
        EXPECT_EQ(d->Format.nSamplesPerSec, 8000u);
        EXPECT_EQ(d->AllocSize, c.kept * f.nBlockAlign);
        EXPECT_EQ(d->SndData[0], static_cast<uint8_t>(c.firstFrame));
        // The last byte belongs to the last frame copied: for cut_at_end that is 90 + 10 - 1 = 99,
        // for inside 5 + 20 - 1 = 24.
        EXPECT_EQ(d->SndData[d.Bytes() - 1], static_cast<uint8_t>(c.firstFrame + c.kept - 1));
    } else {
        EXPECT_EQ(d->Format.nSamplesPerSec, 44100u);  // untouched
    }
}

// In cut_at_end only 100 - 90 = 10 of the 50 frames exist, so dest gets a block of 10 x 2 = 20
// bytes. A start at the very end counts as outside, and the last three rows leave dest as it was
// without raising an error.
INSTANTIATE_TEST_SUITE_P(Table, SndMoveCases,
                         ::testing::Values(CutCase{"cut_at_end", 1, 16, 100, 90, 50, 10, 90, 0},
                                           CutCase{"inside", 2, 16, 100, 5, 20, 20, 5, 0},
                                           CutCase{"start_beyond", 1, 8, 100, 100, 5, 3, 0, 0},
                                           CutCase{"negative_start", 1, 8, 100, -1, 5, 3, 0, 0},
                                           CutCase{"zero_count", 1, 8, 100, 5, 0, 3, 0, 0}),
                         [](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

TEST(SndMoveSelf, MovingWithinOneBufferKeepsTheRange)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    FillNumbered(s.get(), Pcm(8000, 2, 16), 100);
    // Source and dest are the same record, so the range has to survive the replacement of its own
    // buffer. Frames 60 to 89 become 0 to 29, and the block drops from 400 to 30 x 4 = 120 bytes.
    TryMonitored([&] { SndMove(s.get(), s.get(), 60, 30); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(s->Samples, 30);
    EXPECT_EQ(s->SndData[0], 60);
    EXPECT_EQ(s->SndData[29 * 4], 89);
    EXPECT_EQ(s->AllocSize, 120);
}

// --------------------------------------------------------------------- join

TEST(SndJoin, EmptyTargetTakesTheSourceFormat)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd to, from;
    // The target has a format but no samples. With no data to keep consistent, that format gives
    // way to the source's, and the bytes are taken over without conversion.
    to->Format = Pcm(44100, 2, 16);
    FillNumbered(from.get(), Pcm(22050, 1, 8), 100);
    TryMonitored([&] { SndJoin(to.get(), from.get()); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(to->Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(to->Format.nChannels, 1);
    EXPECT_EQ(to->Format.wBitsPerSample, 8);
    EXPECT_EQ(to->Samples, 100);
    EXPECT_TRUE(to.Data() == from.Data());
}

TEST(SndJoin, SameFormatAppends)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd to, from;
    FillNumbered(to.get(), Pcm(8000, 1, 16), 10);
    FillNumbered(from.get(), Pcm(8000, 1, 16), 5);
    // Built before the join, since the call changes the target. It serves again below, where the
    // 15 joined frames are doubled to 30.
    const std::string expected = to.Data() + from.Data();
    TryMonitored([&] { SndJoin(to.get(), from.get()); });
    EXPECT_EQ(to->Samples, 15);
    EXPECT_TRUE(to.Data() == expected);
    // Joining a buffer to itself doubles it.
    TryMonitored([&] { SndJoin(to.get(), to.get()); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(to->Samples, 30);
    EXPECT_TRUE(to.Data() == expected + expected);
}

TEST(SndJoin, OtherFormatIsConvertedToTheTargets)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd to, from;
    FillSignal(to.get(), Pcm(44100, 2, 16), 441);
    // 2205 frames at 22050 Hz last a tenth of a second, which is 4410 frames at 44100 Hz. The 441
    // frames already there are kept in front of them.
    FillSignal(from.get(), Pcm(22050, 1, 8), 2205);
    TryMonitored([&] { SndJoin(to.get(), from.get()); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(to->Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(to->Format.nChannels, 2);
    EXPECT_EQ(to->Samples, 441 + 4410);
    // The appended part is the 8-bit signal widened: both channels alike.
    const auto *p = reinterpret_cast<const int16_t *>(to->SndData) + 2 * 441;
    int32_t loud = 0;
    // The first 100 and the last 410 appended frames are left out, so nothing is claimed about the
    // edges of the converted part.
    for (int32_t i = 100; i < 4000; ++i) {
        EXPECT_EQ(p[2 * i], p[2 * i + 1]);
        loud = std::max(loud, std::abs(static_cast<int32_t>(p[2 * i])));
    }
    // The peak must show that 8-bit values were scaled to the 16-bit range: copied over unscaled
    // they would stay below 256. The upper bound catches a signal that came out too loud.
    EXPECT_GT(loud, 15000);
    EXPECT_LT(loud, 22000);
}

TEST(SndJoin, EmptySourceChangesNothing)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd to, from;
    FillNumbered(to.get(), Pcm(8000, 1, 16), 10);
    // The format differs from the target's on purpose: with no frames to add, it must cause
    // neither a conversion nor a change of the target's format.
    from->Format = Pcm(22050, 2, 8);
    TryMonitored([&] { SndJoin(to.get(), from.get()); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(to->Samples, 10);
    EXPECT_EQ(to->Format.nSamplesPerSec, 8000u);
}

// ------------------------------------------------------------------ convert

TEST(SndConvert, OneSecondTo22050Mono8BitIsSizedAndCountedExactly)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    FillSignal(s.get(), Pcm(44100, 2, 16), 44100);
    const RixWaveFormat f = Pcm(22050, 1, 8);
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    ASSERT_TRUE(ErrNone());
    // The block is larger than the data. 22050 frames of one byte need 22050 bytes and 1102 are
    // spare, so Samples, not AllocSize, tells how much sound there is.
    EXPECT_EQ(d->AllocSize, 23152);
    EXPECT_EQ(d->Samples, 22050);
    EXPECT_EQ(std::memcmp(&d->Format, &f, sizeof f), 0);
}

struct CountCase {
    uint32_t from, to;
    int32_t frames;
    int32_t expected;  // floor(frames x to / from)
    // The width of the target only; the source is 16-bit mono in every row and the target is
    // stereo.
    int32_t bits = 16;
};

class SndConvertCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(SndConvertCounts, RateChangeGivesTheExactFrameCount)
{
    const CountCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    FillSignal(s.get(), Pcm(static_cast<int32_t>(c.from), 1, 16), c.frames);
    const RixWaveFormat f = Pcm(static_cast<int32_t>(c.to), 2, c.bits);
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    ASSERT_TRUE(ErrNone()) << ErrCategory() << "," << ErrDetail();
    EXPECT_EQ(d->Samples, c.expected);
}

// The count is rounded down, also for very short input: 3 x 44100 / 8000 = 16.5 gives 16, 44101 x
// 22050 / 44100 = 22050.5 gives 22050, and 4801 x 44100 / 48000 = 4410.9 gives 4410. Equal rates
// keep the count.
INSTANTIATE_TEST_SUITE_P(Table, SndConvertCounts,
                         ::testing::Values(CountCase{44100, 22050, 44101, 22050}, CountCase{44100, 48000, 1, 1},
                                           CountCase{8000, 44100, 3, 16}, CountCase{48000, 8000, 7, 1},
                                           CountCase{22050, 44100, 1001, 2002}, CountCase{11025, 11025, 5, 5},
                                           CountCase{96000, 44100, 96000, 44100},
                                           // the widths packed after resampling
                                           CountCase{44100, 22050, 44101, 22050, 8}, CountCase{8000, 44100, 3, 16, 8},
                                           CountCase{48000, 44100, 4801, 4410, 24}, CountCase{48000, 8000, 7, 1, 24},
                                           CountCase{22050, 44100, 1001, 2002, 32}),
                         test::CaseName{});

TEST(SndConvert, IncompleteTargetFormatIsAConversionError)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    FillSignal(s.get(), Pcm(8000, 1, 16), 100);
    RixWaveFormat f = Pcm(8000, 1, 16);
    // Only the rate is missing. The call must stop with a conversion error, and dest, which had no
    // block, must still have none.
    f.nSamplesPerSec = 0;
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 1);
    EXPECT_EQ(d->SndData, nullptr);
}

TEST(SndConvert, FailureAfterAllocationLeavesDestEmpty)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    FillSignal(s.get(), Pcm(8000, 1, 16), 100);
    // More channels than the compression manager mixes.
    const RixWaveFormat f = Pcm(8000, 40, 16);
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    EXPECT_EQ(ErrCategory(), ecAcm);
    EXPECT_EQ(ErrDetail(), 512);
    // Pointer and size are checked together: after a failure dest may keep neither a half-filled
    // block nor a size that no block backs.
    EXPECT_EQ(d->SndData, nullptr);
    EXPECT_EQ(d->AllocSize, 0);
}

TEST(SndConvert, IntoItself)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, ref;
    FillSignal(s.get(), Pcm(8000, 2, 16), 800);
    const RixWaveFormat f = Pcm(16000, 1, 16);
    // The reference has to be made first, while s still holds the original signal; the next call
    // overwrites it. Doubling the rate turns 800 frames into 1600, and both ways must give the
    // same bytes.
    TryMonitored([&] { SndConvert(s.get(), ref.get(), &f); });
    TryMonitored([&] { SndConvert(s.get(), s.get(), &f); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(s->Samples, 1600);
    EXPECT_EQ(s->Format.nSamplesPerSec, 16000u);
    EXPECT_TRUE(s.Data() == ref.Data());
}

TEST(SndConvert, InconsistentBufferIsReportedNotRead)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    FillSignal(s.get(), Pcm(8000, 1, 16), 10);
    // The block holds 10 frames of 2 bytes, while this count claims 2000000 bytes. The conversion
    // has to compare the two before reading.
    s->Samples = 1000000;  // far beyond the block
    const RixWaveFormat f = Pcm(8000, 1, 8);
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 5);
    // The true count goes back in so that the record matches its block again when s goes out of
    // scope.
    s->Samples = 10;
}

TEST(SndConvert, NothingToConvertLeavesDestAlone)
{
    ErrorScope scope;
    LeakCheck leaks;
    Snd s, d;
    s->Format = Pcm(8000, 1, 16);
    // Dest holds data of its own, so the test can tell that an empty source neither clears it nor
    // gives it the requested format.
    FillNumbered(d.get(), Pcm(8000, 1, 8), 5);
    const RixWaveFormat f = Pcm(22050, 2, 16);
    TryMonitored([&] { SndConvert(s.get(), d.get(), &f); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(d->Samples, 5);
    EXPECT_EQ(d->Format.nSamplesPerSec, 8000u);
}

}  // namespace
}  // namespace rix::test
