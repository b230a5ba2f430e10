// All model state of one run. A test can build a fresh one; nothing hides in statics.
#pragma once

#include "coding/bit_predictor.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

struct Engine {
  Core core;
  BitPredictor predictor{core};

  template <typename V>
  void visit_state(V& v) {
    v(core);
    predictor.visit_state(v);
  }
};

}  // namespace zarvo
