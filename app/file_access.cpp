#include "app/file_access.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/errors.hpp"

namespace zarvo {

namespace {
std::optional<std::string> kind_problem(const std::string& name, mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return open_failure(name, EISDIR);
  return name + ": Not a regular file";
}
}  // namespace

std::optional<std::string> not_regular_file(const std::string& name) {
  struct stat st;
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
    problem = open_failure(name, errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fileno(f), &st) == 0) {
    if (auto p = kind_problem(name, st.st_mode)) {
      std::fclose(f);
      problem = *p;
      return nullptr;
    }
  }
  return f;
}

std::FILE* create_output_file(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f != nullptr || errno != ENOENT) return f;
  for (std::size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (::mkdir(name.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
  }
  return std::fopen(name.c_str(), "wb");
}

bool escapes_current_directory(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

void close_output(std::FILE* file, const std::string& name) {
  int error = 0;
  errno = 0;
  if (std::fflush(file) != 0) {
    error = errno != 0 ? errno : EIO;
  } else if (std::ferror(file)) {
    error = EIO;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) throw FatalError(open_failure(name, error));
}

std::int64_t tell(std::FILE* file, const std::string& name) {
  const off_t position = ::ftello(file);
  if (position < 0) throw FatalError(open_failure(name, errno));
  return position;
}

void seek(std::FILE* file, std::int64_t position, int whence, const std::string& name) {
  if (::fseeko(file, static_cast<off_t>(position), whence) != 0) throw FatalError(open_failure(name, errno));
}

}  // namespace zarvo
