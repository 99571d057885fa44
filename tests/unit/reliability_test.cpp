// Conversions the way real hosts and real disks treat them: full disks,
// sources that vanish, names too long, callbacks that call back, outputs
// that must never be replaced by something incomplete, and a writer killed
// in the middle.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "rix.h"
#include "sound/sound_buffer.h"
#include "test_support.h"

using namespace rix;
namespace fs = std::filesystem;

namespace {

void WriteBmp(const std::string &path, int32_t w, int32_t h, int seed)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "Test.WriteBmp.img", 1, 24);
    for (int64_t i = 0; i < int64_t{w} * h * 3; ++i) img.Data[i] = static_cast<uint8_t>(i * 7 + seed * 31);
    ImgSave(path, &img, RIX_FMT_BMP);
    ImgFree(&img);
}

RixErrorRec LastError()
{
    RixErrorRec e{};
    RixGetLastError(&e);
    return e;
}

std::string MessageOf(const RixErrorRec &e)
{
    char text[1200] = {};
    RixMakeErrorStr(&e, text);
    return text;
}

// Files of a folder whose names start with a dot: the temporary files of
// outputs being written.
std::vector<std::string> HiddenFiles(const std::string &dir)
{
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') v.push_back(e.path().string());
    return v;
}

struct Host {
    std::vector<std::string> files;
    std::vector<std::string> removeBefore;  // removed just before the block that names them
    int32_t answer = -1;                    // -1: no error callback
    int32_t errorCalls = 0;
    std::string errorPath;
    RixErrorRec errorSeen{};
    RixRec *nestInto = nullptr;  // RixConvert called on this record from the progress callback
    int32_t nestedStatus = -1;
};
Host *gHost = nullptr;

void RIXAPI Source(RixRec *rec, int32_t block)
{
    if (block >= static_cast<int32_t>(gHost->files.size())) {
        RixSrcFinished(rec);
        return;
    }
    const std::string &name = gHost->files[static_cast<size_t>(block)];
    for (const std::string &gone : gHost->removeBefore)
        if (gone == name) fs::remove_all(gone);
    RixSrcSetFile(rec, name.c_str());
}

void RIXAPI OnError(RixRec *, const char *path, int32_t *answer)
{
    ++gHost->errorCalls;
    gHost->errorPath = path;
    RixGetLastError(&gHost->errorSeen);
    *answer = gHost->answer;
}

void RIXAPI OnProgress(RixRec *, int32_t state, int32_t, int32_t)
{
    if (gHost->nestInto && state == RIX_RS_SAVING && gHost->nestedStatus == -1)
        gHost->nestedStatus = RixConvert(gHost->nestInto);
}

class Reliability : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::TempPath("reliability_" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        rec_ = RixAlloc();
        gHost = &host_;
        RixAssignVideoSource(rec_, Source);
        RixSetResolution(rec_, 16, 16);
    }
    void TearDown() override
    {
        RixFree(rec_);
        gHost = nullptr;
        fs::remove_all(dir_);
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    int32_t Convert(const std::string &out)
    {
        if (host_.answer >= 0) RixAssignError(rec_, OnError);
        RixSetOutputFile(rec_, out.c_str(), "");
        return RixConvert(rec_);
    }

    std::string dir_;
    RixRec *rec_ = nullptr;
    Host host_;
};

// A source that is missing, vanishes while the run goes on, or is a folder
// is reported like a damaged one; without an error callback the conversion
// fails with its error, and the error reaches the host.
TEST_F(Reliability, SourcesThatCannotBeOpenedAreReported)
{
    for (int i = 0; i < 3; ++i) WriteBmp(Path("in" + std::to_string(i) + ".bmp"), 16, 16, i);
    fs::create_directories(Path("folder.bmp"));
    host_.files = {Path("in0.bmp"), Path("in1.bmp"), Path("folder.bmp"), Path("in2.bmp")};
    host_.removeBefore = {Path("in1.bmp")};
    EXPECT_EQ(Convert(Path("out0001.bmp")), RIX_ST_ERROR);
    const RixErrorRec e = LastError();
    EXPECT_EQ(e.Status, RIX_ST_ERROR);
    EXPECT_EQ(e.Category, RIX_EC_FILE);
    EXPECT_EQ(MessageOf(e), "Cannot open file: " + Path("in1.bmp") + " (No such file or directory)");
    EXPECT_FALSE(fs::exists(Path("out0001.bmp"))) << "an aborted run deletes what it wrote";

    // With a callback that skips: called for the vanished file and the
    // folder, with the error readable inside it; the others are converted.
    WriteBmp(Path("in1.bmp"), 16, 16, 1);
    host_.answer = 4;
    EXPECT_EQ(Convert(Path("skip0001.bmp")), RIX_ST_OK);
    EXPECT_EQ(host_.errorCalls, 2);
    EXPECT_EQ(host_.errorPath, Path("folder.bmp"));
    EXPECT_EQ(host_.errorSeen.Status, RIX_ST_ERROR);
    EXPECT_TRUE(fs::exists(Path("skip0002.bmp")));
    EXPECT_FALSE(fs::exists(Path("skip0003.bmp")));
}

