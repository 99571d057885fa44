// Conversions end to end through the exported functions, as a host runs them:
// sources named block by block from callbacks, frames post-processed, sound
// moved, progress, abort and error answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "image/palette.h"
#include "image/resize.h"
#include "image_test_support.h"
#include "rix.h"
#include "sound/sound_buffer.h"
#include "test_support.h"

using namespace rix;
using rix::test::WriteBmp;

namespace {

// Appends the low bytes of v, least significant first, which is the order of RIFF fields: 22050 is
// 0x5622 and goes in as 22 56. With bytes = 2 the upper half of v is dropped, so a negative sample
// cast through uint16_t keeps its two's complement pair.
void PutLE(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PCM WAV file; samples are the raw bytes of the data chunk.
void WriteWav(const std::string &path, int rate, int channels, int bits, const std::string &samples)
{
    std::string f = "RIFF";
    // The RIFF size counts what follows the field itself: 4 bytes for "WAVE", 24 for the format
    // chunk with its header and 8 for the header of the data chunk make 36, then the samples.
    PutLE(f, static_cast<uint32_t>(36 + samples.size()), 4);
    f += "WAVEfmt ";
    PutLE(f, 16, 4);
    // Format tag 1 stands for PCM, which goes with the 16-byte format body announced above.
    PutLE(f, 1, 2);
    PutLE(f, static_cast<uint32_t>(channels), 2);
    PutLE(f, static_cast<uint32_t>(rate), 4);
    // Bytes per second, then bytes per sample frame: 44100 Hz stereo 16-bit gives 176400 and 4.
    PutLE(f, static_cast<uint32_t>(rate * channels * bits / 8), 4);
    PutLE(f, static_cast<uint32_t>(channels * bits / 8), 2);
    PutLE(f, static_cast<uint32_t>(bits), 2);
    f += "data";
    PutLE(f, static_cast<uint32_t>(samples.size()), 4);
    f += samples;
    std::FILE *out = std::fopen(path.c_str(), "wb");
    // ASSERT_NE can be used here because the function returns void. On failure it leaves this
    // helper alone, and the calling test goes on.
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

// The bytes of the data chunk of a WAV file.
std::string WavData(const std::string &path)
{
    const std::string f = test::ReadFile(path);
    // The walk starts behind "RIFF", the size and "WAVE", and needs a whole 8-byte chunk header to
    // go on, so a truncated file ends it without reading past the end.
    size_t pos = 12;
    while (pos + 8 <= f.size()) {
        // Going through uint8_t first keeps bytes from 0x80 up from being sign-extended where char
        // is signed. The top byte is widened to uint32_t as well, since shifting it as an int
        // could reach the sign bit.
        const uint32_t size = static_cast<uint8_t>(f[pos + 4]) | (static_cast<uint8_t>(f[pos + 5]) << 8) |
                              (static_cast<uint8_t>(f[pos + 6]) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(f[pos + 7])) << 24);
        // substr stops at the end of the file, so a size field that is too large gives the bytes
        // that exist.
        if (f.compare(pos, 4, "data") == 0) return f.substr(pos + 8, size);
        // RIFF chunks are padded to an even length that the size leaves out: a chunk of 5 bytes
        // moves the walk on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    // Without a data chunk the result is empty, which fails the comparison with the expected
    // samples.
    return {};
}

// The record is zeroed before the call, so the fields a test reads hold no leftover values.
RixErrorRec LastError()
{
    RixErrorRec e{};
    RixGetLastError(&e);
    return e;
}

// What the host callbacks of one test see and answer.
struct Host {
    // The block number passed to the source callback is the index into this list, and the same
    // holds for audioFiles.
    std::vector<std::string> videoFiles;
    std::vector<std::string> audioFiles;
    std::vector<int32_t> progressStates;
    std::vector<int32_t> videoFuncStates;
    int32_t videoSourceCalls = 0;
    int32_t videoFuncCalls = 0;
    int32_t errorCalls = 0;
    // By default the error callback answers 1, which aborts the run and deletes its outputs.
    int32_t errorAnswer = 1;
    std::vector<int32_t> errorAnswers;  // answers in turn, then errorAnswer
    bool abortInVideoFunc = false;
    // NoValue here and in the two times below means that AudioSource does not call the matching
    // setter, so the library's own default is tested.
    int32_t audioStart = NoValue, audioLen = NoValue;
    double audioStartTime = NoValue, audioLenTime = NoValue;
    std::string errorPath;
    bool abortInFirstProgress = false;
    bool skipFrames = false;
    // Borrowed, not owned. While it is set, videoFiles is ignored, and the test has to keep the
    // image alive until RixConvert has returned.
    const Qimg *image = nullptr;  // blocks of an image instead of files
    int32_t imageBlocks = 0;
    double imageRate = NoValue;
};
// The callbacks receive the record but no pointer of the test's own, so they reach its state
// through this global. It points at the fixture's host_ member, so assigning a fresh Host{} to
// host_ resets the state without making the pointer stale.
Host *gHost = nullptr;

// Answers one block per call, counting from 0. The call that ends the source is counted too, so
// two files make three calls in a pass.
void RIXAPI VideoSource(RixRec *rec, int32_t block)
{
    ++gHost->videoSourceCalls;
    if (gHost->image) {
        if (block < gHost->imageBlocks) {
            RixSrcSetImg(rec, gHost->image);
            if (gHost->imageRate != NoValue) RixSrcSetFrameRate(rec, gHost->imageRate);
        }
        return;  // naming nothing ends the source
    }
    if (block < static_cast<int32_t>(gHost->videoFiles.size()))
        RixSrcSetFile(rec, gHost->videoFiles[block].c_str());
    else
        RixSrcFinished(rec);
}

// Names one file per block and applies the same range settings to each of them; past the end of
// the list it ends the source.
void RIXAPI AudioSource(RixRec *rec, int32_t block)
{
    if (block >= static_cast<int32_t>(gHost->audioFiles.size())) {
        RixSrcFinished(rec);
        return;
    }
    RixSrcSetFile(rec, gHost->audioFiles[block].c_str());
    if (gHost->audioStart != NoValue) RixSrcSetStart(rec, gHost->audioStart);
    if (gHost->audioLen != NoValue) RixSrcSetLen(rec, gHost->audioLen);
    if (gHost->audioStartTime != NoValue) RixSrcSetStartTime(rec, gHost->audioStartTime);
    if (gHost->audioLenTime != NoValue) RixSrcSetLenTime(rec, gHost->audioLenTime);
}

// Records the state of the run before it acts, so a test can tell the palette pass from the saving
// pass. Skipping empties the frame, and an abort is a request made on the record: the callback
// still returns normally.
void RIXAPI VideoFunc(RixRec *rec, Qimg *img, int32_t)
{
    ++gHost->videoFuncCalls;
    gHost->videoFuncStates.push_back(RixGetStatus(rec));
    if (gHost->skipFrames) RixImgSkip(img);
    if (gHost->abortInVideoFunc) RixAbort(rec);
}

void RIXAPI Progress(RixRec *rec, int32_t state, int32_t, int32_t)
{
    // The list is still empty only in the first call, so this test has to come before the
    // push_back below.
    if (gHost->progressStates.empty() && gHost->abortInFirstProgress) RixAbort(rec);
    gHost->progressStates.push_back(state);
    RixFree(rec);  // refused while the record is converted
}

// Takes its answer from errorAnswers while that list lasts and from errorAnswer afterwards. With
// {3, 3} and 0 the first two errors are answered 3 and the third 0.
void RIXAPI ErrorCB(RixRec *, const char *path, int32_t *answer)
{
    ++gHost->errorCalls;
    gHost->errorPath = path;
    // The counter has already been raised for this call, so one is taken off to get an index from
    // zero.
    const size_t i = static_cast<size_t>(gHost->errorCalls - 1);
    *answer = i < gHost->errorAnswers.size() ? gHost->errorAnswers[i] : gHost->errorAnswer;
}

// Gives a test its own directory, one conversion record and the Host that the callbacks write to.
// A test fills host_, assigns the callbacks it needs to rec_ and then runs RixConvert.
class Conversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // For a parametrised test name() includes the name of the case, so cases do not share a
        // directory. What an earlier run may have left is removed first, because the tests check
        // which output files exist.
        dir_ = test::TempPath(std::string("conv_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        gHost = &host_;
        rec_ = RixAlloc();
        ASSERT_NE(rec_, nullptr);
        // Counted after RixAlloc, so blocks of the living record do not look like a leak. A test
        // has to free its own images and sounds before it compares against this number.
        blocks_ = MemCount();
    }
    // Also runs when the test body stopped at a failed ASSERT, so the record and the directory are
    // released then too.
    void TearDown() override
    {
        RixFree(rec_);
        gHost = nullptr;
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    Host host_;
    RixRec *rec_ = nullptr;
    int32_t blocks_ = 0;
};

// The conversion of the overview: BMP files of different sizes into a
// numbered BMP sequence at 320 x 240 and 15 bits, with sound from two WAV
// files into a WAV output.
TEST_F(Conversion, BmpListIntoSequenceWithWavSound)
{
    // One source is smaller than the output, one larger and one of equal size, so enlarging,
    // reducing and plain copying are all covered.
    WriteBmp(Path("a1.bmp"), 64, 48, 1);
    WriteBmp(Path("a2.bmp"), 400, 300, 2);
    WriteBmp(Path("a3.bmp"), 320, 240, 3);
    // 0.1 s of 22050 Hz mono 8-bit, then 0.05 s of 44100 Hz stereo 16-bit.
    std::string s1, s2;
    // Unsigned 8-bit sound has its silence at 128; the ramp runs from 103 to 152 around it.
    for (int i = 0; i < 2205; ++i) s1 += static_cast<char>(128 + (i % 50) - 25);
    for (int i = 0; i < 2205; ++i) {
        // The left channel rises from -9000 to 19652 and the right one falls from 7000 to -4020.
        // Both stay inside 16 bits, and their difference would show swapped channels.
        PutLE(s2, static_cast<uint16_t>(static_cast<int16_t>(i * 13 - 9000)), 2);
        PutLE(s2, static_cast<uint16_t>(static_cast<int16_t>(7000 - i * 5)), 2);
    }
    WriteWav(Path("s1.wav"), 22050, 1, 8, s1);
    WriteWav(Path("s2.wav"), 44100, 2, 16, s2);

    RixList *list = RixListAlloc();
    // The list has to be built before the conversion, because the outputs land in the same
    // directory and would match the pattern as well.
    ASSERT_EQ(RixListAdd(list, (dir_ + "/*.bmp").c_str(), RIX_FF_VIDEO), 3);
    char name[264];
    for (int32_t i = 0; i < RixListGetFileCount(list); ++i) {
        RixListGetName(list, i, name);
        host_.videoFiles.push_back(name);
    }
    RixListFree(list);
    EXPECT_EQ(host_.videoFiles[0], Path("a1.bmp"));
    host_.audioFiles = {Path("s1.wav"), Path("s2.wav")};

    // The number in the name is where the sequence starts: three frames become out0001.bmp to
    // out0003.bmp.
    RixSetOutputFile(rec_, Path("out0001.bmp").c_str(), Path("sound.wav").c_str());
    RixSetResolution(rec_, 320, 240);
    RixSetBpp(rec_, 15);
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignAudioSource(rec_, AudioSource);
    RixAssignProgress(rec_, Progress);
    ASSERT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(host_.progressStates.front(), RIX_RS_PREPARING);
    EXPECT_EQ(host_.progressStates.back(), RIX_RS_IDLE);

    // Every frame: resampled to 320 x 240 (unless already that size), then 15 bits.
    for (int i = 1; i <= 3; ++i) {
        Qimg src{}, expect{}, got{};
        ImgLoad(host_.videoFiles[i - 1], &src, RIX_FMT_BMP);
        if (src.Width != 320 || src.Height != 240)
            ImgResample(&src, &expect, 320, 240);
        else
            ImgCopy(&src, &expect);
        // Converted in place, and after the resampling. The comparison below is byte for byte, so
        // the expected image has to go through the same steps in the same order as the output.
        ImgConvBpp(&expect, &expect, 15);
        ImgLoad(Path("out000" + std::to_string(i) + ".bmp"), &got, RIX_FMT_BMP);
        ASSERT_EQ(got.Width, 320);
        ASSERT_EQ(got.Height, 240);
        ASSERT_EQ(got.Bpp, 15) << "frame " << i;
        // A 15-bit pixel takes two bytes, so 320 x 240 pixels are 153600 bytes.
        EXPECT_EQ(std::memcmp(got.Data, expect.Data, 320 * 240 * 2), 0) << "frame " << i;
        ImgFree(&src);
        ImgFree(&expect);
        ImgFree(&got);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out0004.bmp")));

    // The sound: each file converted to the output format (44100 Hz stereo 16-bit), in order.
    SndBuf a{}, expect{};
    _sndalloc_(&a, static_cast<int64_t>(s1.size()), 1, "Test.Sound.a");
    std::memcpy(a.SndData, s1.data(), s1.size());
    // The count is set by hand to match the bytes copied in: mono 8-bit has one byte per sample.
    a.Samples = 2205;
    SndSetFormat(&a.Format, 22050, 1, 8);
    RixWaveFormat out{};
    // The test sets no audio format on the record, so this is the format the conversion is
    // expected to choose by itself.
    SndSetFormat(&out, 44100, 2, 16);
    SndConvert(&a, &expect, &out);
    // A stereo 16-bit sample frame has 4 bytes. The bytes are copied into the string before
    // SndFree releases the buffer.
    std::string want(reinterpret_cast<const char *>(expect.SndData), static_cast<size_t>(expect.Samples) * 4);
    // The second file is already in the output format and has to arrive unchanged, directly behind
    // the first.
    want += s2;
    SndFree(&a);
    SndFree(&expect);
    const std::string got = WavData(Path("sound.wav"));
    // Has to stop the test on a difference: std::mismatch below walks the length of got and would
    // read past the end of a shorter want.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    EXPECT_EQ(MemCount(), blocks_);
}

// A record without sources and outputs is no error. The host still sees the run begin and end, and
// the status is idle afterwards.
TEST_F(Conversion, NothingToDoSucceeds)
{
    RixAssignProgress(rec_, Progress);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(host_.progressStates, (std::vector<int32_t>{RIX_RS_PREPARING, RIX_RS_IDLE}));
    EXPECT_EQ(RixGetStatus(rec_), RIX_RS_IDLE);
}

// The first progress call comes before any source is asked, so an abort there leaves no source
// call and no output file. The idle state is still reported last.
TEST_F(Conversion, AbortInFirstProgressCall)
{
    host_.abortInFirstProgress = true;
    WriteBmp(Path("a.bmp"), 8, 8, 1);
    host_.videoFiles = {Path("a.bmp")};
    RixSetOutputFile(rec_, Path("out.bmp").c_str(), "");
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignProgress(rec_, Progress);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_ABORTED);
    EXPECT_EQ(host_.videoSourceCalls, 0);
    EXPECT_EQ(host_.progressStates.back(), RIX_RS_IDLE);
    EXPECT_FALSE(std::filesystem::exists(Path("out.bmp")));
}

// An output that cannot be written is refused before the source callback runs. The record keeps
// its settings between runs, so the source is assigned once for all three.
TEST_F(Conversion, UnusableOutputsGiveStatus1)
{
    RixAssignVideoSource(rec_, VideoSource);
    RixSetOutputFile(rec_, Path("out.xyz").c_str(), "");
    EXPECT_EQ(RixConvert(rec_), RIX_ST_BADOUTPUT);
    EXPECT_EQ(host_.videoSourceCalls, 0);
    // A frame rate of 0 cannot time a movie's frames.
    RixSetOutputFile(rec_, Path("out.bmp").c_str(), "");
    RixSetFrameRate(rec_, 0);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_BADOUTPUT);
    RixSetFrameRate(rec_, -5);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_BADOUTPUT);
    EXPECT_EQ(host_.videoSourceCalls, 0);
}

// The callback empties both frames with RixImgSkip, and the run still counts as a success.
TEST_F(Conversion, EmptiedFramesAreNotWritten)
{
    WriteBmp(Path("a.bmp"), 16, 16, 1);
    WriteBmp(Path("b.bmp"), 16, 16, 2);
    host_.videoFiles = {Path("a.bmp"), Path("b.bmp")};
    host_.skipFrames = true;
    RixSetOutputFile(rec_, Path("out0.bmp").c_str(), "");
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignVideoFunc(rec_, VideoFunc);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(host_.videoFuncCalls, 2);
    // Nothing was written, and the empty output is deleted.
    EXPECT_FALSE(std::filesystem::exists(Path("out0.bmp")));
}

// Pairs the dithering value a host sets with the remapping kind it has to lead to.
struct DitherCase {
    int32_t dithering, kind;
};
// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EightBit : public Conversion, public ::testing::WithParamInterface<DitherCase> {};

// The palette pass sees every frame first; one palette serves all frames and
// the indices are those of the remapping kind.
TEST_P(EightBit, PalettePassThenRemap)
{
    WriteBmp(Path("a.bmp"), 32, 24, 1);
    WriteBmp(Path("b.bmp"), 32, 24, 2);
    host_.videoFiles = {Path("a.bmp"), Path("b.bmp")};
    RixSetOutputFile(rec_, Path("p0.bmp").c_str(), "");
    RixSetBpp(rec_, 8);
    RixSetDithering(rec_, GetParam().dithering);
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignVideoFunc(rec_, VideoFunc);
    ASSERT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(host_.videoFuncStates,
              (std::vector<int32_t>{RIX_RS_PALETTE, RIX_RS_PALETTE, RIX_RS_SAVING, RIX_RS_SAVING}));
    EXPECT_EQ(host_.videoSourceCalls, 6);  // two files and the end, in each pass

    Qimg src[2] = {}, expect[2] = {};
    // Builds the reference with the palette functions directly. Both images have to be counted
    // before PalReduce picks the 256 colours, and both remapped before PalDone.
    PalInit();
    PalClearVars();
    for (int i = 0; i < 2; ++i) {
        ImgLoad(host_.videoFiles[i], &src[i], RIX_FMT_BMP);
        PalCountColors(&src[i]);
    }
    PalReduce(256);
    for (int i = 0; i < 2; ++i) PalRemap(&src[i], &expect[i], GetParam().kind);
    PalDone();
    for (int i = 0; i < 2; ++i) {
        Qimg got{};
        ImgLoad(Path("p" + std::to_string(i) + ".bmp"), &got, RIX_FMT_BMP);
        ASSERT_EQ(got.Bpp, 8);
        // A palette has 256 entries of 3 bytes, 768 in all. Comparing it in both frames shows that
        // they share one palette.
        EXPECT_EQ(std::memcmp(got.Palette, expect[i].Palette, 768), 0) << "frame " << i;
        EXPECT_EQ(std::memcmp(got.Data, expect[i].Data, 32 * 24), 0) << "frame " << i;
        ImgFree(&got);
        ImgFree(&src[i]);
        ImgFree(&expect[i]);
    }
}

// The value 5 names no dithering of its own and falls back to the nearest colour, as 0 does.
INSTANTIATE_TEST_SUITE_P(Dithering, EightBit,
                         ::testing::Values(DitherCase{0, rmNearest}, DitherCase{1, rmDitherLite},
                                           DitherCase{2, rmDitherHeavy}, DitherCase{5, rmNearest}),
                         test::CaseName{});

struct RateCase {
    double outRate, srcRate;
    bool keep;
    int32_t blocks;
    int32_t written;
};
// Names a case by its rates, source first: 15 into 30 with the duration kept gives "15to30_keep".
// Fractions of a rate are cut off.
std::string Describe(const RateCase &c)
{
    return std::to_string(static_cast<int>(c.srcRate)) + "to" + std::to_string(static_cast<int>(c.outRate)) +
           (c.keep ? "_keep" : "");
}
class FrameRateMapping : public Conversion, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRateMapping, WritesTheRightNumberOfFrames)
{
    const RateCase c = GetParam();
    Qimg img{};
    _imgalloc_(&img, 8, 8, "Test.Rate.img", 1, 24);
    std::memset(img.Data, 90, static_cast<size_t>(img.Size));
    host_.image = &img;
    host_.imageBlocks = c.blocks;
    host_.imageRate = c.srcRate;
    RixSetOutputFile(rec_, Path("f0000.bmp").c_str(), "");
    RixSetFrameRate(rec_, c.outRate);
    RixSetKeepDuration(rec_, c.keep ? RIX_TRUE : RIX_FALSE);
    RixAssignVideoSource(rec_, VideoSource);
    ASSERT_EQ(RixConvert(rec_), RIX_ST_OK);
    // Counts the outputs from f0000.bmp upwards with the number padded to four digits. The count
    // ends at the first missing number, so a gap in the sequence would show as too few frames.
    int32_t n = 0;
    while (std::filesystem::exists(
        Path("f" + std::string(4 - std::to_string(n).size(), '0') + std::to_string(n) + ".bmp")))
        ++n;
    EXPECT_EQ(n, c.written);
    ImgFree(&img);
}

// With the duration kept, the frames written are blocks x output rate / source rate: 3 x 30 / 15 =
// 6, 4 x 30 / 60 = 2 and 4 x 25 / 10 = 10. One block at 60 into 30 would give half a frame and is
// written once.
INSTANTIATE_TEST_SUITE_P(Rates, FrameRateMapping,
                         ::testing::Values(RateCase{30, 15, true, 3, 6},   // every frame twice
                                           RateCase{30, 60, true, 4, 2},   // every second frame
                                           RateCase{25, 10, true, 4, 10},  // 2, 3, 2, 3
                                           RateCase{25, 10, false, 4, 4},  // once each
                                           RateCase{30, 60, true, 1, 1}),
                         test::CaseName{});  // the first frame at least once

TEST_F(Conversion, ErrorCallbackAnswers)
{
    WriteBmp(Path("good.bmp"), 16, 16, 1);
    // A BMP whose pixels are cut off: described, but its frame fails to load.
    WriteBmp(Path("cut.bmp"), 16, 16, 2);
    // The 54 bytes of the usual BMP headers survive a cut at 200, so the size can still be read
    // while rows of pixels are missing.
    std::filesystem::resize_file(Path("cut.bmp"), 200);
    host_.videoFiles = {Path("cut.bmp"), Path("good.bmp")};
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignError(rec_, ErrorCB);

    // 4: skip the source, go on with the next one.
    host_.errorAnswer = 4;
    RixSetOutputFile(rec_, Path("skip.bmp").c_str(), "");
    EXPECT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(host_.errorCalls, 1);
    EXPECT_EQ(host_.errorPath, Path("cut.bmp"));
    EXPECT_TRUE(std::filesystem::exists(Path("skip.bmp")));

    // 2: stop, keep what was written.
    host_ = Host{};
    host_.videoFiles = {Path("good.bmp"), Path("cut.bmp"), Path("good.bmp")};
    host_.errorAnswer = 2;
    RixSetOutputFile(rec_, Path("keep0.bmp").c_str(), "");
    RixConvert(rec_);
    EXPECT_EQ(host_.errorCalls, 1);
    EXPECT_TRUE(std::filesystem::exists(Path("keep0.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Path("keep1.bmp")));

    // 1 (also the answer without an error callback's say): abort and delete the outputs.
    host_ = Host{};
    host_.videoFiles = {Path("good.bmp"), Path("cut.bmp")};
    host_.errorAnswer = 1;
    RixSetOutputFile(rec_, Path("gone.bmp").c_str(), "");
    RixConvert(rec_);
    EXPECT_EQ(host_.errorCalls, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("gone.bmp")));
}

TEST_F(Conversion, RetryAndCarryOnAnswers)
{
    WriteBmp(Path("good.bmp"), 16, 16, 1);
    WriteBmp(Path("cut.bmp"), 16, 16, 2);
    std::filesystem::resize_file(Path("cut.bmp"), 200);
    host_.videoFiles = {Path("good.bmp"), Path("cut.bmp"), Path("good.bmp")};
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignError(rec_, ErrorCB);
    // 3 retries the same frame; the host then says 0: carry on with the image
    // as it stands, which still holds the frame before.
    host_.errorAnswers = {3, 3};
    host_.errorAnswer = 0;
    RixSetOutputFile(rec_, Path("r0.bmp").c_str(), "");
    EXPECT_EQ(RixConvert(rec_), RIX_ST_OK);
    // Each answer of 3 loads the damaged frame again, which fails again: two retries and the final
    // 0 make three calls.
    EXPECT_EQ(host_.errorCalls, 3);
    EXPECT_TRUE(std::filesystem::exists(Path("r2.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Path("r3.bmp")));
    // The failed load left the image of good.bmp in place, so the second output is a copy of the
    // first. The third source is still converted after it, as r2.bmp.
    EXPECT_EQ(test::ReadFile(Path("r1.bmp")), test::ReadFile(Path("r0.bmp")));
    EXPECT_EQ(MemCount(), blocks_);
}

// The abort is requested while the first frame is in the callback, and the second frame is no
// longer offered. The block count shows that this way out releases the working memory as well.
TEST_F(Conversion, AbortFromVideoFunctionKeepsOutputs)
{
    WriteBmp(Path("a.bmp"), 16, 16, 1);
    WriteBmp(Path("b.bmp"), 16, 16, 2);
    host_.videoFiles = {Path("a.bmp"), Path("b.bmp")};
    host_.abortInVideoFunc = true;
    RixSetOutputFile(rec_, Path("v0.bmp").c_str(), "");
    RixAssignVideoSource(rec_, VideoSource);
    RixAssignVideoFunc(rec_, VideoFunc);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_ABORTED);
    EXPECT_EQ(host_.videoFuncCalls, 1);
    EXPECT_EQ(MemCount(), blocks_);
}

// A range given either in samples or in seconds, with the place and length in bytes of what should
// remain of the source.
struct SoundRange {
    int32_t start, len;
    double startTime, lenTime;
    size_t firstByte, bytes;
};
class SoundRanges : public Conversion, public ::testing::WithParamInterface<SoundRange> {};

TEST_P(SoundRanges, CutTheSource)
{
    const SoundRange c = GetParam();
    std::string s;
    // One second of sound in which sample i has the value i, so a range that is off by a single
    // sample gives different bytes.
    for (int i = 0; i < 8000; ++i) PutLE(s, static_cast<uint16_t>(i), 2);
    WriteWav(Path("in.wav"), 8000, 1, 16, s);
    host_.audioFiles = {Path("in.wav")};
    host_.audioStart = c.start;
    host_.audioLen = c.len;
    host_.audioStartTime = c.startTime;
    host_.audioLenTime = c.lenTime;
    // Equal to the format of the source, so no conversion changes the bytes and the output can be
    // compared with a plain cut.
    RixSetAudioFormat(rec_, 8000, 1, 16);
    RixSetOutputFile(rec_, "", Path("out.wav").c_str());
    RixAssignAudioSource(rec_, AudioSource);
    ASSERT_EQ(RixConvert(rec_), RIX_ST_OK);
    EXPECT_EQ(WavData(Path("out.wav")), s.substr(c.firstByte, c.bytes));
}

// A sample has 2 bytes: start 100 and length 500 give bytes 200 and 1000, and 0.5 s at 8000 Hz is
// sample 4000 or byte 8000. From 7000 only 1000 samples are left, so a length of 5000 is cut to
// 2000 bytes.
INSTANTIATE_TEST_SUITE_P(Ranges, SoundRanges,
                         ::testing::Values(SoundRange{0, NoValue, NoValue, NoValue, 0, 16000},
                                           SoundRange{100, 500, NoValue, NoValue, 200, 1000},
                                           SoundRange{NoValue, NoValue, 0.5, 0.25, 8000, 4000},
                                           SoundRange{7000, 5000, NoValue, NoValue, 14000, 2000}),
                         test::CaseName{});

TEST_F(Conversion, QuickConvertOfMixedSizes)
{
    WriteBmp(Path("m1.bmp"), 100, 50, 1);
    WriteBmp(Path("m2.bmp"), 60, 70, 2);
    const int32_t before = MemCount();
    EXPECT_EQ(RixQuickConvert(Path("q0.bmp").c_str(), Path("m*.bmp").c_str(), "", NoValue, NoValue, NoValue),
              RIX_ST_OK);
    EXPECT_EQ(MemCount(), before);
    // The largest frame (100 x 50), enlarged to multiples of 16.
    for (const char *name : {"q0.bmp", "q1.bmp"}) {
        Qimg img{};
        ImgLoad(Path(name), &img, RIX_FMT_BMP);
        // The largest frame goes by area, 5000 pixels against 4200. Its 100 x 50 rounds up to 112
        // x 64; the taller image would have needed a height of 80.
        EXPECT_EQ(img.Width, 112) << name;
        EXPECT_EQ(img.Height, 64) << name;
        ImgFree(&img);
    }
    EXPECT_EQ(RixQuickConvert(Path("q.xyz").c_str(), Path("m*.bmp").c_str(), "", NoValue, NoValue, NoValue),
              RIX_ST_BADOUTPUT);
}

// Functions that describe a block are refused when no source callback is running, and so is a null
// record. The failure can be read from the returned status or from the last error.
TEST_F(Conversion, BlockFunctionsOutsideSourceCallbacksFail)
{
    RixSrcSetFile(rec_, "x.bmp");
    EXPECT_EQ(LastError().Status, RIX_ST_EXCEPTION);
    EXPECT_EQ(RixSrcFinished(rec_), RIX_ST_EXCEPTION);
    RixSrcSetLen(nullptr, 3);
    EXPECT_EQ(LastError().Status, RIX_ST_EXCEPTION);
}

}  // namespace
