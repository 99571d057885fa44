// What the still formats of their own modules (TGA, PCX, SGI, Sun raster,
// PNM) share through the engine: the save options handed over at the first
// write of a created file, numbered sequences written and read back through
// the exports, and files found by their content under another format's name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/universal_file.h"
#include "formats/pcx.h"
#include "formats/pnm.h"
#include "formats/sgi.h"
#include "formats/sun.h"
#include "formats/tga.h"
#include "image/image.h"
#include "raster_test_support.h"
#include "rix.h"

using namespace rix;
using namespace rix::test;

namespace {

// Runs the same four tests over a table of five still formats, each row naming an extension, a
// format id, the writer's global switch and the codec texts expected of it. The pictures go
// through the exported calls or ImgSave and are then judged by FFInfo, UniInfo or a reload, so
// writer and reader are checked against each other. The switches are process-wide state: the save
// path sets them and the fixture puts them back after each test. The fixture also compares the
// tracked block count with the one taken at set-up, so a test must free its images and close its
// files before it ends.
struct StillFormat {
    const char *name;
    const char *ext;
    FileFmtID id;
    int32_t *option;  // the module's switch the save options set, or nil
    // The codec texts FFInfo gives for files written with the codec 0 and 1.
    const char *codec0, *codec1;
    bool sidesLimited;  // the writer takes 4 to 4096 pixels each way
};

constexpr const char *Rle = "Run Length Encoding (RLE)", *Plain = "Uncompressed, full frames";

// PCX has no switch and expects the same text for both codecs, so codec 0 still has to give a
// run-length file. For PNM codec 1 means ASCII, not compression, and its switch rests at 0 where
// the others rest at -1.
const StillFormat Formats[] = {
    {"TGA", ".tga", fidTGA, &TgaState.Compress, Plain, Rle, false},
    {"PCX", ".pcx", fidPCX, nullptr, Rle, Rle, false},
    {"SGI", ".rgb", fidSGI, &SgiState.Compress, Plain, Rle, true},
    {"RAS", ".ras", fidRAS, &RasState.Compress, Plain, Rle, true},
    {"PNM", ".ppm", fidPNM, &PnmState.Ascii, "Binary encoded", "Ascii encoded", true},
};

class StillFormats : public ::testing::TestWithParam<StillFormat> {
protected:
    void SetUp() override
    {
        dir_ = FixtureDir(std::string("stills_") + GetParam().name) + "/";
        blocks_ = MemCount();
    }
    void TearDown() override
    {
        // The switches outlive the test, so the value left by the last save would otherwise steer
        // the writers in whatever test runs next.
        TgaState.Compress = SgiState.Compress = RasState.Compress = -1;
        PnmState.Ascii = 0;
        // Blocks are compared with the count from SetUp, whereas open files must be down to zero
        // outright.
        EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left behind";
        EXPECT_EQ(FCount(), 0);
    }
    std::string dir_;
    int32_t blocks_ = 0;
    ErrorScope errors;
};

TEST_P(StillFormats, TheCodecOfACreatedFileIsHandedOverAtItsFirstWrite)
{
    // One image handle serves both codecs: the picture is copied into it and the source freed at
    // once, so only img is left to release at the end.
    const StillFormat &f = GetParam();
    Qimg *img = RixImgAlloc();
    Qimg pic = ImageOf(TestPicture(17, 6));
    ImgCopy(&pic, img);
    ImgFree(&pic);
    for (int32_t codec : {0, 1}) {
        SCOPED_TRACE(codec);
        const std::string name = dir_ + "codec" + std::to_string(codec) + f.ext;
        RixFile *out = RixFileCreate(name.c_str(), 17, 6, 24, NoValue, codec, NoValue, NoValue);
        ASSERT_NE(out, nullptr);
        // Set after the create call and before the first save, 7 is neither of the values checked
        // below. Were the codec handed over at creation, or not at all, the 7 would survive or the
        // wrong value would show.
        if (f.option) *f.option = 7;  // whatever it was, the hand-over sets it
        ASSERT_EQ(RixImgSave(img, out), 0) << ErrLastMessage();
        RixFileClose(out);
        if (f.option) {
            // A true switch is stored as -1, so codec 1 must leave -1 and codec 0 must leave 0.
            EXPECT_EQ(*f.option, codec ? -1 : 0);
        }
        FmtInfo info;
        ASSERT_EQ(RunCall([&] { FFInfo(name, NoValue, info); }).status, 0);
        EXPECT_EQ(info.Fmt, f.id);
        EXPECT_STREQ(info.VideoCodec, codec ? f.codec1 : f.codec0);
    }
    RixImgFree(img);
}

TEST_P(StillFormats, NumberedSequencesAreWrittenAndReadBack)
{
    const StillFormat &f = GetParam();
    // The digits in the name make this a numbered sequence: three saves to the one open file must
    // yield seq0001, seq0002 and seq0003.
    const std::string first = dir_ + "seq0001" + f.ext;
    RixFile *out = RixFileCreate(first.c_str(), 16, 8, 24, 25.0, NoValue, NoValue, NoValue);
    ASSERT_NE(out, nullptr);
    Qimg *img = RixImgAlloc();
    for (int i = 0; i < 3; ++i) {
        Qimg pic = ImageOf(TestPicture(16, 8));
        // Marks the frames by their first byte, 5, 45 and 85, so that the reading loop notices
        // members that are swapped or repeated.
        pic.Data[0] = uint8_t(40 * i + 5);
        ImgCopy(&pic, img);
        ImgFree(&pic);
        ASSERT_EQ(RixImgSave(img, out), 0) << ErrLastMessage();
    }
    RixFileClose(out);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::filesystem::exists(dir_ + "seq000" + std::to_string(i) + f.ext));

