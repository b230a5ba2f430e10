// Two-layer logistic mixer with 16-bit weights, shaped for 16-bit vector multiply-add.
#pragma once

#include <cstdint>
#include <memory>

#include "base/errors.hpp"
#include "base/memory.hpp"

namespace zarvo {

// Kernels over n entries (read up to n rounded up to 8). The vector forms give results identical to the
// scalar form; the dispatching forms pick AVX2 at run time where the processor has it. A build with
// ZARVO_SCALAR has the scalar forms only, everywhere.
namespace kernels {
std::int32_t weighted_sum_scalar(const std::int16_t* x, const std::int16_t* w, int n);
void adjust_weights_scalar(const std::int16_t* x, std::int16_t* w, int n, int err);
// Several sets over the same inputs in one pass (at most kMaxFusedSets): out[s] = weighted_sum(x, w[s], n),
// and adjust_weights(x, w[s], n, err[s]) for every s. The sets must not overlap.
inline constexpr int kMaxFusedSets = 8;
#if !ZARVO_SCALAR
std::int32_t weighted_sum_sse2(const std::int16_t* x, const std::int16_t* w, int n);
void adjust_weights_sse2(const std::int16_t* x, std::int16_t* w, int n, int err);
bool avx2_available();
std::int32_t weighted_sum_avx2(const std::int16_t* x, const std::int16_t* w, int n);
void adjust_weights_avx2(const std::int16_t* x, std::int16_t* w, int n, int err);
void weighted_sums_avx2(const std::int16_t* x, const std::int16_t* const* w, int sets, int n,
                        std::int32_t* out);
void adjust_sets_avx2(const std::int16_t* x, std::int16_t* const* w, const int* err, int sets, int n);
#endif
}  // namespace kernels

std::int32_t weighted_sum(const std::int16_t* x, const std::int16_t* w, int n);
void adjust_weights(const std::int16_t* x, std::int16_t* w, int n, int err);

class LogisticBlender {
 public:
  LogisticBlender(MemoryTally& tally, int inputs, int sets, int selectors, int initial_weight);

  // Keeps the low 16 bits of x.
  void add_input(int x) {
    ZARVO_ASSERT(input_count_ < input_limit_);
    inputs_[input_count_++] = static_cast<std::int16_t>(x);
  }
  // Room for count inputs that the caller writes itself (each kept to 16 bits), in order.
  std::int16_t* append(int count) {
    ZARVO_ASSERT(count >= 0 && input_count_ + count <= input_limit_);
    std::int16_t* p = inputs_.data() + input_count_;
    input_count_ += count;
    return p;
  }
  void choose_weights(int cx, int range) {
    const int set = cursor_ + cx;
    ZARVO_ASSERT(set >= 0 && set < set_count_ && chosen_count_ < selector_count_);
    if (chosen_count_ < kernels::kMaxFusedSets) chosen_sets_[chosen_count_] = set_data(set);
    chosen_[chosen_count_++] = set;
    cursor_ += range;
  }
  // Starts fetching the part of weight set k that the inputs added so far use.
  void prefetch_weights(int k) const { prefetch_weights(k, input_count_ * 2); }
  // Starts fetching the first bytes (at least 1) of weight set k.
  void prefetch_weights(int k, int bytes) const {
    const char* w = reinterpret_cast<const char*>(weights_.data() + std::int64_t{k} * input_limit_);
    for (int b = 0; b < bytes; b += 64) __builtin_prefetch(w + b);
    __builtin_prefetch(w + bytes - 1);
  }
  // Adjusts every set chosen for the previous bit with the bit just coded and starts a new bit.
  void learn(int bit);
  // Probability 0..4095 of a 1; bit is the bit just coded (for the second layer's own adjustment).
  int blend(int bit);

  std::int16_t* inputs() { return inputs_.data(); }
  int input_count() const { return input_count_; }

  // Inspection, for tests.
  int input_limit() const { return input_limit_; }
  const std::int16_t* weight_set(int k) const { return weights_.data() + std::int64_t{k} * input_limit_; }
  int set_prob(int i) const { return set_probs_[i]; }
  int cursor() const { return cursor_; }
  LogisticBlender* next_layer() { return next_layer_.get(); }

  // The kernel choice is the machine's, not part of the state.
  template <typename V>
  void visit_state(V& v) {
    v.shape(static_cast<std::uint64_t>(input_limit_));
    v.shape(static_cast<std::uint64_t>(set_count_));
    v.shape(static_cast<std::uint64_t>(selector_count_));
    v(weights_);
    v(chosen_);
    v(chosen_count_);
    v(cursor_);
    v(set_probs_);
    v(inputs_);
    v(input_count_);
    // Addresses are this engine's own: found again from the chosen sets (a damaged stream is discarded
    // anyway, but must not make them point anywhere).
    for (int i = 0; i < chosen_count_ && i < selector_count_ && i < kernels::kMaxFusedSets; ++i)
      chosen_sets_[i] = chosen_[i] >= 0 && chosen_[i] < set_count_ ? set_data(chosen_[i]) : nullptr;
    v(next_layer_);
  }

 private:
  std::int32_t sum(const std::int16_t* w, int n) const;
  void adjust(std::int16_t* w, int n, int err);
  std::int16_t* set_data(int k) { return weights_.data() + std::int64_t{k} * input_limit_; }

  int input_limit_;
  int set_count_;
  int selector_count_;
  bool avx2_;  // chosen once at creation; false in a scalar build
  TrackedArray<std::int16_t, 16> weights_;
  TrackedArray<std::int32_t> chosen_;
  int chosen_count_ = 0;
  int cursor_ = 0;
  TrackedArray<std::int32_t> set_probs_;
  TrackedArray<std::int16_t, 16> inputs_;
  int input_count_ = 0;
  std::int16_t* chosen_sets_[kernels::kMaxFusedSets] =
      {};                                        // the first chosen sets' weights, for the fused kernels
  std::unique_ptr<LogisticBlender> next_layer_;  // declared last: released first
};

}  // namespace zarvo
