// Contexts of recent bytes with bits masked away, and nine direct byte predictors.
#pragma once

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class MaskedContextModel {
 public:
  explicit MaskedContextModel(Core& core);
  void update(LogisticBlender& blender);  // 6 contexts x 6 inputs, then 9 direct inputs
};

}  // namespace zarvo
