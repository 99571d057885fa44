// The MPEG module reading: the rate tables and settings, descriptions with
// their codec texts and the one-entry cache, frames and sound through the
// movie layer, files found by their content under another name, file lists
// of MP3 files, and damaged files.
#include "formats/mpeg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/format_registry.h"
#include "engine/movie_layer.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "mpeg_test_support.h"

namespace rix::test {
namespace {

// ------------------------------------------------------------ rates

struct RateCase {
    // The rate passed to MpgFrameRate and the one it must return.
    double asked, given;
};

class MpegFrameRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(MpegFrameRates, RoundUpToTheNextRateOfTheTable)
{
    EXPECT_DOUBLE_EQ(MpgFrameRate(GetParam().asked), GetParam().given);
}

// A rate between two entries goes up, never to the nearer one: 20 becomes 24000 / 1001, about
// 23.976. Rates above the table are held at 60, and zero and negative rates give 0. 59.95 is just
// over 60000 / 1001, about 59.94, and so becomes 60.
INSTANTIATE_TEST_SUITE_P(Rates, MpegFrameRates,
                         ::testing::Values(RateCase{25, 25}, RateCase{24.5, 25}, RateCase{20, 24000.0 / 1001},
                                           RateCase{0, 0}, RateCase{-3, 0}, RateCase{75, 60},
                                           RateCase{26, 30000.0 / 1001}, RateCase{15, 24000.0 / 1001},
                                           RateCase{100, 60}, RateCase{30, 30}, RateCase{59.95, 60}));

// The same upward rounding for sound: 32001 is one too many for 32000 and goes to 44100. Above the
// highest rate the result stays at 48000.
TEST(MpegRates, SoundRatesAreTheThreeMpegOnes)
{
    EXPECT_EQ(MpgSndRate(22050), 32000);
    EXPECT_EQ(MpgSndRate(32001), 44100);
    EXPECT_EQ(MpgSndRate(44100), 44100);
    EXPECT_EQ(MpgSndRate(96000), 48000);
}

// The setting is shared by the whole process. The first check expects the default of 1125, and the
// last call puts it back for the tests that follow.
TEST(MpegSettings, DataRateIsKeptInBitsAndReportedInKilobits)
{
    // NoValue asks for the current rate without changing it. 1125 kilobits are stored as 1125 *
    // 1024 = 1152000 bits.
    EXPECT_EQ(MpgSetDataRate(NoValue), 1125);
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 1152000);
    EXPECT_EQ(MpgSetDataRate(1200), 1200);
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 1228800);
    EXPECT_EQ(MpgSetDataRate(NoValue), 1200);
    EXPECT_EQ(MpgSetDataRate(102400), 102400);
    // The stored rate stops a little short of 102400 * 1024 = 104857600. Divided by 1024 it is
    // about 102399.6, and the call still reports 102400, so the report is rounded and not cut off.
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 104857200);
    // Far too large a rate is held at the same limit. Times 1024 it would not fit in 32 bits.
    EXPECT_EQ(MpgSetDataRate(2000000000), 102400);
    EXPECT_EQ(MpgSetDataRate(-5), 0);
    EXPECT_EQ(MpgSetDataRate(1125), 1125);
}

// In the list the first value is the output type and the third the data rate in kilobits.
TEST(MpegSettings, TheSaveOptionsHandOverTypeAndRate)
{
    MpgHandOver_({2, NoValue, 600, NoValue});
    EXPECT_EQ(MpgGetSettings().OutputType, 2);
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 600.0 * 1024);
    // NoValue in a place leaves that setting as it was, so both values of the first call must
    // survive.
    MpgHandOver_({NoValue, NoValue, NoValue, NoValue});
    EXPECT_EQ(MpgGetSettings().OutputType, 2);
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 600.0 * 1024);
    // Also puts type 1 and the rate of 1125 back, which the next test counts on.
    MpgHandOver_({1, NoValue, 1125, NoValue});
    EXPECT_EQ(MpgGetSettings().OutputType, 1);
}

