// One-byte bit-history states and the maps that learn a probability for each state.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/model_state.hpp"

namespace zarvo {

struct BitHistoryRow {
  std::uint8_t on0, on1, zeros, ones;
};
extern const BitHistoryRow kBitHistoryTable[256];
// Per state: 1 if it has seen no zeros, plus 2 if it has seen no ones.
extern const std::array<std::uint8_t, 256> kStateClass;

// Successor of state after bit; steps onto states >= 204 only with the chance the table gives.
inline int next_state(int state, int bit, LaggedRandom& random) {
  const BitHistoryRow& row = kBitHistoryTable[state];
  int n = bit ? row.on1 : row.on0;
  if (n >= 204) {
    const std::uint32_t r = random.next();
    const int s = (452 - n) >> 3;  // 25..31
    if ((r << s) != 0) n -= 4;
  }
  return n;
}

struct HistoryProbMap {
  HistoryProbMap();
  // Teaches the entry of the previously used state with the bit just coded, then predicts for state.
  int advance(int state, const ModelState& s) { return advance(state, s.map_goal, s.map_rate_shift); }
  int advance(int state, int goal, int shift) {
    const int e = entries[last_state];
    entries[last_state] = static_cast<std::uint16_t>(e + ((goal - e) >> shift));
    last_state = state;
    return entries[state] >> 4;
  }

  int last_state = 0;
  std::uint16_t entries[256];
};

}  // namespace zarvo
