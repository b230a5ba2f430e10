#include "base/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zarvo {

std::string program_directory() {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return "";
  std::string path(resolved);
  std::free(resolved);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::vector<std::string> data_directories() {
  std::vector<std::string> directories;
  const std::string program = program_directory();
  if (!program.empty()) {
    directories.push_back(program);
    directories.push_back(program + "../share/zarvo/");
  }
#ifdef ZARVO_DATA_DIR
  const std::string configured = std::string(ZARVO_DATA_DIR) + "/";
  if (std::find(directories.begin(), directories.end(), configured) == directories.end()) {
    directories.push_back(configured);
  }
#endif
  return directories;
}

std::string find_data_file(const std::string& name) {
  for (const std::string& directory : data_directories()) {
    const std::string path = directory + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

}  // namespace zarvo