TEST(MpegSettings, AnM2vNameChoosesMpeg2OnlyWithTheSwitch)
{
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    int32_t codec = 0, quality = 0, rate = 0, key = 0;
    // The extension is in capitals on purpose: it must be recognised whatever its case.
    RixSetOutputFile(rec, "CLIP.M2V", "");
    ASSERT_EQ(RixGetVideoFormat(rec, fidMPG, 352, 240, 24, &codec, &quality, &rate, &key), 0);
    // With the switch off the .M2V name alone does not lead to MPEG-2.
    EXPECT_EQ(codec, 1);
    EXPECT_EQ(RixEnableMPEG2(), -1);
    // The same name is set again now that the switch is on, and this time the answer is codec 2.
    RixSetOutputFile(rec, "CLIP.M2V", "");
    ASSERT_EQ(RixGetVideoFormat(rec, fidMPG, 352, 240, 24, &codec, &quality, &rate, &key), 0);
    EXPECT_EQ(codec, 2);
    EXPECT_EQ(rate, 1125);
    RixFree(rec);
    // The switch is global and outlives rec, so it is turned off by hand for the tests after this
    // one.
    MpgEnableMPEG2(false);
}

// ------------------------------------------------------------ files

class MpegRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    }
    // Runs after a failed test as well, so the MPEG-2 switch does not leak from one test into the
    // next.
    void TearDown() override { MpgEnableMPEG2(false); }

    // A file ffmpeg makes with args.
    static std::string Make(const std::string &name, const std::string &args)
    {
        const std::string path = TempPath(name);
        // EXPECT and not ASSERT, because the fatal kind returns without a value and cannot stand
        // in a function that returns a string.
        EXPECT_TRUE(Ffmpeg(args + " '" + path + "'")) << args;
        return path;
    }
    // Tests rely on these numbers: 30 frames of 96x64 at 25 a second, with groups of 10.
    static std::string Mpeg1Video()
    {
        return Make("read.m1v", "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 30 -c:v mpeg1video -g 10 -bf 2");
    }
    // 1.2 seconds at 25 a second are again 30 frames. The tone has one channel, so a sample number
    // is directly an index into FfmpegSamples, and the sound's rate of 128k is used in the check
    // of Extra.
    static std::string SystemStream()
    {
        return Make("read_av.mpg",
                    "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=500:sample_rate=44100 -t 1.2 "
                    "-c:v mpeg1video -g 10 -bf 2 -c:a mp2 -b:a 128k -f mpeg");
    }

    // RunFrame turns an error raised by FFInfo into a status, so a failure is reported with the
    // path and the caller gets the info as far as it was filled.
    static FmtInfo Describe(const std::string &path)
    {
        FmtInfo info{};
        EXPECT_EQ(RunFrame([&] { FFInfo(path, NoValue, info); }).status, 0) << path;
        return info;
    }
};

TEST_F(MpegRead, DescribesMpeg1VideoWithItsCodec)
{
    const std::string path = Mpeg1Video();
    const FmtInfo info = Describe(path);
    EXPECT_EQ(info.Fmt, fidMPG);
    EXPECT_STREQ(info.FormatName, "MPEG, Moving Pictures Experts Group");
    EXPECT_TRUE(info.HasVideo);
    EXPECT_TRUE(info.VideoReadable);
    EXPECT_STREQ(info.VideoCodec, "MPEG-1");
    EXPECT_EQ(info.Width, 96);
    EXPECT_EQ(info.Height, 64);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.BytesPerPixel, 3);
    EXPECT_EQ(info.FrameCount, 30);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25);
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    // With video, Extra holds a data rate that depends on the encoder, so only its sign is checked
    // here.
    EXPECT_GT(info.Extra, 0);
    EXPECT_FALSE(info.HasAudio);
    EXPECT_FALSE(info.AudioReadable);
}

TEST_F(MpegRead, Mpeg2VideoIsReadableOnlyWithTheSwitch)
{
    const std::string path = Make("read.m2v", "-f lavfi -i testsrc=size=96x64:rate=30 -frames:v 12 -c:v mpeg2video");
    FmtInfo info = Describe(path);
    EXPECT_TRUE(info.HasVideo);
    EXPECT_STREQ(info.VideoCodec, "MPEG-2");
    // The codec is named either way; only VideoReadable follows the switch.
    EXPECT_FALSE(info.VideoReadable);
    MpgEnableMPEG2(true);
    // The file has not changed since the first description, so one kept in the cache must still
    // follow the switch as it stands now.
    info = Describe(path);
    EXPECT_TRUE(info.VideoReadable);
    EXPECT_DOUBLE_EQ(info.FrameRate, 30);
}

