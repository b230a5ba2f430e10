// Per-context interpolated curves over the logit axis that correct a probability.
#pragma once

#include <cstdint>

#include "primitives/memory.hpp"

namespace zarvo {

class ProbabilityRefiner {
 public:
  ProbabilityRefiner(MemoryTally& tally, int contexts);
  void update_bins(int bit, int shift);
  int refine(int t, int c);
};

}  // namespace zarvo