    RixFile *in = RixFileOpen(first.c_str(), RIX_TRUE);
    ASSERT_NE(in, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RixImgLoad(img, in, i), 0) << ErrLastMessage();
        EXPECT_EQ(img->Width, 16);
        EXPECT_EQ(img->Height, 8);
        EXPECT_EQ(img->Bpp, 24);
        EXPECT_EQ(img->Data[0], uint8_t(40 * i + 5)) << "frame " << i;
    }
    // Frames count from 0 although the file names start at 1, so index 3 is the first one past the
    // end and must fail with status 1000.
    EXPECT_EQ(RixImgLoad(img, in, 3), 1000) << "three members";
    RixFileClose(in);
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(first, info, 100, false));
    EXPECT_EQ(info.Kind, ukSequence);
    EXPECT_EQ(info.FrameCount, 3);
    EXPECT_EQ(info.Fmt, f.id);
    RixImgFree(img);
}

TEST_P(StillFormats, FilesUnderAnotherFormatsNameAreFoundByContent)
{
    const StillFormat &f = GetParam();
    Qimg pic = ImageOf(TestPicture(16, 8));
    const std::string name = dir_ + "picture" + f.ext, hidden = dir_ + "picture.bmp";
    ASSERT_EQ(RunCall([&] { ImgSave(name, &pic, NoValue); }).status, 0);
    // With the name now claiming BMP, the id expected below can come from the bytes alone.
    std::filesystem::rename(name, hidden);
    UniFileInfo info;
    ASSERT_TRUE(UniInfo(hidden, info, 1, false));
    EXPECT_EQ(info.Fmt, f.id);
    EXPECT_EQ(info.Width, 16);
    ImgFree(&pic);
}

TEST_P(StillFormats, WritersPrepareTheImageOrRefuseItsSize)
{
    const StillFormat &f = GetParam();
    // The first size is too narrow, the second too small both ways, and the third one pixel over
    // the upper limit of 4096 while its height of 4 is just allowed.
    for (const auto &[w, h] : {std::pair{3, 100}, std::pair{1, 1}, std::pair{4097, 4}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Qimg img = RandomImage(w, h, 24, 1);
        const std::string name = dir_ + "size" + f.ext;
        // The three sizes share one name, so a file left from before would defeat the check that a
        // refused save creates nothing.
        std::filesystem::remove(name);
        const CallOutcome o = RunCall([&] { ImgSave(name, &img, NoValue); });
        if (f.sidesLimited) {
            EXPECT_EQ(o.category, 14);
            EXPECT_EQ(o.detail, 1);
            EXPECT_EQ(o.blocks, 0);
            EXPECT_FALSE(std::filesystem::exists(name));
        } else {
            EXPECT_EQ(o.status, 0) << ErrLastMessage();
        }
        ImgFree(&img);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, StillFormats, ::testing::ValuesIn(Formats),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
