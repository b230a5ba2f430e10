// Placeholder until the models land: folds the bit into the coding state and predicts even odds.
#include "coding/bit_predictor.hpp"

namespace zarvo {

BitPredictor::BitPredictor(Core& core) : core_(core) {}
BitPredictor::~BitPredictor() = default;

int BitPredictor::update(int) {
  core_.record_bit();
  return 2048;
}

}  // namespace zarvo
