// The RIFF layouts of AVI files: files past the RIFF limit in OpenDML forms,
// indexes that are missing or damaged and rebuilt from the "movi" lists,
// layouts of other writers (top-down rows, other handlers, unpadded rows),
// sound in another format than PCM, headers that claim more than the file
// holds, and damaged files (cut and bit-flipped), which give the module's
// errors and leave no block or file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "avi_test_support.h"
#include "formats/avi.h"
#include "platform/vfw/vfw.h"

namespace rix::test {
namespace {

using namespace platform;

// Most tests here follow one path: Write sends generated frames through the module and keeps them
// as Pictures, the file's bytes are edited in memory at spots found by chunk name, the variant is
// stored under another name, and ExpectFrames reads it back against the kept frames. Edits
// overwrite bytes in place or cut the end, so the offsets recorded elsewhere in the file still
// hold. The fixture fixes the codec before each test and compares block and file counts
// afterwards, so a test has to free its images and close its files before it ends.
uint32_t U32At(const std::string &b, size_t at)
{
    // Each char goes through uint8_t first, because a signed char of 0x80 or more would spread
    // ones over the higher bytes. The bytes 78 56 34 12 give 0x12345678.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Stores v with its low byte first, the order of RIFF numbers, and leaves the length of the string
// alone, so no chunk moves.
void PutU32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

class AviLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorScope::Reset();
        // The current codec outlives a single test, so it is kept here and put back in TearDown.
        AviCodecGetCurrent(saved_);
        AviCodecRec rec{};
        // The tests compare frames byte for byte and look for raw rows in "00db" chunks, so they
        // need a handler that stores frames uncompressed.
        AviCodecFill(rec, FourCC('D', 'I', 'B', ' '));
        AviCodecSetCurrent(rec);
        // Counted after the codec is set, so that whatever the setup holds is not taken for a leak
        // of the test.
        blocks_ = MemCount();
        files_ = FCount();
    }
    void TearDown() override
    {
        // Back to 1 GiB, since the OpenDML test lowers the limit. TearDown also runs after a
        // failed ASSERT, so a low limit can't reach the next test.
        AVISetRiffLimit_(int64_t{1} << 30);
        AviCodecSetCurrent(saved_);
        EXPECT_EQ(MemCount(), blocks_);
        EXPECT_EQ(FCount(), files_);
        EXPECT_EQ(AviOpenCount(), 0);
    }

    // Writes n frames of w x h at bpp, with one sound chunk every frame.
    std::vector<Picture> Write(const std::string &path, int32_t n, int32_t w = 64, int32_t h = 48, int32_t bpp = 24,
                               bool sound = false)
    {
        std::vector<Picture> frames;
        AviFile af{};
        // EXPECT and not ASSERT, here and below: a failed ASSERT returns without a value, which a
        // function that returns the frames can't do.
        EXPECT_EQ(Try([&] { AviCreate(&af, path, 2, 25); }), NoError);
        for (int32_t i = 0; i < n; ++i) {
            Qimg img{};
            MakeFrame(&img, w, h, bpp, i);
            EXPECT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
            // Taken before ImgFree releases the pixels. PictureOf expands palettes, so the kept
            // frame compares directly with one read back.
            frames.push_back(PictureOf(img));
            ImgFree(&img);
            if (sound) {
                Snd snd;
                // 882 samples are one frame of sound: 22050 / 25. In 16-bit stereo that makes 882
                // * 4 = 3528 bytes.
                FillSignal(snd.get(), Pcm(22050, 2, 16), 882);
                EXPECT_EQ(Try([&] { AviSndSave(&af, snd.get()); }), NoError);
            }
        }
        EXPECT_EQ(Try([&] { AviClose(&af); }), NoError);
        return frames;
    }

    AviCodecRec saved_{};
    int32_t blocks_ = 0, files_ = 0;
};

// The ASSERT on the count guards the indexing below it. A failed ASSERT leaves only this helper,
// and the calling test goes on with its next variant.
void ExpectFrames(const std::string &path, const std::vector<Picture> &want)
{
    const AviRead r = ReadAll(path);
    ASSERT_EQ(r.error, NoError) << path;
    ASSERT_EQ(r.frames.size(), want.size()) << path;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.frames[i].bgr, want[i].bgr) << path << " frame " << i;
}

// -------------------------------------------------------------- OpenDML

