// AVI movies (FileFmtID 6), read and written through the AVI file services
// of the platform (platform/vfw) with its video compressors (avi_codec.h)
// and, for sound, the audio compression manager.  Video the services cannot
// deliver (DV, or a stream without a decompressor) is read through the DV
// reader library (platform/dvreader).
//
// Written layout: the video stream (type "vids", the compressor's code as
// handler, rate = frame rate x 10000 over 10000), the sound stream (type
// "auds", PCM or the sound's own format, interleaved every Interleave
// frames), and, written once before the first frame, the custom "INFO"
// list: one 264-byte entry per key (identifier, size 256, 256 bytes of text
// ending in zeros).  Frames are written bottom row first, each row padded
// with zero bytes to a multiple of 4.
#pragma once

#include <cstdint>
#include <string>

#include "formats/avi_codec.h"
#include "formats/format.h"
#include "formats/movie_module.h"
#include "platform/dvreader/dvreader.h"
#include "platform/vfw/vfw.h"
#include "rix.h"
#include "sound/wave_conv.h"

namespace rix {

// A video format: the 40-byte header and 256 colour entries.
inline constexpr int32_t AviVideoFormatBytes = 1064;
inline constexpr int32_t AviCustomEntryBytes = 264;
inline constexpr int32_t AviCustomTextBytes = 256;

struct AviCustomInfo {
    int32_t total;    // bytes of the entries
    uint8_t *buffer;  // "INFO" and the entries (tracked)
};

// The AVI record of an open file (the movie layer's sub-record), zeroed when
// opened or created.
struct AviFile {
    bool ReaderFlag;  // the video is read through the DV reader
    platform::PAVIFILE File;
    platform::PAVISTREAM VideoStream;     // writing: the compressing stream
    platform::PAVISTREAM RawVideoStream;  // writing: the stream in the file
    platform::PGETFRAME FrameGetter;
    platform::DvHandle Reader;
    platform::PAVISTREAM AudioStream;
    int32_t Width, Height, BytesPP, BitsPP;  // a depth of 16 is taken as 15
    int32_t CurFrame;                        // index (from 0) of the next frame to load or write
    int32_t Frames;
    int64_t FileSize;
    int32_t MaxBytesPerSec;
    double FrameRate;
    platform::AVISTREAMINFO VideoInfo, AudioInfo;
    uint8_t *videoFormat;  // the stored video format (tracked)
    int32_t VideoFormatSize;
    int32_t Interleave;
    bool Writing;
    bool PalChanged;   // the last frame load is the one to deliver a palette
    SndStream sl;      // InFormat as stored, PCM out format, converted samples, raw read and total, ratio
    int64_t SndPos;    // sound position (PCM frames)
    int64_t PcmTotal;  // PCM frames the stream decodes to
    AviCodecRec Compressor;
    AviCustomInfo customInfo;
    WaveConv Conv;
    bool ConvPending;  // Conv must be opened before the next read
    bool ConvOpen;
    bool Failed;               // writing: a write failed; the file is not completed
    uint8_t LastPalette[768];  // writing 8-bit frames: the palette in force
    uint8_t *imgFlipped;       // writing: one frame, bottom row first (tracked)
    ErrorCode Fallback;        // writing: why the compressor asked for could not be used
};

void AviOpen(AviFile *af, const std::string &name);
void AviInfo(const std::string &name, FmtInfo &info);
// n 1-based (0 = the next frame); flags bit 0: img holds the frame last loaded.
void AviImgLoad(AviFile *af, Qimg *img, int32_t n, int32_t flags);
void AviSndSeek(AviFile *af, int32_t position);
void AviSndLoad(AviFile *af, SndBuf *snd, int32_t start, int32_t flags, int32_t count);
void AviCreate(AviFile *af, const std::string &name, int32_t interleave, double frameRate);
void AviImgSave(AviFile *af, Qimg *img);
void AviSndSave(AviFile *af, SndBuf *snd);
void AviClose(AviFile *af);

void AviSetCustomInfo(AviFile *af, int32_t key, const std::string &value);
void AviWriteCustomInfo(AviFile *af);
void AviGetCustomInfo(AviFile *af, int32_t key, std::string &value);

std::string AVIGetVideoName(int32_t fcc);
std::string AVIGetAudioName(uint32_t tag);
bool AVIChk4FullFrames_(int32_t fcc);
bool AVIChk4MRLE_(int32_t fcc);
bool AVIChk4Video1_(int32_t fcc);
// A 40-byte header (planes 1, no compression, image size of padded rows)
// followed, for 8 bits with a palette, by 256 entries of blue, green, red,
// 0 with a used-colour count of 256.  header holds AviVideoFormatBytes.
void FillBitmapInfo_(uint8_t *header, int32_t width, int32_t height, const uint8_t *palette, int32_t bits);

// Internal.
void AviSndLoad_(void *context, uint8_t *&buffer, int32_t wanted, int32_t &bytes, int32_t &units);
void AVIIgnoreAudio_(AviFile *af);
// "RIFF", a size, "AVI ".
bool AVIProbe_(std::span<const uint8_t> head);
void AviHandOver_(const FmtHandOver &options);
// Open AVI records.
int32_t AviOpenCount();

extern const MovieModule AviMovieModule;

inline constexpr FormatDescriptor AviFormat{
    .Id = fidAVI,
    .Read = {10, ffMovie | ffVideo | ffAudio, ".avi", "AVI", "Windows Audio Video Interleaved",
             "AVI, Windows Audio Video Interleaved"},
    .Write = {1, ffMovie | ffVideo | ffAudio, ".avi", "AVI", "Windows Audio Video Interleaved",
              "AVI, Windows Audio Video Interleaved"},
    .Depths = FmtDepths{8, 15, 24, 24, 24, 24},
    .Kind = FmtKind::Movie,
    .Movie = &AviMovieModule,
    .HandOver = AviHandOver_,
    .Probe = AVIProbe_,
    .Branch = SaveBranch::AVI,
    .HasOptions = true,
};

}  // namespace rix
