/*
 * Mixes model inputs into one bit probability with two layers of 16-bit weights, and trains those
 * weights on the coded bits. Each bit needs this order: learn(), then adding inputs and choosing
 * weight sets, then blend() with the same bit. learn() corrects the first layer from the inputs
 * and set probabilities kept since the previous bit; blend() corrects the second layer before
 * replacing its inputs with new first-layer sums. The scalar, SSE2 and AVX2 kernels share the same
 * shifts, wrapping and saturation, so that a prediction does not depend on the form used.
 */
#include "primitives/blender.hpp"

#if !ZARVO_SCALAR
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>

#include "primitives/numeric.hpp"

namespace zarvo {
namespace kernels {
namespace {

// The kernels work on whole blocks of 8 lanes: 13 inputs are read as 16, so both arrays must reach
// that far. A count of zero or less does no work.
inline int padded(int n) {
  return n <= 0 ? 0 : (n + 7) & ~7;
}

inline int saturate16(int v) {
  return std::clamp(v, -32768, 32767);
}

}  // namespace

// Each pair sum is shifted before it is accumulated; pair sums and the total wrap in 32 bits, as the
// vector multiply-add does.
std::int32_t weighted_sum_scalar(const std::int16_t* x, const std::int16_t* w, int n) {
  const int end = padded(n);
  std::uint32_t total = 0;
  // In blocks of 8 lanes, a shape the compiler can turn into vector code of its own.
  for (int k = 0; k < end; k += 8) {
    std::uint32_t block = 0;
    for (int j = 0; j < 8; j += 2) {
      // The unsigned addition matters when all four factors are -32768: the two products add up to
      // 2^31, which wraps to -2^31 as in the vector instruction, where a signed addition would
      // overflow.
      const std::uint32_t pair = static_cast<std::uint32_t>(x[k + j] * w[k + j]) +
                                 static_cast<std::uint32_t>(x[k + j + 1] * w[k + j + 1]);
      // Shifting each pair on its own rounds each one down: two pair sums of 255 give 0 + 0, while
      // shifting their total of 510 would give 1. Moving the shift would break the match with the
      // vector kernels.
      block += static_cast<std::uint32_t>(static_cast<std::int32_t>(pair) >> 8);
    }
    total += block;
  }
  return static_cast<std::int32_t>(total);
}

void adjust_weights_scalar(const std::int16_t* x, std::int16_t* w, int n, int err) {
  const int end = padded(n);
  // Just the low 16 bits of err count. The largest error learn() can pass, 4096 * 7 = 28672, still
  // fits.
  const int e = static_cast<std::int16_t>(err);
  for (int k = 0; k < end; k += 8) {
    for (int j = k; j < k + 8; ++j) {
      // Adds x * err / 65536, rounded to nearest, to the weight. With x = 256 and err = 14336, a
      // is 512, b is 7340032 >> 16 = 112 and c is 113 >> 1 = 56. An input of 0 gives c = 0, so
      // zeroed padding lanes leave their weights unchanged.
      const int a = saturate16(2 * x[j]);
      const int b = (a * e) >> 16;
      const int c = saturate16(b + 1) >> 1;
      // Saturating holds a weight at its limit; wrapping would flip its sign.
      w[j] = static_cast<std::int16_t>(saturate16(w[j] + c));
    }
  }
}

#if !ZARVO_SCALAR
namespace {
inline std::int32_t horizontal_sum(__m128i v) {
  // Swapping the halves turns [a b c d] into [a+c b+d ...]; swapping neighbours next leaves the
  // full sum in lane 0, the lane that is returned.
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

std::int32_t weighted_sum_sse2(const std::int16_t* x, const std::int16_t* w, int n) {
  const int end = padded(n);
  __m128i total = _mm_setzero_si128();
  for (int k = 0; k < end; k += 8) {
    const __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
    // Four running totals replace the scalar form's single one. Addition that wraps in 32 bits
    // gives the same total in any order, as long as each pair is shifted before it is added.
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
    // mulhi keeps the upper 16 bits of each product, which is the scalar form's >> 16, and the
    // adds instructions saturate as saturate16 does.
    const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), e);
    const __m128i c = _mm_srai_epi16(_mm_adds_epi16(b, one), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
  }
}

bool avx2_available() {
  // kUseAvx2 calls this during static initialisation, so the processor data is set up here before
  // it is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The attribute permits AVX2 instructions in this function whatever the build targets, so it may
// run only where avx2_available() returned true.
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
  // end is a multiple of 8, so at most one 8-lane block remains: 24 entries take one step of 16
  // and one of 8. A 16-lane step here would read and write past the padded length.
  if (k < end) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    __m128i* wp = reinterpret_cast<__m128i*>(w + k);
    // e and one hold the same value in every lane, so their low halves serve as the 128-bit
    // constants.
    const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), _mm256_castsi256_si128(e));
    const __m128i c = _mm_srai_epi16(_mm_adds_epi16(b, _mm256_castsi256_si128(one)), 1);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
  }
}