// The error of a failing source survives to the export: answer 1 (and no
// callback) give 1000 with the error, answer 2 gives 2.
TEST_F(Reliability, TheSourcesErrorReachesTheExport)
{
    WriteBmp(Path("good.bmp"), 16, 16, 1);
    WriteBmp(Path("cut.bmp"), 16, 16, 2);
    fs::resize_file(Path("cut.bmp"), 200);
    host_.files = {Path("good.bmp"), Path("cut.bmp"), Path("good.bmp")};
    struct Case {
        int32_t answer, status;
    };
    for (const Case c : {Case{-1, RIX_ST_ERROR}, Case{1, RIX_ST_ERROR}, Case{2, RIX_ST_ABORTED}}) {
        SCOPED_TRACE(c.answer);
        host_.answer = c.answer;
        host_.errorCalls = 0;
        EXPECT_EQ(Convert(Path("o" + std::to_string(c.answer + 1) + "_0001.bmp")), c.status);
        const RixErrorRec e = LastError();
        EXPECT_EQ(e.Status, c.status);
        if (c.status == RIX_ST_ERROR) {
            EXPECT_EQ(e.Category, RIX_EC_FILE);
            EXPECT_EQ(e.Detail, 3);
            EXPECT_EQ(MessageOf(e), "Cannot read from file.");
        }
        EXPECT_EQ(host_.errorCalls, c.answer < 0 ? 0 : 1);
    }
    EXPECT_TRUE(fs::exists(Path("o3_0001.bmp"))) << "answer 2 keeps what was written";
}

