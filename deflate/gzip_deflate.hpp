// A raw deflate encoder whose output is byte for byte that of GNU gzip 1.12's own deflate (gzip -1 ..
// -9 on a regular file), and the gzip member around it. Part of the archive format: its output for a
// level may never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deflate/block_coder.hpp"

namespace zarvo::deflate {

// The member header's fields, written as given (the gzip program writes flags 8 with a name, or 0
// with -n; XFL 2 at -9, 4 at -1, else 0; OS 3).
struct GzipHeader {
  std::uint8_t flags = 0;  // FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16
  std::uint32_t mtime = 0;
  std::uint8_t extra_flags = 0;
  std::uint8_t os = 3;
  std::vector<std::uint8_t> extra;  // written when FEXTRA is set
  std::string name;                 // when FNAME is set
  std::string comment;              // when FCOMMENT is set
};

class GzipDeflater {
 public:
  GzipDeflater();

  // As ZlibDeflater::run, for the gzip program's level 1-9.
  bool run(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out,
           std::span<const std::uint8_t> expected = {}, const StreamTokens* tokens = nullptr);
  std::size_t bytes_coded() const { return coded_; }

 private:
  void start(int level);
  void fill_window();
  unsigned longest_match(unsigned candidate);
  unsigned insert(unsigned at) {
    hash_ = ((hash_ << kHashShift) ^ window_[at + 2]) & kHashMask;
    const unsigned head = head_[hash_];
    prev_[at & kWindowMask] = static_cast<std::uint16_t>(head);
    head_[hash_] = static_cast<std::uint16_t>(at);
    return head;
  }
  unsigned find_match(unsigned candidate) {
    const unsigned len = longest_match(candidate);
    return len > lookahead_ ? lookahead_ : len;
  }
  bool tally_literal(std::uint8_t byte);
  bool tally_match(unsigned distance, unsigned length);
  bool block_full() const;
  void flush_block(bool last);
  // After each symbol, told whether the block is to end there; false when the run is to stop.
  bool after_symbol(bool full) {
    if (blocks_.departed()) {
      departed_ = true;
      return false;
    }
    if (!full) return true;
    flush_block(false);
    return !departed_;
  }
  void run_fast();
  void run_lazy();

  static constexpr unsigned kWindow = 32768;
  static constexpr unsigned kWindowMask = kWindow - 1;
  static constexpr unsigned kHashBits = 15;
  static constexpr unsigned kHashMask = (1u << kHashBits) - 1;
  static constexpr unsigned kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;

  int level_ = 6;
  unsigned good_ = 0, lazy_ = 0, nice_ = 0, chain_ = 0;
  std::vector<std::uint8_t> window_;
  std::vector<std::uint16_t> prev_;
  std::vector<std::uint16_t> head_;
  BlockCoder blocks_;

  const std::uint8_t* next_in_ = nullptr;
  std::size_t left_in_ = 0;
  std::size_t slid_ = 0;
  std::size_t coded_ = 0;
  bool at_end_ = false;

  unsigned start_ = 0;
  unsigned lookahead_ = 0;
  unsigned match_start_ = 0;
  unsigned prev_length_ = 0;
  unsigned hash_ = 0;
  long block_start_ = 0;

  BitWriter* out_ = nullptr;
  std::span<const std::uint8_t> expected_;
  std::size_t checked_ = 0;
  std::size_t check_base_ = 0;
  bool departed_ = false;
};

std::vector<std::uint8_t> gzip_deflate(std::span<const std::uint8_t> input, int level);
std::vector<std::uint8_t> gzip_header_bytes(const GzipHeader& header);

struct ParsedGzipHeader {
  GzipHeader header;
  std::size_t size = 0;  // the raw deflate stream starts here
};
// The header of the gzip member at the start of bytes, only when gzip_header_bytes gives back exactly
// those bytes (method 8, no reserved flag, a name and comment without their terminator inside, a
// header check value that is right): otherwise a container keeps the header as it is.
std::optional<ParsedGzipHeader> parse_gzip_header(std::span<const std::uint8_t> bytes);
// A whole member: header, raw deflate, CRC-32 and size of the input.
std::vector<std::uint8_t> gzip_member(std::span<const std::uint8_t> input, int level,
                                      const GzipHeader& header);

}  // namespace zarvo::deflate
