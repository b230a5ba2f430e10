#include "app/archive_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "app/block_layout.hpp"
#include "app/shown_name.hpp"
#include "base/errors.hpp"
#include "coding/file_filter.hpp"

namespace zarvo {

namespace {

enum class Line { whole, list_end, end_of_file, too_long, cut_by_list_end };

// One line of the text part, up to its LF, CRs dropped. Byte 26 ends the list only where a line would
// start; a line that holds more than kLineLimit characters is not read further.
Line next_line(std::FILE* input, std::string& line) {
  line.clear();
  bool started = false;  // a CR counts: a writer never puts byte 26 right after one
  for (;;) {
    const int c = getc_unlocked(input);
    if (c == EOF) return Line::end_of_file;
    if (c == kListEnd) return started ? Line::cut_by_list_end : Line::list_end;
    if (c == '\n') return Line::whole;
    started = true;
    if (c == '\r') continue;
    if (line.size() == kLineLimit) return Line::too_long;
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string ListStop::problem() const {
  const std::string where = "entry " + std::to_string(index + 1) + ": ";
  if (entry.size < 0) return where + "invalid size " + std::to_string(entry.size);
  return where + "sizes in the list reach 2 GB";
}

bool ArchiveReader::open(const std::string& archive) {
  name = archive;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw FatalError(open_failure(shown(name), errno));
  }
  struct stat st;
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = open_failure(shown(name), errno);
  } else {
    problem = kind_problem(name, st.st_mode);
  }
  if (!problem) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.reset(::fdopen(fd, "rb"));
    if (!file) problem = open_failure(shown(name), errno);
  }
  if (problem) {
    if (!file) ::close(fd);
    throw FatalError(*problem);
  }
  size = st.st_size;
  return true;
}

void ArchiveReader::damaged(const std::string& detail) const {
  throw FatalError(shown(name) + ": damaged archive" + (detail.empty() ? "" : ": " + detail));
}

void ArchiveReader::read_list() {
  std::FILE* input = file.get();
  const auto read_error = [&] {
    if (std::ferror(input)) throw FatalError(open_failure(shown(name), errno));
  };
  std::string line;
  const Line header = next_line(input, line);
  read_error();
  const bool blocks = header == Line::whole && is_block_header(line);
  const std::optional<int> header_level_found =
      blocks ? line.back() - '0'
             : (header == Line::whole || header == Line::too_long ? header_level(line) : std::nullopt);
  if (!header_level_found) throw FatalError(shown(name) + ": not a zarvo file");
  if (header == Line::too_long) damaged("its header line is longer than " + std::to_string(kLineLimit));
  level = *header_level_found;
  // A plain writer puts the level right after "zarvo -": another character there, before the level, is a
  // damaged mark, and the record it promised must not go unchecked.
  form = blocks                                       ? ArchiveForm::blocks
         : line.size() > 8 && line[7] == kTrailerMark ? ArchiveForm::one_stream
                                                      : ArchiveForm::plain;
  if (form == ArchiveForm::plain && line.size() == 9) damaged();
  // The block form has no 2 GB limit, and its record vouches for every size.
  const std::int64_t limit = blocks ? std::numeric_limits<std::int64_t>::max() : kMaxTotal;

  std::int64_t total = 0;
  for (std::size_t index = 0;; ++index) {
    const Line kind = next_line(input, line);
    const std::string entry = "list entry " + std::to_string(index + 1);
    if (kind == Line::list_end) break;
    if (kind == Line::end_of_file) {
      read_error();
      if (with_record()) damaged();
      throw FatalError("Archive " + shown(name) + " is incomplete");
    }
    // Read on, such a line would be cut into names the list does not hold.
    if (kind == Line::too_long)
      damaged(entry + " is longer than " + std::to_string(kLineLimit) + " characters");
    if (kind == Line::cut_by_list_end) damaged("byte 26 inside " + entry);
    if (stop) continue;  // later lines are checked as lines, not read as entries
    ListEntry parsed = parse_list_line(line);
    // Compared before adding: a listed size may be anything up to 2^63 - 1.
    if (parsed.size < 0 || parsed.size > limit - total) {
      stop = ListStop{entries.size(), std::move(parsed)};
      continue;
    }
    total += parsed.size;
    entries.push_back(std::move(parsed));
  }
  data_start = tell(input, name);
  if (level == 0) walk_stored_entries();
}

// At level 0 the stream is stored: each entry is its type byte and a payload whose length the list gives,
// or for a transformed text its stream's own length field, read as the word filter reads it.
void ArchiveReader::walk_stored_entries() {
  std::FILE* input = file.get();
  std::int64_t at = data_start;
  for (const ListEntry& entry : entries) {
    seek(input, at, SEEK_SET, name);
    const int type = getc_unlocked(input);
    if (type == EOF) return;
    stored_types.push_back(type);
    at += 1;
    std::int64_t payload = entry.size;
    if (type == text || type == binary_text) {
      std::uint32_t length = 0;
      for (int k = 0; k < 4; ++k) {
        const int b = getc_unlocked(input);
        if (b == EOF) return;
        length = (length << 8) | static_cast<std::uint32_t>(b);
      }
      at += 4;
      payload = std::max<std::int64_t>(std::int64_t{length} - 8, 0);
    }
    at += payload;
    if (at > size) return;
  }
  stored_end = at;
}

std::optional<Trailer> ArchiveReader::find_record(std::int64_t& start) const {
  if (size - data_start < static_cast<std::int64_t>(kFooterLength)) return std::nullopt;
  std::uint8_t footer[kFooterLength];
  const int fd = fileno(file.get());
  if (::pread(fd, footer, sizeof footer, size - static_cast<std::int64_t>(kFooterLength)) !=
      static_cast<ssize_t>(sizeof footer))
    return std::nullopt;
  const std::optional<std::uint32_t> length = trailer_length(footer);
  if (!length || *length > size - data_start) return std::nullopt;
  start = size - *length;
  std::vector<std::uint8_t> bytes(*length);
  if (::pread(fd, bytes.data(), bytes.size(), start) != static_cast<ssize_t>(bytes.size()))
    return std::nullopt;
  return parse_trailer(bytes.data(), bytes.size());
}

void ArchiveReader::check_data() {
  if (data_checked_) return;
  check_form();
  data_checked_ = true;
}

void ArchiveReader::check_form() {
  if (with_record()) return check_record();
  // Losing the mark makes a default archive read as plain, its record unchecked. Only a level 0 archive
  // whose last stored entry ends with the file may hold one at its end: inside that entry.
  std::int64_t start = 0;
  if (find_record(start) && !(level == 0 && stored_end == size))
    damaged("a plain header before an integrity record");
  if (level == 0 && !stop) {
    if (!stored_end) throw FatalError("Archive " + shown(name) + " is truncated");
    const std::int64_t after = size - *stored_end;
    if (after > 0)
      damaged(std::to_string(after) + (after == 1 ? " byte" : " bytes") + " after the last entry");
  }
}

void ArchiveReader::check_record() {
  if (stop) damaged();
  record = find_record(record_start);
  if (!record || record->entries.size() != entries.size() || record->block_form != block_form()) damaged();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (record->entries[i].length != static_cast<std::uint64_t>(entries[i].size)) damaged();
  }
  if (block_form()) {
    // The header and the list; each block has a check value of its own, so that a damaged one costs
    // only the entries in it.
    if (record->archive_hash != prefix_fingerprint(fileno(file.get()), data_start)) damaged();
    return check_block_index();
  }
  // Every byte before the record, so that no change to the list or the coded stream goes unseen.
  if (record->archive_hash != prefix_fingerprint(fileno(file.get()), record_start)) damaged();
  if (level > 0) {
    // The coder's final byte, then the padding.
    if (record_start - data_start < 1 + kPaddingLength) damaged();
    std::uint8_t padding[kPaddingLength];
    if (::pread(fileno(file.get()), padding, sizeof padding, record_start - kPaddingLength) !=
        static_cast<ssize_t>(sizeof padding))
      damaged();
    for (const std::uint8_t b : padding) {
      if (b != 255) damaged();
    }
  }
}

