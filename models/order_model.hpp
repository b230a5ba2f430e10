// The hub of the context models: owns the mixer, the order-N contexts and the run tables, drives the
// other models and chooses the mixer's weight sets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "models/lexical_model.hpp"
#include "models/masked_context_model.hpp"
#include "models/match_model.hpp"
#include "models/recurrence_model.hpp"
#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"
#include "primitives/run_table.hpp"

namespace zarvo {

// The six selectors' ranges of weight sets, in the order they are chosen; they add up to 11008.
inline constexpr std::array<int, 6> kWeightSetRanges = {2048, 1792, 1792, 1536, 1792, 2048};

// Tabs, line feeds and spaces count as one kind of separator in the selector contexts.
inline int separator_as_16(int c) {
  return (c == 9 || c == 10 || c == 32) ? 16 : c;
}

// The set each selector picks within its own range for the coming bit.
inline std::array<int, 6> weight_set_choices(const ModelState& s, std::uint32_t letter_mask,
                                             int seen_orders) {
  const int bp = s.bit_position;
  const int p = s.partial;
  const int high = p << (8 - bp);  // the bits coded so far at the top of a byte, behind the leading 1
  const int b1 = separator_as_16(s.byte1);
  const int b2 = separator_as_16(s.byte2);
  const int lm = static_cast<int>(letter_mask & 255);
  const int ch = static_cast<int>(s.class_history & 255);
  std::array<int, 6> c;
  c[0] = ((seen_orders >> 1) + 4 * bp) * 64 + (lm & 63);
  c[1] = seen_orders * 256 + (ch & 3) * 64 + ((lm >> 1) & 63);
  c[2] = seen_orders * 256 + ch;
  if (bp == 0) {
    c[3] = (b1 & 0xF0) + (ch & 12) + ((lm >> 2) & 3);
  } else {
    const int t = bp == 1 ? high + (s.byte3 >> 1) : high;
    c[3] = (bp < 5 ? bp : 5) * 256 + (t & 0xC0) + (b2 >> 5) * 8 + (b1 >> 5);
  }
  c[4] = seen_orders * 256 + ((high | (b1 >> bp)) & 0xF8) + bp;
  c[5] = bp * 256 + (high & 255) + (lm & (255 >> bp));
  return c;
}

// Scales the inputs of the seven order contexts (k inputs each) by how long their orders are: contexts
// 1..3 unchanged, 4..5 by 5/4, 6 by 6/4, 7 by 9/4, truncating toward zero.
namespace order_inputs {
// Quarters by which the six inputs of contexts 4..7 are multiplied.
inline constexpr std::array<std::int16_t, 24> kSixInputQuarters = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                                   6, 6, 6, 6, 6, 6, 9, 9, 9, 9, 9, 9};
}  // namespace order_inputs

inline void rescale_order_inputs(std::int16_t* x, int k) {
  if (k == 6) {  // the only count the order model produces; a fixed length lets this vectorise
    for (int i = 0; i < 24; ++i)
      x[18 + i] = static_cast<std::int16_t>(x[18 + i] * order_inputs::kSixInputQuarters[i] / 4);
    return;
  }
  for (int i = 3 * k; i < 5 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 5 / 4);
  for (int i = 5 * k; i < 6 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 6 / 4);
  for (int i = 6 * k; i < 7 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 9 / 4);
}

// True when the byte step must first enter the marked byte two back a second time: it is marked, and
// neither the byte before it nor the byte after it (byte1) is the same byte.
inline bool echo_fires(int two_back, int three_back, int byte1) {
  return is_marked_byte(two_back) && byte1 != two_back && three_back != two_back;
}

class OrderModel {
 public:
  static constexpr int kInputs = 448;
  static constexpr int kWeightSets = 11008;

  explicit OrderModel(Core& core);  // builds every table, sized by core.state.level
  ~OrderModel();
  OrderModel(const OrderModel&) = delete;
  OrderModel& operator=(const OrderModel&) = delete;

  int update();  // probability 0..4095 that the next bit is 1

  // Inputs the models added for the coming bit, before the blender padded them.
  int last_input_count() const { return last_input_count_; }
  int seen_orders() const { return seen_orders_; }

  template <typename V>
  void visit_state(V& v) {
    v(slots_);
    v(run7_);
    v(run9_);
    v(run11_);
    v(blender_);
    v(match_);
    v(lexical_);
    v(masked_);
    v(recurrence_);
    v(order_hash_);
    v(seen_orders_);
    v(last_input_count_);
  }

 private:
  void byte_step();
  // Before the last bit of a byte: fetch the buckets the next byte's contexts will use, for both bytes
  // that can complete this one.
  void prefetch_next_contexts();
  // Fetch the weight sets the coming bit is likely to choose (guessed with seen_orders of the previous bit).
  void prefetch_weight_sets(const std::array<int, 6>& choice) const;

  Core& core_;
  ContextSlotTable slots_;
  RunTable run7_;
  RunTable run9_;
  RunTable run11_;
  LogisticBlender blender_;
  RecentMatchModel match_;
  std::unique_ptr<LexicalModel> lexical_;  // the text models run only above level 3
  std::unique_ptr<MaskedContextModel> masked_;
  std::unique_ptr<RecurrenceModel> recurrence_;
  std::array<std::uint32_t, 14> order_hash_{};  // order_hash_[k] hashes the last k bytes
  int seen_orders_ = 0;
  int last_input_count_ = 0;
};

}  // namespace zarvo
