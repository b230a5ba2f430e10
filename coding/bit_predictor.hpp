// Runs the models once per coded bit and refines the mixer's output into the coder's next probability.
#pragma once

#include <cstdint>
#include <memory>

#include "coding/model_state.hpp"

namespace zarvo {

class OrderModel;
struct RefinerChain;

// How badly the recent predictions missed, one bit per coded bit, newest in bit 0.
struct MissHistories {
  std::uint32_t miss = 0;   // the bit that came had at most 4095 - 1820 of 4096
  std::uint32_t doubt = 0;  // the same with the threshold 848
  int miss_count = 0;       // 1 bits among the low 8 bits of miss

  // probability: what was predicted for the bit that has just come.
  void record(int probability, int bit) {
    if (miss & 0x80) --miss_count;
    miss <<= 1;
    doubt <<= 1;
    const int e = bit ? 4095 - probability : probability;
    if (e >= 1820) {
      miss |= 1;
      ++miss_count;
    }
    if (e >= 848) doubt |= 1;
  }
  // 0..9, how many and how recent the misses are.
  int score() const;
};

// Pure pieces of the refinement chain, unsigned 32-bit throughout.
namespace refining {
// Adaptation shift of the position-dependent refiners: 6, then 7 after 3670016 bytes, 8 after 14680064.
inline int rate_shift(std::uint32_t position) {
  return 6 + (position > 3670016u) + (position > 14680064u);
}
std::uint32_t context2(std::uint32_t doubt_history, std::uint32_t partial);
std::uint32_t context3(std::uint32_t last4_marked, std::uint32_t partial);
std::uint32_t context4(std::uint32_t byte1, std::uint32_t last4_marked, std::uint32_t partial);
std::uint32_t context5(std::uint32_t class_history2, std::uint32_t partial);
std::uint32_t context6(std::uint32_t last4_marked, std::uint32_t miss_score, std::uint32_t partial);
// The coder's probability from four refined ones; the weights depend on whether any of the last eight
// bits was badly missed, and add up to 32 either way.
inline int final_probability(std::uint32_t miss_history, int p3, int p4, int p5, int p6) {
  if (miss_history & 0xFF) return (p4 + 11 * p5 + 6 * p3 + 14 * p6 + 16) >> 5;
  return (5 * p4 + 12 * p5 + 4 * p3 + 11 * p6 + 16) >> 5;
}
}  // namespace refining

class BitPredictor {
 public:
  explicit BitPredictor(Core& core);
  ~BitPredictor();
  BitPredictor(const BitPredictor&) = delete;
  BitPredictor& operator=(const BitPredictor&) = delete;

  // Called after the coder has set core.state.bit and map_goal; probability is the coder's prediction
  // for the bit just coded. Returns the prediction for the next bit. Builds its tables on the first call.
  int update(int probability);

  const MissHistories& misses() const { return misses_; }
  // The order model once the first update has built it, for inspection.
  const OrderModel* order_model() const { return order_.get(); }

 private:
  Core& core_;
  MissHistories misses_;
  std::unique_ptr<RefinerChain> refiners_;
  std::unique_ptr<OrderModel> order_;
};

}  // namespace zarvo
