// AVI files as FFmpeg writes them read by the module: every video and sound
// coding the drivers and the audio compression manager decode, DV through
// the DV reader, files with only video or only sound, palette changes; the
// frames and samples are compared with what FFmpeg decodes of the same file.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "formats/avi.h"

namespace rix::test {
namespace {

// Each test has FFmpeg make a small file from its generated sources, opens it through the module
// and has FFmpeg decode the same file as the reference. The parameterized test takes its commands
// and expected values from the rows at the end of the suite, where a null coding leaves that
// stream out and turns its checks into checks that it is absent. The single tests cover what a row
// can't express: loading frames out of order, a patched stream type, palettes that change between
// frames and sound that can't be decoded. Without the tools, the tests are skipped.
struct ReadCase {
    const char *name;
    const char *video;  // ffmpeg arguments of the video coding, or null for none
    const char *audio;  // ffmpeg arguments of the sound coding, or null for none
    int32_t w, h;
    const char *rate;
    double minPsnr;     // against FFmpeg's frames; 100: exactly them
    int32_t tolerance;  // largest sample difference against FFmpeg's samples
    const char *codec;  // the start of VideoCodec
    uint16_t tag;       // the stored sound format
};

// The error state is cleared before each row, so that an error left by one coding isn't seen by
// the next.
class AviFromFfmpeg : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override { ErrorScope::Reset(); }
};

TEST_P(AviFromFfmpeg, ReadsTheFramesAndSamplesFfmpegDecodes)
{
    const ReadCase &c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const std::string path = TempPath(std::string("ff_") + c.name + ".avi");
    std::string cmd = "ffmpeg -v error -y";
    // The video source is the first input and the sound source the second; a null coding drops its
    // input. Output options must come after all inputs, which is why video and audio are each
    // tested twice.
    if (c.video)
        cmd += std::string(" -f lavfi -i testsrc=size=") + std::to_string(c.w) + "x" + std::to_string(c.h) +
               ":rate=" + c.rate;
    if (c.audio) cmd += " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1";
    if (c.video) cmd += std::string(" -frames:v 6 ") + c.video;
    if (c.audio) cmd += std::string(" ") + c.audio;
    // The sound source lasts one second but six frames at 25 a second only 0.24 s, so -shortest
    // ends the file near the end of the video.
    cmd += " -shortest '" + path + "'";
    ASSERT_TRUE(RunTool(cmd)) << cmd;

    // Created after FFmpeg has written the file and before the first call into the module, so its
    // span takes in all of the module's work.
    LeakCheck leaks;
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(path, info); }), NoError);
    if (c.video) {
        EXPECT_EQ(info.Width, c.w);
        EXPECT_EQ(info.Height, c.h);
        // The flags of FmtInfo are -1 for true and 0 for false, so they are compared with these
        // values.
        EXPECT_EQ(info.HasVideo, -1);
        EXPECT_EQ(info.VideoReadable, -1);
        // rfind with position 0 can match only at the start, so this tests a prefix: "(cvid)
        // Cinepak" may be followed by more text.
        EXPECT_EQ(std::string(info.VideoCodec).rfind(c.codec, 0), 0u) << info.VideoCodec;
        const AviRead r = ReadAll(path);
        ASSERT_EQ(r.error, NoError);
        const std::vector<Picture> theirs = ToolFrames(path, c.w, c.h);
        // ToolFrames gives an empty list when FFmpeg fails, and without this check two empty lists
        // would pass as equal.
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(r.frames.size(), theirs.size());
        EXPECT_EQ(info.FrameCount, static_cast<int32_t>(theirs.size()));
        for (size_t i = 0; i < theirs.size(); ++i) {
            // A row with 100 asks for identical bytes. The 45 dB of the lossy codings allows a
            // mean squared error of about 2, as 255 * 255 / 10^4.5 = 2.06, which leaves room for
            // differences in rounding between decoders.
            if (c.minPsnr >= 100)
                EXPECT_EQ(r.frames[i].bgr, theirs[i].bgr) << "frame " << i;
            else
                EXPECT_GE(Psnr(r.frames[i], theirs[i]), c.minPsnr) << "frame " << i;
        }
    } else {
        EXPECT_EQ(info.HasVideo, 0);
    }
    if (c.audio) {
        EXPECT_EQ(info.HasAudio, -1);
        EXPECT_EQ(info.AudioReadable, -1);
        // This is the format stored in the file, for example 0x11 for IMA ADPCM, while ReadSound
        // reports the decoded one in out.
        EXPECT_EQ(uint16_t{info.WaveFmt.wFormatTag}, c.tag);
        RixWaveFormat out{};
        ErrorCode e{};
        const std::string mine = ReadSound(path, &out, &e);
        EXPECT_EQ(e, NoError);
        const int32_t bits = out.wBitsPerSample;
        // FFmpeg is asked for the sample width the module chose, so both sides are compared
        // without a conversion in between.
        const char *f = bits == 8 ? "u8" : "s16le";
        const std::string raw = path + "." + f;
        ASSERT_TRUE(
            RunTool("ffmpeg -v error -y -i '" + path + "' -vn -f " + f + " -acodec pcm_" + f + " '" + raw + "'"));
        const std::vector<int32_t> a = Samples(mine, bits), b = Samples(ReadFile(raw), bits);
        // An empty reference would leave nothing to compare.
        ASSERT_FALSE(b.empty());
        // Block codings may end within their last block on one side.
        EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1200.0);
        EXPECT_LE(MaxAbsDiff(a, b), c.tolerance);
    } else {
        EXPECT_EQ(info.HasAudio, 0);
    }
}

