// The coding position every model reads, the ring of all coded bytes, and the few values one model
// publishes for others within the same bit. One Core per engine; nothing of it lives in statics.
#pragma once

#include <cstdint>

#include "base/memory.hpp"
#include "primitives/numeric.hpp"

namespace zarvo {

struct HistoryBuffer {
  TrackedArray<std::uint8_t> bytes;
  std::uint32_t mask = 0;  // size - 1; size is a power of two

  // 2^(19 + level) bytes, zero-filled and counted.
  void resize(MemoryTally& tally, int level);
  std::uint32_t size() const { return mask + 1; }
  std::uint8_t at(std::uint32_t index) const { return bytes[index & mask]; }

  template <typename V>
  void visit_state(V& v) {
    v.shape(mask);
    v(bytes);
  }
};

inline bool is_marked_byte(int c) {
  return c == 33 || c == 41 || c == 46 || c == 77 || c == 79 || c == 82;
}

struct ModelState {
  int level = 4;
  int bit = 0;
  int partial = 1;
  int bit_position = 0;
  std::uint32_t position = 0;  // wraps like the format's 32-bit counter, never overflows as signed
  int byte1 = 0, byte2 = 0, byte3 = 0, byte4 = 0, byte5 = 0, byte6 = 0, byte7 = 0, byte8 = 0;
  std::uint32_t last4 = 0;
  std::uint32_t last4_marked = 0;
  std::uint32_t class_history = 0;
  std::uint32_t class_history2 = 0;
  std::uint32_t nibble_history = 0;
  int map_rate_shift = 7;
  int map_target = 65662;
  int map_goal = 0;
};

// State written by one model and read by others later in the same bit.
struct CrossModelState {
  std::uint32_t echo_history = 0;  // written by the order model
  std::uint32_t letter_mask = 0;   // written by the lexical model
  int column = 0;                  // written by the lexical model
  int sentence_words = 0;          // written by the lexical model
  int slot_input_mode = 3;         // 0 only while the recurrence model's tables contribute
};

// Everything the primitives and models share. Members are constructed in the order the memory tally
// and the random sequence expect.
struct Core {
  MemoryTally tally;
  LaggedRandom random;
  HistoryBuffer history;
  ModelState state;
  CrossModelState cross;

  // Folds state.bit into the coding position; runs first in every predictor update.
  void record_bit() {
    ModelState& s = state;
    s.partial = 2 * s.partial + s.bit;
    if (s.partial >= 256) record_byte(s.partial - 256);
    s.bit_position = (s.bit_position + 1) & 7;
  }
  void record_byte(int c);

  // The tally is left out: it follows from the tables an engine creates, not from what they hold.
  template <typename V>
  void visit_state(V& v) {
    v(random);
    v(history);
    v(state);
    v(cross);
  }
};

}  // namespace zarvo
