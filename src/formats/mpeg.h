// The MPEG module (FileFmtID 11: MPEG-1 and MPEG-2 video and system
// streams, and on the read side MPEG audio files of layers I, II and III;
// FileFmtID 18: the MPEG audio layer II writer, served by the same module).
//
// All coding is done by the five MPEG libraries (platform/mpeg/): the video
// decoder and encoder, the audio decoder and encoder and the multiplexer.
// The module owns what lies around them: describing a file (with a one-entry
// cache, since describing means reading the whole file), random access to
// frames and samples, the three frames the video encoder pulls its frames
// from, the frame and sample rates MPEG allows, the encoders' parameters,
// the temporary files and the final multiplexing of a video stream and a
// sound stream into one system stream.
//
// Written files: the stream saved first goes straight to the output name,
// the other to a temporary file; at close a file with both becomes a system
// stream (MPEG-1 system stream, or MPEG-2 program stream with MPEG-2 video).
// A file with only video is a video elementary stream, one with only sound
// an MPEG audio layer II file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "platform/mpeg/audio_decoder.h"
#include "platform/mpeg/audio_encoder.h"
#include "platform/mpeg/video_decoder.h"
#include "platform/mpeg/video_encoder.h"
#include "rix.h"

namespace rix {

inline constexpr int32_t MpgRingSlots = 3;

// One frame the video encoder may still ask for.
struct MpgRingSlot {
    int32_t Key;  // 0-based frame number; -1 when empty
    Qimg Img;
};

// The record of one open file (the movie layer's sub-record), cleared when
// opened or created and again when closed.  Flags are 0 or -1.
struct MpgFile {
    // The video decoder keeps its state here: the record's address is its
    // handle.
    platform::mpegvdec::MPEGStream DecHandle;
    platform::mpegvenc::MPEGEncHandle EncHandle;
    int32_t Width, Height;
    int32_t BytesPP, Bits;  // 3 and 24: frames are always 24-bit
    int32_t Frames;         // read: in the file; write: as announced at create
    int32_t Current;        // read: the frame last decoded; write: frames saved
    int32_t Submitted;      // write: frames handed to the encoder
    double FrameRate;
    int32_t RateCode;  // write: frame-rate code 0..8
    int32_t MpegType;  // 1 MPEG-1, 2 MPEG-2
    int32_t HasVideo, HasAudio;
    int32_t Writing;
    int32_t VideoOpen, AudioOpen;
    int32_t VideoCreated, AudioCreated;
    FFText OutName;
    FFText VideoName;  // the file holding the video stream (read: the file itself)
    FFText AudioName;
    platform::mpegadec::MPAState AudioDec;
    int32_t SampleBytes;  // bytes per PCM sample frame
    int32_t AudioFrames;
    int32_t SamplesPerFrame;
    int32_t AudioFrame;  // the audio frame the decoder was last positioned to
    platform::mpegaenc::MPAState AudioEnc;
    int32_t SoundPos;  // read: sample position after the last transfer; write: samples written
    RixWaveFormat PCM;
    MpgRingSlot Ring[MpgRingSlots];
    int32_t RingHit;    // the slot the encoder fetched last (3: its last request was not found)
    int32_t RingCount;  // slots in use
    // A frame load failed: the decoder's place is not known, the next load
    // positions it again.
    bool Resync;
};

// The process-wide settings of the writer.
struct MpgSettings {
    int32_t OutputType;  // 1 MPEG-1, 2 MPEG-2
    bool Mpeg2;          // the MPEG-2 switch
    double DataRate;     // video bits per second
};
const MpgSettings &MpgGetSettings();

void MpgInfo(const std::string &name, FmtInfo &info);
void MpgOpen(MpgFile *mf, const std::string &name);
// Frame n 1-based, 0 the next; mode bit 0: continue.
void MpgImgLoad(MpgFile *mf, Qimg *img, int32_t n, int32_t mode);
void MpgSndLoad(MpgFile *mf, SndBuf *snd, int32_t start, int32_t mode, int32_t count);
void MpgSndSeek(MpgFile *mf, int32_t pos);
// rate comes back as the frame rate the file gets.
void MpgCreate(MpgFile *mf, const std::string &name, double &rate, int32_t frames);
void MpgImgSave(MpgFile *mf, Qimg *img);
void MpgSndSave(MpgFile *mf, SndBuf *snd);
void MpgClose(MpgFile *mf);
// The cache entry describes this very file (same name, size and last write).
bool isMPEGCached(const std::string &name);

// Writes one system stream out of the two stream files and puts it in place
// of out (which may itself be one of them).
void MpgMultiPlex(const std::string &out, const std::string &video, const std::string &audio, bool deleteInputs,
                  bool mpeg2);

void MpgSetType(int32_t type);
// The switch of RixEnableMPEG2: MPEG-2 output allowed; stays on until unload.
void MpgEnableMPEG2(bool on);
// Sets the data rate to kbits x 1024 bits per second (clamped to
// 0..104,857,200) unless kbits is NoValue; returns the rate in kilobits per
// second, rounded.
int32_t MpgSetDataRate(int32_t kbits);

// The smallest frame-rate code 1..8 whose rate is at or above rate (8 above
// 60000/1001, 0 for a rate of 0 or less).
int32_t MpgRateCode(double rate);
// The table rate of MpgRateCode(rate): rates are rounded up to the next
// allowed one (25 stays 25, 26 gives 30000/1001, 100 gives 60).
double MpgFrameRate(double rate);
// The sample rate MPEG audio is written at: 32000, 44100 or 48000.
int32_t MpgSndRate(int32_t rate);
// MPEG-2 (codec 2) for an output named ".m2v" while MPEG-2 is enabled, else
// NoValue.
int32_t MpgCodecForName_(std::string_view name);

// Internal.
// The libraries' error hook: their message becomes error (1, text).
void error_handler_(const char *text);
// The video encoder's frame supply: the pixels of frame key from the ring of
// the file being written, (12, 4) when no slot holds it.
void GetImgPtr_(int32_t key, uint8_t **out);
// folder + prefix + thread id + the prefix's counter + ".$$$".
std::string MpgTempName_(const std::string &folder, int32_t prefix);
enum : int32_t { mpgTempVideo = 0, mpgTempAudio = 1, mpgTempMplex = 2 };
void MpgHandOver_(const FmtHandOver &options);
// A pack header, a sequence header, an ID3 tag or an MPEG audio frame header.
bool MpgProbe_(std::span<const uint8_t> head);

extern const MovieModule MpgMovieModule;

inline constexpr FormatDescriptor MpgFormat{
    .Id = fidMPG,
    .Read = {14, ffMovie | ffVideo | ffAudio, ".mpg.mpeg.m1v.m2v.mpe", "MPEG", "Moving Pictures Experts Group",
             "MPEG, Moving Pictures Experts Group"},
    .Read2 = {18, ffSound | ffAudio, ".mp3.mpa.mp2", "MPA", "MPEG Audio Layer I/II/III",
              "MP3/MPA, MPEG Audio Layer I/II/III"},
    .Write = {9, ffMovie | ffVideo | ffAudio, ".mpg.mpeg.m1v.m2v", "MPEG", "Moving Pictures Experts Group",
              "MPEG, Moving Pictures Experts Group"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Kind = FmtKind::Movie,
    .Movie = &MpgMovieModule,
    .HandOver = MpgHandOver_,
    .Probe = MpgProbe_,
    .Branch = SaveBranch::MPEG,
    .HasOptions = true,
    .OutFrameRate = MpgFrameRate,
    .OutSndRate = MpgSndRate,
    .CodecForName = MpgCodecForName_,
};

// MPEG audio layer II files are written by the MPEG module; they have no
// read row of their own (they read as 11).
inline constexpr FormatDescriptor Mp2Format{
    .Id = fidMP2,
    .Write = {16, ffSound | ffAudio, ".mp2", "MPA", "MPEG Audio Layer II", "MP2, MPEG Audio Layer II"},
    .Depths = FmtNoImages,
    .Kind = FmtKind::Movie,
    .Movie = &MpgMovieModule,
    .OutSndRate = MpgSndRate,
};

}  // namespace rix
