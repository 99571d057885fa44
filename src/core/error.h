// Error codes, the last error and warning, and the monitoring frames that
// unwind a failing routine up to the exported function, releasing on the way
// every tracked block and file acquired since each frame opened.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/trace.h"

namespace rix {

inline constexpr int32_t NoValue = -1357902468;    // AF100D7C
inline constexpr int32_t TextDetail = 2147483647;  // errors that carry their own text

// Error categories.
enum : int32_t {
    ecMessage = 1,
    ecMessage2 = 2,
    ecException = 3,
    ecGeneral = 4,
    ecMemory = 5,
    ecFile = 6,
    ecImage = 7,
    ecAudio = 8,
    ecAvi = 9,
    ecAviSystem = 10,
    ecVfw = 11,
    ecMovie = 12,
    ecWav = 13,
    ecMovieFormat = 14,
    ecVoz = 15,
    ecUni = 16,
    ecFlic = 17,
    ecAcm = 19,
    ecWinMM = 20
};

struct ErrorCode {
    int32_t Category = 0;
    int32_t Detail = 0;
    friend constexpr bool operator==(const ErrorCode &, const ErrorCode &) = default;
};

// The details of each category, named as their messages read.  A detail
// names its category, so a raise site says only what failed:
//     ErrRaise(ImgErr::HeaderInvalid, locHeader);
enum class GenErr : int32_t { OutOfRange = 1, NotSupported, InvalidType, General };
enum class MemErr : int32_t { Alloc = 1, Manager, Realloc, Dealloc, InvalidRequest, Fatal, General };
enum class FileErr : int32_t {
    Open = 1,
    Create,
    Read,
    Write,
    Seek,
    Delete,
    Append,
    Close,
    NotExist,
    Rename,
    Fatal,
    General
};
enum class ImgErr : int32_t {
    NotSupported = 1,
    InvalidFormat,
    Decompress,
    HeaderInvalid,
    Compress,
    InitFunction,
    InitCompression,
    Open,
    DataCorrupted,
    Palette,
    Create,
    General
};
enum class AudErr : int32_t { Conversion = 1, ConversionAcm, ConversionWave, InvalidFormat, General };
enum class AviErr : int32_t { Read = 1, Write, ReadAudio, WriteAudio, Open, Create, InitCodec, AudioInvalid, General };
// Categories 12 (movie files) and 14 (movie formats) share one message table.
enum class MovieErr : int32_t {
    InvalidFormat = 1,
    Write,
    Decompress,
    Compress,
    NotSupported,
    Open,
    End,
    Create,
    General
};
enum class MovieFmtErr : int32_t {
    InvalidFormat = 1,
    Write,
    Decompress,
    Compress,
    NotSupported,
    Open,
    End,
    Create,
    General
};
enum class WavErr : int32_t { Open = 1, Create, Read, Write, Seek, General };
enum class VozErr : int32_t { End = 1, General };
enum class UniErr : int32_t { Protocol = 1, General };
enum class FlicErr : int32_t { End = 1, General };

constexpr int32_t ErrCategoryOf(GenErr)
{
    return ecGeneral;
}
constexpr int32_t ErrCategoryOf(MemErr)
{
    return ecMemory;
}
constexpr int32_t ErrCategoryOf(FileErr)
{
    return ecFile;
}
constexpr int32_t ErrCategoryOf(ImgErr)
{
    return ecImage;
}
constexpr int32_t ErrCategoryOf(AudErr)
{
    return ecAudio;
}
constexpr int32_t ErrCategoryOf(AviErr)
{
    return ecAvi;
}
constexpr int32_t ErrCategoryOf(MovieErr)
{
    return ecMovie;
}
constexpr int32_t ErrCategoryOf(MovieFmtErr)
{
    return ecMovieFormat;
}
constexpr int32_t ErrCategoryOf(WavErr)
{
    return ecWav;
}
constexpr int32_t ErrCategoryOf(VozErr)
{
    return ecVoz;
}
constexpr int32_t ErrCategoryOf(UniErr)
{
    return ecUni;
}
constexpr int32_t ErrCategoryOf(FlicErr)
{
    return ecFlic;
}

template <class E>
concept ErrDetailEnum = std::is_enum_v<E> && requires(E e)
{
    {
        ErrCategoryOf(e)
        } -> std::same_as<int32_t>;
};

template <ErrDetailEnum E>
constexpr ErrorCode ErrCode(E detail)
{
    return {ErrCategoryOf(detail), static_cast<int32_t>(detail)};
}

// The exception that carries a monitored error up the frames.
class EMon : public std::exception {
public:
    explicit EMon(std::string text) : text_(std::move(text)) {}
    const char *what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Reporting.  A category or detail of 0 means "no error": ErrRaise(cat, result,
// loc) passes a result code on and raises only when it is nonzero; it returns
// when nothing unwinds (no frame is open, or errors are locked while a frame
// releases its resources), so result-passing code goes on as before.
void ErrRaise(int32_t category, int32_t detail, int32_t location);
// A named detail always leaves the routine: the error is recorded and
// unwinds through the open frames, and where none would unwind (no frame,
// errors locked, the frame already failing) the routine is left all the same.
// Guard clauses use this form.
[[noreturn]] void ErrFail(int32_t category, int32_t detail, int32_t location);
template <ErrDetailEnum E>
[[noreturn]] void ErrRaise(E detail, int32_t location)
{
    ErrFail(ErrCategoryOf(detail), static_cast<int32_t>(detail), location);
}
// The same without leaving: the error is recorded and unwinds when a frame
// is open, else the caller goes on (the release paths of the registries).
template <ErrDetailEnum E>
void ErrReport(E detail, int32_t location)
{
    ErrRaise(ErrCategoryOf(detail), static_cast<int32_t>(detail), location);
}
[[noreturn]] void ErrRaiseText(int32_t category, std::string_view text, int32_t location);
void ErrWarn(int32_t category, int32_t detail, int32_t location);
template <ErrDetailEnum E>
void ErrWarn(E detail, int32_t location)
{
    ErrWarn(ErrCategoryOf(detail), static_cast<int32_t>(detail), location);
}
// The last error, and whether it is the one named.
ErrorCode ErrLast();
template <ErrDetailEnum E>
bool ErrIs(E detail)
{
    return ErrLast() == ErrCode(detail);
}
void ErrWarnText(int32_t category, std::string_view text, int32_t location);
void ErrClear();
// Makes code the last error again (its text, for the text categories, is the
// last one recorded), without raising it.
void ErrRestore(ErrorCode code);

// The last error with everything its message is made of, kept aside while
// other routines run (they clear the last error) and given back or raised
// again later: a source's error that must reach the export.
struct ErrSaved {
    ErrorCode code;
    std::string text;      // categories 1 to 3
    std::string fileName;  // file messages
    std::string reason;    // the system's reason of a file error
    bool Any() const { return code.Category != 0 && code.Detail != 0; }
};
ErrSaved ErrSave();
void ErrRestoreSaved(const ErrSaved &saved);
[[noreturn]] void ErrRaiseSaved(const ErrSaved &saved, int32_t location);
void WarnClear();
int32_t ErrCategory();
int32_t ErrDetail();
bool ErrNone();
bool WarnNone();
ErrorCode LastWarning();
void ErrRestoreWarning(ErrorCode warning, std::string_view text);
const std::string &ErrLastText();
const std::string &WarnLastText();
std::string ErrMessage(int32_t category, int32_t detail);
std::string ErrLastMessage();
// The message of a warning: its own text for categories 1 to 3.
std::string ErrWarnMessage(int32_t category, int32_t detail);

// The name most recently given to a file operation; file messages end with it.
void ErrSetFileName(std::string_view name);
const std::string &ErrFileName();
// The system's reason (an errno value) for the next error of the file
// category; its message then ends with the reason's text in parentheses.
void ErrSetFileReason(int errnum);
// A text reason for the next error of the file category (a refusal that
// has no errno, "it is one of the conversion's sources").
void ErrSetFileReasonText(std::string_view reason);
// True while a failing routine's frame releases what it acquired: files
// closed now are not complete.
bool ErrReleasing();

// While the error lock is held, ErrRaise and ErrRaiseText do nothing.  The
// guard takes the lock and restores the previous state.
class ErrLockGuard {
public:
    ErrLockGuard();
    ~ErrLockGuard();
    ErrLockGuard(const ErrLockGuard &) = delete;
    ErrLockGuard &operator=(const ErrLockGuard &) = delete;

private:
    bool previous_;
};

// Monitoring frames.
using MonCleanup = void (*)();
void MonEnter();
void MonEnterTop();
void MonCatchNext();
void MonSetCleanup(MonCleanup routine);
[[noreturn]] void MonAbort();
void MonHandle(std::string_view description);
void MonLeave();
int32_t MonDepth();

// Called from the exception handler of a monitored routine: gives MonHandle a
// description of the exception being handled.
void MonHandleCurrent() noexcept;

// The shape of every monitored routine, written once:
//     return Monitored("ImgBasic.ImgResize", [&] { ...; return value; });
// The name is pushed, a frame opened, the body run inside a handler, the frame
// closed (raising EMon when the body failed) and the name popped.  A body that
// left by MonAbort returns a value-initialised result.
template <class Body>
auto MonitoredEx(bool keep, const char *name, Body &&body) -> decltype(body())
{
    using R = decltype(body());
    TracePush(name);
    try {
        if (keep)
            MonEnterTop();
        else
            MonEnter();
    } catch (...) {
        // No frame was opened: the caller's frame has the error.
        TracePop();
        throw;
    }
    if constexpr (std::is_void_v<R>) {
        try {
            body();
        } catch (...) {
            MonHandleCurrent();
        }
        MonLeave();
        TracePop();
    } else {
        R result{};
        try {
            result = body();
        } catch (...) {
            MonHandleCurrent();
        }
        MonLeave();
        TracePop();
        return result;
    }
}

template <class Body>
auto Monitored(const char *name, Body &&body) -> decltype(body())
{
    return MonitoredEx(false, name, std::forward<Body>(body));
}

// A frame that keeps its error instead of passing it on (dialogs, the
// conversion call).
template <class Body>
auto MonitoredTop(const char *name, Body &&body) -> decltype(body())
{
    return MonitoredEx(true, name, std::forward<Body>(body));
}

// Runs a monitored call without failing: the error it reports is left in the
// last error for the caller to test with ErrNone.
template <class Body>
void TryMonitored(Body &&body)
{
    MonCatchNext();
    body();
}

// Unit teardown: reports frames still open ("Monitoring failure").
void MonReportHanging();
// Releases the unit's state at unload, after the last report.
void ErrorUnitDone();

}  // namespace rix
