// Helpers shared by the unit tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/error.h"
#include "core/trace.h"

namespace rix::test {

// A folder of this test process under the temporary folder.
inline const std::string &TempDir()
{
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string d = std::string(base && *base ? base : "/tmp") + "/rix_unit_" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::string TempPath(const std::string &name)
{
    return TempDir() + "/" + name;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves the process-wide error state clean before and after a test.
struct ErrorScope {
    ErrorScope() { Reset(); }
    ~ErrorScope() { Reset(); }
    static void Reset()
    {
        ErrClear();
        WarnClear();
        TraceClearStack();
    }
};

}  // namespace rix::test
