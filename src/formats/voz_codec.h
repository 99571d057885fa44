// The two lossless image coders of VOZ movies and their decoders.
//
// Both code one strip, a block of whole rows of an image: w pixels a row of
// bpp bytes (1, 2 or 3), s = w x bpp bytes a row, N = s x rows bytes.  The
// code is one bit stream, most significant bit first, built in a 32-bit
// accumulator whose full words are stored most significant byte first.
//
// BEST reads the stream 12 bits at a time:
//   0xC00-0xFFF  10 bits "11" + byte           literal
//   0x600-0xBFF  12 bits + LenCode              copy from the twelve-row window
//   0x200-0x5FF  12 bits                        repeat dictionary string c - 512
//   0x1C0-0x1FF  12 bits (+ LenCode)            end at N, else long unchanged run
//   0x180-0x1BF  12 bits                        unchanged run of c - 382 bytes
//   0x100-0x17F  12 bits                        copy c - 254 bytes from the row above
//   0x000-0x0FF  4 zero bits + pixel + LenCode  run of one pixel
// FAST reads 10 bits at a time and has no window and no dictionary:
//   0x200-0x3FF  9 bits "1" + byte              literal
//   0x1C0-0x1FF  10 bits (+ LenCode)            end at N, else long unchanged run
//   0x180-0x1BF  10 bits                        unchanged run of c - 382 bytes
//   0x100-0x17F  9 bits "010" + 6 bits          copy (c div 2) - 126 bytes from the row above
//   0x000-0x0FF  2 zero bits + pixel + LenCode  run of one pixel
// A run's pixel is its bytes in the order first (bpp 1); second, first
// (bpp 2: the little-endian word); first, third, second (bpp 3).  Unchanged
// runs leave the target's bytes alone: an inter frame is decoded on top of
// the frame before it.
#pragma once

#include <cstdint>

namespace rix {

// The output buffer of a coder holds at least N + VozCodeSlack bytes.
inline constexpr int64_t VozCodeSlack = 8192;

// The bit writer: the accumulator, its free bits (32 when empty) and the
// output.  Each coder call has its own.
struct VozBitWriter {
    uint8_t *Start;
    uint8_t *Cur;
    uint32_t Acc;
    int32_t Free;
};

void BitStart(VozBitWriter &bw, uint8_t *output);
// Appends the low n bits (1..32) of value.
void BitPut(VozBitWriter &bw, int32_t n, uint32_t value);
// Stores the last word and cuts the stream after its last written bit.
void BitFlush(VozBitWriter &bw);
// Bytes stored so far.
inline int64_t BitSize(const VozBitWriter &bw)
{
    return bw.Cur - bw.Start;
}
// The length code of v, 2..767: 2k bits for v below 256 (k - 1 zeros, then
// v's leading one), 16 bits of v - 256 above.
void LenCode(VozBitWriter &bw, int32_t v);
int32_t LenBits(int32_t v);

// The coders give up once their output exceeds N x 0.95, rounded to the
// nearest integer with halves to even.
int64_t VozGiveUpLimit(int64_t n);

// Code the N bytes at input into output (at least N + VozCodeSlack bytes).
// With inter set and a reference given, bytes equal to the reference's are
// coded as unchanged runs.  The result is the code's size in bytes, or 0
// when the code would exceed 95 % of N.
int64_t HVDCBest(const uint8_t *input, uint8_t *output, const uint8_t *reference, bool inter, int32_t bpp, int32_t rows,
                 int32_t w);
int64_t HVDCFast(const uint8_t *input, uint8_t *output, const uint8_t *reference, bool inter, int32_t bpp, int32_t rows,
                 int32_t w);

// Decode codeSize bytes of code into the N bytes at target.  False for a
// damaged code: one that runs past its bytes, copies from before the strip,
// names a dictionary string not yet made, or would write past N.  Nothing
// outside target's N bytes is ever written.
bool HVDCBestDecode(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp);
bool HVDCFastDecode(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows, int32_t bpp);

// n 3-byte pixels: each byte minus the same byte of the pixel before it
// (the first pixel's predecessor is black), and the inverse, running sums.
void PredictPixels(int64_t n, uint8_t *target, const uint8_t *source);
void UnpredictPixels(int64_t n, uint8_t *target, const uint8_t *source);

}  // namespace rix
