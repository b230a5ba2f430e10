/*
 * Turns names into open files and back into errors for the rest of the program. Stored names pass
 * through member_name, which strips or rejects parts leading out of the base directory, and then
 * open_parent_directory, which walks the result one component at a time without following symbolic
 * links. Archives are opened as a descriptor that is a regular file, a temporary copy of standard
 * input, or standard input itself read in sequence. Failures come back as a problem text where the
 * caller can go on, and as FatalError where it cannot.
 */
#include "app/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "archive/layout.hpp"
#include "archive/record.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

std::optional<std::string> kind_problem(const std::string& name, unsigned mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return open_failure(shown(name), EISDIR);
  return shown(name) + ": Not a regular file";
}

std::optional<std::string> not_regular_file(const std::string& name) {
  struct stat st;
  // A failed stat is no problem of kind: the open that follows in open_regular_file reports it
  // with its own errno.
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return kind_problem(name, st.st_mode);
}

std::FILE* open_regular_file(const std::string& name, std::string& problem) {
  // Checked before opening: opening a pipe for reading would wait for a writer.
  if (auto p = not_regular_file(name)) {
    problem = *p;
    return nullptr;
  }
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    problem = open_failure(shown(name), errno);
    return nullptr;
  }
  struct stat st;
  // Asked again of the open file, because the name may have come to stand for something else since
  // the first check.
  if (::fstat(fileno(f), &st) == 0) {
    if (auto p = kind_problem(name, st.st_mode)) {
      std::fclose(f);
      problem = *p;
      return nullptr;
    }
  }
  return f;
}

// Strips leading "/" and "../" in any mix, so "/../a/b" gives "a/b" with both flags set, while
// "a/../b" is rejected. On nullopt, problem holds the reason.
std::optional<MemberName> member_name(const std::string& stored, std::string& problem) {
  MemberName m;
  std::size_t i = 0;
  for (;;) {
    if (stored.compare(i, 1, "/") == 0) {
      m.removed_slash = true;
      i += 1;
    } else if (stored.compare(i, 3, "../") == 0) {
      m.removed_parent = true;
      i += 3;
    } else {
      break;
    }
  }
  m.name = stored.substr(i);
  // A bare ".." has no slash for the loop above to match; cleared here, it fails below as not a
  // file name.
  if (m.name == "..") {
    m.removed_parent = true;
    m.name.clear();
  }
  if (m.name.find('\0') != std::string::npos) {
    problem = shown(stored) + ": name contains byte 0";
    return std::nullopt;
  }
  // Whole components are compared, so "a..b" passes. For "a/..", start goes from 0 to 2 and the
  // component there is refused.
  for (std::size_t start = 0; start <= m.name.size();) {
    std::size_t end = m.name.find('/', start);
    if (end == std::string::npos) end = m.name.size();
    if (m.name.compare(start, end - start, "..") == 0) {
      problem = shown(stored) + ": name contains a '..' component";
      return std::nullopt;
    }
    start = end + 1;
  }
  if (m.name.empty() || m.name.back() == '/') {
    problem = shown(stored) + ": not a file name";
    return std::nullopt;
  }
  return m;
}

