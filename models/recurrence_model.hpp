// Short contexts of the last byte or pair combined with how long ago they occurred before.
#pragma once

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class RecurrenceModel {
 public:
  explicit RecurrenceModel(Core& core);
  void update(LogisticBlender& blender);  // 17 contexts x 5 inputs
};

}  // namespace zarvo
