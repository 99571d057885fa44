// The call frame, the status record and the logging exports, called through
// the shared library exactly as a host calls them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "rix.h"

namespace {

// Checks how the exports report failure: the status they leave behind, the text made from a status
// record, and the lines written to the trace log. LastError and Message are the probes for the
// first two. LastError starts from -7 in each field, so a field the export did not write stands
// out. A later successful call sets the status back to OK, so a test has to read it straight after
// the call it is about.
RixErrorRec LastError()
{
    RixErrorRec e{-7, -7, -7};
    RixGetLastError(&e);
    return e;
}

// The buffer starts as "unchanged", so an export that writes nothing fails the comparison instead
// of leaving random bytes.
std::string Message(const RixErrorRec &e)
{
    char buf[1100] = "unchanged";
    RixMakeErrorStr(&e, buf);
    return buf;
}

// Binary mode keeps the \r\n line ends the log checks look for. A missing file gives an empty
// string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ProgramDir()
{
    char buf[4096];
    // readlink adds no terminating zero, hence the explicit length. If it fails the result is
    // empty, since npos + 1 is 0.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/') + 1);
}

TEST(StatusApi, NilArgumentsFailWithoutRecordedError)
{
    RixRec *rec = RixAlloc();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(LastError().Status, RIX_ST_OK);
    EXPECT_DOUBLE_EQ(RixGetElapsedTime(nullptr), 0.0);
    RixErrorRec e = LastError();
    EXPECT_EQ(e.Status, RIX_ST_EXCEPTION);
    EXPECT_EQ(e.Category, 0);
    EXPECT_EQ(e.Detail, 0);
    EXPECT_EQ(Message(e), "Unknown error.");
    // Reading the record and making its text left the status alone, so this still reports the
    // failed RixGetElapsedTime.
    EXPECT_EQ(RixCheckError(), RIX_TRUE);
    EXPECT_DOUBLE_EQ(RixGetRemainingTime(nullptr, 10, 10), 0.0);
    EXPECT_EQ(LastError().Status, RIX_ST_EXCEPTION);
    RixMakeTimeStr(1.0, nullptr);
    EXPECT_EQ(LastError().Status, RIX_ST_EXCEPTION);
    RixGetLastError(nullptr);  // ignored
    RixMakeErrorStr(nullptr, nullptr);
    RixLogStart(nullptr);  // no name, no trace
    RixLogStart("");
    RixFree(rec);
    EXPECT_EQ(LastError().Status, RIX_ST_OK);
    EXPECT_EQ(RixCheckError(), RIX_FALSE);
}

TEST(StatusApi, FreeOfNilLeavesStatusOk)
{
    RixFree(nullptr);
    EXPECT_EQ(LastError().Status, RIX_ST_OK);
}

TEST(StatusApi, RecordedErrorGivesStatus1000)
{
    // Fill the block registry with records until the next allocation fails.
    std::vector<RixRec *> recs;
    RixRec *rec = nullptr;
    while ((rec = RixAlloc()) != nullptr) {
        recs.push_back(rec);
        // Bounds the loop: a registry that never filled up would otherwise keep it running.
        ASSERT_LT(recs.size(), 20000u);
    }
    // Read before the records are freed, because a successful RixFree resets the status.
    const RixErrorRec e = LastError();
    EXPECT_EQ(e.Status, RIX_ST_ERROR);
    EXPECT_EQ(e.Category, RIX_EC_MEMORY);
    EXPECT_EQ(e.Detail, 6);
    EXPECT_EQ(Message(e), "Fatal memory manager error.");
    for (RixRec *r : recs) RixFree(r);
    // The freed records must have made room again.
    RixRec *again = RixAlloc();
    EXPECT_NE(again, nullptr);
    RixFree(again);
}

struct StatusText {
    int32_t status, category, detail;
    const char *text;
};
class StatusTexts : public ::testing::TestWithParam<StatusText> {};
TEST_P(StatusTexts, MessageOfTheRecord)
{
    const StatusText &c = GetParam();
    EXPECT_EQ(Message(RixErrorRec{c.status, c.category, c.detail}), c.text);
}
// The same category and detail of 0 give different texts by status alone, while for status 1000
// the category and detail decide. The last case shows the detail printed unsigned: 4294967296 -
// 2147205015 = 2147762281.
INSTANTIATE_TEST_SUITE_P(Codes, StatusTexts,
                         ::testing::Values(StatusText{0, 0, 0, "Finished successfully."},
                                           StatusText{1, 0, 0, "Invalid output file."},
                                           StatusText{2, 0, 0, "Operation aborted by the user."},
                                           StatusText{999, 0, 0, "Unknown error."},
                                           StatusText{5, 0, 0, "Unknown error."}, StatusText{1000, 0, 4, "No errors."},
                                           StatusText{1000, 7, 4, "Image header invalid."},
                                           StatusText{1000, 10, -2147205015, "AVI subsystem malfunction: 2147762281"}));

TEST(StatusApi, TimeText)
{
    char buf[32];
    // 3600 + 2 * 60 + 5.5 seconds; the half second is dropped, not rounded up.
    RixMakeTimeStr(3725.5, buf);
    EXPECT_STREQ(buf, "01:02:05");
    RixMakeTimeStr(0, buf);
    EXPECT_STREQ(buf, "00:00:00");
}

TEST(LogApi, ExtraLinesAndBareNames)
{
    const std::string name = "rix_api_trace_" + std::to_string(getpid()) + ".txt";
    const std::string path = ProgramDir() + name;
    RixLogStart(name.c_str());  // a bare name goes next to the program
    RixLogExtra(RIX_TRUE);
    RixRec *rec = RixAlloc();
    RixGetStatus(rec);
    // Fails on purpose, to put the #Exception line into the trace.
    RixGetElapsedTime(nullptr);
    RixAssignProgress(rec, nullptr);
    RixFree(rec);
    RixLogStop();
    // The switch outlives the trace, so it is turned off for the tests that follow in this
    // process.
    RixLogExtra(RIX_FALSE);
    const std::string text = ReadFile(path);
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_FALSE(text.empty()) << "no trace file next to the program";
    // Searching backwards from position 0 can match only there, so this tests that the trace
    // begins with the version line.
    EXPECT_EQ(text.rfind("RIX 2.4.2\r\n", 0), 0u);
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\n#RixAlloc: 0x[0-9A-F]{8,16}\r\n")));
    EXPECT_NE(text.find("\r\n#RixGetStatus: 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n#Exception\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\n#RixFree: 0x[0-9A-F]{8,16}\r\n")));
    EXPECT_NE(text.find("\r\n#RixAssignProgress NULL\r\n"), std::string::npos);
    EXPECT_EQ(text.find("RixLogStop"), std::string::npos);
}

}  // namespace
