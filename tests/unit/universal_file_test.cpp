// The universal file layer over single images and numbered sequences, the
// movie layer's refusals, and the file exports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/movie_layer.h"
#include "engine/still_dispatch.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "test_support.h"

using namespace rix;

namespace {

// A fresh folder per test, so sequences of other tests do not run on.
std::string Folder(const std::string &name)
{
    // A folder of this name left by an earlier run is emptied first: the tests count directory
    // entries and follow file numbers, so one leftover frame would change their results. The
    // returned path ends in a slash, so callers append a bare file name.
    const std::string d = test::TempPath("uni_" + name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d + "/";
}

// Byte i of the pixels holds fill + i modulo 256, so the first byte identifies the image: Image(4,
// 2, 24, 80) starts 80, 81, 82. Tests that save several frames rely on this to tell which one they
// read back. The caller must release the result with ImgFree, or the block count in TearDown no
// longer matches.
Qimg Image(int32_t w, int32_t h, int32_t bpp, uint8_t fill)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "test.Uni.img", 1, bpp);
    for (int64_t i = 0; i < int64_t{w} * h * img.BytesPP; ++i) img.Data[i] = uint8_t(fill + i);
    // In two-byte pixels the odd bytes are the high ones. Their top bit is cleared, which leaves
    // 15 bits of colour in each pixel.
    if (bpp == 15 || bpp == 16)
        for (int64_t i = 1; i < int64_t{w} * h * 2; i += 2) img.Data[i] &= 0x7F;
    return img;
}

// The image goes through the still layer directly, not through the universal layer under test.
// ASSERT_EQ needs a function returning void, and on failure it leaves just this helper, not the
// calling test.
void SaveBmp(const std::string &path, int32_t w, int32_t h, int32_t bpp, uint8_t fill)
{
    Qimg img = Image(w, h, bpp, fill);
    ASSERT_EQ(api::ApiCall("test.SaveBmp", [&] { ImgSave(path, &img, NoValue); }), 0);
    ImgFree(&img);
}

// Faults raised inside f are turned into a return code: the tests expect 0 for success and 1000
// for a fault, and then read category and detail from the error state. Several steps put in one
// call stop at the first that fails.
int32_t Call(const std::function<void()> &f)
{
    return api::ApiCall("test.Uni", f);
}

// Leak checks for the tests built on it: tracked memory blocks and open files must be back at
// their starting counts when a test ends. Each test therefore has to free its images and close its
// handles, also after calls that are expected to fail.
class UniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counts are taken as a baseline and compared later, so blocks already held before the
        // test do not matter.
        blocks_ = MemCount();
        files_ = FCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left";
        EXPECT_EQ(FCount(), files_) << "files left open";
    }
    int32_t blocks_ = 0, files_ = 0;
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it spans
    // the whole test.
    test::ErrorScope errors;
};

// The frame count matters as well as the format: format 4 goes from kind 1 to kind 3 with its
// second frame, while format 3 goes from kind 1 to kind 2.
struct KindCase {
    FileFmtID id;
    int32_t frames, kind;
};

class UniGetKindTable : public ::testing::TestWithParam<KindCase> {};

TEST_P(UniGetKindTable, GivesTheKindOfAFormat)
{
    const KindCase &c = GetParam();
    EXPECT_EQ(UniGetKind(c.id, c.frames), c.kind) << c.id << " " << c.frames;
}

// The identifiers 0, 20 and NoValue give kind 0, NoValue even with five frames. Format 6 gives
// kind 3 with a frame count of 0, so its kind does not wait for a known number of frames.
INSTANTIATE_TEST_SUITE_P(Formats, UniGetKindTable,
                         ::testing::Values(KindCase{0, 1, 0}, KindCase{20, 1, 0}, KindCase{NoValue, 5, 0},
                                           KindCase{4, 1, 1}, KindCase{4, 2, 3}, KindCase{5, 1, 3}, KindCase{6, 0, 3},
                                           KindCase{7, 1, 3}, KindCase{11, 1, 3}, KindCase{12, 1, 3},
                                           KindCase{18, 1, 3}, KindCase{19, 1, 3}, KindCase{3, 1, 1}, KindCase{3, 2, 2},
                                           KindCase{1, 100, 2}, KindCase{16, 1, 1}),
                         test::CaseName{});

