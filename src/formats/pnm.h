// Portable pixmap family images (FileFmtID 15).
//
// The reader takes bitmaps (P1, P4), grey maps (P2, P5) and pixmaps (P3, P6)
// in their ASCII and binary forms, with comments, of 4 to 4096 pixels each
// way.  Bitmaps give 8-bit images (0 white, 1 black), grey maps 8-bit images
// with a grey palette, pixmaps 24-bit images.  Maximum values up to 255 are
// widened by a shift (15 gives samples times 16, 100 times 2); above 255 the
// samples are two bytes, most significant first, reduced to 8 bits (sample
// x 255 / maximum, rounded); samples above the maximum value count as it.
// Headers and data that do not fit the file are refused with (7, 4) "Image
// header invalid." or (7, 9) "Image data corrupted.".
//
// The writer writes pixmaps, binary (P6) or ASCII (P3, one value a line) as
// the module's switch says.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/format.h"
#include "formats/row_transfer.h"

namespace rix {

// The module's switch, set from the save options when an output file is
// prepared: PNMAscii, ASCII output; starts off (binary).
struct PnmModule {
    int32_t Ascii = 0;
};
extern PnmModule PnmState;

// What PNMOpen_ learns of the file beyond the staging record.
struct PNMLayout {
    int32_t Kind;      // the digit after "P"
    bool Ascii;        // P1, P2, P3
    int32_t Channels;  // 1 or 3
    int32_t MaxValue;  // 1 for bitmaps
    int32_t Shift;     // maximum values up to 255: samples are shifted left by it
};

// Opens the file and reads its header into imgf (and layout); the file stays
// open in imgf.Handle, DataOffset is where the samples start.  (7, 2) for a
// file that does not start with "P".
void PNMOpen_(ImgFile &imgf, const std::string &name, PNMLayout *layout = nullptr);
void PNMInfo(const std::string &name, FmtInfo &info);
void PNMLoad(const std::string &name, Qimg *img);
void PNMSave(const std::string &name, Qimg *img);
void PNMHandOver_(const FmtHandOver &options);
// "P", a digit 1 to 6 and white space.
bool PNMProbe_(std::span<const uint8_t> head);

inline constexpr FormatDescriptor PnmFormat{
    .Id = fidPNM,
    .Read = {7, ffStill | ffVideo, ".pnm.ppm.pgm", "PNM", "Portable Image", "PNM, Portable Image"},
    .Write = {13, ffStill | ffVideo, ".ppm.pnm", "PPM", "Portable PixelMap", "PPM, Portable PixelMap"},
    .Depths = FmtDepths{24, 24, 24, 24, 24, 24},
    .Info = PNMInfo,
    .Load = PNMLoad,
    .Save = PNMSave,
    .HandOver = PNMHandOver_,
    .Probe = PNMProbe_,
    .Branch = SaveBranch::PNM,
    .HasOptions = true,
};

}  // namespace rix
