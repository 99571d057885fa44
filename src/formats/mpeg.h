// The MPEG module: the frame rates and sample rates MPEG streams allow, and
// the MPEG-2 switch.
#pragma once

#include <cstdint>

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

}  // namespace rix
