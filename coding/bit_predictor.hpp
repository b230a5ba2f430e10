// Runs the models once per coded bit and refines the mixer's output into the coder's next probability.
#pragma once

#include <memory>

#include "coding/model_state.hpp"

namespace zarvo {

class OrderModel;

class BitPredictor {
 public:
  explicit BitPredictor(Core& core);
  ~BitPredictor();
  // Called after the coder has set core.state.bit and map_goal; probability is the coder's prediction
  // for the bit just coded. Returns the prediction for the next bit. Builds its tables on the first call.
  int update(int probability);

 private:
  Core& core_;
};

}  // namespace zarvo
