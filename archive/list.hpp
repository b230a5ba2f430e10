// The list: one "size<TAB>name" line per entry after the header line, ended by byte 26. The plain form
// keeps it readable as text, so sizes are decimal and names as they were given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "archive/layout.hpp"

namespace zarvo {

// Reads one line as the plain reader of earlier releases does, dropping CR. Returns false at the end of
// input or at byte 26, discarding what the line held so far. A line longer than 511 characters is cut: the
// next character is lost and the rest comes back as the following line. (The archive reader refuses a
// list in which it would cut a line or stop inside one.)
bool read_line(std::FILE* input, std::string& line);

struct ListEntry {
  std::int64_t size = 0;
  std::string name;
};
// Size as a decimal at the start of the line (strtol style), name after the first TAB (empty without one).
ListEntry parse_list_line(const std::string& line);

// Sorting key of a name in the list: text first, then executables, each group in the given order.
int order_key(int file_type, int primary_index, int secondary_index);

enum class ListLineProblem { none, bad_character, too_long };
// Appends the line for an entry of size bytes stored under name, CRLF included, unless the name holds
// a byte that would end the line or the list, or the line would not read back whole.
ListLineProblem append_list_line(std::string& list, std::int64_t size, const std::string& name);

}  // namespace zarvo
