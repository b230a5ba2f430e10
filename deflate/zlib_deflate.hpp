// A raw deflate encoder whose output is byte for byte that of zlib 1.2.13's deflate() given all input
// at once with Z_FINISH, for levels 1-9, memLevel 1-9, windowBits 9-15 and the default or filtered
// strategy. This is part of the archive format: its output for given parameters may never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "deflate/block_coder.hpp"

namespace zarvo::deflate {

struct ZlibParams {
  int level = 6;         // 1-9
  int mem_level = 8;     // 1-9
  int window_bits = 15;  // 9-15
  bool filtered = false;
  bool operator==(const ZlibParams&) const = default;
};

bool valid(const ZlibParams& params);

// Holds the window, hash chains and block buffer, so that a search over parameters allocates once.
class ZlibDeflater {
 public:
  ZlibDeflater();

  // Appends the raw deflate stream of input to out. With a non-empty `expected`, stops as soon as a
  // finished block leaves out no longer a prefix of expected, or as soon as a symbol differs from
  // `tokens` (those of expected, when given); returns whether out is still a prefix (for an empty
  // expected, always true).
  bool run(std::span<const std::uint8_t> input, const ZlibParams& params, std::vector<std::uint8_t>& out,
           std::span<const std::uint8_t> expected = {}, const StreamTokens* tokens = nullptr);
  // Input bytes the last run coded (all of them unless it stopped early).
  std::size_t bytes_coded() const { return coded_; }

 private:
  void configure(const ZlibParams& params);
  void fill_window();
  unsigned longest_match(unsigned candidate);
  unsigned insert(unsigned at) {
    hash_ = ((hash_ << hash_shift_) ^ window_[at + 2]) & hash_mask_;
    const unsigned head = head_[hash_];
    prev_[at & window_mask_] = static_cast<std::uint16_t>(head);
    head_[hash_] = static_cast<std::uint16_t>(at);
    return head;
  }
  void flush_block(bool last);
  // After each symbol: flushes a full block; false when the run is to stop.
  bool after_symbol() {
    if (blocks_.departed()) {
      departed_ = true;
      return false;
    }
    if (blocks_.symbols() != block_symbols_) return true;
    flush_block(false);
    return !departed_;
  }
  void run_fast();
  void run_lazy();

  // Set from the parameters.
  unsigned window_bytes_ = 0;  // half the buffer: the distance the window slides by
  unsigned window_mask_ = 0;
  unsigned buffer_bytes_ = 0;
  unsigned max_distance_ = 0;
  unsigned hash_mask_ = 0;
  unsigned hash_shift_ = 0;
  unsigned good_ = 0, lazy_ = 0, nice_ = 0, chain_ = 0;
  bool filtered_ = false;
  std::size_t block_symbols_ = 0;  // a block is flushed when it holds this many

  std::vector<std::uint8_t> window_;
  std::vector<std::uint16_t> prev_;
  std::vector<std::uint16_t> head_;
  BlockCoder blocks_;

  // The input still to be read.
  const std::uint8_t* next_in_ = nullptr;
  std::size_t left_in_ = 0;
  std::size_t slid_ = 0;  // bytes the window slid by
  std::size_t coded_ = 0;

  unsigned start_ = 0;      // the position being coded
  unsigned lookahead_ = 0;  // bytes from start_ to the end of the data read
  unsigned match_start_ = 0;
  unsigned match_length_ = 0;
  unsigned prev_length_ = 0;
  unsigned prev_match_ = 0;
  bool match_available_ = false;
  unsigned hash_ = 0;
  long block_start_ = 0;

  BitWriter* out_ = nullptr;
  std::span<const std::uint8_t> expected_;
  std::size_t checked_ = 0;
  std::size_t check_base_ = 0;
  bool departed_ = false;
};

// One-shot forms.
std::vector<std::uint8_t> zlib_deflate(std::span<const std::uint8_t> input, const ZlibParams& params);
// The two header bytes zlib writes for these parameters (no preset dictionary).
std::array<std::uint8_t, 2> zlib_header(const ZlibParams& params);
// The zlib stream: header, raw deflate, Adler-32 of the input.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> input, const ZlibParams& params);

}  // namespace zarvo::deflate
