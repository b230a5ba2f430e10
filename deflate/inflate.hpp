// Inflating a raw deflate stream into memory with a hard cap on what it may produce, so that a small
// stream that expands enormously stops at the cap instead of taking memory without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zarvo::deflate {

enum class InflateStatus {
  kComplete,   // the final block ended
  kTooLarge,   // the output reached the cap before the stream ended; data holds the first `cap` bytes
  kTruncated,  // the input ended inside the stream
  kDamaged,    // not a valid deflate stream
};

struct Inflated {
  InflateStatus status = InflateStatus::kDamaged;
  std::vector<std::uint8_t> data;
  std::size_t stream_size = 0;  // input bytes the stream used (when complete)
};

// Inflates the raw deflate stream at the start of `input` (bytes after its end are left alone).
Inflated inflate_raw(std::span<const std::uint8_t> input, std::size_t cap);

}  // namespace zarvo::deflate