TEST_F(UniTest, DescribesASingleImage)
{
    const std::string dir = Folder("single");
    SaveBmp(dir + "photo.bmp", 6, 4, 24, 1);
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(dir + "photo.bmp", info, 100, false));
    EXPECT_EQ(info.Fmt, fidBMP);
    EXPECT_EQ(info.Kind, ukStill);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_EQ(info.Width, 6);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.FileSize, 54 + 20 * 4);  // rows of 18 bytes padded to 20
    // The video size counts pixels without row padding: 72 bytes here, against the 80 bytes of
    // padded rows in the file.
    EXPECT_DOUBLE_EQ(info.VideoBytes, 6 * 4 * 3);
    EXPECT_STREQ(info.Name, (dir + "photo.bmp").c_str());
    EXPECT_STREQ(info.FormatName, "BMP/DIB, Windows Device Independent Bitmap");
    // The audio texts are filled in even when there is no sound, so HasAudio has to be tested and
    // not the codec name.
    EXPECT_EQ(info.HasAudio, 0);
    EXPECT_STREQ(info.AudioCodec, "PCM, uncompressed");
}

TEST_F(UniTest, CountsTheMembersOfASequence)
{
    const std::string dir = Folder("seq");
    // The three zeros are fixed text, so n must have one digit to keep the names four digits wide.
    for (int n : {7, 8, 9}) SaveBmp(dir + "shot000" + std::to_string(n) + ".bmp", 5, 3, 24, uint8_t(n));
    // Number 10 is missing at this point. The search goes up one number at a time from 7 and stops
    // at 9, so this file must not raise the count.
    SaveBmp(dir + "shot0011.bmp", 5, 3, 24, 0);  // after the gap: not counted
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(dir + "shot0007.bmp", info, 100, false));
    EXPECT_EQ(info.Kind, ukSequence);
    EXPECT_EQ(info.FrameCount, 3);
    EXPECT_EQ(info.Seq.First, 7);
    EXPECT_EQ(info.Seq.Count, 3);
    EXPECT_EQ(info.Seq.Digits, 4);
    EXPECT_STREQ(info.Seq.Ext, ".bmp");
    // A row is 5 x 3 = 15 bytes, padded to 16, and three rows with 54 bytes of headers make 102.
    // The sequence reports the sum over its members, 306.
    EXPECT_EQ(info.FileSize, 3 * (54 + 16 * 3));
    EXPECT_DOUBLE_EQ(info.VideoBytes, 5 * 3 * 3 * 3);

    // A member of another size ends the sequence too.
    SaveBmp(dir + "shot0010.bmp", 6, 3, 24, 0);
    // Number 10 now fills the gap, but it is 6 pixels wide instead of 5. The count must stay 3,
    // and number 11 must stay out of reach although its size fits again.
    ASSERT_TRUE(UniInfo(dir + "shot0007.bmp", info, 100, false));
    EXPECT_EQ(info.FrameCount, 3);
    // At most maxFiles members; 1 describes the single file.
    ASSERT_TRUE(UniInfo(dir + "shot0007.bmp", info, 2, false));
    EXPECT_EQ(info.FrameCount, 2);
    ASSERT_TRUE(UniInfo(dir + "shot0007.bmp", info, 1, false));
    EXPECT_EQ(info.Kind, ukStill);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_TRUE(ErrNone());
}

// The copy is a valid bitmap, so the extension alone causes the refusal. This is an error in the
// error state and leaves no warning, unlike a known extension with unreadable content, which gives
// a warning and no error.
TEST_F(UniTest, UnknownExtensionsFailAtOnce)
{
    const std::string dir = Folder("unknown");
    SaveBmp(dir + "image.bmp", 4, 4, 24, 0);
    std::filesystem::copy_file(dir + "image.bmp", dir + "image.xyz");
    UniFileInfo info;
    EXPECT_FALSE(UniInfo(dir + "image.xyz", info, 1, false));
    EXPECT_EQ(ErrCategory(), 14);
    EXPECT_EQ(ErrDetail(), 2);
    EXPECT_TRUE(WarnNone());
}

