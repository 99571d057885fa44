// Autodesk FLIC movies (FileFmtID 5): 8-bit palette frames, read frame by
// frame from FLI (0xAF11) and FLC (0xAF12) files and written as FLI for
// 320 x 200 frames and FLC otherwise.
//
// Written layout: the 128-byte header, then one frame chunk (0xF1FA) per
// frame: the first with the palette (COLOR_64 in FLI files, COLOR_256 in FLC
// files) and the BYTE_RUN coded image, every later one with the DELTA_FLI
// difference from the frame before (FLI_COPY when the difference would not
// be smaller than the frame), and a palette chunk in any frame whose palette
// differs from the one before.  A closing ring frame leads from the last
// frame back to the first; the header does not count it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "rix.h"

namespace rix {

inline constexpr int32_t FlcHeaderSize = 128;
inline constexpr uint16_t FlcMagicFli = 0xAF11;
inline constexpr uint16_t FlcMagicFlc = 0xAF12;
inline constexpr uint16_t FlcFrameType = 0xF1FA;

// Subchunk types of a frame.
enum : uint16_t {
    flcColor256 = 4,
    flcDeltaFlc = 7,
    flcColor64 = 11,
    flcDeltaFli = 12,
    flcBlack = 13,
    flcByteRun = 15,
    flcFliCopy = 16
};

// The FLIC record of an open file (the movie layer's sub-record), zeroed
// when opened or created.
struct FlcFile {
    // The header fields the module reads and writes.
    uint16_t Magic;
    int32_t Frames;  // reading: frames in the file; writing: frames written
    int32_t Width, Height;
    uint32_t Speed;                 // 1/70 s for FLI files, milliseconds for FLC files
    int64_t Frame2Offset;           // writing: where the second frame starts
    char FileName[FFTextMax + 1];   // writing: the name created, with ".fli" or ".flc"
    char Requested[FFTextMax + 1];  // writing: the name asked for, replaced when the file is complete
    int32_t Handle;
    int64_t FrameBytes;  // width x height
    int64_t FileSize;
    int64_t NextFrame;      // reading: file position of the next chunk
    int32_t FramesDecoded;  // reading: the image holds this frame; writing: frames written
    bool PalChanged;        // reading: the last load applied a palette chunk
    Qimg FirstFrame;        // writing: the first frame, for the ring frame
    uint8_t *PrevImg;       // writing: the pixels of the frame before
    uint8_t PrevPal[768];   // writing: the palette of the frame before
    bool Fli;               // writing: magic 0xAF11
    bool Writing, Started;
    bool Ring;  // writing: the ring frame is being saved
    double FrameRate;
};

void FLCOpen(FlcFile *ff, const std::string &name);
void FLCInfo(const std::string &name, FmtInfo &info);
// n is 1-based (0 = the next frame); flags bit 0: img holds the frame last
// loaded.  Every frame but the first is a difference, so img must hold the
// frame before when the next frame is asked for.
void FLCLoad(FlcFile *ff, Qimg *img, int32_t n, int32_t flags);
void FLCLoadNext(FlcFile *ff, Qimg *img);
void FLCRewind(FlcFile *ff);
void FLCCreate(FlcFile *ff, const std::string &name, double rate);
void FLCSave(FlcFile *ff, Qimg *img);
void FLCClose(FlcFile *ff);

// The coders of one frame into out (room for the frame bytes and a row
// more): the number of bytes written, or -1 when the code would not be
// smaller than 95 % of the frame (the frame is then stored with FLI_COPY).
int64_t FLCCmpsRLE_(const uint8_t *pixels, int32_t width, int32_t height, uint8_t *out);
int64_t FLICmpsDiff_(const uint8_t *pixels, const uint8_t *prev, int32_t width, int32_t height, uint8_t *out);
// Decodes one image chunk's data onto the frame; false for damaged data.
bool FLCunCmps_(uint16_t type, std::span<const uint8_t> data, uint8_t *pixels, int32_t width, int32_t height);
// Applies a palette chunk's packets to a palette of blue, green, red.
bool FLCGetPal_(uint16_t type, std::span<const uint8_t> data, uint8_t *palette);
// Magic 0xAF11 or 0xAF12 at offset 4.
bool FLCProbe_(std::span<const uint8_t> head);

extern const MovieModule FlcMovieModule;

inline constexpr FmtCodec FlcCodecs[] = {{.Name = "RLE + pixel difference from previous frame"}};

inline constexpr FormatDescriptor FlcFormat{
    .Id = fidFLC,
    .Read = {4, ffMovie | ffVideo, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    .Write = {3, ffMovie | ffVideo, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    .Depths = FmtDepths{8, 8, 8, 8, 8, 8},
    .Kind = FmtKind::Movie,
    .DeltaFrames = true,
    .Movie = &FlcMovieModule,
    .Probe = FLCProbe_,
    .Branch = SaveBranch::FLIC,
    .Codecs = {.Count = 1, .List = FlcCodecs, .EveryIndex = true},
};

}  // namespace rix
