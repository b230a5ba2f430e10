#include "base/platform.hpp"

#include <unistd.h>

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

}  // namespace zarvo
