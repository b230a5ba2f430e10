// Opening the files an archive names, with the checks that keep a run from hanging on a pipe, packing a
// directory, writing outside the current directory or losing a write error.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace zarvo {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// Closes without checking: for inputs, and for outputs on the way out of a failed run.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The report for a name that exists but is not a regular file ("name: Is a directory", or
// "name: Not a regular file" for pipes, devices and sockets); nothing when it is regular or absent.
std::optional<std::string> not_regular_file(const std::string& name);

// Opens a regular file for reading. On failure returns null and sets `problem` to the report.
std::FILE* open_regular_file(const std::string& name, std::string& problem);

// Creates (truncates) name for writing, making missing parent directories; null with errno on failure.
std::FILE* create_output_file(const std::string& name);

// True for an absolute name or one with a ".." component: extraction would leave the current directory.
bool escapes_current_directory(const std::string& name);

// Flushes and closes an output, throwing FatalError "name: system error text" if any of its writes failed.
void close_output(std::FILE* file, const std::string& name);

// Position and seek on 64-bit offsets, throwing FatalError with the stream's name on failure.
std::int64_t tell(std::FILE* file, const std::string& name);
void seek(std::FILE* file, std::int64_t position, int whence, const std::string& name);

}  // namespace zarvo
