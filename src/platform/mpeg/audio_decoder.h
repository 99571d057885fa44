// The MPEG audio decoder library: layers I, II and III from MPEG audio files
// (ID3 tags passed over, an encoder's delay and padding dropped as its Xing
// or LAME tag states them) and from MPEG-1 system and MPEG-2 program
// streams, decoded by libavcodec into 16-bit PCM.
//
// The samples are given out as one run of TotalSamples samples, counted in
// frames of SamplesPerFrame samples: SeekMPA (k) makes the next data start
// at sample k x SamplesPerFrame exactly.  The decoder starts again a few
// coded frames earlier, so that its filters and the layer III bit reservoir
// are filled as in a decode from the start, and drops what comes before.
//
// Failures reach the error hook with a message, and the call returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpegadec {

using mpeg::ErrorFunc;

// What GetMPAInfo reports (the fields at their natural places: the double
// at 0, the integers from 8 to 48).
struct MpaInfo {
    double SampleRate;
    int32_t Channels;
    int32_t Bits;  // of the PCM given out: 16
    int32_t BlockAlign;
    int32_t SamplesPerFrame;
    int32_t CodedFrames;  // frames in the stream
    int32_t Reserved;
    int32_t Version;  // 1 MPEG-1, 0 MPEG-2 (low sampling frequencies), 2 MPEG 2.5
    int32_t Layer;
    int32_t TotalSamples;
    int32_t Frames;   // of SamplesPerFrame samples, the last one perhaps short
    int32_t BitRate;  // kilobits per second (the mean of a variable rate)
};
static_assert(offsetof(MpaInfo, Channels) == 8 && offsetof(MpaInfo, SamplesPerFrame) == 20 &&
              offsetof(MpaInfo, Version) == 32 && offsetof(MpaInfo, BitRate) == 48);

class Decoder;

// The decoder's state in its caller's record, with the channels of the
// samples GetMPAData gives (set by OpenMPA).
struct MPAState {
    Decoder *Impl;
    int32_t Channels;
};

void TOVAErrorFuncSet(ErrorFunc fn);
int32_t GetMPAInfo(const char *name, MpaInfo *info);
int32_t OpenMPA(MPAState *state, const char *name);
int32_t SeekMPA(MPAState *state, int32_t frame);
// Up to count sample frames of interleaved 16-bit PCM into buffer; got =
// how many (fewer at the end of the sound).
int32_t GetMPAData(MPAState *state, uint8_t *buffer, int32_t count, int32_t *got);
void CloseMPA(MPAState *state);

}  // namespace rix::platform::mpegadec
