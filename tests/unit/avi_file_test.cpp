// AVI files written by the module: uncompressed frames at 8, 15 and 24 bits
// read back exactly and open in FFmpeg with the same pixels, the stream
// headers FFmpeg reports, sound beside the frames, the custom "INFO" list,
// and the edge cases of the writer's layout.
#include <gtest/gtest.h>

#include <filesystem>

#include "avi_test_support.h"
#include "formats/avi.h"
#include "platform/vfw/vfw.h"

namespace rix::test {
namespace {

using platform::AVIFileRelease;

// Selects the compressor in force for the files created next.
void UseCompressor(int32_t fcc, int32_t bpp = 0)
{
    AviCodecRec rec{};
    AviCodecFill(rec, fcc);
    // Zero keeps the depth that AviCodecFill has put into the record.
    if (bpp) rec.bpp = bpp;
    AviCodecSetCurrent(rec);
}

// The defaults give a small, silent file of five frames at 25 per second. A test changes only the
// fields it is about.
struct WriteSpec {
    int32_t w = 32, h = 24, bpp = 24, frames = 5;
    double rate = 25;
    int32_t interleave = 1;
    // A total for the whole file. Write shares it out evenly among the pictures.
    int32_t soundFrames = 0;  // PCM frames of sound written beside
    RixWaveFormat sound = Pcm(22050, 2, 16);
};

// Writes a whole file and returns the first error, or an empty ErrorCode. A failed save stops the
// loop, but the file is still closed, and an error from closing counts only if none came before
// it. The optional outputs collect the pictures and sound bytes that were handed over, for
// comparison after reading back.
ErrorCode Write(const std::string &path, const WriteSpec &s, std::vector<Picture> *written = nullptr,
                std::string *soundBytes = nullptr)
{
    AviFile af{};
    ErrClear();
    TryMonitored([&] { AviCreate(&af, path, s.interleave, s.rate); });
    // Nothing was opened, so this path returns without AviClose.
    if (!ErrNone()) return ErrLast();
    ErrorCode e{};
    // Whole division: 22050 sample frames over 25 pictures give 882 each. A remainder is dropped,
    // so tests that check the length use totals that divide evenly. The condition also avoids a
    // division by zero when there are no pictures.
    const int32_t perFrame = s.frames > 0 ? s.soundFrames / s.frames : 0;
    for (int32_t i = 0; i < s.frames && e.Category == 0; ++i) {
        Qimg img{};
        MakeFrame(&img, s.w, s.h, s.bpp, i);
        TryMonitored([&] { AviImgSave(&af, &img); });
        if (!ErrNone()) e = ErrLast();
        // Has to be taken before ImgFree gives up the pixels.
        if (written) written->push_back(PictureOf(img));
        ImgFree(&img);
        if (perFrame > 0 && e.Category == 0) {
            Snd snd;
            // The pitch rises by 1 Hz with each picture, so the pieces of sound differ and a
            // swapped or repeated one shows in the comparison.
            FillSignal(snd.get(), s.sound, perFrame, 440.0 + i, 1250.0);
            if (soundBytes) *soundBytes += snd.Data();
            TryMonitored([&] { AviSndSave(&af, snd.get()); });
            if (!ErrNone()) e = ErrLast();
        }
    }
    TryMonitored([&] { AviClose(&af); });
    if (e.Category == 0 && !ErrNone()) e = ErrLast();
    return e;
}

// Each test works on the compressor in force for the whole process, so the fixture saves and
// restores it. It also compares the counts of memory blocks and open files before and after, which
// makes a leak fail the test that caused it.
class AviWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorScope::Reset();
        saved_ = AviCodecRec{};
        AviCodecGetCurrent(saved_);
        // Both counts are starting values to compare with. They need not be zero.
        blocks_ = MemCount();
        files_ = FCount();
    }
    void TearDown() override
    {
        AviCodecSetCurrent(saved_);
        EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind";
        EXPECT_EQ(FCount(), files_) << "files left open";
        EXPECT_EQ(AviOpenCount(), 0);
    }
    AviCodecRec saved_{};
    int32_t blocks_ = 0, files_ = 0;
};

