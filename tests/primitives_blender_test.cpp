/*
 * Checks the blender from its arithmetic kernels up to two full layers. The scalar kernels are
 * pinned by literal cases first, then serve as the reference that the SSE2, AVX2 and unsuffixed
 * forms must match exactly. The LogisticBlender tests follow the order a caller keeps for each
 * bit: learn() with the previous bit, add_input(), one choose_weights() per selector, then
 * blend(). With several selectors, each chosen set yields one input of a second layer, which makes
 * the final probability; with one selector there is no second layer.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "primitives/blender.hpp"
#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

using kernels::adjust_weights_scalar;
using kernels::weighted_sum_scalar;

TEST(BlenderKernels, ScalarFormsShiftEachPairRoundAndSaturate) {
  alignas(16) std::int16_t x[8] = {1, 1};
  alignas(16) std::int16_t w[8] = {128, 128};
  // The pair sum is 1 * 128 + 1 * 128 = 256, and 256 >> 8 = 1. Below, the same products in
  // separate pairs give 128 >> 8 = 0 twice.
  EXPECT_EQ(weighted_sum_scalar(x, w, 2), 1);
  alignas(16) std::int16_t x2[8] = {1, 0, 1, 0};
  alignas(16) std::int16_t w2[8] = {128, 0, 128, 0};
  EXPECT_EQ(weighted_sum_scalar(x2, w2, 4), 0);  // each pair is shifted before the sum
  // A pair of four -32768s overflows the 32-bit pair sum and wraps like the vector multiply-add.
  alignas(16) std::int16_t x3[8] = {-32768, -32768};
  alignas(16) std::int16_t w3[8] = {-32768, -32768};
  // Although n is 1, the whole pair counts: 2^30 + 2^30 wraps to -2^31, and >> 8 gives -8388608.
  // One product alone would give 4194304.
  EXPECT_EQ(weighted_sum_scalar(x3, w3, 1), -8388608);

  struct Case {
    int x, w, err, expect;
  } cases[] = {
      {16384, 0, 32767, 8192},      // 2x saturates to 32767 (wrapping would give -8192)
      {-16385, 0, 32767, -8192},    // 2x saturates to -32768
      {1000, 32767, 20000, 32767},  // weight stuck at the top
      {1000, -32768, -20000, -32768},
      {100, 0, 28672, 44},    // (200 * 28672) >> 16 = 87, rounded half up to 44
      {-100, 0, 28672, -44},  // -88 >> 1
      {1, 0, 28672, 0},
      {100, 5, 65536 + 28672, 49},  // only the low 16 bits of err count
      {100, 0, 40000, -39},         // 40000 is -25536 as 16 bits
  };
  // Each step is the saturated 2x times the low 16 bits of err, >> 16, then plus 1 and >> 1, added
  // to the weight with saturation. For x = 16384 this is (32767 * 32767) >> 16 = 16383, then 16384
  // >> 1 = 8192.
  for (const Case& c : cases) {
    alignas(16) std::int16_t xs[8] = {static_cast<std::int16_t>(c.x)};
    alignas(16) std::int16_t ws[8] = {static_cast<std::int16_t>(c.w), 7};
    adjust_weights_scalar(xs, ws, 1, c.err);
    EXPECT_EQ(ws[0], c.expect) << c.x << " " << c.w << " " << c.err;
    EXPECT_EQ(ws[1], 7);  // zero inputs leave their weights
  }
}

// The vector forms must equal the scalar definition bit for bit, saturations included.
TEST(BlenderKernels, VectorFormsEqualScalar) {
#if ZARVO_SCALAR
  GTEST_SKIP() << "a scalar build has no vector forms";
#else
  using kernels::adjust_weights_avx2;
  using kernels::adjust_weights_sse2;
  using kernels::weighted_sum_avx2;
  using kernels::weighted_sum_sse2;
  std::mt19937 gen(12345);
  const bool avx2 = kernels::avx2_available();
  // The values around 16384 straddle the point where doubling saturates: 16383 and -16384 still
  // fit when doubled, 16384 and -16385 do not.
  const int extremes[] = {-32768, -32767, -16385, -16384, 16383, 16384, 32766, 32767, 0, 1, -1};
  auto draw = [&](int mode) -> std::int16_t {
    if (mode == 0) return static_cast<std::int16_t>(gen());
    if (mode == 1) return static_cast<std::int16_t>(extremes[gen() % std::size(extremes)]);
    return static_cast<std::int16_t>(static_cast<int>(gen() % 2001) - 1000);
  };
  // The last two do not fit in 16 bits and must act as their low halves, -1 and -31072.
  const int errs[] = {-32768, 32767, 28672, -28665, 6144, -6143, 1, -1, 0, 65535, 100000};
  for (int trial = 0; trial < 600; ++trial) {
    // The first 40 trials cover each length from 1 to 40 once, so all remainders modulo 8 and 16
    // occur; later ones go up to 480.
    const int n = trial < 40 ? trial % 40 + 1 : static_cast<int>(gen() % 480) + 1;
    const int padded = (n + 7) & ~7;
    const int mode = trial % 3;
    alignas(16) std::vector<std::int16_t> x(padded + 16), w(padded + 16);
    // Elements between n and the next multiple of 8 get random values too, not zeros, so the forms
    // must also agree on how they treat that tail. The 16 elements after it stay zero as a guard
    // area.
    for (int k = 0; k < padded; ++k) {
      x[k] = draw(mode);
      w[k] = draw(trial % 2 ? 1 : mode);
    }
    const std::int32_t s = weighted_sum_scalar(x.data(), w.data(), n);
    ASSERT_EQ(weighted_sum_sse2(x.data(), w.data(), n), s) << trial;
    if (avx2) {
      ASSERT_EQ(weighted_sum_avx2(x.data(), w.data(), n), s) << trial;
    }
    ASSERT_EQ(weighted_sum(x.data(), w.data(), n), s);

    // Every fourth trial walks through errs in turn, the others draw from the full signed 16-bit
    // range.
    const int err = trial % 4 ? static_cast<int>(gen() % 65536) - 32768 : errs[trial / 4 % std::size(errs)];
    // Each form trains its own copy, so all start from the same weights, and w itself stays
    // unchanged for the guard check at the end.
    std::vector<std::int16_t> ws = w, wv = w, wa = w, wd = w;
    adjust_weights_scalar(x.data(), ws.data(), n, err);
    adjust_weights_sse2(x.data(), wv.data(), n, err);
    ASSERT_EQ(wv, ws) << trial;
    if (avx2) {
      adjust_weights_avx2(x.data(), wa.data(), n, err);
      ASSERT_EQ(wa, ws) << trial;
    }
    adjust_weights(x.data(), wd.data(), n, err);
    ASSERT_EQ(wd, ws);
    // Nothing past n rounded up to 8 is touched.
    for (int k = padded; k < padded + 16; ++k) ASSERT_EQ(ws[k], w[k]);
  }
  // The skip comes last so that the SSE2 comparisons have already run.
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor: only the SSE2 form was compared";
#endif
}

TEST(LogisticBlender, LayoutAndTally) {
  MemoryTally tally;
  LogisticBlender b(tally, 448, 11008, 6, 512);
  EXPECT_EQ(b.input_limit(), 448);
  ASSERT_NE(b.next_layer(), nullptr);
  EXPECT_EQ(b.next_layer()->input_limit(), 8);
  EXPECT_EQ(b.next_layer()->next_layer(), nullptr);
  EXPECT_EQ(b.weight_set(11007)[447], 512);
  EXPECT_EQ(b.next_layer()->weight_set(0)[7], 32767);
  // Per layer: 16-bit weights plus 16 bytes, two 4-byte entries per selector, and 16-bit inputs
  // plus 16 bytes. The second layer has one set of 8 weights, its 6 inputs being rounded up to 8.
  const std::int64_t first = (2 * 448 * 11008 + 16) + 4 * 6 + 4 * 6 + (2 * 448 + 16);
  const std::int64_t second = (2 * 8 + 16) + 4 + 4 + (2 * 8 + 16);
  EXPECT_EQ(tally.current, first + second);

  MemoryTally t2;
  LogisticBlender single(t2, 3, 2, 1, 100);
  EXPECT_EQ(single.input_limit(), 8);
  EXPECT_EQ(single.next_layer(), nullptr);
}

TEST(LogisticBlender, ZeroInputsGiveEvenOdds) {
  MemoryTally tally;
  LogisticBlender b(tally, 20, 12, 6, 512);
  b.learn(0);
  for (int i = 0; i < 13; ++i) b.add_input(0);
  // Each call picks a set inside its own group, and the second argument moves the start on for the
  // next call. Six groups of 2 use up the 12 sets and select 0, 3, 4, 7, 8 and 11.
  for (int k = 0; k < 6; ++k) b.choose_weights(k % 2, 2);
  EXPECT_EQ(b.blend(0), 2047);
  EXPECT_EQ(b.input_count(), 16);  // padded to a multiple of 8
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.set_prob(i), 2047);
  LogisticBlender* x = b.next_layer();
  EXPECT_EQ(x->input_count(), 8);
  EXPECT_EQ(x->inputs()[6], 0);
  EXPECT_EQ(x->inputs()[7], 0);
}

TEST(LogisticBlender, SingleSelectorBlendsSetZero) {
  MemoryTally tally;
  LogisticBlender b(tally, 1, 1, 1, 512);
  b.learn(0);
  b.add_input(1024);  // d = 1024 * 512 >> 8 = 2048
  b.choose_weights(0, 1);
  // The returned probability and the cursor scale the same sum differently: 2048 >> 9 = 4, but
  // (2048 * 15) >> 13 = 3.
  EXPECT_EQ(b.blend(0), logistic(2048 >> 9));
  EXPECT_EQ(b.cursor(), logistic((2048 * 15) >> 13));
}

// Two bits through both layers, checked against values worked out by hand from the rules: first-layer
// training with factor 7 against each set's own probability, second-layer training with factor 3/2 against
// its remembered probability (truncating: -3443 * 3 / 2 = -5164), inputs kept to 16 bits.
TEST(LogisticBlender, TwoBitsThroughBothLayers) {
  MemoryTally tally;
  LogisticBlender b(tally, 3, 4, 2, 512);
  LogisticBlender* x = b.next_layer();
  auto feed = [&] {
    b.add_input(64);
    b.add_input(6117);
    b.add_input(20000);
  };
  // No inputs or sets are chosen yet, so this call leaves the weights at 512; sets 0 and 2 still
  // show that below.
  b.learn(0);
  feed();
  b.choose_weights(1, 2);
  b.choose_weights(1, 2);  // sets 1 and 3
  EXPECT_EQ(b.blend(0), 3500);
  EXPECT_EQ(b.set_prob(0), 3984);
  EXPECT_EQ(b.set_prob(1), 3984);
  EXPECT_EQ(x->cursor(), 3443);
  EXPECT_EQ(x->inputs()[0], 920);
  EXPECT_EQ(x->inputs()[1], 920);

  b.learn(0);
  // The error is -3984 * 7 = -27888. For input 64, (128 * -27888) >> 16 = -55, rounded to -27, so
  // 512 becomes 485. Input 20000 doubles to a saturated 32767 and steps by -6972. The padding
  // inputs are 0, so the last five weights stay.
  const std::vector<int> trained = {485, -2091, -6460, 512, 512, 512, 512, 512};
  const std::vector<int> untouched(8, 512);
  for (int k = 0; k < 4; ++k) {
    std::vector<int> ws(b.weight_set(k), b.weight_set(k) + 8);
    EXPECT_EQ(ws, k % 2 ? trained : untouched) << k;
  }
  feed();
  b.choose_weights(0, 2);
  b.choose_weights(1, 2);  // sets 0 and 3
  EXPECT_EQ(b.blend(0), 0);
  EXPECT_EQ(b.set_prob(0), 3984);
  EXPECT_EQ(b.set_prob(1), 0);
  // Set 3 now sums to -49843 - 504688 = -554531, and 9/512 of that, floored, is -9748. The second
  // layer gets this scaled sum itself, far below the logit of any 12-bit probability.
  EXPECT_EQ(x->inputs()[1], -9748);
  // Input 920 with error -5164 gives (1840 * -5164) >> 16 = -145, rounded to -72, and 32767 - 72 =
  // 32695. Weight 2 had a zero input and keeps 32767.
  EXPECT_EQ(x->weight_set(0)[0], 32695);
  EXPECT_EQ(x->weight_set(0)[1], 32695);
  EXPECT_EQ(x->weight_set(0)[2], 32767);
  EXPECT_EQ(x->cursor(), 0);
}

}  // namespace
}  // namespace zarvo