TEST_F(AviLayout, FilesPastTheRiffLimitGoOnInOpenDmlForms)
{
    // A frame takes 64 * 48 * 3 = 9216 bytes and its sound 3528, so 40 of them come to 509760
    // bytes, well past 64 KiB, and the file needs several RIFF forms.
    AVISetRiffLimit_(64 * 1024);
    const std::string path = TempPath("opendml.avi");
    const std::vector<Picture> frames = Write(path, 40, 64, 48, 24, true);
    const std::string bytes = ReadFile(path);
    // "AVIX" names the forms after the first, "indx" the index of a stream that points to its
    // "ix00" or "ix01" parts, and "dmlh" the extended header.
    EXPECT_NE(bytes.find("AVIX"), std::string::npos);
    EXPECT_NE(bytes.find("ix00"), std::string::npos);
    EXPECT_NE(bytes.find("ix01"), std::string::npos);
    EXPECT_NE(bytes.find("indx"), std::string::npos);
    EXPECT_NE(bytes.find("dmlh"), std::string::npos);
    ExpectFrames(path, frames);
    EXPECT_EQ(ReadSound(path).size(), 40u * 882 * 4);
    if (HaveFfmpeg()) {
        EXPECT_EQ(Probe(path, "v:0", "nb_read_frames", true), "40");
        const std::vector<Picture> theirs = ToolFrames(path, 64, 48);
        ASSERT_EQ(theirs.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(theirs[i].bgr, frames[i].bgr) << i;
        const std::string raw = path + ".s16";
        // -vn drops the video, so the raw file holds just the samples and its size can be checked
        // directly.
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + path + "' -vn -f s16le '" + raw + "'"));
        EXPECT_EQ(ReadFile(raw).size(), 40u * 882 * 4);
    }
    // Without idx1 the OpenDML indexes still give every frame.
    std::string noIdx1 = bytes;
    const size_t at = noIdx1.find("idx1");
    ASSERT_NE(at, std::string::npos);
    // Renaming keeps the chunk's size and place. Readers skip "JUNK", so the index vanishes
    // without moving anything else.
    noIdx1.replace(at, 4, "JUNK");
    const std::string path2 = TempPath("opendml_noidx1.avi");
    WriteBytes(path2, noIdx1);
    ExpectFrames(path2, frames);
    // Without any index the scan of every RIFF form finds them.
    std::string noIndex = noIdx1;
    // Each stream has its own "indx", hence the loop. The "ix00" and "ix01" chunks stay among the
    // data, and the scan must not take them for frames.
    for (size_t p = noIndex.find("indx"); p != std::string::npos; p = noIndex.find("indx", p + 4))
        noIndex.replace(p, 4, "JUNK");
    const std::string path3 = TempPath("opendml_noindex.avi");
    WriteBytes(path3, noIndex);
    ExpectFrames(path3, frames);
}

// ------------------------------------------------------- rebuilt indexes

TEST_F(AviLayout, AMissingOrDamagedIndexIsRebuiltFromTheMoviList)
{
    const std::string path = TempPath("index.avi");
    const std::vector<Picture> frames = Write(path, 6, 32, 24, 24, true);
    const std::string bytes = ReadFile(path);
    const size_t idx1 = bytes.find("idx1");
    ASSERT_NE(idx1, std::string::npos);
    // A name for the file and the complete bytes of one damaged copy.
    struct Variant {
        const char *name;
        std::string bytes;
    };
    std::vector<Variant> variants;
    std::string b = bytes;
    b.replace(idx1, 4, "JUNK");
    variants.push_back({"none", b});
    b = bytes;
    // Index entries are 16 bytes: id, flags, offset, size. After the 8-byte chunk header, the
    // offset of entry 0 is therefore at idx1 + 16.
    PutU32(b, idx1 + 8 + 8, 0x7FFFFF00);  // the first entry points past the end
    variants.push_back({"offset", b});
    b = bytes;
    // The fourth entry's offset is at idx1 + 8 + 48 + 8 = idx1 + 64. Moved by 2, it still lies
    // inside the file, so a range check alone would accept it; only the bytes found there show the
    // damage.
    PutU32(b, idx1 + 8 + 16 * 3 + 8, U32At(b, idx1 + 8 + 16 * 3 + 8) + 2);  // an entry points into a chunk
    variants.push_back({"shifted", b});
    b = bytes;
    // Two whole entries and 5 bytes of the third remain, while the size in the chunk header still
    // claims the full index.
    b.resize(idx1 + 8 + 16 * 2 + 5);  // cut inside the index
    variants.push_back({"cut", b});
    for (const Variant &v : variants) {
        const std::string p = TempPath(std::string("index_") + v.name + ".avi");
        WriteBytes(p, v.bytes);
        ExpectFrames(p, frames);
    }
}

// ------------------------------------------------------ other layouts

