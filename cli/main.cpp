// Entry point: runs the program and turns a fatal error into its message and its status.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/program.hpp"
#include "zarvo/error.hpp"

namespace {

constexpr int kFailureStatus = 1;

// Output that could not be written is a failure too: `zarvo -l a.zrv > /dev/full` must not end with 0.
int finish_output(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return status;
  const int error = errno;  // before anything else can change it
  zarvo::cli::note(error != 0 ? (std::string("standard output: ") + std::strerror(error)).c_str()
                              : "standard output: write error");
  return kFailureStatus;
}

int run(int argc, char** argv) {
  try {
    return zarvo::cli::run_program(argc, argv);
  } catch (const zarvo::Error& e) {
    zarvo::cli::note(e.what());
    return kFailureStatus;
  } catch (const std::bad_alloc&) {
    zarvo::cli::note("Out of memory");
    return kFailureStatus;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Into a file or pipe, room for the whole help text at once: a write that fails on the way would leave
  // finish_output no errno to report. A terminal keeps its lines coming as they are printed.
  static char buffer[1 << 16];
  if (isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return finish_output(run(argc, argv));
}
