#include "cli/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "zarvo/archive.hpp"

namespace zarvo::cli {

namespace {

constexpr int kFailureStatus = 1;
constexpr int kListEnd = 26;  // ends the names read from standard input, as it ends an archive's list

[[noreturn]] void fail(const std::string& message) {
  throw Error(ErrorCode::failed, message);
}

std::string system_error(const std::string& name, int error) {
  return name + ": " + std::strerror(error);
}

// The run's text on the standard streams: the lines on standard output, or on standard error when
// standard output carries bytes (an archive, -O); notes on standard error after what standard output
// holds; the progress line only on a terminal.
class Terminal final : public Reporter {
 public:
  explicit Terminal(bool lines_on_stderr) : lines_(lines_on_stderr ? stderr : stdout) {}
  void text(std::string_view piece) override { std::fwrite(piece.data(), 1, piece.size(), lines_); }
  void note(std::string_view line) override {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::FILE* lines_;
};

void draw_progress(const ProgressEvent& progress) {
  std::fwrite(progress.terminal_text.data(), 1, progress.terminal_text.size(), stderr);
  std::fflush(stderr);
}

// The archive on standard output, which a terminal does not take.
class StandardOutput final : public Sink {
 public:
  void start() override {
    if (::isatty(STDOUT_FILENO) == 1)
      fail("standard output is a terminal: the archive is not written there (redirect it)");
  }
  void write(const std::uint8_t* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, stdout) != size) fail(system_error("standard output", errno));
  }
  void finish() override {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(system_error("standard output", errno));
  }
};

// -O: every entry's bytes to standard output, one after the other.
class EntriesToStandardOutput final : public EntrySinks {
 public:
  Sink& sink_for(const EntryInfo&) override { return out_; }

 private:
  class Bytes final : public Sink {
   public:
    void write(const std::uint8_t* data, std::size_t size) override {
      if (std::fwrite(data, 1, size, stdout) != size) fail(system_error("standard output", errno));
    }
  } out_;
};

// --stdin-name: standard input as an entry.
class StandardInput final : public Source {
 public:
  std::size_t read(std::uint8_t* data, std::size_t size) override {
    const std::size_t n = std::fread(data, 1, size, stdin);
    if (n == 0 && std::ferror(stdin)) fail(system_error("standard input", errno));
    return n;
  }
};

// A name of the list piped in: up to a line end or byte 26, CRs dropped; false at a blank line or the end.
bool read_name(std::string& name) {
  name.clear();
  for (int c; (c = std::getc(stdin)) != EOF && c != kListEnd && c != '\n';) {
    if (c != '\r') name.push_back(static_cast<char>(c));
  }
  return !name.empty();
}

void set_common(JobOptions& job, const Options& command, ProgramSettings settings, Reporter& reporter) {
  job.workers = command.threads;
  job.memory_budget = command.memory;
  job.reporter = &reporter;
  job.quiet = command.quiet && command.kind != RunKind::list;  // -l is asked for its lines
  job.verbose = command.verbose;
  job.fresh_models = settings.cold_models;
  if (!job.quiet && ::isatty(STDERR_FILENO) == 1) job.progress = draw_progress;
}

int run_command(const Options& command, ProgramSettings settings) {
  install_signal_cleanup();
  // "-" after an option: packing the names given writes the archive to standard output; without names
  // it is read from standard input.
  const bool to_stdout = command.archive_to_stdout ||
                         (command.archive_on_stdio && !command.archive_from_stdin &&
                          (!command.names.empty() || !command.stdin_name.empty()) && !command.selected &&
                          command.kind == RunKind::pack && command.directory.empty());
  const bool from_stdin = command.archive_on_stdio && !to_stdout;
  const std::string name = to_stdout ? "standard output" : from_stdin ? "standard input" : command.archive;
  std::optional<Archive> archive;
  std::string missing;  // why there is no archive to read
  if (from_stdin) {
    archive.emplace(Archive::open_standard_input());
  } else if (!to_stdout) {
    try {
      archive.emplace(Archive::open(name));
    } catch (const Error& e) {
      if (e.code() != ErrorCode::not_found) throw;
      missing = e.what();
    }
  }
  // -e and -C read an archive; packing the names after a mistyped one would be a surprise.
  if (archive && !command.stdin_name.empty())
    fail(shown_name(name) + ": the archive exists: --stdin-name packs a new one");
  if (!archive && command.to_stdout) fail(missing + " (-O extracts from an archive)");
  if (!archive && command.selected) fail(missing + " (-e extracts from an archive)");
  if (!command.directory.empty()) {
    if (!archive) fail(missing + " (-C extracts from an archive)");
    // Listing works below no directory, but a missing one is refused all the same.
    if (command.kind == RunKind::list) {
      const int fd = ::open(command.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) fail(system_error(shown_name(command.directory), errno));
      ::close(fd);
    }
  }
  Terminal terminal(to_stdout || (archive && command.to_stdout));
  JobResult result;
  if (archive) {
    ExtractOptions job;
    set_common(job, command, settings, terminal);
    job.directory = command.directory;
    // Names after the archive are used by -e alone; otherwise they are names a packing run meant.
    (command.selected ? job.selection : job.not_packed) = command.names;
    if (command.kind == RunKind::list) {
      result = archive->list(job);
    } else if (command.kind == RunKind::test) {
      result = archive->test(job);
    } else if (command.to_stdout) {
      EntriesToStandardOutput sinks;
      result = archive->extract_to(sinks, job);
    } else {
      result = archive->extract(job);
    }
  } else {
    if (command.kind == RunKind::list || command.kind == RunKind::test) fail(missing);
    PackOptions job;
    set_common(job, command, settings, terminal);
    job.level = command.level - '0';
    // Blocks unless one stream is asked for; a run that makes one block writes the one-stream form.
    job.form = command.plain ? Form::plain : command.solid ? Form::solid : Form::blocks;
    job.block_size = command.block_size;
    job.recreate = command.recreate;
    std::vector<std::string> names = command.names;
    StandardInput input;
    std::vector<SourceEntry> sources;
    if (!command.stdin_name.empty()) {
      sources.push_back({command.stdin_name, &input, "standard input"});
    } else if (names.empty()) {
      // A prompt is for a person; names piped in need none.
      if (::isatty(STDIN_FILENO) == 1 && !job.quiet)
        terminal.text("Enter names of files to compress, followed by blank line\n");
      for (std::string line; read_name(line);) names.push_back(line);
    }
    if (to_stdout) {
      StandardOutput out;
      result = pack(names, sources, out, name, job);
    } else {
      result = pack(names, sources, name, job);
    }
  }
  return result.failed ? kFailureStatus : 0;
}

}  // namespace

void note(const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
}

int run_program(int argc, char** argv, ProgramSettings settings) {
  const ParseResult parsed = parse_command_line(argc, argv);
  if (parsed.refusal) {
    std::fflush(stdout);
    std::fputs(parsed.refusal->c_str(), stderr);
    return kFailureStatus;
  }
  switch (parsed.options.kind) {
    case RunKind::usage:
      std::fputs(short_usage().c_str(), stdout);
      return 0;
    case RunKind::help:
      std::fputs(help_text().c_str(), stdout);
      return 0;
    case RunKind::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    default:
      break;
  }
  if (parsed.usage_on_stdout) {  // options and no archive name
    std::fputs(short_usage().c_str(), stdout);
    return kFailureStatus;
  }
  return run_command(parsed.options, settings);
}

}  // namespace zarvo::cli
