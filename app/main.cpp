// Entry point: runs the archiver and turns its fatal errors into a message and status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/archiver.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"

namespace {

// Output that could not be written is a failure too: `zarvo -l a.zrv > /dev/full` must not end with 0.
int finish_output(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return status;
  if (errno != 0) {
    std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
  } else {
    std::fputs("standard output: write error\n", stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    auto archiver = std::make_unique<zarvo::Archiver>();
    status = archiver->run(argc, argv);
  } catch (const zarvo::OutOfMemory&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const zarvo::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return finish_output(status);
}
