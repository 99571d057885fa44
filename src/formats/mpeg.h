// The MPEG module (FileFmtID 11: MPEG video and system streams, and on the
// read side MPEG audio files; FileFmtID 18: the MPEG audio layer II writer,
// served by the same module).  Built so far: the frame rates and sample
// rates MPEG streams allow, and the MPEG-2 switch; files of the format are
// answered as an unknown format.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/format.h"

namespace rix {

// The switch of RixEnableMPEG2: MPEG-2 output allowed; starts off.
extern int32_t MpgEnableMPEG2;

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
    .OutSndRate = MpgSndRate,
};

}  // namespace rix
