/*
 * Builds the flat list of paths to pack and reads names from a stream. expand_directories keeps
 * the order given and hands each directory to walk, which appends the regular files below it to
 * the same vector and recurses. What walk cannot open or will not pack becomes a note, and the run
 * goes on.
 */
#include "app/input_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "archive/list.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

void walk(const std::string& directory, std::vector<std::string>& out, Output& voice) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) {
    voice.note(open_failure(shown(directory), errno));
    return;
  }
  // The names are collected and the directory closed before any recursion, so a deep tree holds
  // one directory descriptor at a time, not one per level.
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
    // lstat sees a link as itself; with stat, a link to a parent directory could send the walk
    // round in circles.
    if (::lstat(path.c_str(), &st) != 0) {
      voice.note(open_failure(shown(path), errno));
    } else if (S_ISLNK(st.st_mode)) {
      voice.note(shown(path) + ": symbolic link, skipped");
    } else if (S_ISDIR(st.st_mode)) {
      walk(path, out, voice);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(path);
    } else {
      voice.note(shown(path) + ": Not a regular file, skipped");
    }
  }
}

}  // namespace

std::vector<std::string> expand_directories(const std::vector<std::string>& names, Output& voice) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    struct stat st;
    // A name with byte 0 in it would be read as what comes before that byte: the list refuses it.
    if (!name.empty() && name.find('\0') == std::string::npos && ::stat(name.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      walk(name, out, voice);
    } else {
      out.push_back(name);
    }
  }
  return out;
}

bool read_name(std::FILE* input, std::string& name) {
  name.clear();
  for (int c; (c = std::getc(input)) != EOF && c != kListEnd && c != '\n';) {
    // A line of CR alone thus stays empty and ends the names.
    if (c != '\r') name.push_back(static_cast<char>(c));
  }
  return !name.empty();
}

}  // namespace zarvo
