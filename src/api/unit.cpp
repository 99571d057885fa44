// Load and unload of the library: at unload the frames still open and the
// blocks and files still held are reported to the trace log.
#include "core/error.h"
#include "core/memory.h"

namespace {

struct LibraryUnit {
    ~LibraryUnit()
    {
        rix::MonReportHanging();
        rix::LeakReport();
    }
};
LibraryUnit gUnit;

}  // namespace
