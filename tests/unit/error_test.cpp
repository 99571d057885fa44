// Error codes, messages and the monitoring frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "test_support.h"

using namespace rix;

namespace {

struct MessageCase {
    int32_t category, detail;
    const char *message;
};
std::string Describe(const MessageCase &c)
{
    return std::to_string(c.category) + "_" + std::to_string(c.detail);
}

class ErrMessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrMessageTable, GivesTheText)
{
    const MessageCase &c = GetParam();
    EXPECT_EQ(ErrMessage(c.category, c.detail), c.message);
}

// A zero in either part means no error. Unknown categories and system codes are printed as
// unsigned 32-bit numbers: -2147205015 becomes 4294967296 - 2147205015 = 2147762281. Details
// outside a category's list fall back to its general text, as 9 and -3 do in category 4, and
// category 14 shares the texts of 12. Details 1, 2, 6 and 7 of category 6 are left to
// ErrFileMessages, since their text depends on the current file name.
INSTANTIATE_TEST_SUITE_P(
    AllCategories, ErrMessageTable,
    ::testing::Values(
        MessageCase{0, 5, "No errors."}, MessageCase{5, 0, "No errors."}, MessageCase{18, 2, "Undefined error: 18:2"},
        MessageCase{-1, 2, "Undefined error: 4294967295:2"}, MessageCase{21, -1, "Undefined error: 21:4294967295"},
        MessageCase{4, 1, "Out of range."}, MessageCase{4, 2, "Not supported."},
        MessageCase{4, 3, "Invalid variable type."}, MessageCase{4, 9, "General \"GEN\" error."},
        MessageCase{4, -3, "General \"GEN\" error."}, MessageCase{5, 1, "Memory allocation fault."},
        MessageCase{5, 2, "Memory manager fault."}, MessageCase{5, 3, "Memory reallocation fault."},
        MessageCase{5, 4, "Memory could not be deallocated."}, MessageCase{5, 5, "Invalid memory request."},
        MessageCase{5, 6, "Fatal memory manager error."}, MessageCase{5, 7, "General memory fault."},
        MessageCase{6, 3, "Cannot read from file."}, MessageCase{6, 4, "Cannot write to file."},
        MessageCase{6, 5, "Cannot seek in file."}, MessageCase{6, 8, "Cannot close file."},
        MessageCase{6, 9, "File not exist."}, MessageCase{6, 10, "File name change failed."},
        MessageCase{6, 11, "Fatal file manager fault."}, MessageCase{6, 12, "General file handling fault."},
        MessageCase{7, 1, "Image format not supported."}, MessageCase{7, 2, "Invalid image format."},
        MessageCase{7, 3, "Cannot decompress image data."}, MessageCase{7, 4, "Image header invalid."},
        MessageCase{7, 5, "Cannot compress image data."}, MessageCase{7, 6, "Cannot initialize image function."},
        MessageCase{7, 7, "Cannot initialize image compression data."}, MessageCase{7, 8, "Cannot open image file."},
        MessageCase{7, 9, "Image data corrupted."}, MessageCase{7, 10, "Cannot realize palette."},
        MessageCase{7, 11, "Cannot create image file."}, MessageCase{7, 12, "General image handling fault."},
        MessageCase{8, 1, "Audio conversion error."}, MessageCase{8, 2, "Audio conversion error (ACM)."},
        MessageCase{8, 3, "Audio conversion error (WAVE)."}, MessageCase{8, 4, "Invalid audio format."},
        MessageCase{8, 5, "General audio handling fault."}, MessageCase{9, 1, "Cannot read from AVI file."},
        MessageCase{9, 2, "Cannot write to AVI file."}, MessageCase{9, 3, "Cannot read audio data from AVI file."},
        MessageCase{9, 4, "Cannot write audio data to AVI file."}, MessageCase{9, 5, "Cannot open AVI file."},
        MessageCase{9, 6, "Cannot create AVI file."}, MessageCase{9, 7, "Cannot initialize AVI codec."},
        MessageCase{9, 8, "AVI audio stream not valid (decompressor not found?), ignoring audio"},
        MessageCase{9, 9, "General AVI handling fault."},
        MessageCase{10, -2147205015, "AVI subsystem malfunction: 2147762281"},
        MessageCase{11, 7, "Video For Windows malfunction: 7"}, MessageCase{12, 1, "Invalid movie format."},
        MessageCase{12, 2, "Cannot write to movie file."}, MessageCase{12, 3, "Cannot decompress movie image data."},
        MessageCase{12, 4, "Cannot compress movie image data."}, MessageCase{12, 5, "Movie format not supported."},
        MessageCase{12, 6, "Cannot open movie file."}, MessageCase{12, 7, "End of movie reached."},
        MessageCase{12, 8, "Cannot create movie file."}, MessageCase{12, 9, "General \"MVI\" handling fault."},
        MessageCase{14, 6, "Cannot open movie file."}, MessageCase{14, 0x7FFFFFFF, "General \"MVI\" handling fault."},
        MessageCase{13, 1, "Cannot open WAV file."}, MessageCase{13, 2, "Cannot create WAV file."},
        MessageCase{13, 3, "Cannot read from WAV file."}, MessageCase{13, 4, "Cannot write to WAV file."},
        MessageCase{13, 5, "Cannot seek in WAV file."}, MessageCase{13, 6, "general \"WAV\" handling fault."},
        MessageCase{15, 1, "End of VOZ movie reached."}, MessageCase{15, 2, "General \"VOZ\" handling fault."},
        MessageCase{16, 1, "UNI protocol fault."}, MessageCase{16, 3, "General \"UNI\" handling fault."},
        MessageCase{17, 1, "End of FLIC movie reached."}, MessageCase{17, 2, "General \"FLIC\" handling fault."},
        MessageCase{19, 512, "Fatal error in Audio Compression Manager: 512"},
        MessageCase{20, 3, "Fatal error in Win-MM: 3"}),
    test::CaseName{});

