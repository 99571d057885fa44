// Ogg Vorbis sound (FileFmtID 19): sound-only Ogg Vorbis files, decoded and
// encoded by the Ogg Vorbis library (platform/vorbis/vorbis.h).
//
// Reading delivers 16-bit signed PCM in the channel count and rate of the
// first logical stream.  A file of several streams one after another (a
// chained file) reads as one sound; a later stream of another rate or
// channel count is converted to the first one's format.  Positions are
// sample frames of that format.
//
// Writing encodes in VBR mode at the quality the save options hand over
// (percent, default 40, that is Vorbis quality 0.4).  Nothing is written
// before the first sound: that save replaces any file of the name, and sets
// the stream's format; later sounds of another format are converted to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "platform/vorbis/vorbis.h"
#include "rix.h"
#include "sound/wave_conv.h"

namespace rix {

// The quality of files created from now on, in percent (-10 .. 100): set by
// the save options' hand-over, read by OggCreate.
struct OggSwitches {
    std::atomic<int32_t> Quality{40};
};
extern OggSwitches OggSw;
inline constexpr int32_t OggQualityDefault = 40;

// The Ogg record of an open file (the movie layer's sub-record), cleared when
// opened or created and again when closed.
struct OggFile {
    OggVorbis_File *vf;        // reading: the decoder state, a tracked block
    platform::OvEncoder *Enc;  // writing: the encoder, once created
    int32_t FileHandle;        // reading: the tracked file of the decoder
    int64_t Total;             // reading: sample frames of the whole file, in PCM
    int64_t SoundPos;          // reading: the frame the decoder stands at; writing: frames written
    int32_t Section;           // reading: the logical stream ov_read reports
    bool Writing;              // opened by OggCreate
    bool Created;              // writing: the encoder and the file exist
    bool Mixed;                // reading: a later stream has another rate or channel count
    RixWaveFormat PCM;         // delivered (reading) or given by the first sound (writing)
    FFText Name;
    int32_t Quality;  // writing: percent, taken from OggSw at create
    // Reading a stream of another format than PCM: its conversion, and the
    // converted frames not yet delivered.
    WaveConv Conv;
    bool ConvOpen;
    int32_t ConvLink;          // the stream the conversion was opened for
    RixWaveFormat LinkFormat;  // that stream's 16-bit format
    uint8_t *Scratch;          // a file with such streams: what ov_read decodes (tracked)
    uint8_t *Pending;          // tracked
    int32_t PendingSize;       // bytes converted into Pending
    int32_t PendingPos;        // bytes of them delivered
};

void OggOpen(OggFile *of, const std::string &name);
void OggInfo(const std::string &name, FmtInfo &info);
// Positions the decoder at frame pos (cut to 0 .. Total); false, with
// SoundPos unchanged, when the decoder cannot seek there.
bool OggSeek(OggFile *of, int64_t pos);
// mode bit 0: continue from SoundPos without seeking when start equals it.
void OggLoad(OggFile *of, SndBuf *snd, int32_t start, int32_t mode, int32_t count);
void OggCreate(OggFile *of, const std::string &name);
void OggSave(OggFile *of, SndBuf *snd);
void OggClose(OggFile *of);

// Internal.
// Takes the prepared quality of the save options (percent; NoValue keeps the
// switch) for files created afterwards.
void OggHandOver_(const FmtHandOver &options);
// "OggS" with a Vorbis identification header in the first packet.
bool OggProbe_(std::span<const uint8_t> head);

extern const MovieModule OggMovieModule;

inline constexpr FormatDescriptor OggFormat{
    .Id = fidOGG,
    .Read = {19, ffSound | ffAudio, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
    .Write = {17, ffSound | ffAudio, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
    .Depths = FmtNoImages,
    .Kind = FmtKind::Movie,
    .Movie = &OggMovieModule,
    .HandOver = OggHandOver_,
    .Probe = OggProbe_,
    .Branch = SaveBranch::OGG,
};

}  // namespace rix
