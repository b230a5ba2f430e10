/*
 * Copies a file's bytes unchanged to scratch, and hands them back from there or, without scratch,
 * straight from the coder.
 */
#include "coding/file_filter.hpp"

#include <cinttypes>

namespace zarvo {

void show_progress(std::int64_t count) {
  // Ten columns and a space, then eleven backspaces: the next count overwrites this one.
  std::printf("%10" PRId64 " \b\b\b\b\b\b\b\b\b\b\b", count);
  std::fflush(stdout);
}

FileFilter::~FileFilter() {
  if (scratch != nullptr) std::fclose(scratch);
}

void IdentityFilter::encode(std::FILE* input, std::int64_t length) {
  for (std::int64_t i = 0; i < length; ++i) putc_unlocked(getc_unlocked(input), scratch);
}

int IdentityFilter::decode() {
  ++consumed;
  if (scratch != nullptr) return getc_unlocked(scratch);
  return coder->decode_byte();
}

}  // namespace zarvo