TEST(ErrFileMessages, EndWithTheCurrentFileName)
{
    // The name is shared state that ErrMessage reads when it builds the text. Detail 3 below shows
    // that not every file message carries it.
    ErrSetFileName("x.bmp");
    EXPECT_EQ(ErrMessage(6, 1), "Cannot open file: x.bmp");
    EXPECT_EQ(ErrMessage(6, 2), "Cannot create file: x.bmp");
    EXPECT_EQ(ErrMessage(6, 6), "Cannot delete file: x.bmp");
    EXPECT_EQ(ErrMessage(6, 7), "Cannot append to file: x.bmp");
    EXPECT_EQ(ErrMessage(6, 3), "Cannot read from file.");
}

TEST(ErrFileMessages, FailedOpenNamesTheFile)
{
    test::ErrorScope scope;
    // The directory does not exist, so the open fails whatever rights the test runs with.
    const std::string missing = test::TempPath("no_such_dir/x.bmp");
    int32_t h = 0;
    // No frame is open, so the failure comes back as the result and is recorded, but nothing is
    // thrown.
    EXPECT_EQ(FOpen(h, missing, fmRead), 1);
    // The handle started as 0 and must be overwritten, so that a caller cannot mistake it for an
    // open file.
    EXPECT_EQ(h, NoValue);
    EXPECT_EQ(ErrCategory(), 6);
    EXPECT_EQ(ErrDetail(), 1);
    // The recorded message adds the system's reason in brackets, which ErrMessage alone does not
    // give.
    EXPECT_EQ(ErrLastMessage(), "Cannot open file: " + missing + " (No such file or directory)");
}

TEST(ErrRaiseTest, ZeroDetailChangesNothing)
{
    test::ErrorScope scope;
    ErrClear();
    // A zero detail stands for success, so a result code can be handed to ErrRaise without testing
    // it first. If it did raise, the exception would leave Monitored and fail the test.
    Monitored("Test.Zero", [] { ErrRaise(6, 0, 1); });
    EXPECT_TRUE(ErrNone());
}

TEST(ErrRaiseTest, WithoutFrameRecordsButDoesNotRaise)
{
    test::ErrorScope scope;
    // With plain numbers and no frame there is nothing to unwind: the call returns and the error
    // can be read afterwards.
    EXPECT_NO_THROW(ErrRaise(7, 4, 1));
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 4);
}

