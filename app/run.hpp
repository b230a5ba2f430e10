// What every job of a run shares: what the user asked for, set once and only read, and what the run
// accumulates (its voice, whether something failed, the notes it gave once).
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dictionary_files.hpp"
#include "app/file_access.hpp"
#include "app/options.hpp"
#include "app/output.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

// Where extracted entries' bytes go instead of files (-O: standard output; a library caller's sinks).
class EntryOutput {
 public:
  virtual ~EntryOutput() = default;
  // The entry at index of the list passed its checks; its bytes follow.
  virtual void begin(std::size_t index) = 0;
  virtual void write(const std::uint8_t* bytes, std::size_t n) = 0;
};

// How the program runs, apart from the command line.
struct RunSettings {
  // For fuzzing: entries are coded and decoded by fresh models, without the warm-up, so that each input
  // is quick.
  bool cold_models = false;
  // Looked in before the usual places for the dictionaries, the training text and the saved states.
  std::string data_directory;
  // A library caller's reporter: the run's text goes there instead of standard output and error, and the
  // progress line only when asked for.
  TextSink* text = nullptr;
  bool progress = false;
  EntryOutput* entry_output = nullptr;
};

class Run {
 public:
  Run(const Options& command, RunSettings settings);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Options command;
  const RunSettings settings;
  Output out;
  DictionaryDirectory dictionary_directory;  // the program's own
  WordDictionaries words;                    // the word dictionaries every transform of the run reads
  LeadingPartNotes notes;
  unsigned umask = 022;
  int base_directory = AT_FDCWD;  // where entries are extracted and compared (-C)

  // -C: entries are extracted and compared below the directory given.
  void enter_base_directory();

  // Something asked for was not done: the note goes out and the run ends with status 1.
  void fail(const std::string& note) {
    out.note(note);
    failed = true;
  }
  void mark_failed() { failed = true; }
  bool has_failed() const { return failed; }

  // "in -> out (bpc) in seconds (speed), memory": packed counts from the input's size, unpacked from
  // the archive's.
  void print_summary(bool packing, std::int64_t listed, std::int64_t archive_bytes, std::int64_t memory);

 private:
  bool failed = false;
  std::chrono::steady_clock::time_point start_;
  std::optional<DirFd> base_directory_fd_;
};

}  // namespace zarvo
