/*
 * Turns input into a raw deflate stream and wraps it in a gzip member. A run resets the state,
 * then one of two loops walks the window: it enters positions into the hash chains, searches for a
 * match and counts a literal or match in blocks_. When a block is full it is written out and its
 * bytes are compared with the expected ones, so a run that cannot reproduce them stops early. The
 * loops refill the window when fewer than kMinLookahead bytes lie ahead. The free functions write
 * and parse the header and add the trailer.
 */
#include "deflate/gzip_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/errors.hpp"
#include "deflate/match_finder.hpp"

namespace zarvo::deflate {
namespace {

constexpr unsigned kBuffer = 2 * 32768;
constexpr unsigned kMaxDistance = 32768 - kMinLookahead;
constexpr std::size_t kBlockSymbols = 0x8000;  // gzip's literal buffer

}  // namespace

GzipDeflater::GzipDeflater()
    : window_(kBuffer + kSlack), prev_(kWindow), head_(std::size_t{1} << kHashBits), blocks_(kBlockSymbols) {}

void GzipDeflater::start(int level) {
  if (level < 1 || level > 9) throw FatalError("gzip level out of range");
  level_ = level;
  const LevelConfig& c = kLevels[level];
  good_ = c.good, lazy_ = c.lazy, nice_ = c.nice, chain_ = c.chain;
  // The program's buffers start zeroed; bytes past the data take part in match comparisons.
  std::fill(window_.begin(), window_.end(), 0);
  // Zero doubles as the end of a chain, so position 0 is never offered as a match. Clearing also
  // drops the chains of an earlier run on this object.
  std::fill(prev_.begin(), prev_.end(), 0);
  std::fill(head_.begin(), head_.end(), 0);
  start_ = match_start_ = hash_ = 0;
  block_start_ = 0;
  lookahead_ = 0;
  at_end_ = left_in_ == 0;
  if (at_end_) return;
  const auto n = static_cast<unsigned>(std::min<std::size_t>(left_in_, kBuffer));
  std::memcpy(window_.data(), next_in_, n);
  next_in_ += n;
  left_in_ -= n;
  lookahead_ = n;
  while (lookahead_ < kMinLookahead && !at_end_) fill_window();
  // Primes the hash with the first two bytes; insert(0) adds the third. Each step shifts by 5, so
  // three steps later a byte has left the 15 bits.
  hash_ = ((0u << kHashShift) ^ window_[0]) & kHashMask;
  hash_ = ((hash_ << kHashShift) ^ window_[1]) & kHashMask;
}

// Runs with fewer than 262 bytes ahead. Without a slide start_ is at most 65273, so more is at
// least 65536 - 261 - 65273 = 2, and reading nothing can only mean that the input is used up.
void GzipDeflater::fill_window() {
  unsigned more = kBuffer - lookahead_ - start_;
  if (start_ >= kWindow + kMaxDistance) {
    // Unlike zlib, the whole upper half moves down.
    std::memcpy(window_.data(), window_.data() + kWindow, kWindow);
    // This may wrap below zero, but match_start_ is only used in differences with start_, which
    // still come out right.
    match_start_ -= kWindow;
    start_ -= kWindow;
    // Goes negative when the block began in the half just dropped; flush_block then has no raw
    // bytes to offer.
    block_start_ -= static_cast<long>(kWindow);
    slid_ += kWindow;
    // Position 40000 becomes 7232; 32768 and everything below it become 0, the end of a chain.
    for (auto& h : head_) h = static_cast<std::uint16_t>(h >= kWindow ? h - kWindow : 0);
    for (auto& p : prev_) p = static_cast<std::uint16_t>(p >= kWindow ? p - kWindow : 0);
    more += kWindow;
  }
  if (at_end_) return;
  const auto n = static_cast<unsigned>(std::min<std::size_t>(left_in_, more));
  if (n == 0) {
    at_end_ = true;
    // The last two positions hash bytes past the data, and zeros keep leftovers of older input out
    // of those hashes.
    std::memset(window_.data() + start_ + lookahead_, 0, kMinMatch - 1);
    return;
  }
  std::memcpy(window_.data() + start_ + lookahead_, next_in_, n);
  next_in_ += n;
  left_in_ -= n;
  lookahead_ += n;
}

// Walks the chain from the nearest string to older ones and takes only a match longer than
// prev_length_, so the nearest wins among equal lengths. If there is none, it returns prev_length_
// and leaves match_start_ alone. The result can run past the data; find_match cuts it to
// lookahead_.
unsigned GzipDeflater::longest_match(unsigned candidate) {
  unsigned chain = chain_;
  const std::uint8_t* scan = window_.data() + start_;
  unsigned best = prev_length_;
  // At start_ 40000 the limit is 7494. Later links must lie above it, while the callers let the
  // first candidate sit exactly 32506 back.
  const unsigned limit = start_ > kMaxDistance ? start_ - kMaxDistance : 0;
  if (prev_length_ >= good_) chain >>= 2;
  do {
    const std::uint8_t* match = window_.data() + candidate;
    // A longer match must agree at best, so this drops candidates cheaply. Byte 2 can go untested:
    // strings on one chain share a hash, and with bytes 0 and 1 equal that forces byte 2 to be
    // equal.
    if (match[best] != scan[best] || match[best - 1] != scan[best - 1] || match[0] != scan[0] ||
        match[1] != scan[1]) {
      // Jumps to the loop condition, so a rejected candidate still uses up one link of chain.
      continue;
    }
    const unsigned len = common_length(scan, match, 3);
    if (len > best) {
      match_start_ = candidate;
      best = len;
      if (len >= nice_) break;
    }
  } while ((candidate = prev_[candidate & kWindowMask]) > limit && --chain != 0);
  return best;
}

bool GzipDeflater::block_full() const {
  const std::size_t symbols = blocks_.symbols();
  // From level 3 on, every 4096 symbols: cut the block when it is mostly literals that code well.
  if (level_ > 2 && (symbols & 0xfff) == 0) {
    // Estimates the size as 8 bits a symbol plus the distance bits. With 4096 symbols, 1000 of
    // them matches of distance code 22, that is 32768 + 1000 * 15 bits, or 5971 bytes; the block
    // is cut if it covers at least 11944 bytes of input.
    std::uint64_t bound = std::uint64_t{symbols} * 8;
    for (int code = 0; code < kDistanceCodes; ++code) {
      bound += std::uint64_t{blocks_.distance_count(code)} * (5u + kDistanceExtra[code]);
    }
    bound >>= 3;
    // The loops tally a match before they move start_ over it, so its length is not yet in this
    // figure. Tallying later would move block ends.
    const std::uint64_t in = static_cast<std::uint64_t>(static_cast<long>(start_) - block_start_);
    if (blocks_.matches() < symbols / 2 && bound < in / 2) return true;
  }
  return symbols == kBlockSymbols - 1;
}

bool GzipDeflater::tally_literal(std::uint8_t byte) {
  blocks_.literal(byte);
  return block_full();
}

bool GzipDeflater::tally_match(unsigned distance, unsigned length) {
  blocks_.match(distance, length);
  return block_full();
}

void GzipDeflater::flush_block(bool last) {
  const std::uint8_t* raw = block_start_ >= 0 ? window_.data() + block_start_ : nullptr;
  blocks_.flush(raw, static_cast<std::uint64_t>(static_cast<long>(start_) - block_start_), last, *out_);
  block_start_ = start_;
  if (blocks_.departed()) {
    departed_ = true;
  } else if (!expected_.empty()) {
    const std::vector<std::uint8_t>& out = out_->output();
    // The size test comes first so that the comparison cannot read past expected_. Only bytes
    // added since the last flush are compared.
    if (out.size() - check_base_ > expected_.size() ||
        !std::equal(out.begin() + static_cast<long>(checked_), out.end(),
                    expected_.begin() + static_cast<long>(checked_ - check_base_))) {
      departed_ = true;
    }
    checked_ = out.size();
  }
}

// Takes each match as soon as it is found. prev_length_ stays at 2, so longest_match accepts any
// length from 3.
void GzipDeflater::run_fast() {
  unsigned match_length = 0;
  prev_length_ = kMinMatch - 1;
  while (lookahead_ != 0) {
    const unsigned head = insert(start_);
    // The bound on start_ keeps a 258-byte comparison inside the buffer near the end of the input,
    // when the window no longer slides. A skipped search leaves match_length below 3, which gives
    // a literal.
    if (head != 0 && start_ - head <= kMaxDistance && start_ <= kBuffer - kMinLookahead) {
      match_length = find_match(head);
    }
    bool full;
    if (match_length >= kMinMatch) {
      full = tally_match(start_ - match_start_, match_length);
      lookahead_ -= match_length;
      // start_ itself is already in the chains, so a match of 4 inserts 3 more strings.
      if (match_length <= lazy_) {
        --match_length;
        do {
          ++start_;
          insert(start_);
        } while (--match_length != 0);
        ++start_;
      } else {
        start_ += match_length;
        match_length = 0;
        hash_ = window_[start_];
        hash_ = ((hash_ << kHashShift) ^ window_[start_ + 1]) & kHashMask;
      }
    } else {
      full = tally_literal(window_[start_]);
      --lookahead_;
      ++start_;
    }
    if (!after_symbol(full)) return;
    while (lookahead_ < kMinLookahead && !at_end_) fill_window();
  }
  flush_block(true);
}

// Holds each match back for one position and emits it only if the next position has no longer one.
// While match_available is set, the byte at start_ - 1 has not been emitted yet.
void GzipDeflater::run_lazy() {
  unsigned match_length = kMinMatch - 1;
  unsigned prev_match = 0;
  bool match_available = false;
  while (lookahead_ != 0) {
    const unsigned head = insert(start_);
    prev_length_ = match_length;
    prev_match = match_start_;
    match_length = kMinMatch - 1;
    if (head != 0 && prev_length_ < lazy_ && start_ - head <= kMaxDistance &&
        start_ <= kBuffer - kMinLookahead) {
      match_length = find_match(head);
      if (match_length == kMinMatch && start_ - match_start_ > kTooFar) --match_length;
    }
    if (prev_length_ >= kMinMatch && match_length <= prev_length_) {
      const bool full = tally_match(start_ - 1 - prev_match, prev_length_);
      // The match began at start_ - 1, and the strings there and at start_ are already inserted.
      // For length 5, lookahead_ drops by 4, three strings are inserted, and the final step brings
      // start_ to the match's end.
      lookahead_ -= prev_length_ - 1;
      prev_length_ -= 2;
      do {
        ++start_;
        insert(start_);
      } while (--prev_length_ != 0);
      match_available = false;
      match_length = kMinMatch - 1;
      ++start_;
      if (!after_symbol(full)) return;
    } else if (match_available) {
      // The literal is the byte before start_, so a block that ends here must be flushed before
      // start_ moves on.
      if (!after_symbol(tally_literal(window_[start_ - 1]))) return;
      ++start_;
      --lookahead_;
    } else {
      match_available = true;
      ++start_;
      --lookahead_;
    }
    while (lookahead_ < kMinLookahead && !at_end_) fill_window();
  }
  if (match_available) tally_literal(window_[start_ - 1]);
  flush_block(true);
}

// Returns false once the output is known to differ from expected. True does not prove equality:
// the output may be a mere prefix, so the caller must compare sizes too.
bool GzipDeflater::run(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out,
                       std::span<const std::uint8_t> expected, const StreamTokens* tokens) {
  blocks_.expect(expected.empty() ? nullptr : tokens);
  slid_ = 0;
  next_in_ = input.data();
  left_in_ = input.size();
  start(level);
  BitWriter writer(out);
  out_ = &writer;
  departed_ = false;
  expected_ = expected;
  // out may already hold a header; positions in expected count from here.
  checked_ = check_base_ = out.size();
  if (level <= 3) {
    run_fast();
  } else {
    run_lazy();
  }
  out_ = nullptr;
  coded_ = slid_ + start_;
  return !departed_;
}

std::vector<std::uint8_t> gzip_deflate(std::span<const std::uint8_t> input, int level) {
  std::vector<std::uint8_t> out;
  out.reserve(input.size() / 2 + 64);
  GzipDeflater deflater;
  deflater.run(input, level, out);
  return out;
}

namespace {

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (std::size_t at = 0; at < bytes.size();) {
    // zlib takes a 32-bit length, so long input goes in pieces of at most 1 GiB.
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data() + at, n));
    at += n;
  }
  return crc;
}

}  // namespace

