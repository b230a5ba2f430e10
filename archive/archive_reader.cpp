#include "archive/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "archive/compact.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"
#include "wrt/stream_length.hpp"

namespace zarvo {

namespace {

enum class Line { whole, list_end, end_of_file, too_long, cut_by_list_end };

// One line of the text part, up to its LF, CRs dropped. Byte 26 ends the list only where a line would
// start; a line that holds more than kLineLimit characters is not read further.
Line next_line(ByteSource& input, std::string& line) {
  line.clear();
  bool started = false;  // a CR counts: a writer never puts byte 26 right after one
  for (;;) {
    const int c = input.get();
    if (c < 0) return Line::end_of_file;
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

void ArchiveReader::damaged(const std::string& detail) const {
  throw DamagedArchive(shown(name) + ": damaged archive" + (detail.empty() ? "" : ": " + detail));
}

bool ArchiveReader::read_block(std::size_t b, std::vector<std::uint8_t>& coded) const {
  if (pipe) return passed_[b];
  const BlockRecord& r = record->blocks[b];
  coded.resize(static_cast<std::size_t>(r.coded_length));
  return input.read_exactly(index.offset(b), coded.data(), coded.size()) &&
         fingerprint(coded.data(), coded.size()) == r.hash;
}

void ArchiveReader::read_list() {
  InputStream in(input, 0);
  const auto read_error = [&] {
    if (in.error() != 0) throw FatalError(open_failure(shown(name), in.error()));
  };
  std::string line;
  const Line header_kind = next_line(in, line);
  read_error();
  const std::optional<Header> header =
      header_kind == Line::whole || header_kind == Line::too_long ? parse_header(line) : std::nullopt;
  if (!header || (header->form == ArchiveForm::blocks && header_kind != Line::whole))
    throw FatalError(shown(name) + ": not a zarvo file");
  if (header_kind == Line::too_long) damaged("its header line is longer than " + std::to_string(kLineLimit));
  level = header->level;
  form = header->form;
  if (form == ArchiveForm::compact) return read_compact_head(in.position());
  // Another character where the mark goes is a damaged mark: the record it promised must not go
  // unchecked.
  if (form == ArchiveForm::plain && line.size() == kPlainHeaderStart.size() + 2) damaged();
  // The block form has no 2 GB limit, and its record vouches for every size.
  const std::int64_t limit = block_form() ? std::numeric_limits<std::int64_t>::max() : kMaxTotal;

  std::int64_t total = 0;
  for (std::size_t number = 1;; ++number) {
    const Line kind = next_line(in, line);
    const std::string entry = "list entry " + std::to_string(number);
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
    Entry e;
    e.name = std::move(parsed.name);
    e.size = parsed.size;
    entries.push_back(std::move(e));
  }
  data_start = in.position();
  if (level == 0) walk_stored_entries();
}

// At level 0 the stream is stored: each entry is its type byte and a payload whose length the list gives,
// or for a transformed text its stream's own length field.
void ArchiveReader::walk_stored_entries() {
  std::int64_t at = data_start;
  for (Entry& entry : entries) {
    std::uint8_t head[1 + kStreamLengthBytes];
    const std::int64_t got = input.read_at(at, head, sizeof head);
    if (got < 1) return;
    entry.type = head[0];
    at += 1;
    std::int64_t payload = entry.size;
    if (is_text_type(entry.type)) {
      if (got < static_cast<std::int64_t>(sizeof head)) return;
      std::uint32_t length = 0;
      for (int k = 1; k <= kStreamLengthBytes; ++k) length = add_length_byte(length, head[k]);
      at += kStreamLengthBytes;
      payload = stream_bytes_after_field(length);
    }
    // Compared before adding: a block archive's listed size may be anything up to 2^63 - 1.
    if (payload > size - at) return;
    at += payload;
  }
  stored_end = at;
}

std::optional<Trailer> ArchiveReader::find_record(std::int64_t& start) const {
  if (size - data_start < static_cast<std::int64_t>(kFooterLength)) return std::nullopt;
  std::uint8_t footer[kFooterLength];
  if (!input.read_exactly(size - static_cast<std::int64_t>(kFooterLength), footer, sizeof footer))
    return std::nullopt;
  const std::optional<std::uint32_t> length = trailer_length(footer);
  if (!length || *length > size - data_start) return std::nullopt;
  start = size - *length;
  std::vector<std::uint8_t> bytes(*length);
  if (!input.read_exactly(start, bytes.data(), bytes.size())) return std::nullopt;
  return parse_trailer(bytes.data(), bytes.size());
}

void ArchiveReader::read_compact_head(std::int64_t at) {
  std::string line(static_cast<std::size_t>(at), '\0');
  if (!input.read_exactly(0, line.data(), line.size())) damaged();
  chain = chain_start(line);
  std::string raw;
  CompactHead head;
  if (!read_piece(input, at, chain, raw) || raw.empty() || !parse_head(raw, head)) damaged();
  entries = std::move(head.entries);
  largest_jpeg = head.largest_jpeg;
  largest_png = head.largest_png;
  record.emplace();
  record->block_form = true;
  record->training_hash = head.training_hash;
  record->block_size = head.block_size;
  if (record->block_size < std::uint64_t{kMinBlockSize} || record->block_size > std::uint64_t{kMaxBlockSize})
    damaged();
  data_start = at;
}

// Every block's head in turn, each block's coded bytes skipped (they have a check value of their own),
// to the end, which must end the file: the record and the index as the other block form has them.
void ArchiveReader::walk_compact_blocks() {
  std::int64_t at = data_start;
  std::vector<std::int64_t> offsets;
  std::size_t ended = 0;
  for (;;) {
    std::string raw;
    if (!read_piece(input, at, chain, raw)) damaged();
    if (raw.empty()) break;
    BlockHead head;
    if (!parse_block_head(raw, entries.data() + ended, entries.size() - ended, head)) damaged();
    if ((head.features & ~kKnownFeatures) != 0)
      throw FatalError(shown(name) + ": made by a newer zarvo, with entries of a kind this one lacks");
    if (head.block.coded_length > static_cast<std::uint64_t>(size - at)) damaged();
    offsets.push_back(at);
    if (pipe) {
      // Passed once: checked on the way, read in pieces so that a length the input lacks costs little.
      ByteHasher hasher;
      std::vector<std::uint8_t> piece;
      for (std::uint64_t left = head.block.coded_length; left > 0;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
        if (!input.read_exactly(at, piece.data(), piece.size())) damaged();
        hasher.add(piece.data(), piece.size());
        at += std::ssize(piece);
        left -= piece.size();
      }
      passed_.push_back(hasher.digest() == head.block.hash);
    } else {
      at += static_cast<std::int64_t>(head.block.coded_length);
    }
    record->features |= head.features;
    record->blocks.push_back(head.block);
    // Each a copy of its list entry with the record's fields added.
    for (Entry& e : head.ended) entries[ended++] = std::move(e);
    for (DictionaryRecord& d : head.dictionaries) record->dictionaries.push_back(std::move(d));
  }
  if (!input.ends_at(at) || ended != entries.size()) damaged();
  record_start = at;
  record->entries = entries;
  if (!index.build(*record, level, data_start, record_start, &offsets)) damaged();
  record->entries.clear();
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
  if (form == ArchiveForm::compact) {
    if (!sequential) walk_compact_blocks();
    return;
  }
  if (stop) damaged();
  record = find_record(record_start);
  if (!record || record->entries.size() != entries.size() || record->block_form != block_form()) damaged();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (record->entries[i].size != entries[i].size) damaged();
  }
  if ((record->features & ~kKnownFeatures) != 0)
    throw FatalError(shown(name) + ": made by a newer zarvo, with entries of a kind this one lacks");
  if (block_form()) {
    // The header and the list; each block has a check value of its own, so that a damaged one costs
    // only the entries in it.
    if (record->archive_hash != input_fingerprint(input, data_start)) damaged();
    if (!index.build(*record, level, data_start, record_start)) damaged();
  } else {
    // Every byte before the record, so that no change to the list or the coded stream goes unseen.
    if (record->archive_hash != input_fingerprint(input, record_start)) damaged();
    if (level > 0) {
      // The coder's final byte, then the padding.
      if (record_start - data_start < 1 + kPaddingLength) damaged();
      std::uint8_t padding[kPaddingLength];
      if (!input.read_exactly(record_start - kPaddingLength, padding, sizeof padding)) damaged();
      for (const std::uint8_t b : padding) {
        if (b != 255) damaged();
      }
    }
  }
  // One description of each entry from here on: the list's name with the record's fields.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string listed = std::move(entries[i].name);
    entries[i] = std::move(record->entries[i]);
    entries[i].name = std::move(listed);
  }
  record->entries.clear();
}

}  // namespace zarvo
