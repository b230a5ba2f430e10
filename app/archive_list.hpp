// The text part of an archive: the header line "zarvo -<level>", one "size<TAB>name" line per packed
// file, and byte 26, which ends the part for text viewers and separates it from the coded stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zarvo {

constexpr int kListEnd = 26;

// The forms of an archive: plain (the bare layout), the one-stream default form (a marked header, then
// padding and an integrity record after the stream), and the block form (its own header, blocks, and a
// record that indexes them).
enum class ArchiveForm { plain, one_stream, blocks };
// read_line keeps at most this many characters of a line.
constexpr std::size_t kLineLimit = 511;

// Reads one line as the plain reader of earlier releases does, dropping CR. Returns false at the end of
// input or at byte 26, discarding what the line held so far. A line longer than 511 characters is cut: the
// next character is lost and the rest comes back as the following line. (The archive reader refuses a
// list in which it would cut a line or stop inside one.)
bool read_line(std::FILE* input, std::string& line);

// The level a header line names, or nothing for a line that does not start "zarvo -". A last character
// that is not a digit gives level 4.
std::optional<int> header_level(const std::string& line);

struct ListEntry {
  std::int64_t size = 0;
  std::string name;
};
// Size as a decimal at the start of the line (strtol style), name after the first TAB (empty without one).
ListEntry parse_list_line(const std::string& line);

// Sorting key of a name in the list: text first, then executables, each group in the given order.
int order_key(int file_type, int primary_index, int secondary_index);

// Files whose sizes reach 2^31 bytes in total cannot be listed.
constexpr std::int64_t kMaxTotal = 0x7FFFFFFF;

// What the list and the integrity record keep of a packed file.
struct ListedFile {
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;
};

// Appends the list line "size<TAB>stored" for the file at path and adds its size to total. A file that
// cannot be opened, is not a regular file, or whose line would not read back whole is reported on
// standard error and gets no line. Sizes reaching limit (2 GB for the one-stream forms) throw FatalError.
std::optional<ListedFile> write_list_entry(std::string& list, const std::string& path,
                                           const std::string& stored, std::int64_t& total,
                                           std::int64_t limit = kMaxTotal);

}  // namespace zarvo
