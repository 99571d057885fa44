// The trace log: a plain text file with CR LF lines, complete after every
// line, and the stack of routine names that leads to each reported error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rix {

inline constexpr int32_t TraceStackSize = 256;

// The routine-name stack of each thread.  It sits on every monitored call,
// so pushing and popping are inline and cost one test of the process-wide
// switch while tracing is off.
struct TraceStack {
    int32_t depth = 0;
    bool writing = false;  // the thread is writing a line of the trace
    const char *names[TraceStackSize] = {};
};
extern std::atomic<bool> gTraceOn;
TraceStack &TraceStackOf();

// Routine names must be static texts ("ImgBasic.ImgResize"): the stack keeps
// the pointers.  Nothing is pushed while tracing is off; a 257th name is dropped.
inline void TracePush(const char *name)
{
    if (!gTraceOn.load(std::memory_order_relaxed)) return;
    TraceStack &t = TraceStackOf();
    if (t.depth < TraceStackSize) t.names[t.depth++] = name;
}
inline void TracePop()
{
    if (!gTraceOn.load(std::memory_order_relaxed)) return;
    TraceStack &t = TraceStackOf();
    if (t.depth > 0) --t.depth;
}
std::string TracePath();
int32_t TraceDepth();
void TraceClearStack();
bool TraceOn();

void TraceSetFile(std::string_view name);
std::string TraceFile();
void TraceStart(std::string_view header);
void TraceStop();
void TraceLine(std::string_view text);
void TraceWrite(std::string_view text);
void TraceMemory();
void TraceDisk(std::string_view drive);
void TraceError(char mark, int32_t category, int32_t detail, int32_t location);
// Stops tracing and releases the unit's state at unload.
void TraceUnitDone();

// Pushes a name for the lifetime of a scope, for routines that cannot fail.
class TraceScope {
public:
    explicit TraceScope(const char *name) { TracePush(name); }
    ~TraceScope() { TracePop(); }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;
};

}  // namespace rix
