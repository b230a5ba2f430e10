// What a file's first bytes say about it: machine code, an already compressed format, binary data, or
// something the word transform may be tried on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvo {

enum class ContentKind {
  maybe_text,  // no known signature and few non-text bytes: the word transform is worth trying
  executable,  // ELF or Mach-O
  pe,          // "MZ": PE or DOS
  compressed,  // gzip, xz, bzip2, zstd, zip, 7z, JPEG, PNG, GIF: nothing left for a transform
  binary,      // more than 5% control characters, which text does not hold
};

// How many leading bytes content_kind looks at.
constexpr std::size_t kContentSample = 65536;

// Judges a file from its first bytes (at most kContentSample of them).
ContentKind content_kind(std::span<const std::uint8_t> head);

}  // namespace zarvo
