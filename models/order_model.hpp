// The hub of the context models: owns the mixer, the order-N contexts and the run tables, drives the
// other models and chooses the mixer's weight sets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "coding/model_state.hpp"
#include "models/lexical_model.hpp"
#include "models/masked_context_model.hpp"
#include "models/match_model.hpp"
#include "models/recurrence_model.hpp"
#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/run_table.hpp"

namespace zarvo {

// The six selectors' ranges of weight sets, in the order they are chosen; they add up to 11008.
inline constexpr std::array<int, 6> kWeightSetRanges = {2048, 1792, 1792, 1536, 1792, 2048};

// The set each selector picks within its own range for the coming bit.
std::array<int, 6> weight_set_choices(const ModelState& s, std::uint32_t letter_mask, int seen_orders);

// Scales the inputs of the seven order contexts (k inputs each) by how long their orders are: contexts
// 1..3 unchanged, 4..5 by 5/4, 6 by 6/4, 7 by 9/4, truncating toward zero.
void rescale_order_inputs(std::int16_t* inputs, int k);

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

 private:
  void byte_step();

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
