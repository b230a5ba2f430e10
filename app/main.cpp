// Entry point: runs the program and turns a fatal error into its message and its status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/output.hpp"
#include "app/program.hpp"
#include "base/errors.hpp"

namespace {

// Output that could not be written is a failure too: `zarvo -l a.zrv > /dev/full` must not end with 0.
int finish_output(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return status;
  const int error = errno;  // before anything else can change it
  zarvo::Output().note(error != 0 ? zarvo::open_failure("standard output", error)
                                  : "standard output: write error");
  return zarvo::kFailureStatus;
}

int run(int argc, char** argv) {
  try {
    return zarvo::run_program(argc, argv);
  } catch (const zarvo::FatalError& e) {
    zarvo::Output().note(e.what());
    return e.status;
  } catch (const std::bad_alloc&) {
    const zarvo::OutOfMemory e;
    zarvo::Output().note(e.what());
    return e.status;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return finish_output(run(argc, argv));
}