namespace {

// The set count is a template parameter so that every set's accumulator or step stays in a register.
template <int S>
__attribute__((target("avx2"))) inline void weighted_sums_fixed(const std::int16_t* x,
                                                                const std::int16_t* const* w, int n,
                                                                std::int32_t* out) {
  const int end = padded(n);
  __m256i total[S];
#pragma GCC unroll 8
  for (int s = 0; s < S; ++s) total[s] = _mm256_setzero_si256();
  int k = 0;
  for (; k + 16 <= end; k += 16) {
    // One load of the inputs serves all S sets, where separate calls would walk through x once per
    // set.
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      const __m256i p = _mm256_madd_epi16(xv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[s] + k)));
      total[s] = _mm256_add_epi32(total[s], _mm256_srai_epi32(p, 8));
    }
  }
  // The sums wrap in 32 bits, so the order in which lanes are added does not matter.
  if (k < end) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      const __m128i p = _mm_madd_epi16(xv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[s] + k)));
      total[s] = _mm256_add_epi32(total[s], _mm256_castsi128_si256(_mm_srai_epi32(p, 8)));
    }
  }
  if constexpr (S == 6) {
    // Pairwise horizontal adds reduce four sets at once: [0 1 2 3] and [4 5 4 5].
    const __m256i a =
        _mm256_hadd_epi32(_mm256_hadd_epi32(total[0], total[1]), _mm256_hadd_epi32(total[2], total[3]));
    // h45 is then added to itself only to fill the register; the first two lanes of the result are
    // the ones used.
    const __m256i h45 = _mm256_hadd_epi32(total[4], total[5]);
    const __m256i b = _mm256_hadd_epi32(h45, h45);
    // hadd works inside each 128-bit half, so both halves of a hold partial sums of sets 0 to 3 in
    // the same order, and adding the halves completes all four.
    const __m128i lo = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i hi = _mm_add_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    // Writes just two values, so out needs no room beyond its six entries.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), hi);
  } else {
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total[s]), _mm256_extracti128_si256(total[s], 1));
      t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
      t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
      out[s] = _mm_cvtsi128_si32(t);
    }
  }
}

template <int S>
__attribute__((target("avx2"))) inline void adjust_sets_fixed(const std::int16_t* x, std::int16_t* const* w,
                                                              const int* err, int n) {
  const int end = padded(n);
  // Local copies: the stores below may alias anything the caller's arrays hold.
  std::int16_t* ws[S];
  __m256i e[S];
#pragma GCC unroll 8
  for (int s = 0; s < S; ++s) {
    ws[s] = w[s];
    e[s] = _mm256_set1_epi16(static_cast<std::int16_t>(err[s]));
  }
  const __m256i one = _mm256_set1_epi16(1);
  int k = 0;
  for (; k + 16 <= end; k += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
    // The doubled inputs do not depend on the set, so they are computed once per block; the error
    // and the weights are what differ between sets.
    const __m256i a = _mm256_adds_epi16(xv, xv);
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      __m256i* wp = reinterpret_cast<__m256i*>(ws[s] + k);
      const __m256i c = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(a, e[s]), one), 1);
      _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), c));
    }
  }
  if (k < end) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    const __m128i a = _mm_adds_epi16(xv, xv);
