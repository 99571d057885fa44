// The MPEG audio encoder library: MPEG audio layer II files coded by
// libavcodec's MP2 encoder from interleaved 16-bit PCM, at the MPEG-1 rates
// (32, 44.1, 48 kHz) and the MPEG-2 low rates (16, 22.05, 24 kHz).  A last
// partial frame is completed with silence at close.
//
// Failures reach the error hook with a message, and the call returns 0.
#pragma once

#include <cstdint>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpegaenc {

using mpeg::ErrorFunc;

// The parameters of a new file (six 32-bit integers).
struct MpaEncParams {
    int32_t Layer;       // 2
    int32_t SampleRate;  // samples per second
    int32_t Mode;        // 0 stereo, 1 joint stereo, 2 two channels, 3 one channel
    int32_t PsyModel;    // psychoacoustic model: 2
    int32_t Emphasis;    // 0 none
    int32_t BitRate;     // kilobits per second
};
static_assert(sizeof(MpaEncParams) == 24);

class Encoder;

// The encoder's state in its caller's record; cleared before MPACreate.
struct MPAState {
    Encoder *Impl;
};

void TOVAErrorFuncSet(ErrorFunc fn);
int32_t MPACreate(MPAState *state, const char *name, const MpaEncParams *params);
// Codes count sample frames of interleaved 16-bit PCM.
int32_t MPASave(MPAState *state, const int16_t *samples, int32_t count);
// Completes the file and releases the encoder, whatever the result.
int32_t MPAClose(MPAState *state);

}  // namespace rix::platform::mpegaenc
