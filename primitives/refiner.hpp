// Per-context interpolated curves over the logit axis that correct a probability.
#pragma once

#include <cstdint>

#include "base/memory.hpp"

namespace zarvo {

class ProbabilityRefiner {
 public:
  ProbabilityRefiner(MemoryTally& tally, int contexts);

  // Moves both bins of the last refine toward bit.
  void update_bins(int bit, int shift) {
    const int goal = bit * (65534 + (1 << shift));
    std::uint16_t* b = bins_.data() + bin_index_;
    b[0] = static_cast<std::uint16_t>(b[0] + ((goal - b[0]) >> shift));
    b[1] = static_cast<std::uint16_t>(b[1] + ((goal - b[1]) >> shift));
  }

  // t: logit -2047..2047; c: context 0..contexts-1. Returns 0..4095.
  int refine(int t, int c) {
    bin_index_ = c * 33 + ((t + 2048) >> 7);
    const int w = t & 127;
    const std::uint16_t* b = bins_.data() + bin_index_;
    return (b[0] * (128 - w) + b[1] * w) >> 11;
  }

  void prefetch(int c) const {
    const char* a = reinterpret_cast<const char*>(bins_.data() + c * 33);
    __builtin_prefetch(a);
    __builtin_prefetch(a + 65);
  }
  int bin_index() const { return bin_index_; }
  std::uint16_t bin(int i) const { return bins_[i]; }
  void set_bin(int i, std::uint16_t v) { bins_[i] = v; }

  template <typename V>
  void visit_state(V& v) {
    v(bin_index_);
    v(bins_);
  }

 private:
  int bin_index_ = 0;
  TrackedArray<std::uint16_t> bins_;
};

}  // namespace zarvo
