// Short contexts of the last byte or pair combined with how long ago they occurred before.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

inline constexpr int kRecurrenceContexts = 17;

// Where each byte and each pair (byte2 * 256 + byte1) last completed, as the position after it; 0 = never.
struct RecurrenceState {
  std::vector<int> last_seen_byte = std::vector<int>(256);
  std::vector<std::uint32_t> last_seen_pair = std::vector<std::uint32_t>(65536);

  template <typename V>
  void visit_state(V& v) {
    v(last_seen_byte);
    v(last_seen_pair);
  }
};

// Byte distance capped at 255.
int byte_distance(const RecurrenceState& r, const ModelState& state);
// Pair distance on a log scale, about 16 * log2(distance), 0..511.
int pair_distance_log(const RecurrenceState& r, const ModelState& state);

// Writes the 17 context values of the byte just completed, tables 1..5 in order, then records where the
// byte and the pair were seen.
void recurrence_step(RecurrenceState& r, const ModelState& state,
                     std::uint32_t (&contexts)[kRecurrenceContexts]);

class RecurrenceModel {
 public:
  explicit RecurrenceModel(Core& core);
  void start_byte();  // at a byte boundary, before any update of the byte: sets the contexts
  void update(LogisticBlender& blender);  // 17 contexts x 5 inputs

  const RecurrenceState& recurrence() const { return state_; }

  template <typename V>
  void visit_state(V& v) {
    v(table1_);
    v(table2_);
    v(table3_);
    v(table4_);
    v(table5_);
    v(state_);
  }

 private:
  Core& core_;
  ContextSlotTable table1_;
  ContextSlotTable table2_;
  ContextSlotTable table3_;
  ContextSlotTable table4_;
  ContextSlotTable table5_;
  RecurrenceState state_;
};

}  // namespace zarvo
