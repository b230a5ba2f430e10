/*
 * Draws a run's progress on standard error from byte counts, at most once per kInterval. start_run
 * fixes the total and the clock; an entry then goes through start_entry, repeated step calls and
 * end_entry. step works out the running entry's share afresh without storing it, and end_entry
 * then adds the full listed size to done_.
 */
#include "base/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace zarvo {

namespace {
constexpr int kWidth = 40;
constexpr auto kInterval = std::chrono::milliseconds(200);
}  // namespace

Progress::Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}

void Progress::start_run(std::int64_t total) {
  total_ = total;
  done_ = 0;
  start_ = Clock::now();
  // Set one interval back, so that the first step may draw at once.
  last_ = start_ - kInterval;
}

void Progress::start_entry(std::int64_t listed_size) {
  entry_ = listed_size;
}

void Progress::step(std::int64_t i, std::int64_t n) {
  if (!enabled_ || total_ <= 0 || n <= 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last_ < kInterval) return;
  last_ = now;
  // i/n scales the listed size: step 50 of 200 in a 1000-byte entry adds 250.
  const double position = static_cast<double>(done_) +
                          static_cast<double>(entry_) * static_cast<double>(i) / static_cast<double>(n);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[96];
  int length = std::snprintf(line, sizeof line, "\r%3d%%",
                             static_cast<int>(100 * position / static_cast<double>(total_)));
  // A rate from the first moments, when workers are only starting, would promise hours.
  if (seconds >= 1 && position > 0) {
    const double speed = position / seconds;
    const long left = static_cast<long>((static_cast<double>(total_) - position) / speed + 0.5);
    length += std::snprintf(line + length, sizeof line - length, "  %8.1f KB/s  %ld:%02ld:%02ld left",
                            speed / 1000, left / 3600, left / 60 % 60, left % 60);
  }
  // The padding wipes what a longer line left behind.
  std::fprintf(stderr, "%-*s", kWidth, line);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%*s\r", kWidth, "");
  std::fflush(stderr);
  shown_ = false;
}

void Progress::add_done(std::int64_t bytes) {
  done_ += bytes;
}

void Progress::end_entry() {
  clear();
  done_ += entry_;
  entry_ = 0;
}

}  // namespace zarvo
