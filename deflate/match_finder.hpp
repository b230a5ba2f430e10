// What zlib's and the gzip program's deflate share for finding matches: the configuration of each level
// and the comparison of two strings. Frozen with the encoders that use them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "deflate/block_coder.hpp"

namespace zarvo::deflate {

struct LevelConfig {
  unsigned good, lazy, nice, chain;
};
// Per level: above `good` the chain search is cut to a quarter, no lazy search above `lazy` (levels
// 1-3: no insertion of a match's strings above it), stop at `nice`, follow at most `chain` links. The
// same table in both programs, though they use it differently.
inline constexpr LevelConfig kLevels[10] = {
    {0, 0, 0, 0},    {4, 4, 8, 4},      {4, 5, 16, 8},     {4, 6, 32, 32},       {4, 4, 16, 16},
    {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096}};
inline constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// A match of length 3 farther than this costs more than its literals.
inline constexpr unsigned kTooFar = 4096;
// Room past the buffer for the match loop's word-sized reads.
inline constexpr std::size_t kSlack = 16;

// The common length of a and b from byte `from` on, at most kMaxMatch.
inline unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned from) {
  unsigned n = from;
  while (n < kMaxMatch) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return std::min(kMaxMatch, n + static_cast<unsigned>(std::countr_zero(x ^ y) >> 3));
    n += 8;
  }
  return kMaxMatch;
}

}  // namespace zarvo::deflate
