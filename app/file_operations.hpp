// The things done with one archive entry. All take the entry's bytes through the filter, so the
// coder stays in step with the archive whatever happens to the file on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/entry_filter.hpp"
#include "archive/record.hpp"

namespace zarvo {

// Writes one entry for input, n listed bytes, to the entry stream out: the type byte, then the payload. A
// transformed form is kept only when running the filter's inverse over it gives back the file exactly;
// otherwise the file is coded as it is and file_type becomes plain. Returns the fingerprint of the bytes a
// decoder will give back.
// Nothing, with nothing written and input rewound, when the filter declines the file.
std::optional<std::uint64_t> compress(FileFilter& filter, int& file_type, std::FILE* input, std::int64_t n,
                                      ByteSink& out);

// The first half of compress for a filter that may decline, so that the caller knows the entry's stream
// before it is put: the filter's stream of the file, checked by decoding it back, left in the filter's
// scratch copy (at its start). Empty, with no scratch copy, when the filter declined or the stream did
// not come back; the input is rewound either way.
std::optional<std::uint64_t> filter_checked(FileFilter& filter, int file_type, std::FILE* input,
                                            std::int64_t n);
// The bytes of the scratch copy filter_checked left.
std::int64_t scratch_length(FileFilter& filter);
// The second half: the type byte and the scratch copy into out; the copy is closed.
void put_filtered(FileFilter& filter, int file_type, ByteSink& out);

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