// A row reads: name, video and audio arguments, size, rate, least PSNR, sample tolerance, start of
// the codec text, sound tag. The width of 33 in "bgr24" gives rows of 99 bytes, which are padded
// to 100 in the file. The names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codings, AviFromFfmpeg,
    ::testing::Values(
        ReadCase{"bgr24", "-c:v rawvideo -pix_fmt bgr24", nullptr, 33, 18, "25", 100, 0, "Full frames", 0},
        ReadCase{"pal8", "-c:v rawvideo -pix_fmt pal8", nullptr, 32, 24, "25", 100, 0, "Full frames", 0},
        ReadCase{"rgb555", "-c:v rawvideo -pix_fmt rgb555le", nullptr, 30, 20, "25", 100, 0, "Full frames", 0},
        ReadCase{"cinepak", "-c:v cinepak", nullptr, 64, 48, "25", 100, 0, "(cvid) Cinepak", 0},
        ReadCase{"msvideo1", "-c:v msvideo1", nullptr, 64, 48, "25", 100, 0, "(MSVC) Microsoft Video 1", 0},
        ReadCase{"mjpeg", "-c:v mjpeg -q:v 3", nullptr, 64, 48, "25", 45, 0, "(MJPG) Motion JPEG", 0},
        ReadCase{"huffyuv", "-c:v huffyuv", nullptr, 64, 48, "25", 100, 0, "(HFYU) Huffyuv", 0},
        ReadCase{"ffv1", "-c:v ffv1", nullptr, 64, 48, "25", 100, 0, "(FFV1) FFV1", 0},
        ReadCase{"mpeg4", "-c:v mpeg4 -q:v 4", nullptr, 64, 48, "25", 45, 0, "(FMP4) MPEG-4", 0},
        ReadCase{"mpeg4_bframes", "-c:v mpeg4 -q:v 4 -bf 2", nullptr, 64, 48, "25", 45, 0, "(FMP4) MPEG-4", 0},
        ReadCase{"xvid", "-c:v mpeg4 -q:v 4 -vtag XVID", nullptr, 64, 48, "25", 45, 0, "(XVID) MPEG-4", 0},
        ReadCase{"dv_pal", "-c:v dvvideo -pix_fmt yuv420p", nullptr, 720, 576, "25", 45, 0, "(dvsd) DV", 0},
        ReadCase{"dv_ntsc", "-c:v dvvideo -pix_fmt yuv411p", nullptr, 720, 480, "30000/1001", 45, 0, "(dvsd) DV", 0},
        ReadCase{"s16le", "-c:v rawvideo -pix_fmt bgr24", "-c:a pcm_s16le", 32, 24, "25", 100, 0, "Full frames", 1},
        ReadCase{"u8", "-c:v rawvideo -pix_fmt bgr24", "-c:a pcm_u8", 32, 24, "25", 100, 0, "Full frames", 1},
        ReadCase{"ima_adpcm", "-c:v rawvideo -pix_fmt bgr24", "-c:a adpcm_ima_wav", 32, 24, "25", 100, 0, "Full frames",
                 0x11},
        ReadCase{"ms_adpcm", "-c:v rawvideo -pix_fmt bgr24", "-c:a adpcm_ms", 32, 24, "25", 100, 0, "Full frames", 2},
        ReadCase{"mulaw", "-c:v rawvideo -pix_fmt bgr24", "-c:a pcm_mulaw", 32, 24, "25", 100, 0, "Full frames", 7},
        ReadCase{"mp2", "-c:v rawvideo -pix_fmt bgr24", "-c:a mp2 -b:a 64k", 32, 24, "25", 100, 2, "Full frames", 0x50},
        ReadCase{"audio_only", nullptr, "-c:a pcm_s16le", 0, 0, "25", 100, 0, "", 1}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(AviRead, DvFramesComeThroughTheReaderAndKeepTheirName)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    ErrorScope errors;
    const std::string path = TempPath("dv_random.avi");
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 12 -c:v dvvideo "
                        "-pix_fmt yuv420p '" +
                        path + "'"));
    LeakCheck leaks;
    AviFile af{};
    ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
    // Shows that the frames really come through the reader; the picture checks alone would not
    // tell which path was taken.
    EXPECT_TRUE(af.ReaderFlag);
    EXPECT_EQ(af.Frames, 12);
    EXPECT_DOUBLE_EQ(af.FrameRate, 25.0);
    const std::vector<Picture> theirs = ToolFrames(path, 720, 576);
    ASSERT_EQ(theirs.size(), 12u);
    Qimg img{};
    // Frame 10, then frame 3: no decoding of the frames between.
    for (int32_t n : {10, 3, 4}) {
        ASSERT_EQ(Try([&] { AviImgLoad(&af, &img, n, 0); }), NoError);
        // AviImgLoad counts frames from 1 and the list from 0, so frame 10 is compared with
        // theirs[9].
        EXPECT_GE(Psnr(PictureOf(img), theirs[static_cast<size_t>(n - 1)]), 45.0) << n;
    }
    ImgFree(&img);
    AviClose(&af);
    // DV with its sound in the same stream ("iavs", type 1).
    std::string bytes = ReadFile(path);
    const size_t strh = bytes.find("strh");
    ASSERT_NE(strh, std::string::npos);
    // The stream type is the first field of the header data, 8 bytes after the chunk name. "iavs"
    // is as long as the type it replaces, so nothing moves.
    bytes.replace(strh + 8, 4, "iavs");
    const std::string type1 = TempPath("dv_type1.avi");
    WriteBytes(type1, bytes);
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(type1, info); }), NoError);
    EXPECT_STREQ(info.VideoCodec, "(dvsd) DV video");
    EXPECT_EQ(info.VideoReadable, -1);
    const AviRead r = ReadAll(type1);
    ASSERT_EQ(r.error, NoError);
    ASSERT_EQ(r.frames.size(), 12u);
    // The sixth frame stands for the rest; the count above has shown that all 12 were read.
    EXPECT_GE(Psnr(r.frames[5], theirs[5]), 45.0);
}

