// Conversion between wave formats through the audio compression manager
// (WaveConv), and the streaming decoder (SndStream, SndLoad) with which the
// WAV and AVI readers turn stored sound into PCM piece by piece.
#pragma once

#include <cstdint>
#include <string>

#include "platform/acm.h"
#include "rix.h"

namespace rix {

// A conversion: the stream, its header (prepared per call) and the flags of
// the next call (start and block alignment first, block alignment after).
// More tells the next call that further pieces of the same sound follow;
// while it is clear a call completes the sound (the resampler's and the
// decoder's last frames come out), which is what a single conversion needs.
// A conversion in two steps (a compressed source to PCM of another format)
// keeps its own pair of streams, so that both keep their state.
struct WaveConv {
    platform::HACMSTREAM Stream;
    platform::ACMSTREAMHEADER Header;
    uint32_t Flags;
    bool More;
    platform::HACMSTREAM Step[2];
    uint32_t StepFlags;
    RixWaveFormat StepFrom, StepVia, StepTo;  // the formats the step streams were opened for
};

// The state of a streaming decoder, embedded in the WAV and AVI file records.
struct SndStream {
    RixWaveFormat *InFormat;  // the stored format (a tracked block of InFormatSize bytes)
    int32_t InFormatSize;
    RixWaveFormat OutFormat;  // the PCM format delivered
    uint8_t *SndData;         // converted samples not yet delivered (tracked)
    int32_t FillSize;         // bytes converted into SndData
    int32_t ReadPos;          // bytes of them delivered
    int64_t RawRead;          // stored units converted so far
    int64_t RawTotal;         // stored units in the whole file
    bool End;                 // all stored data has been converted
    double Ratio;             // delivered frames per stored unit
};

// Supplies the next piece of stored data in a tracked block it allocates on
// buffer (SndLoad frees it): bytes and whole units delivered; 0 of either
// means there is nothing more.  wanted is the PCM bytes still wanted.
using SndReader = void (*)(void *context, uint8_t *&buffer, int32_t wanted, int32_t &bytes, int32_t &units);

// The name of a stored sound format as files describe it: "(#tag) " and
// "PCM, uncompressed" for tag 1, else the name the audio compression
// manager gives the tag, or "Unknown codec".
std::string WaveTagName(uint32_t tag);

// Formats are RixWaveFormat headers followed by cbSize bytes of codec data.
void WaveConvertInit(WaveConv &conv, const RixWaveFormat *from, const RixWaveFormat *to);
// Converts sourceBytes bytes at source (in sourceFmt) into target (targetSize
// bytes, in targetFmt); produced receives the bytes written.  A target too
// small for the result raises (8, 3).
void WaveConvert(WaveConv &conv, const uint8_t *source, uint8_t *target, const RixWaveFormat *targetFmt,
                 const RixWaveFormat *sourceFmt, int32_t &produced, int32_t targetSize, int32_t sourceBytes);
// One pass through conv's stream.
void WaveConvert_(WaveConv &conv, const uint8_t *source, uint8_t *target, const RixWaveFormat *sourceFmt,
                  int32_t &produced, int32_t targetSize, int32_t sourceBytes);
void WaveConvertDone(WaveConv &conv);
// Takes into target what conv's stream still holds after a pass whose
// output did not fit (no source is converted).
void WaveConvertDrain_(WaveConv &conv, uint8_t *target, int32_t targetSize, int32_t &produced);
// Closes whatever conv holds without reporting (for unwinding).
void WaveConvertRelease_(WaveConv &conv) noexcept;
// The bytes a conversion of sourceBytes may produce (0 when not known).
int64_t WaveConvertSize_(const WaveConv &conv, const RixWaveFormat *targetFmt, const RixWaveFormat *sourceFmt,
                         int64_t sourceBytes);

// Delivers count PCM frames (fewer at the end of the stored data) into snd.
void SndLoad(void *context, WaveConv &conv, SndStream &sl, SndReader reader, int32_t count, SndBuf *snd);
// Frees the stream's blocks and zeroes it.
void SndStreamFree(SndStream &sl);

}  // namespace rix
