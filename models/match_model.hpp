// Predicts the next bit from the longest recent repetition found through a hash of the last bytes.
#pragma once

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class RecentMatchModel {
 public:
  explicit RecentMatchModel(Core& core);  // creates the position table, sized by the level
  void update(LogisticBlender& blender);  // exactly two inputs
};

}  // namespace zarvo
