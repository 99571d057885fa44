// What the parts of the image codec library share: the messages of one
// library call, their delivery to the hooks, and transfers over tracked
// files that never raise (the libraries call them from inside their own
// code, where an exception must not pass).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imgcodec/imgcodec.h"

namespace rix::platform::codec {

inline constexpr size_t MessageChars = 480;

// The messages of one call.  Plain data: it lives in the library's
// per-call state and is filled from the library's callbacks.
struct Messages {
    char Error[MessageChars];
    char Warnings[CodecMaxWarnings][MessageChars];
    int32_t WarningCount;
    int32_t FileError;  // the FileErr detail of a transfer that failed, 0 for none

    void Clear() noexcept;
    // The first error of a call is kept: later ones follow from it.
    void SetError(const char *text) noexcept;
    void SetErrorV(const char *format, va_list args) noexcept;
    void AddWarning(const char *text) noexcept;
    void AddWarningV(const char *format, va_list args) noexcept;
};

// The hooks of the calling thread.
ExternMessageFn ErrorHook();
ExternMessageFn WarningHook();

// Hands the messages of a call to the routines: the warnings, then a file
// error of a transfer as (6, detail), then when the call failed the error
// text to the error routine.  Either may raise; nothing of the library may
// be on the stack.
void Deliver(const Messages &m, bool failed, ExternMessageFn error, ExternMessageFn warning, int32_t location);
inline void Deliver(const Messages &m, bool failed, int32_t location)
{
    Deliver(m, failed, ErrorHook(), WarningHook(), location);
}

// Opens a tracked file without raising: NoValue when it cannot be opened
// (the file layer's error stays the last error, in the trace).
int32_t OpenQuiet(const std::string &name, int32_t mode);

// Transfers that report failure by their result only.
int64_t ReadQuiet(int32_t file, void *buffer, int64_t count) noexcept;
bool WriteQuiet(int32_t file, const void *buffer, int64_t count) noexcept;
// A seek writes out what the file layer holds of the file: its result is
// the FileErr detail of what failed, 0 on success.
int32_t SeekResult(int32_t file, int64_t position) noexcept;
inline bool SeekQuiet(int32_t file, int64_t position) noexcept
{
    return SeekResult(file, position) == 0;
}
int64_t PosQuiet(int32_t file) noexcept;
int64_t SizeQuiet(int32_t file) noexcept;

}  // namespace rix::platform::codec
