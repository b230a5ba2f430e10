#include "base/errors.hpp"

#include <cstring>

namespace zarvo {

std::string open_failure(const std::string& name, int error_number) {
  return name + ": " + std::strerror(error_number);
}

}  // namespace zarvo
