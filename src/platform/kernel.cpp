/*
 * Answers system queries through POSIX calls and the text files under /proc. The functions keep no
 * shared state and can be called in any order. Simple results are returned directly, while the
 * larger ones fill a struct of the caller's and report success as a bool. The codec check hands
 * its work to the lazy loader when that is linked in.
 */
#include "platform/kernel.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

// Defined only where the FFmpeg libraries are bound on first use.
extern "C" int rix_lazy_load(const char *name, char *why, int size) __attribute__((weak));

namespace rix::platform {

LocalTime NowLocal()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    LocalTime r;
    r.year = t.tm_year + 1900;
    r.month = t.tm_mon + 1;
    r.day = t.tm_mday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec;
    r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
}

double NowDays()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    // Seconds of local time since the Unix epoch, then shifted to 1899-12-30.
    const double local = static_cast<double>(ts.tv_sec + t.tm_gmtoff) + ts.tv_nsec / 1e9;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, so noon local time on 1970-01-01
    // gives 25569.5.
    return local / 86400.0 + 25569.0;
}

uint32_t TickCount()
{
    timespec ts{};
    // The monotonic clock is unaffected by changes to the wall clock. The cut to 32 bits wraps
    // after about 49.7 days, and unsigned subtraction of two ticks still gives the right interval
    // across one wrap.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool GetMemoryStatus(MemoryStatus &status)
{
    std::ifstream in("/proc/meminfo");
    if (!in) return false;
    std::string key;
    uint64_t value = 0;
    std::string unit;
    bool haveTotal = false;
    while (in >> key >> value) {
        // Takes the rest of the line, so the next key is read from a fresh one whether or not a
        // unit follows the number.
        std::getline(in, unit);
        const uint64_t bytes = value * 1024u;
        if (key == "MemTotal:")
            status.totalPhys = bytes, haveTotal = true;
        else if (key == "MemAvailable:")
            status.availPhys = bytes;
        else if (key == "SwapTotal:")
            status.totalSwap = bytes;
        else if (key == "SwapFree:")
            status.availSwap = bytes;
    }
    // Success depends on MemTotal alone; a figure whose line is absent keeps the value the caller
    // had in status.
    return haveTotal;
}

bool GetDiskSpace(std::string_view path, DiskSpace &space)
{
    std::string p(path);
    struct statvfs st {};
    if (statvfs(p.c_str(), &st) != 0) {
        // A file that does not exist yet: ask for its folder.
        const auto cut = p.find_last_of(PathSep);
        // "/data/new.wav" becomes "/data", "/new.wav" becomes "/" and a bare "new.wav" becomes
        // ".". One level is tried, so a missing folder fails.
        p = cut == std::string::npos ? std::string(".") : (cut == 0 ? std::string("/") : p.substr(0, cut));
        if (statvfs(p.c_str(), &st) != 0) return false;
    }
    space.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail leaves out the blocks reserved for privileged users; both counts are in units of
    // f_frsize.
    space.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

std::string TempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    std::string r = dir && *dir ? dir : "/tmp";
    if (r.back() != PathSep) r += PathSep;
    return r;
}

std::string ProgramFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string r(buf, static_cast<size_t>(n));
    const auto cut = r.find_last_of(PathSep);
    if (cut == std::string::npos) return {};
    return r.substr(0, cut + 1);
}

bool GetOsVersion(OsVersion &version)
{
    utsname u{};
    if (uname(&u) != 0) return false;
    version.name = u.sysname;
    int parts[3] = {0, 0, 0};
    // Parts that do not match stay 0: "6.8.0-45-generic" gives 6, 8, 0.
    std::sscanf(u.release, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
    return true;
}

bool GetCpuInfo(CpuInfo &info)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                auto first = line.find_first_not_of(" \t", colon + 1);
                info.name = first == std::string::npos ? std::string() : line.substr(first);
            }
            break;
        }
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    info.count = n > 0 ? static_cast<int>(n) : 1;
    // Some processors have no "model name" line; the machine name from uname stands in.
    if (info.name.empty()) {
        utsname u{};
        info.name = uname(&u) == 0 ? u.machine : "N/A";
    }
    return true;
}

void FatalExit()
{
    // Ends the process with status 3 without running destructors or atexit handlers.
    std::_Exit(3);
}

bool CodecLibraryReady(std::string_view name, std::string &why)
{
    // A weak symbol without a definition has a null address, which means the libraries are linked
    // as usual.
    if (!rix_lazy_load) return true;
    char text[512] = "";
    if (rix_lazy_load(std::string(name).c_str(), text, sizeof text)) return true;
    why = text;
    return false;
}

}  // namespace rix::platform
