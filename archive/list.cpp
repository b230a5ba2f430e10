/*
 * Writes and reads the list a line at a time: append_list_line refuses what read_line would not
 * give back whole, and parse_list_line splits such a line into size and name.
 */
#include "archive/list.hpp"

#include <cstdlib>

namespace zarvo {

bool read_line(std::FILE* input, std::string& line) {
  line.clear();
  for (;;) {
    const int c = std::getc(input);
    if (c == EOF || c == kListEnd) {
      line.clear();
      return false;
    }
    if (c == '\n') return true;
    // The newline is tested first, so a line of exactly 511 characters ended by a bare LF is still
    // whole.
    if (line.size() >= kLineLimit) return true;  // c is lost
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

ListEntry parse_list_line(const std::string& line) {
  ListEntry entry;
  entry.size = std::strtoll(line.c_str(), nullptr, 10);
  const auto tab = line.find('\t');
  if (tab != std::string::npos) entry.name = line.substr(tab + 1);
  return entry;
}

int order_key(int file_type, int primary_index, int secondary_index) {
  // A type step equals 8 primary steps, and a primary step 16 secondary ones, so indices from 0
  // below 8 and 16 never outweigh the field before.
  return 1073705788 - 262144 * file_type - 32768 * primary_index - 2048 * secondary_index;
}

ListLineProblem append_list_line(std::string& list, std::int64_t size, const std::string& name) {
  if (name.find_first_of("\r\n\x1a") != std::string::npos) return ListLineProblem::bad_character;
  const std::string line = std::to_string(size) + "\t" + name;
  // 510 characters pass; at 511 the CR would be the lost character and the LF would read as an
  // empty line.
  if (line.size() >= kLineLimit) return ListLineProblem::too_long;  // read_line would cut it (the CR counts)
  list += line + "\r\n";
  return ListLineProblem::none;
}

}  // namespace zarvo