// A full disk: the output does not fit, the conversion fails with the
// system's reason, and the older file of the name is left as it was.
TEST_F(Reliability, AFullDiskFailsAndKeepsTheOldFile)
{
    WriteBmp(Path("in.bmp"), 16, 16, 1);
    const std::string out = Path("out.bmp");
    {
        std::FILE *f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    host_.files = {Path("in.bmp")};
    RixSetResolution(rec_, 32, 16);  // 1,590 bytes: held in the buffer until close
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t status = Convert(out);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(status, RIX_ST_ERROR);
    const RixErrorRec e = LastError();
    EXPECT_EQ(e.Category, RIX_EC_FILE);
    EXPECT_EQ(e.Detail, 4);
    EXPECT_EQ(MessageOf(e), "Cannot write to file. (File too large)");
    EXPECT_EQ(test::ReadFile(out), "old");
    EXPECT_TRUE(HiddenFiles(dir_).empty());
}

// A complete output replaces the old file and keeps its mode.
TEST_F(Reliability, AReplacedFileKeepsItsMode)
{
    WriteBmp(Path("in.bmp"), 16, 16, 1);
    WriteBmp(Path("out.bmp"), 4, 4, 9);
    ASSERT_EQ(::chmod(Path("out.bmp").c_str(), 0640), 0);
    host_.files = {Path("in.bmp")};
    EXPECT_EQ(Convert(Path("out.bmp")), RIX_ST_OK);
    struct stat st {};
    ASSERT_EQ(::stat(Path("out.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 54 + 16 * 16 * 3);
    EXPECT_TRUE(HiddenFiles(dir_).empty());
}

// Outputs that would write over the conversion's own sources are refused
// before a frame is written: the sources stay as they were.
TEST_F(Reliability, AnOutputOverItsSourcesIsRefused)
{
    for (int i = 1; i <= 4; ++i) WriteBmp(Path("f000" + std::to_string(i) + ".bmp"), 16, 16, i);
    const std::string second = test::ReadFile(Path("f0002.bmp"));
    for (int i = 1; i <= 4; ++i) host_.files.push_back(Path("f000" + std::to_string(i) + ".bmp"));
    EXPECT_EQ(Convert(Path("f0001.bmp")), RIX_ST_ERROR);
    const RixErrorRec e = LastError();
    EXPECT_EQ(MessageOf(e), "Cannot create file: " + Path("f0001.bmp") + " (it is one of the conversion's sources)");
    EXPECT_EQ(test::ReadFile(Path("f0002.bmp")), second);
    // The same file under another name is found too.
    fs::create_symlink(Path("f0003.bmp"), Path("alias.bmp"));
    host_.files = {Path("alias.bmp"), Path("f0001.bmp")};
    EXPECT_EQ(Convert(Path("f0003.bmp")), RIX_ST_ERROR);
    EXPECT_EQ(LastError().Category, RIX_EC_FILE);
}

// A name longer than the record holds is refused; nothing is written, not
// even under the cut name.
TEST_F(Reliability, OverLongOutputNamesAreRefused)
{
    WriteBmp(Path("in.bmp"), 16, 16, 1);
    host_.files = {Path("in.bmp")};
    const std::string longName = dir_ + "/" + std::string(300 - dir_.size(), 'x') + ".bmp";
    RixSetOutputFile(rec_, longName.c_str(), "");
    const RixErrorRec e = LastError();
    EXPECT_EQ(e.Status, RIX_ST_ERROR);
    EXPECT_EQ(e.Category, RIX_EC_FILE);
    EXPECT_EQ(e.Detail, 2);
    EXPECT_EQ(RixConvert(rec_), RIX_ST_BADOUTPUT);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Calls that could do nothing say so.
TEST_F(Reliability, CallsThatDidNothingReportIt)
{
    WriteBmp(Path("in.bmp"), 16, 16, 1);
    const std::string before = test::ReadFile(Path("in.bmp"));
    RixFile *file = RixFileOpen(Path("in.bmp").c_str(), RIX_FALSE);
    ASSERT_NE(file, nullptr);
    Qimg *img = RixImgAlloc();
    EXPECT_EQ(RixImgLoad(img, file, 0), RIX_ST_OK);
    EXPECT_EQ(RixImgSave(img, file), RIX_ST_ERROR);
    EXPECT_EQ(test::ReadFile(Path("in.bmp")), before);
    RixFileClose(file);
    RixImgFree(img);
    EXPECT_EQ(RixQuickConvert(Path("q.bmp").c_str(), Path("missing*.bmp").c_str(), "", NoValue, NoValue, NoValue),
              RIX_ST_ERROR);
    EXPECT_EQ(LastError().Category, RIX_EC_FILE);
    EXPECT_FALSE(fs::exists(Path("q.bmp")));
}

// RixConvert from inside a callback is refused, on the same record and on
// another; the running conversion goes on.
TEST_F(Reliability, NestedConversionsAreRefused)
{
    WriteBmp(Path("in.bmp"), 16, 16, 1);
    host_.files = {Path("in.bmp"), Path("in.bmp")};
    RixAssignProgress(rec_, OnProgress);
    RixRec *other = RixAlloc();
    for (RixRec *target : {rec_, other}) {
        host_.nestInto = target;
        host_.nestedStatus = -1;
        EXPECT_EQ(Convert(Path("n0001.bmp")), RIX_ST_OK);
        EXPECT_EQ(host_.nestedStatus, RIX_ST_EXCEPTION);
        EXPECT_TRUE(fs::exists(Path("n0002.bmp")));
    }
    RixFree(other);
}

// A process killed while it writes a WAV file leaves the partial file under
// its temporary name; RIX, FFmpeg and sox read it up to its last block.
TEST_F(Reliability, AnInterruptedWavReadsUpToItsLastBlock)
{
    const std::string out = Path("cut.wav");
    constexpr int32_t Blocks = 5, Frames = 4410;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UniFile uf{};
        UniCreate(uf, out);
        SndBuf snd{};
        RixWaveFormat fmt{};
        SndSetFormat(&fmt, 44100, 2, 16);
        for (int32_t b = 0; b < Blocks; ++b) {
            SndMakeSilence(&snd, Frames, &fmt);
            auto *s = reinterpret_cast<int16_t *>(snd.SndData);
            for (int32_t i = 0; i < Frames * 2; ++i) s[i] = static_cast<int16_t>(b * 1000 + i % 500);
            UniSndSave(uf, &snd);
        }
        // Pass what was written to the system, then die without closing.
        UniFile copy = uf;
        (void)copy;
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(out)) << "the name is taken only by a complete file";
    const std::vector<std::string> partial = HiddenFiles(dir_);
    ASSERT_EQ(partial.size(), 1u);
    const std::string temp = partial[0];
    EXPECT_EQ(temp.substr(temp.size() - 4), ".wav");
    const int64_t bytes = static_cast<int64_t>(fs::file_size(temp)) - 46;
    ASSERT_GT(bytes, 0);
    const int64_t whole = bytes / 4;  // complete sample frames
    RixFileInfo info{};
    RixGetFileInfo(temp.c_str(), &info, RIX_FALSE);
    EXPECT_EQ(info.SampleCount, whole);
    if (test::HaveTool("ffprobe")) {
        const std::string got =
            test::Capture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + temp + "'");
        EXPECT_EQ(std::stoll(got), whole) << got;
    }
    if (test::HaveTool("sox")) {
        const std::string got = test::Capture("sox '" + temp + "' -t raw - 2>/dev/null | wc -c");
        EXPECT_EQ(std::stoll(got), whole * 4) << got;
    }
}

}  // namespace