// A file whose extension names a format it is not in is found by its
// content, in the order of the read table.
TEST_F(UniTest, FilesUnderAnotherFormatsNameAreFoundByContent)
{
    const std::string dir = Folder("probe");
    SaveBmp(dir + "picture.bmp", 5, 3, 24, 9);
    // The extension now names a known format, so the description goes on to the content instead of
    // failing at once as it does for .xyz.
    std::filesystem::rename(dir + "picture.bmp", dir + "picture.wav");
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(dir + "picture.wav", info, 1, false));
    EXPECT_EQ(info.Fmt, fidBMP);
    EXPECT_EQ(info.Kind, ukStill);
    EXPECT_EQ(info.Width, 5);
    EXPECT_TRUE(WarnNone());
    UniFile uf{};
    Qimg img{};
    // Describing the file is not enough: the format found by content must also reach the open and
    // load steps, which work from info and would otherwise read the bitmap as a wave file.
    ASSERT_EQ(Call([&] {
                  UniOpen(uf, info);
                  UniImgLoad(uf, &img, 1, 1);
                  UniClose(uf);
              }),
              0);
    Qimg expected = Image(5, 3, 24, 9);
    // The sizes are asserted first, because memcmp below reads img.Size bytes from both images.
    ASSERT_EQ(img.Size, expected.Size);
    EXPECT_EQ(std::memcmp(img.Data, expected.Data, static_cast<size_t>(img.Size)), 0);
    ImgFree(&img);
    ImgFree(&expected);

    // 100 samples of 8000 Hz mono 8-bit PCM under a bitmap's name.
    std::string wav = "RIFF____WAVEfmt ";
    // RIFF numbers are stored low byte first: 8000 is 0x1F40 and becomes 40 1F 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](uint32_t v) {
        for (int i = 0; i < 2; ++i) wav += static_cast<char>(v >> (8 * i));
    };
    // The format chunk has 16 bytes: format 1, one channel, 8000 samples and 8000 bytes a second,
    // blocks of one byte, 8 bits a sample. These must agree with each other and with the 100 data
    // bytes for the count of 100 samples below.
    put32(16), put16(1), put16(1), put32(8000), put32(8000), put16(1), put16(8);
    wav += "data";
    put32(100);
    // Eight-bit PCM is unsigned, so 0x80 is the middle level, silence.
    wav += std::string(100, '\x80');
    // The RIFF size leaves out its own eight-byte header. The text is 44 + 100 = 144 bytes long,
    // so 136 is written over the four underscores put in as a place for it.
    const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
    for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(riff >> (8 * i));
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before UniInfo reads it.
    std::ofstream(dir + "tone.bmp", std::ios::binary) << wav;
    ASSERT_TRUE(UniInfo(dir + "tone.bmp", info, 1, false));
    EXPECT_EQ(info.Fmt, fidWAV);
    EXPECT_EQ(info.HasAudio, -1);
    EXPECT_EQ(info.SampleCount, 100);
    EXPECT_DOUBLE_EQ(info.SampleRate, 8000);
}

TEST_F(UniTest, FilesThatCannotBeDescribedGiveTheWarning)
{
    const std::string dir = Folder("broken");
    std::ofstream(dir + "garbage.bmp") << "not a bitmap at all";
    // One file exists with useless content and the other does not exist; both must end in the same
    // warning. It is cleared at the end of each pass, so the second name cannot succeed on the
    // warning of the first.
    for (const std::string name : {"garbage.bmp", "missing.bmp"}) {
        UniFileInfo info;
        EXPECT_FALSE(UniInfo(dir + name, info, 1, false)) << name;
        EXPECT_TRUE(ErrNone()) << name;
        EXPECT_EQ(LastWarning().Category, 6) << name;
        EXPECT_EQ(LastWarning().Detail, 9) << name;
        WarnClear();
    }
}

