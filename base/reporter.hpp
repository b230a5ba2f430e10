// The per-entry report on standard output, kept in archive order. An entry's line may wait for a figure
// known only later (what a block coded on another thread made of it); while it waits, the text of the
// entries after it is held back, so the lines come out as a one-stream run prints them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace zarvo {

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Opens the next entry's text and returns its number (from 0); what print adds goes to it.
  int begin_entry();
  // printf-style text for the entry opened last, or straight out when none is open.
  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  // Text for an entry already opened, which ends it: the entries after it may come out now.
  void end_entry(int entry, const std::string& text = {});
  // True when nothing is held back.
  bool idle() const { return waiting_.empty(); }

 private:
  void add(int entry, const std::string& text);
  struct Entry {
    std::string text;
    bool ended = false;
  };
  std::deque<Entry> waiting_;  // entries first_ on; the first one's text goes out as it comes
  int first_ = 0;
};

}  // namespace zarvo
