// All model state of one run. A test can build a fresh one; nothing hides in statics.
#pragma once

#include "coding/bit_predictor.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

struct Engine {
  // Level 4 with no history buffer: for tests that drive a model of their own.
  Engine() = default;
  // A fresh engine at level, its history buffer sized: the state before any warm-up.
  explicit Engine(int level) {
    core.state.level = level;
    core.history.resize(core.tally, level);
  }

  Core core;
  BitPredictor predictor{core};

  template <typename V>
  void visit_state(V& v) {
    v(core);
    predictor.visit_state(v);
  }
};

}  // namespace zarvo