TEST_F(MpegRead, DescribesLayerThreeSound)
{
    const std::string path =
        Make("read.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 1.1 -c:a libmp3lame -b:a 128k");
    const FmtInfo info = Describe(path);
    EXPECT_EQ(info.Fmt, fidMPG);
    EXPECT_FALSE(info.HasVideo);
    EXPECT_TRUE(info.HasAudio);
    EXPECT_TRUE(info.AudioReadable);
    EXPECT_STREQ(info.AudioCodec, "MPEG-1, Layer-III (MP3)");
    // Extra stays 0 for a file without video, although the sound has a rate of its own.
    EXPECT_EQ(info.Extra, 0);
    // The unary plus hands EXPECT_EQ a copy instead of a reference to the field, which a packed
    // field would not allow.
    EXPECT_EQ(+info.WavePCM.nSamplesPerSec, 44100u);
    EXPECT_EQ(+info.WavePCM.nChannels, 2);
    EXPECT_EQ(+info.WavePCM.wBitsPerSample, 16);
    // SampleCount is per channel, while ffmpeg's list holds both channels of the stereo file.
    EXPECT_EQ(int64_t{info.SampleCount} * 2, static_cast<int64_t>(FfmpegSamples(path).size()));
}

TEST_F(MpegRead, DescribesLowRateSoundAsMpeg2)
{
    // 24000 lies below the three MPEG-1 sound rates, which is what makes this an MPEG-2 LSF
    // stream.
    const std::string path = Make("read_lsf.mp2", "-f lavfi -i sine=frequency=440:sample_rate=24000 -t 0.5 -c:a mp2");
    const FmtInfo info = Describe(path);
    EXPECT_STREQ(info.AudioCodec, "MPEG-2 LSF, Layer-II");
    EXPECT_EQ(+info.WavePCM.nSamplesPerSec, 24000u);
}

TEST_F(MpegRead, DescribesASystemStreamWithBothRates)
{
    const std::string path = SystemStream();
    const FmtInfo info = Describe(path);
    EXPECT_TRUE(info.HasVideo);
    EXPECT_TRUE(info.HasAudio);
    EXPECT_TRUE(info.AudioReadable);
    EXPECT_STREQ(info.AudioCodec, "MPEG-1, Layer-II");
    EXPECT_EQ(info.FrameCount, 30);
    // The video's bytes per second and then the sound's.
    int32_t w, h, frames, code, bits, mpeg2, audio;
    ASSERT_NE(platform::mpegvdec::GetMPEGInfo(path.c_str(), &w, &h, &frames, &code, &bits, &mpeg2, &audio), 0);
    // The sound adds 128 * 1024 / 8 = 16384 bytes a second: a kilobit counts as 1024 bits here,
    // not 1000.
    EXPECT_EQ(info.Extra, bits / 8 + 128 * 1024 / 8);
    EXPECT_EQ(audio, 1);
}

TEST_F(MpegRead, DescribingTheSameFileTwiceReadsItOnce)
{
    const std::string path = Mpeg1Video();
    ASSERT_TRUE(Describe(path).HasVideo);
    ASSERT_TRUE(isMPEGCached(path));
    struct stat st {};
    // Read before the file is overwritten, as its size and times are needed to disguise the new
    // content.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The same size and time, but no video any more: a second description
    // that read the file would find none.
    const std::string zeros(static_cast<size_t>(st.st_size), '\0');
    WriteBytes(path, zeros);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Has to come after the write, which sets a new modification time of its own.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(isMPEGCached(path));
    EXPECT_TRUE(Describe(path).HasVideo);
    // Touched: read again.
    times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_FALSE(isMPEGCached(path));
    FmtInfo again{};
    // The status is not checked, since a file of nothing but zeros may well raise an error. What
    // counts is that no video is reported.
    RunFrame([&] { FFInfo(path, NoValue, again); });
    EXPECT_FALSE(again.HasVideo);
}

