// The one voice of a run: every line a run prints goes through here. Standard output gets the per-entry
// lines, kept in archive order, and the summary; standard error gets notes, each after what standard
// output already holds, and the progress line, which only a terminal sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

namespace zarvo {

// Where a run's text goes when it is not the process's standard output and error: a library caller's
// reporter. The text is exactly what the program prints, in the same order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // The per-entry lines and the summary, in pieces as they come.
  virtual void lines(const std::string& text) = 0;
  // A note or error, its line end included.
  virtual void notes(const std::string& text) = 0;
  // The progress line: done of total listed bytes and the text a terminal gets; wiped says the line is
  // being cleared.
  virtual void progress(std::int64_t done, std::int64_t total, bool wiped, const std::string& text) = 0;
};

// The progress line: percent of the listed bytes, speed and time left, rewritten in place with CR on
// standard error.
class Progress {
 public:
  explicit Progress(bool enabled, TextSink* sink = nullptr) : enabled_(enabled), sink_(sink) {}
  // The sum of the listed sizes of the whole run.
  void start_run(std::int64_t total);
  // The entry about to be worked through, with its listed size.
  void start_entry(std::int64_t listed_size);
  // Position i of n in the current entry's loop (a transformed copy may be longer than the file); every
  // 16384 bytes, as a clock read is too dear for every byte.
  void step(std::int64_t i, std::int64_t n) {
    if (enabled_ && i > 0 && i % 16384 == 0) show(i, n);
  }
  // Wipes the line, so that the next message starts on a clean one.
  void clear();
  // Clears the line and counts the current entry as done.
  void end_entry();
  // Bytes done apart from the entries' own loops (by workers, as their blocks are coded), shown at once.
  void add_done(std::int64_t bytes) {
    done_ += bytes;
    if (enabled_) show(0, 1);
  }

 private:
  using Clock = std::chrono::steady_clock;
  void show(std::int64_t i, std::int64_t n);
  void draw(std::int64_t done, bool wiped, const char* text);
  bool enabled_ = false;
  TextSink* sink_;
  bool shown_ = false;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t entry_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_{};
};

class Output {
 public:
  // The progress line is on when standard error is a terminal. Quiet (-q): nothing on standard output
  // and no progress line; notes and errors still go to standard error.
  explicit Output(bool quiet = false);
  // With a sink, text goes there instead of the standard streams, and progress only when asked for.
  Output(bool quiet, TextSink* sink, bool progress);
  // A fatal error unwinds through here: its message then starts on a clean line.
  ~Output() { progress_.clear(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the next entry's line and returns its number (from 0); what print adds goes to it. An entry's
  // line may wait for a figure known only later (what a block coded on another thread made of it);
  // while it waits, the text of the entries after it is held back.
  int begin_entry();
  // printf-style text for the entry opened last, or straight out when none is open.
  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  // Text for an entry already opened, which ends it: the entries after it may come out now.
  void end_entry(int entry, const std::string& text = {});

  // Text that goes out after the end of the line being printed, whichever way that line ends (-v).
  void after_line(std::string text) { after_line_ = std::move(text); }
  bool quiet() const { return quiet_; }

  // A line on standard error.
  void note(const std::string& line) { error_text(line + "\n"); }
  // Text on standard error as it is, its line ends included.
  void error_text(const std::string& text);

  Progress& progress() { return progress_; }

 private:
  void add(int entry, const std::string& text);
  void put(const std::string& text);
  struct Entry {
    std::string text;
    bool ended = false;
  };
  std::deque<Entry> waiting_;  // entries first_ on; the first one's text goes out as it comes
  int first_ = 0;
  bool quiet_;
  std::FILE* lines_ = stdout;
  TextSink* sink_ = nullptr;
  std::string after_line_;
  Progress progress_;
};

}  // namespace zarvo
