// Opening the files an archive names, with the checks that keep a run from hanging on a pipe, packing a
// directory, writing outside the extraction directory or losing a write error. The functions take names
// as they are and show them escaped in their reports (base/shown_name.hpp).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/output.hpp"
#include "archive/archive_input.hpp"

namespace zarvo {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// Closes without checking: for inputs, and for outputs on the way out of a failed run.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The report for a name that exists but is not a regular file ("name: Is a directory", or
// "name: Not a regular file" for pipes, devices and sockets); nothing when it is regular or absent.
std::optional<std::string> not_regular_file(const std::string& name);

// The same report for a file of the given st_mode.
std::optional<std::string> kind_problem(const std::string& name, unsigned mode);

// Opens a regular file for reading. On failure returns null and sets `problem` to the report.
std::FILE* open_regular_file(const std::string& name, std::string& problem);

// A stored name made relative: leading "/" and "../" are removed (setting the flags), as an archive
// may come from anywhere. Nothing, with the reason in problem, for a name that still has a ".."
// component, a NUL, or no name left.
struct MemberName {
  std::string name;
  bool removed_slash = false;
  bool removed_parent = false;
};
std::optional<MemberName> member_name(const std::string& stored, std::string& problem);

// Notes once per run what member_name removed.
class LeadingPartNotes {
 public:
  void note(const MemberName& m, Output& out);

 private:
  bool slash_ = false, parent_ = false;
};

// A directory descriptor, closed at the end of its scope.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  ~DirFd();
  DirFd(DirFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirFd& operator=(DirFd&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the directory that holds the relative name below base, making missing directories and never
// following a symbolic link, and sets leaf to the name's last component. On failure the descriptor is
// invalid and problem holds the report.
DirFd open_parent_directory(int base, const std::string& name, std::string& leaf, std::string& problem);

// Flushes and closes an output; returns the errno of a write that failed, 0 when none did.
int close_file(std::FILE* file);
// The same, throwing FatalError "name: system error text" if any of its writes failed.
void close_output(std::FILE* file, const std::string& name);

// An existing archive opened for reading: a regular file only, opened without blocking so that a FIFO
// is refused rather than waited on.
class ArchiveFile {
 public:
  // Nothing when there is no such file; a file that is not regular or cannot be opened throws FatalError.
  static std::optional<ArchiveFile> open(const std::string& name);
  // Standard input. An archive in the compact layout is read as it comes, front to back, since each
  // entry's check values come before or with its last block; any other is copied whole into an
  // unnamed temporary file first, so that nothing is trusted before the record at its end is read
  // (costing disk as large as the archive). Throws FatalError for a terminal or a read error.
  static ArchiveFile from_standard_input();
  ArchiveFile(ArchiveFile&& other) noexcept
      : fd_(other.fd_), sequential_(other.sequential_), input_(std::move(other.input_)) {
    other.fd_ = -1;
  }
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile();
  const ArchiveInput& input() const { return *input_; }
  // Read front to back only.
  bool sequential() const { return sequential_; }
  // Reads what a pipe still holds to its end, so that the program writing into it is not ended by
  // SIGPIPE when a selection needed less than the whole archive.
  void drain() const;

 private:
  ArchiveFile(int fd, std::int64_t size) : fd_(fd), input_(std::make_unique<DescriptorInput>(fd, size)) {}
  int fd_;
  bool sequential_ = false;
  std::unique_ptr<ArchiveInput> input_;
};

// Standard input copied whole into an unnamed temporary file, after the bytes already taken from it;
// throws FatalError on a read or write error.
FilePtr copy_standard_input(std::string_view taken = {});

// Fingerprint of a whole file; nothing when it cannot be read.
std::optional<std::uint64_t> file_fingerprint(const std::string& path);

// Position and seek on 64-bit offsets, throwing FatalError with the stream's name on failure.
std::int64_t tell(std::FILE* file, const std::string& name);
void seek(std::FILE* file, std::int64_t position, int whence, const std::string& name);

}  // namespace zarvo
