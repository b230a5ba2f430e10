// Entry point: parses the command line, runs the archiver and turns its fatal errors into a message and
// status 1.
#include <cstdio>
#include <memory>
#include <new>

#include "app/archiver.hpp"
#include "app/options.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"

int main(int argc, char** argv) {
  const zarvo::ParseResult parsed = zarvo::parse_command_line(argc, argv);
  if (parsed.refusal) {
    std::fputs(parsed.refusal->c_str(), stderr);
    return 1;
  }
  switch (parsed.options.kind) {
    case zarvo::RunKind::usage:
      std::fputs(zarvo::short_usage().c_str(), stdout);
      return 0;
    case zarvo::RunKind::help:
      std::fputs(zarvo::help_text().c_str(), stdout);
      return 0;
    case zarvo::RunKind::version:
      std::fputs(zarvo::version_text().c_str(), stdout);
      return 0;
    default:
      break;
  }
  if (parsed.usage_on_stdout) {  // options and no archive name
    std::fputs(zarvo::short_usage().c_str(), stdout);
    return 1;
  }
  try {
    auto archiver = std::make_unique<zarvo::Archiver>();
    return archiver->run(parsed.options);
  } catch (const zarvo::OutOfMemory&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
  } catch (const zarvo::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}
