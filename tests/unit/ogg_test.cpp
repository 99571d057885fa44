// Ogg Vorbis files: files made by oggenc and FFmpeg read exactly as oggdec
// decodes them (the same libvorbis decoder), seeking, files written by the
// library read by ogginfo, FFmpeg and sox, the quality of the save options,
// chained files, the 32-bit limits, damaged files, and the movie-layer row.
#include "formats/ogg.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <cerrno>
#include <cfenv>
#include <filesystem>
#include <random>

#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "sound_test_support.h"

namespace rix::test {
namespace {

// Reads a whole Ogg file through OggLoad in loads of block frames, each
// continuing where the last one ended.
struct Loaded {
    // True only when opening, each load and closing went without an error.
    bool ok = false;
    ErrorCode error{};
    RixWaveFormat pcm{};
    int64_t total = 0;
    std::string bytes;
    int64_t frames = 0;
    int32_t loads = 0;
    // Stays -1 when no load delivered a frame, which tells an empty sound from a short one.
    int32_t lastLoad = -1;   // frames of the last load that delivered any
    int32_t shortLoads = 0;  // loads that delivered some frames, but fewer than asked
};

// A first error ends the reading but not the clean-up: the file is still closed, and what was read
// up to then stays in bytes and frames.
Loaded LoadAll(const std::string &path, int32_t block = 22050)
{
    Loaded r;
    // The error state is shared by the whole library, so one left by an earlier call would be
    // taken for a failure to open.
    ErrClear();
    OggFile of{};
    TryMonitored([&] { OggOpen(&of, path); });
    if (!ErrNone()) {
        r.error = {ErrCategory(), ErrDetail()};
        return r;
    }
    r.pcm = of.PCM;
    r.total = of.Total;
    Snd snd;
    // The bound ends the loop if a damaged file keeps delivering samples without ever reaching an
    // end.
    for (int32_t guard = 0; guard < 100000; ++guard) {
        // Passing the number of frames read so far as the position makes each load start exactly
        // where the last one stopped.
        TryMonitored([&] { OggLoad(&of, snd.get(), static_cast<int32_t>(r.frames), mvContinue, block); });
        ++r.loads;
        if (!ErrNone()) {
            r.error = {ErrCategory(), ErrDetail()};
            break;
        }
        // The end shows as a load without samples, so loads counts one more than the loads that
        // delivered sound.
        if (snd->Samples <= 0) break;
        EXPECT_EQ(snd->Format.nBlockAlign, r.pcm.nBlockAlign);
        r.bytes += snd.Data();
        r.frames += snd->Samples;
        r.lastLoad = snd->Samples;
        if (snd->Samples < block) ++r.shortLoads;
    }
    // Kept aside so that an error from closing is reported only when reading gave none: the first
    // cause wins.
    const ErrorCode loadError = r.error;
    TryMonitored([&] { OggClose(&of); });
    if (loadError.Category == 0 && !ErrNone()) r.error = {ErrCategory(), ErrDetail()};
    r.ok = r.error.Category == 0;
    return r;
}

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

// What oggdec decodes a file to: 16-bit signed little-endian, interleaved.
std::string OggdecRaw(const std::string &path)
{
    const std::string raw = path + ".oggdec.raw";
    // One byte cannot be a 16-bit sample, so the failure value differs from each real decode, an
    // empty one included.
    if (!RunTool("oggdec -Q -R -o " + Quoted(raw) + " " + Quoted(path))) return "\x01";
    return ReadFile(raw);
}

// What FFmpeg or sox decode a file to, as 16-bit signed little-endian.
std::string ToolRaw(const std::string &tool, const std::string &path)
{
    const std::string raw = path + "." + tool + ".raw";
    const std::string cmd = tool == "ffmpeg"
                                ? "ffmpeg -v error -y -i " + Quoted(path) + " -f s16le -acodec pcm_s16le " + Quoted(raw)
                                : "sox " + Quoted(path) + " -t raw -e signed -b 16 " + Quoted(raw);
    if (!RunTool(cmd)) return "\x01";
    return ReadFile(raw);
}

// Each %s becomes the quoted path, and %s.wav becomes the quoted path followed by .wav, which the
// shell joins into one word. The search starts from the front each time, so a path that itself
// contains %s would never let the loop end.
std::string Command(const char *pattern, const std::string &path)
{
    std::string s(pattern);
    for (size_t at = s.find("%s"); at != std::string::npos; at = s.find("%s")) s.replace(at, 2, Quoted(path));
    return s;
}

// The output of a command (standard output and error), or "\x01" when it
// fails.
std::string Capture(const std::string &cmd, const std::string &file)
{
    // The redirection of the error output comes second, so that it follows standard output into
    // the file.
    const std::string full = cmd + " > " + Quoted(file) + " 2>&1";
    if (std::system(full.c_str()) != 0) return "\x01";
    return ReadFile(file);
}

bool VorbisToolsPresent()
{
    return ToolAvailable("oggenc") && ToolAvailable("oggdec") && ToolAvailable("ogginfo");
}

// ------------------------------------------------- files the field writes

struct ToolCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char *name;
    const char *make;  // commands; %s is the Ogg file, %s.wav its source
    int32_t rate, channels;
};

// Found by GoogleTest through the type's namespace; it prints the case by name instead of dumping
// the bytes of the struct.
void PrintTo(const ToolCase &c, std::ostream *os)
{
    *os << c.name;
}

class OggFromTools : public ::testing::TestWithParam<ToolCase> {};

// Checks three ways into one file against oggdec's samples: a sequential read, the information
// call and random seeks. The comparison can be exact because both sides decode with the same
// library.
TEST_P(OggFromTools, LoadsExactlyWhatOggdecDecodes)
{
    const ToolCase &c = GetParam();
    if (!VorbisToolsPresent() || !ToolAvailable("ffmpeg") || !ToolAvailable("sox"))
        GTEST_SKIP() << "vorbis-tools, ffmpeg and sox are needed";
    ErrorScope scope;
    const std::string path = TempPath(std::string("tool_") + c.name + ".ogg");
    ASSERT_TRUE(RunTool(Command(c.make, path))) << Command(c.make, path);
    // Made before the leak check starts, so that only the library's own work is counted.
    const std::string ref = OggdecRaw(path);
    ASSERT_NE(ref, "\x01");
    LeakCheck leaks;

    const Loaded r = LoadAll(path);
    ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
    // Tag 1 is plain PCM: the caller sees the format of the decoded samples and not that of the
    // compressed stream.
    EXPECT_EQ(r.pcm.wFormatTag, 1);
    EXPECT_EQ(r.pcm.wBitsPerSample, 16);
    EXPECT_EQ(r.pcm.nChannels, c.channels);
    EXPECT_EQ(static_cast<int32_t>(r.pcm.nSamplesPerSec), c.rate);
    EXPECT_EQ(r.pcm.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(r.total, static_cast<int64_t>(ref.size()) / r.pcm.nBlockAlign);
    EXPECT_EQ(r.frames, r.total);
    EXPECT_EQ(r.bytes.size(), ref.size());
    EXPECT_TRUE(r.bytes == ref) << "samples differ from oggdec's";
    // Loads of 22050 frames: the last one delivers the rest.
    EXPECT_EQ(r.lastLoad, r.frames % 22050 == 0 ? 22050 : r.frames % 22050);

    FmtInfo info{};
    TryMonitored([&] { OggInfo(path, info); });
    ASSERT_TRUE(ErrNone());
    // The information call must give the same format for the file and for its samples, byte for
    // byte the one that OggOpen sets.
    EXPECT_EQ(std::memcmp(&info.WaveFmt, &r.pcm, sizeof r.pcm), 0);
    EXPECT_EQ(std::memcmp(&info.WavePCM, &r.pcm, sizeof r.pcm), 0);
    EXPECT_EQ(info.SampleCount, r.total);
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.AudioReadable, -1);
    EXPECT_STREQ(info.AudioCodec, "Ogg Vorbis audio codec");
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path)));

    // Twenty loads at random positions, each seeking first, deliver exactly
    // the samples a sequential decode has there.
    std::mt19937 rng(static_cast<uint32_t>(c.rate + c.channels));
    OggFile of{};
    TryMonitored([&] { OggOpen(&of, path); });
    ASSERT_TRUE(ErrNone());
    const int64_t ba = r.pcm.nBlockAlign;
    for (int i = 0; i < 20; ++i) {
        // The position lies inside the sound and the length is 1 to 3000 frames, so some loads can
        // reach past the end.
        const int32_t at = static_cast<int32_t>(rng() % static_cast<uint32_t>(r.frames));
        const int32_t want = 1 + static_cast<int32_t>(rng() % 3000);
        Snd snd;
        // Every other load claims to continue from a position it is not at.
        TryMonitored([&] { OggLoad(&of, snd.get(), at, i % 2 ? mvContinue : 0, want); });
        ASSERT_TRUE(ErrNone());
        // Near the end only the rest can come: with 10400 frames, a load of 1000 at 10000 delivers
        // 400.
        const int64_t expect = std::min<int64_t>(want, r.frames - at);
        ASSERT_EQ(snd->Samples, expect) << "at " << at;
        EXPECT_TRUE(snd.Data() == ref.substr(static_cast<size_t>(at * ba), static_cast<size_t>(expect * ba)))
            << "at " << at;
        // A load leaves the position behind the frames delivered, not behind those asked for.
        EXPECT_EQ(of.SoundPos, at + expect);
    }
    TryMonitored([&] { OggClose(&of); });
    EXPECT_TRUE(ErrNone());
}

