// Loads the library with dlopen, leaves a conversion record allocated and
// unloads it: the trace file must then hold the leak report.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "rix.h"

// Opens the library named by the first argument, looks up two exports by name, starts the trace in
// the file named by the second and allocates a record whose pointer is dropped. The trace is read
// only after dlclose, since the report is expected to be written during the unload. Status 2 means
// the set-up failed, 1 that the report was not found and 0 that it was.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: dlclose_host LIBRARY TRACE-FILE\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    auto logStart = reinterpret_cast<void(RIXAPI *)(const char *)>(dlsym(lib, "RixLogStart"));
    auto alloc = reinterpret_cast<RixRec *(RIXAPI *)(void)>(dlsym(lib, "RixAlloc"));
    if (!logStart || !alloc) return 2;
    logStart(argv[2]);
    if (!alloc()) return 2;
    dlclose(lib);

    std::ifstream in(argv[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The record's size is left open: one to three digits, then groups of a comma and three
    // digits, such as 12,345.
    const std::regex report("\r\n#Max\\. allocated memory handles: 1\r\n"
                            "#Memory handles not freed:\r\n"
                            "#  C:rixmain\\.RixAlloc\\.dataP:488:[0-9]{1,3}(,[0-9]{3})* bytes\r\n$");
    if (!std::regex_search(text, report)) {
        std::fprintf(stderr, "no leak report at the end of the trace:\n%s\n", text.c_str());
        return 1;
    }
    std::printf("dlclose_host: leak report written at unload\n");
    return 0;
}
