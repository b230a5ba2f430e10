/*
 * Converts between files on disk and the lines of an archive's text part. Packing measures each
 * file and appends its line to a list the caller holds, along with the running total; reading
 * splits the text into lines and interprets each on its own. The writer leaves out names that the
 * line reader would cut or split.
 */
#include "app/archive_list.hpp"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <string_view>

#include "app/file_access.hpp"
#include "app/shown_name.hpp"
#include "base/errors.hpp"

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
    if (line.size() >= kLineLimit) return true;  // c is lost
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

std::optional<int> header_level(const std::string& line) {
  if (std::string_view(line).substr(0, 7) != "zarvo -") return std::nullopt;
  // The matched prefix guarantees the line is not empty, so back() is valid.
  const char last = line.back();
  return last >= '0' && last <= '9' ? last - '0' : 4;
}

ListEntry parse_list_line(const std::string& line) {
  ListEntry entry;
  // Conversion stops at the TAB; no digits give 0, and a negative size passes through for
  // ArchiveReader::read_list to stop at.
  entry.size = std::strtoll(line.c_str(), nullptr, 10);
  const auto tab = line.find('\t');
  if (tab != std::string::npos) entry.name = line.substr(tab + 1);
  return entry;
}

int order_key(int file_type, int primary_index, int secondary_index) {
  // Keys fall as arguments rise. One file_type step equals 8 primary steps, and one primary step
  // 16 secondary ones, so groups stay apart while primary_index is 0 to 7 and secondary_index 0 to
  // 15: (0, 0, 15) gives 1073675068, still above 1073673020 for (0, 1, 0).
  return 1073705788 - 262144 * file_type - 32768 * primary_index - 2048 * secondary_index;
}

std::optional<ListedFile> write_list_entry(std::string& list, const std::string& path,
                                           const std::string& stored, std::int64_t& total,
                                           std::int64_t limit) {
  if (stored.find_first_of("\r\n\x1a") != std::string::npos) {
    report(shown(path) + ": name contains CR, LF or byte 26, left out");
    return std::nullopt;
  }
  std::string problem;
  FilePtr file(open_regular_file(path, problem));
  if (!file) {
    report(problem);
    return std::nullopt;
  }
  ListedFile listed;
  struct stat st;
  if (::fstat(fileno(file.get()), &st) == 0) {
    listed.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    listed.mtime_seconds = st.st_mtim.tv_sec;
    listed.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  seek(file.get(), 0, SEEK_END, path);
  listed.size = tell(file.get(), path);
  file.reset();
  const std::string line = std::to_string(listed.size) + "\t" + stored;
  if (line.size() >= kLineLimit) {  // read_line would cut it (the CR after it counts)
    report(shown(path) + ": name too long for the file list, left out");
    return std::nullopt;
  }
  total += listed.size;
  // A total of exactly limit still passes.
  if (listed.size > limit || total > limit) throw FatalError("File sizes must total less than 2 gigabytes");
  list += line + "\r\n";
  return listed;
}

}  // namespace zarvo
