#include "primitives/run_table.hpp"

#include <algorithm>

namespace zarvo {

RunTable::RunTable(Core& core, std::int64_t elements, int scale)
    : core_(core),
      elements_(core.tally, 4 * elements),
      element_mask_(static_cast<std::uint32_t>(elements - 1)),
      scale_(scale) {}

// Elements of a bucket stand in order of last use; a new context pushes out the less-run of the two oldest.
std::uint32_t RunTable::lookup(std::uint32_t h) {
  const std::uint16_t check = static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFF));
  const std::uint32_t b = (h * 7u) & element_mask_;
  std::uint8_t found[4];
  int taken = -1;
  for (int i = 0; i < 7; ++i) {
    std::uint8_t* e = element(b + static_cast<std::uint32_t>(i));
    if (e[2] == 0) {
      e[0] = static_cast<std::uint8_t>(check);
      e[1] = static_cast<std::uint8_t>(check >> 8);
      taken = i;
      break;
    }
    if ((e[0] | e[1] << 8) == check) {
      taken = i;
      break;
    }
  }
  if (taken >= 0) {
    std::memcpy(found, element(b + static_cast<std::uint32_t>(taken)), 4);
  } else {
    found[0] = static_cast<std::uint8_t>(check);
    found[1] = static_cast<std::uint8_t>(check >> 8);
    found[2] = 0;
    found[3] = 0;
    taken = element(b + 6)[2] <= element(b + 5)[2] ? 6 : 5;
  }
  for (int i = taken; i > 0; --i) {
    std::memcpy(element(b + static_cast<std::uint32_t>(i)), element(b + static_cast<std::uint32_t>(i - 1)),
                4);
  }
  std::memcpy(element(b), found, 4);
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
