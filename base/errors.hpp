// Fatal errors end the run: the entry point prints the message on standard error and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvo {

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// "name: system error text", the report for a file that cannot be opened, read or written.
std::string open_failure(const std::string& name, int error_number);

}  // namespace zarvo
