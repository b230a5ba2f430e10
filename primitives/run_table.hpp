// Run tables (last byte seen in a hashed context and its run length) and direct byte predictors.
#pragma once

#include <cstdint>

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class RunTable {
 public:
  RunTable(Core& core, std::int64_t elements, int scale);
  void set_context(std::uint32_t h);
  void contribute(LogisticBlender& blender);  // exactly one input
};

class DirectBytePredictor {
 public:
  DirectBytePredictor(Core& core, std::int64_t entries, int weight);
  void set_context(std::uint32_t cx);
  void contribute(LogisticBlender& blender);  // exactly one input
};

}  // namespace zarvo
