/*
 * Pins exact values of the integer math helpers, the byte accounting of tracked arrays and the
 * state that Core keeps while bits are recorded. The math tests compare fixed tables, so a change
 * of rounding shows up at once. The ModelState tests set state.bit and then call record_bit, which
 * updates the byte history and the class histories once a byte is complete.
 */
#include "primitives/numeric.hpp"

#include <gtest/gtest.h>

#include "base/memory.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {
namespace {

TEST(Numeric, LogisticIsCentredAndSaturatesPast2047) {
  EXPECT_EQ(logistic(0), 2047);
  EXPECT_EQ(logistic(-1), 2043);
  EXPECT_EQ(logistic(2047), 4094);
  EXPECT_EQ(logistic(-2047), 1);
  EXPECT_EQ(logistic(2048), 4095);
  EXPECT_EQ(logistic(-2048), 0);
}

TEST(Numeric, LogitInvertsLogistic) {
  const int cases[][2] = {{0, -2047}, {1, -2047},   {2, -1984},  {2047, 0},
                          {2048, 1},  {4094, 1984}, {4095, 2047}};
  for (auto& c : cases) EXPECT_EQ(logit(c[0]), c[1]) << c[0];
  // The loop stops at 4094 because the round trip fails at 4095: logit gives 2047 there, and
  // logistic(2047) is only 4094.
  for (int p = 1; p <= 4094; ++p) {
    EXPECT_LE(logit(p - 1), logit(p));
    EXPECT_GE(logistic(logit(p)), p);
  }
}

// Results are cut down, not rounded: 16 * log2(1000) is about 159.45 and gives 159, while 65535
// stays at 255. Zero is accepted and gives 0.
TEST(Numeric, Log16ApproximatesSixteenTimesLog2) {
  const int cases[][2] = {{0, 0},  {1, 0},   {2, 16},    {3, 25},    {4, 32},     {5, 37},
                          {8, 48}, {16, 64}, {100, 106}, {256, 128}, {1000, 159}, {65535, 255}};
  for (auto& c : cases) EXPECT_EQ(log16(c[0]), c[1]) << c[0];
}

TEST(Numeric, LaggedRandomSeedAndFirstOutput) {
  LaggedRandom r;
  EXPECT_EQ(r.word(2), 2451732073u);
  EXPECT_EQ(r.next(), 2423102128u);
}

TEST(MemoryTally, AlignedArraysAreCountedAndAligned) {
  MemoryTally tally;
  {
    TrackedArray<std::uint8_t> empty(tally, 0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(tally.current, 0);
    TrackedArray<std::uint8_t, 64> a(tally, 1000);
    // The tally includes room for alignment: 1000 bytes plus 64. The second array adds 2 * 983 +
    // 16 = 1982, for a peak of 3046, which outlives both arrays.
    EXPECT_EQ(tally.current, 1064);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
    a[999] = 1;
    TrackedArray<std::int16_t, 16> b(tally, 983);
    EXPECT_EQ(tally.current, 1064 + 2 * 983 + 16);
  }
  EXPECT_EQ(tally.current, 0);
  EXPECT_EQ(tally.peak, 1064 + 2 * 983 + 16);
}

// Builds with ZARVO_ASSERTS (debug, sanitizers) stop at a broken invariant and name it; an index past a
// table's end is one that a mapped table would not show otherwise.
TEST(Invariants, IndexPastATableEndAbortsWithThePlace) {
#if !ZARVO_ASSERTS
  GTEST_SKIP() << "ZARVO_ASSERTS is off in this build";
#else
  MemoryTally tally;
  TrackedArray<int> a(tally, 4);
  a[3] = 1;
  EXPECT_DEATH(a[4] = 1, "internal error: .* broken at .*memory.hpp");
#endif
}

TEST(MemoryTally, ImpossibleSizeRaisesOutOfMemory) {
  MemoryTally tally;
  TrackedArray<std::uint64_t> a;
  // 2^60 elements of 8 bytes make 2^63 bytes, one more than a signed 64-bit size can hold.
  EXPECT_THROW(a.create(tally, std::int64_t{1} << 60), OutOfMemory);
}

TEST(ModelState, MarkedBytesAndClassHistories) {
  Core core;
  core.history.resize(core.tally, 0);
  auto put = [&](int c) {
    for (int i = 7; i >= 0; --i) {
      core.state.bit = (c >> i) & 1;
      core.record_bit();
    }
  };
  put(10);
  put(65);
  put(46);
  EXPECT_EQ(core.state.partial, 1);
  EXPECT_EQ(core.state.bit_position, 0);
  EXPECT_EQ(core.state.byte1, 46);
  // The 46 also takes the place of the 65 before it here, while history keeps the true byte.
  EXPECT_EQ(core.state.byte2, 46);
  EXPECT_EQ(core.state.byte3, 10);
  EXPECT_EQ(core.state.last4_marked & 0xFFFFFF, (65u << 16) | (46u << 8) | 46u);
  EXPECT_EQ(core.state.position, 3u);
  EXPECT_EQ(core.history.at(1), 65);

  put(65);
  put(33);  // marked, but keeps byte2 and class_history as for an ordinary byte
  EXPECT_EQ(core.state.byte2, 65);
  EXPECT_EQ(core.state.class_history & 15, (2u << 2) | 3u);
  put(12);
  put(200);  // after 12 the second class history gets class 2 whatever the byte
  EXPECT_EQ(core.state.class_history2 & 3, 2u);
  EXPECT_EQ(core.state.class_history & 3, 1u);
}

TEST(ModelState, RateSwitchRetargetsTheBitThatCompletesIt) {
  Core core;
  core.history.resize(core.tally, 0);
  // One bit short of position 524288, where the rate changes. The goal was set from the old
  // target, so record_bit itself must replace it.
  core.state.position = 524287;
  core.state.partial = 255;
  core.state.bit_position = 7;
  core.state.bit = 1;
  core.state.map_goal = core.state.map_target;
  core.record_bit();
  EXPECT_EQ(core.state.map_rate_shift, 8);
  EXPECT_EQ(core.state.map_goal, 65790);
  EXPECT_EQ(core.history.at(524287), 255);
}

}  // namespace
}  // namespace zarvo
