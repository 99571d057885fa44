// The conversion record's defaults, the call frame's status and the
// remaining-time predictor.
#include <gtest/gtest.h>

#include <cstring>

#include "api/call_frame.h"
#include "api/predict.h"
#include "api/rixrec.h"
#include "core/memory.h"
#include "test_support.h"

using namespace rix;
using namespace rix::api;

namespace {

// Checks the library's small bookkeeping parts with values that can be worked out by hand. Records
// are taken with RixAlloc and returned with RixFree, and the tests compare MemCount before and
// after to see whether a block really went. Errors raised inside ApiCall are read back from the
// shared Api().status, which is why the tests that raise them open an ErrorScope first. The
// formatter and predictor tests need no conversion: they pass numbers in and compare the text or
// the seconds.
TEST(RecordTest, FreshRecordHasTheDefaults)
{
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(RixGetStatus(rec), rsIdle);
    EXPECT_EQ(rec->width, 320);
    EXPECT_EQ(rec->height, 240);
    EXPECT_EQ(rec->bpp, 24);
    EXPECT_EQ(rec->keepSize, RIX_TRUE);
    EXPECT_DOUBLE_EQ(rec->frameRate, 30.0);
    EXPECT_EQ(rec->audFormat.wFormatTag, 1);
    EXPECT_EQ(rec->audFormat.nChannels, 2);
    EXPECT_EQ(rec->audFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(rec->audFormat.wBitsPerSample, 16);
    // Derived from the fields above: 2 channels of 16 bits make 4 bytes, and 44100 x 4 = 176400
    // bytes per second.
    EXPECT_EQ(rec->audFormat.nBlockAlign, 4);
    EXPECT_EQ(rec->audFormat.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(rec->vidFmt, NoValue);
    EXPECT_EQ(rec->audFmt, NoValue);
    EXPECT_STREQ(rec->vidName, "");
    EXPECT_STREQ(rec->audName, "");
    EXPECT_EQ(rec->outCountHint, 1);
    EXPECT_EQ(rec->direction, 1);
    EXPECT_EQ(rec->vidSave.Valid, -1);
    EXPECT_EQ(rec->vidSave.JPEGQuality, 85);
    EXPECT_EQ(rec->customCount, 0);
    RixFree(rec);
}

TEST(RecordTest, NamesAreCutTo255Characters)
{
    char field[RixNameMax + 1];
    const std::string longName(300, 'n');
    RecSetName(field, longName.c_str());
    EXPECT_EQ(std::strlen(field), 255u);
    // A null name empties the field, so the 255 characters of the call before must be gone.
    RecSetName(field, nullptr);
    EXPECT_STREQ(field, "");
}

TEST(RecordTest, RunningRecordIsNotFreed)
{
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    // Counted after the allocation, so the record is included: a refused free leaves the count,
    // the real one lowers it by 1.
    const int32_t count = MemCount();
    rec->state = rsSaving;
    RixFree(rec);
    EXPECT_EQ(MemCount(), count);
    EXPECT_TRUE(MemTracked(rec));
    // Without the idle state this second RixFree would be refused too and the block would stay
    // behind.
    rec->state = rsIdle;
    RixFree(rec);
    EXPECT_EQ(MemCount(), count - 1);
}

TEST(CallFrameTest, StatusFollowsTheLastError)
{
    test::ErrorScope scope;
    // A library routine that records an error: 1000 with its pair.
    EXPECT_EQ(ApiCall("rixmain.Test", [] { Monitored("Test.Fails", [] { ErrRaise(7, 4, 1); }); }), stError);
    EXPECT_EQ(Api().status.Category, 7);
    EXPECT_EQ(Api().status.Detail, 4);
    // A failure with no recorded error: 999 with category and detail 0.
    test::ErrorScope::Reset();
    // The reset drops the pair 7 and 4 of the call above, so it cannot be mistaken for this
    // exception's.
    EXPECT_EQ(ApiCall("rixmain.Test", [] { throw std::runtime_error("x"); }), stException);
    EXPECT_EQ(Api().status.Category, 0);
    EXPECT_EQ(Api().status.Detail, 0);
    EXPECT_EQ(ApiCall("rixmain.Test", [] {}), stOk);
    // A routine that fails through its frame and then succeeds in a keeping
    // frame ends without an error.
    EXPECT_EQ(ApiCall("rixmain.Test",
                      [] {
                          MonitoredTop("Test.Keeps", [] { ErrRaise(8, 1, 1); });
                          Monitored("Test.Succeeds", [] {});
                      }),
              stOk);
}

TEST(CallFrameTest, UnwindingThroughAnExportReleasesTheBlocks)
{
    test::ErrorScope scope;
    const int32_t before = MemCount();
    ApiCall("rixmain.Test", [] {
        Monitored("Test.Allocates", [] {
            void *p = nullptr;
            // The lambda never frees p, and the error raised one frame deeper skips the rest of
            // it. The count can only return to its start if the unwinding frames release the
            // block.
            MemAlloc(p, 1 << 16, 1, "Test.Allocates.p");
            Monitored("Test.Deeper", [] { ErrRaise(6, 3, 2); });
        });
    });
    EXPECT_EQ(Api().status.Status, stError);
    EXPECT_EQ(MemCount(), before);
}

TEST(ArgumentLineTest, Formatters)
{
    // Printed as an unsigned 32-bit number: -1 becomes 2^32 - 1.
    EXPECT_EQ(LogInt(-1), "4294967295");
    EXPECT_EQ(LogInt(42), "42");
    EXPECT_EQ(LogHex(0x1234ABCD), "0x1234ABCD");
    EXPECT_EQ(LogHex(-1), "0xFFFFFFFF");
    EXPECT_EQ(LogFloat(30), "30.00");
    // -0.125 is exact in binary, so this is a true tie, and it goes to the even digit 2.
    EXPECT_EQ(LogFloat(-0.125), "-0.12");
    EXPECT_EQ(LogBool(-1), "TRUE");
    EXPECT_EQ(LogBool(0), "FALSE");
    EXPECT_EQ(LogPtr(nullptr), "NULL");
    EXPECT_EQ(LogPtr(reinterpret_cast<void *>(0xABCDEF)), "0x00ABCDEF");
    Qimg img{};
    img.Width = 640;
    img.Height = 480;
    img.Bpp = 24;
    EXPECT_EQ(LogImg(&img), "640x480x24");
    SndBuf snd{};
    snd.Format.nSamplesPerSec = 44100;
    snd.Format.nChannels = 2;
    snd.Format.wBitsPerSample = 16;
    snd.Samples = 1000;
    EXPECT_EQ(LogSnd(&snd), "44100x2x16|1000");
}

TEST(PredictTest, WindowFollowsTheLastSteps)
{
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    rec->doneFrames = 50;
    rec->videoTime = 10;
    RixGetRemainingTime(rec, 100, 0);
    rec->doneFrames = 60;
    rec->videoTime = 12;
    // Steps (50 frames, 10 s) and (10 frames, 2 s): 12 / 60 x 40 = 8 s.
    EXPECT_DOUBLE_EQ(RixGetRemainingTime(rec, 100, 0), 8.0);
    // No progress: one more empty step, the same speed.
    EXPECT_DOUBLE_EQ(RixGetRemainingTime(rec, 100, 0), 8.0);
    EXPECT_EQ(rec->framePredict.index, 3);
    RixFree(rec);
}

TEST(PredictTest, RingWrapsAfterFiftySteps)
{
    Predictor p;
    Predict_Start(p);
    for (int32_t i = 1; i <= 50; ++i) Predict_GetRemainingEx(p, i, 1000, i * 1.0);
    EXPECT_EQ(p.index, 0);
    // Fifty steps of 1 position and 1 s. The next call adds 2 positions in 1.5 s and drops a step
    // of 1 and 1, giving 51 positions in 50.5 s with 1000 - 52 = 948 to go.
    EXPECT_EQ(p.posSum, 50);
    // The 51st step replaces the first: the speed of the last 50 calls.
    EXPECT_DOUBLE_EQ(Predict_GetRemainingEx(p, 52, 1000, 51.5), 50.5 / 51 * 948);
    EXPECT_DOUBLE_EQ(Predict_GetRemainingEx(p, 60, 0, 60), 0.0);  // a total of 0 gives 0
    // The position is recorded even when the total gives no prediction.
    EXPECT_EQ(p.lastPos, 60);
}

struct GranuleCase {
    double seconds, shown;
};
class Granulate : public ::testing::TestWithParam<GranuleCase> {};
TEST_P(Granulate, StepsByMagnitude)
{
    // The result is rounded down, more coarsely for longer times: 45.7 gives whole seconds, 3599.9
    // whole minutes (59 x 60 = 3540), and 4000 gives 3900, where whole minutes would give 3960.
    EXPECT_DOUBLE_EQ(Predict_TimeGranulate(GetParam().seconds), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(Steps, Granulate,
                         ::testing::Values(GranuleCase{3599.9, 3540}, GranuleCase{3601, 3600}, GranuleCase{45.7, 45},
                                           GranuleCase{4000, 3900}, GranuleCase{901, 900}, GranuleCase{61, 60},
                                           GranuleCase{60, 60}, GranuleCase{0, 0}),
                         test::CaseName{});

}  // namespace
