// The command line: options before the archive name, then the names to pack. Parsing decides everything
// before a file is touched, so a refused command line creates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::cli {

enum class RunKind {
  usage,    // no arguments: the short usage text, status 0
  help,     // -h, --help
  version,  // --version
  pack,     // create the archive if it is missing, else extract or compare
  list,     // -l: the list of an archive, without decoding
  test,     // -t: decode everything, write nothing
};

struct Options {
  RunKind kind = RunKind::usage;
  char level = '4';             // the option character
  bool plain = false;           // --plain: the plain archive form with the classification by "MZ" alone
  int threads = 0;              // -j N; 0 when not given
  bool solid = false;           // --solid: one coded stream, not blocks
  bool recreate = true;         // --no-recreate: deflate streams are packed as they are
  std::int64_t block_size = 0;  // -b SIZE; 0 when not given
  std::int64_t memory = 0;      // --memory SIZE: the budget for the workers' engines; 0 when not given
  bool selected = false;        // -e: extract or compare only the entries named after the archive
  std::string stdin_name;       // --stdin-name NAME: standard input packed as an entry of this name
  bool to_stdout = false;       // -O: the extracted entries' bytes to standard output, not to files
  bool quiet = false;           // -q: no per-entry lines and no summary
  bool verbose = false;         // -v: each entry's type (and blocks) after its line
  std::string directory;        // -C DIR: extract and compare relative to DIR
  std::string archive;
  // The archive is "-": written to standard output when packing, read from standard input otherwise.
  bool archive_on_stdio = false;
  // --stdin and --stdout: the direction named, not told from the names.
  bool archive_from_stdin = false, archive_to_stdout = false;
  std::vector<std::string> names;  // after the archive name; empty means names from standard input
};

struct ParseResult {
  Options options;
  // When set the run ends at once: this text goes to standard error (if any) and the status is 1.
  std::optional<std::string> refusal;
  bool usage_on_stdout = false;  // an option without an archive name: the short usage text, status 1
};

ParseResult parse_command_line(int argc, char** argv);

// The text printed by the bare program, with the default level filled in.
std::string short_usage();
// The text of -h and --help.
std::string help_text();
// "zarvo X.Y.Z".
std::string version_text();

}  // namespace zarvo::cli
