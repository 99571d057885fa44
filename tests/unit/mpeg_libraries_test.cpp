// The MPEG libraries on their own: files made by ffmpeg are described and
// decoded to ffmpeg's own frames and samples, in order and after seeks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "mpeg_test_support.h"
#include "platform/mpeg/audio_decoder.h"
#include "platform/mpeg/video_decoder.h"

namespace rix::test {
namespace {

namespace vdec = platform::mpegvdec;
namespace adec = platform::mpegadec;

// One file to generate and what GetMPEGInfo must say of it. The frame count is not listed here, as
// the tests take it from ffmpeg's own decode.
struct VideoCase {
    const char *name;
    const char *ext;
    const char *make;  // ffmpeg arguments before the output name
    int32_t width, height;
    bool mpeg2;
    bool audio;
};

// GoogleTest builds the test's name from this, so each name must be unique in its table and hold
// only letters, digits and underscores. The fixture puts the same name into the temporary file's
// name.
std::string CaseName(const ::testing::TestParamInfo<VideoCase> &info)
{
    return info.param.name;
}

// Most lengths are no multiple of the group size, so the last group is cut short: 37 frames at -g
// 12 are three groups and one frame. In M2vOddSize neither side is a multiple of 16. Whole
// macroblocks cover 112x64 there, and the decoder has to give back only the 100x50 that is shown.
const VideoCase VideoCases[] = {
    {"M1vIpb", ".m1v", "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 37 -c:v mpeg1video -g 12 -bf 2 -q:v 4", 96, 64,
     false, false},
    {"M1vIntra", ".m1v", "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 20 -c:v mpeg1video -g 1 -q:v 4", 96, 64,
     false, false},
    {"M1vClosedGop", ".m1v",
     "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 30 -c:v mpeg1video -g 9 -bf 2 -flags +cgop -sc_threshold "
     "1000000000 -q:v 4",
     96, 64, false, false},
    {"M2vProgressive", ".m2v", "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 37 -c:v mpeg2video -g 12 -bf 2 -q:v 4",
     96, 64, true, false},
    {"M2vInterlaced", ".m2v",
     "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 30 -c:v mpeg2video -flags +ildct+ilme -top 1 -g 10 -bf 2 -q:v "
     "4",
     96, 64, true, false},
    {"M2vOddSize", ".m2v", "-f lavfi -i testsrc=size=100x50:rate=30 -frames:v 20 -c:v mpeg2video -g 6 -bf 1 -q:v 4",
     100, 50, true, false},
    {"Mpeg1System", ".mpg",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.48 -c:v mpeg1video "
     "-g 12 -bf 2 -q:v 4 -c:a mp2 -f mpeg",
     96, 64, false, true},
    {"Mpeg2Program", ".mpg",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.48 -map 0:v -map "
     "1:a -map 1:a -c:v mpeg2video -g 12 -bf 2 -q:v 4 -c:a:0 ac3 -c:a:1 mp2 -f vob",
     96, 64, true, true},
    // As the field has them: a VideoCD stream with its padding packets, a
    // DVD program stream with navigation packets.
    {"VideoCd", ".mpg",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.2 -target pal-vcd "
     "-s 96x64",
     96, 64, false, true},
    {"DvdNavigation", ".vob",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:v mpeg2video "
     "-g 12 -bf 2 -c:a mp2 -f dvd",
     96, 64, true, true},
};

// Each test gets its own freshly made file and ffmpeg's decode of it. ref_ counts from 0 and the
// library's frames from 1, so frame n is ref_[n - 1].
class MpegVideoFromFfmpeg : public ::testing::TestWithParam<VideoCase> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies may rely on
    // path_ and a non-empty ref_.
    void SetUp() override
    {
        if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
        const VideoCase &c = GetParam();
        path_ = TempPath(std::string("lib_") + c.name + c.ext);
        ASSERT_TRUE(Ffmpeg(std::string(c.make) + " '" + path_ + "'")) << c.make;
        ref_ = FfmpegFrames(path_, c.width, c.height);
        ASSERT_FALSE(ref_.empty());
    }
    std::string path_;
    std::vector<std::string> ref_;
};

TEST_P(MpegVideoFromFfmpeg, DescribesTheStream)
{
    const VideoCase &c = GetParam();
    // The two flags start at -1, which is neither of the expected values, so an output that was
    // never written fails the test.
    int32_t w = 0, h = 0, frames = 0, code = 0, rate = 0, mpeg2 = -1, audio = -1;
    ASSERT_NE(vdec::GetMPEGInfo(path_.c_str(), &w, &h, &frames, &code, &rate, &mpeg2, &audio), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(frames, static_cast<int32_t>(ref_.size()));
    EXPECT_EQ(mpeg2, c.mpeg2 ? 1 : 0);
    EXPECT_EQ(audio, c.audio ? 1 : 0);
    // The encoder decides the real rate, so only a lower bound is checked.
    EXPECT_GT(rate, 8192);
}

TEST_P(MpegVideoFromFfmpeg, DecodesFfmpegsFramesInOrderAndAfterSeeks)
{
    const VideoCase &c = GetParam();
    // Taken before the stream is opened and compared after CloseMPEG: a block or file handle left
    // behind shows as a difference.
    const int32_t blocks = MemCount(), files = FCount();
    vdec::MPEGStream s{};
    ASSERT_NE(vdec::OpenMPEG(&s, path_.c_str(), 0), 0);
    // Three bytes a pixel with no gap between rows, the layout of the reference frames: 96 * 64 *
    // 3 = 18432 bytes.
    std::string px(static_cast<size_t>(c.width) * c.height * 3, '\0');
    auto *pixels = reinterpret_cast<uint8_t *>(px.data());
    // Fatal checks, because once one frame is missed all the later ones would be compared with the
    // wrong reference.
    for (size_t i = 0; i < ref_.size(); ++i) {
        ASSERT_NE(vdec::GetMPEGFrame(&s, pixels), 0) << "frame " << i;
        ASSERT_EQ(MaxByteDiff(px, ref_[i]), 0) << "frame " << i;
    }
    // Reading past the last frame returns 0. The stream has to stay usable after it, as the seeks
    // below go on with the same s.
    EXPECT_EQ(vdec::GetMPEGFrame(&s, pixels), 0);
    // A fixed seed repeats the same seeks on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(1, static_cast<int32_t>(ref_.size()));
    for (int k = 0; k < 40; ++k) {
        const int32_t n = pick(rng);
        // A seek only sets the position. The next read must give frame n itself, and the one after
        // it frame n + 1, which is ref_[n]. The second read shows that decoding goes on properly
        // from the new place.
        ASSERT_NE(vdec::SeekMPEG(&s, n), 0);
        ASSERT_NE(vdec::GetMPEGFrame(&s, pixels), 0) << "frame " << n;
        ASSERT_EQ(MaxByteDiff(px, ref_[static_cast<size_t>(n - 1)]), 0) << "seek to " << n;
        // The last frame has no successor to compare with.
        if (n < static_cast<int32_t>(ref_.size())) {
            ASSERT_NE(vdec::GetMPEGFrame(&s, pixels), 0);
            ASSERT_EQ(MaxByteDiff(px, ref_[static_cast<size_t>(n)]), 0) << "after seek to " << n;
        }
    }
    // Frame numbers run from 1 to the frame count; the numbers just outside at both ends are
    // refused.
    EXPECT_EQ(vdec::SeekMPEG(&s, 0), 0);
    EXPECT_EQ(vdec::SeekMPEG(&s, static_cast<int32_t>(ref_.size()) + 1), 0);
    vdec::CloseMPEG(&s);
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(FCount(), files);
}

INSTANTIATE_TEST_SUITE_P(Files, MpegVideoFromFfmpeg, ::testing::ValuesIn(VideoCases), CaseName);

// Clips joined end to end, the first closed by a sequence end code, as
// editors and capture tools leave them.
TEST(MpegVideoJoined, DecodesBothClipsAsFfmpegDoes)
{
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const std::string a = TempPath("joined_a.m1v"), b = TempPath("joined_b.m1v"), path = TempPath("joined.m1v");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 13 -c:v mpeg1video -g 6 -bf 2 '" + a + "'"));
    // A different picture source from the first clip, so a frame taken from the wrong clip cannot
    // pass for the right one.
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i mandelbrot=size=96x64:rate=25 -frames:v 11 -c:v mpeg1video -g 5 -bf 2 '" + b + "'"));
    // The length 4 is needed: the code begins with zero bytes, and without it the string would end
    // before the first of them.
    WriteBytes(path, ReadFile(a) + std::string("\0\0\1\xB7", 4) + ReadFile(b));
    const std::vector<std::string> ref = FfmpegFrames(path, 96, 64);
    // 13 frames and 11 frames. The seeks below index up to ref[23], so this has to be fatal.
    ASSERT_EQ(ref.size(), 24u);
    int32_t w, h, frames, code, rate, mpeg2, audio;
    ASSERT_NE(vdec::GetMPEGInfo(path.c_str(), &w, &h, &frames, &code, &rate, &mpeg2, &audio), 0);
    EXPECT_EQ(frames, 24);
    vdec::MPEGStream s{};
    ASSERT_NE(vdec::OpenMPEG(&s, path.c_str(), 0), 0);
    std::string px(static_cast<size_t>(96) * 64 * 3, '\0');
    auto *pixels = reinterpret_cast<uint8_t *>(px.data());
    for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_NE(vdec::GetMPEGFrame(&s, pixels), 0) << i;
        EXPECT_EQ(MaxByteDiff(px, ref[i]), 0) << i;
    }
    // Frame 13 ends the first clip and 14 begins the second, so these seeks land on both sides of
    // the join, cross it backwards and forwards, and reach the very last frame.
    for (int32_t n : {20, 14, 13, 2, 24}) {
        ASSERT_NE(vdec::SeekMPEG(&s, n), 0);
        ASSERT_NE(vdec::GetMPEGFrame(&s, pixels), 0);
        EXPECT_EQ(MaxByteDiff(px, ref[static_cast<size_t>(n - 1)]), 0) << n;
    }
    vdec::CloseMPEG(&s);
}

// One sound file and the fields GetMPAInfo must report. In the table version is 1 for rates from
// 32000 up, 0 for 22050 and 2 for 11025.
struct AudioCase {
    const char *name;
    const char *ext;
    const char *make;  // ffmpeg arguments before the output name
    int32_t rate, channels, layer, version;
    int32_t seekTolerance;  // after a seek, against the samples of a decode from the start
};

std::string AudioCaseName(const ::testing::TestParamInfo<AudioCase> &info)
{
    return info.param.name;
}

// A stereo tone whose channels differ.
#define STEREO(rate) "-f lavfi -i sine=frequency=440:sample_rate=" #rate " -af 'pan=stereo|c0=c0|c1=0.5*c0' -t 1.7 "

// STEREO ends in a blank and joins with the string literal after it into one argument text. The
// Layer II rows, the system stream's among them, allow a difference of 1 after a seek; the Layer
// III rows allow none.
const AudioCase AudioCases[] = {
    {"Mp2At44100", ".mp2", STEREO(44100) "-c:a mp2 -b:a 192k", 44100, 2, 2, 1, 1},
    {"Mp2At48000Mono", ".mp2", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.7 -c:a mp2 -b:a 96k", 48000, 1, 2,
     1, 1},
    {"Mp2At32000", ".mp2", STEREO(32000) "-c:a mp2 -b:a 128k", 32000, 2, 2, 1, 1},
    {"Mp2At22050", ".mp2", STEREO(22050) "-c:a mp2 -b:a 64k", 22050, 2, 2, 0, 1},
    {"Mp3Cbr", ".mp3", STEREO(44100) "-c:a libmp3lame -b:a 128k -metadata title=Tagged -id3v2_version 3", 44100, 2, 3,
     1, 0},
    {"Mp3Vbr", ".mp3", STEREO(44100) "-c:a libmp3lame -q:a 4 -metadata artist=Someone -write_id3v1 1", 44100, 2, 3, 1,
     0},
    {"Mp3Mpeg2", ".mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1.7 -c:a libmp3lame -b:a 48k", 22050, 1,
     3, 0, 0},
    {"Mp3WithoutXing", ".mp3", STEREO(44100) "-c:a libmp3lame -b:a 96k -write_xing 0", 44100, 2, 3, 1, 0},
    {"Mp3Mpeg25", ".mp3", "-f lavfi -i sine=frequency=440:sample_rate=11025 -t 1.7 -c:a libmp3lame -b:a 16k", 11025, 1,
     3, 2, 0},
    {"SystemStreamSound", ".mpg",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.48 -c:v mpeg1video "
     "-c:a mp2 -f mpeg",
     44100, 1, 2, 1, 1},
};

// ref_ holds the samples of all channels interleaved, so its size is the samples per channel times
// the channels.
class MpegAudioFromFfmpeg : public ::testing::TestWithParam<AudioCase> {
protected:
    void SetUp() override
    {
        if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
        const AudioCase &c = GetParam();
        path_ = TempPath(std::string("lib_") + c.name + c.ext);
        ASSERT_TRUE(Ffmpeg(std::string(c.make) + " '" + path_ + "'")) << c.make;
        ref_ = FfmpegSamples(path_);
        ASSERT_FALSE(ref_.empty());
    }
    std::string path_;
    std::vector<int32_t> ref_;
};

TEST_P(MpegAudioFromFfmpeg, DecodesFfmpegsSamplesInOrderAndAfterSeeks)
{
    const AudioCase &c = GetParam();
    const int32_t blocks = MemCount(), files = FCount();
    adec::MpaInfo info{};
    ASSERT_NE(adec::GetMPAInfo(path_.c_str(), &info), 0);
    EXPECT_EQ(info.SampleRate, c.rate);
    EXPECT_EQ(info.Channels, c.channels);
    EXPECT_EQ(info.Bits, 16);
    EXPECT_EQ(info.Layer, c.layer);
    EXPECT_EQ(info.Version, c.version);
    EXPECT_GT(info.BitRate, 0);
    // TotalSamples counts per channel. It is widened before the multiplication so that the product
    // is formed in 64 bits.
    EXPECT_EQ(int64_t{info.TotalSamples} * c.channels, static_cast<int64_t>(ref_.size()));
    // A last, partly filled frame counts as a whole one: 2500 samples at 1152 a frame give (2500 +
    // 1151) / 1152 = 3.
    EXPECT_EQ(info.Frames, (info.TotalSamples + info.SamplesPerFrame - 1) / info.SamplesPerFrame);

    adec::MPAState s{};
    ASSERT_NE(adec::OpenMPA(&s, path_.c_str()), 0);
    const int32_t ch = c.channels;
    std::vector<int16_t> all;
    std::vector<int16_t> piece(static_cast<size_t>(1000) * ch);
    for (;;) {
        int32_t got = -1;
        // The request and got both count samples per channel, so piece holds 1000 * ch values. The
        // call has to succeed at the end of the sound too, where it only delivers fewer.
        ASSERT_NE(adec::GetMPAData(&s, reinterpret_cast<uint8_t *>(piece.data()), 1000, &got), 0);
        all.insert(all.end(), piece.begin(), piece.begin() + int64_t{got} * ch);
        // A short read marks the end. If the total is a multiple of 1000, one more call delivers 0
        // and ends the loop.
        if (got < 1000) break;
    }
    ASSERT_EQ(all.size(), ref_.size());
    std::vector<int32_t> mine(all.begin(), all.end());
    EXPECT_EQ(MaxAbsDiff(mine, ref_), 0);

    const int32_t spf = info.SamplesPerFrame;
    std::mt19937 rng(11);
    // Audio frames are numbered from 0, unlike the video frames of SeekMPEG.
    std::uniform_int_distribution<int32_t> pick(0, info.Frames - 1);
    for (int k = 0; k < 25; ++k) {
        const int32_t frame = pick(rng);
        ASSERT_NE(adec::SeekMPA(&s, frame), 0);
        int32_t got = 0;
        ASSERT_NE(adec::GetMPAData(&s, reinterpret_cast<uint8_t *>(piece.data()), 1000, &got), 0);
        // The index of the frame's first value in ref_: frame 2 of a stereo file with 1152 samples
        // a frame begins at 2 * 1152 * 2 = 4608.
        const int64_t first = int64_t{frame} * spf * ch;
        // Near the end fewer than 1000 samples are left, and the read must deliver exactly those.
        const int64_t want = std::min<int64_t>(1000 * ch, static_cast<int64_t>(ref_.size()) - first);
        ASSERT_EQ(int64_t{got} * ch, want) << "frame " << frame;
        std::vector<int32_t> seek(piece.begin(), piece.begin() + want);
        std::vector<int32_t> from(ref_.begin() + first, ref_.begin() + first + want);
        EXPECT_LE(MaxAbsDiff(seek, from), c.seekTolerance) << "frame " << frame;
    }
    adec::CloseMPA(&s);
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(FCount(), files);
}

INSTANTIATE_TEST_SUITE_P(Files, MpegAudioFromFfmpeg, ::testing::ValuesIn(AudioCases), AudioCaseName);

}  // namespace
}  // namespace rix::test