TEST_F(MpegRead, AFileChangedUnderItsDescriptionIsNotOpenedByIt)
{
    const std::string path = Mpeg1Video();
    const std::string other =
        Make("read_small.m1v", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 8 -c:v mpeg1video -g 4 -bf 2");
    // This must come before the library reads the other file: it fills the module's cache, which
    // the rest of the test then makes stale.
    ASSERT_TRUE(Describe(path).HasVideo);
    // The decoder library keeps the scan of the file it read last: another
    // file read through it leaves only the module's description of this one.
    int32_t w, h, frames, code, bits, mpeg2, audio;
    ASSERT_NE(platform::mpegvdec::GetMPEGInfo(other.c_str(), &w, &h, &frames, &code, &bits, &mpeg2, &audio), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Another stream, padded with stuffing to the same size, at the same time.
    std::string bytes = ReadFile(other);
    // Padding can only lengthen the stream, so it must be shorter than the file it replaces.
    ASSERT_LT(bytes.size(), static_cast<size_t>(st.st_size));
    bytes.resize(static_cast<size_t>(st.st_size), '\0');
    WriteBytes(path, bytes);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Without this the test would prove nothing: the module must still take its old description
    // for current when the open begins.
    ASSERT_TRUE(isMPEGCached(path));
    LeakCheck leaks;
    MviFile mf{};
    // The description speaks of 96x64 and 30 frames, the file now holds 64x48 and 8. The open has
    // to notice this and fail without leaving anything allocated.
    EXPECT_TRUE(RunFrame([&] { MviOpen(mf, path, NoValue); }).Failed(ecMovie, 6));
}

TEST_F(MpegRead, FramesThroughTheMovieLayerInOrderAndAfterSeeks)
{
    const std::string path = Mpeg1Video();
    const std::vector<std::string> ref = FfmpegFrames(path, 96, 64);
    // Fatal, because the loops below index ref up to frame 30.
    ASSERT_EQ(ref.size(), 30u);
    LeakCheck leaks;
    MviFile mf{};
    ASSERT_EQ(RunFrame([&] { MviOpen(mf, path, NoValue); }).status, 0);
    EXPECT_EQ(MviFrameCount(mf), 30);
    Qimg img{};
    // Reads img.Data anew on each call, as a load may replace the buffer. A row is 96 * 3 = 288
    // bytes, a multiple of four, so aligning rows to four bytes would add no gaps.
    auto bytes = [&] { return std::string(reinterpret_cast<const char *>(img.Data), size_t{96} * 64 * 3); };
    for (int32_t n = 1; n <= 30; ++n) {
        // Frame 0 with mvContinue asks for the frame after the current one; on a freshly opened
        // movie that is frame 1.
        ASSERT_EQ(RunFrame([&] { MviImgLoad(mf, &img, 0, mvContinue); }).status, 0);
        ASSERT_EQ(img.Width, 96);
        ASSERT_EQ(img.Bpp, 24);
        EXPECT_EQ(MaxByteDiff(bytes(), ref[static_cast<size_t>(n - 1)]), 0) << n;
        EXPECT_EQ(MviCurFrame(mf), n);
    }
    // Past the end: the movie layer's end of movie.
    EXPECT_TRUE(RunFrame([&] { MviImgLoad(mf, &img, 31, 0); }).Failed(ecMovie, 7));
    // Jumps both ways, to the first and last frame, to a group's start at 11 and its neighbour 12,
    // and one step back from 25. The list must end with 24, the frame the check after it continues
    // on.
    for (int32_t n : {17, 3, 30, 1, 11, 12, 25, 24}) {
        ASSERT_EQ(RunFrame([&] { MviImgLoad(mf, &img, n, 0); }).status, 0);
        EXPECT_EQ(MaxByteDiff(bytes(), ref[static_cast<size_t>(n - 1)]), 0) << n;
    }
    // Continue on the frame last loaded: the image already holds it.
    std::memset(img.Data, 7, 16);
    ASSERT_EQ(RunFrame([&] { MviImgLoad(mf, &img, 24, mvContinue); }).status, 0);
    // The 7 written over the first bytes is still there, so the frame was not decoded a second
    // time.
    EXPECT_EQ(img.Data[0], 7);
    MpgFile *rec = static_cast<MpgFile *>(mf.Rec);
    // Calls the module directly, past the movie layer, to reach its own check of the frame number.
    EXPECT_TRUE(RunFrame([&] { MpgImgLoad(rec, &img, -1, 0); }).Failed(ecMovie, 1));
    // The image belongs to the test, not to the movie, so closing mf would not free it.
    ImgFree(&img);
    ASSERT_EQ(RunFrame([&] { MviClose(mf); }).status, 0);
}

TEST_F(MpegRead, SoundFromInsideAnAudioFrameEndsWhereAsked)
{
    const std::string path = SystemStream();
    const std::vector<int32_t> ref = FfmpegSamples(path);
    // The comparisons below reach up to sample 4500 of ref.
    ASSERT_GT(ref.size(), 8000u);
    // Declared before snd, so that snd is destroyed first, locals going in reverse order.
    LeakCheck leaks;
    MviFile mf{};
    ASSERT_EQ(RunFrame([&] { MviOpen(mf, path, NoValue); }).status, 0);
    const auto *rec = static_cast<const MpgFile *>(mf.Rec);
    EXPECT_EQ(rec->SamplesPerFrame, 1152);
    Snd snd;
    // 2000 samples from 1000: audio frame 0, the first 1000 dropped.
    ASSERT_EQ(RunFrame([&] { MviSndLoad(mf, snd.get(), 1000, 0, 2000); }).status, 0);
    EXPECT_EQ(snd->Samples, 2000);
    // The position is the start plus what was delivered, 1000 + 2000. The samples dropped inside
    // the audio frame are not counted twice.
    EXPECT_EQ(MviCurSample(mf), 3000);
    EXPECT_EQ(rec->AudioFrame, 0);
    EXPECT_EQ(+snd->Format.nSamplesPerSec, 44100u);
    const std::vector<int32_t> got = Samples(snd.Data(), 16);
    EXPECT_EQ(MaxAbsDiff(got, std::vector<int32_t>(ref.begin() + 1000, ref.begin() + 3000)), 0);
    // Going on.
    ASSERT_EQ(RunFrame([&] { MviSndLoad(mf, snd.get(), 3000, mvContinue, 1500); }).status, 0);
    // Starting at the current position with mvContinue must join on without a gap or a repeated
    // sample.
    EXPECT_EQ(MaxAbsDiff(Samples(snd.Data(), 16), std::vector<int32_t>(ref.begin() + 3000, ref.begin() + 4500)), 0);
    // Fewer samples asked than lie before the start in its frame.
    ASSERT_EQ(RunFrame([&] { MviSndLoad(mf, snd.get(), 2304 + 1000, 0, 10); }).status, 0);
    // 3304 lies in audio frame 2, which begins at 2 * 1152 = 2304. The 1000 samples before the
    // start must not be taken out of the 10 asked for, and the position ends at 3304 + 10 = 3314.
    EXPECT_EQ(snd->Samples, 10);
    EXPECT_EQ(MviCurSample(mf), 3314);
    // A difference of 1 is allowed only here, after a jump into the stream; the reads above must
    // match exactly.
    EXPECT_LE(MaxAbsDiff(Samples(snd.Data(), 16), std::vector<int32_t>(ref.begin() + 3304, ref.begin() + 3314)), 1);
    // Beyond the last audio frame.
    EXPECT_TRUE(RunFrame([&] { MviSndLoad(mf, snd.get(), 10000000, 0, 10); }).Failed(ecMovie, 7));
    ASSERT_EQ(RunFrame([&] { MviClose(mf); }).status, 0);
}

TEST_F(MpegRead, FoundByItsContentUnderAnotherName)
{
    const std::string path = Mpeg1Video();
    const std::string other = TempPath("mpeg_inside.wav");
    // Overwriting lets the test run again while the copy of an earlier run is still there.
    std::filesystem::copy_file(path, other, std::filesystem::copy_options::overwrite_existing);
    UniFileInfo info{};
    ASSERT_EQ(RunFrame([&] { UniInfo(other, info, 1, false); }).status, 0);
    // The .wav name must not decide: the content is MPEG video, and the description has to say so.
    EXPECT_EQ(info.Fmt, fidMPG);
    EXPECT_EQ(info.FrameCount, 30);
}

TEST_F(MpegRead, Mp3FilesPassTheSoundFilterOfFileLists)
{
    const std::string dir = TempPath("mp3_list");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.4 -c:a libmp3lame '" + dir + "/song.mp3'"));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mpeg1video '" + dir + "/clip.mpg'"));
    // Both files are of the same format, yet the flags differ with the extension: an .mp3 name
    // counts as sound, an .mpg name as a movie.
    EXPECT_EQ(FFGetFlagsFor(dir + "/song.mp3", fidMPG, ffRead), ffSound | ffAudio);
    EXPECT_EQ(FFGetFlagsFor(dir + "/clip.mpg", fidMPG, ffRead), ffMovie | ffVideo | ffAudio);
    RixList *list = RixListAlloc();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(RixListAdd(list, (dir + "/*.mp3").c_str(), ffSound), 1);
    EXPECT_EQ(RixListAdd(list, (dir + "/*.mp3").c_str(), 0x70000000 | ffSound), 1);
    // The .mp3 name carries no ffMovie flag, so nothing is added.
    EXPECT_EQ(RixListAdd(list, (dir + "/*.mp3").c_str(), 0x70000000 | ffMovie), 0);
    // The pattern matches both files in the folder, and the video filter lets only clip.mpg
    // through.
    EXPECT_EQ(RixListAdd(list, (dir + "/*.*").c_str(), ffVideo), 1);
    EXPECT_EQ(RixListGetSampleCount(list) > 0, true);
    RixListFree(list);
}

