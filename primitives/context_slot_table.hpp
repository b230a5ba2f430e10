// Hashed contexts holding bit-history states in 64-byte buckets of seven checksummed slots, with run
// information per context.
#pragma once

#include <cstdint>

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class ContextSlotTable {
 public:
  ContextSlotTable(Core& core, std::uint64_t table_bytes, int contexts);
  ~ContextSlotTable();
  ContextSlotTable(const ContextSlotTable&) = delete;
  ContextSlotTable& operator=(const ContextSlotTable&) = delete;

  void set_context(std::uint32_t h);
  // Adds six inputs per registered context (five while slot_input_mode is 0); returns how many contexts
  // have a non-zero state for the coming bit.
  int contribute(LogisticBlender& blender);
};

}  // namespace zarvo
