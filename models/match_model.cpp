/*
 * Follows one earlier occurrence of the latest bytes and bets on the byte that came after it. At a
 * byte boundary update advances the running match or looks up a new one in the position table; at
 * each bit it checks the guess against the bits known so far, then adds two inputs, both 0 without
 * a match.
 */
#include "models/match_model.hpp"

namespace zarvo {

RecentMatchModel::RecentMatchModel(Core& core)
    : core_(core),
      table_(core.tally, std::int64_t{1} << (16 + core.state.level)),
      hash_mask_(static_cast<std::uint32_t>((std::int64_t{1} << (16 + core.state.level)) - 1)) {}

void RecentMatchModel::update(LogisticBlender& blender) {
  const ModelState& s = core_.state;
  const HistoryBuffer& h = core_.history;
  if (s.bit_position == 0) {
    hash_ = next_hash(static_cast<std::uint32_t>(s.byte1));
    // Advanced unchecked: the last bit of the finished byte is verified only by the h.at(ptr_ - 1)
    // test below.
    if (length_ > 0) {
      ++length_;
      ++ptr_;
    } else {
      ptr_ = static_cast<std::uint32_t>(table_[hash_]);
      if (ptr_ != 0 && s.position - ptr_ < h.size() && h.at(s.position - 1) == h.at(ptr_ - 1)) {
        // Count the equal bytes that end at the newest one.
        for (;;) {
          if (length_ >= kMaxLength) break;
          ++length_;
          const std::uint32_t back = static_cast<std::uint32_t>(length_) + 1u;
          if (h.at(s.position - back) != h.at(ptr_ - back)) break;
        }
      }
    }
    // Stored after the lookup, which would otherwise find the current position itself.
    table_[hash_] = static_cast<std::int32_t>(s.position);
  }
  if (length_ > kMaxLength) length_ = kMaxLength;
  int e = 0;
  if (length_ > 0) {
    const int q = h.at(ptr_);
    // For q = 101 at bit 3, (101 + 256) >> 5 is 11, binary 1011: a leading one, then q's first
    // bits 011.
    if (h.at(ptr_ - 1) == s.byte1 && ((q + 256) >> (8 - s.bit_position)) == s.partial) {
      e = ((q >> (7 - s.bit_position)) & 1) ? 8 : -8;
    } else {
      length_ = 0;
    }
  }
  if (s.bit_position == 7 && length_ == 0) {
    // One bit before the boundary that may look up a new match: fetch the entries of both next bytes.
    const std::uint32_t next = (s.partial << 1) & 255;
    __builtin_prefetch(&table_[next_hash(next)]);
    __builtin_prefetch(&table_[next_hash(next + 1)]);
  }

  blender.add_input(match_length_input(e, length_));
  blender.add_input(match_strength_input(e, length_));
}

}  // namespace zarvo
