// Stand-ins for the front end's definitions until it lands on this branch (deleted then).
#include <cstring>

#include "app/errors.hpp"
#include "app/file_filter.hpp"

namespace zarvo {
FileFilter::~FileFilter() = default;
void show_progress(std::int64_t) {}
std::string open_failure(const std::string& name, int error_number) {
  return name + ": " + std::strerror(error_number);
}
int BitCoder::decode_byte() {
  return -1;
}
}  // namespace zarvo
