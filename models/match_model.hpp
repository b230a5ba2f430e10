// Predicts the next bit from the longest recent repetition found through a hash of the last bytes.
#pragma once

#include <cstdint>

#include "base/memory.hpp"
#include "primitives/blender.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

class RecentMatchModel {
 public:
  static constexpr int kMaxLength = 2047;

  explicit RecentMatchModel(Core& core);  // creates the position table, sized by the level
  void update(LogisticBlender& blender);  // exactly two inputs

  int length() const { return length_; }

  template <typename V>
  void visit_state(V& v) {
    v.shape(hash_mask_);
    v(table_);
    v(hash_);
    v(ptr_);
    v(length_);
  }

 private:
  // The hash of the last bytes once byte c follows them.
  std::uint32_t next_hash(std::uint32_t c) const { return (hash_ * 7096u + c + 1u) & hash_mask_; }

  Core& core_;
  TrackedArray<std::int32_t> table_;  // stream position after the last byte with this hash; 0 = empty
  std::uint32_t hash_mask_;
  std::uint32_t hash_ = 0;
  std::uint32_t ptr_ = 0;  // stream index of the byte the match predicts next
  int length_ = 0;
};

// The match model's two inputs for expected bit e (-8, 0 or +8) and a match of the given length.
inline int match_length_input(int e, int length) {
  return e * log16(length);
}
inline int match_strength_input(int e, int length) {
  return e * (length < 32 ? length : 32) * 8;
}

}  // namespace zarvo
