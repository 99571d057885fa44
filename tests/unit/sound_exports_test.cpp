// The sound buffer exports as a host calls them, alone and from inside the
// audio function of a conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "rix.h"
#include "sound/sound_buffer.h"
#include "test_support.h"

namespace rix::test {
namespace {

// Compares the number of tracked blocks before and after each test, so every test must free what
// it allocates. The error state is cleared on both sides to keep tests apart.
class SoundExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrClear();
        blocks_ = MemCount();
    }
    void TearDown() override
    {
        ErrClear();
        EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind";
    }

private:
    int32_t blocks_ = 0;
};

// A buffer of the exports with a sample block of bytes.
SndBuf *WithBlock(int64_t bytes, int32_t samples, int32_t rate, int32_t channels, int32_t bits)
{
    SndBuf *snd = RixSndAlloc();
    Monitored("test.WithBlock", [&] { _sndalloc_(snd, bytes, 1, "test.WithBlock"); });
    // The count is set independently of the block size, so a test can ask for a block with room to
    // spare or one that is just full.
    snd->Samples = samples;
    SndSetFormat(&snd->Format, rate, channels, bits);
    return snd;
}

TEST_F(SoundExports, ANewBufferHoldsNoSamples)
{
    SndBuf *snd = RixSndAlloc();
    ASSERT_NE(snd, nullptr);
    EXPECT_EQ(snd->SndData, nullptr);
    EXPECT_EQ(snd->Samples, 0);
    EXPECT_EQ(snd->AllocSize, 0);
    EXPECT_TRUE(MemTracked(snd));
    RixSndFree(snd);
    // Freeing null is accepted and does not count as a failed call.
    RixSndFree(nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
}

TEST_F(SoundExports, InfoGivesTheFormatAndTheDataSize)
{
    // The size reported is frames x frame size, 1000 x 4 = 4000, which here equals the block size
    // as well.
    SndBuf *snd = WithBlock(4000, 1000, 44100, 2, 16);
    int32_t rate = 0, channels = 0, bits = 0, size = 0;
    uint8_t *data = nullptr;
    RixSndGetInfo(snd, &rate, &channels, &bits, &size, &data);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(size, 4000);
    EXPECT_EQ(data, snd->SndData);
    // Each output pointer may be null when the caller does not want that value. A null buffer, as
    // in the next call, is an error.
    RixSndGetInfo(snd, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    RixSndGetInfo(nullptr, &rate, &channels, &bits, &size, &data);
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    RixSndFree(snd);
}

TEST_F(SoundExports, SamplesGoInAndOut)
{
    // The block has 400 bytes though 100 mono frames need only 200. The stereo format further down
    // needs 100 x 4 = 400 and so still fits.
    SndBuf *snd = WithBlock(400, 100, 22050, 1, 16);
    std::vector<uint8_t> in(200), out(200, 0);
    // Multiplying by 7 gives 200 different byte values modulo 256, so a shifted or repeated
    // stretch cannot pass the comparison.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
    RixSndSetSamples(snd, 22050, 1, 16, in.data());
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    RixSndGetSamples(snd, out.data());
    EXPECT_EQ(out, in);
    // Another format: the sample count stays, the data size follows.
    std::vector<uint8_t> stereo(400, 0x5A);
    RixSndSetSamples(snd, 11025, 2, 16, stereo.data());
    EXPECT_EQ(snd->Format.nChannels, 2);
    EXPECT_EQ(snd->Format.nSamplesPerSec, 11025u);
    EXPECT_EQ(snd->Samples, 100);
    EXPECT_EQ(std::memcmp(snd->SndData, stereo.data(), 400), 0);
    RixSndFree(snd);
}

TEST_F(SoundExports, ABlockTooSmallForTheNewFormatGrows)
{
    // The block is exactly full at one byte per frame. The new format needs 4 bytes for each of
    // the 100 frames, so it must grow to at least 400 before the copy.
    SndBuf *snd = WithBlock(100, 100, 8000, 1, 8);
    std::vector<uint8_t> wide(400, 0x33);
    RixSndSetSamples(snd, 8000, 2, 16, wide.data());
    EXPECT_EQ(LastCallStatus(), RIX_ST_OK);
    EXPECT_GE(snd->AllocSize, 400);
    EXPECT_GE(MemBlockSize(snd->SndData), 400);
    EXPECT_EQ(std::memcmp(snd->SndData, wide.data(), 400), 0);
    RixSndFree(snd);
}

TEST_F(SoundExports, ABufferWithoutABlockTakesNoSamples)
{
    SndBuf *snd = RixSndAlloc();
    // A count without a block: at 4 bytes per frame the calls would have to move 40 bytes that do
    // not exist. Both must fail, and setting samples must not allocate a block.
    snd->Samples = 10;
    std::vector<uint8_t> data(40);
    RixSndSetSamples(snd, 44100, 2, 16, data.data());
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION);
    EXPECT_EQ(snd->Format.nChannels, 2) << "the format is changed all the same";
    EXPECT_EQ(snd->SndData, nullptr);
    std::vector<uint8_t> out(40);
    RixSndGetSamples(snd, out.data());
    EXPECT_EQ(LastCallStatus(), RIX_ST_EXCEPTION) << "no block to read 40 bytes from";
    RixSndFree(snd);
}

TEST_F(SoundExports, ArgumentLines)
{
    const std::string log = TempPath("sound_exports.log");
    RixLogStart(log.c_str());
    RixLogExtra(RIX_TRUE);
    SndBuf *snd = WithBlock(40, 10, 44100, 2, 16);
    std::vector<uint8_t> data(40);
    RixSndSetSamples(snd, 44100, 2, 16, data.data());
    RixSndGetSamples(snd, data.data());
    RixSndFree(snd);
    // The log is stopped before it is read back. Only the first of the expected lines is matched
    // whole; the others are matched by their beginning.
    RixLogStop();
    const std::string text = ReadFile(log);
    for (const char *line : {"#RixSndSetSamples: rate=44100, channels=2, bits=16\r\n",
                             "#RixSndAlloc: ", "#RixSndGetSamples: ", "#RixSndFree: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// ------------------------------------------------------------ inside a conversion

struct Tone {
    std::string path;
    int32_t calls = 0;
    // Summed over all blocks, so the test need not know how the conversion divides the sound.
    int32_t sizeSeen = 0;
    int32_t status = -1;
};
// The callbacks are given no pointer of the caller's, so they reach the test's state through this
// global. It must be set before the conversion starts and stay valid until it ends.
Tone *gTone = nullptr;

void RIXAPI ToneSource(RixRec *rec, int32_t block)
{
    // The first call names the input file; the next one ends the source, so exactly one file is
    // converted.
    if (block == 0)
        RixSrcSetFile(rec, gTone->path.c_str());
    else
        RixSrcFinished(rec);
}

// Silences every block: reads its samples and writes zeros back.
void RIXAPI Silence(RixRec *, SndBuf *snd, int32_t)
{
    ++gTone->calls;
    int32_t rate = 0, channels = 0, bits = 0, size = 0;
    uint8_t *data = nullptr;
    RixSndGetInfo(snd, &rate, &channels, &bits, &size, &data);
    gTone->sizeSeen += size;
    std::vector<uint8_t> samples(static_cast<size_t>(size));
    RixSndGetSamples(snd, samples.data());
    std::fill(samples.begin(), samples.end(), 0);
    // The format goes back unchanged, so the size stays the same and the block need not grow. The
    // status kept afterwards is that of the last block.
    RixSndSetSamples(snd, rate, channels, bits, samples.data());
    gTone->status = LastCallStatus();
}

TEST_F(SoundExports, AnAudioFunctionReplacesTheSamplesOfItsBlocks)
{
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string dir = TempPath("sound_exports");
    std::filesystem::create_directories(dir);
    Tone tone;
    tone.path = dir + "/tone.wav";
    const std::string out = dir + "/quiet.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + tone.path + "' synth 0.2 sine 440 2>/dev/null").c_str()),
              0);
    gTone = &tone;
    RixRec *rec = RixAlloc();
    RixSetOutputFile(rec, "", out.c_str());
    RixAssignAudioSource(rec, ToneSource);
    RixAssignAudioFunc(rec, Silence);
    EXPECT_EQ(RixConvert(rec), RIX_ST_OK);
    RixFree(rec);
    gTone = nullptr;
    EXPECT_GT(tone.calls, 0);
    // 0.2 seconds at 44100 Hz are 8820 frames of 4 bytes, so the audio function has seen every
    // sample of the tone once.
    EXPECT_EQ(tone.sizeSeen, 8820 * 4);
    EXPECT_EQ(tone.status, RIX_ST_OK);
    const std::string stats = Capture("sox '" + out + "' -n stat 2>&1");
    // A peak of zero in the output shows that the conversion used the samples written back, not
    // the tone it had read.
    EXPECT_NE(stats.find("Maximum amplitude:     0.000000"), std::string::npos) << stats;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rix::test
