/*
 * Lists a directory's entries in bytewise order and compares names without regard to ASCII letter
 * case. Both comparisons go through fold, so bytes outside A to Z must match exactly.
 */
#include "wrt/dictionary_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace zarvo {

namespace {
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

// A directory that can't be opened gives an empty list, just as an empty one does. Each name is
// joined to directory without a separator, so a path that isn't empty has to end in one.
std::vector<std::string> list_directory_sorted(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // A directory opens as a stream here but not on the native platform: leave it out.
    if (stat((directory + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool matches_ignoring_case(const std::string& pattern, const std::string& name) {
  // Greedy wildcard match with backtracking to the last star.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Let the last star take one more character and try again: "a*b" against "acab" moves resume
      // from 1 to 3 before b matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace zarvo