// ------------------------------------------------------------ damage

struct DamageCase {
    const char *name;
    bool system;
    int32_t keepPercent;  // of the file; 100 with flips
    int32_t flips;
};

std::string DamageName(const ::testing::TestParamInfo<DamageCase> &info)
{
    return info.param.name;
}

// MpegRead is already a test class, so the parameter comes in through WithParamInterface. The base
// gives the ffmpeg check and the two file makers.
class MpegDamaged : public MpegRead, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(MpegDamaged, GivesWhatItHoldsThenAnErrorWithoutLeaks)
{
    const DamageCase &c = GetParam();
    const std::string good = c.system ? SystemStream() : Mpeg1Video();
    std::string bytes = ReadFile(good);
    // Cuts off the end: at 55 percent a file of 20000 bytes keeps its first 11000. At 100 the size
    // stays as it is.
    bytes.resize(bytes.size() * static_cast<size_t>(c.keepPercent) / 100);
    // The seed comes from the case, so each case damages the same places on every run: 100 * 31 +
    // 12 = 3112 for VideoFlipped.
    std::mt19937 rng(static_cast<uint32_t>(c.keepPercent * 31 + c.flips));
    for (int32_t i = 0; i < c.flips; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
        // Inverts a single bit, taking the eight bit positions in turn.
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (i % 8)));
    }
    const std::string path = TempPath(std::string("damaged_") + c.name + ".mpg");
    WriteBytes(path, bytes);
    const int32_t blocks = MemCount(), files = FCount();
    // Damage may end in success or in a raised error of one of these three categories. Any other
    // outcome fails the test.
    auto allowed = [](const Outcome &o) {
        return o.status == 0 ||
               (o.status == 1000 && (o.category == ecMessage || o.category == ecMovie || o.category == ecFile));
    };
    MviFile mf{};
    const Outcome opened = RunFrame([&] { MviOpen(mf, path, NoValue); });
    EXPECT_TRUE(allowed(opened)) << opened.category << "," << opened.detail;
    // Refusing the file is a valid result as well; the counts at the end must then still agree.
    if (opened.status == 0) {
        Qimg img{};
        const int32_t frames = MviFrameCount(mf);
        int32_t decoded = 0;
        for (int32_t n = 1; n <= frames; ++n) {
            // A frame that fails does not end the loop, so the decoder is also tried after an
            // error.
            const Outcome o = RunFrame([&] { MviImgLoad(mf, &img, 0, mvContinue); });
            EXPECT_TRUE(allowed(o)) << o.category << "," << o.detail;
            decoded += o.status == 0;
        }
        // A stream cut short gives every frame it holds.
        if (c.flips == 0) {
            // The frame count must therefore cover only frames that can be decoded, not those lost
            // with the cut.
            EXPECT_EQ(decoded, frames);
        }
        EXPECT_TRUE(RunFrame([&] { MviImgLoad(mf, &img, frames + 1, 0); }).status != 0);
        Snd snd;
        // A bound against a damaged stream that never reports its end. 100 reads of 4000 samples
        // are far more than the 1.2 seconds of sound, about 53000 samples.
        for (int32_t k = 0; k < 100; ++k) {
            const Outcome o = RunFrame([&] { MviSndLoad(mf, snd.get(), MviCurSample(mf), mvContinue, 4000); });
            EXPECT_TRUE(allowed(o)) << o.category << "," << o.detail;
            if (o.status != 0 || snd->Samples == 0) break;
        }
        ImgFree(&img);
        RunFrame([&] { MviClose(mf); });
    }
    // Checked on every path, also when the open failed or frames raised errors.
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(FCount(), files);
}

