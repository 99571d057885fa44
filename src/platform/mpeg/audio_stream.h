// MPEG audio streams (layers I, II and III of MPEG-1, MPEG-2 and MPEG 2.5)
// as the audio libraries see them: the frame headers, the stream cut into
// frames by libavcodec's MPEG audio parser (the cut ffmpeg itself makes),
// each frame known by its stream offset, and the samples an encoder's Xing
// or LAME tag says to drop at either end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpeg {

// A frame header's fields.
struct AudioHeader {
    int32_t Version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG 2.5
    int32_t Layer = 0;
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    int32_t BitRate = 0;  // kilobits per second; 0 for the free format
    int32_t Samples = 0;  // per frame
    int32_t Bytes = 0;    // frame length; 0 for the free format
};
// Decodes the four header bytes; false when they are no valid header.
bool DecodeAudioHeader(uint32_t header, AudioHeader &h);

struct AudioFrame {
    EsMark Start;
    int32_t Size = 0;
    int32_t Samples = 0;
    int32_t BitRate = 0;
    int64_t First = 0;  // the frame's first sample in the decoded stream
};

struct AudioScan {
    AudioHeader First;  // of the first frame
    std::vector<AudioFrame> Frames;
    int64_t Decoded = 0;  // samples all frames decode to
    // The samples given out: Decoded samples less those an encoder tag
    // says are its delay (at the start) and padding (at the end).
    int64_t Begin = 0, End = 0;
    int32_t StreamId = -1;
};
// Reads the audio stream of an open source to its end; false with the
// message in error when it holds no MPEG audio.  name is the file's, for
// the tag at its start.
bool ScanAudio(const std::string &name, EsSource &source, AudioScan &scan, std::string &error);

}  // namespace rix::platform::mpeg
