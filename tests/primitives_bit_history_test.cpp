#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "primitives/bit_history.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {
namespace {

TEST(BitHistoryTable, StructureOfTheTable) {
  for (int s = 253; s < 256; ++s) {
    const BitHistoryRow& r = kBitHistoryTable[s];
    EXPECT_EQ(r.on0 | r.on1 | r.zeros | r.ones, 0) << s;
  }
  int largest_next = 0, largest_count = 0;
  for (int s = 0; s < 253; ++s) {
    const BitHistoryRow& r = kBitHistoryTable[s];
    largest_next = std::max({largest_next, int{r.on0}, int{r.on1}});
    largest_count = std::max({largest_count, int{r.zeros}, int{r.ones}});
    // A bit always shows in the successor's counts; a run of one kind grows by one, up to 41.
    const BitHistoryRow& n0 = kBitHistoryTable[r.on0];
    const BitHistoryRow& n1 = kBitHistoryTable[r.on1];
    EXPECT_GE(n0.zeros, 1) << s;
    EXPECT_GE(n1.ones, 1) << s;
    if (r.ones == 0) {
      EXPECT_EQ(n0.zeros, std::min(r.zeros + 1, 41)) << s;
      EXPECT_EQ(n0.ones, 0) << s;
    }
    if (r.zeros == 0) {
      EXPECT_EQ(n1.ones, std::min(r.ones + 1, 41)) << s;
      EXPECT_EQ(n1.zeros, 0) << s;
    }
    // From 204 up, the state four below has one count less on the side of the bit just seen.
    for (int bit = 0; bit < 2; ++bit) {
      const int n = bit ? r.on1 : r.on0;
      if (n < 204) continue;
      const BitHistoryRow& hi = kBitHistoryTable[n];
      const BitHistoryRow& lo = kBitHistoryTable[n - 4];
      EXPECT_EQ(lo.zeros, hi.zeros - (bit == 0)) << s << " " << bit;
      EXPECT_EQ(lo.ones, hi.ones - (bit == 1)) << s << " " << bit;
    }
  }
  EXPECT_EQ(largest_next, 252);
  EXPECT_EQ(largest_count, 41);
  // A few rows in full, from the start, the middle and the self-looping top.
  const int rows[][5] = {{0, 1, 2, 0, 0},        {72, 44, 59, 5, 3},     {146, 108, 151, 1, 14},
                         {203, 128, 207, 1, 28}, {249, 249, 135, 41, 0}, {251, 80, 251, 1, 40}};
  for (auto& r : rows) {
    const BitHistoryRow& t = kBitHistoryTable[r[0]];
    EXPECT_EQ((std::array<int, 4>{t.on0, t.on1, t.zeros, t.ones}),
              (std::array<int, 4>{r[1], r[2], r[3], r[4]}))
        << r[0];
  }
}

TEST(BitHistoryTable, NextStateSteps) {
  LaggedRandom random;
  EXPECT_EQ(next_state(0, 0, random), 1);
  EXPECT_EQ(next_state(0, 1, random), 2);
  // Low successors draw nothing from the generator.
  LaggedRandom fresh;
  EXPECT_EQ(random.next(), fresh.next());
}

TEST(BitHistoryTable, HighStatesAreReachedByChance) {
  // 200 -> 204 keeps with chance 1/2 (one draw each), otherwise falls back to 200.
  LaggedRandom random, mirror;
  int kept = 0;
  const int trials = 20000;
  for (int i = 0; i < trials; ++i) {
    const int n = next_state(200, 1, random);
    ASSERT_TRUE(n == 204 || n == 200);
    const bool expect_keep = (mirror.next() << 31) == 0;
    EXPECT_EQ(n == 204, expect_keep);
    kept += n == 204;
  }
  EXPECT_NEAR(kept, trials / 2, trials / 20);
  // 248 -> 252 keeps with chance 1/128; 252 loops onto itself with the same chance.
  int kept_top = 0;
  for (int i = 0; i < 64000; ++i) kept_top += next_state(252, 1, random) == 252;
  EXPECT_NEAR(kept_top, 500, 120);
}

TEST(HistoryProbMap, StartValuesAndLearning) {
  HistoryProbMap map;
  EXPECT_EQ(map.entries[0], 32768);
  EXPECT_EQ(map.entries[1], 504);
  EXPECT_EQ(map.entries[2], 65031);
  EXPECT_EQ(map.last_state, 0);

  ModelState s;  // shift 7, goal 0
  // The first advance teaches entry 0 (the initial last state), then reads the asked state.
  EXPECT_EQ(map.advance(2, s), 65031 >> 4);
  EXPECT_EQ(map.entries[0], 32768 - 256);
  s.map_goal = s.map_target;  // a 1 bit
  EXPECT_EQ(map.advance(0, s), (32768 - 256) >> 4);
  EXPECT_EQ(map.entries[2], 65031 + ((65662 - 65031) >> 7));

  // Saturation: 65535 stays under goal 65662, 1 drops to 0 under goal 0; negative steps floor.
  map.entries[5] = 65535;
  map.last_state = 5;
  map.advance(0, s);
  EXPECT_EQ(map.entries[5], 65535);
  s.map_goal = 0;
  map.entries[5] = 1;
  map.last_state = 5;
  map.advance(0, s);
  EXPECT_EQ(map.entries[5], 0);
  // Rate shift 9 with its own target.
  s.map_rate_shift = 9;
  s.map_goal = 66046;
  map.entries[6] = 65535;
  map.last_state = 6;
  map.advance(0, s);
  EXPECT_EQ(map.entries[6], 65535);
}

}  // namespace
}  // namespace zarvo
