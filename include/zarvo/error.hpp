// Every error the library throws is a zarvo::Error: a code to act on and the message the program prints.
#pragma once

#include <stdexcept>
#include <string>

#include "zarvo/export.hpp"

namespace zarvo {

enum class ErrorCode {
  failed = 1,        // the job could not go on: a file that cannot be read or written, and the like
  invalid_argument,  // options or names the library refuses, before anything is touched
  not_found,         // the archive does not exist
  damaged_archive,   // the archive is not what a writer makes (damaged, cut, altered)
  out_of_memory,     // a table could not be allocated
};

class ZARVO_API Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace zarvo