TEST_F(UniTest, ReadsTheFramesOfASequence)
{
    const std::string dir = Folder("read");
    // The first bytes of the frames are 40, 80 and 120, so Data[0] shows which file a load has
    // read.
    for (int n = 1; n <= 3; ++n) SaveBmp(dir + "f" + std::to_string(n) + ".bmp", 4, 2, 24, uint8_t(n * 40));
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(dir + "f1.bmp", info, 100, false));
    UniFile uf;
    Qimg img{};
    ASSERT_EQ(Call([&] { UniOpen(uf, info); }), 0);
    // Frames are numbered from 1 here. Frame 2 is loaded first to show that a sequence can be
    // entered at any member, and CurFrame then holds the number last loaded.
    ASSERT_EQ(Call([&] { UniImgLoad(uf, &img, 2, 1); }), 0);
    EXPECT_EQ(img.Data[0], 80);
    EXPECT_EQ(uf.CurFrame, 2);
    ASSERT_EQ(Call([&] { UniImgLoad(uf, &img, 0, 1); }), 0) << "0 is the next frame";
    EXPECT_EQ(img.Data[0], 120);
    EXPECT_EQ(uf.CurFrame, 3);
    // The sequence has three members, so 4 is past the end and must be a fault, not a clamp to the
    // last frame.
    EXPECT_EQ(Call([&] { UniImgLoad(uf, &img, 4, 1); }), 1000);
    EXPECT_EQ(ErrCategory(), 12);
    EXPECT_EQ(ErrDetail(), 7);
    EXPECT_EQ(Call([&] { UniSndLoad(uf, nullptr, 0, 1, 10); }), 1000);
    EXPECT_EQ(ErrDetail(), 5) << "no sound in a sequence";
    ASSERT_EQ(Call([&] { UniClose(uf); }), 0);
    // Kind 0 marks the closed handle, and the second close below has to accept a handle in that
    // state.
    EXPECT_EQ(uf.Kind, 0);
    ASSERT_EQ(Call([&] { UniClose(uf); }), 0) << "closing twice is harmless";
    ImgFree(&img);
}

TEST_F(UniTest, KindOutsideTheRangeIsAProtocolFault)
{
    UniFileInfo info{};
    info.Kind = 7;
    // The record is marked as readable so that the kind is the one thing wrong with it.
    info.VideoReadable = -1;
    UniFile uf;
    EXPECT_EQ(Call([&] { UniOpen(uf, info); }), 1000);
    EXPECT_EQ(ErrCategory(), 16);
    EXPECT_EQ(ErrDetail(), 1);
    // The handle is filled in by hand, since no open can produce this kind. Load and close must
    // each reject it themselves instead of relying on the check in UniOpen.
    uf.Kind = 9;
    uf.VideoAccess = -1;
    Qimg img{};
    EXPECT_EQ(Call([&] { UniImgLoad(uf, &img, 1, 1); }), 1000);
    EXPECT_EQ(ErrCategory(), 16);
    EXPECT_EQ(Call([&] { UniClose(uf); }), 1000);
    EXPECT_EQ(ErrCategory(), 16);
}

// One run of the writer: the frame count announced before the first write, the number of writes,
// and the exact set of files that may be in the folder afterwards.
struct WriteCase {
    const char *name;
    int32_t frameCount;
    int writes;
    std::vector<const char *> files;  // files that must exist afterwards
    const char *firstName;            // the handle's name after the writes
};

