// What a job tells its caller. The library never prints: each piece of text goes to the job's Reporter,
// worded exactly as the zarvo program prints it, and the progress to the job's progress callback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zarvo/export.hpp"

namespace zarvo {

class ZARVO_API Reporter {
 public:
  virtual ~Reporter() = default;
  // The entries' lines and the summary, in list order, as the program prints them on standard output. A
  // line may come in several pieces (an entry's name first, its outcome when it is known); '\n' ends it.
  virtual void text(std::string_view) {}
  // A note (something left out, refused, damaged, not found), one line with its '\n', as the program
  // prints it on standard error; it follows all the text given before it.
  virtual void note(std::string_view) {}
};

// The progress of a job, at most five times a second while it works and each time the line is wiped
// (before a note, and as each entry ends).
struct ProgressEvent {
  std::int64_t done = 0;   // listed bytes worked through
  std::int64_t total = 0;  // listed bytes of the whole job
  bool wiped = false;      // the line is cleared, not drawn
  // What the program writes on a terminal for it: the line, with a CR, or the blanks that wipe it.
  std::string_view terminal_text;
};

// A name as the library's messages show it: bytes a terminal would act on escaped ("\033", "\n").
ZARVO_API std::string shown_name(std::string_view name);

}  // namespace zarvo
