// Tracked memory and tracked files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "test_support.h"

using namespace rix;

namespace {

// Exercises the table of tracked memory blocks and the table of tracked files through their public
// calls. MemAlloc and FOpen return 0 or an error number and record the error, which ErrDetail and
// ErrLastMessage then report; MemXchg and FRename throw EMon instead. Each test opens an
// ErrorScope first, and many compare MemCount or FCount with a value taken at the start, because
// other entries may already exist. File tests work on names from TempPath, apart from the one that
// needs a full device.
struct SizeCase {
    int64_t request, allocated;
};

class MemAllocSize : public ::testing::TestWithParam<SizeCase> {};

// The rows fit a size raised by five percent, rounded to the nearest whole byte and then up to a
// multiple of four. 100 gives 105 and then 108; 4 gives 4.2, so 4, and stays 4; 1 << 20 gives
// 1101004.8, so 1101005, and ends at 1101008.
TEST_P(MemAllocSize, EnlargesByFivePercentToMultiplesOfFour)
{
    test::ErrorScope scope;
    void *p = nullptr;
    ASSERT_EQ(MemAlloc(p, GetParam().request, 1, "Test.Size.p"), 0);
    EXPECT_EQ(MemBlockSize(p), GetParam().allocated);
    MemFreeP(p);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemAllocSize,
                         ::testing::Values(SizeCase{100, 108}, SizeCase{10, 12}, SizeCase{1, 4}, SizeCase{4, 4},
                                           SizeCase{1000, 1052}, SizeCase{1 << 20, 1101008}),
                         test::CaseName{});

// Zero and negative sizes give error 5, a size of 2^40 bytes gives error 1. After all three the
// pointer must still be null and the table unchanged.
TEST(MemAllocTest, RefusesSizesThatAreNotPositive)
{
    test::ErrorScope scope;
    const int32_t count = MemCount();
    void *p = nullptr;
    EXPECT_EQ(MemAlloc(p, 0, 1, "Test.Zero.p"), 5);
    EXPECT_EQ(ErrCategory(), 5);
    EXPECT_EQ(ErrDetail(), 5);
    EXPECT_EQ(MemAlloc(p, -8, 1, "Test.Negative.p"), 5);
    EXPECT_EQ(MemAlloc(p, int64_t{1} << 40, 1, "Test.Huge.p"), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(MemCount(), count);
}

TEST(MemAllocTest, KindCResizesAndKeepsContent)
{
    test::ErrorScope scope;
    char *p = nullptr;
    ASSERT_EQ(MemAlloc(p, 16, 1, "Test.Resize.p"), 0);
    std::memcpy(p, "abcdefghijklmnop", 16);
    const int32_t count = MemCount();
    // The pointer already names a recorded block and no kind is given, so the call resizes that
    // block. The block may move, which is why p is passed by reference and read again afterwards;
    // the entry count must not grow.
    ASSERT_EQ(MemAlloc(p, 100000, 1, "Test.Resize.p"), 0);
    EXPECT_EQ(MemCount(), count);
    EXPECT_EQ(std::memcmp(p, "abcdefghijklmnop", 16), 0);
    // 100000 plus five percent is already a multiple of four.
    EXPECT_EQ(MemBlockSize(p), 105000);
    MemFreeP(p);
    EXPECT_EQ(p, nullptr);
}

TEST(MemAllocTest, KindNLeavesTheFirstBlockRegistered)
{
    test::ErrorScope scope;
    void *p = nullptr;
    ASSERT_EQ(MemAlloc(p, 16, 1, "Test.New.p", mkNew), 0);
    // The next call overwrites p without releasing its block, so the old address has to be kept
    // here or the block could no longer be freed by its owner.
    void *first = p;
    ASSERT_EQ(MemAlloc(p, 16, 1, "Test.New.p", mkNew), 0);
    EXPECT_NE(p, first);
    EXPECT_TRUE(MemTracked(first));
    MemFreeP(p);
    MemFreeP(first);
}

TEST(MemAllocTest, TextBuffersStartEmpty)
{
    test::ErrorScope scope;
    char *s = nullptr;
    ASSERT_EQ(MemAlloc(s, 40, 1, "Test.Text.s", mkText), 0);
    EXPECT_EQ(s[0], '\0');
    // New entries go to the end of the table, so MemCount() - 1 is the block just taken. Text
    // blocks are marked S, those of the default kind C.
    EXPECT_EQ(MemEntryName(MemCount() - 1).substr(0, 2), "S:");
    MemFreeP(s);
}

// Freeing a tracked block sets its owner to null, but an address that is not in the table must
// keep its value. A null owner and a null argument are both accepted and change nothing.
TEST(MemFreeTest, ForeignOrNullPointersAreLeftAlone)
{
    test::ErrorScope scope;
    int local = 0;
    void *foreign = &local;
    const int32_t count = MemCount();
    MemFree(&foreign);
    EXPECT_EQ(foreign, &local);
    void *null = nullptr;
    MemFree(&null);
    MemFree(nullptr);
    EXPECT_EQ(MemCount(), count);
}

TEST(MemXchgTest, ExchangesRecordedBlocks)
{
    test::ErrorScope scope;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(MemAlloc(a, 10, 1, "Test.X.a"), 0);
    ASSERT_EQ(MemAlloc(b, 1000, 1, "Test.X.b"), 0);
    // MemXchg exchanges only what the table records about the two owners; the variables keep their
    // addresses. The caller has to swap them itself, and only after both steps do table and
    // variables agree again.
    MemXchg(&a, &b);
    std::swap(a, b);
    // a now points at the block requested with 1000 bytes: 1050, rounded up to 1052.
    EXPECT_EQ(MemBlockSize(a), 1052);
    // The owner of a now describes the big block: resizing through a keeps it.
    ASSERT_EQ(MemAlloc(a, 2000, 1, "Test.X.a"), 0);
    EXPECT_EQ(MemBlockSize(a), 2100);
    int local = 0;
    void *foreign = &local;
    EXPECT_THROW(MemXchg(&a, &foreign), EMon);  // a failed check leaves, also without a frame
    EXPECT_EQ(ErrCategory(), 5);
    EXPECT_EQ(ErrDetail(), 2);
    MemFreeP(a);
    MemFreeP(b);
}

TEST(MemRegistryTest, FullTableFailsAndLeavesNothingBehind)
{
    test::ErrorScope scope;
    const int32_t start = MemCount();
    // One element more than there are free entries. The last one stays null for the request that
    // must fail, which is why the loops stop at i + 1 < size.
    std::vector<void *> blocks(static_cast<size_t>(MemMaxBlocks - start) + 1, nullptr);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) ASSERT_EQ(MemAlloc(blocks[i], 8, 1, "Test.Full.b"), 0);
    EXPECT_EQ(MemCount(), MemMaxBlocks);
    // A full table is error 6. The pointer must stay null and the count must stay at the limit, so
    // the failed request leaves no half-made entry.
    EXPECT_EQ(MemAlloc(blocks.back(), 8, 1, "Test.Full.b"), 6);
    EXPECT_EQ(ErrLastMessage(), "Fatal memory manager error.");
    EXPECT_EQ(blocks.back(), nullptr);
    EXPECT_EQ(MemCount(), MemMaxBlocks);
    // Free in an order that moves entries around, then check the index still finds all.
    for (size_t i = 0; i + 1 < blocks.size(); i += 2) MemFreeP(blocks[i]);
    // The even elements are gone by now, so each odd one has to be found wherever the removals
    // have put it.
    for (size_t i = 1; i + 1 < blocks.size(); i += 2) {
        ASSERT_TRUE(MemTracked(blocks[i]));
        MemFreeP(blocks[i]);
    }
    EXPECT_EQ(MemCount(), start);
    // The peak is not lowered by freeing, so it still shows the full table after the count is back
    // at its start.
    EXPECT_GE(MemPeak(), MemMaxBlocks);
}

TEST(MemRegistryTest, FreeFromMarkerReleasesLaterBlocksOnly)
{
    test::ErrorScope scope;
    void *keep = nullptr, *a = nullptr, *b = nullptr;
    void *older = nullptr;
    ASSERT_EQ(MemAlloc(older, 8, 1, "Test.Mark.older"), 0);
    ASSERT_EQ(MemAlloc(keep, 8, 1, "Test.Mark.keep"), 0);
    const int32_t count = MemCount();
    // Everything taken after this point belongs to the marker. The marker has to survive the
    // removal of older entries, so a plain position in the table would not do.
    const int64_t marker = MemMark();
    ASSERT_EQ(MemAlloc(a, 8, 1, "Test.Mark.a"), 0);
    // A block older than the marker freed in between moves no later block
    // out of the marker's reach.
    MemFreeP(older);
    ASSERT_EQ(MemAlloc(b, 8, 1, "Test.Mark.b"), 0);
    MemFreeFrom(marker);
    // The count included older and keep. older was freed by hand, a and b went with the marker, so
    // one entry fewer remains.
    EXPECT_EQ(MemCount(), count - 1);
    EXPECT_FALSE(MemTracked(b));
    EXPECT_TRUE(MemTracked(keep));
    // The owner variables of released blocks are not written.
    EXPECT_NE(a, nullptr);
    // a still holds the old address, which is only looked up here and must not be dereferenced.
    EXPECT_FALSE(MemTracked(a));
    MemFreeP(keep);
}

TEST(MemEntryNameTest, FormatsKindNameAndLocation)
{
    test::ErrorScope scope;
    void *p = nullptr;
    // The location is printed with thousands separators, so 1234567 appears as 1,234,567 behind
    // the kind letter and the name.
    ASSERT_EQ(MemAlloc(p, 1000, 1234567, "Q.R.buf"), 0);
    EXPECT_EQ(MemEntryName(MemCount() - 1), "C:Q.R.buf:1,234,567");
    MemFreeP(p);
    // Without a name the entry is called by its position in the table, so the expected text is
    // built from MemCount().
    ASSERT_EQ(MemAlloc(p, 1000, 3, nullptr), 0);
    EXPECT_EQ(MemEntryName(MemCount() - 1), "C:Handle #" + std::to_string(MemCount() - 1) + ":3");
    MemFreeP(p);
}

TEST(FilesTest, HandlesGrowAndAreNotReused)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("handles.bin");
    int32_t a = 0, b = 0;
    ASSERT_EQ(FOpen(a, path, fmCreate), 0);
    FClose(a);
    ASSERT_EQ(FOpen(b, path, fmRead), 0);
    // Numbers go up and a closed one is not handed out again, so a stale handle cannot reach a
    // file opened later.
    EXPECT_EQ(b, a + 1);
    FClose(b);
    EXPECT_FALSE(FTracked(b));
    FDelete(path);
}

