/*
 * Turns a file pattern into an absolute path by text alone, and lists the non-folder entries of
 * one folder whose names fit a pattern. FindFiles first tries the pattern as a literal name, then
 * reads the folder and passes each entry to WildcardMatch. FullPath stands apart from both, and no
 * state is kept between calls.
 */
#include "platform/file_enum.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/kernel.h"

namespace rix::platform {

std::string FullPath(std::string_view pattern)
{
    std::string path(pattern);
    if (path.empty() || path[0] != PathSep) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + PathSep + path;
    }
    // Resolve "." and ".." without touching the file system (the last part
    // is a pattern, not a name).
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes path.size() so that the last part is handled too; a trailing separator
    // merely yields an empty part, which is dropped.
    while (start <= path.size()) {
        size_t end = path.find(PathSep, start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing to pop, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &p : parts) out += PathSep + p;
    if (out.empty()) out = std::string(1, PathSep);
    if (!pattern.empty() && pattern.back() == PathSep) out += PathSep;
    return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*" || pattern == "*") return true;
    // Iterative matching with one backtrack point for the last "*".
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    // The casts matter: tolower is undefined for negative char values other than EOF.
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // The last "*" takes one more character and matching resumes behind it. With "*ab"
            // against "aab", "b" fails at the second "a", so "*" grows from nothing to "a" and
            // "ab" then fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // "name.*" also matches "name" without an extension, as on Windows.
    if (p + 2 == pattern.size() && pattern[p] == '.' && pattern[p + 1] == '*') return true;
    return p == pattern.size();
}

std::vector<std::string> FindFiles(const std::string &folder, std::string_view pattern)
{
    std::vector<std::string> names;
    // A name without wildcards that exists as it is spelt needs no reading
    // of its folder (which may hold many thousand entries).
    if (pattern.find_first_of("*?") == std::string_view::npos && !pattern.empty()) {
        struct stat st {};
        // Joined without a separator, so folder must be empty or end in one.
        const std::string exact = folder + std::string(pattern);
        if (stat(exact.c_str(), &st) == 0) {
            // A folder of that exact name ends the search with an empty list. When stat fails, the
            // scan below can still find a name that differs in case.
            if (!S_ISDIR(st.st_mode)) names.emplace_back(pattern);
            return names;
        }
    }
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(pattern, name)) continue;
        struct stat st {};
        // An entry that stat cannot examine, such as a dangling link, stays in the list.
        if (stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Names keep the order readdir gives, which is not sorted.
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace rix::platform
