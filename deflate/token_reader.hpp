// The symbols of a deflate stream's first blocks, read without inflating: what the encoder that wrote the
// stream tallied, so that a try of the parameter search can stop at its first different symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zarvo::deflate {

struct StreamTokens {
  std::vector<std::uint16_t> distance;  // 0 for a literal
  std::vector<std::uint16_t> value;     // the literal, or the match length
  // The token count at the end of each block read. Reading stops at the first stored block (its
  // symbols are not in the stream), at the token limit, or at damage.
  std::vector<std::size_t> block_ends;
  bool first_block_final = false;
};

StreamTokens read_tokens(std::span<const std::uint8_t> stream, std::size_t max_tokens);

}  // namespace zarvo::deflate
