/*
 * Gives every context its own copy of one 33-point starting curve.
 */
#include "primitives/refiner.hpp"

#include "primitives/numeric.hpp"

namespace zarvo {

// Every context starts with the identity curve.
ProbabilityRefiner::ProbabilityRefiner(MemoryTally& tally, int contexts)
    : bins_(tally, std::int64_t{contexts} * 33) {
  std::uint16_t curve[33];
  // Bins are probabilities times 16, at most 65520; refine's shift by 11 removes this and the
  // interpolation weight of 128.
  for (int j = 0; j < 33; ++j) curve[j] = static_cast<std::uint16_t>(logistic((j - 16) * 128) * 16);
  for (std::int64_t c = 0; c < contexts; ++c)
    for (int j = 0; j < 33; ++j) bins_[c * 33 + j] = curve[j];
}

}  // namespace zarvo