#pragma GCC unroll 8
    for (int s = 0; s < S; ++s) {
      __m128i* wp = reinterpret_cast<__m128i*>(ws[s] + k);
      const __m128i c = _mm_srai_epi16(
          _mm_adds_epi16(_mm_mulhi_epi16(a, _mm256_castsi256_si128(e[s])), _mm256_castsi256_si128(one)), 1);
      _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
    }
  }
}

}  // namespace

__attribute__((target("avx2"))) void weighted_sums_avx2(const std::int16_t* x, const std::int16_t* const* w,
                                                        int sets, int n, std::int32_t* out) {
  if (sets == 6) return weighted_sums_fixed<6>(x, w, n, out);  // the order model's six selectors
  // Other counts take one pass per set and give the same sums.
  for (int s = 0; s < sets; ++s) out[s] = weighted_sum_avx2(x, w[s], n);
}

__attribute__((target("avx2"))) void adjust_sets_avx2(const std::int16_t* x, std::int16_t* const* w,
                                                      const int* err, int sets, int n) {
  if (sets == 6) return adjust_sets_fixed<6>(x, w, err, n);
  for (int s = 0; s < sets; ++s) adjust_weights_avx2(x, w[s], n, err[s]);
}
#endif  // !ZARVO_SCALAR

}  // namespace kernels

#if ZARVO_SCALAR
std::int32_t weighted_sum(const std::int16_t* x, const std::int16_t* w, int n) {
  return kernels::weighted_sum_scalar(x, w, n);
}

void adjust_weights(const std::int16_t* x, std::int16_t* w, int n, int err) {
  kernels::adjust_weights_scalar(x, w, n, err);
}
#else
namespace {
// Set once during static initialisation. A call from an earlier initialiser would still see false
// and take the SSE2 path, which gives the same result.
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
#endif

namespace {

// logistic from -2048 to 2048, eight times per bit in blend; the ends stand for everything beyond, so a
// clamp replaces the range tests.
constexpr std::array<std::int16_t, 4097> logistic_points() {
  // Entry x + 2048 holds logistic(x): -2048 is at index 0, 0 at 2048 and 2048 at 4096, hence 4097
  // entries.
  std::array<std::int16_t, 4097> t{};
  for (int x = -2048; x <= 2048; ++x)
    t[static_cast<std::size_t>(x + 2048)] = static_cast<std::int16_t>(logistic(x));
  return t;
}
// constinit makes the build fail if the table cannot be computed at compile time, so it is ready
// before any static initialiser runs.
constinit const std::array<std::int16_t, 4097> kLogisticTable = logistic_points();

inline int logistic_lookup(int x) {
  return kLogisticTable[static_cast<std::size_t>(std::clamp(x, -2048, 2048) + 2048)];
}

// The second layer of the order model has eight inputs once padded: one 8-lane step, as the kernels take
// it, without a call.
#if ZARVO_SCALAR
inline std::int32_t weighted_sum8(const std::int16_t* x, const std::int16_t* w) {
  return kernels::weighted_sum_scalar(x, w, 8);
}

inline void adjust_weights8(const std::int16_t* x, std::int16_t* w, int err) {
  kernels::adjust_weights_scalar(x, w, 8, err);
}
#else
inline std::int32_t weighted_sum8(const std::int16_t* x, const std::int16_t* w) {
  const __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  __m128i t = _mm_srai_epi32(p, 8);
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(t);
}

inline void adjust_weights8(const std::int16_t* x, std::int16_t* w, int err) {
  const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  __m128i* wp = reinterpret_cast<__m128i*>(w);
  // These must stay the same steps as in the 8-lane kernels, because blend() picks this form or
  // adjust() by input count alone.
  const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), _mm_set1_epi16(static_cast<std::int16_t>(err)));
  const __m128i c = _mm_srai_epi16(_mm_adds_epi16(b, _mm_set1_epi16(1)), 1);
  _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), c));
}
#endif