TEST(FilesTest, ReadWriteSeekAndSizes)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("rw.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, path, fmCreate), 0);
    EXPECT_EQ(FWrite(h, "0123456789", 10), 0);
    EXPECT_EQ(FSize(h), 10);
    // From position 4 the read of three bytes takes 456 and stops at 7. The write then replaces 7
    // and 8 and stops at 9, where a single byte is left.
    EXPECT_EQ(FSeek(h, 4), 0);
    char buf[8] = {};
    EXPECT_EQ(FRead(h, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(FPos(h), 7);
    EXPECT_EQ(FWrite(h, "ab", 2), 0);  // a write right after a read
    // FReadAvail returns the number of bytes it got and accepts a short read; FRead returns an
    // error number, and error 3 when the bytes are not all there.
    EXPECT_EQ(FReadAvail(h, buf, 8), 1);
    EXPECT_EQ(buf[0], '9');
    EXPECT_EQ(FRead(h, buf, 1), 3);
    EXPECT_EQ(ErrLastMessage(), "Cannot read from file.");
    FClose(h);
    EXPECT_EQ(test::ReadFile(path), "0123456ab9");
    // A closed handle has neither size nor position, and both queries answer NoValue.
    EXPECT_EQ(FSize(h), NoValue);
    EXPECT_EQ(FPos(h), NoValue);
    FDelete(path);
}

// Random transfers, seeks and size queries of every length around the file
// buffer's size, checked against a copy of the file kept in memory: the
// buffered position, read-ahead and pending writes must always agree with it.
TEST(FilesTest, BufferedTransfersAgreeWithAModelOfTheFile)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("model.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, path, fmCreate), 0);
    std::string model;
    int64_t pos = 0;
    uint32_t seed = 12345;
    // A fixed start value makes every run take the same steps, so a failing step can be repeated.
    // The lowest eight bits are dropped because they repeat after a short period in this kind of
    // generator.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    // 4095, 4096 and 4097 fall just below, on and just above one boundary; 9000 covers more than
    // two such stretches at once.
    constexpr int64_t lengths[] = {1, 3, 100, 4095, 4096, 4097, 9000};
    for (int step = 0; step < 2000; ++step) {
        const int64_t n = lengths[next() % std::size(lengths)];
        // Two of the five outcomes write, so the file keeps growing and the other steps have data
        // to work on.
        switch (next() % 5) {
        case 0:
        case 1: {  // write n bytes at the position
            std::string bytes(static_cast<size_t>(n), '\0');
            for (char &c : bytes) c = static_cast<char>('a' + next() % 26);
            ASSERT_EQ(FWrite(h, bytes.data(), n), 0);
            // A seek may have gone past the end, and the gap reads as zeros once something is
            // written behind it. With 5 bytes and position 8 the model first grows to 8.
            if (pos > static_cast<int64_t>(model.size())) model.resize(static_cast<size_t>(pos), '\0');
            // Replaces what exists and appends the rest: with 10 bytes, position 8 and 3 new
            // bytes, two are replaced and the model ends at 11.
            model.replace(static_cast<size_t>(pos), std::min<size_t>(bytes.size(), model.size() - pos), bytes);
            pos += n;
            break;
        }
        case 2: {  // read up to n bytes
            std::string got(static_cast<size_t>(n), '\0');
            const int64_t k = FReadAvail(h, got.data(), n);
            const int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(model.size()) - pos);
            ASSERT_EQ(k, std::min(n, avail)) << "step " << step;
            ASSERT_EQ(got.substr(0, static_cast<size_t>(k)),
                      model.substr(static_cast<size_t>(pos), static_cast<size_t>(k)));
            pos += k;
            break;
        }
        case 3:  // seek anywhere up to a little past the end
            pos = model.empty() ? 0 : static_cast<int64_t>(next() % (model.size() + 10));
            ASSERT_EQ(FSeek(h, pos), 0);
            break;
        default:
            ASSERT_EQ(FSize(h), static_cast<int64_t>(model.size())) << "step " << step;
            break;
        }
        ASSERT_EQ(FPos(h), pos) << "step " << step;
    }
    // Closing writes out what still waits in the buffer, so the file on disk can be compared only
    // after this.
    FClose(h);
    EXPECT_TRUE(WarnNone());
    EXPECT_EQ(test::ReadFile(path), model);
    FDelete(path);
}

TEST(FilesTest, RowReadsPlaceEachPieceAndReportShortFiles)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("rows.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, path, fmCreate), 0);
    FWrite(h, "xxAAABBBCCC", 11);
    FClose(h);
    ASSERT_EQ(FOpen(h, path, fmRead), 0);
    char head[2] = {};
    FRead(h, head, 2);  // fills the read-ahead; the row read goes past it
    char rows[9] = {};
    // Stored rows in reverse: the first piece lands in the last row.
    EXPECT_EQ(FReadRows(h, 2, reinterpret_cast<uint8_t *>(rows) + 6, -3, 3, 3), 0);
    // The target starts at byte 6 and moves back by 3 per piece, so AAA lands at 6, BBB at 3 and
    // CCC at 0.
    EXPECT_EQ(std::string(rows, 9), "CCCBBBAAA");
    // The position counts the two bytes of the head and the nine of the rows.
    EXPECT_EQ(FPos(h), 11);
    EXPECT_EQ(FReadAvail(h, head, 2), 0);
    EXPECT_EQ(FReadRows(h, 5, reinterpret_cast<uint8_t *>(rows), 3, 3, 3), 3);  // two rows and a half left
    EXPECT_EQ(ErrLastMessage(), "Cannot read from file.");
    FClose(h);
    FDelete(path);
}

// A full device: a write that goes to the system at once fails at once, one
// that waits in the buffer fails when the file is closed; both are errors
// with the system's reason.
TEST(FilesTest, WriteFailuresAreReportedNotLost)
{
    test::ErrorScope scope;
    if (!FExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, "/dev/full", fmWrite), 0);
    // Large enough to go past the buffer, so the write itself has to report error 4.
    std::vector<uint8_t> big(64 * 1024, 7);
    EXPECT_EQ(FWrite(h, big.data(), static_cast<int64_t>(big.size())), 4);
    EXPECT_EQ(ErrLastMessage(), "Cannot write to file. (No space left on device)");
    FClose(h);
    // Clears the first error, so that the one found after the second close can only come from that
    // close.
    ErrClear();
    ASSERT_EQ(FOpen(h, "/dev/full", fmWrite), 0);
    EXPECT_EQ(FWrite(h, "abc", 3), 0);  // waits in the buffer
    FClose(h);
    // The failure shows up inside FClose, after the write has already returned 0, so it is looked
    // for in the recorded error.
    EXPECT_TRUE(ErrIs(FileErr::Write));
    EXPECT_EQ(ErrLastMessage(), "Cannot write to file. (No space left on device)");
    EXPECT_TRUE(WarnNone());
}

