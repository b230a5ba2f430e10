// The things done with one archive entry. All take the entry's bytes through the filter, so the
// coder stays in step with the archive whatever happens to the file on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/entry_filter.hpp"
#include "archive/record.hpp"

namespace zarvo {

// Writes one entry for input, n listed bytes, to the entry stream out: the type byte, then the payload. A
// transformed form is kept only when running the filter's inverse over it gives back the file exactly;
// otherwise the file is coded as it is and file_type becomes plain. Returns the fingerprint of the bytes a
// decoder will give back.
std::uint64_t compress(FileFilter& filter, int& file_type, std::FILE* input, std::int64_t n, ByteSink& out);

// Each operation below stops where the payload ends, however many bytes the list promised, and asks the
// filter for the rest of the payload, so the coder stays in step whatever the entry holds.

struct Extraction {
  bool whole = false;  // the payload gave exactly n bytes, and the filter rebuilt them
  // errno of the first failed write, the filter's own included; the payload is decoded to its end all
  // the same.
  int write_error = 0;
};
// Writes n decoded bytes to output, and into hasher.
Extraction extract_to(FileFilter& filter, std::FILE* output, std::int64_t n, ByteHasher& hasher);

enum class Comparison { identical, differs, damaged };
// Decodes n bytes (into hasher) and reports the first difference from input, or whether input matches or
// is longer or shorter. Damaged: the payload did not give exactly n bytes or could not be rebuilt.
Comparison compare(FileFilter& filter, std::FILE* input, std::int64_t n, ByteHasher& hasher);

// Decodes n bytes and drops them.
void skip(FileFilter& filter, std::int64_t n);

// Decodes n bytes into hasher alone; false when the payload did not give exactly n bytes or could not be
// rebuilt.
bool verify(FileFilter& filter, std::int64_t n, ByteHasher& hasher);

}  // namespace zarvo
