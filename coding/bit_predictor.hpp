// Runs the models once per coded bit and refines the mixer's output into the coder's next probability.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "primitives/model_state.hpp"

namespace zarvo {

class OrderModel;
struct RefinerChain;
class StateWriter;
class StateReader;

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

namespace refining {
// The part of the miss score that the last seven bits of the miss history give, one entry per pattern.
constexpr std::array<std::uint8_t, 128> miss_pattern_weights() {
  constexpr int kW1[4] = {0, 4, 3, 7};
  constexpr int kW2[4] = {0, 6, 6, 12};
  std::array<std::uint8_t, 128> t{};
  for (int m = 0; m < 128; ++m)
    t[m] = static_cast<std::uint8_t>(kW2[(m >> 3) & 3] + kW1[(m >> 5) & 3] + kW2[(m >> 1) & 3] +
                                     ((m & 1) ? 8 : 0));
  return t;
}
inline constexpr std::array<std::uint8_t, 128> kMissPatternWeights = miss_pattern_weights();
}  // namespace refining

inline int MissHistories::score() const {
  const int s = (refining::kMissPatternWeights[miss & 0x7F] + miss_count + 1) / 2;
  return s < 9 ? s : 9;
}

// Pure pieces of the refinement chain, unsigned 32-bit throughout.
namespace refining {
// Adaptation shift of the position-dependent refiners: 6, then 7 after 3670016 bytes, 8 after 14680064.
inline int rate_shift(std::uint32_t position) {
  return 6 + (position > 3670016u) + (position > 14680064u);
}
inline std::uint32_t context2(std::uint32_t doubt_history, std::uint32_t partial) {
  const std::uint32_t a = doubt_history & 0x7FF;
  const std::uint32_t f = a * 30005491u - 1154899064u;
  return ((((a ^ 0xFFFFFFE7u) & 0x3FFF8) ^ ((f >> 6) & 0x3FFF8)) >> 3) ^ (partial << 3) ^ (f & 0x7FFF);
}

inline std::uint32_t context3(std::uint32_t last4_marked, std::uint32_t partial) {
  const std::uint32_t y = last4_marked & 0x80FFFF;
  const std::uint32_t z = y * 30005491u + 2040043242u;
  return ((((y ^ 0xFFFFFFEFu) & 0x3FFF8) ^ ((z >> 6) & 0x3FFF8)) >> 3) ^ (z & 0x7FFF) ^ (partial << 5);
}

inline std::uint32_t context4(std::uint32_t byte1, std::uint32_t last4_marked, std::uint32_t partial) {
  const std::uint32_t b2 = (last4_marked >> 8) & 0xFF;
  const std::uint32_t v = byte1 * 110002499u + b2 * 30005491u + ((last4_marked >> 16) & 0x80FF) * 50004239u;
  const std::uint32_t u =
      ((((v >> 5) & 0x1FFFF0) ^ ((last4_marked >> 16) & 0x80F0)) >> 1) ^ ((byte1 ^ b2) & 0xFFFF8);
  return (u >> 3) ^ (2 * partial) ^ (v & 0x1FFFF);
}

inline std::uint32_t context5(std::uint32_t class_history2, std::uint32_t partial) {
  const std::uint32_t l = class_history2 & 0xFFFFF;
  const std::uint32_t o = l * 30005491u + partial * 110002499u - 50004239u;
  return ((((partial ^ l) & 0x7FFF8) ^ ((~o >> 6) & 0x7FFF8)) >> 3) ^ (o & 0xFFFF);
}

inline std::uint32_t context6(std::uint32_t last4_marked, std::uint32_t miss_score, std::uint32_t partial) {
  const std::uint32_t k = last4_marked & 0x80FF;
  const std::uint32_t g = k * 30005491u + miss_score * 110002499u - 50004239u;
  return ((((~g >> 6) & 0x7FFF8) ^ ((miss_score ^ k) & 0x7FFF8)) >> 3) ^ (g & 0xFFFF) ^ (partial << 2);
}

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

  // Builds the tables as the first update would; for an engine about to be filled from saved state.
  void build_tables();
  // Saving needs the tables; restoring needs them built first.
  void visit_state(StateWriter& v);
  void visit_state(StateReader& v);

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
