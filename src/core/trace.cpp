#include "core/trace.h"

#include "core/error.h"
#include "core/files.h"
#include "core/utils.h"
#include "platform/kernel.h"

namespace rix {

TraceStack gTraceStack;

namespace {

struct TraceState {
    // Until a host names one, the trace goes to the temporary folder (never
    // into the file-system root).
    std::string file = platform::TempFolder() + "trace.txt";
};
TraceState &gTrace = *new TraceState;  // never destroyed, see the leak report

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
    if (!gTraceStack.on) return path;
    for (int32_t i = 0; i < gTraceStack.depth; ++i) {
        if (i) path += ':';
        path += gTraceStack.names[i];
    }
    return path;
}

int32_t TraceDepth()
{
    return gTraceStack.depth;
}
void TraceClearStack()
{
    gTraceStack.depth = 0;
}
bool TraceOn()
{
    return gTraceStack.on;
}

void TraceSetFile(std::string_view name)
{
    gTrace.file.assign(name);
}
const std::string &TraceFile()
{
    return gTrace.file;
}

void TraceStop()
{
    gTraceStack.on = false;
    gTraceStack.depth = 0;
}

void TraceLine(std::string_view text)
{
    if (!gTraceStack.on) return;
    ErrLockGuard lock;
    gTraceStack.on = false;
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
    gTraceStack.on = true;
}

void TraceWrite(std::string_view text)
{
    if (!gTraceStack.on) return;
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
        ErrLockGuard lock;
        TraceStop();
        if (FDelete(gTrace.file) != 0) return;
        int32_t h = NoValue;
        if (TXTOpen(h, gTrace.file, fmCreate) != 0) return;
        TXTClose(h);
        gTraceStack.on = true;
        gTraceStack.depth = 0;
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
    if (!gTraceStack.on) return;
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
    if (!gTraceStack.on) return;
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
    if (!gTraceStack.on) return;
    const std::string message = mark == '?' ? ErrWarnMessage(category, detail) : ErrMessage(category, detail);
    TraceLine(std::string(1, mark) + std::to_string(static_cast<uint32_t>(category)) + ":" +
              std::to_string(static_cast<uint32_t>(detail)) + ";\"" + message + "\"");
    TraceLine("@" + TracePath() + ";" + std::to_string(static_cast<uint32_t>(location)));
    TraceMemory();
    TraceDisk(TraceFolder());
}

}  // namespace rix
