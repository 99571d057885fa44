// The MPEG module writing: the three-frame ring the encoder pulls from, the
// padded frame size, MPEG-1 and MPEG-2, video and sound multiplexed through
// temporary streams, sound-only layer II files, and what ffprobe and ffmpeg
// make of the files written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils.h"
#include "engine/movie_layer.h"
#include "engine/save_options.h"
#include "engine/universal_file.h"
#include "formats/mpeg.h"
#include "image/image.h"
#include "mpeg_test_support.h"
#include "platform/mpeg/mpeg_io.h"

namespace rix::test {
namespace {

// A frame of test video: gradients moving at different speeds and a bar
// crossing them, blue, green, red.
struct Frame {
    Qimg q{};
    // A triangle wave with a period of 510: 0 to 255 rises, the rest falls back, so 300 gives 209
    // and 509 gives 0 again. v must not be negative, because the remainder would be negative too
    // and wrap in the cast.
    static uint8_t Wave(int32_t v)
    {
        const int32_t m = v % 510;
        return static_cast<uint8_t>(m < 256 ? m : 509 - m);
    }
    // The picture depends on w, h and t alone, so MeanPsnr can build the same frame again after
    // the movie is written and compare it with what was decoded.
    Frame(int32_t w, int32_t h, int32_t t)
    {
        _imgalloc_(&q, w, h, "test.MpegFrame", 1, 24);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Rows are packed without padding at their ends, and Bytes relies on the same
                // layout. The offset is computed in 64 bits before it is scaled by three.
                uint8_t *p = q.Data + (int64_t{y} * w + x) * 3;
                // The bar is 24 columns wide, repeats every 96 and moves 6 columns to the left
                // with each frame. Inside it red falls from 200 to 108 in steps of 4.
                const int32_t bar = (x + 6 * t) % 96;
                p[0] = Wave(x * 2 + t * 3);
                p[1] = Wave(y * 3 + t + 40);
                p[2] = bar < 24 ? static_cast<uint8_t>(200 - bar * 4) : Wave(x + y + 5 * t);
            }
    }
    ~Frame() { ImgFree(&q); }
    // The destructor frees the image, so a copied Frame would free the same pixels twice.
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    std::string Bytes() const
    {
        return std::string(reinterpret_cast<const char *>(q.Data), static_cast<size_t>(q.Width) * q.Height * 3);
    }
};

// Skips its tests where the tools are not installed, and puts the module's settings back after
// each test, because type, data rate and the MPEG-2 switch outlive the files written with them.
class MpegWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ToolAvailable("ffmpeg") || !ToolAvailable("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion, so a test that stops halfway does not hand
        // type 2 or the MPEG-2 switch to the next one.
        MpgSetType(1);
        MpgSetDataRate(1125);
        MpgEnableMPEG2(false);
    }

    // Writes frames of w x h through the module, and sound after every
    // frame when stereo samples per frame are given.
    static void WriteMovie(const std::string &path, int32_t w, int32_t h, int32_t frames, double rate,
                           int32_t soundPerFrame = 0, bool soundFirst = false)
    {
        // A failing ASSERT leaves only this helper, not the test that called it: the test goes on
        // and probes whatever file is there.
        MviFile mf{};
        ASSERT_EQ(RunFrame([&] { MviCreate(mf, path, rate, 1, 1); }).status, 0);
        Snd snd;
        const RixWaveFormat f = Pcm(44100, 2, 16);
        for (int32_t t = 0; t < frames; ++t) {
            // The order within the first round matters: the kind of data saved first decides
            // whether video or sound goes to a temporary file.
            if (soundPerFrame > 0 && soundFirst) {
                FillSignal(snd.get(), f, soundPerFrame);
                ASSERT_EQ(RunFrame([&] { MviSndSave(mf, snd.get()); }).status, 0);
            }
            // The image lives for one round of the loop, so its pixels are freed before the
            // encoder has asked for the later frames.
            Frame img(w, h, t);
            ASSERT_EQ(RunFrame([&] { MviImgSave(mf, &img.q); }).status, 0) << t;
            if (soundPerFrame > 0 && !soundFirst) {
                FillSignal(snd.get(), f, soundPerFrame);
                ASSERT_EQ(RunFrame([&] { MviSndSave(mf, snd.get()); }).status, 0);
            }
        }
        ASSERT_EQ(RunFrame([&] { MviClose(mf); }).status, 0);
    }

