// WAV files (FileFmtID 12): RIFF "WAVE" sound files.  Reading takes any
// wave format the audio compression manager decodes and delivers PCM;
// writing produces PCM files.  Files go through the multimedia file services
// (platform/mmio.h), which handle the RIFF chunks.
//
// Written layout: "RIFF" <size> "WAVE", "fmt " of 18 bytes (the sound's
// wave format, extra size 0), "data" with the samples from offset 46; the
// sizes are filled in at close.  Files read may hold other chunks in any
// order; a chunk of odd size is followed by a pad byte.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "platform/mmio.h"
#include "rix.h"
#include "sound/wave_conv.h"

namespace rix {

inline constexpr int64_t WavDataOffset = 46;

// The WAV record of an open file (the movie layer's sub-record), zeroed when
// opened or created.
struct WavFile {
    platform::HMMIO Handle;
    platform::MMCKINFO DataChunk;  // cksize: data bytes present; dwDataOffset: where they start
    SndStream sl;                  // InFormat as stored, the PCM out format, converted samples
    int64_t SndPos;                // reading: next PCM frame; writing: frames written
    int64_t PcmTotal;              // PCM frames the file decodes to
    int64_t DataSize;              // writing: data bytes written
    bool Writing;                  // created by WAVCreate
    bool Started;                  // WAVSave has positioned the data
    bool Readable;                 // the stored format can be decoded
    bool ConvPending;              // conv must be opened before the next read
    bool ConvOpen;
    WaveConv Conv;
};

void WAVOpen(WavFile *wf, const std::string &name);
void WAVInfo(const std::string &name, FmtInfo &info);
// flags bit 0: continue from the sound position without seeking.
void WAVLoad(WavFile *wf, SndBuf *snd, int32_t start, int32_t flags, int32_t count);
void WAVSeek(WavFile *wf, int32_t position);
void WAVCreate(WavFile *wf, const std::string &name);
void WAVSave(WavFile *wf, SndBuf *snd);
void WAVClose(WavFile *wf);

// Internal.
void WAVLoad_(void *context, uint8_t *&buffer, int32_t wanted, int32_t &bytes, int32_t &units);
[[noreturn]] void WAVAbort_(WavFile *wf, int32_t location);
// Finds a chunk from the current position up to the end of parent: flags
// MMIO_FINDCHUNK (by identifier), MMIO_FINDRIFF / MMIO_FINDLIST (by type);
// without a flag the next chunk.  0 when found, else the descend result.
platform::MMRESULT FindChunkAndKeepExtras_(platform::HMMIO h, platform::MMCKINFO *chunk,
                                           const platform::MMCKINFO *parent, uint32_t flags);
// Passes over the data of a chunk that is not the one looked for.
void ReadIntoExtra_(platform::HMMIO h, const platform::MMCKINFO *chunk, const platform::MMCKINFO *parent);
// "RIFF", a size, "WAVE".
bool WAVProbe_(std::span<const uint8_t> head);

extern const MovieModule WavMovieModule;

inline constexpr FmtCodec WavCodecs[] = {{.Name = "PCM, uncompressed"}};

inline constexpr FormatDescriptor WavFormat{
    .Id = fidWAV,
    .Read = {11, ffSound | ffAudio, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    .Write = {10, ffSound | ffAudio, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    .Depths = FmtNoImages,
    .Kind = FmtKind::Movie,
    .Movie = &WavMovieModule,
    .Probe = WAVProbe_,
    .Codecs = {.Count = 1, .List = WavCodecs, .EveryIndex = true},
};

}  // namespace rix
