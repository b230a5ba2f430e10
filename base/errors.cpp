/*
 * Words the message for a failed file operation, and reports a broken invariant on standard error
 * before aborting the process.
 */
#include "base/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarvo {

std::string open_failure(const std::string& name, int error_number) {
  return name + ": " + std::strerror(error_number);
}

void assertion_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "zarvo: internal error: %s broken at %s:%d\n", condition, file, line);
  std::abort();
}

}  // namespace zarvo
