// Silicon Graphics images (FileFmtID 13).
//
// The reader takes verbatim and run-length coded files of one, two, three
// or four channels of one or two bytes per sample: one channel gives an
// 8-bit grey image, two channels (grey and alpha) an 8-bit grey image
// without the alpha, three channels 24 bits and four 32 bits with the alpha
// in the fourth byte; samples of two bytes are read with their high byte.
// Line tables, line lengths and run-length data that do not fit the file
// are refused with (7, 4) "Image header invalid.", (7, 9) "Image data
// corrupted." or (7, 3) "Cannot decompress image data.".
//
// The writer writes three channels of one byte, verbatim or run-length
// coded as the module's switch says.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"

namespace rix {

// The module's switch, set from the save options when an output file is
// prepared: SGICompress, run-length coded output; starts on.
struct SgiModule {
    int32_t Compress = -1;
};
extern SgiModule SgiState;

// What SGIOpen_ learns of the file beyond the staging record.
struct SGILayout {
    int32_t Storage;      // 0 verbatim, 1 run-length coded
    int32_t SampleBytes;  // bytes per channel sample
    int32_t Dimension;
    int32_t Channels;  // 0 for an unknown dimension
    int32_t ColourMap;
};

// Opens the file and reads its 512-byte header into imgf (and layout); the
// file stays open in imgf.Handle.  imgf's size is that of the image the
// reader delivers.  (7, 2) for a file without the magic number 474.
void SGIOpen_(ImgFile &imgf, const std::string &name, SGILayout *layout = nullptr);
void SGIInfo(const std::string &name, FmtInfo &info);
void SGILoad(const std::string &name, Qimg *img);
void SGISave(const std::string &name, Qimg *img);
void SGIHandOver_(const FmtHandOver &options);

// Decodes one run-length coded line of size bytes into width samples at
// dst, the high byte of each sample of sampleBytes (1 or 2).  (7, 3) for a
// line that ends before it is full or whose packets pass its end.
void SGIUnpackLine_(const uint8_t *src, int64_t size, uint8_t *dst, int32_t width, int32_t sampleBytes);
// Encodes a line of width bytes into out (room for 2 x width + 2 bytes)
// and returns the bytes written, the closing zero included.
int64_t SGIPackLine_(const uint8_t *line, int32_t width, uint8_t *out);
// The magic number and a known storage, sample size and dimension.
bool SGIProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor SgiFormat{
    .Id = fidSGI,
    .Read = {6, ffStill | ffVideo, ".rgb.rgba.bw.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    .Write = {11, ffStill | ffVideo, ".rgb.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Info = SGIInfo,
    .Load = SGILoad,
    .Save = SGISave,
    .HandOver = SGIHandOver_,
    .Probe = SGIProbe_,
    .Branch = SaveBranch::SGI,
    .HasOptions = true,
};

}  // namespace rix
