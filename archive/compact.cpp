/*
 * Turns the compact layout's list and block heads into flat byte fields and back, and wraps those
 * fields as check-valued pieces. A writer passes what encode_head or encode_block_head returns to
 * frame_piece; a reader calls read_piece and hands the raw fields to parse_head or
 * parse_block_head. Each encoder and its parser must keep the same field order and starting
 * values, since nothing in the bytes names a field. The chain value begins at chain_start and must
 * go through the pieces in archive order on both sides.
 */
#include "archive/compact.hpp"

#include <algorithm>
#include <limits>

#include "archive/layout.hpp"
#include "coding/metadata_coder.hpp"

namespace zarvo {
namespace {

// Low seven bits first, the high bit set while more bytes follow: 300 becomes 172, 2. Zero still
// takes one byte.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 128) {
    out.push_back(static_cast<char>((value & 127) | 128));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Low byte first whatever the host's byte order; bits above the given bytes are dropped.
void put_fixed(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 255));
}

// Moves the sign into the lowest bit, so that a small step back is as short as one forward: 1
// gives 2, -1 gives 1, -2 gives 3. Differences are taken modulo 2^64, so none can overflow.
std::uint64_t zigzag(std::uint64_t difference) {
  const auto v = static_cast<std::int64_t>(difference);
  return (difference << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// An odd v gives a mask of all ones, which flips the halved value back: 3 becomes 1, then -2.
std::uint64_t unzigzag(std::uint64_t v) {
  return (v >> 1) ^ (0 - (v & 1));
}

// Reads fields; any read past the end fails the whole parse.
class Fields {
 public:
  explicit Fields(std::string_view raw) : raw_(raw) {}
  std::uint64_t varint() {
    std::uint64_t value = 0;
    // Ten bytes at most, the last at shift 63. A varint that is cut or longer sets failed_, which
    // is never cleared, and reads as 0, so callers may read on and test once at the end.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= raw_.size()) break;
      const auto b = static_cast<std::uint8_t>(raw_[at_++]);
      value |= std::uint64_t{b & 127u} << shift;
      if (b < 128) return value;
    }
    failed_ = true;
    return 0;
  }
  std::uint64_t fixed(int bytes) {
    if (raw_.size() - at_ < static_cast<std::size_t>(bytes)) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= std::uint64_t{static_cast<std::uint8_t>(raw_[at_ + i])} << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return value;
  }
  std::string_view text(std::uint64_t n) {
    // at_ never passes the size, so the subtraction cannot wrap; at_ + n could, as n comes
    // straight from the input.
    if (raw_.size() - at_ < n) {
      failed_ = true;
      return {};
    }
    const std::string_view s = raw_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::size_t left() const { return raw_.size() - at_; }
  bool failed() const { return failed_; }
  bool done() const { return !failed_ && at_ == raw_.size(); }

 private:
  std::string_view raw_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

// Each field in a run of its own, so that the coder sees like next to like: names, then sizes, modes
// and times, each against the entry before.
std::string encode_head(const CompactHead& h) {
  std::string out;
  put_varint(out, h.entries.size());
  put_fixed(out, h.training_hash, 8);
  put_varint(out, h.block_size);
  put_varint(out, static_cast<std::uint64_t>(h.largest_jpeg));
  put_varint(out, static_cast<std::uint64_t>(h.largest_png));
  std::string_view before;
  for (const Entry& e : h.entries) {
    // After "src/a.cpp", the name "src/b.cpp" is written as 4, 5 and "b.cpp".
    std::size_t shared = 0;
    while (shared < before.size() && shared < e.name.size() && before[shared] == e.name[shared]) ++shared;
    put_varint(out, shared);
    put_varint(out, e.name.size() - shared);
    out.append(e.name, shared);
    before = e.name;
  }
  for (const Entry& e : h.entries) put_varint(out, static_cast<std::uint64_t>(e.size));
  // parse_head must start from this value too. A mode equal to the one before writes a single zero
  // byte.
  std::uint32_t mode = 0644;
  for (const Entry& e : h.entries) {
    put_varint(out, e.mode ^ mode);
    mode = e.mode;
  }
  std::uint64_t seconds = 0, nanoseconds = 0;
  for (const Entry& e : h.entries) {
    put_varint(out, zigzag(static_cast<std::uint64_t>(e.mtime_seconds) - seconds));
    put_varint(out, zigzag(e.mtime_nanoseconds - nanoseconds));
    seconds = static_cast<std::uint64_t>(e.mtime_seconds);
    nanoseconds = e.mtime_nanoseconds;
  }
  return out;
}

bool parse_head(std::string_view raw, CompactHead& h) {
  Fields f(raw);
  // A failed read gives a count of 0, which skips the loops below and is caught by done().
  const std::uint64_t count = f.varint();
  // Every entry takes at least five bytes of fields.
  if (count > f.left() / 5) return false;
  h.training_hash = f.fixed(8);
  h.block_size = f.varint();
  const std::uint64_t largest_jpeg = f.varint();
  if (largest_jpeg >= static_cast<std::uint64_t>(kMostJpegBlock)) return false;
  h.largest_jpeg = static_cast<std::int64_t>(largest_jpeg);
  const std::uint64_t largest_png = f.varint();
  if (largest_png > static_cast<std::uint64_t>(kMostPngBlock)) return false;
  h.largest_png = static_cast<std::int64_t>(largest_png);
  // Grown as the fields are read, so that a count the fields do not hold costs nothing.
  h.entries.clear();
  // The reservation stops at 65536 entries; beyond that the vector grows only as names are really
  // read.
  h.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 16)));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t shared = f.varint();
    const std::uint64_t rest = f.varint();
    // With no name before the first entry, any shared length but 0 is refused there. rest is
    // tested alone before the sum, so shared + rest cannot wrap.
    const std::size_t before = i == 0 ? 0 : h.entries.back().name.size();
    // The text list's limit holds here too.
    if (f.failed() || shared > before || rest > kLineLimit || shared + rest > kLineLimit) return false;
    Entry e;
    if (shared > 0) e.name.assign(h.entries.back().name, 0, shared);
    e.name += f.text(rest);
    if (f.failed()) return false;
    h.entries.push_back(std::move(e));
  }
  std::uint64_t total = 0;
  for (Entry& e : h.entries) {
    const std::uint64_t size = f.varint();
    // Compared with the room left rather than added first, so the total stays within 2^63 - 1
    // without overflowing.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - total) return false;
    total += size;
    e.size = static_cast<std::int64_t>(size);
  }
  std::uint32_t mode = 0644;
  for (Entry& e : h.entries) {
    const std::uint64_t m = f.varint();
    if (m > 0xFFFFFFFFu) return false;
    mode ^= static_cast<std::uint32_t>(m);
    e.mode = mode;
  }
  std::uint64_t seconds = 0, nanoseconds = 0;
  for (Entry& e : h.entries) {
    seconds += unzigzag(f.varint());
    nanoseconds += unzigzag(f.varint());
    // The sum is unsigned, so a step below zero wraps to a huge value and this one test catches
    // both ends of the range.
    if (nanoseconds >= 1000000000) return false;
    e.mtime_seconds = static_cast<std::int64_t>(seconds);
    e.mtime_nanoseconds = static_cast<std::uint32_t>(nanoseconds);
  }
  // The size, mode and time loops do not test for a failed read themselves; this does, and refuses
  // leftover bytes as well.
  return f.done();
}