// ------------------------------------------------------- uncompressed frames

struct DibCase {
    // Used in the file name and as the suffix of the test's name, where GoogleTest allows only
    // letters, digits and underscores.
    const char *name;
    int32_t w, h, bpp;
    const char *pixFmt;  // what FFmpeg decodes it to
};

class AviDib : public AviWrite, public ::testing::WithParamInterface<DibCase> {};

TEST_P(AviDib, RoundTripsAndOpensInFfmpegWithTheSamePixels)
{
    const DibCase &c = GetParam();
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath(std::string("dib_") + c.name + ".avi");
    std::vector<Picture> written;
    // Five frames at 25 per second come from the defaults, and the checks on rate and frame count
    // below rely on them.
    WriteSpec s;
    s.w = c.w, s.h = c.h, s.bpp = c.bpp;
    ASSERT_EQ(Write(path, s, &written), ErrorCode{});
    const AviRead r = ReadAll(path);
    ASSERT_EQ(r.error, ErrorCode{});
    EXPECT_EQ(r.bits, c.bpp);
    EXPECT_DOUBLE_EQ(r.rate, 25.0);
    ASSERT_EQ(r.frames.size(), written.size());
    // The match is exact because this format stores the pixels uncompressed. A lossy compressor
    // could not be tested this way.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(r.frames[i].bgr, written[i].bgr) << "frame " << i;

    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    EXPECT_EQ(Probe(path, "v:0", "codec_name"), "rawvideo");
    EXPECT_EQ(Probe(path, "v:0", "pix_fmt"), c.pixFmt);
    EXPECT_EQ(Probe(path, "v:0", "width"), std::to_string(c.w));
    EXPECT_EQ(Probe(path, "v:0", "height"), std::to_string(c.h));
    EXPECT_EQ(Probe(path, "v:0", "r_frame_rate"), "25/1");
    EXPECT_EQ(Probe(path, "v:0", "nb_read_frames", true), "5");
    // FFmpeg's own decoding is compared with the source pictures as well, so an error that the
    // writer and reader share would still show.
    const std::vector<Picture> theirs = ToolFrames(path, c.w, c.h);
    ASSERT_EQ(theirs.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(theirs[i].bgr, written[i].bgr) << "frame " << i;
}

// The odd widths need row padding: 33 pixels of 3 bytes are 99, padded to 100, and 31 pixels of 1
// byte are padded to 32. The 15-bit case has 60 bytes per row and needs none.
INSTANTIATE_TEST_SUITE_P(Depths, AviDib,
                         ::testing::Values(DibCase{"bgr24", 32, 24, 24, "bgr24"}, DibCase{"odd33", 33, 7, 24, "bgr24"},
                                           DibCase{"rgb555", 30, 10, 15, "rgb555le"},
                                           DibCase{"pal8", 31, 9, 8, "pal8"}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(AviWrite, RowsArePaddedToFourBytesAndTheRateIsStoredInTenThousandths)
{
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath("rows33.avi");
    WriteSpec s;
    // A single picture of four rows keeps the expected size easy to work out.
    s.w = 33, s.h = 4, s.frames = 1;
    ASSERT_EQ(Write(path, s), ErrorCode{});
    platform::PAVIFILE f = nullptr;
    ASSERT_EQ(platform::AVIFileOpen(&f, path.c_str(), platform::OF_READ, nullptr), 0);
    platform::PAVISTREAM v = nullptr;
    ASSERT_EQ(platform::AVIFileGetStream(f, &v, platform::streamtypeVIDEO, 0), 0);
    platform::AVISTREAMINFO info{};
    platform::AVIStreamInfo(v, &info, sizeof info);
    // 25 frames per second are stored as 250000 / 10000. The fixed scale keeps four decimal places
    // of a rate that is not whole.
    EXPECT_EQ(info.dwRate, 250000u);
    EXPECT_EQ(info.dwScale, 10000u);
    int32_t bytes = 0, samples = 0;
    // With a null buffer the call copies nothing and only reports the size of the sample.
    EXPECT_EQ(platform::AVIStreamRead(v, 0, 1, nullptr, 0, &bytes, &samples), 0);
    EXPECT_EQ(bytes, 100 * 4) << "99 bytes and one zero byte per row";
    platform::AVIStreamRelease(v);
    AVIFileRelease(f);
}

// --------------------------------------------------------------- sound

TEST_F(AviWrite, SoundBesideTheFramesIsInterleavedAndDecodesToTheSamples)
{
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath("with_sound.avi");
    WriteSpec s;
    // One second of both: each of the 25 pictures is followed by 882 sample frames, and the whole
    // 22050 are written without a remainder.
    s.frames = 25;
    s.soundFrames = 22050;
    s.interleave = 5;
    std::string sound;
    ASSERT_EQ(Write(path, s, nullptr, &sound), ErrorCode{});
    RixWaveFormat out{};
    const std::string back = ReadSound(path, &out);
    EXPECT_EQ(uint32_t{out.nSamplesPerSec}, 22050u);
    EXPECT_EQ(int{out.nChannels}, 2);
    EXPECT_EQ(back, sound);
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    EXPECT_EQ(Probe(path, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(Probe(path, "a:0", "sample_rate"), "22050");
    const std::string raw = path + ".s16";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + path + "' -f s16le '" + raw + "'"));
    EXPECT_EQ(ReadFile(raw), sound);
    // Interleaved: the first sound chunk comes within the first frames.
    const std::string order = CaptureOut("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 '" + path +
                                         "' | head -12 | tr -d '\\n'");
    // Stream numbers of the first twelve packets, joined into one string. It must hold both a 0
    // and a 1. If all pictures came first, only one of the numbers would appear.
    EXPECT_NE(order.find('1'), std::string::npos) << order;
    EXPECT_NE(order.find('0'), std::string::npos) << order;
}

TEST_F(AviWrite, FramesAndSoundPastTheEndAreErrors)
{
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath("ends.avi");
    WriteSpec s;
    // 4000 sample frames over four pictures are 1000 each, so the sound ends at exactly 4000,
    // which the limits below depend on.
    s.frames = 4;
    s.soundFrames = 4000;
    ASSERT_EQ(Write(path, s), ErrorCode{});
    AviFile af{};
    ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
    Qimg img{};
    // Pictures are numbered from 1, so 4 is the last and 5 is past the end. Number 0 asks for the
    // one after the last loaded, so its check must come right after the successful load of 4.
    EXPECT_EQ(Try([&] { AviImgLoad(&af, &img, 5, 0); }), ErrCode(AviErr::Read));
    EXPECT_EQ(Try([&] { AviImgLoad(&af, &img, 4, 0); }), NoError);
    EXPECT_EQ(Try([&] { AviImgLoad(&af, &img, 0, 0); }), ErrCode(AviErr::Read)) << "the frame after the last";
    EXPECT_EQ(Try([&] { AviImgLoad(&af, &img, -1, 0); }), ErrCode(AviErr::Read));
    Snd snd;
    // Sound positions count from 0. From 3990 only 10 of the 100 requested are left, and a short
    // read is no error. Position 4000 is the first with nothing to read.
    EXPECT_EQ(Try([&] { AviSndLoad(&af, snd.get(), 3990, 0, 100); }), NoError);
    EXPECT_EQ(snd->Samples, 10);
    EXPECT_EQ(Try([&] { AviSndLoad(&af, snd.get(), 4000, 1, 100); }), ErrCode(AviErr::ReadAudio));
    EXPECT_EQ(Try([&] { AviSndLoad(&af, snd.get(), 9000, 0, 100); }), ErrCode(AviErr::ReadAudio));
    EXPECT_EQ(Try([&] { AviSndLoad(&af, snd.get(), 100, 0, 100); }), NoError) << "a seek back reads again";
    EXPECT_EQ(snd->Samples, 100);
    ImgFree(&img);
    AviClose(&af);
}

// ------------------------------------------------------------ custom INFO

TEST_F(AviWrite, CustomEntriesAreOneInfoListReadBackByKey)
{
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath("custom.avi");
    const std::string comment = "a comment";
    // Longer than an entry can hold: of the 300 characters, 255 come back.
    const std::string artist(300, 'x');
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
        AviSetCustomInfo(&af, FourCC('I', 'C', 'M', 'T'), comment);
        AviSetCustomInfo(&af, FourCC('I', 'A', 'R', 'T'), artist);
        AviSetCustomInfo(&af, FourCC('I', 'S', 'F', 'T'), "");  // empty: ignored
        // Three calls, but two entries. The empty text adds nothing to the total.
        EXPECT_EQ(af.customInfo.total, 2 * AviCustomEntryBytes);
        Qimg img{};
        MakeFrame(&img, 16, 8, 24, 0);
        EXPECT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
        ImgFree(&img);
        EXPECT_EQ(Try([&] { AviClose(&af); }), NoError);
    }
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
        std::string v;
        EXPECT_EQ(Try([&] { AviGetCustomInfo(&af, FourCC('I', 'C', 'M', 'T'), v); }), NoError);
        EXPECT_EQ(v, comment);
        AviGetCustomInfo(&af, FourCC('I', 'A', 'R', 'T'), v);
        EXPECT_EQ(v, artist.substr(0, 255));
        // v still holds the artist text here, so the check also shows that a missing key empties
        // the string.
        AviGetCustomInfo(&af, FourCC('I', 'N', 'A', 'M'), v);
        EXPECT_EQ(v, "");
        int32_t size = 0;
        EXPECT_EQ(platform::AVIFileReadData(af.File, platform::FOURCC_LIST, nullptr, &size), 0);
        // The list is its four-byte type followed by the entries. Both take the same fixed space,
        // though one text has 9 characters and the other was cut to 255.
        EXPECT_EQ(size, 4 + 2 * AviCustomEntryBytes);
        AviClose(&af);
    }
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    EXPECT_EQ(ProbeTag(path, "comment"), comment);
    EXPECT_EQ(ProbeTag(path, "artist"), artist.substr(0, 255));
}

TEST_F(AviWrite, FileInformationNamesTheCompressionAndTheSound)
{
    UseCompressor(FourCC('D', 'I', 'B', ' '));
    const std::string path = TempPath("info.avi");
    WriteSpec s;
    s.frames = 10;
    // 441 sample frames per picture. Ten pictures at 25 per second and 4410 at 11025 Hz both last
    // 0.4 seconds.
    s.soundFrames = 4410;
    s.sound = Pcm(11025, 1, 8);
    ASSERT_EQ(Write(path, s), ErrorCode{});
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(path, info); }), NoError);
    EXPECT_EQ(info.Width, 32);
    EXPECT_EQ(info.Height, 24);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.BytesPerPixel, 3);
    EXPECT_EQ(info.FrameCount, 10);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25.0);
    EXPECT_STREQ(info.VideoCodec, "(DIB ) Full frames, uncompressed");
    // The flags use -1 for true, so code that compares them with 1 would miss them.
    EXPECT_EQ(info.HasVideo, -1);
    EXPECT_EQ(info.VideoReadable, -1);
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.AudioReadable, -1);
    EXPECT_EQ(info.SampleCount, 4410);
    EXPECT_STREQ(info.AudioCodec, "(#1) PCM, uncompressed");
    EXPECT_EQ(uint32_t{info.WavePCM.nSamplesPerSec}, 11025u);
    // Compared with the size on disk, which is final because Write has closed the file.
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
}

}  // namespace
}  // namespace rix::test
