// GIF images and animations (read only) (FileFmtID 4): files of version 87a
// and 89a are read as 8-bit movies of the logical screen's size, one frame
// per image, each composed onto the screen as the frame's position, its
// transparent colour and the disposal method of the frame before say.  A
// still load looks at the first image only (quick mode).
//
// Frames keep 8 bits: when a frame brings a colour table of its own and the
// screen still shows pixels of other colours, the screen's palette takes
// the frame's entries where the frame uses them and keeps the colours still
// shown in the entries left over, so that every frame shows what the file
// describes while fewer than 257 colours are on the screen at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/movie_module.h"
#include "rix.h"

namespace rix {

inline constexpr int32_t GifMaxFrames = 65536;
inline constexpr int32_t GifLzwCodes = 4096;

// Where one image of the file lies, and its graphic control extension.
struct GifFramePos {
    int64_t Pos;          // the image separator
    uint32_t Length;      // bytes from the separator to the end of the image data
    uint8_t Control;      // packed fields of the control extension (disposal, transparency)
    uint8_t Transparent;  // the transparent index when Control bit 0 is set
    uint16_t Delay;       // hundredths of a second
};

// The LZW string table of one frame: where each code's string was written
// in the output and how long it is.
struct GifLzwTable {
    uint32_t Offset[GifLzwCodes];
    uint16_t Length[GifLzwCodes];
};

// The GIF record of an open file (the movie layer's sub-record), zeroed at
// open.
struct GifFile {
    int32_t Width, Height;  // the logical screen: every frame has this size
    int32_t BytesPP, Bpp;   // 1 and 8
    int32_t Frames;
    int32_t Current;  // frames decoded: the image holds frame Current
    double FrameRate;
    int64_t FileSize;
    int32_t Background;                                // the background index, -1 without a global colour table
    int32_t DispLeft, DispTop, DispWidth, DispHeight;  // the last frame's rectangle, clipped
    uint8_t *PrevImg;                                  // the screen under that rectangle before the frame (disposal 3)
    uint8_t PrevPal[768];                              // the screen's palette when PrevImg was taken
    int32_t Disposal;                                  // the disposal method of the last frame drawn
    bool PalChanged, Local;
    bool Sprites;  // frames after the first depend on the frames before
    bool Quick;
    int32_t GlobalCount;     // entries of the global colour table, 0 without one
    uint8_t GlobalPal[768];  // blue, green, red
    int32_t Handle;
    GifFramePos *ImgFPos;  // one entry per frame (tracked block)
    GifLzwTable Lzw;
};

// quick: look at the first image only.
void GIFOpen(GifFile *gf, const std::string &name, bool quick);
// full: count all images (else the first image only).
void GIFInfo(const std::string &name, FmtInfo &info, bool full);
// n is 1-based (0 = the next frame); flags bit 0: img holds the frame last
// loaded.  Frames are composed onto img, which must hold the frame before
// when the next frame is asked for.
void GIFLoad(GifFile *gf, Qimg *img, int32_t n, int32_t flags);
void GIFLoadNext(GifFile *gf, Qimg *img);
void GIFClose(GifFile *gf);

// The LZW decoder: codes of the data (the sub-blocks' bytes joined, after
// the minimum code size byte) into at most capacity pixels of out, which has
// 8 bytes of room beyond capacity.  Returns the pixels written, or -1 for a
// code beyond the table or a code size the format does not have.  The data
// ending early ends the output.
int64_t GIFLzwDecode_(std::span<const uint8_t> data, int32_t minCodeSize, uint8_t *out, int64_t capacity,
                      GifLzwTable &table);
// The row of the screen that the n-th coded row of an interlaced image of
// height rows shows (the four passes of the format).
int32_t GIFunInterlace_(int32_t n, int32_t height);
// Full scans of files since load (the scan cache spares the others).
int64_t GIFScanCount_();
// "GIF87a" or "GIF89a".
bool GIFProbe_(std::span<const uint8_t> head);

extern const MovieModule GifMovieModule;

inline constexpr FmtCodec GifCodecs[] = {{.Name = "Variable-Length-Code LZW (Lempel-Ziv & Welch)"}};

inline constexpr FormatDescriptor GifFormat{
    .Id = fidGIF,
    .Read = {2, ffStill | ffMovie | ffVideo, ".gif.giff", "GIF", "Graphics Interchange Format",
             "GIF, Graphics Interchange Format"},
    .Kind = FmtKind::MovieWhenMany,
    .DeltaFrames = true,
    .QuickStill = true,
    .Movie = &GifMovieModule,
    .Probe = GIFProbe_,
    .Codecs = {.Count = 1, .List = GifCodecs, .EveryIndex = true},
};

}  // namespace rix
