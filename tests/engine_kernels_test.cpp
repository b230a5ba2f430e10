// The fused kernels that serve all chosen weight sets in one pass must equal the scalar definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "primitives/blender.hpp"

namespace zarvo {
namespace {

// Each trial runs the AVX2 kernels once over all sets and the scalar kernels once per set, on the
// same inputs, and demands identical results. The seed is fixed, so a trial number in a failure
// message identifies a repeatable case.
TEST(FusedKernels, EqualScalarPerSet) {
#if ZARVO_SCALAR
  GTEST_SKIP() << "a scalar build has no vector kernels";
#else
  if (!kernels::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 gen(777);
  // Values at the ends of the 16-bit range, around half of it and around zero. Two products of
  // -32768 by -32768 already add up to 2^31, one more than a signed 32-bit sum can hold.
  const int extremes[] = {-32768, -32767, -16385, -16384, 16383, 16384, 32767, 0, 1, -1};
  auto draw = [&](int mode) -> std::int16_t {
    if (mode == 0) return static_cast<std::int16_t>(gen());
    if (mode == 1) return static_cast<std::int16_t>(extremes[gen() % std::size(extremes)]);
    return static_cast<std::int16_t>(static_cast<int>(gen() % 2001) - 1000);
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int sets = trial % 4 == 0 ? 1 + static_cast<int>(gen() % kernels::kMaxFusedSets) : 6;
    // The first 60 trials walk through the lengths 1 to 60, so every remainder modulo a vector
    // width turns up; later ones draw from 1 to 460.
    const int n = trial < 60 ? trial % 60 + 1 : static_cast<int>(gen() % 460) + 1;
    // For n = 13 this gives 16 + 8 = 24 values per set.
    const int stride = ((n + 7) & ~7) + 8;  // the sets lie side by side, with a margin that must stay
    const int mode = trial % 3;
    std::vector<std::int16_t> x(stride), w(stride * sets);
    for (auto& v : x) v = draw(mode);
    for (auto& v : w) v = draw(trial % 2 ? 1 : mode);
    std::vector<int> err(sets);
    for (auto& e : err)
      e = trial % 5 ? static_cast<int>(gen() % 65536) - 32768 : (gen() % 2 ? 28672 : -28665);

    // Each side adjusts its own copy, while w keeps the original weights that both sums read.
    std::vector<std::int16_t> fused = w, scalar = w;
    std::vector<const std::int16_t*> rows(sets);
    std::vector<std::int16_t*> fused_rows(sets);
    for (int s = 0; s < sets; ++s) {
      rows[s] = w.data() + s * stride;
      fused_rows[s] = fused.data() + s * stride;
    }
    std::vector<std::int32_t> sums(sets);
    kernels::weighted_sums_avx2(x.data(), rows.data(), sets, n, sums.data());
    for (int s = 0; s < sets; ++s)
      ASSERT_EQ(sums[s], kernels::weighted_sum_scalar(x.data(), rows[s], n)) << trial << " set " << s;

    kernels::adjust_sets_avx2(x.data(), fused_rows.data(), err.data(), sets, n);
    for (int s = 0; s < sets; ++s)
      kernels::adjust_weights_scalar(x.data(), scalar.data() + s * stride, n, err[s]);
    // Compares the whole buffers, margins included, so a stray write between sets fails too.
    ASSERT_EQ(fused, scalar) << trial;
  }
#endif
}

}  // namespace
}  // namespace zarvo
