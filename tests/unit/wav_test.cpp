// WAV files: reading files written by sox and ffmpeg (checked against what
// those tools decode), files written by the library (checked by the tools),
// the chunk layouts the reader copes with, seeking, damaged files, and the
// movie-layer row.
#include "formats/wav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/format_registry.h"
#include "sound_test_support.h"

namespace rix::test {
namespace {

// Reads a whole WAV file through WAVLoad in pieces of block frames.
struct Loaded {
    // Stays false unless opening, loading and closing all left the error category at 0.
    bool ok = false;
    ErrorCode error{};
    // The format WAVLoad delivers, beside the one the file stores. For an ADPCM file, `stored`
    // keeps tag 0x11 or 2 while `out` has tag 1 with 16 bits.
    RixWaveFormat out{};
    RixWaveFormat stored{};
    // The length known on opening. It can differ from `frames`, which counts what was really
    // delivered, so the tests compare the two.
    int64_t pcmTotal = 0;
    bool readable = false;
    std::string bytes;
    int64_t frames = 0;
};

// Opens the file, then asks for consecutive pieces until one comes back empty, so the result
// doesn't rely on the length the file states. Errors end up in the returned record instead of
// failing the test, which lets the damaged-file tests accept either outcome.
Loaded LoadAll(const std::string &path, int32_t block = 4096)
{
    Loaded r;
    ErrClear();
    WavFile wf{};
    TryMonitored([&] { WAVOpen(&wf, path); });
    if (!ErrNone()) {
        // A failed open returns here without WAVClose. The formats and counts keep their zero
        // defaults.
        r.error = {ErrCategory(), ErrDetail()};
        return r;
    }
    // Both formats are copied by value while the file is open, because InFormat is a pointer
    // reached through `wf` and the result has to outlive WAVClose.
    r.out = wf.sl.OutFormat;
    r.stored = *wf.sl.InFormat;
    r.pcmTotal = wf.PcmTotal;
    r.readable = wf.Readable;
    Snd snd;
    // The guard ends the loop after 100000 pieces even if the reader never hands back an empty
    // one, so a damaged file can't hang the test run.
    for (int32_t guard = 0; guard < 100000; ++guard) {
        // Each piece starts at the number of frames received so far, and the 1 sets bit 0, which
        // marks a continuing read. Decoders therefore carry on in mid-block instead of restarting
        // one.
        TryMonitored([&] { WAVLoad(&wf, snd.get(), static_cast<int32_t>(r.frames), 1, block); });
        if (!ErrNone()) {
            r.error = {ErrCategory(), ErrDetail()};
            break;
        }
        // An empty piece without an error is the normal end of the sound. A file with an unknown
        // codec gets here on its first pass and reports 0 frames.
        if (snd->Samples <= 0) break;
        r.bytes += snd.Data();
        r.frames += snd->Samples;
    }
    // The load error is set aside because WAVClose runs after a failed load too. An error from
    // closing is recorded only when loading had none, so the first cause is what the test sees.
    const ErrorCode loadError = r.error;
    TryMonitored([&] { WAVClose(&wf); });
    if (loadError.Category == 0 && !ErrNone()) r.error = {ErrCategory(), ErrDetail()};
    r.ok = r.error.Category == 0;
    return r;
}

// Raw PCM a tool decodes a file to, in the given bits.
std::string ToolDecode(const std::string &tool, const std::string &path, int32_t bits)
{
    // The tool's output goes next to the input with the tool's name in it, so the ffmpeg and sox
    // results for one file don't overwrite each other.
    const std::string raw = path + "." + tool + ".raw";
    std::string cmd;
    if (tool == "ffmpeg") {
        // Widths other than 8, 24 and 32 fall through to 16 bits. Eight-bit samples are unsigned,
        // as WAV stores them, and the wider ones signed little-endian.
        const char *f = bits == 8 ? "u8" : (bits == 24 ? "s24le" : (bits == 32 ? "s32le" : "s16le"));
        const char *c = bits == 8 ? "pcm_u8" : (bits == 24 ? "pcm_s24le" : (bits == 32 ? "pcm_s32le" : "pcm_s16le"));
        cmd = "ffmpeg -v error -y -i '" + path + "' -f " + f + " -acodec " + c + " '" + raw + "'";
    } else {
        // The -D switch turns off sox's automatic dither. Added noise would break the comparisons
        // that allow no difference at all.
        cmd = "sox -D '" + path + "' -t raw -e " + std::string(bits == 8 ? "unsigned" : "signed") + " -b " +
              std::to_string(bits) + " '" + raw + "'";
    }
    // A failure returns a marker string that callers can compare with. The literal is in two parts
    // because a hex escape takes every hex digit after it: written as one, the "fa" of "failed"
    // would become part of the escape.
    if (!RunTool(cmd))
        return std::string("\x01"
                           "failed");
    return ReadFile(raw);
}

// --------------------------------------------------------------- interop

struct ToolCase {
    // Used both in the temporary file name and as the gtest parameter name, so it must be unique
    // and made of letters, digits and underscores.
    const char *name;
    const char *tool;      // writes the file
    const char *make;      // command with %s for the output file
    uint16_t tag;          // stored format tag
    int32_t outBits;       // bits RIX delivers
    int32_t tolerance;     // max sample difference against ffmpeg (same decoder family)
    int32_t soxTolerance;  // against sox, whose ADPCM decoders round differently
    bool exactCount;       // sample count equals the tools'
    // Defaults to true, so only a row whose format sox should not be asked to decode has to state
    // it, as the Layer III row does.
    bool soxDecodes = true;
};

// Replaces the first %s with the path in single quotes, so a path with spaces stays one shell
// argument. The pattern must contain a %s.
std::string Format(const char *pattern, const std::string &path)
{
    std::string s(pattern);
    const size_t at = s.find("%s");
    return s.substr(0, at) + "'" + path + "'" + s.substr(at + 2);
}

class WavFromTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(WavFromTools, LoadsTheSamplesTheToolsDecode)
{
    const ToolCase &c = GetParam();
    // A machine without the tools skips the test instead of failing it, since there would be
    // nothing to compare with.
    if (!ToolAvailable("sox") || !ToolAvailable("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    ErrorScope scope;
    const std::string path = TempPath(std::string("tool_") + c.name + ".wav");
    ASSERT_TRUE(RunTool(Format(c.make, path))) << Format(c.make, path);
    LeakCheck leaks;
    // Pieces of 1000 frames don't line up with codec blocks such as the 505-frame IMA ones, so
    // reads begin and end inside blocks. The second load, in pieces of 333, cuts them at other
    // places.
    const Loaded r = LoadAll(path, 1000);
    ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
    EXPECT_EQ(r.stored.wFormatTag, c.tag);
    EXPECT_EQ(r.out.wFormatTag, 1);
    EXPECT_EQ(r.out.wBitsPerSample, c.outBits);
    EXPECT_TRUE(r.readable);
    // Layer III sizes are estimated from the data rate; all others are exact.
    if (c.tag == 0x55)
        EXPECT_NEAR(static_cast<double>(r.frames), static_cast<double>(r.pcmTotal), r.pcmTotal * 0.05);
    else
        EXPECT_EQ(r.frames, r.pcmTotal);
    const std::vector<int32_t> mine = Samples(r.bytes, c.outBits);
    for (const char *tool : {"ffmpeg", "sox"}) {
        // The reference decode is skipped here, before sox is run, so an unsupported codec isn't
        // counted as a tool failure.
        if (!c.soxDecodes && std::string(tool) == "sox") continue;
        const std::string ref = ToolDecode(tool, path, c.outBits);
        ASSERT_NE(ref, "\x01"
                       "failed")
            << tool;
        const std::vector<int32_t> theirs = Samples(ref, c.outBits);
        if (c.exactCount) {
            EXPECT_EQ(mine.size(), theirs.size()) << tool;
        } else {
            // Block codecs: a decoder that stops at the stated length ends
            // within the last block, the others decode it whole.
            const size_t slack = 2048u * r.out.nChannels;
            // The slack is added to one side or the other and never subtracted, because these
            // sizes are unsigned and a short file would wrap around to a huge number. For stereo
            // it comes to 2048 * 2 = 4096 samples.
            EXPECT_GE(mine.size() + slack, theirs.size()) << tool;
            EXPECT_LE(mine.size(), theirs.size() + slack) << tool;
        }
        const bool sox = std::string(tool) == "sox";
        EXPECT_LE(MaxAbsDiff(mine, theirs), sox ? c.soxTolerance : c.tolerance) << tool;
        // The rounding of a codec stays far below the signal.
        if (sox && c.soxTolerance > 0) {
            // The largest difference alone would let a steady error of nearly the tolerance pass.
            // 45 dB asks that the signal's amplitude be roughly 178 times that of the error over
            // the whole sound.
            EXPECT_GT(SnrDb(theirs, mine, 0), 45.0) << tool;
        }
    }
    // Read in odd pieces, the sound is the same: decoders keep their state.
    EXPECT_EQ(LoadAll(path, 333).bytes, r.bytes);
}

// The numbers after each command are tag, delivered bits, ffmpeg tolerance, sox tolerance and
// whether counts must match. So 0x11, 16, 0, 32, false means: stored as IMA, delivered in 16 bits,
// identical to ffmpeg, within 32 of sox, and free to differ in length within the slack. Every row
// demands identity with ffmpeg. Tag 0xFFFE is the extensible format, expected here for PCM wider
// than 16 bits and for ffmpeg's float files.
const ToolCase ToolCases[] = {
    {"sox_u8_mono", "sox", "sox -n -r 22050 -c 1 -b 8 -e unsigned-integer %s synth 0.5 sine 440", 1, 8, 0, 0, true},
    {"sox_s16_stereo", "sox", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440 sine 660", 1, 16, 0, 0, true},
    {"sox_s24_stereo", "sox", "sox -n -r 48000 -c 2 -b 24 %s synth 0.5 sine 440 sine 660", 0xFFFE, 24, 0, 0, true},
    {"sox_s32_mono", "sox", "sox -n -r 32000 -c 1 -b 32 %s synth 0.5 sine 300", 0xFFFE, 32, 0, 0, true},
    {"ffmpeg_u8_mono", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=11025:d=0.5 -c:a pcm_u8 %s", 1, 8, 0, 0,
     true},
    {"ffmpeg_s16_stereo", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=0.5 -ac 2 -c:a pcm_s16le %s",
     1, 16, 0, 0, true},
    {"ffmpeg_s24_stereo", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=0.5 -ac 2 -c:a pcm_s24le %s",
     0xFFFE, 24, 0, 0, true},
    {"sox_ima_mono", "sox", "sox -n -r 22050 -c 1 -e ima-adpcm %s synth 0.5 sine 440", 0x11, 16, 0, 32, false},
    {"sox_ima_stereo", "sox", "sox -n -r 22050 -c 2 -e ima-adpcm %s synth 0.5 sine 440 sine 700", 0x11, 16, 0, 48,
     false},
    {"ffmpeg_ima", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=22050:d=0.5 -c:a adpcm_ima_wav %s", 0x11, 16,
     0, 32, false},
    {"sox_msadpcm_stereo", "sox", "sox -n -r 22050 -c 2 -e ms-adpcm %s synth 0.5 sine 440 sine 660", 2, 16, 0, 128,
     false},
    {"ffmpeg_msadpcm", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=22050:d=0.5 -c:a adpcm_ms %s", 2, 16, 0,
     0, false},
    {"sox_ulaw", "sox", "sox -n -r 8000 -c 1 -e u-law %s synth 0.5 sine 440", 7, 16, 0, 0, true},
    {"ffmpeg_ulaw_stereo", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=8000:d=0.5 -ac 2 -c:a pcm_mulaw %s",
     7, 16, 0, 0, true},
    {"sox_alaw", "sox", "sox -n -r 8000 -c 1 -e a-law %s synth 0.5 sine 440", 6, 16, 0, 0, true},
    {"sox_float", "sox", "sox -n -r 44100 -c 2 -b 32 -e floating-point %s synth 0.5 sine 440 sine 660", 3, 16, 0, 1,
     true},
    {"ffmpeg_float", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=0.5 -c:a pcm_f32le %s", 0xFFFE, 16,
     0, 1, true},
    {"ffmpeg_mp3", "ffmpeg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=0.5 -c:a libmp3lame -b:a 128k %s",
     0x55, 16, 0, 0, false, false},
    {"sox_gsm", "sox", "sox -n -r 8000 -c 1 -e gsm-full-rate %s synth 0.5 sine 440", 0x31, 16, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Interop, WavFromTools, ::testing::ValuesIn(ToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------ files written by RIX

// Writes buffers of frames each in format f through the module.
void WriteWav(const std::string &path, const RixWaveFormat &f, const std::vector<int32_t> &pieces, std::string *all)
{
    WavFile wf{};
    TryMonitored([&] { WAVCreate(&wf, path); });
    // A fatal assertion in a helper returns from the helper only, so the calling test goes on and
    // may report further failures that stem from this one.
    ASSERT_TRUE(ErrNone());
    double phase = 0;
    for (int32_t frames : pieces) {
        Snd snd;
        // Despite its name, `phase` raises the first tone's frequency: pieces get 440, 457, 474 Hz
        // and so on. Pieces that were swapped or written twice would then show up in the byte
        // comparison.
        FillSignal(snd.get(), f, frames, 440.0 + phase, 990.0);
        phase += 17;
        if (all) *all += snd.Data();
        TryMonitored([&] { WAVSave(&wf, snd.get()); });
        ASSERT_TRUE(ErrNone());
    }
    TryMonitored([&] { WAVClose(&wf); });
    ASSERT_TRUE(ErrNone());
}

// Each entry of `pieces` is the frame count of one WAVSave call; the file should hold their sum as
// one unbroken sound.
struct WriteCase {
    const char *name;
    int32_t rate, channels, bits;
    std::vector<int32_t> pieces;
};

class WavByRix : public ::testing::TestWithParam<WriteCase> {};

// Compares the written samples with what two independent decoders read before trying the library's
// own reader. A mistake shared by writer and reader would cancel out in a plain round trip.
TEST_P(WavByRix, ToolsDecodeExactlyTheSamplesWritten)
{
    const WriteCase &c = GetParam();
    if (!ToolAvailable("sox") || !ToolAvailable("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath(std::string("rix_") + c.name + ".wav");
    std::string written;
    WriteWav(path, Pcm(c.rate, c.channels, c.bits), c.pieces, &written);
    for (const char *tool : {"ffmpeg", "sox"}) {
        const std::string decoded = ToolDecode(tool, path, c.bits);
        // The sizes are compared separately so that a length mismatch is reported as two numbers.
        // The contents go through EXPECT_TRUE, which keeps kilobytes of binary out of the failure
        // message.
        EXPECT_EQ(decoded.size(), written.size()) << tool;
        EXPECT_TRUE(decoded == written) << tool;
    }
    // And back through the reader.
    const Loaded r = LoadAll(path);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.bytes == written);
}

// The first row reaches an odd 2001 bytes after its second piece but ends at 2004, so a pad byte
// written after each buffer instead of at the end of the chunk would be caught. The single-frame
// row covers the shortest sound.
const WriteCase WriteCases[] = {
    {"u8_mono_odd", 22050, 1, 8, {1000, 1001, 3}},
    {"s16_stereo", 44100, 2, 16, {4410, 4410, 100}},
    {"s16_mono", 8000, 1, 16, {1}},
    {"s24_stereo", 48000, 2, 24, {1201, 999}},
    {"s32_mono", 32000, 1, 32, {2500}},
};

INSTANTIATE_TEST_SUITE_P(Written, WavByRix, ::testing::ValuesIn(WriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

// Assembles four little-endian bytes; the caller must make sure they exist. The cast to uint8_t
// comes first because a plain char may be signed, and 0xD0 would then spread ones into the upper
// bits. Bytes D0 07 00 00 give 0xD0 + 0x700 = 2000.
uint32_t U32At(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + k])) << (8 * k);
    return v;
}

TEST(WavWrite, TwoBuffersGiveTheFixedLayoutWithSizesFilledIn)
{
    ErrorScope scope;
    const std::string path = TempPath("layout.wav");
    WriteWav(path, Pcm(22050, 1, 8), {1000, 1000}, nullptr);
    const std::string b = ReadFile(path);
    // The header takes 12 bytes for RIFF and WAVE, 8 + 18 for the fmt chunk and 8 for the data
    // chunk's own header, 46 in all. The second buffer must extend the same data chunk and add no
    // header of its own.
    ASSERT_EQ(b.size(), 46u + 2000u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte header: 2046 - 8 = 2038.
    EXPECT_EQ(U32At(b, 4), 2038u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32At(b, 16), 18u);
    EXPECT_EQ(b.substr(38, 4), "data");
    EXPECT_EQ(U32At(b, 42), 2000u);
    RixWaveFormat f;
    // The fmt body starts at offset 20. It is copied out because a byte string gives no alignment
    // guarantee for reading it in place as a struct.
    std::memcpy(&f, b.data() + 20, sizeof f);
    const RixWaveFormat want = Pcm(22050, 1, 8);
    EXPECT_EQ(std::memcmp(&f, &want, sizeof f), 0);
}

TEST(WavWrite, OddDataGetsItsPadByteCountedInTheRiffSize)
{
    ErrorScope scope;
    const std::string path = TempPath("odd.wav");
    WriteWav(path, Pcm(8000, 1, 8), {3}, nullptr);
    const std::string b = ReadFile(path);
    // 46 header bytes, 3 data bytes and 1 pad byte make 50. The data chunk still states 3, while
    // the RIFF size covers the pad: 50 - 8 = 42.
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(U32At(b, 42), 3u);
    EXPECT_EQ(U32At(b, 4), 42u);
    EXPECT_EQ(b[49], '\0');
}

TEST(WavWrite, BufferInAnotherFormatIsConvertedToTheFilesFormat)
{
    ErrorScope scope;
    LeakCheck leaks;
    const std::string path = TempPath("mixed.wav");
    WavFile wf{};
    TryMonitored([&] { WAVCreate(&wf, path); });
    Snd first, second;
    // The first buffer saved fixes the file's format. The second lasts the same 0.1 s at half the
    // rate, so it must come out as 2205 * 2 = 4410 frames at 44100 Hz.
    FillSignal(first.get(), Pcm(44100, 2, 16), 4410);
    FillSignal(second.get(), Pcm(22050, 1, 8), 2205);
    TryMonitored([&] { WAVSave(&wf, first.get()); });
    TryMonitored([&] { WAVSave(&wf, second.get()); });
    EXPECT_TRUE(ErrNone());
    // SndPos counts frames in the file's format, after conversion, not frames as they were handed
    // in.
    EXPECT_EQ(wf.SndPos, 4410 + 4410);
    TryMonitored([&] { WAVClose(&wf); });
    const Loaded r = LoadAll(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out.nSamplesPerSec, 44100u);
    EXPECT_EQ(r.out.nChannels, 2);
    EXPECT_EQ(r.frames, 8820);
}

TEST(WavWrite, FirstBufferWithoutAUsableFormatIsRefused)
{
    ErrorScope scope;
    LeakCheck leaks;
    WavFile wf{};
    TryMonitored([&] { WAVCreate(&wf, TempPath("bad_format.wav")); });
    Snd snd;
    FillSignal(snd.get(), Pcm(8000, 1, 16), 10);
    // The format is spoiled only after the signal is filled in, since FillSignal itself needs a
    // valid one.
    snd->Format.nChannels = 0;
    TryMonitored([&] { WAVSave(&wf, snd.get()); });
    // The refusal comes from the audio category, unlike the ecWav errors the other tests in this
    // group and the open tests expect.
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 4);
    TryMonitored([&] { WAVClose(&wf); });
    // A valid format is put back before the buffer goes out of scope.
    snd->Format = Pcm(8000, 1, 16);
}

TEST(WavWrite, CreateInAMissingFolderFails)
{
    ErrorScope scope;
    LeakCheck leaks;
    WavFile wf{};
    TryMonitored([&] { WAVCreate(&wf, TempPath("no/such/folder/x.wav")); });
    // Creating fails with detail 2, opening with detail 1, so callers can tell the two apart
    // within one category.
    EXPECT_EQ(ErrCategory(), ecWav);
    EXPECT_EQ(ErrDetail(), 2);
}

// ------------------------------------------------------------ chunk layouts

std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(v >> (8 * k));
    return s;
}
std::string Le16(uint16_t v)
{
    // The braces build a string of exactly two characters, zero bytes included. With parentheses
    // the same values would be taken as a count and a fill character.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Builds id, size, body and pad byte. A size of -1 states the true body length; another value lets
// the header lie about it. The pad depends on the real body length and is never counted in the
// size, so three bytes with padding take 8 + 3 + 1 = 12.
std::string Chunk(const std::string &id, const std::string &body, bool pad = true, int64_t size = -1)
{
    std::string c = id + Le32(static_cast<uint32_t>(size < 0 ? body.size() : size)) + body;
    if (pad && (body.size() & 1)) c += '\0';
    return c;
}

// Derives the block size and byte rate from the other fields: 2 channels of 16 bits give 4 bytes
// per frame and, at 44100 Hz, 176400 bytes per second. The body is 16 bytes, or 18 with the
// trailing extra-size field, which is set to zero.
std::string FmtBody(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, bool withCb = false)
{
    const uint16_t ba = static_cast<uint16_t>(ch * (bits / 8));
    std::string b = Le16(tag) + Le16(ch) + Le32(rate) + Le32(rate * ba) + Le16(ba) + Le16(bits);
    if (withCb) b += Le16(0);
    return b;
}

// The default size is the chunks plus the 4 bytes of "WAVE". Passing one, 0 included, overrides
// it, which is how the cases with a wrong RIFF size are made.
std::string Riff(const std::string &chunks, int64_t size = -1)
{
    return "RIFF" + Le32(static_cast<uint32_t>(size < 0 ? chunks.size() + 4 : size)) + "WAVE" + chunks;
}

// 16-bit mono frames 0, 1, 2, ...
std::string Frames16(int32_t n)
{
    std::string s;
    // Frame i holds i * 7 - 300, so 300 frames climb from -300 to 1793 without repeating. A read
    // shifted by even one frame gives different bytes.
    for (int32_t i = 0; i < n; ++i) s += Le16(static_cast<uint16_t>(i * 7 - 300));
    return s;
}

struct LayoutCase {
    const char *name;
    std::string file;
    int64_t frames;        // -1: opening fails with (13, 1)
    std::string expected;  // the samples delivered
};

std::vector<LayoutCase> LayoutCases()
{
    const std::string fmt = Chunk("fmt ", FmtBody(1, 1, 8000, 16));
    const std::string fmt18 = Chunk("fmt ", FmtBody(1, 1, 8000, 16, true));
    const std::string d = Frames16(300);
    const std::string data = Chunk("data", d);
    const std::string list = Chunk("LIST", "INFOISFT\x05\0\0\0abcde", true);  // odd size, padded
    // The rows fix what the reader forgives: chunks in any order, a missing pad byte, and a RIFF
    // size of 0 or 0xFFFFFFFF. Data is cut to what exists and then to whole frames: a chunk
    // stating 100000 bytes but holding 200 gives 100 frames, and so do 201 bytes. An empty data
    // chunk opens with 0 frames, while a missing fmt or data chunk, or a fmt body under 16 bytes,
    // fails to open.
    return {
        {"plain", Riff(fmt + data), 300, d},
        {"fmt18", Riff(fmt18 + data), 300, d},
        {"list_odd_before_fmt", Riff(list + fmt + data), 300, d},
        {"list_between", Riff(fmt + list + data), 300, d},
        {"data_before_fmt", Riff(data + fmt), 300, d},
        {"chunks_after_data", Riff(fmt + data + Chunk("fact", Le32(300)) + list), 300, d},
        {"odd_chunk_without_pad", Riff(Chunk("junk", "abc", false) + fmt + data), 300, d},
        {"riff_size_zero", Riff(fmt + data, 0), 300, d},
        {"riff_size_huge", Riff(fmt + data, 0xFFFFFFFF), 300, d},
        {"data_past_end_of_file", Riff(fmt + Chunk("data", d.substr(0, 200), true, 100000)), 100, d.substr(0, 200)},
        {"data_size_streamed", Riff(fmt + Chunk("data", d, true, 0xFFFFFFFF)), 300, d},
        {"partial_last_frame", Riff(fmt + Chunk("data", d.substr(0, 201))), 100, d.substr(0, 200)},
        {"empty_data", Riff(fmt + Chunk("data", "")), 0, ""},
        {"not_riff", "RIFX" + Riff(fmt + data).substr(4), -1, ""},
        {"not_wave", "RIFF" + Le32(100) + "AVI " + fmt + data, -1, ""},
        {"no_fmt", Riff(data), -1, ""},
        {"no_data", Riff(fmt), -1, ""},
        {"fmt_too_short", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16).substr(0, 12)) + data), -1, ""},
        {"fmt_cut_by_end", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16).substr(0, 10), false, 16)), -1, ""},
        {"empty_file", "", -1, ""},
        {"header_only", "RIFF", -1, ""},
    };
}

class WavLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayout, OpensAndDeliversTheStoredSamples)
{
    const LayoutCase &c = GetParam();
    ErrorScope scope;
    const std::string path = TempPath(std::string("layout_") + c.name + ".wav");
    WriteBytes(path, c.file);
    LeakCheck leaks;
    // With 64-frame pieces, 300 frames take four full reads and one of 44, so the clipping of the
    // last piece is tested as well.
    const Loaded r = LoadAll(path, 64);
    if (c.frames < 0) {
        EXPECT_EQ(r.error.Category, ecWav);
        EXPECT_EQ(r.error.Detail, 1);
    } else {
        ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
        EXPECT_EQ(r.frames, c.frames);
        // The length worked out on opening must already allow for cut or partial data, not just
        // the frames delivered.
        EXPECT_EQ(r.pcmTotal, c.frames);
        EXPECT_TRUE(r.bytes == c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, WavLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

TEST(WavOpen, MissingFileFailsWithCannotOpen)
{
    ErrorScope scope;
    LeakCheck leaks;
    WavFile wf{};
    TryMonitored([&] { WAVOpen(&wf, TempPath("does_not_exist.wav")); });
    EXPECT_EQ(ErrCategory(), ecWav);
    EXPECT_EQ(ErrDetail(), 1);
    // A failed open must leave no handle behind, as nothing calls WAVClose afterwards.
    EXPECT_EQ(wf.Handle, nullptr);
}

TEST(WavOpen, UnknownFormatTagOpensUnreadable)
{
    ErrorScope scope;
    const std::string path = TempPath("unknown_tag.wav");
    // The tag is unknown but the rest of the header is sound, so the length can still be worked
    // out: 4000 bytes / 4 per frame = 1000 samples.
    WriteBytes(path, Riff(Chunk("fmt ", FmtBody(0x0161, 2, 44100, 16, true)) + Chunk("data", std::string(4000, 'x'))));
    LeakCheck leaks;
    const Loaded r = LoadAll(path);
    // An unknown codec is not an error. Opening and loading succeed, `readable` is false and the
    // first read is empty.
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.frames, 0);
    FmtInfo info{};
    TryMonitored([&] { WAVInfo(path, info); });
    ASSERT_TRUE(ErrNone());
    // These info flags use -1 for true and 0 for false, so a test against 1 would fail.
    EXPECT_EQ(info.AudioReadable, 0);
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.WaveFmt.wFormatTag, 0x0161);
    EXPECT_EQ(info.SampleCount, 1000);
#if __has_include("formats/avi.h")
    // The number in the text is the tag in decimal: 0x0161 = 353. The codec name is only checked
    // where the AVI header can be included.
    EXPECT_STREQ(info.AudioCodec, "(#353) Unknown codec");
#endif
}

TEST(WavInfo, DescribesACompressedFile)
{
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    const std::string path = TempPath("info_ima.wav");
    ASSERT_TRUE(RunTool("sox -n -r 22050 -c 2 -e ima-adpcm '" + path + "' synth 1 sine 440"));
    LeakCheck leaks;
    FmtInfo info{};
    TryMonitored([&] { WAVInfo(path, info); });
    ASSERT_TRUE(ErrNone());
    const Loaded r = LoadAll(path);
    EXPECT_EQ(info.FileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(info.WaveFmt.wFormatTag, 0x11);
    // WaveFmt describes the file as stored, WavePCM what a reader receives after decoding.
    EXPECT_EQ(info.WavePCM.wFormatTag, 1);
    EXPECT_EQ(info.WavePCM.wBitsPerSample, 16);
    EXPECT_EQ(info.WavePCM.nChannels, 2);
    // The unary plus passes a copy of the value; without it EXPECT_EQ would bind a reference to
    // the field itself.
    EXPECT_EQ(+info.WavePCM.nSamplesPerSec, 22050u);
    EXPECT_EQ(info.SampleCount, r.frames);
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.AudioReadable, -1);
#if __has_include("formats/avi.h")
    EXPECT_STREQ(info.AudioCodec, "(#17) IMA ADPCM");
#endif
}

TEST(WavOpen, LayerThreeWithAWrongDataRateStillDecodesWhole)
{
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    ErrorScope scope;
    const std::string path = TempPath("mp3_rate.wav");
    ASSERT_TRUE(
        RunTool("ffmpeg -v error -y -f lavfi -i sine=f=440:r=22050:d=2 -c:a libmp3lame -b:a 32k '" + path + "'"));
    const Loaded right = LoadAll(path, 2000);
    ASSERT_TRUE(right.ok);
    // A stated rate eight times too high makes every size estimate too small.
    std::string b = ReadFile(path);
    // The byte rate lies 16 bytes after the chunk id: 4 for the id, 4 for the size, 2 for the tag,
    // 2 for the channels and 4 for the sample rate. The file's true rate is 32000 bits / 8 = 4000
    // bytes per second, so storing 32000 makes it eight times too high.
    const size_t fmt = b.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    const uint32_t rate = 32000;
    std::memcpy(&b[fmt + 16], &rate, 4);
    const std::string wrong = TempPath("mp3_rate_wrong.wav");
    WriteBytes(wrong, b);
    LeakCheck leaks;
    const Loaded r = LoadAll(wrong, 2000);
    ASSERT_TRUE(r.ok) << r.error.Category << "," << r.error.Detail;
    // The estimate should fall to about an eighth of the true length; a quarter leaves room for
    // rounding. The checks after it require reading to go on past that estimate to the real end.
    EXPECT_LT(r.pcmTotal, right.frames / 4);
    EXPECT_EQ(r.frames, right.frames);
    EXPECT_TRUE(r.bytes == right.bytes);
}

// ------------------------------------------------------------------ seeking

TEST(WavSeek, PositionsAtTheBlockOfTheSample)
{
    ErrorScope scope;
    const std::string path = TempPath("seek_pcm.wav");
    // One million bytes at 4 bytes per frame give 250000 frames, all holding the same value, since
    // only positions and counts matter here.
    WriteBytes(path, Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + Chunk("data", std::string(1000000, '\x11'))));
    LeakCheck leaks;
    WavFile wf{};
    TryMonitored([&] { WAVOpen(&wf, path); });
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(wf.sl.RawTotal, 250000);
    EXPECT_EQ(wf.PcmTotal, 250000);
    EXPECT_DOUBLE_EQ(wf.sl.Ratio, 1.0);
    TryMonitored([&] { WAVSeek(&wf, 100000); });
    // A seek by 0 from the current position just reports where the file stands. Frame 100000 lies
    // 100000 * 4 = 400000 bytes into the data.
    EXPECT_EQ(platform::mmioSeek(wf.Handle, 0, SEEK_CUR), wf.DataChunk.dwDataOffset + 400000);
    EXPECT_EQ(wf.SndPos, 100000);
    // Past the end nothing more is delivered.
    Snd snd;
    TryMonitored([&] { WAVLoad(&wf, snd.get(), 250000, 0, 100); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(snd->Samples, 0);
    // A read that runs over the end is shortened, not refused: 250000 - 249990 = 10 frames.
    TryMonitored([&] { WAVLoad(&wf, snd.get(), 249990, 0, 100); });
    EXPECT_EQ(snd->Samples, 10);
    TryMonitored([&] { WAVClose(&wf); });
}

TEST(WavSeek, ContinuingReadsDoNotSeekButOtherReadsDo)
{
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    const std::string path = TempPath("seek_ima.wav");
    ASSERT_TRUE(RunTool("sox -n -r 22050 -c 1 -e ima-adpcm '" + path + "' synth 1 sine 440"));
    const Loaded whole = LoadAll(path);
    ASSERT_TRUE(whole.ok);
    LeakCheck leaks;
    WavFile wf{};
    TryMonitored([&] { WAVOpen(&wf, path); });
    Snd a, b, c;
    TryMonitored([&] { WAVLoad(&wf, a.get(), 0, 0, 500); });
    // The second read starts where the first ended, inside the 505-frame first block, and crosses
    // into the next one. It matches only if the decoder kept the rest of that block.
    TryMonitored([&] { WAVLoad(&wf, b.get(), 500, 1, 500); });
    EXPECT_TRUE(ErrNone());
    EXPECT_TRUE(a.Data() + b.Data() == whole.bytes.substr(0, 2000));
    EXPECT_EQ(wf.SndPos, 1000);
    // Without bit 0 the read seeks: IMA blocks restart at their first frame,
    // so frame 500 (in the first block of 505) comes from frame 0 on.
    TryMonitored([&] { WAVLoad(&wf, c.get(), 500, 0, 500); });
    EXPECT_TRUE(c.Data() == whole.bytes.substr(0, 1000));
    // The position counts on from the requested frame, 500 + 500, although the samples delivered
    // began at frame 0.
    EXPECT_EQ(wf.SndPos, 1000);
    TryMonitored([&] { WAVClose(&wf); });
}

// ----------------------------------------------------------- damaged files

std::string MakeToolFile(const std::string &name, const std::string &cmd)
{
    // The file stays on disk under this name as well as being returned, so a caller can load it
    // again by path. An empty string means the tool failed.
    const std::string path = TempPath(name);
    if (!RunTool(Format(cmd.c_str(), path))) return {};
    return ReadFile(path);
}

TEST(WavDamaged, TruncatedFilesFailWithCategory13OrLoadWhatIsThere)
{
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    for (const char *encoding : {"signed-integer", "ima-adpcm", "ms-adpcm"}) {
        const std::string full =
            MakeToolFile(std::string("trunc_") + encoding + ".wav",
                         std::string("sox -n -r 11025 -c 2 -e ") + encoding + " %s synth 0.3 sine 440 sine 500");
        ASSERT_FALSE(full.empty());
        const Loaded whole = LoadAll(TempPath(std::string("trunc_") + encoding + ".wav"));
        ASSERT_TRUE(whole.ok);
        // Offset of the first sample byte, just past the data chunk's id and size.
        const size_t data = full.find("data") + 8;
        // The lengths cut the file at the RIFF header, inside the chunk headers, on both sides of
        // the first sample byte, in the middle of a frame or block, and one byte before the end.
        for (size_t len : {size_t{0}, size_t{4}, size_t{11}, size_t{12}, size_t{20}, size_t{35}, data - 1, data,
                           data + 1, data + 3, data + 777, full.size() / 2, full.size() - 1}) {
            const std::string path = TempPath("truncated.wav");
            WriteBytes(path, full.substr(0, len));
            LeakCheck leaks;
            const Loaded r = LoadAll(path, 500);
            if (!r.ok) {
                EXPECT_EQ(r.error.Category, ecWav) << encoding << " " << len;
            } else {
                EXPECT_LE(r.frames, whole.frames) << encoding << " " << len;
                // What is delivered is the start of the sound.
                EXPECT_TRUE(whole.bytes.compare(0, r.bytes.size(), r.bytes) == 0) << encoding << " " << len;
                if (std::string(encoding) == "signed-integer") {
                    // PCM must deliver each whole frame that is left. The inner min keeps the
                    // unsigned subtraction at 0 when the cut falls before the data. With 4-byte
                    // frames, a cut at data + 3 gives 0 frames and one at data + 777 gives 194.
                    EXPECT_EQ(r.frames, static_cast<int64_t>((len - std::min(len, data)) / whole.out.nBlockAlign))
                        << len;
                }
            }
        }
    }
}

TEST(WavDamaged, BitFlipsNeverCrashOrLeak)
{
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    // The seed is fixed and the standard defines this generator's output, so a failing case number
    // points to the same flips on the next run.
    std::mt19937 rng(12345);
    int failures = 0, loads = 0;
    for (const char *encoding : {"signed-integer", "ima-adpcm", "ms-adpcm", "u-law", "gsm-full-rate"}) {
        // GSM files are made in mono, the other encodings in stereo.
        const std::string channels = std::string(encoding) == "gsm-full-rate" ? "1" : "2";
        const std::string full = MakeToolFile("flip_src.wav", std::string("sox -n -r 8000 -c ") + channels + " -e " +
                                                                  encoding + " %s synth 0.2 sine 440");
        ASSERT_FALSE(full.empty());
        for (int i = 0; i < 60; ++i) {
            std::string damaged = full;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < flips; ++k) {
                // Mostly the headers, where a flip changes how the rest is read.
                const size_t at = (rng() % 4 != 0) ? rng() % std::min<size_t>(80, full.size()) : rng() % full.size();
                // The xor inverts a single bit. Two flips may land on the same bit and cancel out,
                // which merely leaves that case less damaged.
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
            }
            const std::string path = TempPath("flipped.wav");
            WriteBytes(path, damaged);
            LeakCheck leaks;
            const Loaded r = LoadAll(path, 300);
            if (!r.ok) {
                ++failures;
                // Refusing a damaged file is fine, but the error must come from the WAV category
                // and not from some deeper layer.
                EXPECT_EQ(r.error.Category, ecWav) << encoding << " case " << i << " detail " << r.error.Detail;
            } else {
                ++loads;
                // Never more than the file says it decodes to, give or take
                // the last block.
                EXPECT_LE(r.frames, r.pcmTotal + 4096) << encoding << " case " << i;
            }
        }
    }
    // If no file loaded, the limit on delivered frames would never have been checked, so that
    // counts as a failure.
    EXPECT_GT(loads, 0);
}

TEST(WavDamaged, FuzzCorpusFilesLoadWithoutFault)
{
    ErrorScope scope;
    // The corpus is located relative to this source file's path as the compiler recorded it. If
    // that directory can't be found, the test is skipped.
    const std::filesystem::path corpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/wav";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        LeakCheck leaks;
        const Loaded r = LoadAll(entry.path().string(), 4096);
        if (!r.ok) {
            EXPECT_EQ(r.error.Category, ecWav) << entry.path() << " detail " << r.error.Detail;
        }
    }
    // An existing but empty corpus directory fails, where the loop alone would pass without having
    // tested a file.
    EXPECT_GT(files, 0);
}

// ------------------------------------------------------- movie-layer row

TEST(WavModule, RowServesFormat12ThroughTheModuleCalls)
{
    ErrorScope scope;
    LeakCheck leaks;
    const MovieModule &m = WavMovieModule;
    EXPECT_EQ(m.Fmt, 12);
    // The row's functions are handed the record by address, so the size it states must match the
    // real WavFile.
    EXPECT_EQ(m.RecordSize, static_cast<int64_t>(sizeof(WavFile)));
    EXPECT_STREQ(m.OpenName, "DadOrov.MviOpen.mf.WAV");
    EXPECT_STREQ(m.CreateName, "DadOrov.MviCreate.mf.WAV");
    // Sound only: the image slots are null, so callers must check them before use.
    EXPECT_EQ(m.ImgLoad, nullptr);
    EXPECT_EQ(m.ImgSave, nullptr);
    // A fatal check, because the lines below call through these pointers.
    ASSERT_TRUE(m.Open && m.SndLoad && m.Create && m.SndSave && m.Close && m.Info);

    const std::string path = TempPath("module.wav");
    WavFile w{};
    TryMonitored([&] { m.Create(&w, path, 25.0, 1, 1); });
    EXPECT_TRUE(m.Writing(&w));
    Snd snd;
    FillSignal(snd.get(), Pcm(11025, 1, 16), 1234);
    TryMonitored([&] { m.SndSave(&w, snd.get()); });
    EXPECT_EQ(m.CurSample(&w), 1234);
    TryMonitored([&] { m.Close(&w); });
    ASSERT_TRUE(ErrNone());

    WavFile r{};
    TryMonitored([&] { m.Open(&r, path, 0); });
    EXPECT_FALSE(m.Writing(&r));
    Snd got;
    // Bit 0 is set, but the file was just opened and stands at frame 0, so the reader must still
    // move to frame 1000. Of the 500 frames asked for, 1234 - 1000 = 234 remain.
    TryMonitored([&] { m.SndLoad(&r, got.get(), 1000, 1, 500); });
    EXPECT_EQ(got->Samples, 234);
    EXPECT_EQ(m.CurSample(&r), 1234);
    EXPECT_EQ(m.FrameCount(&r), 0);
    // Mono 16-bit frames take 2 bytes, so frame 1000 starts at byte 2000 and 234 frames span 468
    // bytes.
    EXPECT_TRUE(std::memcmp(got->SndData, snd->SndData + 2000, 468) == 0);
    TryMonitored([&] { m.Close(&r); });
    FmtInfo info{};
    TryMonitored([&] { m.Info(path, info); });
    EXPECT_EQ(info.SampleCount, 1234);
    EXPECT_TRUE(ErrNone());
}

}  // namespace
}  // namespace rix::test