// Each note is printed at most once in the life of this object, however many names lose that part.
void LeadingPartNotes::note(const MemberName& m, Output& out) {
  if (m.removed_slash && !slash_) out.note("Removing leading '/' from member names");
  if (m.removed_parent && !parent_) out.note("Removing leading '../' from member names");
  slash_ = slash_ || m.removed_slash;
  parent_ = parent_ || m.removed_parent;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so exactly one object closes the descriptor.
DirFd& DirFd::operator=(DirFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Opens each directory relative to the one before it, creating those that do not exist. On failure
// the result holds -1 and problem says why.
DirFd open_parent_directory(int base, const std::string& name, std::string& leaf, std::string& problem) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  DirFd dir(::openat(base, ".", kFlags));
  std::size_t start = 0;
  for (std::size_t slash; dir.get() >= 0 && (slash = name.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = name.substr(start, slash - start);
    // Skips what "a//b" and "a/./b" leave between slashes.
    if (part.empty() || part == ".") continue;
    int fd = ::openat(dir.get(), part.c_str(), kFlags);
    // EEXIST means something else created the name in between; the second open still refuses it if
    // it is a symbolic link.
    if (fd < 0 && errno == ENOENT && (::mkdirat(dir.get(), part.c_str(), 0777) == 0 || errno == EEXIST))
      fd = ::openat(dir.get(), part.c_str(), kFlags);
    if (fd < 0) {
      // Saved first, since fstatat may overwrite errno.
      const int error = errno;
      struct stat st;
      const std::string path = name.substr(0, slash);
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        problem = shown(name) + ": symbolic link " + shown(path) + " in the way, not followed";
      } else {
        problem = shown(name) + ": " + open_failure(shown(path), error);
      }
    }
    // Closes the parent just used; an fd of -1 also ends the loop.
    dir = DirFd(fd);
  }
  if (dir.get() < 0 && problem.empty()) problem = open_failure(".", errno);
  // For "a/b/c" start is 4 here, which leaves "c".
  leaf = name.substr(start);
  return dir;
}

// Closes the file on every path and returns the first error, or 0. errno is zeroed beforehand so
// that a failure that sets none is reported as EIO, as is an earlier write error that only ferror
// still shows.
int close_file(std::FILE* file) {
  int error = 0;
  errno = 0;
  if (std::fflush(file) != 0) {
    error = errno != 0 ? errno : EIO;
  } else if (std::ferror(file)) {
    error = EIO;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

void close_output(std::FILE* file, const std::string& name) {
  if (const int error = close_file(file)) throw FatalError(open_failure(shown(name), error));
}

std::int64_t tell(std::FILE* file, const std::string& name) {
  const off_t position = ::ftello(file);
  if (position < 0) throw FatalError(open_failure(shown(name), errno));
  return position;
}

void seek(std::FILE* file, std::int64_t position, int whence, const std::string& name) {
  if (::fseeko(file, static_cast<off_t>(position), whence) != 0)
    throw FatalError(open_failure(shown(name), errno));
}

// Only a missing file gives nullopt; other failures throw.
std::optional<ArchiveFile> ArchiveFile::open(const std::string& name) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FatalError(open_failure(shown(name), errno));
  }
  struct stat st;
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = open_failure(shown(name), errno);
  } else {
    problem = kind_problem(name, st.st_mode);
  }
  if (problem) {
    ::close(fd);
    throw FatalError(*problem);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return ArchiveFile(fd, st.st_size);
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> file_fingerprint(const std::string& path) {
  std::string problem;
  FilePtr f{open_regular_file(path, problem)};
  if (!f) return std::nullopt;
  ByteHasher hasher;
  for (int c; (c = getc_unlocked(f.get())) != EOF;) hasher.add(c);
  // A read error also ends the loop above, and the hash of a partial file must not pass for the
  // whole.
  if (std::ferror(f.get())) return std::nullopt;
  return hasher.digest();
}

FilePtr copy_standard_input(std::string_view taken) {
  FilePtr copy{std::tmpfile()};
  if (!copy) throw FatalError(open_failure("temporary copy of standard input", errno));
  if (!taken.empty() && std::fwrite(taken.data(), 1, taken.size(), copy.get()) != taken.size())
    throw FatalError(open_failure("temporary copy of standard input", errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, copy.get()) != n)
      throw FatalError(open_failure("temporary copy of standard input", errno));
    // A short read means end of input or an error; ferror below tells which.
    if (n < buffer.size()) break;
  }
  if (std::ferror(stdin)) throw FatalError(open_failure("standard input", errno));
  // from_standard_input goes on with the descriptor alone, and neither it nor fstat sees bytes
  // still in the stdio buffer.
  if (std::fflush(copy.get()) != 0) throw FatalError(open_failure("temporary copy of standard input", errno));
  return copy;
}

// Reads sequential input to its end and drops it, so that a program writing into the pipe can
// finish. A read error ends this quietly.
void ArchiveFile::drain() const {
  if (!sequential_) return;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t r = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
  }
}

ArchiveFile ArchiveFile::from_standard_input() {
  if (::isatty(STDIN_FILENO) == 1)
    throw FatalError("standard input is a terminal: there is no archive to read");
  // Its first bytes tell the layout; read past stdin's buffer, which holds nothing yet.
  std::string start;
  // Single-byte reads take no more than the header start, which is then put back or written at the
  // head of the copy.
  while (start.size() < kCompactHeaderStart.size()) {
    char c = 0;
    const ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw FatalError(open_failure("standard input", errno));
    if (r == 0) break;
    start.push_back(c);
  }
  // Input shorter than the header start compares unequal and is copied like the other layouts.
  if (start == kCompactHeaderStart) {
    ArchiveFile file(-1, 0);
    auto input = std::make_unique<SequentialInput>(STDIN_FILENO);
    input->put_back(start);
    file.input_ = std::move(input);
    file.sequential_ = true;
    return file;
  }
  const FilePtr copy = copy_standard_input(start);
  // The temporary file has no name to reopen it by; the duplicate keeps it alive once copy closes
  // its own descriptor.
  const int fd = ::dup(fileno(copy.get()));
  if (fd < 0) throw FatalError(open_failure("temporary copy of standard input", errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw FatalError(open_failure("temporary copy of standard input", error));
  }
  return ArchiveFile(fd, st.st_size);
}

}  // namespace zarvo