TEST_F(AviLayout, TopDownRowsOtherHandlersAndUnpaddedRowsRead)
{
    const std::string path = TempPath("plain.avi");
    const std::vector<Picture> frames = Write(path, 3, 30, 8, 24);  // rows of 90 bytes, stored as 92
    const std::string bytes = ReadFile(path);
    // The file has no sound, so the first "strh" and "strf" belong to its video stream.
    const size_t strh = bytes.find("strh"), strf = bytes.find("strf");
    ASSERT_NE(strf, std::string::npos);
    // Top-down: a negative height and the rows of every frame turned.
    {
        std::string b = bytes;
        // The height is the third field of the bitmap header, 8 bytes into the chunk data; -8 is
        // stored as 0xFFFFFFF8.
        PutU32(b, strf + 8 + 8, static_cast<uint32_t>(-8));
        for (size_t p = b.find("00db"); p != std::string::npos; p = b.find("00db", p + 4)) {
            // "00db" also stands in the index entries, where flags follow it. Only a real frame
            // chunk has the size 92 * 8 = 736 there.
            if (U32At(b, p + 4) != 92 * 8) continue;
            // A copy is needed because the rows are overwritten while they are swapped: row 0
            // takes row 7, and row 7 takes the old row 0.
            const std::string chunk = b.substr(p + 8, 92 * 8);
            for (int y = 0; y < 8; ++y) b.replace(p + 8 + 92 * y, 92, chunk.substr(92 * (7 - y), 92));
        }
        const std::string p = TempPath("topdown.avi");
        WriteBytes(p, b);
        ExpectFrames(p, frames);
    }
    for (const char *handler : {"RGB ", "RAW ", "dib "}) {
        std::string b = bytes;
        // The handler follows the 4-byte stream type at the start of the header data.
        b.replace(strh + 8 + 4, 4, handler);
        // The second letter (G, A or i) keeps the file names distinct and free of spaces.
        const std::string p = TempPath(std::string("handler_") + handler[1] + ".avi");
        WriteBytes(p, b);
        ExpectFrames(p, frames);
        FmtInfo info{};
        ASSERT_EQ(Try([&] { AviInfo(p, info); }), NoError);
        EXPECT_EQ(std::string(info.VideoCodec), std::string("(") + handler + ") Full frames, uncompressed");
    }
}

TEST_F(AviLayout, SoundInAdpcmIsWrittenWithItsFormat)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    // IMA ADPCM blocks made by FFmpeg, written through the module as they are.
    const std::string wav = TempPath("ima.wav");
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=22050:duration=1 -ac 1 "
                        "-c:a adpcm_ima_wav '" +
                        wav + "'"));
    const std::string w = ReadFile(wav);
    const size_t data = w.find("data");
    ASSERT_NE(data, std::string::npos);
    const size_t fmt = w.find("fmt ");
    // The block size is a 16-bit field 12 bytes into the format data, after tag, channels, sample
    // rate and byte rate.
    const uint16_t blockAlign = static_cast<uint16_t>(uint8_t(w[fmt + 8 + 12]) | uint8_t(w[fmt + 8 + 13]) << 8);
    const uint32_t size = U32At(w, data + 4);
    Snd snd;
    TryMonitored([&] { _sndalloc_(snd.get(), size, 1, "avi_test.Adpcm"); });
    std::memcpy(snd->SndData, w.data() + data + 8, size);
    snd->Format.wFormatTag = 0x11;
    snd->Format.nChannels = 1;
    snd->Format.nSamplesPerSec = 22050;
    snd->Format.nBlockAlign = blockAlign;
    snd->Format.wBitsPerSample = 4;
    // A mono block has a 4-byte header that holds one sample, then two samples per byte. With
    // blocks of 1024 bytes that is 2041 samples, and 22050 * 1024 / 2041 gives 11062 bytes a
    // second.
    snd->Format.nAvgBytesPerSec = 22050u * blockAlign / ((blockAlign - 4) * 2 + 1);
    // For this format Samples counts whole blocks, not single PCM samples.
    snd->Samples = static_cast<int32_t>(size / blockAlign);
    const std::string path = TempPath("adpcm.avi");
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
        Qimg img{};
        MakeFrame(&img, 16, 8, 24, 0);
        ASSERT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
        ImgFree(&img);
        ASSERT_EQ(Try([&] { AviSndSave(&af, snd.get()); }), NoError);
        ASSERT_EQ(Try([&] { AviClose(&af); }), NoError);
    }
    EXPECT_EQ(Probe(path, "a:0", "codec_name"), "adpcm_ima_wav");
    const std::string a = path + ".s16", b = wav + ".s16";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + path + "' -vn -f s16le '" + a + "'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + wav + "' -f s16le '" + b + "'"));
    // FFmpeg decodes both files, so equal output shows that the blocks passed through the module
    // unchanged.
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    RixWaveFormat out{};
    const std::string mine = ReadSound(path, &out);
    EXPECT_EQ(Samples(mine, 16).size(), Samples(ReadFile(b), 16).size());
    // Here the module decodes by itself, and a difference of 1 from FFmpeg is allowed for
    // rounding.
    EXPECT_LE(MaxAbsDiff(Samples(mine, 16), Samples(ReadFile(b), 16)), 1);
}

