// Contexts of recent bytes with bits masked away, and nine direct byte predictors.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"
#include "primitives/run_table.hpp"

namespace zarvo {

inline constexpr int kMaskedContexts = 6;
inline constexpr int kDirectPredictors = 9;

struct MaskedContextValues {
  std::array<std::uint32_t, kMaskedContexts> slot;      // in registration order
  std::array<std::uint32_t, kDirectPredictors> direct;  // context of predictor 1..9
};

// The contexts set at a byte boundary, from the coding state and the values the other models published.
MaskedContextValues masked_context_values(const ModelState& state, const CrossModelState& cross);

class MaskedContextModel {
 public:
  explicit MaskedContextModel(Core& core);
  // At a byte boundary, after the lexical model's start_byte: sets the contexts.
  void start_byte();
  void update(LogisticBlender& blender);  // 6 contexts x 6 inputs, then 9 direct inputs

  const DirectBytePredictor& predictor(int i) const { return predictors_[i]; }  // 0-based

  template <typename V>
  void visit_state(V& v) {
    v(table_);
    v(predictors_);
  }

 private:
  Core& core_;
  ContextSlotTable table_;
  std::array<DirectBytePredictor, kDirectPredictors> predictors_;
};

}  // namespace zarvo
