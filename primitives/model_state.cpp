/*
 * Sizes the history ring and folds each finished byte into the shared coding state. record_bit
 * calls record_byte once eight bits have gathered in partial; the byte enters the ring first, then
 * the derived histories.
 */
#include "primitives/model_state.hpp"

namespace zarvo {
namespace {
constexpr std::uint32_t kByteClass[16] = {3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0};
}

void HistoryBuffer::resize(MemoryTally& tally, int level) {
  const std::int64_t size = std::int64_t{0x80000} << level;
  bytes.create(tally, size);
  mask = static_cast<std::uint32_t>(size - 1);
}

void Core::record_byte(int c) {
  ModelState& s = state;
  history.bytes[s.position & history.mask] = static_cast<std::uint8_t>(c);
  s.position += 1;
  // Adaptation slows after 2^19 and 2^20 bytes. The target is 65534 + 2^shift, and map_goal must
  // be rederived because it was set from the old target.
  if (s.position == 524288) {
    s.map_rate_shift = 8;
    s.map_target = 65790;
    s.map_goal = s.bit ? s.map_target : 0;
  } else if (s.position == 1048576) {
    s.map_rate_shift = 9;
    s.map_target = 66046;
    s.map_goal = s.bit ? s.map_target : 0;
  }
  const std::uint32_t k = kByteClass[c >> 4];
  s.class_history = 4 * s.class_history + k;
  // byte1 is still the previous byte here, so this must precede the shift below.
  const std::uint32_t k2 = s.byte1 == 12 ? 2 : k;
  s.byte8 = s.byte7;
  s.byte7 = s.byte6;
  s.byte6 = s.byte5;
  s.byte5 = s.byte4;
  s.byte4 = s.byte3;
  s.byte3 = s.byte2;
  s.byte2 = s.byte1;
  s.byte1 = c;
  s.class_history2 = 4 * s.class_history2 + k2;
  std::uint32_t m = s.last4_marked;
  std::uint32_t n = s.nibble_history;
  if (is_marked_byte(c)) {
    s.class_history2 = (s.class_history2 << 8) | 0x3FF;
    // With the shift at the end, a marked byte enters last4_marked twice.
    m = (s.last4_marked << 8) + static_cast<std::uint32_t>(c);
    n = (s.nibble_history & ~15u) + 2;
    if (c != 33) {
      // Replaces the real previous byte; last4 still keeps it.
      s.byte2 = 46;
      if (c != 79) s.class_history |= 12;
    }
  }
  // The leading 1 lets record_bit detect eight bits as partial >= 256.
  s.partial = 1;
  s.last4_marked = (m << 8) + static_cast<std::uint32_t>(c);
  s.last4 = (s.last4 << 8) + static_cast<std::uint32_t>(c);
  s.nibble_history = (n << 4) + static_cast<std::uint32_t>(c >> 4);
}

}  // namespace zarvo
