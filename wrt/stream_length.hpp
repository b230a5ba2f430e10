// The length field that starts every transformed stream: four bytes, most significant first, holding
// the stream's size (the field included) plus 4. The writer fills it in once the stream is done; the
// inverse, the word filter and the archive reader all take it from here.
#pragma once

#include <array>
#include <cstdint>

namespace zarvo {

constexpr int kStreamLengthBytes = 4;

inline std::array<std::uint8_t, kStreamLengthBytes> stream_length_field(std::int64_t stream_size) {
  const auto v = static_cast<std::uint32_t>(stream_size + 4);
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Folds the field's next byte (most significant first) into value.
inline std::uint32_t add_length_byte(std::uint32_t value, int byte) {
  return (value << 8) | static_cast<std::uint32_t>(byte & 255);
}

// The bytes of the stream after its field that the field claims (never negative).
inline std::int64_t stream_bytes_after_field(std::uint32_t value) {
  const std::int64_t n = std::int64_t{value} - 4 - kStreamLengthBytes;
  return n > 0 ? n : 0;
}

}  // namespace zarvo
