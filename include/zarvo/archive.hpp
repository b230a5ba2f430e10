// Packing files and a caller's bytes into an archive, and listing, extracting and testing one.
//
// Threads: any number of jobs may run at once on different threads, each with its own Archive object,
// options, reporter and sinks (a job starts worker threads of its own, and calls its reporter, progress
// callback, sources and sinks on the thread that called it). One Archive object is used by one thread at
// a time. install_signal_cleanup is for a program's main thread, before its jobs start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarvo/error.hpp"
#include "zarvo/export.hpp"
#include "zarvo/io.hpp"
#include "zarvo/report.hpp"

namespace zarvo {

inline constexpr std::int64_t kSmallestBlock = std::int64_t{4} << 10;
inline constexpr std::int64_t kLargestBlock = std::int64_t{1} << 30;
inline constexpr int kMaxWorkers = 256;

// What every job takes.
struct JobOptions {
  // Workers for the block form; 0: ZARVO_THREADS, else the processors this process may run on. Never
  // changes a byte of an archive or of what is extracted.
  int workers = 0;
  // Bytes the workers' engines and blocks may take; 0: ZARVO_MEMORY, else half the physical memory.
  std::int64_t memory_budget = 0;
  // Where the dictionaries, the training text and the saved warm states are looked for before the
  // usual places: beside the running program, its ../share/zarvo, then the installed share/zarvo (the
  // training text, as the program does, first in the working directory).
  std::string data_directory;
  Reporter* reporter = nullptr;                        // none: the text is dropped
  std::function<void(const ProgressEvent&)> progress;  // none: no progress is computed
  // No entries' lines and no summary; notes still come, and list() gives its lines all the same.
  bool quiet = false;
  bool verbose = false;  // after each entry's line, its type (and blocks), as a listing shows them
  // Fresh models without the warm-up, for fuzzing: what is packed so only such a job reads back.
  bool fresh_models = false;
};

enum class Form {
  blocks,  // the default: independent blocks on several workers (one block writes the one-stream form)
  solid,   // one coded stream: the smallest archive, on one worker
  plain,   // one stream, no integrity record, the earliest releases' classification
};

struct PackOptions : JobOptions {
  int level = 4;  // 0 stores, 1 to 9
  Form form = Form::blocks;
  std::int64_t block_size = 0;  // kSmallestBlock to kLargestBlock; 0: the level's default
  bool recreate = true;         // deflate streams packed inflated where they can be made again exactly
};

// An entry packed from a caller's bytes: read to its end into an unnamed temporary file before anything
// is listed, as its size is known only then.
struct SourceEntry {
  std::string name;  // as stored
  Source* source = nullptr;
  std::string described_as;  // how reports name the source; empty: the entry's name
};

struct JobResult {
  // Something asked for was not done (a file left out, an entry damaged, a difference found): a note
  // said what. The program's exit status 1.
  bool failed = false;
};

// Packs the files and directories named (a directory: the regular files below it, in sorted order),
// then the sources, into a new archive at path. Throws Error: nothing to pack, the archive exists or
// cannot be written, and every other failure that ends the job; nothing is left at path then.
ZARVO_API JobResult pack(const std::vector<std::string>& paths, const std::vector<SourceEntry>& sources,
                         const std::string& path, const PackOptions& options = {});
// The same into a sink; shown_as names the sink in reports ("standard output").
ZARVO_API JobResult pack(const std::vector<std::string>& paths, const std::vector<SourceEntry>& sources,
                         Sink& sink, const std::string& shown_as, const PackOptions& options = {});

// An entry as the archive's list and record give it, without decoding.
struct EntryInfo {
  std::string name;       // as stored
  std::int64_t size = 0;  // listed size
  std::string type;       // as a listing shows it ("text", "plain", ...); "-" when only decoding tells
  std::optional<std::size_t> first_block, last_block;  // the blocks that hold it, in the block form
};

struct ExtractOptions : JobOptions {
  std::string directory;  // extract and compare below it (it must exist); empty: the working directory
  std::vector<std::string> selection;  // entries and directories to work on, as typed; empty: all
  // Names that were meant to be packed, for an archive that exists: noted as not packed.
  std::vector<std::string> not_packed;
};

// Where extract_to sends each entry's bytes.
class ZARVO_API EntrySinks {
 public:
  virtual ~EntrySinks() = default;
  // The entry passed its checks; its bytes go to the sink returned, which stays valid until the job
  // ends. Called in list order, once for each entry extracted.
  virtual Sink& sink_for(const EntryInfo& entry) = 0;
};

class ZARVO_API Archive {
 public:
  // The archive at path, a regular file. Throws Error not_found when there is none, failed when it is
  // not a regular file or cannot be opened. The archive is read on first use.
  static Archive open(const std::string& path);
  // An archive held in memory; shown_as names it in reports.
  static Archive open(std::vector<std::uint8_t> bytes, const std::string& shown_as = "archive");
  // Standard input. An archive in the compact layout (32 entries or more) is read as it comes, each
  // entry handed on once the checks that come before or with its last block passed; such an Archive
  // serves one job only. Any other is copied whole into an unnamed temporary file first (it takes disk
  // as large as the archive), so that nothing is trusted before its record is read.
  static Archive open_standard_input();

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Its entries in list order. Throws Error damaged_archive for one whose list or record is damaged.
  std::vector<EntryInfo> entries();
  // The listing the program prints for -l (lines to the reporter) and the checks it makes after it.
  JobResult list(const JobOptions& options = {});
  // Extracts the entries missing below the directory and compares those present (a file is never
  // overwritten); each is written under a temporary name and put in place once its check values passed.
  JobResult extract(const ExtractOptions& options = {});
  // Decodes and checks every entry (or those selected), writing nothing.
  JobResult test(const ExtractOptions& options = {});
  // Extracts into the caller's sinks instead of files; options.directory is not used.
  JobResult extract_to(EntrySinks& sinks, const ExtractOptions& options = {});

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A size as the program's options take it: 4194304, 512K, 4M, 2G (powers of 1024; "4MB", "4MiB"
// alike); nothing when it is not one.
ZARVO_API std::optional<std::int64_t> parse_size(const std::string& text);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the files the jobs have half
// written, say "interrupted" on standard error (but for SIGPIPE) and end the process by the same signal.
ZARVO_API void install_signal_cleanup();

}  // namespace zarvo
