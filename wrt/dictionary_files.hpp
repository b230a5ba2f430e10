// Finding dictionary files on a case-sensitive file system whose names the format treats without regard
// to letter case.
#pragma once

#include <string>
#include <vector>

namespace zarvo {

// Names of the directory's entries that are not directories, sorted by name (bytewise), so that the
// first dictionary found is the same on every run.
std::vector<std::string> list_directory_sorted(const std::string& directory);

// "*" stands for any run of characters; A to Z match a to z.
bool matches_ignoring_case(const std::string& pattern, const std::string& name);
bool equal_ignoring_case(const std::string& a, const std::string& b);

}  // namespace zarvo