// The table covers mono and stereo at several rates from two encoders. The rate and channels in
// each row must agree with its command, since the test compares the decoded format with them.
const ToolCase ToolCases[] = {
    {"oggenc_mono_8k", "sox -n -r 8000 -c 1 -b 16 %s.wav synth 1.3 sine 440 && oggenc -Q -q 3 -o %s %s.wav", 8000, 1},
    {"oggenc_mono_22k", "sox -n -r 22050 -c 1 -b 16 %s.wav synth 1.1 sine 440 && oggenc -Q -q 5 -o %s %s.wav", 22050,
     1},
    {"oggenc_stereo_44k",
     "sox -n -r 44100 -c 2 -b 16 %s.wav synth 1.2 sine 440 sine 660 && oggenc -Q -q 4 -o %s %s.wav", 44100, 2},
    {"oggenc_stereo_48k",
     "sox -n -r 48000 -c 2 -b 16 %s.wav synth 0.9 pinknoise sine 660 && oggenc -Q -q 6 -o %s %s.wav", 48000, 2},
    {"ffmpeg_mono_8k", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=8000:d=1.3 -c:a libvorbis -q:a 3 %s", 8000, 1},
    {"ffmpeg_mono_22k", "ffmpeg -v error -y -f lavfi -i sine=f=300:r=22050:d=1.1 -c:a libvorbis %s", 22050, 1},
    {"ffmpeg_stereo_44k", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=1.2 -ac 2 -c:a libvorbis -q:a 4 %s",
     44100, 2},
    {"ffmpeg_stereo_48k", "ffmpeg -v error -y -f lavfi -i anoisesrc=r=48000:d=0.9:a=0.3 -ac 2 -c:a libvorbis %s", 48000,
     2},
    // FFmpeg's own encoder lays its pages out differently.
    {"ffmpeg_native_44k",
     "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a vorbis -strict experimental %s", 44100, 2},
};

INSTANTIATE_TEST_SUITE_P(Interop, OggFromTools, ::testing::ValuesIn(ToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------ files the library writes

// Writes buffers of frames each in format f through the module; all receives
// the samples written.
void WriteOgg(const std::string &path, const RixWaveFormat &f, const std::vector<int32_t> &pieces, std::string *all)
{
    // Follows the order the module needs: create, one save per piece, close. The stream is
    // finished by the close, so the file can be read only after this returns.
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    ASSERT_TRUE(ErrNone());
    double phase = 0;
    for (int32_t frames : pieces) {
        Snd snd;
        // The value added grows by 17 with each piece (440, 457, 474), so a piece that is lost,
        // repeated or out of order changes the signal and not just its length.
        FillSignal(snd.get(), f, frames, 440.0 + phase, 990.0);
        phase += 17;
        // all may be null when the caller does not need the samples.
        if (all) *all += snd.Data();
        TryMonitored([&] { OggSave(&of, snd.get()); });
        ASSERT_TRUE(ErrNone());
    }
    TryMonitored([&] { OggClose(&of); });
    ASSERT_TRUE(ErrNone());
}

// 16-bit values of samples of bits bits (8-bit ones moved to 16 bits).
std::vector<int32_t> As16(const std::string &bytes, int32_t bits)
{
    // Brings the input to the scale of the 16-bit samples the tools decode, so that the two can be
    // compared. The 24-bit division cuts toward zero: 1000000 becomes 3906 and -1 becomes 0.
    std::vector<int32_t> v = Samples(bytes, bits);
    if (bits == 8)
        for (int32_t &s : v) s *= 256;
    if (bits == 24)
        for (int32_t &s : v) s /= 256;
    return v;
}

struct WriteCase {
    const char *name;
    int32_t rate, channels, bits;
    // Sample frames in each save; the pieces together are the length of the file.
    std::vector<int32_t> pieces;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class OggByRix : public ::testing::TestWithParam<WriteCase> {};

// The codec is lossy, so the tools' output is compared with the input by signal-to-noise ratio,
// while the library's own reading is compared with oggdec's exactly.
TEST_P(OggByRix, ToolsReadWhatWasWritten)
{
    const WriteCase &c = GetParam();
    if (!VorbisToolsPresent() || !ToolAvailable("ffmpeg") || !ToolAvailable("sox") || !ToolAvailable("ffprobe"))
        GTEST_SKIP() << "vorbis-tools, ffmpeg and sox are needed";
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath(std::string("rix_") + c.name + ".ogg");
    std::string written;
    WriteOgg(path, Pcm(c.rate, c.channels, c.bits), c.pieces, &written);
    // The divisor is the size of a sample frame in bytes: 2 * 24 / 8 = 6 for 24-bit stereo.
    const int64_t frames = static_cast<int64_t>(written.size()) / (c.channels * c.bits / 8);

    // ogginfo finds nothing to warn about.
    const std::string text = Capture("ogginfo " + Quoted(path), path + ".ogginfo.txt");
    ASSERT_NE(text, "\x01");
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("Rate: " + std::to_string(c.rate)), std::string::npos) << text;
    EXPECT_NE(text.find("Channels: " + std::to_string(c.channels)), std::string::npos) << text;

    // FFmpeg states the format and duration written.
    const std::string stream = Capture("ffprobe -v error -select_streams a:0 -show_entries "
                                       "stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 " +
                                           Quoted(path),
                                       path + ".ffprobe.txt");
    EXPECT_NE(stream.find("codec_name=vorbis"), std::string::npos) << stream;
    EXPECT_NE(stream.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << stream;
    EXPECT_NE(stream.find("channels=" + std::to_string(c.channels)), std::string::npos) << stream;
    // The line break ends the number, so that a length of 800 does not match 8001.
    EXPECT_NE(stream.find("duration_ts=" + std::to_string(frames) + "\n"), std::string::npos) << stream;

    // FFmpeg, sox and oggdec decode the sound written, at every sample.
    const std::vector<int32_t> input = As16(written, c.bits);
    for (const char *tool : {"ffmpeg", "sox", "oggdec"}) {
        const std::string raw = std::string(tool) == "oggdec" ? OggdecRaw(path) : ToolRaw(tool, path);
        ASSERT_NE(raw, "\x01") << tool;
        const std::vector<int32_t> decoded = Samples(raw, 16);
        if (std::string(tool) == "ffmpeg") {
            // FFmpeg's decoder gives the last block whole, as it does for
            // oggenc's files: it goes by the duration the file states
            // (checked above) only when it cuts streams.
            EXPECT_GE(decoded.size(), input.size()) << tool;
            // The limit counts values, so the 2048 frames allowed beyond the input are multiplied
            // by the channels.
            EXPECT_LE(decoded.size(), input.size() + 2048u * c.channels) << tool;
        } else {
            EXPECT_EQ(decoded.size(), input.size()) << tool;
        }
        EXPECT_GE(SnrDb(input, decoded, 0), 30.0) << tool;
    }
    // And the library reads back what oggdec decodes.
    const Loaded r = LoadAll(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frames, frames);
    // Reading back is held against oggdec and not against the input, which lossy coding does not
    // return exactly.
    EXPECT_TRUE(r.bytes == OggdecRaw(path));
    EXPECT_EQ(r.pcm.nSamplesPerSec, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(r.pcm.nChannels, c.channels);
}

// The pieces are uneven on purpose of the edges they reach: a last save of a single frame, lengths
// that fit no block size, and a whole sound of seven frames.
const WriteCase WriteCases[] = {
    {"s16_mono_8k", 8000, 1, 16, {4000, 4000, 1}},
    {"u8_mono_22k", 22050, 1, 8, {1000, 1001, 20049}},
    {"s16_stereo_44k", 44100, 2, 16, {4410, 4410, 100, 30000}},
    {"s24_stereo_48k", 48000, 2, 24, {24000, 1201}},
    {"s16_mono_tiny", 11025, 1, 16, {7}},
};

INSTANTIATE_TEST_SUITE_P(Written, OggByRix, ::testing::ValuesIn(WriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

TEST(OggWrite, SoundInAnotherFormatIsConvertedToTheFirst)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath("mixed.ogg");
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    Snd first, second;
    FillSignal(first.get(), Pcm(44100, 2, 16), 4410);
    // A tenth of a second at 22050 Hz in 8-bit mono, which becomes 4410 frames in the format of
    // the first sound.
    FillSignal(second.get(), Pcm(22050, 1, 8), 2205);
    TryMonitored([&] { OggSave(&of, first.get()); });
    TryMonitored([&] { OggSave(&of, second.get()); });
    EXPECT_TRUE(ErrNone());
    // The position counts frames of the file's format, so the second save adds 4410 and not the
    // 2205 it was given.
    EXPECT_EQ(of.SoundPos, 4410 + 4410);
    TryMonitored([&] { OggClose(&of); });
    const Loaded r = LoadAll(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pcm.nSamplesPerSec, 44100u);
    EXPECT_EQ(r.pcm.nChannels, 2);
    EXPECT_EQ(r.frames, 8820);
}

TEST(OggWrite, FirstSoundWithoutAUsableFormatIsRefused)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath("bad_format.ogg");
    // A file left by an earlier run would make the check that nothing was created fail.
    std::filesystem::remove(path);
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    Snd snd;
    FillSignal(snd.get(), Pcm(8000, 1, 16), 10);
    // Spoiled only after the signal is filled in, since FillSignal needs a usable format.
    snd->Format.nChannels = 0;
    TryMonitored([&] { OggSave(&of, snd.get()); });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 4);
    // A rate the encoder has no setup for: nothing is created.
    snd->Format = Pcm(400000, 1, 16);
    // The same record is used again after the refusal: a refused first save leaves it ready for
    // another try. This format is valid as PCM, so the error comes from the encoder's set-up and
    // has another category.
    TryMonitored([&] { OggSave(&of, snd.get()); });
    EXPECT_EQ(ErrCategory(), ecMovie);
    EXPECT_EQ(ErrDetail(), 8);
    EXPECT_FALSE(std::filesystem::exists(path));
    TryMonitored([&] { OggClose(&of); });
    // No stream was started, so closing has nothing to finish and raises no error of its own.
    EXPECT_TRUE(ErrNone());
}

TEST(OggWrite, CreateInAMissingFolderFailsAtTheFirstSave)
{
    ErrorScope scope;
    LeakCheck leaks;
    OggFile of{};
    // Creating does not touch the disk, so a folder that is not there goes unnoticed until the
    // first save has to open the file.
    TryMonitored([&] { OggCreate(&of, TempPath("no/such/folder/x.ogg")); });
    EXPECT_TRUE(ErrNone());
    Snd snd;
    FillSignal(snd.get(), Pcm(8000, 1, 16), 100);
    TryMonitored([&] { OggSave(&of, snd.get()); });
    EXPECT_EQ(ErrCategory(), ecMovie);
    EXPECT_EQ(ErrDetail(), 8);
    TryMonitored([&] { OggClose(&of); });
}

TEST(OggWrite, ExistingFileIsReplacedOnlyAtTheFirstSave)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath("replace.ogg");
    const std::string old = "an older file that must survive a create without a save";
    WriteBytes(path, old);
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    EXPECT_EQ(ReadFile(path), old);
    TryMonitored([&] { OggClose(&of); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(ReadFile(path), old) << "closing without a save leaves the old file";

    // The record is used a second time after its close, now with a save in between.
    TryMonitored([&] { OggCreate(&of, path); });
    EXPECT_EQ(ReadFile(path), old);
    Snd snd;
    FillSignal(snd.get(), Pcm(22050, 1, 16), 2205);
    TryMonitored([&] { OggSave(&of, snd.get()); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(ReadFile(path), old) << "the new file takes the name only when it is complete";
    TryMonitored([&] { OggClose(&of); });
    // OggS is the mark each Ogg page begins with, so the old text has been replaced by a real
    // stream.
    EXPECT_EQ(ReadFile(path).substr(0, 4), "OggS");
    EXPECT_EQ(LoadAll(path).frames, 2205);
}

TEST(OggWrite, StreamWithoutSamplesHasNoAudio)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath("empty.ogg");
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    Snd snd;
    FillSignal(snd.get(), Pcm(44100, 2, 16), 1);
    // The signal is filled with one frame to get a valid format, then the count is set to zero.
    // Such a save still starts the stream, so the file has its headers and can be opened.
    snd->Samples = 0;
    TryMonitored([&] { OggSave(&of, snd.get()); });
    TryMonitored([&] { OggClose(&of); });
    ASSERT_TRUE(ErrNone());
    FmtInfo info{};
    TryMonitored([&] { OggInfo(path, info); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(info.SampleCount, 0);
    EXPECT_EQ(info.HasAudio, 0);
    EXPECT_EQ(info.AudioReadable, 0);
    // The format is known even without sound: two channels of two bytes each.
    EXPECT_EQ(info.WaveFmt.nBlockAlign, 4);
    EXPECT_EQ(LoadAll(path).frames, 0);
}

TEST(OggWrite, CountsBeyondTheSignedRangeAreRefused)
{
    ErrorScope scope;
    LeakCheck leaks;
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, TempPath("long.ogg")); });
    Snd snd;
    FillSignal(snd.get(), Pcm(8000, 1, 16), 100);
    TryMonitored([&] { OggSave(&of, snd.get()); });
    ASSERT_TRUE(ErrNone());
    // As if two hours of other saves had gone before.
    of.SoundPos = INT32_MAX - 50;
    // 100 more frames would take the position 50 past the largest signed 32-bit value. The save is
    // refused before anything is counted, and the file can still be closed normally.
    TryMonitored([&] { OggSave(&of, snd.get()); });
    EXPECT_EQ(ErrCategory(), ecMovie);
    EXPECT_EQ(ErrDetail(), 2);
    EXPECT_EQ(of.SoundPos, INT32_MAX - 50);
    TryMonitored([&] { OggClose(&of); });
    EXPECT_TRUE(ErrNone());
}

// The host's floating-point traps stay as they were, and the encoder does
// not trip them.
TEST(OggWrite, EncoderRunsWithTheDefaultFloatingPointEnvironment)
{
    ErrorScope scope;
    LeakCheck leaks;
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    // With these traps on, an invalid operation, a division by zero or an overflow in the encoder
    // would end the program with a signal.
    const int before = feenableexcept(traps);
    const std::string path = TempPath("traps.ogg");
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    Snd silence, tone;
    const RixWaveFormat f = Pcm(16000, 1, 16);
    // Silence and then a tone take the encoder through input of zero energy and through the sudden
    // change after it.
    TryMonitored([&] { SndMakeSilence(silence.get(), 8000, &f); });
    FillSignal(tone.get(), f, 8000);
    TryMonitored([&] { OggSave(&of, silence.get()); });
    TryMonitored([&] { OggSave(&of, tone.get()); });
    TryMonitored([&] { OggClose(&of); });
    // The saves and the close may change the traps while they run but must give them back as the
    // caller had them.
    EXPECT_EQ(fegetexcept(), traps);
    // feenableexcept only adds traps, so they are cleared first and those from before the test are
    // then set again.
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(before);
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(LoadAll(path).frames, 16000);
}

// --------------------------------------------------------------- quality

// The nominal bit rate libvorbisenc states for a VBR quality.
long NominalBitrate(int32_t channels, int32_t rate, float quality)
{
    vorbis_info vi;
    // The structure must be cleared whether or not the set-up succeeds, so both paths meet at
    // vorbis_info_clear.
    vorbis_info_init(&vi);
    long nominal = -1;
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) == 0) nominal = vi.bitrate_nominal;
    vorbis_info_clear(&vi);
    return nominal;
}

// The nominal bit rate a file's stream states.
long FileBitrate(const std::string &path)
{
    OggVorbis_File vf;
    // libvorbisfile takes the end of the file for a read error while errno
    // is set.
    errno = 0;
    if (ov_fopen(path.c_str(), &vf) != 0) return -2;
    // The link number -1 asks for the stream at the current position, which is the first one just
    // after opening.
    const long nominal = ov_info(&vf, -1)->bitrate_nominal;
    ov_clear(&vf);
    return nominal;
}

// Follows one quality from the options through the hand-over to the switch, from there into the
// file's record, and at last into the stream's stated bit rate.
TEST(OggQuality, TheSaveOptionsSetTheEncodersQuality)
{
    ErrorScope scope;
    LeakCheck leaks;
    FFSaveOpts opts;
    FFSaveReset(opts);
    EXPECT_EQ(opts.OGGQuality, OggQualityDefault);
    FFSaveSetFormat(opts, fidOGG);
    EXPECT_EQ(opts.HasDialog, 0);
    // The setter acts on the format chosen before it, so the order of these two calls matters.
    FFSaveSetQuality(opts, 75);
    EXPECT_EQ(opts.OGGQuality, 75);
    EXPECT_EQ(FFSavePrepare(opts, 320, 240, 24), 0);
    EXPECT_EQ(opts.Quality, 75);
    // Another format's quality leaves the Ogg quality alone.
    FFSaveSetFormat(opts, fidJPG);
    FFSaveSetQuality(opts, 20);
    EXPECT_EQ(opts.OGGQuality, 75);
    FFSaveSetFormat(opts, fidOGG);

    // The switch is shared by the whole program, so its value is kept here and put back at the
    // end.
    const int32_t kept = OggSw.Quality;
    TryMonitored([&] { FFSaveHandOver(opts); });
    EXPECT_EQ(OggSw.Quality, 75);
    const std::string path = TempPath("quality75.ogg");
    OggFile of{};
    TryMonitored([&] { OggCreate(&of, path); });
    EXPECT_EQ(of.Quality, 75);
    // The switch moves on; the file keeps the quality it was created with.
    OggHandOver_({NoValue, 10, NoValue, NoValue});
    EXPECT_EQ(OggSw.Quality, 10);
    Snd snd;
    FillSignal(snd.get(), Pcm(44100, 2, 16), 4410);
    TryMonitored([&] { OggSave(&of, snd.get()); });
    TryMonitored([&] { OggClose(&of); });
    ASSERT_TRUE(ErrNone());
    // 75 corresponds to 0.75 on the encoder's scale. Had the save read the switch again, the file
    // would state the bit rate of 0.10.
    EXPECT_EQ(FileBitrate(path), NominalBitrate(2, 44100, 0.75f));
    // NoValue keeps the switch; values beyond the range are cut to it.
    OggHandOver_({NoValue, NoValue, NoValue, NoValue});
    EXPECT_EQ(OggSw.Quality, 10);
    OggHandOver_({NoValue, 500, NoValue, NoValue});
    // The range is -10 to 100, which is the encoder's own scale of -0.1 to 1.0 times one hundred.
    EXPECT_EQ(OggSw.Quality, 100);
    OggHandOver_({NoValue, -50, NoValue, NoValue});
    EXPECT_EQ(OggSw.Quality, -10);
    OggSw.Quality = kept;
}

void RIXAPI OneWavSource(RixRec *rec, int32_t block)
{
    // Static, so that the pointer given to RixSrcSetFile stays valid after this function has
    // returned.
    static std::string name;
    name = TempPath("quality_src.wav");
    // Block 0 names the one source file; the next call ends the source, and without that the
    // conversion would have no end to its sound.
    if (block == 0)
        RixSrcSetFile(rec, name.c_str());
    else
        RixSrcFinished(rec);
}

// A host sets the quality of its .ogg output through RixSetQuality, and the
// encoder of the conversion's output file takes it.
TEST(OggQuality, RixSetQualityReachesTheEncoderOfTheConversion)
{
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    ASSERT_TRUE(
        RunTool("sox -n -r 44100 -c 2 -b 16 " + Quoted(TempPath("quality_src.wav")) + " synth 0.5 sine 440 sine 660"));
    const int32_t kept = OggSw.Quality;
    struct Case {
        int32_t quality;  // NoValue: not set
        float vorbis;
    };
    // A quality that is set is used, 0 included, which is a value and not a sign for unset.
    // Without one the conversion must use its default of 0.4 and not the 55 left in the switch.
    for (const Case c : {Case{90, 0.9f}, Case{NoValue, 0.4f}, Case{0, 0.0f}}) {
        const std::string out = TempPath("quality_out.ogg");
        // Removed so that a conversion that writes nothing cannot pass on the file of the round
        // before.
        std::filesystem::remove(out);
        OggSw.Quality = 55;  // what an earlier conversion left
        RixRec *rec = RixAlloc();
        ASSERT_NE(rec, nullptr);
        // The first name is for video and the second for sound; the empty one leaves a sound-only
        // conversion.
        RixSetOutputFile(rec, "", out.c_str());
        if (c.quality != NoValue) RixSetQuality(rec, RIX_FMT_OGG, c.quality);
        RixAssignAudioSource(rec, OneWavSource);
        EXPECT_EQ(RixConvert(rec), RIX_ST_OK) << c.quality;
        RixFree(rec);
        EXPECT_EQ(FileBitrate(out), NominalBitrate(2, 44100, c.vorbis)) << c.quality;
        // Half a second at 44100 Hz, so the quality must not change the length.
        EXPECT_EQ(LoadAll(out).frames, 22050) << c.quality;
    }
    // One file for sound and video names: the video output's options.
    const std::string both = TempPath("quality_both.ogg");
    RixRec *rec = RixAlloc();
    RixSetOutputFile(rec, both.c_str(), both.c_str());
    RixSetQuality(rec, RIX_FMT_OGG, 20);
    RixAssignAudioSource(rec, OneWavSource);
    EXPECT_EQ(RixConvert(rec), RIX_ST_OK);
    RixFree(rec);
    EXPECT_EQ(FileBitrate(both), NominalBitrate(2, 44100, 0.2f));
    OggSw.Quality = kept;
}

// --------------------------------------------------------- page surgery

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection).
uint32_t PageCrc(const std::string &page)
{
    // Starts from zero and works from the highest bit down. The page's own CRC field must be zero
    // when this runs. A single byte 0x01 shifts up to the top bit in seven steps and leaves
    // 0x04C11DB7 after the eighth.
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The offset of a page in the file and its length in bytes, header included.
struct Page {
    size_t at, size;
};

std::vector<Page> Pages(const std::string &file)
{
    std::vector<Page> pages;
    // A page has at least 27 header bytes and starts with OggS. The walk ends at the first place
    // where that does not hold, and it does not check any CRC.
    for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
        // Byte 26 holds the number of segments. Their lengths follow, one byte each, and add up to
        // the body: two segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294.
        const size_t segments = static_cast<uint8_t>(file[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i)
            size += static_cast<uint8_t>(file[at + 27 + i]);
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

// Sets the granule position of the page at p and its CRC.
void SetGranule(std::string &file, const Page &p, uint64_t granule)
{
    // The granule position takes bytes 6 to 13 of the header and the CRC bytes 22 to 25, both with
    // the lowest byte first.
    for (int k = 0; k < 8; ++k) file[p.at + 6 + k] = static_cast<char>(granule >> (8 * k));
    // The CRC is defined over the page with this field at zero, so it has to be cleared before the
    // sum is taken.
    for (int k = 0; k < 4; ++k) file[p.at + 22 + k] = 0;
    const uint32_t crc = PageCrc(file.substr(p.at, p.size));
    for (int k = 0; k < 4; ++k) file[p.at + 22 + k] = static_cast<char>(crc >> (8 * k));
}

// A file of frames of noise under a tone, which fills many pages.
std::string RixFile(const std::string &name, int32_t rate, int32_t channels, int32_t frames)
{
    const std::string path = TempPath(name);
    Snd snd;
    const RixWaveFormat f = Pcm(rate, channels, 16);
    FillSignal(snd.get(), f, frames);
    // A fixed seed gives the same input in each run, and so the same pages to cut and damage.
    std::mt19937 rng(99);
    auto *p = reinterpret_cast<int16_t *>(snd->SndData);
    // Halving the tone makes room for noise of -4000 to 4000: the largest sum is about 20383,
    // inside the 16-bit range. The sum may wrap as an unsigned number, and the cast brings back
    // the signed value.
    for (int64_t i = 0; i < int64_t{frames} * channels; ++i)
        p[i] = static_cast<int16_t>(p[i] / 2 + (rng() % 8001) - 4000);
    OggFile of{};
    TryMonitored([&] {
        OggCreate(&of, path);
        OggSave(&of, snd.get());
        OggClose(&of);
    });
    // The three calls ran as one, so a failure in any of them shows here. EXPECT is used because
    // the function returns the file's bytes.
    EXPECT_TRUE(ErrNone());
    return ReadFile(path);
}

// ------------------------------------------------------------ chained files

std::string Concatenate(const std::string &name, const std::vector<std::string> &parts)
{
    // A chained Ogg file is nothing more than complete streams one after the other, so joining the
    // bytes is enough.
    std::string all;
    for (const std::string &p : parts) all += ReadFile(p);
    const std::string path = TempPath(name);
    WriteBytes(path, all);
    return path;
}

TEST(OggChained, StreamsOfOneFormatReadAsOneSound)
{
    if (!VorbisToolsPresent() || !ToolAvailable("sox")) GTEST_SKIP() << "vorbis-tools and sox are needed";
    ErrorScope scope;
    // Each stream of a chain has a serial number of its own.
    const std::string a = TempPath("chain_a.ogg"), b = TempPath("chain_b.ogg"), c = TempPath("chain_c.ogg");
    ASSERT_TRUE(
        RunTool(Command("sox -n -r 22050 -c 1 -b 16 %s.wav synth 0.7 sine 440 && oggenc -Q -s 1001 -o %s %s.wav", a)));
    ASSERT_TRUE(
        RunTool(Command("sox -n -r 22050 -c 1 -b 16 %s.wav synth 0.4 sine 900 && oggenc -Q -s 2002 -o %s %s.wav", b)));
    ASSERT_TRUE(
        RunTool(Command("sox -n -r 22050 -c 1 -b 16 %s.wav synth 0.3 sine 600 && oggenc -Q -s 3003 -o %s %s.wav", c)));
    // The first stream has a single page of audio, which libvorbisfile (and
    // so oggdec) loses unless the decoder is put back at the start.
    const std::string path = Concatenate("chain_same.ogg", {a, b, c});
    // The streams are decoded one by one and their samples joined, which gives a reference that
    // does not depend on how oggdec handles the chain.
    const std::string ref = OggdecRaw(a) + OggdecRaw(b) + OggdecRaw(c);
    LeakCheck leaks;
    // Loads of 5000 frames do not line up with the streams: the first has about 15435 frames, so
    // the fourth load takes its end and the start of the second.
    const Loaded r = LoadAll(path, 5000);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.total * 2, static_cast<int64_t>(ref.size()));
    EXPECT_TRUE(r.bytes == ref);
    // A seek into the third stream.
    OggFile of{};
    TryMonitored([&] { OggOpen(&of, path); });
    // All streams have one format, so no conversion is needed and the samples can match the
    // reference exactly.
    EXPECT_FALSE(of.Mixed);
    Snd snd;
    // The third stream is about 6615 frames long, so 3000 before the end lies well inside it.
    const int32_t at = static_cast<int32_t>(r.total - 3000);
    TryMonitored([&] { OggLoad(&of, snd.get(), at, 0, 1000); });
    EXPECT_TRUE(snd.Data() == ref.substr(static_cast<size_t>(at) * 2, 2000));
    TryMonitored([&] { OggClose(&of); });
    EXPECT_TRUE(ErrNone());
}

// The first stream sets the format of the whole file. Positions and totals are counted in its
// frames, and later streams are converted while they are read.
TEST(OggChained, LaterStreamsOfAnotherFormatAreConvertedToTheFirst)
{
    if (!VorbisToolsPresent() || !ToolAvailable("sox")) GTEST_SKIP() << "vorbis-tools and sox are needed";
    ErrorScope scope;
    const std::string a = TempPath("mix_a.ogg"), b = TempPath("mix_b.ogg");
    ASSERT_TRUE(
        RunTool(Command("sox -n -r 22050 -c 1 -b 16 %s.wav synth 0.5 sine 440 && oggenc -Q -s 1001 -o %s %s.wav", a)));
    ASSERT_TRUE(RunTool(
        Command("sox -n -r 44100 -c 2 -b 16 %s.wav synth 0.6 sine 300 sine 300 && oggenc -Q -s 2002 -o %s %s.wav", b)));
    const std::string path = Concatenate("chain_mixed.ogg", {a, b});
    const std::string refA = OggdecRaw(a), refB = OggdecRaw(b);
    // The first stream is 16-bit mono with 2 bytes a frame, the second 16-bit stereo with 4.
    const int64_t framesA = static_cast<int64_t>(refA.size()) / 2, framesB = static_cast<int64_t>(refB.size()) / 4;
    LeakCheck leaks;
    const Loaded r = LoadAll(path, 3000);
    ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
    EXPECT_EQ(r.pcm.nSamplesPerSec, 22050u);
    EXPECT_EQ(r.pcm.nChannels, 1);
    // 0.6 seconds at 44100 Hz are 26460 frames, which count as 13230 at 22050 Hz; with the 11025
    // of the first stream the total is 24255.
    EXPECT_EQ(r.total, framesA + framesB * 22050 / 44100);
    EXPECT_EQ(r.frames, r.total);
    // The first stream as it is; the second as its samples converted in
    // one piece, exactly.
    EXPECT_TRUE(r.bytes.compare(0, refA.size(), refA) == 0);
    Snd second, converted;
    TryMonitored([&] {
        _sndalloc_(second.get(), static_cast<int64_t>(refB.size()), 1, "test.second");
        second->Format = Pcm(44100, 2, 16);
        // The sound is put together by hand from oggdec's output, so format and count have to be
        // set to match the bytes copied in.
        second->Samples = static_cast<int32_t>(framesB);
        std::memcpy(second->SndData, refB.data(), refB.size());
        const RixWaveFormat to = r.pcm;
        SndConvert(second.get(), converted.get(), &to);
    });
    ASSERT_TRUE(ErrNone());
    // Everything behind the first stream's bytes is the converted second one. It was read in loads
    // of 3000, so the converter has to carry its state from one load to the next to match.
    const std::string tail = r.bytes.substr(refA.size());
    EXPECT_EQ(static_cast<int64_t>(tail.size()), converted.Bytes());
    EXPECT_TRUE(tail == converted.Data()) << "a stream converted piece by piece is the stream converted whole";

    FmtInfo info{};
    TryMonitored([&] { OggInfo(path, info); });
    EXPECT_EQ(info.SampleCount, r.total);
    EXPECT_EQ(info.WaveFmt.nSamplesPerSec, 22050u);
    // Seeking in the second stream lands at the frame asked for.
    OggFile of{};
    TryMonitored([&] { OggOpen(&of, path); });
    EXPECT_TRUE(of.Mixed);
    Snd snd;
    const int32_t at = static_cast<int32_t>(framesA + 4000);
    TryMonitored([&] { OggLoad(&of, snd.get(), at, 0, 2000); });
    EXPECT_EQ(snd->Samples, 2000);
    EXPECT_EQ(of.SoundPos, at + 2000);
    // After a seek the converted samples are held to a close match rather than to equality, unlike
    // the sequential read above.
    EXPECT_GT(SnrDb(Samples(r.bytes.substr(static_cast<size_t>(at) * 2, 4000), 16), Samples(snd.Data(), 16), 200),
              30.0);
    // Going back from the converted stream to the first one must give its samples untouched again:
    // frame 100 is byte 200, and 500 frames are 1000 bytes.
    TryMonitored([&] { OggLoad(&of, snd.get(), 100, 0, 500); });
    EXPECT_TRUE(snd.Data() == refA.substr(200, 1000));
    TryMonitored([&] { OggClose(&of); });
    EXPECT_TRUE(ErrNone());
}

TEST(OggLimits, FilesOfMoreThanTheSignedRangeOfFramesAreRefused)
{
    ErrorScope scope;
    std::string file = RixFile("huge_src.ogg", 22050, 2, 22050);
    const std::vector<Page> pages = Pages(file);
    ASSERT_GE(pages.size(), 5u);
    // The two values on either side of the limit: one frame too many, and the largest count a
    // signed 32-bit number holds.
    for (const uint64_t last : {uint64_t{0x80000000}, uint64_t{0x7FFFFFFF}}) {
        std::string patched = file;
        // The granule position of the last page states the length of the stream, so changing it
        // alone makes a short file claim a huge one.
        SetGranule(patched, pages.back(), last);
        const std::string path = TempPath("huge.ogg");
        WriteBytes(path, patched);
        LeakCheck leaks;
        FmtInfo info{};
        TryMonitored([&] { OggInfo(path, info); });
        if (last > INT32_MAX) {
            EXPECT_EQ(ErrCategory(), ecMovie);
            EXPECT_EQ(ErrDetail(), 6);
            // Loading must refuse the file with the same error as the information call.
            EXPECT_EQ(LoadAll(path).error, (ErrorCode{ecMovie, 6}));
        } else {
            EXPECT_TRUE(ErrNone());
            EXPECT_EQ(info.SampleCount, INT32_MAX);
        }
    }
}

// A later stream whose headers are damaged ends the sound there: the
// streams before it play (libvorbisfile alone refuses such a file and loses
// memory doing so).
TEST(OggChained, ALaterStreamWithoutItsHeadersEndsTheSound)
{
    ErrorScope scope;
    const std::string first = RixFile("cut_a.ogg", 22050, 1, 30000);
    const std::string second = RixFile("cut_b.ogg", 22050, 1, 20000);
    const Loaded a = LoadAll(TempPath("cut_a.ogg"));
    ASSERT_TRUE(a.ok);
    const std::vector<Page> pages = Pages(second);
    ASSERT_GE(pages.size(), 4u);
    // Page 0 carries the identification header and page 1 further headers. Leaving out page 1
    // gives a stream that starts properly but cannot be set up for decoding.
    const std::string noSetup = second.substr(0, pages[1].at) + second.substr(pages[2].at);
    // Starts at page 2, so the pages that follow the first stream belong to no stream that was
    // announced.
    const std::string noHeaders = second.substr(pages[2].at);
    const std::string idOnly = second.substr(0, pages[1].at);
    for (const std::string &later : {noSetup, noHeaders, idOnly}) {
        const std::string path = TempPath("cut.ogg");
        WriteBytes(path, first + later);
        LeakCheck leaks;
        const Loaded r = LoadAll(path, 10000);
        ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
        // The total must count only the stream that can be played, or a caller would wait for
        // frames that do not come.
        EXPECT_EQ(r.total, a.frames);
        EXPECT_TRUE(r.bytes == a.bytes);
    }
}

// --------------------------------------------------------- damaged files

TEST(OggDamaged, AHoleIsPassedOverAndTheSamplesAroundItAreReal)
{
    ErrorScope scope;
    const std::string file = RixFile("hole_src.ogg", 22050, 2, 22050 * 2);
    const std::string src = TempPath("hole_src.ogg");
    const Loaded whole = LoadAll(src);
    ASSERT_TRUE(whole.ok);
    const std::vector<Page> pages = Pages(file);
    ASSERT_GE(pages.size(), 6u);
    // A page in the middle loses a byte of its body: its CRC fails, the
    // decoder reports a hole.
    std::string damaged = file;
    const Page &p = pages[pages.size() / 2];
    // Changes bits near the end of the page, behind its header and segment table, and leaves the
    // stored CRC as it was, so the page no longer matches it.
    damaged[p.at + p.size - 10] = static_cast<char>(damaged[p.at + p.size - 10] ^ 0x5A);
    const std::string path = TempPath("hole.ogg");
    WriteBytes(path, damaged);
    LeakCheck leaks;
    const Loaded r = LoadAll(path, 22050);
    ASSERT_TRUE(r.ok);
    ASSERT_LT(r.frames, whole.frames);
    EXPECT_GT(r.frames, whole.frames / 2) << "reading goes on after the hole";
    // Every load but the last is full: a short one would look like the end.
    EXPECT_EQ(r.shortLoads, 1);
    // The start of the sound up to the hole, the decoder's cross-fade over
    // it (less than a block), then the sound from a later frame on: nothing
    // is made up to fill the gap.
    const size_t ba = whole.pcm.nBlockAlign;
    // Counts the bytes that agree with the undamaged decode from the start; the first difference
    // marks where the hole takes effect.
    size_t same = 0;
    while (same < r.bytes.size() && r.bytes[same] == whole.bytes[same]) ++same;
    // Brings the count back to a whole sample frame: with 4 bytes a frame, 10 equal bytes become
    // 8.
    same -= same % ba;
    const size_t fade = 2048 * ba;
    ASSERT_GT(same, 0u);
    ASSERT_GT(r.bytes.size(), same + fade);
    // What is left after the fade is compared from the end of both sounds, because the damaged one
    // is shorter and the same sample has different offsets in the two.
    const size_t rest = r.bytes.size() - same - fade;
    EXPECT_TRUE(r.bytes.compare(same + fade, rest, whole.bytes, whole.bytes.size() - rest, rest) == 0);
    // Exactly what oggdec makes of the damaged file.
    if (ToolAvailable("oggdec")) {
        EXPECT_TRUE(r.bytes == OggdecRaw(path));
    }
}

TEST(OggDamaged, TruncatedFilesFailWithCategory12OrLoadTheirStart)
{
    ErrorScope scope;
    const std::string file = RixFile("trunc_src.ogg", 11025, 2, 11025);
    const Loaded whole = LoadAll(TempPath("trunc_src.ogg"));
    ASSERT_TRUE(whole.ok);
    const std::vector<Page> pages = Pages(file);
    int opened = 0;
    // The lengths cut the file at its edges: empty, inside the OggS mark, after a bare page
    // header, after the first page (27 + 1 + 30 = 58 bytes), between and inside the next pages,
    // and one byte short of the end.
    for (size_t len : {size_t{0}, size_t{3}, size_t{27}, size_t{58}, pages[1].at, pages[2].at, pages[2].at + 1,
                       pages[3].at + 40, file.size() / 2, file.size() - 1}) {
        const std::string path = TempPath("truncated.ogg");
        WriteBytes(path, file.substr(0, len));
        LeakCheck leaks;
        const Loaded r = LoadAll(path, 4000);
        if (!r.ok) {
            // A file too short to open must always give this one error and not a variety of them.
            EXPECT_EQ(r.error, (ErrorCode{ecMovie, 6})) << len;
            continue;
        }
        ++opened;
        EXPECT_LE(r.frames, whole.frames) << len;
        // What does load must be the beginning of the full sound, with no samples that the whole
        // file lacks.
        EXPECT_TRUE(whole.bytes.compare(0, r.bytes.size(), r.bytes) == 0) << len;
    }
    // Makes sure that some lengths did open, since the comparisons above are passed over when a
    // file is refused.
    EXPECT_GT(opened, 0);
}

TEST(OggDamaged, BitFlipsNeverCrashOrLeak)
{
    ErrorScope scope;
    const std::string file = RixFile("flip_src.ogg", 8000, 2, 4000);
    std::mt19937 rng(4711);
    int loads = 0;
    for (int i = 0; i < 120; ++i) {
        std::string damaged = file;
        // One to four single-bit changes for each file. With the fixed seed, the number of a
        // failing round is enough to make the same file again.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers, where a flip changes how the rest is read.
            const size_t at = (rng() % 3 != 0) ? rng() % std::min<size_t>(4000, file.size()) : rng() % file.size();
            // Changes exactly one bit of the chosen byte. No CRC is corrected, so most damage
            // reaches the decoder as a bad page.
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
        }
        const std::string path = TempPath("flipped.ogg");
        WriteBytes(path, damaged);
        LeakCheck leaks;
        const Loaded r = LoadAll(path, 700);
        if (r.ok) {
            ++loads;
            // A damaged file may decode to a little more than the 4000 frames written, so some
            // room is left; a count far above it would mean that a false length was believed.
            EXPECT_LE(r.frames, 4000 + 4096) << i;
        } else {
            // Being refused is a valid outcome as long as the error is of the movie category.
            EXPECT_EQ(r.error.Category, ecMovie) << i << " detail " << r.error.Detail;
        }
    }
    EXPECT_GT(loads, 0);
}

TEST(OggDamaged, MissingFileAndOtherFormatsFailWithCannotOpen)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string wav = TempPath("not_ogg.ogg");
    WriteBytes(wav, "RIFF\x24\0\0\0WAVEfmt " + std::string(40, '\0'));
    for (const std::string &path : {TempPath("does_not_exist.ogg"), wav}) {
        OggFile of{};
        TryMonitored([&] { OggOpen(&of, path); });
        EXPECT_EQ(ErrCategory(), ecMovie) << path;
        EXPECT_EQ(ErrDetail(), 6) << path;
        // A failed open leaves no decoder in the record, which is why the test does not close it.
        EXPECT_EQ(of.vf, nullptr);
    }
}

TEST(OggDamaged, FuzzCorpusFilesLoadWithoutFault)
{
    ErrorScope scope;
    // The folder is found from the path of this source file, so it does not depend on the
    // directory the tests run in.
    const std::filesystem::path corpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/ogg";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        LeakCheck leaks;
        const Loaded r = LoadAll(entry.path().string(), 4096);
        if (!r.ok) {
            // Only the category is fixed, because the files are damaged in different ways and may
            // fail at different points.
            EXPECT_EQ(r.error.Category, ecMovie) << entry.path() << " detail " << r.error.Detail;
        }
    }
    // A corpus folder that exists but is empty fails here instead of passing without a test.
    EXPECT_GT(files, 0);
}

// --------------------------------------------------------------- seeking

TEST(OggSeek, PositionsOutsideTheSoundAreCutToIt)
{
    ErrorScope scope;
    const std::string path = TempPath("seek_ends.ogg");
    std::string written;
    WriteOgg(path, Pcm(8000, 1, 16), {8000}, &written);
    // The reference is the library's own sequential decode, since lossy coding does not return the
    // samples written.
    const Loaded whole = LoadAll(path);
    LeakCheck leaks;
    OggFile of{};
    TryMonitored([&] { OggOpen(&of, path); });
    Snd snd;
    // Past the end: nothing more, and the position is the end.
    TryMonitored([&] { OggLoad(&of, snd.get(), 9000, 0, 100); });
    EXPECT_EQ(snd->Samples, 0);
    EXPECT_EQ(of.SoundPos, 8000);
    // Only 10 of the 100 frames asked for lie before the end at 8000. This also shows that the
    // file can be read again after a load past the end.
    TryMonitored([&] { OggLoad(&of, snd.get(), 7990, 0, 100); });
    EXPECT_EQ(snd->Samples, 10);
    EXPECT_TRUE(snd.Data() == whole.bytes.substr(7990 * 2));
    // Before the start: from the start.
    TryMonitored([&] { OggLoad(&of, snd.get(), -5, 0, 10); });
    // The negative position becomes 0 and the length stays whole: 10 frames, or 20 bytes of 16-bit
    // mono.
    EXPECT_EQ(snd->Samples, 10);
    EXPECT_TRUE(snd.Data() == whole.bytes.substr(0, 20));
    // Nothing asked, nothing delivered.
    TryMonitored([&] { OggLoad(&of, snd.get(), 10, mvContinue, 0); });
    EXPECT_EQ(snd->Samples, 0);
    TryMonitored([&] { OggClose(&of); });
    EXPECT_TRUE(ErrNone());
}

// ------------------------------------------------------- movie-layer row

TEST(OggModule, RowServesFormat19ThroughTheModuleCalls)
{
    ErrorScope scope;
    LeakCheck leaks;
    const MovieModule &m = OggMovieModule;
    EXPECT_EQ(m.Fmt, 19);
    // Code that knows a file only through the row depends on this size for the record, so it has
    // to follow any change to OggFile.
    EXPECT_EQ(m.RecordSize, static_cast<int64_t>(sizeof(OggFile)));
    EXPECT_STREQ(m.OpenName, "DadOrov.MviOpen.mf.OGG");
    EXPECT_STREQ(m.CreateName, "DadOrov.MviCreate.mf.OGG");
    // An Ogg file has no pictures, so both image entries are null and a caller has to test them
    // before use.
    EXPECT_EQ(m.ImgLoad, nullptr);
    EXPECT_EQ(m.ImgSave, nullptr);
    ASSERT_TRUE(m.Open && m.SndLoad && m.Create && m.SndSave && m.Close && m.Info);
    // The registry must point to this very row and not to a copy of it.
    EXPECT_EQ(FFFormat(fidOGG).Movie, &m);
    EXPECT_EQ(FFFormat(fidOGG).Branch, SaveBranch::OGG);

    const std::string path = TempPath("module.ogg");
    OggFile w{};
    // The frame rate and the two numbers after it belong to the call all movie formats share; the
    // sound file comes out the same length without using them here.
    TryMonitored([&] { m.Create(&w, path, 25.0, 1, 1); });
    EXPECT_TRUE(m.Writing(&w));
    Snd snd;
    FillSignal(snd.get(), Pcm(11025, 1, 16), 1234);
    TryMonitored([&] { m.SndSave(&w, snd.get()); });
    EXPECT_EQ(m.CurSample(&w), 1234);
    TryMonitored([&] { m.Close(&w); });
    ASSERT_TRUE(ErrNone());

    OggFile r{};
    TryMonitored([&] { m.Open(&r, path, 0); });
    EXPECT_FALSE(m.Writing(&r));
    Snd got;
    // Asks to continue at 1000 although the file has just been opened at 0, so the row has to
    // seek. From there 234 of the 1234 frames are left.
    TryMonitored([&] { m.SndLoad(&r, got.get(), 1000, mvContinue, 500); });
    EXPECT_EQ(got->Samples, 234);
    EXPECT_EQ(m.CurSample(&r), 1234);
    EXPECT_EQ(m.FrameCount(&r), 0);
    TryMonitored([&] { m.Close(&r); });
    FmtInfo info{};
    TryMonitored([&] { m.Info(path, info); });
    EXPECT_EQ(info.SampleCount, 1234);
    EXPECT_TRUE(ErrNone());

    // The content test knows the file, and no other Ogg codec.
    const std::string bytes = ReadFile(path);
    // Gives the probe no more than the first FmtProbeBytes bytes. The span only points into the
    // string, so the string must live until the probe returns.
    const auto head = [](const std::string &b) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(b.data()),
                                        std::min<size_t>(b.size(), FmtProbeBytes));
    };
    EXPECT_TRUE(OggProbe_(head(bytes)));
    std::string flac = bytes;
    // Offset 28 is where the first packet begins, after 27 header bytes and one segment length.
    // The seven bytes replaced are the Vorbis mark, a 1 followed by the word vorbis. The literal
    // is split because the F of FLAC would otherwise be read as part of the hexadecimal escape.
    flac.replace(28, 7,
                 "\x7F"
                 "FLAC\x01\x00");
    EXPECT_FALSE(OggProbe_(head(flac)));
    // 30 bytes reach only two bytes into the first packet, too few to recognise the codec, so the
    // answer must be no.
    EXPECT_FALSE(OggProbe_(head(bytes.substr(0, 30))));
    EXPECT_FALSE(OggProbe_(head("RIFF\x24\0\0\0WAVE")));
}

}  // namespace
}  // namespace rix::test
