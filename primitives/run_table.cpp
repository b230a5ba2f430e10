#include "primitives/run_table.hpp"

#include <algorithm>
#include <cstring>

namespace zarvo {

RunTable::RunTable(Core& core, std::int64_t elements, int scale)
    : core_(core),
      elements_(core.tally, 4 * elements),
      element_mask_(static_cast<std::uint32_t>(elements - 1)),
      scale_(scale) {}

namespace {

// Elements of a bucket stand in order of last use; a new context pushes out the less-run of the two oldest.
// e: the bucket's seven elements, one after the other.
void search_bucket(std::uint8_t* e, std::uint16_t check) {
  std::uint8_t found[4];
  int taken = -1;
  for (int i = 0; i < 7; ++i) {
    std::uint8_t* x = e + 4 * i;
    if (x[2] == 0) {
      x[0] = static_cast<std::uint8_t>(check);
      x[1] = static_cast<std::uint8_t>(check >> 8);
      taken = i;
      break;
    }
    if ((x[0] | x[1] << 8) == check) {
      taken = i;
      break;
    }
  }
  if (taken >= 0) {
    std::memcpy(found, e + 4 * taken, 4);
  } else {
    found[0] = static_cast<std::uint8_t>(check);
    found[1] = static_cast<std::uint8_t>(check >> 8);
    found[2] = 0;
    found[3] = 0;
    taken = e[4 * 6 + 2] <= e[4 * 5 + 2] ? 6 : 5;
  }
  std::memmove(e + 4, e, 4 * static_cast<std::size_t>(taken));
  std::memcpy(e, found, 4);
}

}  // namespace

std::uint32_t RunTable::lookup(std::uint32_t h) {
  const std::uint16_t check = static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFF));
  const std::uint32_t b = first_element(h);
  if (b + 6 <= element_mask_) {
    search_bucket(elements_.data() + 4 * std::size_t{b}, check);
    return b;
  }
  // The bucket runs into the tail: search a copy of it.
  std::uint8_t copy[28];
  for (std::uint32_t i = 0; i < 7; ++i) std::memcpy(copy + 4 * i, element(b + i), 4);
  search_bucket(copy, check);
  for (std::uint32_t i = 0; i < 7; ++i) std::memcpy(element(b + i), copy + 4 * i, 4);
  return b;
}

DirectBytePredictor::DirectBytePredictor(Core& core, std::int64_t entries, int weight)
    : core_(core),
      entries_(core.tally, entries),
      mask_(static_cast<std::uint32_t>(entries - 256)),
      weight_(weight) {
  std::fill(entries_.data(), entries_.data() + entries_.size(), std::uint16_t{32768});
}

}  // namespace zarvo
