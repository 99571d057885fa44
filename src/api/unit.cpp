// Load and unload of the library: at unload the frames still open and the
// blocks and files still held are reported to the trace log, then the
// foundation's own state is released (the library may be unloaded and loaded
// again by dlclose and dlopen).
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"

namespace {

struct LibraryUnit {
    ~LibraryUnit()
    {
        rix::MonReportHanging();
        rix::LeakReport();
        rix::TraceUnitDone();
        rix::FileUnitDone();
        rix::MemUnitDone();
        rix::ErrorUnitDone();
    }
};
// Constructed before, and so destroyed after, every other static object of
// the library: nothing can use the foundation once it is released.
__attribute__((init_priority(101))) LibraryUnit gUnit;

}  // namespace
