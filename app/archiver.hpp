// One run of the program: creates an archive from files, or extracts and compares the files of an
// existing one. Holds every piece of state the run has; nothing lives in globals.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/archive_list.hpp"
#include "app/dictionary_files.hpp"
#include "app/file_access.hpp"
#include "app/integrity.hpp"
#include "app/options.hpp"
#include "app/pending_file.hpp"
#include "app/warm_up.hpp"
#include "base/progress.hpp"
#include "coding/bit_coder.hpp"
#include "coding/engine.hpp"
#include "coding/file_filter.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

struct ArchiverOptions {
  // Create the plain form: the bare header line, no padding and no integrity record, and files classified
  // by "MZ" alone as before.
  bool plain = false;
  // For fuzzing: entries are decoded by fresh models, without the warm-up, so that each input is quick.
  bool cold_models = false;
};

class Archiver {
 public:
  Archiver();

  // Runs the command line; returns the exit status. Fatal errors throw FatalError (OutOfMemory is one).
  int run(int argc, char** argv);
  // Runs a parsed command line that names an archive.
  int run(const Options& command);

  // Classifies name when given (setting file_type) and, with a coder, creates the filter for
  // file_type.
  std::unique_ptr<FileFilter> make_filter(const std::string* name, BitCoder* coder);

  // Trains the models by coding the training text into a discarding sink, at the engine's level; starts
  // from a saved state instead when one was made for this build, training text and level: installed
  // with the program, or for the higher levels kept in the cache from the first run on. to_code is
  // what the run will code, about. Sets training_fingerprint.
  void warm_up_models(std::int64_t to_code = 0);

  // The first level whose trained state lives in the cache rather than beside the program.
  static constexpr int kFirstCachedLevel = 5;
  // A fresh engine at level, its history buffer sized, as before the warm-up.
  void start_engine(int level);

  Engine& engine() { return *engine_; }
  int file_type() const { return file_type_; }
  std::uint64_t training_fingerprint() const { return training_fingerprint_; }

  ArchiverOptions options;

 private:
  // A file to pack: where it is read from, the name the list stores, and what the list keeps of it.
  struct Member {
    std::string path;
    std::string stored;
    ListedFile listed;
  };

  void create_archive();
  std::vector<Member> list_members(std::vector<std::string> names, std::string& list);
  void create_entry(const Member& member);
  void write_integrity_record();
  // The type a new entry gets from what its first bytes hold, at the level of the run.
  int type_by_content(std::FILE* file) const;
  void select_text_dictionaries();

  // The level of the header line at the archive's start; a missing or foreign one is fatal.
  int read_header(std::string& header);
  // -l: the list and, where the stream is stored uncoded, each entry's type; nothing is decoded.
  int list_archive();
  void extract_archive();
  void read_integrity_record(std::int64_t data_position, const std::vector<ListEntry>& entries, int level);
  void check_dictionaries();
  void extract_entry(const ListEntry& entry, const EntryRecord* record);
  // -t: decodes one entry into nothing and checks it against its record, when the archive has one.
  void test_entry(const ListEntry& entry, const EntryRecord* record);
  void write_entry(FileFilter& filter, int dir, const std::string& leaf, const std::string& name,
                   std::int64_t size, const EntryRecord* record);
  void print_summary(std::int64_t archive_position);
  [[noreturn]] void damaged_archive() const;
  // True when the engine now holds the saved state for key.
  bool restore_saved_state(const WarmStateKey& key, std::int64_t to_code);

  std::clock_t start_;
  Options command_;
  int level_ = 4;  // of the archive being made, known before its header is written
  Progress progress_;
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  DictionaryDirectory dictionary_directory_;  // the program's own
  WordTransform transform_;
  int file_type_ = plain;
  std::string archive_name_;
  FilePtr archive_;
  std::optional<PendingFile> pending_archive_;
  CoderMode mode_ = CoderMode::encoding;
  std::optional<BitCoder> coder_;
  std::int64_t total_ = 0;
  std::uint64_t training_fingerprint_ = 0;
  LeadingPartNotes notes_;
  std::vector<EntryRecord> records_;    // the packed entries, for the integrity record
  std::set<std::string> dictionaries_;  // paths of the dictionaries packed text entries need
  std::optional<Trailer> trailer_;      // of the archive read, when it has one
  std::int64_t trailer_start_ = 0;
  std::int64_t archive_size_ = 0;
  unsigned umask_ = 022;
  bool failed_ = false;  // something asked for was not done: the run ends with status 1
};

}  // namespace zarvo
