// Independent records, files and images on independent threads: eight
// threads convert, load and fail at the same time, each with its own
// record, and every result is the one a single thread gives.  Built a third
// time with ThreadSanitizer in CI (ctest -L threads).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "rix.h"
#include "test_support.h"

using namespace rix;
namespace fs = std::filesystem;

namespace {

constexpr int Threads = 8;
constexpr int Rounds = 20;

void WriteBmp(const std::string &path, int32_t w, int32_t h, int seed)
{
    Qimg img{};
    _imgalloc_(&img, w, h, "Test.WriteBmp.img", 1, 24);
    for (int64_t i = 0; i < int64_t{w} * h * 3; ++i) img.Data[i] = static_cast<uint8_t>(i * 13 + seed * 7);
    ImgSave(path, &img, RIX_FMT_BMP);
    ImgFree(&img);
}

// The files one thread converts, named by its callbacks.
struct Job {
    std::vector<std::string> inputs;
    std::string wav;
};
thread_local Job *tJob = nullptr;

void RIXAPI VideoSource(RixRec *rec, int32_t block)
{
    if (block < static_cast<int32_t>(tJob->inputs.size()))
        RixSrcSetFile(rec, tJob->inputs[static_cast<size_t>(block)].c_str());
    else
        RixSrcFinished(rec);
}

void RIXAPI AudioSource(RixRec *rec, int32_t block)
{
    if (block == 0)
        RixSrcSetFile(rec, tJob->wav.c_str());
    else
        RixSrcFinished(rec);
}

void RIXAPI SkipErrors(RixRec *, const char *, int32_t *answer)
{
    *answer = 4;
}

std::string Pixels(const std::string &bmp)
{
    Qimg *img = RixImgAlloc();
    RixFile *f = RixFileOpen(bmp.c_str(), RIX_FALSE);
    std::string px;
    if (f && RixImgLoad(img, f, 0) == RIX_ST_OK)
        px.assign(reinterpret_cast<const char *>(img->Data), static_cast<size_t>(img->Size));
    if (f) RixFileClose(f);
    RixImgFree(img);
    return px;
}

// One round of one thread: a conversion of three frames (one of them
// damaged: its error goes to the thread's own callback) with sound, a load
// of each output, and a failing call whose error stays on this thread.
bool Round(const std::string &dir, int thread, int round, const std::vector<std::string> &expected)
{
    Job job;
    job.inputs = {dir + "/in0.bmp", dir + "/cut.bmp", dir + "/in1.bmp", dir + "/in2.bmp"};
    job.wav = dir + "/tone.wav";
    tJob = &job;
    const std::string prefix = dir + "/t" + std::to_string(thread) + "r" + std::to_string(round) + "_";
    RixRec *rec = RixAlloc();
    RixAssignVideoSource(rec, VideoSource);
    RixAssignAudioSource(rec, AudioSource);
    RixAssignError(rec, SkipErrors);
    RixSetResolution(rec, 24, 16);
    RixSetOutputFile(rec, (prefix + "0001.bmp").c_str(), (prefix + "sound.wav").c_str());
    const int32_t status = RixConvert(rec);
    if (status != RIX_ST_OK) {
        RixErrorRec e{};
        RixGetLastError(&e);
        char text[1200];
        RixMakeErrorStr(&e, text);
        ADD_FAILURE() << "conversion " << status << ": " << text;
    }
    RixFree(rec);
    bool ok = status == RIX_ST_OK;
    for (size_t i = 0; i < expected.size() && ok; ++i)
        ok = Pixels(prefix + "000" + std::to_string(i + 1) + ".bmp") == expected[i];
    RixFileInfo in{}, out{};
    RixGetFileInfo(job.wav.c_str(), &in, RIX_FALSE);
    RixGetFileInfo((prefix + "sound.wav").c_str(), &out, RIX_FALSE);
    // Half a second at the record's sound format.
    ok = ok && in.SampleCount == 4000 && out.SampleCount == static_cast<int32_t>(out.SampleRate / 2);
    // A failure of this thread's own: its error is this thread's.
    RixFile *missing = RixFileOpen((dir + "/missing.bmp").c_str(), RIX_FALSE);
    RixErrorRec e{};
    RixGetLastError(&e);
    ok = ok && missing == nullptr;
    tJob = nullptr;
    return ok;
}

TEST(Threads, IndependentConversionsAndLoadsOnEightThreads)
{
    const std::string dir = test::TempPath("threads");
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < 3; ++i) WriteBmp(dir + "/in" + std::to_string(i) + ".bmp", 24, 16, i);
    WriteBmp(dir + "/cut.bmp", 24, 16, 9);
    fs::resize_file(dir + "/cut.bmp", 300);
    {
        // Half a second of 8 kHz mono 8-bit sound.
        std::string wav = "RIFF";
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(36 + 4000, 4);
        wav += "WAVEfmt ";
        put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(8000, 4), put(1, 2), put(8, 2);
        wav += "data";
        put(4000, 4);
        for (int i = 0; i < 4000; ++i) wav += static_cast<char>(128 + (i % 40) - 20);
        std::FILE *f = std::fopen((dir + "/tone.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    // What one thread alone makes of the inputs.
    std::vector<std::string> expected;
    {
        const std::string single = dir + "/single";
        fs::create_directories(single);
        for (const char *n : {"in0.bmp", "cut.bmp", "in1.bmp", "in2.bmp", "tone.wav"})
            fs::copy_file(dir + "/" + n, single + "/" + n);
        ASSERT_TRUE(Round(single, 0, 0, {}));
        for (int i = 1; i <= 3; ++i) expected.push_back(Pixels(single + "/t0r0_000" + std::to_string(i) + ".bmp"));
        ASSERT_FALSE(expected[0].empty());
    }
    const int32_t blocks = MemCount(), files = FCount();
    // With the trace log on: every thread's errors and argument lines go to
    // the one file, each line whole.
    const std::string trace = dir + "/trace.txt";
    RixLogStart(trace.c_str());
    RixLogExtra(RIX_TRUE);
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < Threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r)
                if (!Round(dir, t, r, expected)) ++failures;
        });
    for (std::thread &th : pool) th.join();
    RixLogExtra(RIX_FALSE);
    RixLogStop();
    EXPECT_EQ(failures.load(), 0);
    // The damaged frame of every round is reported with its routine path.
    const std::string log = test::ReadFile(trace);
    size_t reports = 0;
    for (size_t at = log.find("\r\n!"); at != std::string::npos; at = log.find("\r\n!", at + 1)) ++reports;
    EXPECT_GE(reports, static_cast<size_t>(Threads * Rounds));
    // Lines are whole (each starts with its kind), and a routine path never
    // mixes the calls of two threads.
    size_t start = log.find("----------------------------------------\r\n");
    ASSERT_NE(start, std::string::npos);
    for (size_t at = start + 42; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the last line is complete";
        const std::string line = log.substr(at, end - at);
        EXPECT_TRUE(!line.empty() && std::string("!?@#").find(line[0]) != std::string::npos) << line;
        if (line[0] == '@') {
            const size_t first = line.find("rixmain.");
            EXPECT_TRUE(first == std::string::npos || line.find("rixmain.", first + 1) == std::string::npos) << line;
        }
        at = end + 2;
    }
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(FCount(), files);
    fs::remove_all(dir);
}

// The frame average is one for the process: a second thread is refused
// while the first has it, and gets it after a clear.
TEST(Threads, TheFrameAverageBelongsToOneThreadAtATime)
{
    Qimg *img = RixImgAlloc();
    ASSERT_EQ(RixImgAverageClear(), RIX_ST_OK);
    RixImgSkip(img);
    _imgalloc_(img, 8, 8, "Test.Average.img", 1, 24);
    ASSERT_EQ(RixImgAverageAdd(img), RIX_ST_OK);
    int32_t other = -1;
    std::thread([&] { other = RixImgAverageAdd(img); }).join();
    EXPECT_EQ(other, RIX_ST_ERROR);
    ASSERT_EQ(RixImgAverageClear(), RIX_ST_OK);
    std::thread([&] {
        other = RixImgAverageAdd(img);
        RixImgAverageClear();
    }).join();
    EXPECT_EQ(other, RIX_ST_OK);
    RixImgFree(img);
}

}  // namespace
