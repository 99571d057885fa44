// The MPEG video encoder library: MPEG-1 or MPEG-2 video elementary
// streams coded by libavcodec (I, P and B frames: a GOP of about half a
// second, two B frames between references; slice threads as ffmpeg uses
// them) from 24-bit frames in the Qimg pixel layout.
//
// The encoder does not take frames: it fetches them through the
// frame-supply callback, by 0-based number, one per PutMPEGFrame, and never
// beyond the count SetNumFramesMPEG last gave.  CloseMPEGEnc codes what the
// encoder still holds and completes the file.
//
// Failures reach the error hook with a message, and the call returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpegvenc {

using mpeg::ErrorFunc;

#pragma pack(push, 4)
// The parameters of a new stream (28 bytes).
struct MpgEncParams {
    int32_t Version;  // 1: the layout of this record
    int32_t Mpeg1;    // 1 MPEG-1, 0 MPEG-2
    int32_t Width;    // multiples of 16
    int32_t Height;
    int32_t RateCode;  // 1..8
    double BitRate;    // bits per second
};
#pragma pack(pop)
static_assert(sizeof(MpgEncParams) == 28 && offsetof(MpgEncParams, BitRate) == 20);

// Stores the address of the pixels of frame key (width x height x 3 bytes)
// in out; it may raise instead.
using ImgPtrFunc = void (*)(int32_t key, uint8_t **out);

class Encoder;
using MPEGEncHandle = Encoder *;

void EncErrorFuncSet(ErrorFunc fn);
void GetImgPtrFuncSet(ImgPtrFunc fn);
int32_t CreateMPEG(MPEGEncHandle *handle, const char *name, const MpgEncParams *params);
void SetNumFramesMPEG(MPEGEncHandle handle, int32_t n);
int32_t PutMPEGFrame(MPEGEncHandle handle);
// Completes the stream and releases the encoder, whatever the result.
int32_t CloseMPEGEnc(MPEGEncHandle handle);

}  // namespace rix::platform::mpegvenc
