// The conversion run itself, driven by source routines of the test: ranges of
// a six-frame numbered sequence, backwards reading and repeated frames.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "engine/conversion_run.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "test_support.h"

using namespace rix;

namespace {

// Frame k of the source sequence is a 4 x 4 image filled with the value k.
void WriteSequence(const std::string &dir, int frames)
{
    for (int k = 1; k <= frames; ++k) {
        Qimg img{};
        _imgalloc_(&img, 4, 4, "Test.Seq.img", 1, 24);
        std::memset(img.Data, k * 10, 48);
        ImgSave(dir + "/s000" + std::to_string(k) + ".bmp", &img, 3);
        ImgFree(&img);
    }
}

struct RangeCase {
    int32_t start, len, direction, repeat;
    double startTime, rate;
    std::vector<int> frames;  // source frame numbers in the order written
};

RangeCase gCase;
std::string gName;

void Source(SrcReq &req)
{
    if (req.Block++ > 0) {
        req.Finished = true;
        return;
    }
    req.Src = gName.c_str();
    req.SrcKind = skFile;
    req.Start = gCase.start;
    req.Len = gCase.len;
    req.StartTime = gCase.startTime;
    req.LenTime = NoValue;
    req.Repeat = gCase.repeat;
    req.FrameRate = gCase.rate;
    req.Direction = gCase.direction;
    req.MaxFiles = 100;  // the numbered name opens the whole sequence
}

class RunRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RunRanges, WriteTheFramesOfTheRange)
{
    gCase = GetParam();
    const std::string dir = test::TempPath("run_ranges");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteSequence(dir, 6);
    gName = dir + "/s0001.bmp";
    const int32_t blocks = MemCount();
    ConSetVideoSource(Source);
    ConSetFrameRate(false, 25);
    ConSetFrameCount(1);
    ConResult result;
    ConStart(dir + "/o00.bmp", "", nullptr, result);
    ConDone();
    EXPECT_EQ(MemCount(), blocks);
    EXPECT_EQ(result.Frames, static_cast<int32_t>(gCase.frames.size()));
    for (size_t i = 0; i < gCase.frames.size(); ++i) {
        Qimg img{};
        ImgLoad(dir + "/o" + (i < 10 ? "0" : "") + std::to_string(i) + ".bmp", &img, 3);
        ASSERT_TRUE(ImgValid(&img)) << "output " << i;
        EXPECT_EQ(img.Data[0], gCase.frames[i] * 10) << "output " << i;
        ImgFree(&img);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Sequence, RunRanges,
    ::testing::Values(RangeCase{NoValue, NoValue, 1, 1, NoValue, NoValue, {1, 2, 3, 4, 5, 6}},
                      RangeCase{3, 3, 1, 1, NoValue, NoValue, {3, 4, 5}},   // start 2, length 3 from the host
                      RangeCase{3, 3, -1, 1, NoValue, NoValue, {5, 4, 3}},  // the same backwards
                      RangeCase{6, 3, 1, 1, NoValue, NoValue, {6}},         // the length is cut to the end
                      RangeCase{1, 6, -1, 1, NoValue, NoValue, {6, 5, 4, 3, 2, 1}},
                      RangeCase{2, 2, 1, 2, NoValue, NoValue, {2, 2, 3, 3}},  // each frame twice
                      // A start time counts in the file's own rate; a still sequence has none.
                      RangeCase{NoValue, 2, 1, 1, 0.5, 4, {1, 2}}),
    test::CaseName{});

}  // namespace
