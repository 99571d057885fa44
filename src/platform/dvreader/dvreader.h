// The DV reader library of the platform: an AVI reader for the video the
// file services cannot deliver (DV video, "iavs" streams, and any video
// without a driver of its own), over libavformat and libavcodec.  Frames
// come out at 24 bits in the Qimg layout (rows top first, blue, green, red,
// no gaps).  The file is a tracked file of core/files.h read through
// libavformat's callbacks; the reader's own objects belong to this layer.
// No call raises an error.
#pragma once

#include <cstdint>

namespace rix::platform {

struct DvReader;
using DvHandle = DvReader *;

// Results of avi_open_DD in status.
inline constexpr int32_t DD_OK = 0;
inline constexpr int32_t DD_OPEN = 1;     // the file does not open
inline constexpr int32_t DD_FORMAT = 2;   // no readable video in it
inline constexpr int32_t DD_DECODER = 3;  // no decoder for its video
inline constexpr int32_t DD_MEMORY = 4;

// A handle for the file, or null with the reason in status.
DvHandle avi_open_DD(const char *name, int32_t *status);
void avi_get_info_DD(DvHandle h, int32_t *width, int32_t *height, int32_t *bits, int32_t *frames, double *frameRate);
// Fills pixels (width x height x 3 bytes) with frame index (from 0);
// 0 when done, nonzero when the frame cannot be decoded.
int32_t avi_get_frame_DD(DvHandle h, uint8_t *pixels, int32_t index);
void avi_close_DD(DvHandle h);

}  // namespace rix::platform
