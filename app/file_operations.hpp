// The things done with one archive entry. All take the entry's bytes through the filter, so the
// coder stays in step with the archive whatever happens to the file on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/integrity.hpp"
#include "coding/file_filter.hpp"

namespace zarvo {

// Codes one entry for input, n listed bytes: the type byte, then the payload. A transformed form is kept
// only when running the filter's inverse over it gives back the file exactly; otherwise the file is coded
// as it is and file_type becomes plain. Returns the fingerprint of the bytes a decoder will give back.
std::uint64_t compress(FileFilter& filter, int& file_type, std::FILE* input, std::int64_t n);

// Writes n decoded bytes to output, and into hasher. Returns false when the filter could not rebuild the
// file; write failures throw FatalError naming the file.
bool extract(FileFilter& filter, std::FILE* output, const std::string& name, std::int64_t n,
             ByteHasher& hasher);

// Decodes n bytes (into hasher) and reports the first difference from input, or whether input matches or
// is longer. True when it matches.
bool compare(FileFilter& filter, std::FILE* input, std::int64_t n, ByteHasher& hasher);

// Decodes n bytes and drops them.
void skip(FileFilter& filter, std::int64_t n);

// Decodes n bytes into hasher alone; false when the filter could not rebuild the file.
bool verify(FileFilter& filter, std::int64_t n, ByteHasher& hasher);

}  // namespace zarvo