    // The mean PSNR of what ffmpeg decodes against the frames written.
    static double MeanPsnr(const std::string &path, int32_t w, int32_t h, int32_t frames)
    {
        const std::vector<std::string> got = FfmpegFrames(path, w, h);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The loop below is therefore bounded by both counts.
        EXPECT_EQ(static_cast<int32_t>(got.size()), frames);
        double sum = 0;
        for (int32_t t = 0; t < frames && t < static_cast<int32_t>(got.size()); ++t)
            sum += PsnrDb(got[static_cast<size_t>(t)], Frame(w, h, t).Bytes());
        // Dividing by the frames expected, not by those decoded, lets a lost frame count as 0 dB:
        // four frames of 40 dB where five were written give 32.
        return frames > 0 ? sum / frames : 0;
    }

    // Lists the entries directly in folder whose file name begins with prefix; rfind from position
    // 0 can match only at the start. The folder has to exist, as the iterator throws otherwise.
    static std::vector<std::string> Leftovers(const std::string &folder, const std::string &prefix)
    {
        std::vector<std::string> found;
        for (const auto &e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
        return found;
    }
};

// The frame with key k sits in slot k modulo 3. Nothing is encoded until the ring is full; from
// the fourth save on, each save lets the encoder take one frame and then reuses its slot.
TEST_F(MpegWrite, TheEncoderPullsFramesThreeBehindTheSaves)
{
    const std::string path = TempPath("ring.m1v");
    // Declared before the file and the images, so it is destroyed after them and counts what they
    // leave behind.
    LeakCheck leaks;
    MpgFile mf{};
    double rate = 25;
    ASSERT_EQ(RunFrame([&] { MpgCreate(&mf, path, rate, 5); }).status, 0);
    EXPECT_DOUBLE_EQ(rate, 25);
    // Creating only prepares the record; the output does not appear under its name yet.
    EXPECT_FALSE(std::filesystem::exists(path));
    auto save = [&](int32_t t) {
        Frame img(96, 64, t);
        ASSERT_EQ(RunFrame([&] { MpgImgSave(&mf, &img.q); }).status, 0);
    };
    // Three saves fill the slots in order, and each key is the number of the frame.
    for (int32_t t = 0; t < 3; ++t) save(t);
    EXPECT_EQ(mf.Submitted, 3);
    EXPECT_EQ(mf.RingCount, 3);
    EXPECT_EQ(mf.Ring[0].Key, 0);
    EXPECT_EQ(mf.Ring[2].Key, 2);
    // The fourth save lets the encoder take frame 0; the new frame takes its slot.
    save(3);
    EXPECT_EQ(mf.Submitted, 4);
    EXPECT_EQ(mf.RingHit, 0);
    EXPECT_EQ(mf.Ring[0].Key, 3);
    save(4);
    EXPECT_EQ(mf.Submitted, 5);
    // RingHit is the slot the encoder was last served from: frame 1 came from slot 1, which now
    // holds frame 4.
    EXPECT_EQ(mf.RingHit, 1);
    EXPECT_EQ(mf.Ring[1].Key, 4);
    EXPECT_EQ(mf.Current, 5);
    // A frame no slot holds.
    uint8_t *pixels = nullptr;
    // The slots hold frames 3, 4 and 2 by now, so key 1 is gone. The call gets no file argument
    // and still reports in mf, so it works on the file being encoded. A RingHit of 3, one past the
    // last slot, means that no slot matched.
    EXPECT_TRUE(RunFrame([&] { GetImgPtr_(1, &pixels); }).Failed(ecMovie, 4));
    EXPECT_EQ(mf.RingHit, 3);
    // Frames 2, 3 and 4 are still in the ring here. Closing has to encode them, or ffprobe would
    // count two frames instead of five.
    ASSERT_EQ(RunFrame([&] { MpgClose(&mf); }).status, 0);
    auto v = Ffprobe(path, "v:0");
    EXPECT_EQ(v["codec_name"], "mpeg1video");
    EXPECT_EQ(v["nb_read_frames"], "5");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    EXPECT_GT(MeanPsnr(path, 96, 64, 5), 30.0);
}

// Two frames never fill the three slots, so no save starts the encoder on a frame and the whole
// movie depends on the close.
TEST_F(MpegWrite, TwoFramesAreBothCodedAtClose)
{
    const std::string path = TempPath("two.m1v");
    MpgFile mf{};
    double rate = 30;
    ASSERT_EQ(RunFrame([&] { MpgCreate(&mf, path, rate, 2); }).status, 0);
    for (int32_t t = 0; t < 2; ++t) {
        Frame img(64, 48, t);
        ASSERT_EQ(RunFrame([&] { MpgImgSave(&mf, &img.q); }).status, 0);
    }
    EXPECT_EQ(mf.RingCount, 2);
    EXPECT_EQ(mf.RingHit, 0);
    ASSERT_EQ(RunFrame([&] { MpgClose(&mf); }).status, 0);
    EXPECT_EQ(Ffprobe(path, "v:0")["nb_read_frames"], "2");
}

TEST_F(MpegWrite, FramesArePaddedToMultiplesOfSixteen)
{
    const std::string path = TempPath("odd.m1v");
    MpgFile mf{};
    double rate = 24;
    ASSERT_EQ(RunFrame([&] { MpgCreate(&mf, path, rate, 3); }).status, 0);
    Frame img(100, 50, 0);
    ASSERT_EQ(RunFrame([&] { MpgImgSave(&mf, &img.q); }).status, 0);
    // Each side goes up to the next multiple of 16: 100 becomes 7 * 16 = 112, and 50 becomes 4 *
    // 16 = 64 because 48 would cut the picture.
    EXPECT_EQ(mf.Width, 112);
    EXPECT_EQ(mf.Height, 64);
    // The caller's image is not changed.
    EXPECT_EQ(img.q.Width, 100);
    ASSERT_EQ(RunFrame([&] { MpgClose(&mf); }).status, 0);
    auto v = Ffprobe(path, "v:0");
    // The padded size is also the one in the stream, so a reader sees 112 x 64 and not the size of
    // the image saved.
    EXPECT_EQ(v["width"], "112");
    EXPECT_EQ(v["height"], "64");
    EXPECT_EQ(v["r_frame_rate"], "24/1");
}

// Type 2 stays set for both files, so the switch is what makes the difference: without it the
// module falls back to MPEG-1 and reports no error.
TEST_F(MpegWrite, Mpeg2OnlyWithTheSwitch)
{
    MpgSetType(2);
    const std::string one = TempPath("type2_off.mpg");
    WriteMovie(one, 64, 48, 4, 25);
    EXPECT_EQ(Ffprobe(one, "v:0")["codec_name"], "mpeg1video");
    MpgEnableMPEG2(true);
    const std::string two = TempPath("type2_on.m2v");
    WriteMovie(two, 64, 48, 4, 25);
    EXPECT_EQ(Ffprobe(two, "v:0")["codec_name"], "mpeg2video");
    EXPECT_EQ(Ffprobe(two, "v:0")["nb_read_frames"], "4");
}

TEST_F(MpegWrite, VideoAndSoundBecomeOneSystemStream)
{
    const std::string dir = TempPath("av_out");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/movie.mpg";
    const std::string temp = GetTempFolder();
    // The temporary folder is shared with other programs and earlier runs, so the files are
    // counted before and after instead of expecting none.
    const size_t tempBefore = Leftovers(temp, "mpa-").size();
    {
        LeakCheck leaks;
        MviFile mf{};
        ASSERT_EQ(RunFrame([&] { MviCreate(mf, path, 30, 1, 1); }).status, 0);
        Snd snd;
        for (int32_t t = 0; t < 30; ++t) {
            Frame img(352, 240, t);
            ASSERT_EQ(RunFrame([&] { MviImgSave(mf, &img.q); }).status, 0);
            // 1470 samples are one thirtieth of a second at 44100 Hz, so sound and video stay
            // level and both last one second.
            FillSignal(snd.get(), Pcm(44100, 2, 16), 1470);
            ASSERT_EQ(RunFrame([&] { MviSndSave(mf, snd.get()); }).status, 0);
            if (t == 0) {
                // The video went to the output, the sound to a temporary file.
                const auto *rec = static_cast<const MpgFile *>(mf.Rec);
                // The image was saved before the sound, so the video could take the output's own
                // name. The final file is put together from both parts at the close.
                EXPECT_STREQ(rec->VideoName, path.c_str());
                // The thread id in the name keeps the temporary files of encoders in different
                // threads apart.
                const std::string expected = temp + "mpa-" + std::to_string(platform::mpeg::CurrentThreadId());
                EXPECT_EQ(std::string(rec->AudioName).rfind(expected, 0), 0u) << rec->AudioName;
                EXPECT_EQ(std::string(rec->AudioName).substr(std::strlen(rec->AudioName) - 4), ".$$$");
                // Being written, it stands under the file layer's hidden
                // temporary name beside its own.
                EXPECT_GE(Leftovers(temp, ".mpa-").size(), 1u);
            }
        }
        EXPECT_EQ(MviCurSample(mf), 30 * 1470);
        ASSERT_EQ(RunFrame([&] { MviClose(mf); }).status, 0);
    }
    // Checked outside the block, after the close has multiplexed the parts and removed them.
    EXPECT_EQ(Leftovers(temp, "mpa-").size(), tempBefore);
    EXPECT_TRUE(Leftovers(dir, "mplex-").empty());
    auto v = Ffprobe(path, "v:0");
    EXPECT_EQ(v["format_name"], "mpeg");
    EXPECT_EQ(v["nb_streams"], "2");
    EXPECT_EQ(v["codec_name"], "mpeg1video");
    EXPECT_EQ(v["width"], "352");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(v["nb_read_frames"], "30");
    auto a = Ffprobe(path, "a:0");
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    // At the default 1,152,000 bits per second.
    EXPECT_GE(MeanPsnr(path, 352, 240, 30), 30.0);
    // The sound decodes to the signal written (the same piece after every
    // frame), behind the coder's delay.
    Snd piece;
    FillSignal(piece.get(), Pcm(44100, 2, 16), 1470);
    std::vector<int32_t> mine;
    for (int32_t t = 0; t < 30; ++t) {
        const std::vector<int32_t> s = Samples(piece.Data(), 16);
        mine.insert(mine.end(), s.begin(), s.end());
    }
    // The samples are interleaved stereo, so mine has 2 * 44100 values. The size check comes first
    // because the search below needs enough sound to compare.
    const std::vector<int32_t> theirs = FfmpegSamples(path);
    ASSERT_GT(theirs.size(), mine.size() / 2);
    double best = 0;
    // The coder's delay is not known here, so each one up to 1199 sample frames is tried and the
    // best match kept. A step is two values, one per channel; a step of one would compare left
    // with right.
    for (size_t delay = 0; delay < 1200; ++delay) {
        if (theirs.size() < 2 * delay + 2000) break;
        best = std::max(best, SnrDb(mine, std::vector<int32_t>(theirs.begin() + 2 * delay, theirs.end()), 4000));
    }
    EXPECT_GT(best, 15.0);
}

// Here the sound takes the output's name first and the video has to wait in a temporary file, the
// reverse of the test above. 1764 samples are one frame at 25 per second.
TEST_F(MpegWrite, SoundFirstPutsTheVideoInATemporaryFile)
{
    MpgEnableMPEG2(true);
    MpgSetType(2);
    const std::string path = TempPath("sound_first.mpg");
    WriteMovie(path, 64, 48, 12, 25, 1764, true);
    auto v = Ffprobe(path, "v:0");
    EXPECT_EQ(v["codec_name"], "mpeg2video");
    EXPECT_EQ(v["nb_read_frames"], "12");
    EXPECT_EQ(Ffprobe(path, "a:0")["codec_name"], "mp2");
    // And the library reads it back.
    UniFileInfo info{};
    ASSERT_EQ(RunFrame([&] { UniInfo(path, info, 1, false); }).status, 0);
    EXPECT_EQ(info.FrameCount, 12);
    EXPECT_TRUE(info.HasAudio);
    EXPECT_STREQ(info.VideoCodec, "MPEG-2");
}

TEST_F(MpegWrite, SoundAloneIsALayerTwoFile)
{
    // The expected values are text, because Ffprobe returns its fields as strings.
    struct SoundCase {
        int32_t rate, channels;
        const char *rateOut, *channelsOut;
    };
    // Layer II as written here takes 32000, 44100 and 48000 Hz with one or two channels: those
    // formats pass unchanged, six channels are mixed to two and 96000 Hz is brought down to 48000.
    for (const SoundCase &c : {SoundCase{44100, 2, "44100", "2"}, SoundCase{32000, 1, "32000", "1"},
                               SoundCase{48000, 6, "48000", "2"}, SoundCase{96000, 2, "48000", "2"}}) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
        const std::string path =
            TempPath("alone_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + ".mp2");
        LeakCheck leaks;
        MpgFile mf{};
        double rate = 30;
        // No frames announced: the sound is written all the same.
        ASSERT_EQ(RunFrame([&] { MpgCreate(&mf, path, rate, 0); }).status, 0);
        Snd snd;
        for (int k = 0; k < 4; ++k) {
            FillSignal(snd.get(), Pcm(c.rate, c.channels, 16), 5000);
            ASSERT_EQ(RunFrame([&] { MpgSndSave(&mf, snd.get()); }).status, 0);
        }
        // The sound must not cause a video stream to be set up, which the single stream counted by
        // ffprobe confirms in the file.
        EXPECT_FALSE(mf.VideoCreated);
        ASSERT_EQ(RunFrame([&] { MpgClose(&mf); }).status, 0);
        auto a = Ffprobe(path, "a:0");
        EXPECT_EQ(a["codec_name"], "mp2");
        EXPECT_EQ(a["bit_rate"], "160000");
        EXPECT_EQ(a["sample_rate"], c.rateOut);
        EXPECT_EQ(a["channels"], c.channelsOut);
        EXPECT_EQ(a["nb_streams"], "1");
    }
}

TEST_F(MpegWrite, SaveOptionsReachTheWriterAtTheFirstFrame)
{
    MpgEnableMPEG2(true);
    FFSaveOpts opts{};
    FFSaveReset(opts);
    FFSaveSetFormat(opts, fidMPG);
    FFSaveSetCodec(opts, 2);
    FFSaveSetDataRate(opts, 250);  // kilobytes per second
    FFSavePrepare(opts, 64, 48, 24);
    const std::string path = TempPath("handed_over.mpg");
    UniFile uf{};
    Frame img(64, 48, 0);
    // The calls run in one frame, so the first that fails gives the status. The options are set
    // before the first UniImgSave, which is when the writer takes them.
    ASSERT_EQ(RunFrame([&] {
                  UniCreate(uf, path);
                  UniSetSaveOptions(uf, opts);
                  UniSetFrameRate(uf, 25);
                  UniImgSave(uf, &img.q);
                  UniImgSave(uf, &img.q);
                  UniClose(uf);
              }).status,
              0);
    EXPECT_EQ(MpgGetSettings().OutputType, 2);
    // 250 kilobytes per second are 2000 kilobits, held as 2000 * 1024 = 2,048,000 bits per second.
    EXPECT_DOUBLE_EQ(MpgGetSettings().DataRate, 2000.0 * 1024);
    EXPECT_EQ(Ffprobe(path, "v:0")["codec_name"], "mpeg2video");
}

TEST_F(MpegWrite, AFailedMultiplexLeavesNothingOfItsOwn)
{
    const std::string dir = TempPath("mplex_fail");
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out.mpg", video = dir + "/v.m1v", audio = dir + "/a.mp2";
    WriteBytes(out, "old");
    // A run of one repeated byte contains neither an MPEG start code nor an audio sync word, so
    // the multiplexer finds nothing to read in either input.
    WriteBytes(video, std::string(4000, '\x55'));
    WriteBytes(audio, std::string(4000, '\x33'));
    LeakCheck leaks;
    EXPECT_TRUE(RunFrame([&] { MpgMultiPlex(out, video, audio, true, false); }).Failed(ecMovie, 8));
    EXPECT_EQ(ReadFile(out), "old") << "an older output of the name stays as it was";
    // The inputs count as temporary files of the module, so they are removed even when the
    // multiplexing fails.
    EXPECT_FALSE(std::filesystem::exists(video));
    EXPECT_FALSE(std::filesystem::exists(audio));
    EXPECT_TRUE(Leftovers(dir, "mplex-").empty());
}

TEST_F(MpegWrite, ASaveIntoAFileOpenForReadingIsSkipped)
{
    const std::string path = TempPath("read_only.m1v");
    WriteMovie(path, 64, 48, 3, 25);
    const auto size = std::filesystem::file_size(path);
    MpgFile mf{};
    ASSERT_EQ(RunFrame([&] { MpgOpen(&mf, path); }).status, 0);
    Frame img(64, 48, 0);
    Snd snd;
    FillSignal(snd.get(), Pcm(44100, 2, 16), 100);
    // The save reports success although it writes nothing. The unchanged size after the close is
    // what shows that it was skipped.
    EXPECT_EQ(RunFrame([&] { MpgImgSave(&mf, &img.q); }).status, 0);
    EXPECT_EQ(RunFrame([&] { MpgSndSave(&mf, snd.get()); }).status, 0);
    ASSERT_EQ(RunFrame([&] { MpgClose(&mf); }).status, 0);
    EXPECT_EQ(std::filesystem::file_size(path), size);
}

}  // namespace
}  // namespace rix::test