// No case has both a cut and flips, so the check for flips == 0 above sees nothing but plain cuts.
INSTANTIATE_TEST_SUITE_P(
    Files, MpegDamaged,
    ::testing::Values(DamageCase{"VideoCutAt10", false, 10, 0}, DamageCase{"VideoCutAt55", false, 55, 0},
                      DamageCase{"VideoCutAt97", false, 97, 0}, DamageCase{"VideoFlipped", false, 100, 12},
                      DamageCase{"SystemCutAt20", true, 20, 0}, DamageCase{"SystemCutAt60", true, 60, 0},
                      DamageCase{"SystemFlipped", true, 100, 30}, DamageCase{"SystemMuchFlipped", true, 100, 300}),
    DamageName);

// ------------------------------------------------------------ fuzz corpus

TEST(MpegFuzzCorpus, DescribesAndDecodesWithoutLeaks)
{
    // Found from this source file's own path, two folders up from tests/unit, so it does not
    // depend on the working directory.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus";
    int32_t files = 0;
    for (const char *target : {"mpeg_info", "mpeg_decode"}) {
        // A target without a folder is passed over; the test still runs with the other.
        if (!std::filesystem::is_directory(root / target)) continue;
        for (const auto &entry : std::filesystem::directory_iterator(root / target)) {
            if (!entry.is_regular_file()) continue;
            // Adds the corpus file's name to the message of any check that fails below.
            SCOPED_TRACE(entry.path().filename().string());
            const std::string bytes = ReadFile(entry.path().string());
            // The fuzz targets choose the name by the first byte.
            const std::string path =
                TempPath(std::string("corpus_") + std::to_string(files) +
                         (!bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 1) ? ".mp3" : ".mpg"));
            WriteBytes(path, bytes);
            // Counted anew for each file, so a leak is reported against the file that caused it.
            const int32_t blocks = MemCount(), open = FCount();
            // Takes the same errors as the damage test and ecMovieFormat besides.
            auto allowed = [](const Outcome &o) {
                return o.status == 0 || (o.status == 1000 && (o.category == ecMessage || o.category == ecMovie ||
                                                              o.category == ecFile || o.category == ecMovieFormat));
            };
            FmtInfo info{};
            EXPECT_TRUE(allowed(RunFrame([&] { FFInfo(path, NoValue, info); })));
            MviFile mf{};
            if (RunFrame([&] { MviOpen(mf, path, NoValue); }).status == 0) {
                Qimg img{};
                Snd snd;
                // At most four frames, which keeps a large corpus quick. A movie with no frames
                // skips the loop.
                for (int32_t n = 1; n <= std::min(MviFrameCount(mf), 4); ++n)
                    EXPECT_TRUE(allowed(RunFrame([&] { MviImgLoad(mf, &img, n, mvContinue); })));
                // Asked of files without sound too, where an error of an allowed category is a
                // good answer.
                EXPECT_TRUE(allowed(RunFrame([&] { MviSndLoad(mf, snd.get(), 1000, 0, 3000); })));
                ImgFree(&img);
                SndFree(snd.get());
                RunFrame([&] { MviClose(mf); });
            }
            EXPECT_EQ(MemCount(), blocks);
            EXPECT_EQ(FCount(), open);
            std::filesystem::remove(path);
            ++files;
        }
    }
    // An empty or absent corpus shows as a skipped test and not as a pass that checked nothing.
    if (files == 0) GTEST_SKIP() << "no corpus at " << root;
}

}  // namespace
}  // namespace rix::test
