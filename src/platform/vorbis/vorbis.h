// The Ogg Vorbis library the Ogg module imports: a reading side on
// libvorbisfile and a writing side on libvorbisenc, libvorbis and libogg.
//
// Reading: ov_open_2 opens a file as a tracked file and hands it to
// libvorbisfile through ov_open_callbacks (reads, seeks and tells go to the
// tracked file, so the decoder never opens a file of its own); the decoder is
// then driven through the published libvorbisfile interface (ov_info,
// ov_read, ov_pcm_seek, ov_pcm_total, ov_streams).  ov_clear_2 releases the
// decoder and closes the file.
//
// Writing: ov_create sets up a VBR encoder for a PCM format and creates the
// file; ov_write encodes interleaved PCM samples; ov_close completes the
// stream and closes the file.  Pages go to a tracked file.
//
// None of these calls raises: each returns its result, as the library it
// stands for does, and the caller reports failures.  The encoder calls run
// with the floating-point environment in its default state and give the
// caller's environment back afterwards: a host that traps floating-point
// exceptions must not see the encoder's.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>

#include "rix.h"

namespace rix::platform {

// Bytes the caller gives the decoder state (an OggVorbis_File).
inline constexpr int64_t OvDecoderBytes = 4096;
static_assert(sizeof(OggVorbis_File) <= OvDecoderBytes, "the decoder state must fit its block");

// Opens name for decoding into vf; handle receives the tracked file, or
// NoValue.  initial and ibytes are bytes already read from the start of the
// file (none: null, 0).  0 on success; a negative libvorbisfile result when
// the file cannot be opened or holds no Vorbis stream (the file is closed
// again and vf holds nothing).
int ov_open_2(int32_t &handle, const char *name, OggVorbis_File *vf, const char *initial, long ibytes);
// Releases the decoder and closes the file.
int ov_clear_2(int32_t handle, OggVorbis_File *vf);

struct OvEncoder;

// VBR quality of the encoder: -0.1 (smallest) to 1.0 (best).
inline constexpr float OvQualityMin = -0.1f;
inline constexpr float OvQualityMax = 1.0f;

// Sets up an encoder for pcm (PCM of 8, 16, 24 or 32 bits, 1 to 255
// channels) at quality (clamped to the range above), then creates the file
// (replacing one of that name) with the stream's headers.  handle receives
// the encoder (a tracked block).  Non-zero on success; on failure nothing is
// left open, and an existing file is not touched when the encoder cannot be
// set up for the format.
int ov_create(OvEncoder *&handle, const char *name, const RixWaveFormat &pcm, float quality);
// Encodes bytes of interleaved samples in the encoder's format (whole
// frames; a partial frame at the end is ignored).  Non-zero on success; 0
// when a page could not be written, after which the encoder writes nothing.
int ov_write(OvEncoder *handle, const void *samples, int64_t bytes);
// Completes the stream (the last page carries the exact sample count),
// closes the file and frees the encoder.  Non-zero when every page was
// written.
int ov_close(OvEncoder *handle);
// Ends an encoder on an error path: the file it was writing is dropped (an
// older file of its name stays as it was).
void ov_abandon(OvEncoder *handle) noexcept;

}  // namespace rix::platform
