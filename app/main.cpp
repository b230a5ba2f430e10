// Entry point: runs the archiver and turns a fatal error into its message and its status.
#include <memory>
#include <new>

#include "app/archiver.hpp"
#include "base/errors.hpp"

int main(int argc, char** argv) {
  try {
    auto archiver = std::make_unique<zarvo::Archiver>();
    return archiver->run(argc, argv);
  } catch (const zarvo::FatalError& e) {
    zarvo::report(e.what());
    return e.status;
  } catch (const std::bad_alloc&) {
    const zarvo::OutOfMemory e;
    zarvo::report(e.what());
    return e.status;
  }
}
