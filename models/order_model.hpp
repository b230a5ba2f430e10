// The hub of the context models: owns the mixer, the order-N contexts and the run tables, drives the
// other models and chooses the mixer's weight sets.
#pragma once

#include "coding/model_state.hpp"

namespace zarvo {

class OrderModel {
 public:
  explicit OrderModel(Core& core);  // builds every table, sized by core.state.level
  ~OrderModel();
  int update();  // probability 0..4095 that the next bit is 1
};

}  // namespace zarvo
