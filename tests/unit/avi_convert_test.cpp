// AVI files through the exports: a conversion of still frames and a sound
// file into one AVI with the compressor, its settings and custom
// information the host chose; the file described, its custom text read back
// by the export, and the result as FFmpeg sees it.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "engine/still_dispatch.h"
#include "formats/avi.h"
#include "formats/wav.h"
#include "rix.h"

namespace rix::test {
namespace {

// Both callbacks below take only the record and a block number, so the test's files reach them
// through this struct and the pointer to it.
struct AviHost {
    std::vector<std::string> frames;
    std::string sound;
};
// Set by SetUp to the fixture's own host_ and cleared by TearDown. The callbacks use it without a
// null check, so a conversion may run only between those two.
AviHost *gAviHost = nullptr;

// Blocks count from zero. With ten frames, blocks 0 to 9 name a file each and block 10 ends the
// stream, since 10 is no longer below the size of the list.
void RIXAPI FrameSource(RixRec *rec, int32_t block)
{
    if (block < static_cast<int32_t>(gAviHost->frames.size()))
        RixSrcSetFile(rec, gAviHost->frames[static_cast<size_t>(block)].c_str());
    else
        RixSrcFinished(rec);
}

// The sound is one file, so block 0 names it and the next request ends the stream.
void RIXAPI SoundSource(RixRec *rec, int32_t block)
{
    if (block == 0)
        RixSrcSetFile(rec, gAviHost->sound.c_str());
    else
        RixSrcFinished(rec);
}

class AviConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorScope::Reset();
        // Taken before the test picks a compressor, so that TearDown can put it back and the
        // choice does not reach later tests.
        AviCodecGetCurrent(saved_);
        gAviHost = &host_;
        for (int i = 0; i < 10; ++i) {
            const std::string name = TempPath("conv_frame" + std::to_string(i) + ".bmp");
            // The image is written to disk and freed in the same pass. The host list keeps only
            // the name, as the conversion takes files.
            Qimg img{};
            MakeFrame(&img, 64, 48, 24, i);
            ASSERT_EQ(Try([&] { ImgSave(name, &img, fidBMP); }), NoError);
            ImgFree(&img);
            host_.frames.push_back(name);
        }
        host_.sound = TempPath("conv_tone.wav");
        WavFile wf{};
        Snd snd;
        // 22050 sample frames at 22050 Hz make one second, the length of ten pictures at the 10
        // frames per second the first test sets.
        FillSignal(snd.get(), Pcm(22050, 2, 16), 22050);
        ASSERT_EQ(Try([&] {
                      WAVCreate(&wf, host_.sound);
                      WAVSave(&wf, snd.get());
                      WAVClose(&wf);
                  }),
                  NoError);
    }
    void TearDown() override
    {
        gAviHost = nullptr;
        AviCodecSetCurrent(saved_);
    }
    AviHost host_;
    AviCodecRec saved_{};
};

TEST_F(AviConvert, FramesAndSoundBecomeOneAviWithTheHostsCompressorAndCustomText)
{
    const std::string out = TempPath("converted.avi");
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    RixSetOutputFile(rec, out.c_str(), out.c_str());
    ASSERT_EQ(RixGetFileFmtID(out.c_str()), RIX_FMT_AVI);
    RixSetCodec(rec, RIX_FMT_AVI, FourCC('M', 'J', 'P', 'G'));
    RixSetQuality(rec, RIX_FMT_AVI, 90);
    RixSetFrameRate(rec, 10);
    RixSetAudioFormat(rec, 22050, 2, 16);
    RixAviAddCustomInfo(rec, "ICMT", "made by the conversion test");
    RixAviAddCustomInfo(rec, "IART", "rix");
    RixAssignVideoSource(rec, FrameSource);
    RixAssignAudioSource(rec, SoundSource);
    ASSERT_EQ(RixConvert(rec), RIX_ST_OK);
    RixFree(rec);

    RixFileInfo info{};
    RixGetFileInfo(out.c_str(), &info, RIX_FALSE);
    EXPECT_STREQ(info.VideoCodec, "(MJPG) Motion JPEG");
    EXPECT_EQ(info.FrameCount, 10);
    EXPECT_DOUBLE_EQ(info.FrameRate, 10.0);
    EXPECT_EQ(info.HasAudio, RIX_TRUE);
    EXPECT_STREQ(info.AudioCodec, "(#1) PCM, uncompressed");
    // The full second would be 22050 sample frames. The bound lets up to 50 of them be missing.
    EXPECT_GE(info.SampleCount, 22000);

    char text[64];
    // 27 is the length of the text without its closing zero.
    EXPECT_EQ(RixAviGetCustomInfo(out.c_str(), "ICMT", text, sizeof text), 27);
    EXPECT_STREQ(text, "made by the conversion test");
    // Cut to the host's buffer, zero included.
    char small[5];
    // The result is still the full length of 27, though only four characters and the zero fit. A
    // host can tell from this that its buffer was too small.
    EXPECT_EQ(RixAviGetCustomInfo(out.c_str(), "ICMT", small, sizeof small), 27);
    EXPECT_STREQ(small, "made");
    // A missing key and a missing file both return 0, so only the status read afterwards tells
    // them apart: OK for the key, an error for the file.
    EXPECT_EQ(RixAviGetCustomInfo(out.c_str(), "INAM", text, sizeof text), 0);
    RixErrorRec e{};
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, RIX_ST_OK) << "a key that is not there is no error";
    EXPECT_EQ(RixAviGetCustomInfo(TempPath("missing.avi").c_str(), "ICMT", text, sizeof text), 0);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, RIX_ST_ERROR);

    // The skip stands after the checks that need no tool, so those run on machines without FFmpeg
    // too.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mjpeg");
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(ProbeTag(out, "comment"), "made by the conversion test");
    EXPECT_EQ(Probe(out, "v:0", "nb_read_frames", true), "10");
}

TEST_F(AviConvert, TheDefaultCompressorIsCinepak)
{
    const std::string out = TempPath("default.avi");
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    RixSetOutputFile(rec, out.c_str(), "");
    // No codec and no sound source are set here. That is why the result is expected to have no
    // audio.
    RixAssignVideoSource(rec, FrameSource);
    ASSERT_EQ(RixConvert(rec), RIX_ST_OK);
    RixFree(rec);
    RixFileInfo info{};
    RixGetFileInfo(out.c_str(), &info, RIX_FALSE);
    EXPECT_STREQ(info.VideoCodec, "(cvid) Cinepak Codec");
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.HasAudio, RIX_FALSE);
}

}  // namespace
}  // namespace rix::test
