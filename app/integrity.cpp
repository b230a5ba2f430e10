/*
 * Computes the hashes an archive is checked with, and turns the trailer's records into bytes and
 * back. fingerprint hashes memory in one call, while ByteHasher streams bytes through a buffer
 * into an XXH3 state; the same bytes give the same value either way. encode_trailer ends with a
 * footer of length, check value and magic. parse_trailer checks that footer before it reads a
 * field, so the two must change together.
 */
#include "app/integrity.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/file_access.hpp"

namespace zarvo {
namespace {

constexpr char kMagic[4] = {'z', 'v', 'T', '1'};

// Lowest byte first on every host: put(out, 0x1234, 2) appends 0x34, then 0x12.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 255));
}

// Reads little-endian fields; any read past the end makes the whole parse fail.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t get(int bytes) {
    // Compared with what is left, as at_ never passes size_ and the subtraction cannot wrap. A
    // failed read returns 0 and moves nothing, but failed_ stays set, so a caller may read on and
    // ask once at the end.
    if (size_ - at_ < static_cast<std::size_t>(bytes)) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{data_[at_ + i]} << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return value;
  }
  std::string text(std::size_t n) {
    if (size_ - at_ < n) {
      failed_ = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  std::size_t left() const { return size_ - at_; }
  bool failed() const { return failed_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// One entry as encode_trailer puts it: 8 + 8 + 4 + 8 + 4 bytes.
constexpr std::size_t kEntryLength = 32;

}  // namespace

std::uint64_t fingerprint(const void* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

std::optional<std::uint64_t> file_fingerprint(const std::string& path) {
  std::string problem;
  FilePtr f{open_regular_file(path, problem)};
  if (!f) return std::nullopt;
  ByteHasher hasher;
  for (int c; (c = getc_unlocked(f.get())) != EOF;) hasher.add(c);
  // A read error ends the loop just as the end of file does, and a hash of part of the file must
  // not pass for the whole.
  if (std::ferror(f.get())) return std::nullopt;
  return hasher.digest();
}

std::optional<std::uint64_t> prefix_fingerprint(int fd, std::int64_t length) {
  ByteHasher hasher;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::int64_t at = 0; at < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - at, buffer.size()));
    const ssize_t n = ::pread(fd, buffer.data(), want, at);
    // A short read only moves the position on; an error, or a file that ends before length, gives
    // no fingerprint.
    if (n <= 0) return std::nullopt;
    for (ssize_t i = 0; i < n; ++i) hasher.add(buffer[static_cast<std::size_t>(i)]);
    at += n;
  }
  return hasher.digest();
}

std::string encode_trailer(const Trailer& t) {
  std::string out;
  put(out, t.archive_hash, 8);
  put(out, t.training_hash, 8);
  put(out, t.entries.size(), 4);
  for (const EntryRecord& e : t.entries) {
    put(out, e.length, 8);
    put(out, e.hash, 8);
    put(out, e.mode, 4);
    put(out, static_cast<std::uint64_t>(e.mtime_seconds), 8);
    put(out, e.mtime_nanoseconds, 4);
  }
  put(out, t.dictionaries.size(), 1);
  for (const DictionaryRecord& d : t.dictionaries) {
    put(out, d.name.size(), 1);
    out += d.name;
    put(out, d.hash, 8);
  }
  // The length counts the footer too. With no entries and no dictionaries, 21 bytes precede it (8
  // + 8 + 4 + 1). The check value that follows covers this field as well.
  put(out, out.size() + kFooterLength, 4);
  put(out, fingerprint(out.data(), out.size()), 8);
  out.append(kMagic, sizeof kMagic);
  return out;
}

std::optional<std::uint32_t> trailer_length(const std::uint8_t* footer) {
  if (std::memcmp(footer + 12, kMagic, sizeof kMagic) != 0) return std::nullopt;
  Reader r(footer, 4);
  const auto length = static_cast<std::uint32_t>(r.get(4));
  if (length < kFooterLength) return std::nullopt;
  return length;
}

std::optional<Trailer> parse_trailer(const std::uint8_t* data, std::size_t size) {
  // An empty optional never equals size, so a wrong magic or too small a length is refused here
  // too.
  if (size < kFooterLength || trailer_length(data + size - kFooterLength) != size) return std::nullopt;
  const std::size_t checked = size - 12;  // everything before the check value
  Reader check(data + checked, 8);
  if (check.get(8) != fingerprint(data, checked)) return std::nullopt;

  Reader r(data, size - kFooterLength);
  Trailer t;
  t.archive_hash = r.get(8);
  t.training_hash = r.get(8);
  const std::uint64_t count = r.get(4);
  // Bounds the count by the bytes present before resize allocates for it: with 64 bytes left, a
  // count of 3 is refused.
  if (count > r.left() / kEntryLength) return std::nullopt;
  t.entries.resize(count);
  for (EntryRecord& e : t.entries) {
    e.length = r.get(8);
    e.hash = r.get(8);
    e.mode = static_cast<std::uint32_t>(r.get(4));
    e.mtime_seconds = static_cast<std::int64_t>(r.get(8));
    e.mtime_nanoseconds = static_cast<std::uint32_t>(r.get(4));
    if (e.mtime_nanoseconds >= 1000000000) return std::nullopt;
  }
  const std::uint64_t dictionaries = r.get(1);
  for (std::uint64_t i = 0; i < dictionaries && !r.failed(); ++i) {
    DictionaryRecord d;
    d.name = r.text(r.get(1));
    d.hash = r.get(8);
    t.dictionaries.push_back(std::move(d));
  }
  // Bytes left over are refused like missing ones, so the fields must fill the trailer exactly.
  if (r.failed() || r.left() != 0) return std::nullopt;
  return t;
}

struct ByteHasher::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

ByteHasher::ByteHasher() : state_(std::make_unique<State>()) {
  if (state_->xxh == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state_->xxh);
}

// Defined here because unique_ptr needs the complete State to delete it.
ByteHasher::~ByteHasher() = default;

void ByteHasher::drain() {
  XXH3_64bits_update(state_->xxh, buffer_, fill_);
  fill_ = 0;
}

// Bytes still in the buffer are unknown to the state until drained. Taking the digest leaves the
// state as it is, so more bytes may follow.
std::uint64_t ByteHasher::digest() {
  drain();
  return XXH3_64bits_digest(state_->xxh);
}

}  // namespace zarvo