void ArchiveReader::check_block_index() {
  const Trailer& t = *record;
  const std::size_t count = t.blocks.size();
  block_starts.assign(count + 1, 0);
  block_offsets.assign(count, data_start);
  std::int64_t coded = 0;
  // What a writer makes: blocks of at most the block size, each coded into at least one byte (stored
  // as it is at level 0), so that a block's claims cost no more than the bytes it holds.
  const std::uint64_t block_size = t.block_size;
  if (block_size < std::uint64_t{kMinBlockSize} || block_size > std::uint64_t{kMaxBlockSize}) damaged();
  for (std::size_t b = 0; b < count; ++b) {
    const BlockRecord& r = t.blocks[b];
    if (r.raw_length == 0 || r.raw_length > block_size ||
        r.coded_length > static_cast<std::uint64_t>(record_start - data_start - coded) ||
        (level > 0 ? r.coded_length == 0 : r.coded_length != r.raw_length))
      damaged();
    block_offsets[b] = data_start + coded;
    coded += static_cast<std::int64_t>(r.coded_length);
    block_starts[b + 1] = block_starts[b] + r.raw_length;
  }
  if (t.stream_lengths.size() != entries.size()) damaged();
  entry_starts.assign(entries.size() + 1, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t n = t.stream_lengths[i];
    if (n == 0 || n > block_starts[count] - entry_starts[i]) damaged();
    // As a writer makes them: a file stored as it is, at its listed size, or a text whose stream holds
    // its length field and at most twice the text with a header; so the blocks claim no more than the
    // list does.
    const auto listed = static_cast<std::uint64_t>(entries[i].size);
    const int type = i < t.types.size() ? t.types[i] : -1;
    const bool as_text = type == text || type == binary_text;
    if (!as_text && type != plain && type != executable) damaged();
    if (as_text ? n < 5 || (n > 528 && n - 528 > 2 * listed) : n - 1 != listed) damaged();
    entry_starts[i + 1] = entry_starts[i] + n;
  }
  if (count == 0 || data_start + coded != record_start || entry_starts.back() != block_starts[count])
    damaged();
  // A block before the last is cut short only where the next entry begins and would not fit in it.
  for (std::size_t b = 0; b + 1 < count; ++b) {
    const std::uint64_t raw = t.blocks[b].raw_length;
    if (raw == block_size) continue;
    const auto next = std::lower_bound(entry_starts.begin(), entry_starts.end(), block_starts[b + 1]);
    if (next == entry_starts.end() || *next != block_starts[b + 1]) damaged();
    const auto expected =
        static_cast<std::uint64_t>(entries[static_cast<std::size_t>(next - entry_starts.begin())].size) + 1;
    if (expected > block_size || expected <= block_size - raw) damaged();
  }
}

}  // namespace zarvo
