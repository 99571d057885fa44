// Enumeration of the files of a folder that match a wildcard pattern, the way
// the Windows file system matches them: "*" any run of characters, "?" any
// one character, case-insensitively; "*.*" matches every name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rix::platform {

// The pattern made absolute against the current folder, with "." and ".."
// resolved textually.
std::string FullPath(std::string_view pattern);
// Whether name matches the wildcard pattern (no folder parts).
bool WildcardMatch(std::string_view pattern, std::string_view name);
// The names (without folder) of the entries of folder that match pattern;
// folders are skipped.  Empty when the folder cannot be read.
std::vector<std::string> FindFiles(const std::string &folder, std::string_view pattern);

}  // namespace rix::platform