bool use_avx2() {
#if ZARVO_SCALAR
  return false;
#else
  // Asks the processor directly, so a blender built during static initialisation does not depend
  // on kUseAvx2 being set already.
  return kernels::avx2_available();
#endif
}

}  // namespace

// The input limit is rounded up to a multiple of 8, so 448 stays 448 and 6 becomes 8; this gives
// the kernels whole blocks and is also the distance between weight sets. The product with sets is
// taken in 64 bits so that it cannot overflow an int.
LogisticBlender::LogisticBlender(MemoryTally& tally, int inputs, int sets, int selectors, int initial_weight)
    : input_limit_((inputs + 7) & ~7),
      set_count_(sets),
      selector_count_(selectors),
      avx2_(use_avx2()),
      weights_(tally, std::int64_t{input_limit_} * sets),
      chosen_(tally, selectors),
      set_probs_(tally, selectors),
      inputs_(tally, input_limit_) {
  std::fill(weights_.data(), weights_.data() + weights_.size(), static_cast<std::int16_t>(initial_weight));
  std::fill(set_probs_.data(), set_probs_.data() + set_probs_.size(), 2048);
  // The second layer has one input per selector and a single weight set. Its own selector count is
  // 1, so it creates no further layer and the recursion ends here.
  if (selectors > 1) next_layer_ = std::make_unique<LogisticBlender>(tally, selectors, 1, 1, 32767);
}

std::int32_t LogisticBlender::sum(const std::int16_t* w, int n) const {
#if ZARVO_SCALAR
  return kernels::weighted_sum_scalar(inputs_.data(), w, n);
#else
  return avx2_ ? kernels::weighted_sum_avx2(inputs_.data(), w, n)
               : kernels::weighted_sum_sse2(inputs_.data(), w, n);
#endif
}

void LogisticBlender::adjust(std::int16_t* w, int n, int err) {
#if ZARVO_SCALAR
  kernels::adjust_weights_scalar(inputs_.data(), w, n, err);
#else
  if (avx2_) {
    kernels::adjust_weights_avx2(inputs_.data(), w, n, err);
  } else {
    kernels::adjust_weights_sse2(inputs_.data(), w, n, err);
  }
#endif
}

// Must run before inputs are added for the new bit, since it trains on the inputs, their padded
// count and the set probabilities that the last blend() left behind. Before the first bit no set
// is chosen, so nothing is adjusted.
void LogisticBlender::learn(int bit) {
#if !ZARVO_SCALAR
  // chosen_sets_ has room for only the first kMaxFusedSets pointers, so a larger count goes
  // through the indices in chosen_ instead, as does a single set.
  if (avx2_ && chosen_count_ > 1 && chosen_count_ <= kernels::kMaxFusedSets) {
    int err[kernels::kMaxFusedSets];
    // The error is the gap between the bit on a 4096 scale and the set's own prediction, times 7:
    // a prediction of 2048 followed by a 1 gives 14336.
    for (int i = 0; i < chosen_count_; ++i) err[i] = (4096 * bit - set_probs_[i]) * 7;
    kernels::adjust_sets_avx2(inputs_.data(), chosen_sets_, err, chosen_count_, input_count_);
  } else
#endif
  {
    for (int i = 0; i < chosen_count_; ++i)
      adjust(set_data(chosen_[i]), input_count_, (4096 * bit - set_probs_[i]) * 7);
  }
  // Cleared only after the adjustment, which needs the counts. With cursor_ at 0, the next
  // choose_weights() starts at the first selector's range again.
  chosen_count_ = 0;
  cursor_ = 0;
  input_count_ = 0;
}

