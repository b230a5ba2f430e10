/*
 * Works out where the program's files live. The executable's directory, resolved through
 * /proc/self/exe, anchors the list of data directories that find_data_file searches in order,
 * while the cache location comes from the environment alone. The functions that return one path
 * answer with an empty string when they have none.
 */
#include "base/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zarvo {

std::string program_directory() {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return "";
  std::string path(resolved);
  std::free(resolved);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::vector<std::string> data_directories(const std::string& first) {
  std::vector<std::string> directories;
  if (!first.empty()) directories.push_back(first.back() == '/' ? first : first + "/");
  const std::string program = program_directory();
  if (!program.empty()) {
    directories.push_back(program);
    directories.push_back(program + "../share/zarvo/");
  }
#ifdef ZARVO_DATA_DIR
  const std::string configured = std::string(ZARVO_DATA_DIR) + "/";
  // The configured directory may already be listed, as the caller's or the program's own; it is
  // then not searched twice.
  if (std::find(directories.begin(), directories.end(), configured) == directories.end()) {
    directories.push_back(configured);
  }
#endif
  return directories;
}

std::string find_data_file(const std::string& name, const std::string& first) {
  for (const std::string& directory : data_directories(first)) {
    const std::string path = directory + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

std::string cache_directory() {
  const char* off = std::getenv("ZARVO_CACHE");
  if (off != nullptr && std::strcmp(off, "0") == 0) return "";
  // Relative values are ignored, as the base-directory convention asks.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zarvo/";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/zarvo/";
  return "";
}

bool make_directories(const std::string& path) {
  // Starting at 1 skips a leading slash. "/a/b" tries "/a", then the whole path, where find
  // returns npos and the loop ends.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // EEXIST is also what mkdir gives for a plain file of that name, so only this test settles that
  // path is a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zarvo