// Deriving from UniTest adds its block and file checks to each parameter case.
class UniWrite : public UniTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(UniWrite, NumbersTheFilesItWrites)
{
    const WriteCase &c = GetParam();
    // Three cases share the name out.bmp, so the frame count is part of the folder name. Without
    // it they would work in the same folder.
    const std::string dir = Folder(std::string("write") + std::to_string(c.frameCount) + c.name);
    UniFile uf;
    Qimg img = Image(4, 3, 24, 9);
    ASSERT_EQ(Call([&] {
                  UniCreate(uf, dir + c.name);
                  UniSetFrameCount(uf, c.frameCount);
                  for (int i = 0; i < c.writes; ++i) {
                      img.Data[0] = uint8_t(i);
                      UniImgSave(uf, &img);
                  }
              }),
              0)
        << ErrLastMessage();
    EXPECT_STREQ(uf.Name, (dir + c.firstName).c_str());
    // A plain name with one frame is written over on each save, and its CurFrame stays 1 after
    // three writes. In the numbered cases CurFrame equals the number of writes.
    EXPECT_EQ(uf.CurFrame, c.frameCount == 1 && std::string(c.name) == "out.bmp" ? 1 : c.writes);
    size_t count = 0;
    // Counting the entries catches extra files, which the check for the expected names alone would
    // miss.
    for (const auto &e : std::filesystem::directory_iterator(dir)) (void)e, ++count;
    EXPECT_EQ(count, c.files.size());
    for (const char *f : c.files) EXPECT_TRUE(std::filesystem::exists(dir + f)) << f;
    ASSERT_EQ(Call([&] { UniClose(uf); }), 0);
    ImgFree(&img);
}

// The digits added to a plain name follow from the frame count: 3 has one digit and gives out0,
// 100 has three and gives out000, both counting from 0. A name that already ends in a number goes
// on from it with its width kept, even when one frame was announced.
INSTANTIATE_TEST_SUITE_P(
    Names, UniWrite,
    ::testing::Values(WriteCase{"out.bmp", 3, 3, {"out0.bmp", "out1.bmp", "out2.bmp"}, "out0.bmp"},
                      WriteCase{"out.bmp", 100, 2, {"out000.bmp", "out001.bmp"}, "out000.bmp"},
                      WriteCase{"out0005.bmp", 1, 3, {"out0005.bmp", "out0006.bmp", "out0007.bmp"}, "out0005.bmp"},
                      WriteCase{"out.bmp", 1, 3, {"out.bmp"}, "out.bmp"}),
    test::CaseName{});

TEST_F(UniTest, OverwritingASingleFileKeepsTheLastFrame)
{
    const std::string dir = Folder("overwrite");
    UniFile uf;
    // The two fills differ so that the first byte read back, 1 or 200, tells which save is in the
    // file.
    Qimg a = Image(4, 3, 24, 1), b = Image(4, 3, 24, 200);
    ASSERT_EQ(Call([&] {
                  UniCreate(uf, dir + "out.bmp");
                  UniImgSave(uf, &a);
                  UniImgSave(uf, &b);
                  UniClose(uf);
              }),
              0);
    Qimg back{};
    ASSERT_EQ(Call([&] { ImgLoad(dir + "out.bmp", &back, NoValue); }), 0);
    EXPECT_EQ(back.Data[0], 200);
    ImgFree(&a);
    ImgFree(&b);
    ImgFree(&back);
}

TEST_F(UniTest, LaterFramesTakeTheDepthAndSizeOfTheFirst)
{
    const std::string dir = Folder("convert");
    UniFile uf;
    Qimg first = Image(8, 6, 24, 3), deep = Image(8, 6, 16, 5), small = Image(4, 3, 24, 7);
    // This copies the record and not the pixels; both records point to the same data, so it must
    // not be freed. The comparison of Data below is one of pointers: it shows that the caller's
    // buffer was not replaced.
    const Qimg deepBefore = deep;
    ASSERT_EQ(Call([&] {
                  UniCreate(uf, dir + "c.bmp");
                  UniSetFrameCount(uf, 3);
                  UniImgSave(uf, &first);
                  UniImgSave(uf, &deep);
                  UniImgSave(uf, &small);
                  UniClose(uf);
              }),
              0)
        << ErrLastMessage();
    EXPECT_EQ(deep.Bpp, 16) << "the caller's image is not changed";
    EXPECT_EQ(deep.Data, deepBefore.Data);
    for (const char *name : {"c0.bmp", "c1.bmp", "c2.bmp"}) {
        UniFileInfo info;
        // With a limit of one file each name is described on its own. A higher limit would make
        // c0.bmp a sequence and say nothing about the later members.
        ASSERT_TRUE(UniInfo(dir + name, info, 1, false)) << name;
        EXPECT_EQ(info.BitsPerPixel, 24) << name;
        EXPECT_EQ(info.Width, 8) << name;
        EXPECT_EQ(info.Height, 6) << name;
    }
    ImgFree(&first);
    ImgFree(&deep);
    ImgFree(&small);
}

