// Per-context interpolated curves over the logit axis that correct a probability.
#pragma once

#include <cstdint>

#include "primitives/memory.hpp"

namespace zarvo {

// A curve has 33 bins; a refine reads two neighbours. Bins 0..31 of context c fill the 64-byte line c of
// the table and bin 32 of every context follows all the lines, so a refine touches one line unless it
// falls in the top interval (rare: the lowest intervals are the busy ones). Large tables are page-aligned.
class ProbabilityRefiner {
 public:
  ProbabilityRefiner(MemoryTally& tally, int contexts);

  // Moves both bins of the last refine toward bit.
  void update_bins(int bit, int shift) {
    const int goal = bit * (65534 + (1 << shift));
    std::uint16_t* b = bins_.data();
    const int lo = low_;
    const int hi = high_;
    b[lo] = static_cast<std::uint16_t>(b[lo] + ((goal - b[lo]) >> shift));
    b[hi] = static_cast<std::uint16_t>(b[hi] + ((goal - b[hi]) >> shift));
  }

  // t: logit -2047..2047; c: context 0..contexts-1. Returns 0..4095.
  int refine(int t, int c) {
    const int j = (t + 2048) >> 7;
    low_ = c * 32 + j;
    high_ = j == 31 ? top_ + c : low_ + 1;
    const int w = t & 127;
    const std::uint16_t* b = bins_.data();
    return (b[low_] * (128 - w) + b[high_] * w) >> 11;
  }

  void prefetch(int c) const { __builtin_prefetch(bins_.data() + c * 32); }

  // Inspection, for tests: bins numbered c * 33 + j as if each curve were stored whole.
  int bin_index() const { return (low_ >> 5) * 33 + (low_ & 31); }
  std::uint16_t bin(int i) const { return bins_[place(i)]; }
  void set_bin(int i, std::uint16_t v) { bins_[place(i)] = v; }

 private:
  int place(int i) const { return i % 33 == 32 ? top_ + i / 33 : i / 33 * 32 + i % 33; }

  int low_ = 0;  // the bins of the last refine
  int high_ = 1;
  int top_;  // where the bins 32 start
  TrackedArray<std::uint16_t> bins_;
};

}  // namespace zarvo