// The steps build on each other: the file is missing at first, then holds abc, then abcde, and is
// emptied by the last create. The reported position 3 and size 0 depend on that order.
TEST(FilesTest, ModeFlags)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("modes.bin");
    int32_t h = 0;
    EXPECT_EQ(FOpen(h, path, fmRead), 1);    // missing file
    EXPECT_EQ(FOpen(h, path, fmAppend), 7);  // append needs an existing file
    EXPECT_EQ(ErrLastMessage(), "Cannot append to file: " + path + " (No such file or directory)");
    ASSERT_EQ(FOpen(h, path, fmCreate | fmWrite), 0);
    FWrite(h, "abc", 3);
    FClose(h);
    ASSERT_EQ(FOpen(h, path, fmAppend | fmWrite), 0);  // positioned at the end
    EXPECT_EQ(FPos(h), 3);
    FWrite(h, "de", 2);
    FClose(h);
    ASSERT_EQ(FOpen(h, path, fmCreate | fmAppend), 0);  // create wins: truncated
    EXPECT_EQ(FSize(h), 0);
    FClose(h);
    ASSERT_EQ(FOpen(h, path, fmRead), 0);
    // The handle was opened for reading only, so writing gives the same error 4 as a full device.
    EXPECT_EQ(FWrite(h, "x", 1), 4);
    FClose(h);
    EXPECT_EQ(FOpen(h, test::TempDir(), fmRead), 1);  // a folder is not a file
    FDelete(path);
}

