// A bounded little/big-endian writer, the counterpart of ByteReader.  Writers
// assemble headers field by field into a buffer of their own and hand the
// bytes to the file in one piece, or write fields straight to a tracked file:
//
//     uint8_t h[54];
//     ByteWriter w(h, sizeof h, {ecImage, 5, locHeader});
//     w.Bytes("BM", 2);
//     w.u32le(fileSize);
//     ...
//     w.WriteTo(handle);
//
// Over a buffer, a field that would pass its end raises the caller's error
// (a fault of the writer, never of the data) and writes nothing.  Over a
// file, every field goes through FWrite, which reports a failed write.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/byte_reader.h"
#include "core/error.h"
#include "core/files.h"

namespace rix {

class ByteWriter {
public:
    // Over size bytes at data.
    ByteWriter(void *data, int64_t size, ReadFail fail)
        : data_(static_cast<uint8_t *>(data)),
          size_(data && size > 0 ? size : 0),
          fail_(fail)
    {
    }

    // Over a tracked file, from its current position.
    ByteWriter(int32_t handle, ReadFail fail) : handle_(handle), fail_(fail) {}

    int64_t Pos() const { return pos_; }
    const uint8_t *Data() const { return data_; }

    void u8(uint32_t v)
    {
        const uint8_t b[1] = {static_cast<uint8_t>(v)};
        Write(b, 1);
    }
    void u16le(uint32_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Write(b, 2);
    }
    void u32le(uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        Write(b, 4);
    }
    void u16be(uint32_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        Write(b, 2);
    }
    void u32be(uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        Write(b, 4);
    }
    void i16le(int32_t v) { u16le(static_cast<uint32_t>(v)); }
    void i32le(int32_t v) { u32le(static_cast<uint32_t>(v)); }
    void i16be(int32_t v) { u16be(static_cast<uint32_t>(v)); }
    void i32be(int32_t v) { u32be(static_cast<uint32_t>(v)); }

    void Bytes(const void *src, int64_t n) { Write(src, n); }
    void Zeros(int64_t n)
    {
        static constexpr uint8_t zero[64] = {};
        for (; n > 0; n -= static_cast<int64_t>(sizeof zero))
            Write(zero, n < static_cast<int64_t>(sizeof zero) ? n : static_cast<int64_t>(sizeof zero));
    }

    // Over a buffer: writes the bytes assembled so far to the file.
    void WriteTo(int32_t handle) const
    {
        if (data_ && pos_ > 0) FWrite(handle, data_, pos_);
    }

private:
    void Write(const void *src, int64_t n)
    {
        if (n <= 0) return;
        if (handle_ != 0) {
            FWrite(handle_, src, n);
        } else {
            if (n > size_ - pos_) ErrFail(fail_.category, fail_.detail, fail_.location);
            std::memcpy(data_ + pos_, src, static_cast<size_t>(n));
        }
        pos_ += n;
    }

    uint8_t *data_ = nullptr;
    int32_t handle_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    ReadFail fail_;
};

}  // namespace rix
