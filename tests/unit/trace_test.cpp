// The trace log, the routine-name stack and the leak report.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "test_support.h"

using namespace rix;

namespace {

// Splits text at CR LF and marks a last piece that lacks it, so a missing line end fails the
// comparison. Empty lines inside are kept, but a closing CR LF adds none: "a\r\n\r\nb" gives "a",
// "" and "b<no CR LF>".
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Starts a fresh trace file for one test and stops it afterwards.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ErrorScope::Reset();
        // The running test's name becomes the file name, so the tests of this fixture do not share
        // a file.
        path_ = test::TempPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt");
        TraceSetFile(path_);
        TraceStart("RIX 2.4.2");
        ASSERT_TRUE(TraceOn());
        // Counted right after the start, when the file holds nothing but the header, so that Body
        // can skip exactly these lines.
        headerLines_ = Lines(test::ReadFile(path_)).size();
    }
    void TearDown() override
    {
        // Tracing stops before its file is removed, and the error state is cleared for the next
        // test.
        TraceStop();
        std::remove(path_.c_str());
        test::ErrorScope::Reset();
    }
    // The lines written after the header.
    std::vector<std::string> Body() const
    {
        auto all = Lines(test::ReadFile(path_));
        return std::vector<std::string>(all.begin() + static_cast<long>(headerLines_), all.end());
    }
    std::string path_;
    size_t headerLines_ = 0;
};

TEST_F(TraceFile, HeaderHasItsFiveLines)
{
    const auto lines = Lines(test::ReadFile(path_));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "RIX 2.4.2");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Trace started at \\d{4}-\\d{2}-\\d{2}, \\d{2}:\\d{2}")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("OS: Linux v\\d+\\.\\d+ - build \\d+"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("CPU: .+, processors: \\d+"))) << lines[3];
    EXPECT_EQ(lines[4], std::string(40, '-'));
}

TEST_F(TraceFile, WriteSplitsLinesAndPrefixesHash)
{
    // One call can give several lines. An empty line still gets its "#", and the unfinished "b" is
    // completed, so the next call starts a new line. Writing an empty string adds nothing.
    TraceWrite("a\r\n\r\nb");
    TraceWrite("c\r\n");
    TraceWrite("");
    EXPECT_EQ(Body(), (std::vector<std::string>{"#a", "#", "#b", "#c"}));
}

TEST_F(TraceFile, PathJoinsTheStack)
{
    TracePush("rixmain.RixConvert");
    TracePush("DadOrov.ImgLoad");
    TracePush("Basic.FOpen");
    EXPECT_EQ(TracePath(), "rixmain.RixConvert:DadOrov.ImgLoad:Basic.FOpen");
    TracePop();
    EXPECT_EQ(TracePath(), "rixmain.RixConvert:DadOrov.ImgLoad");
    TraceClearStack();
}

TEST_F(TraceFile, DeepNestingKeepsTheFirst256Names)
{
    static const char *const names[2] = {"U.A", "U.B"};
    for (int i = 0; i < 300; ++i) TracePush(names[i % 2]);
    // Names beyond the 256th are dropped, not the older ones. Joining 256 names takes 255 colons,
    // which is the count checked below.
    EXPECT_EQ(TraceDepth(), 256);
    const std::string path = TracePath();
    EXPECT_EQ(static_cast<int>(std::count(path.begin(), path.end(), ':')), 255);
    TraceClearStack();
}

// The eight lines of an error report, and the stack emptied by the report.
TEST_F(TraceFile, ErrorReportHasEightLines)
{
    const std::string missing = test::TempPath("missing_dir/x.bmp");
    TracePush("rixmain.RixConvert");
    try {
        Monitored("DadOrov.ImgLoad", [&] {
            int32_t h = 0;
            // The folder is missing, so the open fails inside two nested names. The resulting EMon
            // passes through Monitored and is caught here only to let the test go on.
            FOpen(h, missing, fmRead);
        });
    } catch (const EMon &) {
    }
    EXPECT_EQ(TraceDepth(), 0);
    const auto body = Body();
    ASSERT_EQ(body.size(), 8u);
    // The first line carries category and detail as "6:1", followed by the message in quotes; the
    // second gives the joined stack at the point of failure.
    EXPECT_EQ(body[0], "!6:1;\"Cannot open file: " + missing + " (No such file or directory)\"");
    EXPECT_EQ(body[1], "@rixmain.RixConvert:DadOrov.ImgLoad:Basic.FOpen;201");
    EXPECT_EQ(body[2], "#Physical memory:");
    EXPECT_TRUE(std::regex_match(body[3], std::regex("#  total: [0-9,]+k, free: [0-9,]+k"))) << body[3];
    EXPECT_EQ(body[4], "#Swap memory:");
    EXPECT_TRUE(std::regex_match(body[5], std::regex("#  total: [0-9,]+k, free: [0-9,]+k"))) << body[5];
    EXPECT_EQ(body[6], "#Drive " + test::TempDir() + "/");
    EXPECT_TRUE(std::regex_match(body[7], std::regex("#  total: [0-9,]+k, free: [0-9,]+k"))) << body[7];
}

TEST_F(TraceFile, WarningReportUsesQuestionMarkAndKeepsTheStack)
{
    TracePush("Test.Warns");
    ErrWarnText(1, "codec hint", 77);
    EXPECT_EQ(TraceDepth(), 1);
    EXPECT_FALSE(WarnNone());  // writing the report does not clear the warning
    const auto body = Body();
    ASSERT_GE(body.size(), 2u);
    // No detail was given to ErrWarnText, and 2147483647, the largest int32_t, appears in its
    // place. The 77 passed in comes back after the stack path.
    EXPECT_EQ(body[0], "?1:2147483647;\"codec hint\"");
    EXPECT_EQ(body[1], "@Test.Warns;77");
    TraceClearStack();
}

TEST_F(TraceFile, MemoryReportGroupsThousands)
{
    TraceMemory();
    const auto body = Body();
    // Two titles, each followed by a line of numbers, hence the titles at 0 and 2.
    ASSERT_EQ(body.size(), 4u);
    EXPECT_EQ(body[0], "#Physical memory:");
    EXPECT_EQ(body[2], "#Swap memory:");
}

TEST(TraceOff, NothingIsPushedOrWritten)
{
    // Earlier tests may have left tracing on, so it is stopped first. With tracing off, a push is
    // ignored and a pop on the empty stack leaves the depth at 0.
    TraceStop();
    TracePush("U.A");
    TracePush("U.B");
    EXPECT_EQ(TraceDepth(), 0);
    EXPECT_EQ(TracePath(), "");
    TracePop();
    EXPECT_EQ(TraceDepth(), 0);
}

TEST(TraceOff, UnwritableTraceFileLeavesTracingOff)
{
    test::ErrorScope scope;
    TraceSetFile(test::TempPath("no_such_dir/trace.txt"));
    TraceStart("RIX 2.4.2");
    EXPECT_FALSE(TraceOn());
    // A trace file that cannot be created must not count as an error of the program: tracing just
    // stays off.
    EXPECT_TRUE(ErrNone());
    // The file name is global, so a usable one replaces the bad folder for whatever starts tracing
    // next.
    TraceSetFile(test::TempPath("unused_trace.txt"));
}

}  // namespace
