// The call frame of every exported function, the status of the last call and
// the formatters of the argument lines written when extra logging is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/log_format.h"
#include "core/trace.h"
#include "rix.h"

namespace rix::api {

enum : int32_t { stOk = 0, stBadOutput = 1, stAborted = 2, stException = 999, stError = 1000 };

struct ApiStatusRec {
    int32_t Status = 0;
    int32_t Category = 0;
    int32_t Detail = 0;
};

// The status of the last call belongs to the calling thread; the switch of
// extra logging is the process's.
struct ApiState {
    ApiStatusRec status;
};
ApiState &Api();
extern std::atomic<bool> gExtraLog;

void SetApiStatus(int32_t code);
void ClearApiStatus();
void CatchApiException();
int32_t GetApiStatus();

// Raised by an export for a nil argument: a failure without a recorded error.
struct ApiNilArgument {};
// Leaves the export when a library routine reported a failure through its
// result (exports open no monitoring frame, so the error did not unwind).
inline void ApiCheck(int32_t result)
{
    if (result != 0) throw ApiNilArgument{};
}

template <class T>
inline T *ApiRequire(T *p)
{
    if (!p) throw ApiNilArgument{};
    return p;
}

using rix::LogBool;
using rix::LogFloat;
using rix::LogHex;
using rix::LogImg;
using rix::LogInt;
using rix::LogPtr;
using rix::LogSnd;
using rix::LogStr;

// A handle of the graphics layer as the argument lines show it: its number,
// a 32-bit value as on the system the lines come from.
inline std::string LogHandle(const void *handle)
{
    return LogInt(static_cast<int32_t>(reinterpret_cast<uintptr_t>(handle)));
}

// Writes one argument line when extra logging is on.
template <class... Parts>
void ApiLine(const Parts &...parts)
{
    if (!gExtraLog.load(std::memory_order_relaxed)) return;
    std::string line;
    ((line += parts), ...);
    TraceWrite(line);
}

// The frame: push the routine name, clear the status, run the body guarded,
// turn any failure into the status, pop the name.  Returns the status.
template <class Body>
int32_t ApiCall(const char *name, Body &&body) noexcept
{
    TracePush(name);
    ClearApiStatus();
    try {
        body();
    } catch (...) {
        CatchApiException();
    }
    const int32_t status = GetApiStatus();
    TracePop();
    return status;
}

// The same frame for an export with a result: fail is returned when the body
// does not complete.
template <class R, class Body>
R ApiCallR(const char *name, R fail, Body &&body) noexcept
{
    R result = fail;
    ApiCall(name, [&] { result = body(); });
    return result;
}

// The frame of the status and logging exports, which leave the status of the
// last call as it is unless they fail themselves.
template <class Body>
void ApiCallKeepStatus(const char *name, Body &&body) noexcept
{
    TracePush(name);
    try {
        body();
    } catch (...) {
        CatchApiException();
    }
    TracePop();
}

}  // namespace rix::api
