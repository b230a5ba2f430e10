#include "primitives/blender.hpp"

#include <immintrin.h>

#include <algorithm>

#include "primitives/numeric.hpp"

namespace zarvo {
namespace kernels {
namespace {

inline int padded(int n) {
  return n <= 0 ? 0 : (n + 7) & ~7;
}

inline int saturate16(int v) {
  return std::clamp(v, -32768, 32767);
}

inline std::int32_t horizontal_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

}  // namespace

// Each pair sum is shifted before it is accumulated; pair sums and the total wrap in 32 bits, as the
// vector multiply-add does.
std::int32_t weighted_sum_scalar(const std::int16_t* x, const std::int16_t* w, int n) {
  const int end = padded(n);
  std::uint32_t total = 0;
  for (int k = 0; k < end; k += 2) {
    const std::uint32_t pair =
        static_cast<std::uint32_t>(x[k] * w[k]) + static_cast<std::uint32_t>(x[k + 1] * w[k + 1]);
    total += static_cast<std::uint32_t>(static_cast<std::int32_t>(pair) >> 8);
  }
  return static_cast<std::int32_t>(total);
}

void adjust_weights_scalar(const std::int16_t* x, std::int16_t* w, int n, int err) {
  const int end = padded(n);
  const int e = static_cast<std::int16_t>(err);
  for (int k = 0; k < end; ++k) {
    const int a = saturate16(2 * x[k]);
    const int b = (a * e) >> 16;
    const int c = saturate16(b + 1) >> 1;
    w[k] = static_cast<std::int16_t>(saturate16(w[k] + c));
  }
}

std::int32_t weighted_sum_sse2(const std::int16_t* x, const std::int16_t* w, int n) {
  const int end = padded(n);
  __m128i total = _mm_setzero_si128();
  for (int k = 0; k < end; k += 8) {
    const __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
    total = _mm_add_epi32(total, _mm_srai_epi32(p, 8));
  }
  return horizontal_sum(total);
}

void adjust_weights_sse2(const std::int16_t* x, std::int16_t* w, int n, int err) {
  const int end = padded(n);
  const __m128i e = _mm_set1_epi16(static_cast<std::int16_t>(err));
  const __m128i one = _mm_set1_epi16(1);
  for (int k = 0; k < end; k += 8) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    __m128i* wp = reinterpret_cast<__m128i*>(w + k);
    const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), e);
    const __m128i c = _mm_srai_epi16(_mm_adds_epi16(b, one), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
  }
}

bool avx2_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) std::int32_t weighted_sum_avx2(const std::int16_t* x, const std::int16_t* w,
                                                               int n) {
  const int end = padded(n);
  __m256i total = _mm256_setzero_si256();
  int k = 0;
  for (; k + 16 <= end; k += 16) {
    const __m256i p = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k)));
    total = _mm256_add_epi32(total, _mm256_srai_epi32(p, 8));
  }
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  if (k < end) {  // one 8-lane step left
    const __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
    t = _mm_add_epi32(t, _mm_srai_epi32(p, 8));
  }
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(t);
}

__attribute__((target("avx2"))) void adjust_weights_avx2(const std::int16_t* x, std::int16_t* w, int n,
                                                         int err) {
  const int end = padded(n);
  const __m256i e = _mm256_set1_epi16(static_cast<std::int16_t>(err));
  const __m256i one = _mm256_set1_epi16(1);
  int k = 0;
  for (; k + 16 <= end; k += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
    __m256i* wp = reinterpret_cast<__m256i*>(w + k);
    const __m256i b = _mm256_mulhi_epi16(_mm256_adds_epi16(xv, xv), e);
    const __m256i c = _mm256_srai_epi16(_mm256_adds_epi16(b, one), 1);
    _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), c));
  }
  if (k < end) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    __m128i* wp = reinterpret_cast<__m128i*>(w + k);
    const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), _mm256_castsi256_si128(e));
    const __m128i c = _mm_srai_epi16(_mm_adds_epi16(b, _mm256_castsi256_si128(one)), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
  }
}

}  // namespace kernels

namespace {
const bool kUseAvx2 = kernels::avx2_available();
}

std::int32_t weighted_sum(const std::int16_t* x, const std::int16_t* w, int n) {
  return kUseAvx2 ? kernels::weighted_sum_avx2(x, w, n) : kernels::weighted_sum_sse2(x, w, n);
}

void adjust_weights(const std::int16_t* x, std::int16_t* w, int n, int err) {
  if (kUseAvx2) {
    kernels::adjust_weights_avx2(x, w, n, err);
  } else {
    kernels::adjust_weights_sse2(x, w, n, err);
  }
}

LogisticBlender::LogisticBlender(MemoryTally& tally, int inputs, int sets, int selectors, int initial_weight)
    : input_limit_((inputs + 7) & ~7),
      set_count_(sets),
      selector_count_(selectors),
      avx2_(kernels::avx2_available()),
      weights_(tally, std::int64_t{input_limit_} * sets),
      chosen_(tally, selectors),
      set_probs_(tally, selectors),
      inputs_(tally, input_limit_) {
  std::fill(weights_.data(), weights_.data() + weights_.size(), static_cast<std::int16_t>(initial_weight));
  std::fill(set_probs_.data(), set_probs_.data() + set_probs_.size(), 2048);
  if (selectors > 1) next_layer_ = std::make_unique<LogisticBlender>(tally, selectors, 1, 1, 32767);
}

std::int32_t LogisticBlender::sum(const std::int16_t* w, int n) const {
  return avx2_ ? kernels::weighted_sum_avx2(inputs_.data(), w, n)
               : kernels::weighted_sum_sse2(inputs_.data(), w, n);
}

void LogisticBlender::adjust(std::int16_t* w, int n, int err) {
  if (avx2_) {
    kernels::adjust_weights_avx2(inputs_.data(), w, n, err);
  } else {
    kernels::adjust_weights_sse2(inputs_.data(), w, n, err);
  }
}

void LogisticBlender::learn(int bit) {
  for (int i = 0; i < chosen_count_; ++i)
    adjust(set_data(chosen_[i]), input_count_, (4096 * bit - set_probs_[i]) * 7);
  chosen_count_ = 0;
  cursor_ = 0;
  input_count_ = 0;
}

int LogisticBlender::blend(int bit) {
  LogisticBlender* layer = this;
  for (;;) {
    while (layer->input_count_ & 7) layer->add_input(0);
    LogisticBlender* next = layer->next_layer_.get();
    if (next == nullptr) break;
    next->adjust(next->set_data(0), next->input_count_, ((4096 * bit - next->cursor_) * 3) / 2);
    next->input_count_ = 0;
    for (int i = 0; i < layer->chosen_count_; ++i) {
      const std::int32_t d = layer->sum(layer->set_data(layer->chosen_[i]), layer->input_count_);
      // d * 9 may pass 32 bits; it wraps as the format's 32-bit arithmetic does.
      const int y = static_cast<std::int32_t>(static_cast<std::uint32_t>(d) * 9u) >> 9;
      layer->set_probs_[i] = logistic(y);
      next->add_input(y);
    }
    layer = next;
  }
  const std::int32_t d = layer->sum(layer->set_data(0), layer->input_count_);
  layer->cursor_ = logistic(static_cast<std::int32_t>(static_cast<std::uint32_t>(d) * 15u) >> 13);
  return logistic(d >> 9);
}

}  // namespace zarvo
