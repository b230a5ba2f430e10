// Entry point: runs the archiver and turns its fatal errors into a message and status 1.
#include <cstdio>
#include <memory>
#include <new>

#include "app/archiver.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"

int main(int argc, char** argv) {
  try {
    auto archiver = std::make_unique<zarvo::Archiver>();
    return archiver->run(argc, argv);
  } catch (const zarvo::OutOfMemory&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const zarvo::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}