int LogisticBlender::blend(int bit) {
  LogisticBlender* layer = this;
  for (;;) {
    std::int16_t* const in = layer->inputs_.data();
    // Lanes past the count may still hold inputs of earlier bits, which would enter the sums and
    // train weights. With 429 inputs, block is 424, lanes 429 to 431 are cleared and the count
    // becomes 432, which learn() uses later.
    if (const int n = layer->input_count_; n & 7) {
      // Zero the unused lanes of the last 8-lane block, which input_limit lets lie wholly in the array.
      const int block = n & ~7;
#if ZARVO_SCALAR
      std::fill(in + n, in + block + 8, std::int16_t{0});
#else
      __m128i* const p = reinterpret_cast<__m128i*>(in + block);
      // Lane i stays where i is below the number of used lanes: with 5 used, the mask keeps lanes
      // 0 to 4 and clears 5 to 7.
      const __m128i used = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<std::int16_t>(n - block)),
                                           _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
      _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), used));
#endif
      layer->input_count_ = block + 8;
    }
    LogisticBlender* next = layer->next_layer_.get();
    if (next == nullptr) break;
    // The second layer's cursor_ does not select sets; it holds the prediction made for the bit
    // that is now known. This adjustment has to come before pass_on overwrites the inputs behind
    // that prediction. On the first call the layer's input count is 0, so no weight changes.
    const int next_err = ((4096 * bit - next->cursor_) * 3) / 2;
    if (next->input_count_ == 8) {
      adjust_weights8(next->inputs_.data(), next->set_data(0), next_err);
    } else {
      next->adjust(next->set_data(0), next->input_count_, next_err);
    }
    const int sets = layer->chosen_count_;
    // Locals: the stores below could otherwise alias the counts of both layers.
    std::int32_t* const probs = layer->set_probs_.data();
    std::int16_t* const next_in = next->inputs_.data();
    auto pass_on = [&](int i, std::int32_t d) {
      // d * 9 may pass 32 bits; it wraps as the format's 32-bit arithmetic does.
      const int y = static_cast<std::int32_t>(static_cast<std::uint32_t>(d) * 9u) >> 9;
      probs[i] = logistic_lookup(y);
      next_in[i] = static_cast<std::int16_t>(y);
    };
#if !ZARVO_SCALAR
    if (layer->avx2_ && sets <= kernels::kMaxFusedSets) {
      std::int32_t sums[kernels::kMaxFusedSets];
      kernels::weighted_sums_avx2(in, layer->chosen_sets_, sets, layer->input_count_, sums);
      for (int i = 0; i < sets; ++i) pass_on(i, sums[i]);
    } else
#endif
    {
      for (int i = 0; i < sets; ++i)
        pass_on(i, layer->sum(layer->set_data(layer->chosen_[i]), layer->input_count_));
    }
    // Six sets leave a count of 6, which the next round of the loop pads to 8; that is why the
    // 8-lane shortcuts apply to the second layer.
    next->input_count_ = sets;
    layer = next;
  }
  const std::int32_t d = layer->input_count_ == 8 ? weighted_sum8(layer->inputs_.data(), layer->set_data(0))
                                                  : layer->sum(layer->set_data(0), layer->input_count_);
  // The prediction kept for training is scaled slightly lower than the one returned: a sum of
  // 65536 stores logistic(120) but returns logistic(128). The next blend() takes its error from
  // the stored value.
  layer->cursor_ = logistic_lookup(static_cast<std::int32_t>(static_cast<std::uint32_t>(d) * 15u) >> 13);
  return logistic_lookup(d >> 9);
}

}  // namespace zarvo
