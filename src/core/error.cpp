/*
 * Keeps the last error and warning of each thread and unwinds failing routines through a stack of
 * frames. Enter opens a frame and notes where memory and file tracking stand; an error reported
 * inside it is recorded, the frame's cleanup runs, its resources are released and EMon is thrown.
 * MonHandle, called from the handler, also turns foreign exceptions into a recorded error, and
 * MonLeave pops the frame and throws again to pass a failure to the frame below. The order is
 * therefore enter, handle if something was thrown, leave. The flags suspended and locked keep
 * errors met during a release from replacing the one being handled.
 */
#include "core/error.h"

#include <array>
#include <cstring>
#include <typeinfo>

#include "core/files.h"
#include "core/memory.h"
#include "core/per_thread.h"
#include "core/utils.h"
#include "platform/kernel.h"

namespace rix {

namespace {

constexpr int32_t MonMaxFrames = 256;

struct MonFrame {
    // Both marks are taken when the frame opens; a release gives back what was acquired from there
    // on.
    int64_t MemMark = 0;
    int64_t FileMark = 0;
    // Set once the frame has failed or was aborted. It then raises no second error, so the first
    // one stands.
    bool Raised = false;
    bool Keep = false;
    int32_t Category = 0;
    int32_t Detail = 0;
    MonCleanup Cleanup = nullptr;
};

// The error state of one thread.  Slot 0 of the frame stack is the sink
// below the outermost frame.
struct ErrorState {
    ErrorCode last;
    std::string lastText;
    ErrorCode warning;
    std::string warningText;
    std::string fileName;
    std::string pendingReason;  // for the next file error
    std::string lastReason;     // of the last error
    std::array<MonFrame, MonMaxFrames + 1> frames{};
    int32_t depth = 0;
    // Counts the MonHandle calls since the last MonLeave; more than one means that inner frames
    // were never left.
    int32_t handlerCount = 0;
    // Good for one frame: the next one opened takes it over as Keep and clears it.
    bool catchNext = false;
    // Set while a cleanup routine or a release runs: frames are then neither opened nor closed,
    // and RaiseInFrame does not throw.
    bool suspended = false;
    // While set, Report returns without recording and ErrClear leaves the last error alone.
    bool locked = false;
};
// Each thread has its own frames and its own last error and warning.
inline ErrorState &Err()
{
    return PerThread<ErrorState>::Get();
}

std::string U32(int32_t v)
{
    // The cast prints negative codes as large positive numbers: -1 becomes 4294967295.
    return std::to_string(static_cast<uint32_t>(v));
}

std::string TableMessage(int32_t category, int32_t detail)
{
    auto pick = [detail](std::initializer_list<const char *> rows) -> std::string {
        // Rows for details 1..n followed by the text of every other detail.
        const int32_t n = static_cast<int32_t>(rows.size()) - 1;
        // The WAV table has six rows, so n is 5: detail 3 takes row 2, "Cannot read from WAV
        // file.", while 6 or 99 falls to row 5, the general text.
        const int32_t row = (detail >= 1 && detail <= n) ? detail - 1 : n;
        return *(rows.begin() + row);
    };
    switch (category) {
    case ecMessage:
    case ecMessage2:
    case ecException:
        return Err().lastText;
    case ecGeneral:
        return pick({"Out of range.", "Not supported.", "Invalid variable type.", "General \"GEN\" error."});
    case ecMemory:
        return pick({"Memory allocation fault.", "Memory manager fault.", "Memory reallocation fault.",
                     "Memory could not be deallocated.", "Invalid memory request.", "Fatal memory manager error.",
                     "General memory fault."});
    case ecFile: {
        std::string m =
            pick({"Cannot open file: ", "Cannot create file: ", "Cannot read from file.", "Cannot write to file.",
                  "Cannot seek in file.", "Cannot delete file: ", "Cannot append to file: ", "Cannot close file.",
                  "File not exist.", "File name change failed.", "Fatal file manager fault.",
                  "General file handling fault."});
        // These four texts end in a colon and need the file name after it.
        if (detail == 1 || detail == 2 || detail == 6 || detail == 7) m += Err().fileName;
        const ErrorState &e = Err();
        // The reason belongs to the last error alone, so the message of any other code goes
        // without it.
        if (!e.lastReason.empty() && e.last.Category == ecFile && e.last.Detail == detail)
            m += " (" + e.lastReason + ")";
        return m;
    }
    case ecImage:
        return pick({"Image format not supported.", "Invalid image format.", "Cannot decompress image data.",
                     "Image header invalid.", "Cannot compress image data.", "Cannot initialize image function.",
                     "Cannot initialize image compression data.", "Cannot open image file.", "Image data corrupted.",
                     "Cannot realize palette.", "Cannot create image file.", "General image handling fault."});
    case ecAudio:
        return pick({"Audio conversion error.", "Audio conversion error (ACM).", "Audio conversion error (WAVE).",
                     "Invalid audio format.", "General audio handling fault."});
    case ecAvi:
        return pick({"Cannot read from AVI file.", "Cannot write to AVI file.", "Cannot read audio data from AVI file.",
                     "Cannot write audio data to AVI file.", "Cannot open AVI file.", "Cannot create AVI file.",
                     "Cannot initialize AVI codec.",
                     "AVI audio stream not valid (decompressor not found?), ignoring audio",
                     "General AVI handling fault."});
    case ecAviSystem:
        return "AVI subsystem malfunction: " + U32(detail);
    case ecVfw:
        return "Video For Windows malfunction: " + U32(detail);
    case ecMovie:
    case ecMovieFormat:
        return pick({"Invalid movie format.", "Cannot write to movie file.", "Cannot decompress movie image data.",
                     "Cannot compress movie image data.", "Movie format not supported.", "Cannot open movie file.",
                     "End of movie reached.", "Cannot create movie file.", "General \"MVI\" handling fault."});
    case ecWav:
        return pick({"Cannot open WAV file.", "Cannot create WAV file.", "Cannot read from WAV file.",
                     "Cannot write to WAV file.", "Cannot seek in WAV file.", "general \"WAV\" handling fault."});
    case ecVoz:
        return pick({"End of VOZ movie reached.", "General \"VOZ\" handling fault."});
    case ecUni:
        return pick({"UNI protocol fault.", "General \"UNI\" handling fault."});
    case ecFlic:
        return pick({"End of FLIC movie reached.", "General \"FLIC\" handling fault."});
    case ecAcm:
        return "Fatal error in Audio Compression Manager: " + U32(detail);
    case ecWinMM:
        return "Fatal error in Win-MM: " + U32(detail);
    default:
        return "Undefined error: " + U32(category) + ":" + U32(detail);
    }
}

// Frees what the current frame acquired: first the blocks, then the files.
void ReleaseFrame(const MonFrame &f)
{
    const bool wasSuspended = Err().suspended;
    // With suspended set, ErrReleasing is true and half-written created files are discarded when
    // closed. The lock below makes errors reported on the way vanish, so the failure that started
    // the release stays the last error.
    Err().suspended = true;
    ErrLockGuard lock;
    try {
        MemFreeFrom(f.MemMark);
        try {
            FCloseFrom(f.FileMark);
        } catch (...) {
        }
    } catch (...) {
    }
    Err().suspended = wasSuspended;
}

void RunCleanup(MonFrame &f)
{
    MonCleanup c = f.Cleanup;
    // Cleared before the call, because MonLeave comes here again for a frame that has already
    // failed; the routine must not run twice.
    f.Cleanup = nullptr;
    if (!c) return;
    const bool wasSuspended = Err().suspended;
    Err().suspended = true;
    try {
        c();
    } catch (...) {
    }
    Err().suspended = wasSuspended;
}

void RaiseInFrame(int32_t category, int32_t detail)
{
    // Returning here instead of throwing is what lets ErrRaise come back to callers that pass
    // result codes on. ErrFail and ErrRaiseText throw by themselves in that case.
    if (Err().suspended || Err().depth == 0 || category == 0 || detail == 0) return;
    MonFrame &f = Err().frames[Err().depth];
    if (f.Raised) return;
    f.Category = category;
    f.Detail = detail;
    // Cleanup goes first, while the frame's tracked blocks and files still exist for the routine
    // to use.
    RunCleanup(f);
    ReleaseFrame(f);
    f.Raised = true;
    throw EMon(ErrMessage(category, detail));
}

void Report(int32_t category, int32_t detail, const std::string_view *text, int32_t location)
{
    // Under the lock nothing is recorded and nothing unwinds from here.
    if (Err().locked) return;
    Err().locked = true;
    if (category != 0 && detail != 0) {
        Err().last = {category, detail};
        Err().lastReason = category == ecFile ? Err().pendingReason : std::string();
        // Cleared by an error of any category, so that an old reason cannot end up on a later file
        // error.
        Err().pendingReason.clear();
        if (text) Err().lastText.assign(text->substr(0, 1024));
        TraceError('!', category, detail, location);
        TraceClearStack();
    }
    // The lock must be open again before RaiseInFrame, whose cleanup and release steps run under
    // their own flags.
    Err().locked = false;
    RaiseInFrame(category, detail);
}

void Warn(int32_t category, int32_t detail, const std::string_view *text, int32_t location)
{
    // A zero category or detail clears the warning. Unlike Report, this routine ignores the lock
    // and never enters RaiseInFrame.
    if (category == 0 || detail == 0) {
        Err().warning = {};
        return;
    }
    Err().warning = {category, detail};
    if (text) Err().warningText.assign(text->substr(0, 1024));
    TraceError('?', category, detail, location);
}

void Enter(bool keep)
{
    ErrorState &e = Err();
    if (e.suspended) return;
    // Routines nested deeper than the frames reach (a host calling the
    // library from its callbacks without end) fail in the deepest frame
    // that exists: the host gets the error, the process goes on.
    if (e.depth >= MonMaxFrames) {
        // The frame that asked for this flag will not open, so it must not pass to a later one.
        e.catchNext = false;
        ErrRaiseText(ecMessage, "Fatal error: internal monitoring overflow.", 0);
    }
    if (e.depth == 0) e.handlerCount = 0;
    // The increment comes first, so frames occupy slots 1 to 256 and slot 0 is never opened.
    MonFrame &f = e.frames[++e.depth];
    f = MonFrame{};
    f.MemMark = MemMark();
    f.FileMark = FMark();
    f.Keep = keep || e.catchNext;
    // Each routine starts without an error, which is why a caller that still needs an earlier one
    // has to take it with ErrSave first. Under the lock the error being handled is kept.
    if (!e.locked) e.last = {};
    e.warning = {};
    e.catchNext = false;
}

}  // namespace

void ErrRaise(int32_t category, int32_t detail, int32_t location)
{
    Report(category, detail, nullptr, location);
}

void ErrFail(int32_t category, int32_t detail, int32_t location)
{
    Report(category, detail, nullptr, location);
    // Reached when Report returned without unwinding: no frame open, errors locked or suspended,
    // or the frame already failed.
    throw EMon(ErrMessage(category, detail));
}

void ErrRaiseText(int32_t category, std::string_view text, int32_t location)
{
    Report(category, TextDetail, &text, location);
    throw EMon(ErrMessage(category, TextDetail));
}

ErrSaved ErrSave()
{
    const ErrorState &e = Err();
    return {e.last, e.lastText, e.fileName, e.lastReason};
}

void ErrRestoreSaved(const ErrSaved &saved)
{
    ErrorState &e = Err();
    e.last = saved.code;
    e.lastText = saved.text;
    e.fileName = saved.fileName;
    e.lastReason = saved.reason;
}

void ErrRaiseSaved(const ErrSaved &saved, int32_t location)
{
    ErrorState &e = Err();
    e.fileName = saved.fileName;
    // Report moves the pending reason into lastReason for a file error, so the saved reason has to
    // go in here to appear in the new message.
    e.pendingReason = saved.reason;
    if (saved.code.Category >= ecMessage && saved.code.Category <= ecException)
        ErrRaiseText(saved.code.Category, saved.text, location);
    // An empty ErrSaved also ends here and throws, with the text "No errors.", so callers should
    // test Any first.
    ErrFail(saved.code.Category, saved.code.Detail, location);
}

ErrorCode ErrLast()
{
    return Err().last;
}

void ErrWarn(int32_t category, int32_t detail, int32_t location)
{
    Warn(category, detail, nullptr, location);
}

void ErrWarnText(int32_t category, std::string_view text, int32_t location)
{
    Warn(category, TextDetail, &text, location);
}

void ErrClear()
{
    // A routine called during a release may clear errors; the lock keeps it from wiping the one
    // being unwound.
    if (!Err().locked) Err().last = {};
}

void ErrRestore(ErrorCode code)
{
    Err().last = code;
}

void WarnClear()
{
    Err().warning = {};
}

int32_t ErrCategory()
{
    return Err().last.Category;
}
int32_t ErrDetail()
{
    return Err().last.Detail;
}
bool ErrNone()
{
    return Err().last.Category == 0 && Err().last.Detail == 0;
}
bool WarnNone()
{
    return Err().warning.Category == 0 && Err().warning.Detail == 0;
}
ErrorCode LastWarning()
{
    return Err().warning;
}
void ErrRestoreWarning(ErrorCode warning, std::string_view text)
{
    Err().warning = warning;
    Err().warningText.assign(text);
}
const std::string &ErrLastText()
{
    return Err().lastText;
}
const std::string &WarnLastText()
{
    return Err().warningText;
}

std::string ErrMessage(int32_t category, int32_t detail)
{
    if (category == 0 || detail == 0) return "No errors.";
    return TableMessage(category, detail);
}

std::string ErrLastMessage()
{
    return ErrMessage(Err().last.Category, Err().last.Detail);
}

std::string ErrWarnMessage(int32_t category, int32_t detail)
{
    // ErrMessage would answer these categories with the text of the last error, not of the
    // warning.
    if (category >= ecMessage && category <= ecException && category != 0 && detail != 0) return Err().warningText;
    return ErrMessage(category, detail);
}

void ErrSetFileName(std::string_view name)
{
    Err().fileName.assign(name);
}
void ErrSetFileReason(int errnum)
{
    Err().pendingReason = errnum != 0 ? std::strerror(errnum) : std::string();
}
void ErrSetFileReasonText(std::string_view reason)
{
    Err().pendingReason.assign(reason);
}
bool ErrReleasing()
{
    return Err().suspended;
}
const std::string &ErrFileName()
{
    return Err().fileName;
}

// Remembering the previous state lets guards nest: an inner one ends without opening the lock of
// the outer one.
ErrLockGuard::ErrLockGuard() : previous_(Err().locked)
{
    Err().locked = true;
}
ErrLockGuard::~ErrLockGuard()
{
    Err().locked = previous_;
}

void MonEnter()
{
    Enter(false);
}
void MonEnterTop()
{
    Enter(true);
}
void MonCatchNext()
{
    Err().catchNext = true;
}

void MonSetCleanup(MonCleanup routine)
{
    if (Err().depth > 0) Err().frames[Err().depth].Cleanup = routine;
}

void MonAbort()
{
    if (Err().suspended) throw EMon(std::string());
    // Raised without a category marks a quiet exit: MonHandle will not turn the exception into an
    // error, and MonLeave finds no code, so it releases nothing and does not throw.
    if (Err().depth > 0) Err().frames[Err().depth].Raised = true;
    throw EMon(std::string());
}

void MonHandle(std::string_view description)
{
    if (Err().suspended) return;
    ++Err().handlerCount;
    // An error already on record came through Report or from an inner MonLeave, so there is
    // nothing to translate. What follows is for foreign exceptions, such as std::bad_alloc.
    if (Err().depth == 0 || !ErrNone()) return;
    MonFrame &f = Err().frames[Err().depth];
    if (f.Raised) return;
    RunCleanup(f);
    ReleaseFrame(f);
    // Recorded after the release, and with the code in the frame too, since MonLeave takes the
    // error from there.
    Err().last = {ecException, TextDetail};
    Err().lastText.assign(description.substr(0, 1024));
    f.Category = ecException;
    f.Detail = TextDetail;
    f.Raised = true;
    TraceError('!', ecException, TextDetail, 0);
}

void MonHandleCurrent() noexcept
{
    try {
        // Rethrows the exception being handled to learn its type. Called outside a handler, this
        // would end the process.
        throw;
    } catch (const EMon &) {
        MonHandle(std::string_view());
    } catch (const std::exception &e) {
        std::string d = "Exception ";
        d += typeid(e).name();
        d += ": ";
        d += e.what();
        MonHandle(d);
    } catch (...) {
        MonHandle("Exception of unknown kind");
    }
}

void MonLeave()
{
    // Mirrors the early return of Enter, so depth stays balanced for routines run during a
    // release.
    if (Err().suspended || Err().depth == 0) return;
    if (Err().handlerCount > 1) {
        // Routines between the catching frame and this one were left without
        // their MonLeave: collapse them into the frame that caught.
        int32_t target = Err().depth - Err().handlerCount + 1;
        // At depth 5 with three handler calls the target is frame 3, whose older marks also cover
        // what frames 4 and 5 acquired. The clamp keeps the target off slot 0.
        if (target < 1) target = 1;
        Err().frames[target].Category = Err().frames[Err().depth].Category;
        Err().frames[target].Detail = Err().frames[Err().depth].Detail;
        Err().depth = target;
    }
    MonFrame &top = Err().frames[Err().depth];
    // A frame that received its error from an inner one has released nothing yet and does so here.
    // For a frame that raised the error itself, this picks up only what was acquired since.
    if (top.Category != 0 && top.Detail != 0) {
        RunCleanup(top);
        ReleaseFrame(top);
    }
    const MonFrame popped = top;
    --Err().depth;
    Err().handlerCount = 0;
    // Set before the message is built below, because a file error gets its reason only when it
    // matches the last error. A routine that succeeded leaves no error behind, even if a nested
    // kept call had failed.
    Err().last = {popped.Category, popped.Detail};
    if (popped.Keep) return;
    // A frame left by MonAbort carries no error: the enclosing routine carries
    // on, and its frame stays able to raise errors of its own.
    if (popped.Category == 0 || popped.Detail == 0) return;
    MonFrame &outer = Err().frames[Err().depth];
    // The outer frame now carries the failure, so a body that catches EMon itself still fails at
    // its own MonLeave; TryMonitored is the way to go on after an error. Below the outermost frame
    // this writes to slot 0, which is not read as a frame.
    outer.Category = popped.Category;
    outer.Detail = popped.Detail;
    outer.Raised = popped.Raised;
    if (popped.Raised) throw EMon(ErrMessage(popped.Category, popped.Detail));
}

int32_t MonDepth()
{
    return Err().depth;
}

void ErrorUnitDone()
{
    PerThreadUnload();
}

void MonReportHanging()
{
    // Depth is kept per thread, so this sees only the frames of the calling thread.
    if (Err().depth > 0) TraceWrite("Monitoring failure: " + std::to_string(Err().depth) + " hanging processes.");
}

}  // namespace rix
