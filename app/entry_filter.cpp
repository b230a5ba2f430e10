/*
 * Passes an entry's bytes through unchanged: encode copies them into scratch, and decode reads
 * scratch while it is set, otherwise the entry stream.
 */
#include "app/entry_filter.hpp"

namespace zarvo {

FileFilter::~FileFilter() {
  if (scratch != nullptr) std::fclose(scratch);
}

void IdentityFilter::encode(std::FILE* input, std::int64_t length) {
  for (std::int64_t i = 0; i < length; ++i) putc_unlocked(getc_unlocked(input), scratch);
}

int IdentityFilter::decode() {
  ++consumed;
  if (scratch != nullptr) return getc_unlocked(scratch);
  return entries->get();
}

}  // namespace zarvo
