// Kernel services the library relies on: local time and the tick counter,
// memory and disk figures, the temporary and program folders, the operating
// system and processor descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rix::platform {

inline constexpr char PathSep = '/';

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime NowLocal();
// Local date and time as days since 1899-12-30 with the time as a fraction.
double NowDays();
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

struct MemoryStatus {
    uint64_t totalPhys = 0, availPhys = 0, totalSwap = 0, availSwap = 0;
};
bool GetMemoryStatus(MemoryStatus &status);

struct DiskSpace {
    uint64_t total = 0, available = 0;
};
// Space of the file system holding path (a file or a folder).
bool GetDiskSpace(std::string_view path, DiskSpace &space);

// TMPDIR when set, else /tmp; with a trailing separator.
std::string TempFolder();
// The folder of the running program, with a trailing separator; empty on failure.
std::string ProgramFolder();

struct OsVersion {
    std::string name;
    int major = 0, minor = 0, build = 0;
};
bool GetOsVersion(OsVersion &version);

struct CpuInfo {
    std::string name;
    int count = 0;
};
bool GetCpuInfo(CpuInfo &info);

[[noreturn]] void FatalExit();

// Whether FFmpeg's library name ("libavcodec", "libswresample", ...) can be
// used, with the libraries it needs.  The shared library loads them on first
// use: a missing one is found here, with the loader's message in why, before
// any of its functions is called.  Always true where they are linked as
// usual.
bool CodecLibraryReady(std::string_view name, std::string &why);

}  // namespace rix::platform