// An empty string is written as a line of its own, and appending continues behind the last line
// end. Reading strips both characters of the line end.
TEST(FilesTest, TextFilesWriteCrLfLines)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("lines.txt");
    int32_t h = 0;
    ASSERT_EQ(TXTOpen(h, path, fmCreate), 0);
    TXTWrite(h, "one");
    TXTWrite(h, "");
    TXTClose(h);
    ASSERT_EQ(TXTOpen(h, path, fmAppend), 0);
    TXTWrite(h, "two");
    TXTClose(h);
    EXPECT_EQ(test::ReadFile(path), "one\r\n\r\ntwo\r\n");
    ASSERT_EQ(TXTOpen(h, path, 0), 0);
    std::string line;
    ASSERT_TRUE(TXTReadLine(h, line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(TXTReadLine(h, line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(TXTReadLine(h, line));
    EXPECT_EQ(line, "two");
    // The line end after the last line does not start another, empty line.
    EXPECT_FALSE(TXTReadLine(h, line));
    TXTClose(h);
    FDelete(path);
}

// Fills the file table from whatever count it starts with up to FMaxFiles, using many handles on
// one file. Each handle is stored because h is overwritten by the next open.
TEST(FilesTest, SixtyFifthFileFailsAndLeavesNothingOpen)
{
    test::ErrorScope scope;
    const int32_t start = FCount();
    const std::string path = test::TempPath("many.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, path, fmCreate), 0);
    FClose(h);
    std::vector<int32_t> handles;
    for (int32_t i = start; i < FMaxFiles; ++i) {
        ASSERT_EQ(FOpen(h, path, fmRead), 0);
        handles.push_back(h);
    }
    EXPECT_EQ(FOpen(h, path, fmRead), 11);
    EXPECT_EQ(ErrLastMessage(), "Fatal file manager fault.");
    // A failed open resets the variable, so the number of the last good handle is not left in it.
    EXPECT_EQ(h, NoValue);
    EXPECT_EQ(FCount(), FMaxFiles);
    // Closing in registration order moves entries; every handle stays reachable.
    for (int32_t handle : handles) {
        ASSERT_TRUE(FTracked(handle));
        FClose(handle);
    }
    EXPECT_EQ(FCount(), start);
    FDelete(path);
}

TEST(FilesTest, DeleteAndRename)
{
    test::ErrorScope scope;
    const std::string a = test::TempPath("ren_a.bin"), b = test::TempPath("ren_b.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, a, fmCreate), 0);
    FClose(h);
    // The permission moves along with the rename, so the deletion at the end meets a read-only
    // file.
    chmod(a.c_str(), 0444);
    EXPECT_EQ(FDelete(test::TempPath("never_there.bin")), 0);  // a missing file is no error
    FRename(a, b);
    EXPECT_TRUE(ErrNone());
    EXPECT_TRUE(FExists(b));
    // FRename reports its failure by throwing, whereas FDelete returns a number.
    EXPECT_THROW(FRename(a, b), EMon);  // the old name no longer exists
    EXPECT_EQ(ErrDetail(), 10);
    EXPECT_EQ(ErrLastMessage(), "File name change failed.");
    EXPECT_EQ(FDelete(b), 0);  // read-only files are deleted too
    EXPECT_FALSE(FExists(b));
}

TEST(FilesTest, CloseFromMarkerClosesLaterFiles)
{
    test::ErrorScope scope;
    const std::string path = test::TempPath("marker.bin");
    int32_t keep = 0, a = 0, t = 0;
    ASSERT_EQ(FOpen(keep, path, fmCreate), 0);
    FClose(keep);
    ASSERT_EQ(FOpen(keep, path, fmRead), 0);
    const int32_t count = FCount();
    const int64_t marker = FMark();
    ASSERT_EQ(FOpen(a, path, fmRead), 0);
    ASSERT_EQ(TXTOpen(t, path, 0), 0);
    // Closes binary and text files alike, since both were opened after the marker. keep was opened
    // before it and must stay usable.
    FCloseFrom(marker);
    EXPECT_EQ(FCount(), count);
    EXPECT_TRUE(FTracked(keep));
    EXPECT_FALSE(FTracked(a));
    EXPECT_FALSE(FTracked(t));
    FClose(keep);
    FDelete(path);
}

}  // namespace