TEST(AviRead, PaletteChangesApplyToTheFramesAfterThem)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    ErrorScope errors;
    const std::string path = TempPath("palette_changes.avi");
    // palettegen with stats_mode=single makes a palette for each frame and paletteuse with new=1
    // applies each one to its own frame, so the file has to carry palette changes between the
    // frames.
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=s=32x24:r=5 -frames:v 4 -vf "
                        "\"split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1\" -c:v rawvideo "
                        "-pix_fmt pal8 '" +
                        path + "'"));
    const AviRead r = ReadAll(path);
    ASSERT_EQ(r.error, NoError);
    // The frames must stay 8-bit, since the test is about palettes and not about pixels already
    // widened to 24 bits.
    EXPECT_EQ(r.bits, 8);
    const std::vector<Picture> theirs = ToolFrames(path, 32, 24);
    ASSERT_EQ(r.frames.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(r.frames[i].bgr, theirs[i].bgr) << i;
    // Loaded out of order, a frame has the palette in force at it.
    AviFile af{};
    ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
    Qimg img{};
    // Going from 4 back to 2 fails if the palette of frame 4 stays in force, and going from 2 to 3
    // checks a step forward after such a jump.
    for (int32_t n : {4, 2, 3, 1}) {
        ASSERT_EQ(Try([&] { AviImgLoad(&af, &img, n, 0); }), NoError);
        EXPECT_EQ(PictureOf(img).bgr, theirs[static_cast<size_t>(n - 1)].bgr) << n;
    }
    ImgFree(&img);
    AviClose(&af);
}

TEST(AviRead, AnAudioCodecWithoutDecoderLeavesTheVideo)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    ErrorScope errors;
    const std::string path = TempPath("no_decoder.avi");
    // Vorbis in AVI: the compression manager has no decoder for it.
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i "
                        "sine=sample_rate=22050:duration=1 -frames:v 5 -c:v rawvideo -pix_fmt bgr24 -c:a flac '" +
                        path + "'"));
    LeakCheck leaks;
    AviFile af{};
    ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
    // Sound that can't be decoded is a warning and not an error: the open succeeds and the video
    // stays usable.
    EXPECT_EQ(LastWarning(), ErrCode(AviErr::AudioInvalid));
    EXPECT_EQ(af.AudioStream, nullptr);
    EXPECT_EQ(af.Frames, 5);
    Snd snd;
    // With no audio stream open, a request for samples has to end in the module's own error.
    EXPECT_EQ(Try([&] { AviSndLoad(&af, snd.get(), 0, 0, 100); }), ErrCode(AviErr::ReadAudio));
    AviClose(&af);
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(path, info); }), NoError);
    // HasAudio tells that the file holds a sound stream and AudioReadable that it can be decoded,
    // so the two differ here.
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.AudioReadable, 0);
    EXPECT_EQ(info.VideoReadable, -1);
}

}  // namespace
}  // namespace rix::test
