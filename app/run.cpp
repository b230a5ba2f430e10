#include "app/run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

// The process's umask, read without setting it where /proc tells it: umask() reads it only by setting
// it, and a file another thread's run created meanwhile would get the wrong mode.
unsigned current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        std::fclose(status);
        return static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8));
      }
    }
    std::fclose(status);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Run::Run(const Options& given, RunSettings run_settings)
    : command(given),
      settings(run_settings),
      out(given.quiet && given.kind != RunKind::list, run_settings.text,  // -l is asked for its lines
          run_settings.progress),
      dictionary_directory(zarvo::dictionary_directory(run_settings.data_directory) + "./"),
      words(dictionary_directory),
      start_(std::chrono::steady_clock::now()) {
  umask = current_umask();
  dictionary_directory.output = &out;
}

void Run::enter_base_directory() {
  base_directory_fd_.emplace(::open(command.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base_directory_fd_->get() < 0) throw FatalError(open_failure(shown(command.directory), errno));
  base_directory = base_directory_fd_->get();
}

void Run::print_summary(bool packing, std::int64_t listed, std::int64_t archive_bytes, std::int64_t memory) {
  const std::int64_t a = archive_bytes;
  if (packing) {
    out.print("%" PRId64 " -> %" PRId64, listed, a);
  } else {
    out.print("%" PRId64 " -> %" PRId64, a, listed);
  }
  // The wall clock: with several workers the processor time is many times the time the run took.
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
          .count();
  if (a > 0 && listed > 0 && elapsed > 0) {
    out.print(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %" PRId64 " Kb\n",
              static_cast<double>(a) * 8 / static_cast<double>(listed), static_cast<double>(elapsed) * 0.001,
              static_cast<double>(listed) / static_cast<double>(elapsed), memory / 1024);
  }
}

}  // namespace zarvo
