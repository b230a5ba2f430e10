// What a run is asked to do, as the command line (cli/) or a library call sets it, and the choices made
// from it and the environment: the selection of entries, the workers and the memory budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

enum class RunKind {
  pack,  // create the archive if it is missing, else extract or compare
  list,  // -l: the list of an archive, without decoding
  test,  // -t: decode everything, write nothing
};

struct Options {
  RunKind kind = RunKind::pack;
  char level = '4';             // the option character written into the header
  bool plain = false;           // --plain: the plain archive form with the classification by "MZ" alone
  int threads = 0;              // -j N; 0 when not given
  bool solid = false;           // --solid: one coded stream, not blocks
  bool recreate = true;         // --no-recreate: deflate streams are packed as they are
  std::int64_t block_size = 0;  // -b SIZE; 0 when not given
  std::int64_t memory = 0;      // --memory SIZE: the budget for the workers' engines; 0 when not given
  bool selected = false;        // -e: extract or compare only the entries named after the archive
  bool quiet = false;           // -q: no per-entry lines and no summary
  bool verbose = false;         // -v: each entry's type (and blocks) after its line
  std::string directory;        // -C DIR: extract and compare relative to DIR
  std::string archive;
  std::vector<std::string>
      names;  // packing: the files; unpacking: the entries -e asks for, or names not packed
};

// -e: which entries a run asks for, by the names given (a directory names everything below it), and
// which names matched none. Names compare as users type them: "./a/b", "a//b" and "a/b/" are "a/b".
class NameSelection {
 public:
  explicit NameSelection(const Options& command);
  // Whether the entry of this name is asked for (every entry without -e); notes each name it matches.
  bool matches(const std::string& entry);
  // The names given that no entry matched.
  std::vector<std::string> unmatched() const;

 private:
  bool active_;
  std::vector<std::optional<std::string>> names_;  // as compared (comparable_name), none for ""
  const std::vector<std::string>* given_;
  std::vector<bool> found_;
};

// The workers a run may start: -j, else ZARVO_THREADS, else the processors this process may run on.
// Throws FatalError for a bad ZARVO_THREADS.
int threads_wanted(const Options& command);
// The memory budget of a run's engines: --memory, else ZARVO_MEMORY, else half the physical memory.
// Throws FatalError for a bad ZARVO_MEMORY.
std::int64_t memory_budget(const Options& command);

// A size such as 4194304, 512K, 4M or 2G (powers of 1024); nothing when it is not one.
std::optional<std::int64_t> parse_size(const char* text);

}  // namespace zarvo
