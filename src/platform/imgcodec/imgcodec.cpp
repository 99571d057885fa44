// The parts of the image codec library every interface uses: the hooks,
// the delivery of a call's messages, quiet transfers over tracked files.
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "platform/imgcodec/codec_internal.h"

namespace rix::platform {

namespace {

enum : int32_t { locLibraryError = 1, locLibraryWarning = 2 };

// The hooks of one thread: each module installs its own before its calls.
struct HookState {
    ExternMessageFn error = nullptr;
    ExternMessageFn warning = nullptr;
};
thread_local HookState gHooks;

// The text goes through "%s" so that a percent sign in a library message is never read as a
// format. Anything longer than 479 characters is cut, which leaves room for the closing zero.
void CopyText(char *dst, const char *text) noexcept
{
    if (!text) text = "";
    std::snprintf(dst, codec::MessageChars, "%s", text);
}

}  // namespace

void ExternErrorSet(ExternMessageFn routine)
{
    gHooks.error = routine;
}

void ExternWarningSet(ExternMessageFn routine)
{
    gHooks.warning = routine;
}

void CodecErrorRaise(const char *text)
{
    ErrRaiseText(ecMessage, text, locLibraryError);
}

void CodecErrorKeep(const char *text)
{
    ErrWarnText(ecMessage, text, locLibraryError);
}

void CodecWarning(const char *text)
{
    ErrWarnText(ecMessage, text, locLibraryWarning);
}

void CodecUseHooks(bool reading)
{
    ExternErrorSet(reading ? CodecErrorKeep : CodecErrorRaise);
    ExternWarningSet(CodecWarning);
}

void CloseOutputFile(int32_t &file, int32_t location)
{
    Monitored("imgcodec.CloseOutputFile", [&] {
        // The caller's variable is emptied before the close: if FClose raises, the caller no
        // longer holds a handle that it might close a second time.
        const int32_t handle = file;
        file = NoValue;
        FClose(handle);
        // The last warning has to be read straight after FClose, since further calls into the file
        // layer can clear it.
        if (LastWarning() == ErrCode(FileErr::Close)) ErrRaise(FileErr::Write, location);
    });
}

namespace codec {

// Only the first byte of Error and the count are reset. Old warning texts stay in their slots but
// are not delivered, because Deliver stops at WarningCount.
void Messages::Clear() noexcept
{
    Error[0] = 0;
    WarningCount = 0;
    FileError = 0;
}

void Messages::SetError(const char *text) noexcept
{
    // An empty Error means "no error yet", so a null or empty text is replaced by a fixed one.
    // Otherwise Deliver would find nothing to hand to the error routine, and a later message could
    // take the place of the first.
    if (Error[0] == 0) CopyText(Error, text && *text ? text : "Unknown library error");
}

void Messages::SetErrorV(const char *format, va_list args) noexcept
{
    if (Error[0] != 0) return;
    std::vsnprintf(Error, MessageChars, format, args);
    if (Error[0] == 0) CopyText(Error, "Unknown library error");
}

void Messages::AddWarning(const char *text) noexcept
{
    // With a limit of 4 the slots 0 to 3 are filled; a fifth warning is dropped and the count
    // stays at 4.
    if (WarningCount >= CodecMaxWarnings) return;
    CopyText(Warnings[WarningCount++], text);
}

void Messages::AddWarningV(const char *format, va_list args) noexcept
{
    if (WarningCount >= CodecMaxWarnings) return;
    std::vsnprintf(Warnings[WarningCount++], MessageChars, format, args);
}

ExternMessageFn ErrorHook()
{
    return gHooks.error;
}

ExternMessageFn WarningHook()
{
    return gHooks.warning;
}

void Deliver(const Messages &m, bool failed, ExternMessageFn error, ExternMessageFn warning, int32_t location)
{
    if (warning)
        for (int32_t i = 0; i < m.WarningCount; ++i) warning(m.Warnings[i]);
    // This does not depend on failed: a recorded transfer error is raised even for a call that
    // returned normally. It comes before the library's text, which only describes the consequence.
    if (m.FileError != 0) ErrRaise(ecFile, m.FileError, location);
    if (failed && error && m.Error[0] != 0) error(m.Error);
}

int32_t OpenQuiet(const std::string &name, int32_t mode)
{
    int32_t file = NoValue;
    // The outcome of the attempt is not looked at here; whether the handle is tracked afterwards
    // decides between the file and NoValue.
    TryMonitored([&] { Monitored("imgcodec.OpenQuiet", [&] { FOpen(file, name, mode); }); });
    return FTracked(file) ? file : NoValue;
}

int64_t ReadQuiet(int32_t file, void *buffer, int64_t count) noexcept
{
    try {
        return FReadAvail(file, buffer, count);
    } catch (...) {
        // An exception looks like the end of the file to the caller, so callers have to judge by
        // the number of bytes they got.
        return 0;
    }
}

// The error lock keeps the file layer from recording and raising: the
// caller reports the failure once the library has returned.
bool WriteQuiet(int32_t file, const void *buffer, int64_t count) noexcept
{
    try {
        if (!FTracked(file)) return false;
        ErrLockGuard lock;
        return FWrite(file, buffer, count) == 0;
    } catch (...) {
        return false;
    }
}

int32_t SeekResult(int32_t file, int64_t position) noexcept
{
    try {
        // An untracked file or a negative position is answered with the Seek detail, without
        // calling FSeek. Zero is kept for success, which SeekQuiet relies on.
        if (!FTracked(file) || position < 0) return static_cast<int32_t>(FileErr::Seek);
        ErrLockGuard lock;
        return FSeek(file, position);
    } catch (...) {
        return static_cast<int32_t>(FileErr::Seek);
    }
}

int64_t PosQuiet(int32_t file) noexcept
{
    return FPos(file);
}

int64_t SizeQuiet(int32_t file) noexcept
{
    return FSize(file);
}

}  // namespace codec

}  // namespace rix::platform
