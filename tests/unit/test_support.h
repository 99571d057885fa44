// Helpers shared by the unit tests.
#pragma once

#include <unistd.h>

#include <cctype>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/trace.h"
#include "rix.h"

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

// Whether a command-line tool of the field is installed.
inline bool HaveTool(const std::string &tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command.
inline std::string Capture(const std::string &cmd)
{
    std::string out;
    if (std::FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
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

// The status of the last exported call of this thread.
inline int32_t LastCallStatus()
{
    RixErrorRec e{-1, -1, -1};
    RixGetLastError(&e);
    return e.Status;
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

// The name of one case of a parameterised test, as ctest lists it: the
// case's own text where it has one (a Describe(param) found by argument
// lookup, or a name field), the value of a number, else its position.  Only
// letters, digits and underscores; the position keeps names unique.
template <class P>
concept Describable = requires(const P &p)
{
    {
        Describe(p)
        } -> std::convertible_to<std::string>;
};
template <class P>
concept Named = requires(const P &p)
{
    std::string_view(p.name);
};

inline std::string CaseNameOf(std::string text, size_t index)
{
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (out.empty()) return std::to_string(index);
    return out + "_" + std::to_string(index);
}

struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &info) const
    {
        if constexpr (Describable<P>)
            return CaseNameOf(Describe(info.param), info.index);
        else if constexpr (Named<P>)
            return CaseNameOf(std::string(std::string_view(info.param.name)), info.index);
        else if constexpr (std::is_arithmetic_v<P>)
            return CaseNameOf(std::to_string(info.param), info.index);
        else
            return std::to_string(info.index);
    }
};

}  // namespace rix::test
