// The part of a deflate encoder after the match search: it counts the symbols of one block and writes
// the block the way zlib 1.2.13 and the gzip program 1.12 both do (their tree builders agree to the
// bit): Huffman trees from a heap with ties broken by depth, lengths limited by moving leaves down,
// the code lengths run-length coded, and the smallest of stored, fixed and dynamic, with their
// preference order when two sizes tie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/bit_writer.hpp"
#include "deflate/token_reader.hpp"

namespace zarvo::deflate {

inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr int kLiteralCodes = 286;  // literals, end of block, lengths
inline constexpr int kDistanceCodes = 30;
inline constexpr int kLengthCodes = 19;  // the alphabet that codes the code lengths
inline constexpr int kEndOfBlock = 256;

inline constexpr std::uint8_t kDistanceExtra[kDistanceCodes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code of a distance (1..32768) and of a match length (3..258).
int distance_code(unsigned distance);
int length_symbol(unsigned length);

class BlockCoder {
 public:
  // capacity: the most symbols a block holds before the encoder must flush it.
  explicit BlockCoder(std::size_t capacity);

  void literal(std::uint8_t byte) {
    distance_[count_] = 0;
    value_[count_] = byte;
    ++count_;
    ++literals_.freq[byte];
    if (expected_ != nullptr) compare(0, byte);
  }
  void match(unsigned distance, unsigned length) {
    distance_[count_] = static_cast<std::uint16_t>(distance);
    value_[count_] = static_cast<std::uint8_t>(length - kMinMatch);
    ++count_;
    ++matches_;
    ++literals_.freq[static_cast<std::size_t>(length_symbol(length))];
    ++distances_.freq[static_cast<std::size_t>(distance_code(distance))];
    if (expected_ != nullptr) compare(distance, length);
  }

  // From now on, compares every symbol and block end with those of the stream to be re-created (null:
  // none), and forgets the blocks counted so far.
  void expect(const StreamTokens* tokens);
  // A symbol or a block end differed from the stream's: the output cannot be the stream's any more.
  bool departed() const { return departed_; }

  std::size_t symbols() const { return count_; }
  std::size_t matches() const { return matches_; }
  std::uint32_t distance_count(int code) const { return distances_.freq[static_cast<std::size_t>(code)]; }

  // Writes the symbols counted so far as one block and starts the next. raw is the block's input
  // (raw_size bytes), or null when the window no longer holds all of it, which rules out a stored block.
  void flush(const std::uint8_t* raw, std::uint64_t raw_size, bool last, BitWriter& out);

 private:
  static constexpr int kNodes = 2 * kLiteralCodes + 1;

  struct Tree {
    std::array<std::uint32_t, kNodes> freq{};
    std::array<std::uint16_t, kNodes> len{};
    std::array<std::uint16_t, kNodes> code{};
    std::array<std::uint16_t, kNodes> parent{};
    int max_code = 0;
  };
  // The fixed trees of the format and the alphabet a tree codes.
  struct Alphabet {
    const Tree* fixed;          // null for the code length alphabet
    const std::uint8_t* extra;  // extra bits from symbol `extra_from` on
    int extra_from;
    int size;
    int max_len;
  };

  void start_block();
  void build(Tree& tree, const Alphabet& alphabet);
  void sift_down(const Tree& tree, int k);
  void assign_lengths(Tree& tree, const Alphabet& alphabet);
  static void assign_codes(Tree& tree, int max_code, const std::array<std::uint16_t, 16>& per_length);
  void count_length_runs(const Tree& tree);
  void send_lengths(const Tree& tree, BitWriter& out) const;
  void send_symbols(const Tree& lit, const Tree& dist, BitWriter& out) const;
  int build_length_tree();

  std::vector<std::uint16_t> distance_;  // 0 for a literal
  std::vector<std::uint8_t> value_;      // the literal, or the match length - 3
  std::size_t count_ = 0;
  std::size_t matches_ = 0;

  void compare(unsigned distance, unsigned value) {
    if (seen_ < expected_->distance.size() &&
        (expected_->distance[seen_] != distance || expected_->value[seen_] != value)) {
      departed_ = true;
    }
    ++seen_;
  }
  const StreamTokens* expected_ = nullptr;
  std::size_t seen_ = 0;  // symbols tallied since expect()
  std::size_t blocks_done_ = 0;
  bool departed_ = false;

  Tree literals_, distances_, lengths_;
  Tree fixed_literals_, fixed_distances_;
  std::uint64_t dynamic_bits_ = 0;  // wraps below zero on the way, as in both references
  std::uint64_t fixed_bits_ = 0;
  std::array<int, kNodes + 1> heap_{};
  int heap_len_ = 0;
  int heap_max_ = 0;
  std::array<std::uint8_t, kNodes> depth_{};
  std::array<std::uint16_t, 16> per_length_{};
};

}  // namespace zarvo::deflate