TEST(ErrRaiseTest, TextErrorsShowTheirText)
{
    test::ErrorScope scope;
    // Unlike the numeric form above, a text error throws even though no frame is open.
    EXPECT_THROW(ErrRaiseText(1, "codec said no", 5), EMon);
    EXPECT_EQ(ErrDetail(), TextDetail);
    EXPECT_EQ(ErrLastMessage(), "codec said no");
    // For this category the answer is the text kept from the raise and not an entry of a fixed
    // table.
    EXPECT_EQ(ErrMessage(2, 1), "codec said no");
}

TEST(ErrRaiseTest, LockHeldIgnoresErrorsEntirely)
{
    test::ErrorScope scope;
    bool threw = false;
    Monitored("Test.Locked", [&] {
        // While the guard lives, a numeric error is neither thrown nor recorded. The handler sits
        // inside the frame, so an exception would be seen here before Monitored could deal with
        // it.
        ErrLockGuard lock;
        try {
            ErrRaise(7, 2, 1);
        } catch (const EMon &) {
            threw = true;
        }
    });
    EXPECT_FALSE(threw);
    EXPECT_TRUE(ErrNone());
}

// A named detail always leaves the routine that raises it: inside a frame
// it records and unwinds, and where nothing would unwind (no frame, errors
// locked, a frame already failing) the routine is left all the same.
TEST(ErrRaiseTest, NamedDetailsAlwaysLeave)
{
    test::ErrorScope scope;
    int reached = 0;
    // Shared by all the situations below. The line after the raise must not run in any of them,
    // which the single check of reached at the end covers.
    auto guard = [&] {
        ErrRaise(ImgErr::HeaderInvalid, 7);
        ++reached;
    };
    // First situation, no frame: the numeric form would only record here, the named one throws as
    // well.
    EXPECT_THROW(guard(), EMon);
    EXPECT_TRUE(ErrIs(ImgErr::HeaderInvalid));
    EXPECT_EQ(ErrLastMessage(), "Image header invalid.");

    ErrClear();
    // Second situation, inside a frame: TryMonitored stops the exception, while the code stays
    // readable for the check that follows.
    TryMonitored([&] { Monitored("Test.Guard", guard); });
    EXPECT_EQ(ErrLast(), (ErrorCode{ecImage, 4}));

    bool underLock = false;
    Monitored("Test.Locked", [&] {
        // Third situation, errors locked: the exception still comes. It is caught inside the
        // frame, so Monitored ends normally.
        ErrLockGuard lock;
        try {
            guard();
        } catch (const EMon &) {
            underLock = true;
        }
    });
    EXPECT_TRUE(underLock);

    ErrClear();
    TryMonitored([&] {
        Monitored("Test.Twice", [&] {
            try {
                // Fourth situation: this raise marks the frame as failed, and swallowing the
                // exception does not undo that. The guard then raises a second error in the same
                // frame, which must leave without replacing the first.
                ErrRaise(FileErr::Read, 1);
            } catch (const EMon &) {
            }
            guard();  // the frame has failed already: the guard still leaves
        });
    });
    EXPECT_TRUE(ErrIs(FileErr::Read)) << "the first error is the one reported";
    EXPECT_EQ(reached, 0);
}

// Routines nested deeper than the frames reach fail with an error in the
// deepest frame; the process goes on and every frame is left.
int NestDeep(int n)
{
    // Each level opens one frame and adds one on the way back, so NestDeep(10) uses 11 frames and
    // returns 10. A wrong result would show that a level had been lost.
    return Monitored("Test.Deep", [&] { return n == 0 ? 0 : NestDeep(n - 1) + 1; });
}

TEST(MonitoringTest, OverflowIsAnErrorNotAnExit)
{
    test::ErrorScope scope;
    // Compared after the overflow: a frame left on the stack would make the depth larger.
    const int32_t depth = MonDepth();
    // The 401 levels below Test.Top are more than the frames allow. The error unwinds through all
    // that were opened and TryMonitored stops it.
    TryMonitored([] { Monitored("Test.Top", [] { NestDeep(400); }); });
    EXPECT_EQ(ErrCategory(), ecMessage);
    EXPECT_EQ(ErrLastMessage(), "Fatal error: internal monitoring overflow.");
    EXPECT_EQ(MonDepth(), depth);
    EXPECT_EQ(NestDeep(10), 10) << "the frames work again afterwards";
}

