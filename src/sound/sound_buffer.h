// The sound buffer SndBuf (declared in rix.h): allocation, the wave format
// helpers and the editing operations (silence, join, move, delete, convert).
//
// A buffer holds Samples frames of interleaved PCM at SndData (8-bit samples
// unsigned, wider ones signed little-endian) in a tracked block of AllocSize
// bytes named "(SndAlloc):" and the caller's name.  Every routine but SndFree
// runs in a monitoring frame; a routine that fails after giving a buffer a
// new block leaves that buffer empty rather than pointing at a freed block.
#pragma once

#include <cstdint>
#include <exception>

#include "core/byte_writer.h"
#include "rix.h"
#include "sound/wave_conv.h"

namespace rix {

// Gives snd a sample block of at least bytes bytes: an existing tracked block
// is resized in place and keeps its bytes; otherwise the record is zeroed
// first (format included).  AllocSize = bytes; Samples and Format are kept.
// A request of 0 bytes leaves the block as it is.
void _sndalloc_(SndBuf *snd, int64_t bytes, int32_t location, const char *name);
void SndFree(SndBuf *snd);

// PCM format: block align = channels x (bits div 8), bytes per second =
// rate x block align, extra size 0.
void SndSetFormat(RixWaveFormat *format, int32_t rate, int32_t channels, int32_t bits);
// Sets block align and bytes per second from rate, channels and bits; false
// (format unchanged) when one of them is 0 or the results do not fit the
// format's fields.
bool SndFixFormat(RixWaveFormat *format);
// True when the first 16 bytes differ (the extra size is not compared).
bool SndFormatDiffers(const RixWaveFormat *a, const RixWaveFormat *b);
// The 18 bytes of a wave format as files store it (WAVEFORMATEX, little-endian).
inline constexpr int32_t SndFormatBytes = 18;
void SndPutFormat(ByteWriter &w, const RixWaveFormat &format);
// Reads the fields of a stored wave format; without the extra-size field
// (a 16-byte format) cbSize is 0.
void SndGetFormat(ByteReader &r, RixWaveFormat &format);

// Grows snd to n frames of silence (128 for 8 bits, 0 otherwise).
void SndAddSilence(SndBuf *snd, int32_t n);
// snd becomes n frames of silence in format.
void SndMakeSilence(SndBuf *snd, int32_t n, const RixWaveFormat *format);
// Appends snd's samples to joinTo, converted to joinTo's format; an empty
// joinTo takes snd's format.
void SndJoin(SndBuf *joinTo, SndBuf *snd);
// dest receives count frames of snd from frame start (cut at the end).
void SndMove(SndBuf *snd, SndBuf *dest, int32_t start, int32_t count);
// Removes count frames from frame start; a range past the end drops the tail.
void SndDelete(SndBuf *snd, int32_t start, int32_t count);
// dest receives snd's samples converted to format (dest may be snd).
void SndConvert(SndBuf *snd, SndBuf *dest, const RixWaveFormat *format);

// A conversion of a long sound that arrives in pieces (the blocks of a
// conversion run): one stream over all pieces of one source, so that the
// resampler's history carries over and the pieces join without clicks.  The
// result equals SndConvert of the whole sound.
struct SndConverter {
    WaveConv conv;
    RixWaveFormat from, to;
    bool open;
};
// Converts the piece snd into dest (a buffer of its own); last completes the
// sound (the resampler's tail comes out).  A piece of another format than
// the one before starts a new stream.
void SndConvertPiece(SndConverter &c, SndBuf *snd, SndBuf *dest, const RixWaveFormat *format, bool last);
// Ends the stream without its tail (a source that ended early, unwinding).
void SndConverterClose(SndConverter &c) noexcept;

// Leaves a caller's buffer empty when the routine fails after giving it a
// block of its own: the monitoring frame frees that block on the way out.
class SndNewBlockGuard_ {
public:
    explicit SndNewBlockGuard_(SndBuf *snd);
    ~SndNewBlockGuard_();
    SndNewBlockGuard_(const SndNewBlockGuard_ &) = delete;
    SndNewBlockGuard_ &operator=(const SndNewBlockGuard_ &) = delete;

private:
    SndBuf *snd_;
    uint8_t *before_;
    bool tracked_;
    int exceptions_;
};

}  // namespace rix