std::string encode_block_head(const BlockHead& h) {
  std::string out;
  put_varint(out, h.features);
  put_varint(out, h.block.raw_length);
  put_varint(out, h.block.coded_length);
  put_fixed(out, static_cast<std::uint64_t>(h.block.coder), 1);
  put_fixed(out, h.block.hash, 8);
  put_varint(out, h.ended.size());
  for (const Entry& e : h.ended) {
    put_fixed(out, static_cast<std::uint64_t>(e.type), 1);
    // Against a stored entry's length, which most entries have.
    put_varint(out, zigzag(e.stream_length - static_cast<std::uint64_t>(e.size) - 1));
    if (e.size > 0) put_fixed(out, e.hash, 8);
    if (e.type == recreated) put_varint(out, e.recreated);
  }
  put_varint(out, h.dictionaries.size());
  for (const DictionaryRecord& d : h.dictionaries) {
    // The length has one byte, so a name may hold at most 255.
    put_fixed(out, d.name.size(), 1);
    out += d.name;
    put_fixed(out, d.hash, 8);
  }
  return out;
}

bool parse_block_head(std::string_view raw, const Entry* next, std::size_t available, BlockHead& h) {
  Fields f(raw);
  h.features = f.varint();
  h.block.raw_length = f.varint();
  h.block.coded_length = f.varint();
  // The features are an argument here, so they have to be read before the coder byte.
  const std::optional<BlockCoder> coder = coder_of(f.fixed(1), h.features);
  if (!coder) return false;
  h.block.coder = *coder;
  h.block.hash = f.fixed(8);
  const std::uint64_t ended = f.varint();
  // Each ended entry takes at least two bytes, its type and its length. Both bounds must hold
  // before the copy below, which reads that many entries from next.
  if (f.failed() || ended > available || ended > f.left() / 2) return false;
  // Copies the list's fields first, because the sizes are needed to undo the stream lengths and to
  // know whether a check value follows.
  h.ended.assign(next, next + ended);
  for (Entry& e : h.ended) {
    e.type = static_cast<int>(f.fixed(1));
    e.stream_length = unzigzag(f.varint()) + static_cast<std::uint64_t>(e.size) + 1;
    e.hash = e.size > 0 ? f.fixed(8) : fingerprint(nullptr, 0);
    if (e.type == recreated) {
      const std::uint64_t streams = f.varint();
      if (streams > 0xFFFFFFFFu) return false;
      e.recreated = static_cast<std::uint32_t>(streams);
    }
  }
  const std::uint64_t dictionaries = f.varint();
  // A dictionary takes at least nine bytes: the name's length and an eight-byte hash. The records
  // are appended to h.dictionaries, so h must come with none.
  if (dictionaries > f.left() / 9) return false;
  for (std::uint64_t i = 0; i < dictionaries && !f.failed(); ++i) {
    DictionaryRecord d;
    d.name = std::string(f.text(f.fixed(1)));
    d.hash = f.fixed(8);
    h.dictionaries.push_back(std::move(d));
  }
  return f.done();
}

