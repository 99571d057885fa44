// The MPEG multiplexer library: one system stream out of an MPEG video
// elementary stream and an MPEG audio file, written by libavformat's MPEG
// muxers (mode 0: an MPEG-1 system stream; mode 2: an MPEG-2 program
// stream).  Every frame is timed from its place in the streams: the video by
// its display order, the sound by its sample count, both from the same
// start.  The result is non-zero for success; the multiplexer reports
// nothing else.
#pragma once

#include <cstdint>

namespace rix::platform::mplex {

int32_t mpg_mplex(const char *output, const char *video, const char *audio, int32_t reserved, int32_t mode);

}  // namespace rix::platform::mplex