TEST(ErrWarnTest, RecordsWithoutUnwinding)
{
    test::ErrorScope scope;
    bool after = false;
    Monitored("Test.Warn", [&] {
        // Warnings are kept apart from errors: the routine goes on, WarnNone turns false and
        // ErrNone stays true.
        ErrWarn(6, 8, 3);
        after = true;
        EXPECT_FALSE(WarnNone());
    });
    EXPECT_TRUE(after);
    EXPECT_TRUE(ErrNone());
    // A warning with detail 0 leaves no warning standing.
    ErrWarn(6, 0, 3);
    EXPECT_TRUE(WarnNone());
}

// A failing routine releases what it acquired, and nothing it did not.
TEST(MonitoringTest, FailureReleasesBlocksAndFilesAcquiredInTheFrame)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("mon_release.bin");
    void *outer = nullptr;
    // Acquired outside any frame and before the counts are taken, so it belongs to the baseline
    // and must survive the failure below.
    ASSERT_EQ(MemAlloc(outer, 64, 1, "Test.Outer.block"), 0);
    const int32_t mem = MemCount(), files = FCount();
    bool reached = false;
    try {
        Monitored("Test.Failing", [&] {
            void *a = nullptr;
            void *b = nullptr;
            // Nothing taken in the two frames is freed by hand. That the counts return to the
            // baseline shows that the frames released both blocks, the open file and the inner
            // block.
            MemAlloc(a, 100, 2, "Test.Failing.a");
            MemAlloc(b, 200, 3, "Test.Failing.b");
            int32_t h = 0;
            FOpen(h, path, fmCreate);
            Monitored("Test.Inner", [&] {
                void *c = nullptr;
                MemAlloc(c, 10, 4, "Test.Inner.c");
                // Raised one frame further in: the error leaves Test.Inner, then passes through
                // Test.Failing, and both release their own things on the way.
                ErrRaise(7, 9, 5);
            });
            reached = true;
        });
    } catch (const EMon &e) {
        EXPECT_STREQ(e.what(), "Image data corrupted.");
    }
    EXPECT_FALSE(reached);
    EXPECT_EQ(MemCount(), mem);
    EXPECT_EQ(FCount(), files);
    // The frames give back what was acquired inside them, not every tracked block; this one is
    // still the test's to free.
    EXPECT_TRUE(MemTracked(outer));
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 9);
    MemFreeP(outer);
    std::remove(path.c_str());
}

TEST(MonitoringTest, UnexpectedExceptionBecomesCategory3)
{
    test::ErrorScope scope;
    const int32_t mem = MemCount();
    try {
        Monitored("Test.Throws", [&] {
            void *a = nullptr;
            MemAlloc(a, 16, 1, "Test.Throws.a");
            // Not an EMon: the frame has to turn it into one, so that callers need to catch a
            // single type, and to release the block as for any other error.
            throw std::runtime_error("boom");
        });
        ADD_FAILURE() << "the frame did not raise";
    } catch (const EMon &) {
    }
    EXPECT_EQ(ErrCategory(), ecException);
    EXPECT_EQ(ErrDetail(), TextDetail);
    // The original text is only searched for, since the message may hold more around it; its
    // length is limited to 1024 characters.
    EXPECT_NE(ErrLastMessage().find("boom"), std::string::npos);
    EXPECT_LE(ErrLastMessage().size(), 1024u);
    EXPECT_EQ(MemCount(), mem);
}

TEST(MonitoringTest, KeepingFrameStopsTheError)
{
    test::ErrorScope scope;
    bool continued = false;
    Monitored("Test.Caller", [&] {
        // MonitoredTop ends the unwinding at its own frame, so the caller goes on, and the code
        // can still be read there until the caller itself ends.
        MonitoredTop("Test.Keeps", [] { ErrRaise(8, 1, 1); });
        EXPECT_EQ(ErrCategory(), 8);
        continued = true;
    });
    EXPECT_TRUE(continued);
    // A routine that ends normally leaves no error behind.
    EXPECT_TRUE(ErrNone());
}

