// The progress line of a run: percent of the listed bytes, speed and time left, rewritten in place with
// CR on standard error. Only a terminal gets it; logs and pipes see nothing of it.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarvo {

class Progress {
 public:
  // Enabled when standard error is a terminal.
  Progress();
  explicit Progress(bool enabled) : enabled_(enabled) {}
  // A fatal error unwinds through here: its message then starts on a clean line.
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The sum of the listed sizes of the whole run.
  void start_run(std::int64_t total);
  // The entry about to be worked through, with its listed size.
  void start_entry(std::int64_t listed_size);
  // Position i of n in the current entry's loop (a transformed copy may be longer than the file).
  void step(std::int64_t i, std::int64_t n);
  // Wipes the line, so that the next message starts on a clean one.
  void clear();
  // Clears the line and counts the current entry as done.
  void end_entry();
  // Bytes done apart from the entries' own loops (by workers, as their blocks are coded), shown by the
  // next step.
  void add_done(std::int64_t bytes);

  bool enabled() const { return enabled_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_ = false;
  bool shown_ = false;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t entry_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_{};
};

}  // namespace zarvo
