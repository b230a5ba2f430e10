// Run tables (last byte seen in a hashed context and its run length) and direct byte predictors.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "primitives/blender.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

class RunTable {
 public:
  RunTable(Core& core, std::int64_t elements, int scale);

  // Records byte1 in the element of the previous byte, then selects the element for h.
  void set_context(std::uint32_t h) {
    std::uint8_t* e = element(selected_);
    const int byte1 = core_.state.byte1;
    if (e[2] == 0 || e[3] != byte1) {
      e[2] = 1;
      e[3] = static_cast<std::uint8_t>(byte1);
    } else if (e[2] < 255) {
      ++e[2];
    }
    selected_ = lookup(h);
  }

  void contribute(LogisticBlender& blender) {  // exactly one input
    const std::uint8_t* e = elements_.data() + 4 * std::size_t{selected_};
    const int count = e[2];
    const int byte = e[3];
    const int bit_position = core_.state.bit_position;
    int input = 0;
    if (((byte + 256) >> (8 - bit_position)) == core_.state.partial) {
      input = log16(count + 1) * scale_;
      if (((byte >> (7 - bit_position)) & 1) == 0) input = -input;
    }
    blender.add_input(input);
  }

  // Fetches the bucket that a later set_context(h) searches.
  void prefetch(std::uint32_t h) const {
    const std::uint8_t* b = elements_.data() + 4 * std::size_t{first_element(h)};
    __builtin_prefetch(b);
    __builtin_prefetch(b + 27);
  }
  // Inspection, for tests: element k as checksum, count and byte.
  struct Element {
    int checksum, count, byte;
  };
  Element element_at(std::uint32_t k) {
    const std::uint8_t* e = element(k);
    return {e[0] | e[1] << 8, e[2], e[3]};
  }
  std::uint32_t selected() const { return selected_; }

  template <typename V>
  void visit_state(V& v) {
    v.shape(element_mask_);
    v.shape(static_cast<std::uint64_t>(scale_));
    v(elements_);
    v(selected_);
    v(tail_);
  }

 private:
  // A bucket is the seven elements from the hashed index on, so the last buckets reach up to six elements
  // past the end; those live in a small tail of their own, keeping the counted block as the memory figures
  // give it.
  std::uint8_t* element(std::uint32_t k) {
    return k <= element_mask_ ? elements_.data() + 4 * std::size_t{k} : tail_[k - element_mask_ - 1].data();
  }
  std::uint32_t lookup(std::uint32_t h);
  // The first element of the bucket of h.
  std::uint32_t first_element(std::uint32_t h) const { return (h * 7u) & element_mask_; }

  Core& core_;
  TrackedArray<std::uint8_t, 64> elements_;
  std::uint32_t element_mask_;
  std::uint32_t selected_ = 0;  // index of the element selected for the current byte
  int scale_;
  std::array<std::array<std::uint8_t, 4>, 6> tail_{};
};

class DirectBytePredictor {
 public:
  DirectBytePredictor(Core& core, std::int64_t entries, int weight);

  void set_context(std::uint32_t cx) {
    base_ = (cx << 8) & mask_;
    __builtin_prefetch(entries_.data() + base_);
  }

  void contribute(LogisticBlender& blender) {  // exactly one input
    std::uint16_t* entry = entries_.data();
    const int e = entry[selected_];
    entry[selected_] = static_cast<std::uint16_t>(e + ((core_.state.bit * 65536 - e + 256) >> 9));
    selected_ = base_ + static_cast<std::uint32_t>(core_.state.partial);
    blender.add_input((logit(entry[selected_] >> 4) * weight_) / 32);
  }

  std::uint32_t base() const { return base_; }
  int entry(std::uint32_t i) const { return entries_[i]; }

  template <typename V>
  void visit_state(V& v) {
    v.shape(mask_);
    v.shape(static_cast<std::uint64_t>(weight_));
    v(entries_);
    v(base_);
    v(selected_);
  }

 private:
  Core& core_;
  TrackedArray<std::uint16_t> entries_;
  std::uint32_t mask_;  // entries - 256
  std::uint32_t base_ = 0;
  int weight_;
  std::uint32_t selected_ = 0;
};

}  // namespace zarvo
