// One run of the program: creates an archive from files, or extracts and compares the files of an
// existing one. Holds every piece of state the run has; nothing lives in globals.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_list.hpp"
#include "app/file_access.hpp"
#include "app/warm_up.hpp"
#include "coding/bit_coder.hpp"
#include "coding/engine.hpp"
#include "coding/file_filter.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

class Archiver {
 public:
  Archiver();

  // Runs the command line; returns the exit status. Fatal errors throw FatalError (and OutOfMemory).
  int run(int argc, char** argv);

  // Classifies name when given (setting file_type) and, with a coder, creates the filter for
  // file_type.
  std::unique_ptr<FileFilter> make_filter(const std::string* name, BitCoder* coder);

  // Trains the models by coding the training text into a scratch file, at the engine's level; starts
  // from a saved state instead when one was made for this build, training text and level: installed
  // with the program for the lower levels, kept in the cache from the first run for the higher ones.
  void warm_up_models();

  // The first level whose trained state lives in the cache rather than beside the program.
  static constexpr int kFirstCachedLevel = 5;

  Engine& engine() { return *engine_; }
  int file_type() const { return file_type_; }

 private:
  void create_archive(char option, int argc, char** argv);
  void process_entries();
  void create_entry(const ListEntry& entry);
  void extract_entry(const ListEntry& entry);
  void print_summary(std::int64_t archive_position);
  // A fresh engine at level, its history buffer sized, as before the warm-up.
  void start_engine(int level);
  // Bytes the archive's list names, read ahead of the walk over it; the stream stays where it was.
  std::int64_t listed_bytes();
  // True when the engine now holds the saved state for key, and scratch what its warm-up wrote.
  bool restore_saved_state(const WarmStateKey& key, std::vector<std::uint8_t>& scratch);

  std::clock_t start_;
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  WordTransform transform_;
  int file_type_ = plain;
  std::string archive_name_;
  FilePtr archive_;
  CoderMode mode_ = CoderMode::encoding;
  std::optional<BitCoder> coder_;
  std::int64_t total_ = 0;
  std::int64_t listed_bytes_ = 0;  // what the run will code, roughly
  bool extra_names_ = false;       // names after the archive name (ignored by an extract run)
  bool entries_failed_ = false;    // an entry was refused or could not be rebuilt
};

}  // namespace zarvo