TEST_F(UniTest, SoundToAStillOutputIsRefused)
{
    const std::string dir = Folder("sound");
    UniFile uf;
    SndBuf snd{};
    // The numbers agree with each other: two channels of 16 bits make blocks of 4 bytes, and 44100
    // x 4 = 176400 bytes a second. The refusal then comes from the output and not from a bad
    // format.
    snd.Format = {1, 2, 44100, 176400, 4, 16, 0};
    EXPECT_EQ(Call([&] {
                  UniCreate(uf, dir + "x.bmp");
                  UniSndSave(uf, &snd);
              }),
              1000);
    EXPECT_EQ(ErrCategory(), 12);
    EXPECT_EQ(ErrDetail(), 5);
    // The refused save leaves a handle that can still be closed without error.
    EXPECT_EQ(Call([&] { UniClose(uf); }), 0);
}

TEST_F(UniTest, ImagesToASoundOutputAreRefused)
{
    const std::string dir = Folder("wavimages");
    UniFile uf;
    Qimg img = Image(4, 4, 24, 0);
    EXPECT_EQ(Call([&] {
                  UniCreate(uf, dir + "x.wav");
                  UniImgSave(uf, &img);
              }),
              1000);
    EXPECT_EQ(ErrCategory(), 12);
    EXPECT_EQ(ErrDetail(), 5);
    // The handle is closed before TearDown compares the number of open files.
    Call([&] { UniClose(uf); });
    ImgFree(&img);
}

TEST_F(UniTest, MovieFormatsWithoutAModuleAreInvalid)
{
    MviFile mf;
    EXPECT_EQ(Call([&] { MviOpen(mf, test::TempPath("x.bmp"), NoValue); }), 1000);
    EXPECT_EQ(ErrCategory(), 12);
    EXPECT_EQ(ErrDetail(), 1);
    // A failed open leaves no module in the record, so the later calls on the same record start
    // from one with nothing open.
    EXPECT_EQ(mf.Module, nullptr);
    EXPECT_EQ(Call([&] { MviCreate(mf, test::TempPath("x.bmp"), 25, 1, 1); }), 1000);
    EXPECT_EQ(ErrDetail(), 1) << "a still format has no movie module";
    // The null image plays no part in the result: detail 2 reports that no file is open for
    // writing.
    EXPECT_EQ(Call([&] { MviImgSave(mf, nullptr); }), 1000);
    EXPECT_EQ(ErrDetail(), 2) << "nothing open for writing";
    EXPECT_EQ(Call([&] { MviClose(mf); }), 0);
}

TEST_F(UniTest, NamesLongerThanARecordHoldsAreRefused)
{
    // The base name alone has 300 characters, so the path is too long whatever the temporary
    // folder is.
    const std::string longName = test::TempPath(std::string(300, 'a') + ".bmp");
    UniFile uf;
    EXPECT_EQ(Call([&] { UniCreate(uf, longName); }), 1000);
    EXPECT_EQ(ErrCategory(), 6);
    EXPECT_EQ(ErrDetail(), 2);
    UniFileInfo info;
    // Too long a name is an error for UniInfo, while a missing file is a warning of the same
    // category 6.
    EXPECT_FALSE(UniInfo(longName, info, 1, false));
    EXPECT_EQ(ErrCategory(), 6);
}

// ---------------------------------------------------------------- exports

