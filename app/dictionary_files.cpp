/*
 * Finds the directory that holds the dictionaries and reads its entries by name. The search takes
 * the candidate directories in order and stops at the first that lists a name matching the
 * pattern. Reading and probing open the file anew on each call.
 */
#include "app/dictionary_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/file_access.hpp"
#include "base/platform.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

std::vector<std::string> list_directory_sorted(const std::string& directory) {
  std::vector<std::string> names;
  // Empty means the current directory; any other name must end in a separator, as entry names are
  // appended directly.
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // A directory opens as a stream here but not on the native platform: leave it out.
    if (stat((directory + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // A name whose stat fails, such as a dangling link, is kept too.
    names.push_back(std::move(name));
  }
  closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string dictionary_directory(const std::string& first) {
  for (const std::string& directory : data_directories(first)) {
    for (const std::string& name : list_directory_sorted(directory)) {
      if (matches_ignoring_case(kDictionaryPattern, name)) return directory;
    }
  }
  // Nothing matched, so callers may get a directory without dictionaries.
  return program_directory();
}

bool DictionaryDirectory::opens(const std::string& entry) const {
  return FilePtr{std::fopen(where(entry).c_str(), "rb")} != nullptr;
}

bool DictionaryDirectory::read(const std::string& entry, std::vector<std::uint8_t>& bytes) const {
  // Cleared first, so a failed open leaves no earlier entry's bytes.
  bytes.clear();
  FilePtr f{std::fopen(where(entry).c_str(), "rb")};
  if (!f) return false;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  return true;
}

void DictionaryDirectory::say(const std::string& text) const {
  if (output != nullptr && output->quiet()) {
    output->error_text(text);  // -q keeps warnings, where errors go
  } else if (output != nullptr) {
    // Passed through %s so that a percent sign in the text stays literal.
    output->print("%s", text.c_str());
  } else {
    std::fputs(text.c_str(), stdout);
  }
}

}  // namespace zarvo
