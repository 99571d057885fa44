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

// Calls visit(path) for a temporary copy of every file of the fuzz corpus of
// a reader (fuzz/corpus/<name>); the number of files, or -1 without a corpus.
template <class Visit>
int ForEachCorpusFile(const std::string &name, const std::string &ext, Visit &&visit)
{
    const std::filesystem::path corpus =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / name;
    if (!std::filesystem::is_directory(corpus)) return -1;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = TempPath("corpus" + ext);
        std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
        visit(path, entry.path().filename().string());
        ++files;
    }
    return files;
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
