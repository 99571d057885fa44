// A bounded little/big-endian reader over a byte span or a tracked file.
// Every read is checked against the end first: a read that would pass it
// raises the caller's error (category, detail, location) through ErrRaise
// instead of touching memory or the file beyond the end.  File readers of
// the library parse their headers and records with it so that a short or
// damaged file is reported, never read past.
//
//     ByteReader r(data, size, {ecImage, 4, locHeader});
//     uint32_t magic = r.u32le();
//     r.SetFail({ecImage, 9, locData});   // later reads: data corrupted
//
// Over a file the reader starts at the file's current position, knows the
// file's size, and reads through FRead; the position it keeps is the file
// position (a seek of the file behind its back is not seen).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/files.h"

namespace rix {

struct ReadFail {
    int32_t category;
    int32_t detail;
    int32_t location;
};

class ByteReader {
public:
    // Over size bytes at data (nil data reads as empty).
    ByteReader(const void *data, int64_t size, ReadFail fail)
        : data_(static_cast<const uint8_t *>(data)),
          size_(data ? (size > 0 ? size : 0) : 0),
          fail_(fail)
    {
    }

    // Over a tracked file, from its current position to its end.
    ByteReader(int32_t handle, ReadFail fail) : handle_(handle), fail_(fail)
    {
        const int64_t size = FSize(handle);
        const int64_t pos = FPos(handle);
        size_ = size == NoValue || size < 0 ? 0 : size;
        pos_ = pos == NoValue || pos < 0 ? 0 : (pos > size_ ? size_ : pos);
    }

    void SetFail(ReadFail fail) { fail_ = fail; }
    const ReadFail &Fail() const { return fail_; }

    int64_t Size() const { return size_; }
    int64_t Pos() const { return pos_; }
    int64_t Remaining() const { return size_ - pos_; }
    bool Has(int64_t n) const { return n >= 0 && n <= size_ - pos_; }

    // Raises the caller's error unless n more bytes are available.  Returns
    // whether they are (ErrRaise does not unwind outside a monitoring frame
    // or while errors are locked; the reader then still reads nothing).
    bool Need(int64_t n) const
    {
        if (Has(n)) return true;
        ErrRaise(fail_.category, fail_.detail, fail_.location);
        return false;
    }

    void Seek(int64_t pos)
    {
        if (pos < 0 || pos > size_) {
            ErrRaise(fail_.category, fail_.detail, fail_.location);
            return;
        }
        pos_ = pos;
        if (handle_ != 0) FSeek(handle_, pos);
    }
    void Skip(int64_t n)
    {
        if (Need(n)) Seek(pos_ + n);
    }

    uint8_t u8()
    {
        uint8_t b[1];
        Read(b, 1);
        return b[0];
    }
    uint16_t u16le()
    {
        uint8_t b[2];
        Read(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t u32le()
    {
        uint8_t b[4];
        Read(b, 4);
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    }
    uint16_t u16be()
    {
        uint8_t b[2];
        Read(b, 2);
        return static_cast<uint16_t>((b[0] << 8) | b[1]);
    }
    uint32_t u32be()
    {
        uint8_t b[4];
        Read(b, 4);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    }
    int16_t i16le() { return static_cast<int16_t>(u16le()); }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    int16_t i16be() { return static_cast<int16_t>(u16be()); }
    int32_t i32be() { return static_cast<int32_t>(u32be()); }

    // Copies the next n bytes to dst.
    void Bytes(void *dst, int64_t n) { Read(dst, n); }

    // Over a span only: the address of the next n bytes, which are skipped.
    // Over a file it raises the caller's error.
    const uint8_t *Span(int64_t n)
    {
        if (handle_ != 0 || !data_) {
            if (n == 0) return data_;
            ErrRaise(fail_.category, fail_.detail, fail_.location);
            return nullptr;
        }
        if (!Need(n)) return nullptr;
        const uint8_t *p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    // A failed read leaves zeros in dst.
    void Read(void *dst, int64_t n)
    {
        if (!Need(n)) {
            if (n > 0) std::memset(dst, 0, static_cast<size_t>(n));
            return;
        }
        if (n == 0) return;
        if (handle_ != 0)
            FRead(handle_, dst, n);
        else
            std::memcpy(dst, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
    }

    const uint8_t *data_ = nullptr;
    int32_t handle_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    ReadFail fail_;
};

}  // namespace rix
