// Integer probability arithmetic: 12-bit probabilities, logits in -2047..2047, a byte-valued logarithm and
// the lagged-Fibonacci generator behind the probabilistic state steps.
#pragma once

#include <array>
#include <cstdint>

namespace zarvo {

inline constexpr std::array<int, 33> kLogisticPoints = {
    1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,  310,  488,  747,  1101, 1546, 2047,
    2549, 2994, 3348, 3607, 3785, 3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

constexpr int logistic(int x) {
  if (x > 2047) return 4095;
  if (x < -2047) return 0;
  const int w = x & 127;
  const int i = (x >> 7) + 16;
  return (kLogisticPoints[i] * (128 - w) + kLogisticPoints[i + 1] * w + 64) >> 7;
}

// logit(p): the smallest x with logistic(x) >= p (2047 for 4095). Constexpr, so tables derived from it can
// be built at compile time too.
constexpr std::array<std::int16_t, 4096> build_logit_table() {
  std::array<std::int16_t, 4096> t{};
  int q = 0;
  for (int x = -2047; x <= 2047; ++x) {
    const int v = logistic(x);
    for (int j = q; j <= v; ++j) t[j] = static_cast<std::int16_t>(x);
    if (q <= v) q = v + 1;
  }
  t[4095] = 2047;
  return t;
}

extern const std::array<std::int16_t, 4096> kLogitTable;
extern const std::array<std::uint8_t, 65536> kLog16Table;

inline int logit(int p) {
  return kLogitTable[static_cast<unsigned>(p)];
}
inline int log16(int x) {
  return kLog16Table[static_cast<unsigned>(x)];
}

class LaggedRandom {
 public:
  LaggedRandom() {
    word_[0] = 123456789;
    word_[1] = 987654321;
    for (int i = 2; i < 64; ++i) word_[i] = ((word_[i - 2] * 23) >> 4) + word_[i - 1] * 11;
  }
  std::uint32_t next() {
    ++index_;
    word_[index_ & 63] = word_[(index_ - 24) & 63] ^ word_[(index_ + 9) & 63];
    return word_[index_ & 63];
  }
  std::uint32_t word(int i) const { return word_[i]; }

  template <typename V>
  void visit_state(V& v) {
    v(word_);
    v(index_);
  }

 private:
  std::uint32_t word_[64];
  std::uint32_t index_ = 0;
};

}  // namespace zarvo
