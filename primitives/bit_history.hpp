// One-byte bit-history states and the maps that learn a probability for each state.
#pragma once

#include <cstdint>

#include "coding/model_state.hpp"

namespace zarvo {

struct BitHistoryRow {
  std::uint8_t on0, on1, zeros, ones;
};
extern const BitHistoryRow kBitHistoryTable[256];

// Successor of state after bit; steps onto states >= 204 only with the chance the table gives.
int next_state(int state, int bit, LaggedRandom& random);

struct HistoryProbMap {
  HistoryProbMap();
  // Teaches the entry of the previously used state with the bit just coded, then predicts for state.
  int advance(int state, const ModelState& s);

  int last_state = 0;
  std::uint16_t entries[256];
};

}  // namespace zarvo
