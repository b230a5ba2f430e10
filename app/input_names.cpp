#include "app/input_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/archive_list.hpp"
#include "app/shown_name.hpp"
#include "base/errors.hpp"

namespace zarvo {

namespace {

void walk(const std::string& directory, std::vector<std::string>& out) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "%s\n", open_failure(shown(directory), errno).c_str());
    return;
  }
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") entries.push_back(name);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end());
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  for (const std::string& entry : entries) {
    const std::string path = prefix + entry;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s\n", open_failure(shown(path), errno).c_str());
    } else if (S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "%s: symbolic link, skipped\n", shown(path).c_str());
    } else if (S_ISDIR(st.st_mode)) {
      walk(path, out);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(path);
    } else {
      std::fprintf(stderr, "%s: Not a regular file, skipped\n", shown(path).c_str());
    }
  }
}

}  // namespace

std::vector<std::string> expand_directories(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    struct stat st;
    // A name with byte 0 in it would be read as what comes before that byte: the list refuses it.
    if (!name.empty() && name.find('\0') == std::string::npos && ::stat(name.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      walk(name, out);
    } else {
      out.push_back(name);
    }
  }
  return out;
}

bool read_name(std::FILE* input, std::string& name) {
  name.clear();
  for (int c; (c = std::getc(input)) != EOF && c != kListEnd && c != '\n';) {
    if (c != '\r') name.push_back(static_cast<char>(c));
  }
  return !name.empty();
}

}  // namespace zarvo