std::vector<std::uint8_t> gzip_header_bytes(const GzipHeader& h) {
  std::vector<std::uint8_t> out = {0x1f, 0x8b, 8, h.flags};
  put_le32(out, h.mtime);
  out.push_back(h.extra_flags);
  out.push_back(h.os);
  if (h.flags & 4) {
    const auto n = static_cast<std::uint16_t>(h.extra.size());
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.insert(out.end(), h.extra.begin(), h.extra.begin() + n);
  }
  for (const auto& [flag, text] : {std::pair{8, &h.name}, std::pair{16, &h.comment}}) {
    if (h.flags & flag) {
      out.insert(out.end(), text->begin(), text->end());
      out.push_back(0);
    }
  }
  if (h.flags & 2) {
    // The check value covers all header bytes before it, so it has to be written last.
    const std::uint32_t crc = crc_of(out);
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  return out;
}

std::optional<ParsedGzipHeader> parse_gzip_header(std::span<const std::uint8_t> b) {
  if (b.size() < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || (b[3] & 0xe0) != 0) return std::nullopt;
  ParsedGzipHeader parsed;
  GzipHeader& h = parsed.header;
  h.flags = b[3];
  // The top byte is widened before its shift, as 128 << 24 does not fit an int.
  h.mtime = static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<std::uint32_t>(b[7])
                                                                            << 24;
  h.extra_flags = b[8];
  h.os = b[9];
  std::size_t at = 10;
  if (h.flags & 4) {
    if (at + 2 > b.size()) return std::nullopt;
    const std::size_t n = b[at] | static_cast<std::size_t>(b[at + 1]) << 8;
    at += 2;
    if (at + n > b.size()) return std::nullopt;
    h.extra.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
  }
  for (const auto& [flag, text] : {std::pair{8, &h.name}, std::pair{16, &h.comment}}) {
    if (h.flags & flag) {
      const std::size_t from = at;
      while (at < b.size() && b[at] != 0) ++at;
      if (at == b.size()) return std::nullopt;
      text->assign(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(at));
      ++at;
    }
  }
  if (h.flags & 2) at += 2;
  // Must precede the comparison, which reads b up to at. That comparison also verifies the header
  // check value skipped above.
  if (at > b.size()) return std::nullopt;
  parsed.size = at;
  const std::vector<std::uint8_t> again = gzip_header_bytes(h);
  if (!std::equal(again.begin(), again.end(), b.begin(), b.begin() + static_cast<long>(at)))
    return std::nullopt;
  return parsed;
}

std::vector<std::uint8_t> gzip_member(std::span<const std::uint8_t> input, int level,
                                      const GzipHeader& header) {
  std::vector<std::uint8_t> out = gzip_header_bytes(header);
  GzipDeflater deflater;
  deflater.run(input, level, out);
  put_le32(out, crc_of(input));
  // The size is kept modulo 2^32, so an input of 4 GiB + 1 byte stores 1.
  put_le32(out, static_cast<std::uint32_t>(input.size()));
  return out;
}

}  // namespace zarvo::deflate