// ------------------------------------------------------ damaged headers

TEST_F(AviLayout, HeadersThatClaimMoreThanTheFileHoldsAreRefused)
{
    const std::string path = TempPath("claims.avi");
    Write(path, 4, 32, 24, 24, true);
    const std::string bytes = ReadFile(path);
    const size_t avih = bytes.find("avih"), strh = bytes.find("strh"), strf = bytes.find("strf");
    // One 32-bit field to overwrite: where it is and the value it gets. For "hdrl" the size stands
    // just before the list type, hence the - 4.
    struct Claim {
        const char *name;
        size_t at;
        uint32_t value;
    } claims[] = {
        {"streams", avih + 8 + 24, 1000},              // a stream count beyond the header list
        {"format", strf + 4, 0x40000000},              // a 1 GB stream format
        {"frames", strh + 8 + 32, 0x80000000u},        // 2^31 frames
        {"hdrl", bytes.find("hdrl") - 4, 0x7FFFFFF0},  // a header list past the end
    };
    for (const Claim &c : claims) {
        std::string b = bytes;
        PutU32(b, c.at, c.value);
        const std::string p = TempPath(std::string("claim_") + c.name + ".avi");
        WriteBytes(p, b);
        // Counted for each claim, so that a leak is reported under the claim that caused it.
        const int32_t mem = MemCount(), files = FCount();
        AviFile af{};
        const ErrorCode e = Try([&] { AviOpen(&af, p); });
        // No AviClose follows a failed open, so AviOpen itself has to release all it took before
        // the error.
        EXPECT_EQ(e.Category, ecAviSystem) << c.name;
        EXPECT_EQ(MemCount(), mem) << c.name;
        EXPECT_EQ(FCount(), files) << c.name;
    }
    // A file of no bytes.
    const std::string empty = TempPath("empty.avi");
    WriteBytes(empty, "");
    AviFile af{};
    EXPECT_EQ(Try([&] { AviOpen(&af, empty); }), ErrCode(AviErr::Open));
}

TEST_F(AviLayout, CutAndFlippedFilesFailCleanly)
{
    const std::string path = TempPath("damage.avi");
    // 8-bit frames put a palette into the header, so the damage can fall there too.
    Write(path, 5, 32, 24, 8, true);
    const std::string bytes = ReadFile(path);
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    int failures = 0, opened = 0;
    for (int round = 0; round < 60; ++round) {
        std::string b = bytes;
        if (round < 30) {
            // The new length is from 0 to one less than the full size, so something is always cut.
            b.resize(static_cast<size_t>(rng() % bytes.size()));
        } else {
            for (int k = 0; k < 4; ++k) b[rng() % b.size()] ^= static_cast<char>(1 << (rng() % 8));
        }
        const std::string p = TempPath("damaged.avi");
        WriteBytes(p, b);
        const int32_t mem = MemCount(), files = FCount();
        const AviRead r = ReadAll(p);
        // The result doesn't matter; the sound path runs for the counts checked below.
        ReadSound(p);
        if (r.error.Category != 0) {
            ++failures;
            EXPECT_TRUE(r.error.Category == ecAvi || r.error.Category == ecAviSystem || r.error.Category == ecFile ||
                        r.error.Category == ecAudio || r.error.Category == ecAcm)
                << r.error.Category << "," << r.error.Detail;
        } else {
            ++opened;
        }
        EXPECT_EQ(MemCount(), mem);
        EXPECT_EQ(FCount(), files);
        EXPECT_EQ(AviOpenCount(), 0);
    }
    // Both outcomes must occur, or the rounds would have tried only the error path or only the
    // reading path.
    EXPECT_GT(failures, 0);
    EXPECT_GT(opened, 0);
}

// -------------------------------------------------------- fuzz corpus

TEST_F(AviLayout, FuzzCorporaReadWithoutLeaks)
{
    int files = 0;
    for (const char *name : {"avi", "avi_decode"}) {
        const std::filesystem::path corpus =
            std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / name;
        if (!std::filesystem::is_directory(corpus)) continue;
        for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().filename().string());
            const std::string p = TempPath("corpus.avi");
            // The module gets a copy, so the corpus itself stays as it is.
            std::filesystem::copy_file(entry.path(), p, std::filesystem::copy_options::overwrite_existing);
            const int32_t mem = MemCount(), open = FCount();
            // Three frames bound the time for each file. Errors are not checked, as a corpus file
            // need not be valid.
            ReadAll(p, 3);
            ReadSound(p);
            EXPECT_EQ(MemCount(), mem);
            EXPECT_EQ(FCount(), open);
            ++files;
        }
    }
    if (files == 0) GTEST_SKIP() << "no corpus";
}

}  // namespace
}  // namespace rix::test
