#include "formats/mpeg.h"

#include "core/error.h"
#include "core/trace.h"

namespace rix {

int32_t MpgEnableMPEG2 = 0;

namespace {
// Indexed by the frame-rate code of MPEG-1 and MPEG-2 video; code 0 is no rate.
constexpr double FrameRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
}  // namespace

int32_t MpgRateCode(double rate)
{
    if (!(rate > 0)) return 0;
    int32_t code = 0;
    for (int32_t i = 0; i <= 7; ++i)
        if (FrameRates[i] < rate) ++code;
    return code;
}

double MpgFrameRate(double rate)
{
    TraceScope scope("FF_MPG.MpgFrameRate");
    return FrameRates[MpgRateCode(rate)];
}

int32_t MpgSndRate(int32_t rate)
{
    if (rate <= 32000) return 32000;
    if (rate <= 44100) return 44100;
    return 48000;
}

int32_t MpgCodecForName_(std::string_view name)
{
    constexpr std::string_view tail = ".m2v";
    if (!MpgEnableMPEG2 || name.size() < tail.size()) return NoValue;
    const std::string_view end = name.substr(name.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if ((end[i] | 0x20) != tail[i]) return NoValue;
    return 2;
}

}  // namespace rix
