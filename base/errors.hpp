// Errors are part of the interface, in one style. A problem that ends the run is a FatalError: the entry
// point prints its message on standard error and exits with its status. A problem the run goes on after
// (a file left out, an entry skipped) is one line through the run's voice (app/output.hpp). A broken internal
// invariant is a bug, not bad input: ZARVO_ASSERT checks those in builds with ZARVO_ASSERTS on, and costs
// nothing otherwise.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvo {

// The status of every failed run.
inline constexpr int kFailureStatus = 1;

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& message, int exit_status = kFailureStatus)
      : std::runtime_error(message), status(exit_status) {}
  int status;
};

// A table that cannot be allocated.
struct OutOfMemory : FatalError {
  OutOfMemory() : FatalError("Out of memory") {}
};

// "name: system error text", the report for a file that cannot be opened, read or written.
std::string open_failure(const std::string& name, int error_number);

// Reports the invariant and where it was broken, then aborts.
[[noreturn, gnu::cold]] void assertion_failed(const char* condition, const char* file, int line);

}  // namespace zarvo

// The same check in every build, for invariants whose breach would corrupt memory and that are cheap to
// test (once a block, not once a bit).
#define ZARVO_CHECK(condition)                         \
  (static_cast<bool>(condition) ? static_cast<void>(0) \
                                : ::zarvo::assertion_failed(#condition, __FILE__, __LINE__))

#if ZARVO_ASSERTS
#define ZARVO_ASSERT(condition)                        \
  (static_cast<bool>(condition) ? static_cast<void>(0) \
                                : ::zarvo::assertion_failed(#condition, __FILE__, __LINE__))
#else
// Compiled but never evaluated, so that it cannot rot.
#define ZARVO_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
