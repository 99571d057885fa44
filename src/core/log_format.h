// The formatters of the argument lines the trace log holds when extra
// logging is on: numbers, flags, pointers, images and sound buffers as the
// exports and the routines below them write them.
#pragma once

#include <cstdint>
#include <string>

#include "rix.h"

namespace rix {

std::string LogInt(int32_t v);
std::string LogHex(int32_t v);
std::string LogFloat(double v);
std::string LogBool(int32_t v);
std::string LogPtr(const void *p);
std::string LogImg(const Qimg *img);
std::string LogSnd(const SndBuf *snd);
inline std::string LogStr(const char *s)
{
    return s ? std::string(s) : std::string();
}

}  // namespace rix
