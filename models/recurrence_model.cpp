/*
 * At a byte boundary, turns the last byte and pair, the distances to their previous occurrences
 * and some longer history into 17 context values, and deals them out to five slot tables.
 * start_byte() relies on recurrence_step() to measure both distances before it overwrites the
 * positions they are measured from. update() then lets the tables add their inputs to the blender
 * in table order.
 */
#include "models/recurrence_model.hpp"

#include <algorithm>

#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

inline std::uint32_t pair_of(const ModelState& s) {
  return static_cast<std::uint32_t>(s.byte2 * 256 + s.byte1);
}

}  // namespace

int byte_distance(const RecurrenceState& r, const ModelState& s) {
  const int d1 = static_cast<int>(s.position - static_cast<std::uint32_t>(r.last_seen_byte[s.byte1]));
  return std::min(d1, 255);
}

int pair_distance_log(const RecurrenceState& r, const ModelState& s) {
  // The shifts keep the argument of log16 below 65536, and each 8 bits shifted out add 16 * 8 =
  // 128 to the result: a distance of 65536 becomes log16(256) + 128.
  const std::uint32_t d2 = s.position - r.last_seen_pair[pair_of(s)];
  if (d2 >= (1u << 24)) return log16(static_cast<int>(d2 >> 16)) + 256;
  if (d2 >= (1u << 16)) return log16(static_cast<int>(d2 >> 8)) + 128;
  return log16(static_cast<int>(d2));
}

void recurrence_step(RecurrenceState& r, const ModelState& s, std::uint32_t (&cx)[kRecurrenceContexts]) {
  using u32 = std::uint32_t;
  const u32 c = static_cast<u32>(s.byte1);
  const u32 pair = pair_of(s);
  const u32 l = s.last4;
  const u32 d1 = static_cast<u32>(byte_distance(r, s));
  const u32 q = static_cast<u32>(pair_distance_log(r, s));
  // Table 1
  cx[0] = (d1 >> 2) | c << 8;
  // q >> 2 needs 7 bits, so it stays clear of the pair, which starts at bit 9.
  cx[1] = (q >> 2) | pair << 9;
  // Table 2
  cx[2] = pair;
  cx[3] = (pair & 0xF0FF) << 8;
  cx[4] = c << 16;
  cx[5] = (s.nibble_history & 0xFFFF) * 8;
  cx[6] = 0x2000 | (s.position & 3);
  // Table 3
  cx[7] = c;
  cx[8] = pair << 8;
  cx[9] = s.class_history2 & 0x3FFFF;
  cx[10] = (l & 0xFFFFFF) * 8;
  // Table 4
  cx[11] = pair & 0xF0FF;
  cx[12] = c << 8;
  cx[13] = pair << 16;
  // Table 5
  cx[14] = pair * 8;
  cx[15] = c << 19;
  cx[16] = l & 0xFFFFFF;

  r.last_seen_pair[pair] = s.position;
  r.last_seen_byte[c] = static_cast<int>(s.position);
}

RecurrenceModel::RecurrenceModel(Core& core)
    : core_(core),
      table1_(core, 8192, 2),
      table2_(core, 16384, 5),
      table3_(core, 32768, 4),
      table4_(core, 65536, 3),
      table5_(core, 131072, 3) {}

void RecurrenceModel::start_byte() {
  std::uint32_t cx[kRecurrenceContexts];
  recurrence_step(state_, core_.state, cx);
  table1_.set_context(cx[0]);
  table1_.set_context(cx[1]);
  for (int i = 2; i < 7; ++i) table2_.set_context(cx[i]);
  for (int i = 7; i < 11; ++i) table3_.set_context(cx[i]);
  for (int i = 11; i < 14; ++i) table4_.set_context(cx[i]);
  for (int i = 14; i < 17; ++i) table5_.set_context(cx[i]);
}

void RecurrenceModel::update(LogisticBlender& blender) {
  // The mode is shared through core_: it is 0 only while these five tables contribute, and is left
  // at 3.
  core_.cross.slot_input_mode = 0;
  table1_.contribute(blender);
  table2_.contribute(blender);
  table3_.contribute(blender);
  table4_.contribute(blender);
  table5_.contribute(blender);
  core_.cross.slot_input_mode = 3;
}

}  // namespace zarvo
