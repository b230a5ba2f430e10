// Runs the zarvo binary in a scratch directory and captures what it prints.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zarvo::testing {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                      // standard input
  fs::path directory;                     // working directory (default: the sandbox)
  std::string binary = ZARVO_BINARY;      // program to run
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE (the program itself makes writes fail past it)
  std::optional<rlim_t> address_limit;    // RLIMIT_AS
  // XDG_CACHE_HOME of the run; without it the cache is off (ZARVO_CACHE=0), so that no test ever writes
  // into the real one.
  std::optional<fs::path> cache_home;
  std::vector<std::pair<std::string, std::string>> environment;  // set last
  bool stderr_terminal = false;  // standard error on a pseudo-terminal instead of a file
  bool stdin_terminal = false;   // standard input from a pseudo-terminal, input typed into it
  bool output_terminal = false;  // standard output and error on one pseudo-terminal, read into out
  bool output_full = false;      // standard output on /dev/full, where every write fails

  RunOptions& with_input(std::string text) {
    input = std::move(text);
    return *this;
  }
  RunOptions& in(fs::path dir) {
    directory = std::move(dir);
    return *this;
  }
  RunOptions& using_binary(std::string path) {
    binary = std::move(path);
    return *this;
  }
  RunOptions& file_size(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  RunOptions& address_space(rlim_t bytes) {
    address_limit = bytes;
    return *this;
  }
  RunOptions& cache(fs::path dir) {
    cache_home = std::move(dir);
    return *this;
  }
  RunOptions& with_env(std::string name, std::string value) {
    environment.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  RunOptions& with_terminal_stderr() {
    stderr_terminal = true;
    return *this;
  }
  RunOptions& with_terminal_stdin() {
    stdin_terminal = true;
    return *this;
  }
  RunOptions& with_terminal_output() {
    output_terminal = true;
    return *this;
  }
  RunOptions& with_full_output() {
    output_full = true;
    return *this;
  }
};

inline std::string read_fd(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// A pseudo-terminal: the controlling side, and the other side opened as the program's stream.
inline int open_terminal(int& program_side) {
  const int control = posix_openpt(O_RDWR | O_NOCTTY);
  if (control < 0 || grantpt(control) != 0 || unlockpt(control) != 0) return -1;
  program_side = open(ptsname(control), O_RDWR | O_NOCTTY);
  return control;
}

inline RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
  int in = memfd_create("stdin", 0);
  const int out = memfd_create("stdout", 0);
  int err = memfd_create("stderr", 0);
  int terminal = -1, keyboard = -1;
  if (options.stderr_terminal || options.output_terminal) {
    close(err);
    if ((terminal = open_terminal(err)) < 0) return {};
  }
  if (options.stdin_terminal) {
    close(in);
    if ((keyboard = open_terminal(in)) < 0) return {};
    if (write(keyboard, options.input.data(), options.input.size()) < 0) return {};
  } else {
    if (!options.input.empty() && write(in, options.input.data(), options.input.size()) < 0) return {};
    lseek(in, 0, SEEK_SET);
  }
  std::vector<std::string> argv_text{options.binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(options.output_full ? open("/dev/full", O_WRONLY) : options.output_terminal ? err : out, 1);
    dup2(err, 2);
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    if (options.cache_home) {
      unsetenv("ZARVO_CACHE");
      setenv("XDG_CACHE_HOME", options.cache_home->c_str(), 1);
    } else {
      setenv("ZARVO_CACHE", "0", 1);
    }
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_limit) {
      const rlimit limit{*options.address_limit, *options.address_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in);
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (keyboard >= 0) close(keyboard);
  result.out = read_fd(out);
  if (terminal < 0) {
    result.err = read_fd(err);
    return result;
  }
  close(err);
  // What the program wrote waits on the terminal's other side; it ends with EIO once drained.
  char buffer[4096];
  std::string& seen = options.output_terminal ? result.out : result.err;
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  close(terminal);
  return result;
}

// Deterministic bytes; different seeds give different streams.
inline std::string pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
  std::string bytes(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A few KB of text-like bytes, standing in for the real training text.
inline std::string small_training_text() {
  std::string text;
  const std::string random = pseudo_random_bytes(3000, 7);
  for (unsigned char c : random) text += c < 40 ? ' ' : static_cast<char>('a' + c % 26);
  return text + pseudo_random_bytes(1000, 8);
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in a directory (not below it): what a run left behind.
inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// What packing at levels 1 to 9 says in a sandbox, whose training text is not the installed one.
inline const std::string kTrainingNote =
    "Training text ./to_train_models.dic is not the installed one: reading this archive will need it\n";

// A fresh directory holding ./to_train_models.dic, removed at the end of the test.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "zarvo-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    write_file(root_ / "to_train_models.dic", small_training_text());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  void write(const std::string& name, const std::string& bytes) const { write_file(root_ / name, bytes); }
  std::string read(const std::string& name) const { return read_file(root_ / name); }

  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
    if (options.directory.empty()) options.directory = root_;
    return run_program(args, options);
  }

 private:
  fs::path root_;
};

}  // namespace zarvo::testing
