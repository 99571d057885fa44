/*
 * Turns argument values into short text for log lines; the formatters that take a pointer return
 * NULL for a null one, so callers need no check.
 */
#include "core/log_format.h"

#include <cstdio>

#include "core/utils.h"

namespace rix {

std::string LogInt(int32_t v)
{
    return NumStr(v, 0);
}

std::string LogHex(int32_t v)
{
    char buf[16];
    // The cast prints negatives as two's complement: -1 gives 0xFFFFFFFF.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
    return buf;
}

std::string LogFloat(double v)
{
    return FloatStr(v, 0, 2);
}

std::string LogBool(int32_t v)
{
    return v ? "TRUE" : "FALSE";
}

std::string LogPtr(const void *p)
{
    if (!p) return "NULL";
    char buf[24];
    // Eight digits is only the minimum; a 64-bit address may take sixteen, which still fits buf.
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

std::string LogImg(const Qimg *img)
{
    if (!img) return "NULL";
    return NumStr(img->Width) + "x" + NumStr(img->Height) + "x" + NumStr(img->Bpp);
}

std::string LogSnd(const SndBuf *snd)
{
    if (!snd) return "NULL";
    // Format supplies the part before the bar, the buffer itself the count after it.
    return NumStr(static_cast<int32_t>(snd->Format.nSamplesPerSec)) + "x" + NumStr(snd->Format.nChannels) + "x" +
           NumStr(snd->Format.wBitsPerSample) + "|" + NumStr(snd->Samples);
}

}  // namespace rix