TEST_F(UniTest, ExportsWriteASequenceAndReadItBack)
{
    const std::string dir = Folder("exports");
    // Size, depth and rate are given here, and NoValue leaves the remaining settings to their
    // defaults.
    RixFile *out = RixFileCreate((dir + "name0001.bmp").c_str(), 6, 5, 24, 25.0, NoValue, NoValue, NoValue);
    ASSERT_NE(out, nullptr);
    EXPECT_DOUBLE_EQ(out->uf.FrameRate, 25.0);
    EXPECT_EQ(out->uf.SaveOpts.Fmt, fidBMP);
    Qimg *img = RixImgAlloc();
    for (int i = 0; i < 4; ++i) {
        Qimg frame = Image(6, 5, 24, uint8_t(i * 10));
        // The pixels are copied into the exported image, so the local frame can be freed before
        // the save.
        ImgCopy(&frame, img);
        ImgFree(&frame);
        ASSERT_EQ(RixImgSave(img, out), 0) << ErrLastMessage();
    }
    RixFileClose(out);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::filesystem::exists(dir + "name000" + std::to_string(i) + ".bmp"));

    RixFile *in = RixFileOpen((dir + "name0001.bmp").c_str(), RIX_TRUE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->uf.Kind, ukSequence);
    EXPECT_EQ(in->uf.FrameCount, 4);
    for (int i = 0; i < 4; ++i) {
        // The exports number frames from 0, the internal loader from 1. The last of four frames is
        // therefore 3, and 4 is refused below.
        ASSERT_EQ(RixImgLoad(img, in, i), 0);
        EXPECT_EQ(img->Data[0], uint8_t(i * 10)) << "frame " << i;
        EXPECT_EQ(img->Width, 6);
    }
    EXPECT_EQ(RixImgLoad(img, in, 4), 1000);
    RixFileClose(in);

    // The flag decides between sequence and single file: the same name, with its neighbours still
    // on disk, now opens as a still.
    RixFile *single = RixFileOpen((dir + "name0001.bmp").c_str(), RIX_FALSE);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->uf.Kind, ukStill);
    RixFileClose(single);
    RixImgFree(img);
}

TEST_F(UniTest, ExportsHandleMissingFilesAndNilArguments)
{
    EXPECT_EQ(RixFileOpen(test::TempPath("nothing_here.bmp").c_str(), RIX_TRUE), nullptr);
    // The record starts with -1 in its fields so that a status of 0 can have come just from the
    // call.
    RixErrorRec e{-1, -1, -1};
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 0) << "a file that cannot be read gives nil with status 0";
    EXPECT_EQ(RixFileOpen(nullptr, RIX_FALSE), nullptr);
    Qimg *img = RixImgAlloc();
    // A nil handle or image makes these exports return 0 without a fault, so 0 alone does not
    // prove that a frame was moved.
    EXPECT_EQ(RixImgLoad(img, nullptr, 0), 0);
    EXPECT_EQ(RixImgLoad(nullptr, nullptr, 0), 0);
    EXPECT_EQ(RixImgSave(img, nullptr), 0);
    RixFileClose(nullptr);
    RixImgFree(img);
}

TEST_F(UniTest, CreateWithoutValuesPreparesTheDefaults)
{
    // The rate parameter is a double, so NoValue is converted explicitly; it must still be
    // recognised as not given and become 30.
    RixFile *f = RixFileCreate(test::TempPath("defaults.tga").c_str(), NoValue, NoValue, NoValue, double(NoValue),
                               NoValue, NoValue, NoValue);
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->uf.FrameRate, 30.0);
    EXPECT_EQ(f->uf.SaveOpts.Fmt, fidTGA);
    EXPECT_EQ(f->uf.SaveOpts.Codec, 1) << "prepared for TGA";
    EXPECT_EQ(f->uf.Prepared, 0) << "nothing is created before the first frame";
    EXPECT_FALSE(std::filesystem::exists(test::TempPath("defaults.tga")));
    RixFileClose(f);
}

TEST_F(UniTest, ExportsPassTheCodecSettingsOn)
{
    RixFile *f = RixFileCreate(test::TempPath("q.jpg").c_str(), 64, 48, 24, 10.0, NoValue, 40, NoValue);
    ASSERT_NE(f, nullptr);
    // One quality argument reaches both fields. No frame is written, so this checks the settings
    // as they stand right after creation.
    EXPECT_EQ(f->uf.SaveOpts.JPEGQuality, 40);
    EXPECT_EQ(f->uf.SaveOpts.Quality, 40);
    RixFileClose(f);
}

}  // namespace
