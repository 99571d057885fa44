// The bounded byte reader and writer: fields in both byte orders, the end of
// a buffer, and a file behind them.
#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/files.h"
#include "test_support.h"

namespace rix {
namespace {

TEST(ByteWriterTest, WritesFieldsThatTheReaderReadsBack)
{
    // The widths add up to the buffer: 1 + 2 + 4 + 2 + 4 is 13 bytes of fields, and three zeros
    // make 16.
    test::ErrorScope scope;
    uint8_t buf[16];
    ByteWriter w(buf, sizeof buf, {ecImage, 5, 1});
    w.u8(0xAB);
    w.u16le(0x1234);
    w.u32le(0xDEADBEEF);
    w.u16be(0x1234);
    w.i32be(-2);
    w.Zeros(3);
    EXPECT_EQ(w.Pos(), 16);
    // 0x1234 lies as 34 12 after u16le and as 12 34 after u16be; -2 is FF FF FF FE in big-endian
    // two's complement.
    const uint8_t expected[16] = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x12,
                                  0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0,    0,    0};
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
    ByteReader r(buf, sizeof buf, {ecImage, 4, 2});
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_EQ(r.u16le(), 0x1234);
    EXPECT_EQ(r.u32le(), 0xDEADBEEFu);
    EXPECT_EQ(r.u16be(), 0x1234);
    EXPECT_EQ(r.i32be(), -2);
}

TEST(ByteWriterTest, AFieldPastTheEndRaisesAndWritesNothing)
{
    test::ErrorScope scope;
    uint8_t buf[5] = {1, 2, 3, 4, 5};
    // The writer gets 3 of the 5 bytes, so after the first field one byte is left and a two-byte
    // field cannot fit.
    ByteWriter w(buf, 3, {ecImage, 5, 9});
    w.u16le(0);
    EXPECT_THROW(w.u16le(0xFFFF), EMon);
    EXPECT_TRUE(ErrIs(ImgErr::Compress));
    EXPECT_EQ(w.Pos(), 2);
    EXPECT_EQ(buf[2], 3) << "nothing of the failing field is written";
}

TEST(ByteWriterTest, OverAFileAndAssembledInABuffer)
{
    test::ErrorScope scope;
    const std::string name = test::TempPath("byte_writer.bin");
    int32_t h = 0;
    ASSERT_EQ(FOpen(h, name, fmWrite | fmCreate), 0);
    uint8_t head[6];
    ByteWriter assembled(head, sizeof head, {ecImage, 5, 1});
    assembled.Bytes("BM", 2);
    assembled.u32le(7);
    assembled.WriteTo(h);
    // The second writer goes on at the handle's file position, behind the six assembled bytes.
    ByteWriter direct(h, {ecImage, 5, 2});
    direct.u16be(0x0102);
    FClose(h);
    // The length of 8 is given because a string built from the literal alone would end at its
    // first zero byte.
    EXPECT_EQ(test::ReadFile(name), std::string("BM\x07\0\0\0\x01\x02", 8));
    FDelete(name);
}

}  // namespace
}  // namespace rix