// Writer and reader must pass exactly the same bytes, line ending included, or the first piece
// fails its check.
std::uint64_t chain_start(std::string_view header_line) {
  return fingerprint(header_line.data(), header_line.size());
}

// The old chain value is put in front only so that the fingerprint covers it, and is cut off again
// at the end. Empty raw gives ten bytes: two zero lengths and the check value.
std::string frame_piece(std::string_view raw, std::uint64_t& chain) {
  const std::string coded = raw.empty() ? std::string() : encode_metadata(raw);
  std::string out;
  put_fixed(out, chain, 8);
  put_varint(out, raw.size());
  put_varint(out, coded.size());
  out += coded;
  chain = fingerprint(out.data(), out.size());
  put_fixed(out, chain, 8);
  return out.substr(8);
}

// Rebuilds in bytes just what frame_piece fingerprinted: the old chain value, the lengths as read,
// then the coded bytes. On false, at may already have moved; raw is replaced only on success.
bool read_piece(const ArchiveInput& input, std::int64_t& at, std::uint64_t& chain, std::string& raw) {
  std::string bytes;
  put_fixed(bytes, chain, 8);
  std::uint64_t lengths[2] = {0, 0};
  for (std::uint64_t& length : lengths) {
    for (int shift = 0;; shift += 7) {
      std::uint8_t b = 0;
      // Six bytes at most (shifts 0 to 35), which is ample for the limits tested below.
      if (shift > 35 || !input.read_exactly(at, &b, 1)) return false;
      ++at;
      bytes.push_back(static_cast<char>(b));
      length |= std::uint64_t{b & 127u} << shift;
      if (b < 128) break;
    }
  }
  const std::uint64_t raw_length = lengths[0], coded_length = lengths[1];
  // Both lengths are zero, for the end, or neither is. The limits come before the product and the
  // reads, so a claimed length is bounded before it is used.
  if (coded_length > kMostPieceCoded || raw_length > kMostPieceRaw ||
      (raw_length == 0) != (coded_length == 0) || raw_length > kMetadataExpansion * (coded_length + 8) ||
      coded_length > static_cast<std::uint64_t>(input.size() - at))
    return false;
  // Read as it comes, so that a length the input does not hold costs no more than the input.
  const std::size_t head = bytes.size();
  // At most 1 MB is added per turn, and a short read stops the growth. head marks where the coded
  // bytes start, after the chain value and the lengths.
  for (std::uint64_t got = 0; got < coded_length;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(coded_length - got, 1 << 20));
    bytes.resize(bytes.size() + n);
    if (!input.read_exactly(at, bytes.data() + bytes.size() - n, n)) return false;
    at += static_cast<std::int64_t>(n);
    got += n;
  }
  std::uint8_t check[8];
  if (!input.read_exactly(at, check, sizeof check)) return false;
  at += 8;
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{check[i]} << (8 * i);
  if (value != fingerprint(bytes.data(), bytes.size())) return false;
  chain = value;
  // The end also returns true; callers know it by the empty raw.
  if (raw_length == 0) {
    raw.clear();
    return true;
  }
  std::optional<std::string> decoded =
      decode_metadata(reinterpret_cast<const std::uint8_t*>(bytes.data() + head),
                      static_cast<std::size_t>(coded_length), static_cast<std::size_t>(raw_length));
  if (!decoded) return false;
  raw = std::move(*decoded);
  return true;
}

}  // namespace zarvo
