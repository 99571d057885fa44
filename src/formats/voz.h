// VOZ movies (FileFmtID 7), the library's own format: frames of 8-, 16- or
// 24-bit pixels stored losslessly, each coded by one of the two image coders
// of voz_codec.h, optionally as the difference from the frame before, with
// key frames at a fixed interval, an 8-bit palette wherever it changes, and
// PCM sound in a chain of blocks.
//
// Layout (little-endian, integers 32-bit):
//   0     header, 64 bytes: "VOZ" 0x1A, header size 64, version 97, width,
//         height, bytes per pixel, flags (bit 0 FAST, bit 1 predicted),
//         frames, key rate, frame rate (double), audio flags (bits 0-1:
//         1 = 8-bit, 3 = 16-bit samples; bit 2 stereo), sample rate, first
//         sound block, small frames, total sample frames
//   64    block table: 256 offsets of index blocks, one per 256 frames
//   1088  index block 0: 256 entries {offset, first-read size, flags}
//   then  frame records, further index blocks and sound blocks, each found
//         through an offset stored elsewhere.
// A frame record is a frame header {1, 16, chunks, length}, an optional
// palette chunk {2, 16, 256, 0} with 768 bytes of red, green, blue, and an
// image chunk {4, 16, strips, strips within the first read} with its strip
// table ({5, 20, stored size, rows, compressed} each) and the strips' data.
// A sound block is {3, 16, next block, sample frames} and the samples.
//
// The header area is reserved when a file is created, so that sound written
// before the first frame, and files of sound alone, have their place.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "rix.h"

namespace rix {

inline constexpr int32_t VozHeaderBytes = 64;
inline constexpr int32_t VozVersion = 97;
inline constexpr int32_t VozBlocks = 256;        // index blocks, so 65536 frames at most
inline constexpr int32_t VozBlockEntries = 256;  // frames per index block
inline constexpr int32_t VozEntryBytes = 12;
inline constexpr int32_t VozBlockTableBytes = VozBlocks * 4;
inline constexpr int32_t VozIndexBytes = VozBlockEntries * VozEntryBytes;
inline constexpr int32_t VozFirstIndex = VozHeaderBytes + VozBlockTableBytes;  // 1088
inline constexpr int64_t VozMaxFrames = int64_t{VozBlocks} * VozBlockEntries;

// Flags of the header.
enum : int32_t { vozFast = 1, vozPredicted = 2 };
// Audio flags.
enum : int32_t { vozAudio8 = 1, vozAudio16 = 3, vozAudioBits = 3, vozStereo = 4 };
// EntryFlags of an index entry.
enum : int32_t { vozEntryPalette = 1 };

struct VozHeader {
    uint8_t Magic[4];
    int32_t HeaderSize;
    int32_t Version;
    int32_t Width;
    int32_t Height;
    int32_t BytesPP;
    int32_t Flags;
    int32_t Frames;
    int32_t KeyRate;
    double FrameRate;
    int32_t AudioFlags;
    int32_t SampleRate;
    int32_t FirstAudio;
    int32_t SmallFrames;
    int32_t TotalSamples;
};

struct VozIndexEntry {
    int32_t Offset;
    int32_t Size;  // FirstRead: the bytes read at Offset in the first read of the frame
    int32_t EntryFlags;
};

// The VOZ record of an open file (the movie layer's sub-record), zeroed when
// opened or created.
struct VozFile {
    VozHeader Header;
    uint32_t BlockTable[VozBlocks];
    VozIndexEntry Index[VozBlockEntries];  // the index block CurBlock
    int32_t CurBlock;
    int32_t Handle;
    int64_t FrameBytes;
    int32_t Current;           // reading: frames decoded (the image holds frame Current); writing: frames written
    int64_t FileSize;          // when opened
    uint8_t LastPalette[768];  // of the last palette chunk written, red, green, blue
    uint8_t *PrevImg;          // writing: the coder input of the previous frame
    uint8_t *PredictImg;       // the predicted pixels of the current frame
    bool Predict;
    bool Writing;
    bool PalChanged;    // the last load changed the image's palette
    bool Started;       // the first frame has set the picture format
    int32_t Codec;      // writing: the coder setting taken at creation
    uint8_t *AudioBuf;  // the samples of the sound block read last
    int64_t AudioBufSize, AudioBufPos;
    int64_t NextAudio;   // the next sound block (writing: the last block written)
    int64_t AudioCount;  // sample frames up to the end of the block located last
    int64_t SoundPos;    // where a sequential read continues; writing: TotalSamples
    RixWaveFormat WaveFmt;
};

void VOZOpen(VozFile *hf, const std::string &name);
void VOZInfo(const std::string &name, FmtInfo &info);
// Frame n, 1-based (0: the next); flags bit 0: img still holds frame Current.
void VOZImgLoad(VozFile *hf, Qimg *img, int32_t n, int32_t flags);
// Decodes frame Current + 1 over the contents of img.
void VOZImgLoadNext(VozFile *hf, Qimg *img);
// The last key frame at or before frame n - 1 (1 when KeyRate is 0).
int32_t VOZNearestKeyFrame(const VozFile *hf, int32_t n, int32_t direction);
// Applies the palette in force for frame last (looking back to frame first)
// to palette (blue, green, red); false when none is found.
bool VOZGetPal(VozFile *hf, uint8_t *palette, int32_t first, int32_t last);
// Makes the index block of frame n current.
void VOZUpdateVP_(VozFile *hf, int32_t n);
// count sample frames from sample position start; flags bit 0 permits
// continuing from SoundPos without seeking.
void VOZSndLoad(VozFile *hf, SndBuf *snd, int32_t start, int32_t flags, int32_t count);
void VOZSndSeek(VozFile *hf, int32_t position);
void VOZCreate(VozFile *hf, const std::string &name, double frameRate);
void VOZImgSave(VozFile *hf, Qimg *img);
void VOZSndSave(VozFile *hf, SndBuf *snd);
void VOZClose(VozFile *hf);

// The module settings a file takes when it is created.  VOZSetCodec: 0 BEST,
// 1 FAST (initially 1), other values leave it; VOZSetKeyRate: clamped to
// 0..2147483647 (initially 25), NoValue leaves it.  Both return the setting
// in force.
int32_t VOZSetCodec(int32_t value);
int32_t VOZSetKeyRate(int32_t value);
// Restores the settings of a freshly loaded library.
void VOZResetSettings_();

// Content test: the magic.
bool VOZProbe_(std::span<const uint8_t> head);
void VOZHandOver_(const FmtHandOver &options);

extern const MovieModule VozMovieModule;

inline constexpr FormatDescriptor VozFormat{
    .Id = fidVOZ,
    .Read = {1, ffMovie | ffVideo | ffAudio, ".voz", "VOZ", "High quality Audio Video",
             "VOZ, High quality Audio Video"},
    .Write = {4, ffMovie | ffVideo | ffAudio, ".voz", "VOZ", "High quality Audio Video",
              "VOZ, High quality Audio Video"},
    .Depths = FmtDepths{8, 16, 16, 24, 24, 24},
    .Kind = FmtKind::Movie,
    .DeltaFrames = true,
    .Movie = &VozMovieModule,
    .HandOver = VOZHandOver_,
    .Probe = VOZProbe_,
    .Branch = SaveBranch::VOZ,
    .HasOptions = true,
};

}  // namespace rix