TEST(MonitoringTest, CatchNextLetsTheCallerTestTheResult)
{
    test::ErrorScope scope;
    int32_t seen = 0;
    Monitored("Test.Tries", [&] {
        TryMonitored([] { Monitored("Test.Attempt", [] { ErrRaise(9, 7, 1); }); });
        // Read before the next attempt, because a successful attempt resets the code to zero.
        seen = ErrDetail();
        TryMonitored([] { Monitored("Test.Attempt", [] {}); });
        // Passes on the outcome of the last attempt. Had that one failed, this line would raise
        // its error in the caller's frame.
        ErrRaise(ErrCategory(), ErrDetail(), 2);  // the last attempt succeeded: nothing raised
    });
    EXPECT_EQ(seen, 7);
    EXPECT_TRUE(ErrNone());
}

TEST(MonitoringTest, AbortInCalleeLetsTheCallerContinue)
{
    test::ErrorScope scope;
    bool continued = false;
    Monitored("Test.Caller", [&] {
        // MonAbort leaves the callee at once but is no error: its frame is closed, nothing is
        // recorded and the caller continues with the next statement.
        Monitored("Test.Aborts", [] { MonAbort(); });
        continued = true;
    });
    EXPECT_TRUE(continued);
    EXPECT_TRUE(ErrNone());
}

// After a callee left by MonAbort, an error of the caller still unwinds: the
// aborted frame must not mark the caller's frame as already raised.
TEST(MonitoringTest, ErrorAfterAbortedCalleeStillRaises)
{
    test::ErrorScope scope;
    bool reached = false;
    EXPECT_THROW(Monitored("Test.Caller",
                           [&] {
                               Monitored("Test.Aborts", [] { MonAbort(); });
                               // Must throw out of Test.Caller. If the abort had marked this frame
                               // as raised, the error would be recorded at most and the next line
                               // would run.
                               ErrRaise(7, 4, 1);
                               reached = true;
                           }),
                 EMon);
    EXPECT_FALSE(reached);
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 4);
}

TEST(MonitoringTest, CleanupRunsOnceOnFailure)
{
    test::ErrorScope scope;
    // Static, so that lambdas without captures can count in it. It is reset below because a static
    // keeps its value when the test is repeated in one process.
    static int calls = 0;
    calls = 0;
    EXPECT_THROW(Monitored("Test.Cleanup",
                           [] {
                               MonSetCleanup([] { ++calls; });
                               ErrRaise(4, 1, 1);
                           }),
                 EMon);
    EXPECT_EQ(calls, 1);
    // On a normal end the cleanup is dropped without being called, so the count stays at 1.
    Monitored("Test.NoFailure", [] { MonSetCleanup([] { ++calls; }); });
    EXPECT_EQ(calls, 1);
}

// Two handlers without a MonLeave between them: the frames in between are
// collapsed into the one that caught before the normal pop.
TEST(MonitoringTest, HandlerCountCollapsesFrames)
{
    test::ErrorScope scope;
    const int32_t depth = MonDepth();
    // The frames are opened by hand, because Monitored would pair every entry with its leave and
    // the situation could not arise.
    MonEnter();  // the catching routine
    MonEnter();  // a routine left without its MonLeave
    try {
        ErrRaise(7, 3, 1);
    } catch (const EMon &) {
        // The first of two handlers in a row, as if the inner routine had caught the error and
        // then been left without closing its frame.
        MonHandle("");
    }
    MonHandle("");  // the outer handler runs too
    // Handling alone removes no frame: both are still open here. The single MonLeave below takes
    // the depth from depth + 2 straight back to depth.
    EXPECT_EQ(MonDepth(), depth + 2);
    // The collapsed frame takes the error but was never raised itself, so the
    // pop passes the error on without raising again.
    EXPECT_NO_THROW(MonLeave());
    EXPECT_EQ(MonDepth(), depth);
    EXPECT_EQ(ErrCategory(), 7);
    EXPECT_EQ(ErrDetail(), 3);
}

}  // namespace
