#include "core/trace.h"

#include <mutex>

#include "core/error.h"
#include "core/files.h"
#include "core/per_thread.h"
#include "core/utils.h"
#include "platform/kernel.h"

namespace rix {

std::atomic<bool> gTraceOn{false};

TraceStack &TraceStackOf()
{
    return PerThread<TraceStack>::Get();
}

namespace {

// The trace file is one for the process; lines of different threads are
// written whole, one after another, under the lock.
struct TraceState {
    std::recursive_mutex lock;
    // Until a host names one, the trace goes to the temporary folder (never
    // into the file-system root).
    std::string file = platform::TempFolder() + "trace.txt";
};
TraceState &gTrace = *new TraceState;  // never destroyed, see the leak report
using Lock = std::lock_guard<std::recursive_mutex>;

std::string Kilo(uint64_t bytes)
{
    return NumStr64(bytes >> 10, 100);
}

// The folder holding the trace file: the "drive" of the disk report.
std::string TraceFolder()
{
    const auto cut = gTrace.file.find_last_of(platform::PathSep);
    if (cut == std::string::npos) return "." + std::string(1, platform::PathSep);
    return gTrace.file.substr(0, cut + 1);
}

}  // namespace

std::string TracePath()
{
    std::string path;
    if (!gTraceOn) return path;
    const TraceStack &t = TraceStackOf();
    for (int32_t i = 0; i < t.depth; ++i) {
        if (i) path += ':';
        path += t.names[i];
    }
    return path;
}

int32_t TraceDepth()
{
    return TraceStackOf().depth;
}
void TraceClearStack()
{
    TraceStackOf().depth = 0;
}
bool TraceOn()
{
    return gTraceOn;
}

void TraceSetFile(std::string_view name)
{
    Lock guard(gTrace.lock);
    gTrace.file.assign(name);
}
std::string TraceFile()
{
    Lock guard(gTrace.lock);
    return gTrace.file;
}

void TraceStop()
{
    gTraceOn = false;
    TraceStackOf().depth = 0;
}

void TraceLine(std::string_view text)
{
    if (!gTraceOn) return;
    TraceStack &t = TraceStackOf();
    // The file operations of the line itself are not traced.
    if (t.writing) return;
    Lock guard(gTrace.lock);
    ErrLockGuard lock;
    t.writing = true;
    // Writing the line must leave no trace of itself: the current file name
    // of the file messages and the last warning stay as they were.
    const std::string savedName = ErrFileName();
    const ErrorCode savedWarning = LastWarning();
    const std::string savedWarningText = WarnLastText();
    try {
        int32_t h = NoValue;
        if (TXTOpen(h, gTrace.file, fmAppend) == 0) {
            TXTWrite(h, text);
            TXTClose(h);
        }
    } catch (...) {
    }
    ErrSetFileName(savedName);
    ErrRestoreWarning(savedWarning, savedWarningText);
    t.writing = false;
}

void TraceWrite(std::string_view text)
{
    if (!gTraceOn) return;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        std::string line = "#";
        line += text.substr(0, end);
        TraceLine(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
}

void TraceStart(std::string_view header)
{
    {
        Lock guard(gTrace.lock);
        ErrLockGuard lock;
        TraceStop();
        if (FDelete(gTrace.file) != 0) return;
        int32_t h = NoValue;
        if (TXTOpen(h, gTrace.file, fmCreate) != 0) return;
        TXTClose(h);
        gTraceOn = true;
        TraceStackOf().depth = 0;
        TraceLine(header);
        const platform::LocalTime t = platform::NowLocal();
        TraceLine("Trace started at " + NumStr(t.year, 204) + "-" + NumStr(t.month, 202) + "-" + NumStr(t.day, 202) +
                  ", " + NumStr(t.hour, 202) + ":" + NumStr(t.minute, 202));
        try {
            platform::OsVersion os;
            platform::CpuInfo cpu;
            if (platform::GetOsVersion(os) && platform::GetCpuInfo(cpu)) {
                TraceLine("OS: " + os.name + " v" + std::to_string(os.major) + "." + std::to_string(os.minor) +
                          " - build " + std::to_string(os.build));
                TraceLine("CPU: " + cpu.name + ", processors: " + std::to_string(cpu.count));
            }
        } catch (...) {
        }
        TraceLine(RepChar('-', 40));
    }
}

void TraceMemory()
{
    if (!gTraceOn) return;
    try {
        platform::MemoryStatus m;
        if (!platform::GetMemoryStatus(m)) return;
        TraceWrite("Physical memory:\r\n  total: " + Kilo(m.totalPhys) + "k, free: " + Kilo(m.availPhys) +
                   "k\r\nSwap memory:\r\n  total: " + Kilo(m.totalSwap) + "k, free: " + Kilo(m.availSwap) + "k");
    } catch (...) {
    }
}

void TraceDisk(std::string_view drive)
{
    if (!gTraceOn) return;
    try {
        platform::DiskSpace d;
        if (!platform::GetDiskSpace(drive, d)) return;
        TraceWrite("Drive " + std::string(drive));
        TraceWrite("  total: " + Kilo(d.total) + "k, free: " + Kilo(d.available) + "k");
    } catch (...) {
    }
}

void TraceUnitDone()
{
    TraceStop();
    delete &gTrace;
}

void TraceError(char mark, int32_t category, int32_t detail, int32_t location)
{
    if (!gTraceOn || TraceStackOf().writing) return;
    // The four parts of a report stand together in the file.
    Lock guard(gTrace.lock);
    const std::string message = mark == '?' ? ErrWarnMessage(category, detail) : ErrMessage(category, detail);
    TraceLine(std::string(1, mark) + std::to_string(static_cast<uint32_t>(category)) + ":" +
              std::to_string(static_cast<uint32_t>(detail)) + ";\"" + message + "\"");
    TraceLine("@" + TracePath() + ";" + std::to_string(static_cast<uint32_t>(location)));
    TraceMemory();
    TraceDisk(TraceFolder());
}

}  // namespace rix
