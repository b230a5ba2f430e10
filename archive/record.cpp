/*
 * Turns a Trailer into bytes and back. encode_trailer picks the fixed-width or the block layout,
 * and the magic it ends with tells parse_trailer which one to read, once length and check value
 * have passed. Encoder and parser walk the same fields in the same order, so a change to one needs
 * its match in the other. A failed read in Reader yields zero and is remembered, which lets the
 * parsers go on and test for it at the end. ByteHasher gives the value of fingerprint for bytes
 * that arrive piecemeal.
 */
#include "archive/record.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace zarvo {
namespace {

constexpr char kMagic[4] = {'z', 'v', 'T', '1'};
constexpr char kBlockMagic[4] = {'z', 'v', 'T', '2'};
// The block form with entries of kinds a reader of "zvT2" lacks: the features they need, and per entry
// the streams re-created.
constexpr char kFeatureMagic[4] = {'z', 'v', 'T', '3'};

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 255));
}

// Seven bits a byte, low first; the top bit says more follow.
void put_varint(std::string& out, std::uint64_t value) {
  // 300 goes out as 172, 2: its low seven bits are 44, plus 128 for the top bit, and 300 >> 7 is
  // 2.
  while (value >= 128) {
    out.push_back(static_cast<char>((value & 127) | 128));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 3
// becomes 6 and -3 becomes 5.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// 5 gives 2 ^ -1, which is -3; 6 gives 3 ^ 0, which is 3.
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Reads little-endian fields; any read past the end makes the whole parse fail.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t get(int bytes) {
    // at_ never passes size_, so this subtraction cannot wrap. A read that fails leaves at_ where
    // it was.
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
  std::uint64_t varint() {
    std::uint64_t value = 0;
    // Ten bytes at most, at shifts 0 to 63; a tenth that still announces more fails the parse.
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint64_t b = get(1);
      // The zero of a failed get would otherwise pass for a last byte.
      if (failed_) return 0;
      value |= (b & 127) << shift;
      if (b < 128) return value;
    }
    failed_ = true;
    return 0;
  }
  std::size_t left() const { return size_ - at_; }
  bool failed() const { return failed_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// The fixed-width entry: size 8, hash 8, mode 4, seconds 8, nanoseconds 4.
constexpr std::size_t kEntryLength = 32;

}  // namespace

std::uint64_t fingerprint(const void* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

namespace {

void put_dictionaries(std::string& out, const Trailer& t) {
  put(out, t.dictionaries.size(), 1);
  for (const DictionaryRecord& d : t.dictionaries) {
    put(out, d.name.size(), 1);
    out += d.name;
    put(out, d.hash, 8);
  }
}

bool get_dictionaries(Reader& r, Trailer& t) {
  const std::uint64_t dictionaries = r.get(1);
  for (std::uint64_t i = 0; i < dictionaries && !r.failed(); ++i) {
    DictionaryRecord d;
    d.name = r.text(r.get(1));
    d.hash = r.get(8);
    t.dictionaries.push_back(std::move(d));
  }
  // The failure flag outlives the read that set it, so this result also answers for the fields the
  // caller read before.
  return !r.failed();
}

// Must come last: the length counts the body plus these 16 bytes, and the check value covers the
// body and the length field but not the magic. A body of 100 bytes stores length 116 and is hashed
// over 104.
void put_footer(std::string& out, const char* magic) {
  put(out, out.size() + kFooterLength, 4);
  put(out, fingerprint(out.data(), out.size()), 8);
  out.append(magic, 4);
}

// Modes and times repeat from one file to the next in a tree, so each is coded against the one before.
std::string encode_block_trailer(const Trailer& t) {
  std::string out;
  put(out, t.archive_hash, 8);
  put(out, t.training_hash, 8);
  const bool featured = t.features != 0;
  put_varint(out, t.block_size);
  if (featured) put_varint(out, t.features);
  put_varint(out, t.blocks.size());
  for (const BlockRecord& b : t.blocks) {
    put_varint(out, b.raw_length);
    put_varint(out, b.coded_length);
    put(out, b.hash, 8);
    // The coder byte is written only under these features; without them the parser leaves the
    // default, BlockCoder::engine.
    if ((t.features & (kFeatureJpegBlocks | kFeaturePngBlocks)) != 0)
      put(out, static_cast<std::uint64_t>(b.coder), 1);
  }
  put_varint(out, t.entries.size());
  // The parser must start from the same two values. A first entry of mode 0755 stores 0755 ^ 0644
  // = 73, and a next one of the same mode stores 0; a time 3 seconds later stores 6.
  std::uint32_t mode = 0644;
  std::int64_t seconds = 0;
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const Entry& e = t.entries[i];
    put_varint(out, static_cast<std::uint64_t>(e.size));
    put_varint(out, e.stream_length);
    put(out, static_cast<std::uint64_t>(e.type), 1);
    put(out, e.hash, 8);
    put_varint(out, e.mode ^ mode);
    put_varint(out, zigzag(e.mtime_seconds - seconds));
    put_varint(out, e.mtime_nanoseconds);
    if (featured) put_varint(out, e.recreated);
    mode = e.mode;
    seconds = e.mtime_seconds;
  }
  put_dictionaries(out, t);
  put_footer(out, featured ? kFeatureMagic : kBlockMagic);
  return out;
}

std::optional<Trailer> parse_block_trailer(Reader& r, bool featured) {
  Trailer t;
  t.block_form = true;
  t.archive_hash = r.get(8);
  t.training_hash = r.get(8);
  t.block_size = r.varint();
  if (featured) {
    t.features = r.varint();
    // Written only when some feature is used.
    if (t.features == 0) return std::nullopt;
  }
  const std::uint64_t blocks = r.varint();
  // A block record takes at least 10 bytes (two varints and an 8-byte hash), so a count the
  // remaining bytes cannot hold is refused before resize allocates for it.
  if (blocks > r.left() / 10) return std::nullopt;
  t.blocks.resize(blocks);
  for (BlockRecord& b : t.blocks) {
    b.raw_length = r.varint();
    b.coded_length = r.varint();
    b.hash = r.get(8);
    if ((t.features & (kFeatureJpegBlocks | kFeaturePngBlocks)) != 0) {
      const std::optional<BlockCoder> coder = coder_of(r.get(1), t.features);
      if (!coder) return std::nullopt;
      b.coder = *coder;
    }
  }
  const std::uint64_t count = r.varint();
  if (count > r.left() / 13) return std::nullopt;
  t.entries.resize(count);
  std::uint32_t mode = 0644;
  std::int64_t seconds = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Entry& e = t.entries[i];
    e.size = static_cast<std::int64_t>(r.varint());
    e.stream_length = r.varint();
    e.type = static_cast<int>(r.get(1));
    e.hash = r.get(8);
    e.mode = static_cast<std::uint32_t>(r.varint()) ^ mode;
    e.mtime_seconds = unzigzag(r.varint()) + seconds;
    e.mtime_nanoseconds = static_cast<std::uint32_t>(r.varint());
    if (e.mtime_nanoseconds >= 1000000000) return std::nullopt;
    if (featured) {
      const std::uint64_t recreated = r.varint();
      // Tested before the cast, which would keep just the low 32 bits of a larger value.
      if (recreated > 0xFFFFFFFFu) return std::nullopt;
      e.recreated = static_cast<std::uint32_t>(recreated);
    }
    mode = e.mode;
    seconds = e.mtime_seconds;
  }
  if (!get_dictionaries(r, t) || r.left() != 0) return std::nullopt;
  return t;
}

}  // namespace

std::uint64_t features_of(BlockCoder coder) {
  switch (coder) {
    case BlockCoder::jpeg:
      return kFeatureJpegBlocks;
    case BlockCoder::png:
      return kFeaturePngBlocks;
    case BlockCoder::jpeg_piece:
      return kFeatureJpegPieces;
    default:
      return 0;
  }
}

// With features 18, of which 16 is unknown, byte 9 is kept; with features 2 it yields nothing. The
// enum is one byte wide, hence the 0xFF limit.
std::optional<BlockCoder> coder_of(std::uint64_t byte, std::uint64_t features) {
  if (byte <= static_cast<std::uint64_t>(BlockCoder::jpeg_piece)) return static_cast<BlockCoder>(byte);
  // A newer writer's coder: kept, so that the reader refuses the archive for the feature it names.
  if ((features & ~kKnownFeatures) != 0 && byte <= 0xFF) return static_cast<BlockCoder>(byte);
  return std::nullopt;
}

std::string encode_trailer(const Trailer& t) {
  // Features have a place only in the block layout, so having any selects it even when block_form
  // is false.
  if (t.block_form || t.features != 0) return encode_block_trailer(t);
  std::string out;
  put(out, t.archive_hash, 8);
  put(out, t.training_hash, 8);
  put(out, t.entries.size(), 4);
  for (const Entry& e : t.entries) {
    put(out, static_cast<std::uint64_t>(e.size), 8);
    put(out, e.hash, 8);
    put(out, e.mode, 4);
    put(out, static_cast<std::uint64_t>(e.mtime_seconds), 8);
    put(out, e.mtime_nanoseconds, 4);
  }
  put_dictionaries(out, t);
  put_footer(out, kMagic);
  return out;
}

std::optional<std::uint32_t> trailer_length(const std::uint8_t* footer) {
  if (std::memcmp(footer + 12, kMagic, sizeof kMagic) != 0 &&
      std::memcmp(footer + 12, kBlockMagic, sizeof kBlockMagic) != 0 &&
      std::memcmp(footer + 12, kFeatureMagic, sizeof kFeatureMagic) != 0)
    return std::nullopt;
  Reader r(footer, 4);
  const auto length = static_cast<std::uint32_t>(r.get(4));
  if (length < kFooterLength) return std::nullopt;
  return length;
}

std::optional<Trailer> parse_trailer(const std::uint8_t* data, std::size_t size) {
  // An empty optional compares unequal to every size, so an unknown magic is refused here along
  // with a wrong length.
  if (size < kFooterLength || trailer_length(data + size - kFooterLength) != size) return std::nullopt;
  const std::size_t checked = size - 12;  // everything before the check value
  Reader check(data + checked, 8);
  if (check.get(8) != fingerprint(data, checked)) return std::nullopt;

  // Stops short of the footer, so that left() being 0 at the end means the fields filled the body
  // exactly.
  Reader r(data, size - kFooterLength);
  if (std::memcmp(data + size - 4, kBlockMagic, sizeof kBlockMagic) == 0)
    return parse_block_trailer(r, false);
  if (std::memcmp(data + size - 4, kFeatureMagic, sizeof kFeatureMagic) == 0)
    return parse_block_trailer(r, true);
  Trailer t;
  t.archive_hash = r.get(8);
  t.training_hash = r.get(8);
  const std::uint64_t count = r.get(4);
  if (count > r.left() / kEntryLength) return std::nullopt;
  t.entries.resize(count);
  for (Entry& e : t.entries) {
    e.size = static_cast<std::int64_t>(r.get(8));
    e.hash = r.get(8);
    e.mode = static_cast<std::uint32_t>(r.get(4));
    e.mtime_seconds = static_cast<std::int64_t>(r.get(8));
    e.mtime_nanoseconds = static_cast<std::uint32_t>(r.get(4));
    if (e.mtime_nanoseconds >= 1000000000) return std::nullopt;
  }
  if (!get_dictionaries(r, t) || r.left() != 0) return std::nullopt;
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

// Defined here, where State is complete, since unique_ptr needs that to delete it.
ByteHasher::~ByteHasher() = default;

void ByteHasher::add(const std::uint8_t* data, std::size_t size) {
  // Bytes added one at a time came first, so they must reach the hash before this run does.
  drain();
  XXH3_64bits_update(state_->xxh, data, size);
}

// add(int) calls this as soon as the buffer is full, and resetting fill_ puts the next single byte
// at index 0, within bounds.
void ByteHasher::drain() {
  XXH3_64bits_update(state_->xxh, buffer_, fill_);
  fill_ = 0;
}

// Leaves the hash state going: more bytes may be added afterwards, and a later digest covers them
// all.
std::uint64_t ByteHasher::digest() {
  drain();
  return XXH3_64bits_digest(state_->xxh);
}

}  // namespace zarvo
