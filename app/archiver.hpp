// One run of the program: creates an archive from files, or extracts and compares the files of an
// existing one. Holds every piece of state the run has; nothing lives in globals.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/archive_list.hpp"
#include "app/archive_reader.hpp"
#include "app/dictionary_files.hpp"
#include "app/file_access.hpp"
#include "app/integrity.hpp"
#include "app/options.hpp"
#include "app/pending_file.hpp"
#include "app/warm_up.hpp"
#include "base/progress.hpp"
#include "coding/bit_coder.hpp"
#include "coding/engine.hpp"
#include "coding/entry_stream.hpp"
#include "coding/file_filter.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

struct ArchiverOptions {
  // Create the plain form: the bare header line, no padding and no integrity record, and files classified
  // by "MZ" alone as before.
  bool plain = false;
  // For fuzzing: entries are coded and decoded by fresh models, without the warm-up, so that each input
  // is quick.
  bool cold_models = false;
};

class Archiver {
 public:
  Archiver();

  // Runs the command line; returns the exit status. Fatal errors throw FatalError (OutOfMemory is one).
  int run(int argc, char** argv);
  // Runs a parsed command line that names an archive.
  int run(const Options& command);

  // Sets file_type by what the named file holds.
  void classify(const std::string& name);
  // The filter for file_type, taking payloads from entries when unpacking.
  std::unique_ptr<FileFilter> make_filter(ByteSource* entries);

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
  // Writes the member's entry to out and notes its record; true when the file changed meanwhile.
  bool create_entry(const Member& member, ByteSink& out);
  static std::string entry_report(std::int64_t coded);
  void report_changed(const Member& member);
  // The form the run asks for.
  ArchiveForm packing_form() const;
  // The block form: the entry stream cut into blocks, each coded on a worker from the warm state.
  void pack_blocks(const std::vector<Member>& members, int workers);
  // Workers for engines of level, with the blocks of block_size they hold, within the memory budget; a
  // budget too small for one is fatal.
  int worker_count(int level, std::int64_t block_size);
  // Whether -e asks for the entry of this name (every entry without -e); notes the name that matched.
  bool selected(const std::string& name);
  void report_missing_names();
  void unpack_blocks(int workers);
  void write_integrity_record();
  // The record's part that every form holds: the check value of what precedes it, the training text,
  // the entries and the dictionaries they need.
  Trailer run_record(std::uint64_t archive_hash) const;
  void add_dictionary_records(Trailer& t) const;
  // Closes the archive made, puts it in place under its name and prints the summary.
  void commit_archive();
  // The type a new entry gets from what its first bytes hold, at the level of the run.
  int type_by_content(std::FILE* file) const;
  void select_text_dictionaries();

  // -l: the list and, where the stream is stored uncoded, each entry's type; nothing is decoded. What
  // the data must satisfy (the integrity record, in the default form) is checked after the list is shown.
  int list_archive();
  void extract_archive();
  void check_dictionaries();
  // The entry at index of the list; last: the list's last, whose end is the coded stream's.
  void extract_entry(std::size_t index, const EntryRecord* record, bool last);
  // -t: decodes one entry into nothing and checks it against its record, when the archive has one.
  void test_entry(std::size_t index, const EntryRecord* record);
  // Takes dir when the entry is held.
  void write_entry(FileFilter& filter, DirFd& dir, const std::string& leaf, const std::string& name,
                   std::int64_t size, const EntryRecord* record, bool last);
  // A plain archive's entries that end near the coded stream's end wait for it, written under their
  // temporary names: bytes added after the stream or cut from it show only once every entry is decoded,
  // and change what the last few bits decode to.
  struct HeldEntry {
    DirFd dir;  // where the file is, open until it goes into place
    std::unique_ptr<PendingFile> file;
    std::string name;
    std::int64_t reads_at_end = 0;  // the coder's reads when the entry was decoded
    bool announced = false;         // "extracted" printed already (entries before the last)
  };
  void commit_held(HeldEntry& held);
  // Commits the entries that enough coded bytes followed.
  void release_held();
  // At the end: commits every entry still held when the stream ended whole, else removes them.
  void resolve_held(bool stream_whole, const std::string& damage);
  // Prints a note when the training text is not the installed one: only a run that finds the same text
  // can read the archive.
  void note_training_text();
  void print_summary(std::int64_t archive_position);
  // True when the engine now holds the saved state for key.
  bool restore_saved_state(const WarmStateKey& key, std::int64_t to_code);

  std::chrono::steady_clock::time_point start_;
  Options command_;
  int level_ = 4;  // of the archive being made, known before its header is written
  Progress progress_;
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  DictionaryDirectory dictionary_directory_;  // the program's own
  WordDictionaries words_;                    // the word dictionaries every transform of the run reads
  // The word transform's state of a packing run, carried from each text entry to the next in list order.
  TransformState packing_state_;
  DictionarySelection selection_;  // of the file classified last
  int file_type_ = plain;
  std::string archive_name_;
  FilePtr archive_;       // the archive being made
  ArchiveReader reader_;  // the archive being read
  std::optional<PendingFile> pending_archive_;
  CoderMode mode_ = CoderMode::encoding;
  std::optional<FileSink> archive_sink_;      // packing: the coded stream into the archive
  std::optional<FileSource> archive_source_;  // unpacking: the coded stream from the archive
  std::optional<BitCoder> coder_;
  std::optional<EncodingSink> encoding_;  // the entry stream into the coder
  std::optional<DecodingSource> decoding_;
  ByteSource* entry_stream_ = nullptr;      // where the entries being unpacked come from
  std::vector<bool> name_found_;            // of the names -e gave
  std::optional<DirFd> base_directory_fd_;  // -C
  int base_directory_ = AT_FDCWD;           // where entries are extracted and compared
  std::int64_t total_ = 0;
  std::uint64_t training_fingerprint_ = 0;
  std::string training_name_;  // of the training text the warm-up read
  LeadingPartNotes notes_;
  std::vector<EntryRecord> records_;  // the packed entries, for the integrity record
  std::vector<int> types_;            // and their types
  Reporter reporter_;
  std::int64_t engines_peak_ = 0;       // of the workers' engines, for the summary
  std::set<std::string> dictionaries_;  // paths of the dictionaries packed text entries need
  bool hold_ = false;  // extracted entries wait for the end of a plain archive's coded stream
  std::deque<HeldEntry> held_;
  unsigned umask_ = 022;
  bool failed_ = false;  // something asked for was not done: the run ends with status 1
};

}  // namespace zarvo
