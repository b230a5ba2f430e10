/*
 * Codes a whole input in one call by sliding a window over it and finding matches through hash
 * chains. run configures the state and hands over to run_fast or run_lazy; both refill with
 * fill_window, enter positions with insert, search with longest_match and pass symbols to blocks_,
 * which flush_block writes out and compares with the expected stream. Positions are offsets into
 * the window, and slid_ turns them back into input offsets. hash_ rolls from one position to the
 * next, so inserts must follow each other without gaps unless it is seeded anew.
 */
#include "deflate/zlib_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/errors.hpp"
#include "deflate/match_finder.hpp"

namespace zarvo::deflate {
namespace {}  // namespace

bool valid(const ZlibParams& p) {
  return p.level >= 1 && p.level <= 9 && p.mem_level >= 1 && p.mem_level <= 9 && p.window_bits >= 9 &&
         p.window_bits <= 15;
}

// Sized for the largest parameters, so configure never reallocates: windowBits 15 needs a
// 65536-byte buffer and 32768 chain links, memLevel 9 needs 65536 hash heads and 32767 symbols.
ZlibDeflater::ZlibDeflater()
    : window_(2 * 32768 + kSlack), prev_(32768), head_(std::size_t{1} << 16), blocks_(std::size_t{1} << 15) {}

void ZlibDeflater::configure(const ZlibParams& p) {
  if (!valid(p)) throw FatalError("deflate parameters out of range");
  window_bytes_ = 1u << p.window_bits;
  window_mask_ = window_bytes_ - 1;
  buffer_bytes_ = 2 * window_bytes_;
  max_distance_ = window_bytes_ - kMinLookahead;
  const unsigned hash_bits = static_cast<unsigned>(p.mem_level) + 7;
  hash_mask_ = (1u << hash_bits) - 1;
  // Rounded up so that three shifts push a byte out of the hash, leaving it dependent on three
  // bytes only. For memLevel 8 that is 15 bits and a shift of 5.
  hash_shift_ = (hash_bits + kMinMatch - 1) / kMinMatch;
  const LevelConfig& c = kLevels[p.level];
  good_ = c.good, lazy_ = c.lazy, nice_ = c.nice, chain_ = c.chain;
  filtered_ = p.filtered;
  // memLevel 8 gives 16383 symbols. This count decides where blocks end, and so the output.
  block_symbols_ = (std::size_t{1} << (p.mem_level + 6)) - 1;

  // zlib zeroes the bytes past the data that were never written, as far as a match may read; a window
  // zeroed at the start is the same. (Those bytes never decide a match: its length is cut to the data.)
  std::fill(window_.begin(), window_.end(), 0);
  // Position 0 doubles as "no position" in both tables, so a string at window offset 0 is never
  // found as a match.
  std::fill(prev_.begin(), prev_.end(), 0);
  std::fill(head_.begin(), head_.begin() + hash_mask_ + 1, 0);
  start_ = lookahead_ = match_start_ = prev_match_ = hash_ = 0;
  // One below the shortest match means "no match yet". run_fast leaves prev_length_ at this value,
  // so its searches accept any match of kMinMatch or more.
  match_length_ = prev_length_ = kMinMatch - 1;
  match_available_ = false;
  block_start_ = 0;
}

bool ZlibDeflater::run(std::span<const std::uint8_t> input, const ZlibParams& params,
                       std::vector<std::uint8_t>& out, std::span<const std::uint8_t> expected,
                       const StreamTokens* tokens) {
  configure(params);
  blocks_.expect(expected.empty() ? nullptr : tokens);
  slid_ = 0;
  next_in_ = input.data();
  left_in_ = input.size();
  BitWriter writer(out);
  out_ = &writer;
  departed_ = false;
  // Compared with expected from where out started.
  expected_ = expected;
  checked_ = check_base_ = out.size();
  if (params.level <= 3) {
    run_fast();
  } else {
    run_lazy();
  }
  out_ = nullptr;
  // start_ is only an offset in the window; adding the slides gives the place in the input.
  coded_ = slid_ + start_;
  return !departed_;
}

// Tops up the lookahead, sliding the window first when start_ is far enough into the upper half.
// Afterwards the lookahead is below kMinLookahead only if the input has run out.
void ZlibDeflater::fill_window() {
  do {
    unsigned more = buffer_bytes_ - lookahead_ - start_;
    if (start_ >= window_bytes_ + max_distance_) {
      // Only the data above the lower half moves down: what lay past it stays as it was.
      std::memmove(window_.data(), window_.data() + window_bytes_, window_bytes_ - more);
      match_start_ -= window_bytes_;
      start_ -= window_bytes_;
      block_start_ -= static_cast<long>(window_bytes_);
      slid_ += window_bytes_;
      for (unsigned n = 0; n <= hash_mask_; ++n) {
        // Positions in the discarded half become 0, which ends a chain there. Their distance from
        // start_ already exceeded max_distance_, except for a position of exactly window_bytes_,
        // which also turns into 0.
        const unsigned m = head_[n];
        head_[n] = static_cast<std::uint16_t>(m >= window_bytes_ ? m - window_bytes_ : 0);
      }
      for (unsigned n = 0; n < window_bytes_; ++n) {
        const unsigned m = prev_[n];
        prev_[n] = static_cast<std::uint16_t>(m >= window_bytes_ ? m - window_bytes_ : 0);
      }
      more += window_bytes_;
    }
    if (left_in_ == 0) break;
    const auto n = static_cast<unsigned>(std::min<std::size_t>(left_in_, more));
    std::memcpy(window_.data() + start_ + lookahead_, next_in_, n);
    next_in_ += n;
    left_in_ -= n;
    lookahead_ += n;
    // The hash restarts from the bytes at hand whenever data arrives.
    if (lookahead_ >= kMinMatch) {
      hash_ = window_[start_];
      hash_ = ((hash_ << hash_shift_) ^ window_[start_ + 1]) & hash_mask_;
    }
  } while (lookahead_ < kMinLookahead && left_in_ != 0);
}

// Walks the chain from candidate for a match longer than prev_length_, setting match_start_ only
// when it finds one. Otherwise it returns prev_length_, cut to the lookahead, and match_start_
// keeps its old value.
unsigned ZlibDeflater::longest_match(unsigned candidate) {
  unsigned chain = chain_;
  const std::uint8_t* scan = window_.data() + start_;
  unsigned best = prev_length_;
  // A match that fills the lookahead cannot be bettered, so it ends the search too.
  unsigned nice = std::min(nice_, lookahead_);
  // Later candidates must lie above limit, which keeps them under max_distance_, while callers
  // admit a first candidate at exactly max_distance_. The difference affects which matches are
  // chosen.
  const unsigned limit = start_ > max_distance_ ? start_ - max_distance_ : 0;
  // With a good match already in hand, only a quarter of the chain is searched.
  if (prev_length_ >= good_) chain >>= 2;
  do {
    const std::uint8_t* match = window_.data() + candidate;
    // The third byte is not compared: equal hashes and two equal bytes imply it, as zlib assumes.
    if (match[best] != scan[best] || match[best - 1] != scan[best - 1] || match[0] != scan[0] ||
        match[1] != scan[1]) {
      // In a do-while loop this goes to the condition, which steps to the next candidate and
      // counts it against the chain limit.
      continue;
    }
    const unsigned len = common_length(scan, match, 3);
    if (len > best) {
      match_start_ = candidate;
      best = len;
      if (len >= nice) break;
    }
  } while ((candidate = prev_[candidate & window_mask_]) > limit && --chain != 0);
  return std::min(best, lookahead_);
}

void ZlibDeflater::flush_block(bool last) {
  // After a slide the block may begin before the window, making block_start_ negative. Its raw
  // bytes are then gone and no pointer is passed, but the signed subtraction still gives the right
  // length.
  const std::uint8_t* raw = block_start_ >= 0 ? window_.data() + block_start_ : nullptr;
  blocks_.flush(raw, static_cast<std::uint64_t>(static_cast<long>(start_) - block_start_), last, *out_);
  block_start_ = start_;
  if (blocks_.departed()) {
    departed_ = true;
  } else if (!expected_.empty()) {
    const std::vector<std::uint8_t>& out = out_->output();
    // Only bytes added since the last check are compared. The size test comes first, as it keeps
    // std::equal from reading past the end of expected_.
    const std::size_t done = out.size() - check_base_;
    if (done > expected_.size() ||
        !std::equal(out.begin() + static_cast<long>(checked_), out.end(),
                    expected_.begin() + static_cast<long>(checked_ - check_base_))) {
      departed_ = true;
    }
    checked_ = out.size();
  }
}

// Takes each match as soon as it is found. match_length_ is below kMinMatch at the top of every
// round, so a round without a search codes a literal.
void ZlibDeflater::run_fast() {
  for (;;) {
    if (lookahead_ < kMinLookahead) {
      fill_window();
      if (lookahead_ == 0) break;
    }
    unsigned head = 0;
    if (lookahead_ >= kMinMatch) head = insert(start_);
    if (head != 0 && start_ - head <= max_distance_) match_length_ = longest_match(head);
    if (match_length_ >= kMinMatch) {
      blocks_.match(start_ - match_start_, match_length_);
      lookahead_ -= match_length_;
      // For these levels lazy_ is the longest match whose inner strings are entered in the table.
      // A match of 4 at position 10 inserts 11, 12 and 13 and leaves start_ at 14.
      if (match_length_ <= lazy_ && lookahead_ >= kMinMatch) {
        --match_length_;  // the string at start_ is in the table already
        do {
          ++start_;
          insert(start_);
        } while (--match_length_ != 0);
        ++start_;
      } else {
        start_ += match_length_;
        match_length_ = 0;
        // The skipped positions were not hashed, so the hash is seeded with the two bytes the next
        // insert expects to be in it.
        hash_ = window_[start_];
        hash_ = ((hash_ << hash_shift_) ^ window_[start_ + 1]) & hash_mask_;
      }
    } else {
      blocks_.literal(window_[start_]);
      --lookahead_;
      ++start_;
    }
    if (!after_symbol()) return;
  }
  flush_block(true);
}

// Holds each match back by one position and codes it only if the next position has no longer one;
// otherwise the byte before start_ becomes a literal. match_available_ says that such a byte is
// waiting.
void ZlibDeflater::run_lazy() {
  for (;;) {
    if (lookahead_ < kMinLookahead) {
      fill_window();
      if (lookahead_ == 0) break;
    }
    unsigned head = 0;
    if (lookahead_ >= kMinMatch) head = insert(start_);
    prev_length_ = match_length_;
    prev_match_ = match_start_;
    match_length_ = kMinMatch - 1;
    if (head != 0 && prev_length_ < lazy_ && start_ - head <= max_distance_) {
      match_length_ = longest_match(head);
      // Short matches are dropped when filtered, as are matches of the minimum length from too far
      // back; the byte may then go out as a literal.
      if (match_length_ <= 5 &&
          (filtered_ || (match_length_ == kMinMatch && start_ - match_start_ > kTooFar))) {
        match_length_ = kMinMatch - 1;
      }
    }
    if (prev_length_ >= kMinMatch && match_length_ <= prev_length_) {
      // The match found one byte back wins: take it and hash the strings it covers.
      const unsigned last_insert = start_ + lookahead_ - kMinMatch;
      blocks_.match(start_ - 1 - prev_match_, prev_length_);
      lookahead_ -= prev_length_ - 1;
      // The match began at start_ - 1, and that string and the one at start_ are already in the
      // table. For length 5 with start_ at 10, the loop covers 11 to 13 and start_ ends at 14.
      prev_length_ -= 2;
      do {
        // Strings past last_insert would need bytes not read yet, so they are passed over without
        // hashing.
        if (++start_ <= last_insert) insert(start_);
      } while (--prev_length_ != 0);
      match_available_ = false;
      match_length_ = kMinMatch - 1;
      ++start_;
      if (blocks_.symbols() == block_symbols_) {
        flush_block(false);
        if (departed_) return;
      }
    } else if (match_available_) {
      blocks_.literal(window_[start_ - 1]);
      // Must come before start_ advances: the literal is the byte before start_, so a block
      // flushed here ends at start_ and leaves the current byte to the next one.
      if (!after_symbol()) return;
      ++start_;
      --lookahead_;
    } else {
      match_available_ = true;
      ++start_;
      --lookahead_;
    }
  }
  // The input ended with its last byte still waiting for a better match.
  if (match_available_) {
    blocks_.literal(window_[start_ - 1]);
    match_available_ = false;
  }
  flush_block(true);
}

std::vector<std::uint8_t> zlib_deflate(std::span<const std::uint8_t> input, const ZlibParams& params) {
  std::vector<std::uint8_t> out;
  out.reserve(input.size() / 2 + 64);
  ZlibDeflater deflater;
  deflater.run(input, params, out);
  return out;
}

std::array<std::uint8_t, 2> zlib_header(const ZlibParams& p) {
  const unsigned flevel = p.level < 2 ? 0 : p.level < 6 ? 1 : p.level == 6 ? 2 : 3;
  unsigned header = ((8u + (static_cast<unsigned>(p.window_bits - 8) << 4)) << 8) | (flevel << 6);
  // The header must be a multiple of 31 as a big-endian number. Level 6 with windowBits 15 gives
  // 0x7880, remainder 3, so 28 is added and the bytes are 0x78 0x9C. The low five bits were 0, so
  // the addition never reaches the level field.
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> input, const ZlibParams& params) {
  const auto header = zlib_header(params);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  ZlibDeflater deflater;
  deflater.run(input, params, out);
  std::uint32_t sum = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  for (std::size_t at = 0; at < input.size();) {
    // adler32 takes a uInt length, so larger inputs are summed in pieces.
    const auto n = static_cast<uInt>(std::min<std::size_t>(input.size() - at, 1u << 30));
    sum = static_cast<std::uint32_t>(adler32(sum, input.data() + at, n));
    at += n;
  }
  // The checksum is stored highest byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}

}  // namespace zarvo::deflate
