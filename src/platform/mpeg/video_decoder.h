// The MPEG video decoder library: MPEG-1 and MPEG-2 video from elementary
// streams and from MPEG-1 system and MPEG-2 program streams, decoded by
// libavcodec into 24-bit pixels (blue, green, red; top row first, no gaps).
//
// Opening a file reads it once and keeps an index of its coded frames, so
// that SeekMPEG is exact: after SeekMPEG (n) the next GetMPEGFrame gives the
// very frame n a decode from the start gives.  The decoder starts over at
// the I frame the wanted frame depends on, and a packet number travels with
// every coded frame through the decoder, so a frame is known by what it is,
// not by counting.
//
// Failures: a file that cannot be read, an out-of-memory condition and the
// like reach the error hook with a message, and the call returns 0; a frame
// that cannot be decoded, or a request past the last frame, only returns 0.
#pragma once

#include <cstdint>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpegvdec {

using mpeg::ErrorFunc;

class Decoder;

// The storage the decoder keeps in its caller's record: the record's
// address is the decoder's handle.  OpenMPEG also leaves there the size of
// the frames GetMPEGFrame gives and their count, so that a caller can see
// that the file it described is the file opened.
struct MPEGStream {
    Decoder *State;
    int32_t Width, Height, Frames;
};

void TOVAErrorFuncSet(ErrorFunc fn);

// Describes the video of a file: non-zero when it holds decodable MPEG
// video.  The bit rate is the stream's in bits per second (measured when
// the stream states a variable rate); audio is set for a system stream with
// an MPEG audio stream.
int32_t GetMPEGInfo(const char *name, int32_t *width, int32_t *height, int32_t *frames, int32_t *rateCode,
                    int32_t *bitRate, int32_t *mpeg2, int32_t *audio);
int32_t OpenMPEG(MPEGStream *record, const char *name, int32_t flags);
// The next GetMPEGFrame gives frame n (counted from 1).
int32_t SeekMPEG(MPEGStream *record, int32_t n);
// Decodes the next frame into pixels (width x height x 3 bytes).
int32_t GetMPEGFrame(MPEGStream *record, uint8_t *pixels);
void CloseMPEG(MPEGStream *record);

}  // namespace rix::platform::mpegvdec
