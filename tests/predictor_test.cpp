/*
 * Pins the integer behaviour of the miss history and of the refining helpers built around it.
 * record() turns a prediction and the bit that came into one new bit each for miss and doubt,
 * score() condenses miss and its running count into a value from 0 to 9, and final_probability()
 * picks its mixing weights from the miss bits. Literal cases sit on the threshold edges, and
 * seeded or exhaustive loops check the rules between them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "coding/bit_predictor.hpp"
#include "coding/engine.hpp"
#include "models/order_model.hpp"

namespace zarvo {
namespace {

// The value compared is the probability given to the other bit: p when 0 came, 4095 - p when 1
// came. From 1820 up it is a miss, from 848 up a doubt. So 2275 with bit 1 leaves 1820, a miss,
// while 2276 leaves 1819, only a doubt.
TEST(MissHistories, ThresholdsOnTheBitThatDidNotCome) {
  struct Case {
    int probability, bit;
    std::uint32_t miss, doubt;
  };
  const Case cases[] = {
      {2048, 0, 1, 1}, {2048, 1, 1, 1},  // even odds miss on either bit
      {1820, 0, 1, 1}, {1819, 0, 0, 1}, {848, 0, 0, 1}, {847, 0, 0, 0},  {2275, 1, 1, 1}, {2276, 1, 0, 1},
      {3247, 1, 0, 1}, {3248, 1, 0, 0}, {0, 0, 0, 0},   {4095, 1, 0, 0}, {4095, 0, 1, 1}, {0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    MissHistories h;
    h.record(c.probability, c.bit);
    EXPECT_EQ(h.miss, c.miss) << c.probability << " " << c.bit;
    EXPECT_EQ(h.doubt, c.doubt) << c.probability << " " << c.bit;
    EXPECT_EQ(h.miss_count, static_cast<int>(c.miss));
  }
}

TEST(MissHistories, CountFollowsTheLowEightBits) {
  std::mt19937 rng(7);
  MissHistories h;
  for (int i = 0; i < 2000; ++i) {
    h.record(static_cast<int>(rng() % 4096), static_cast<int>(rng() & 1));
    ASSERT_EQ(h.miss_count, std::popcount(h.miss & 0xFF)) << i;
  }
  for (int i = 0; i < 8; ++i) h.record(0, 0);  // eight good predictions
  EXPECT_EQ(h.miss_count, 0);
}

TEST(MissHistories, ScoreWeighsRecentMissesAndIsCapped) {
  const std::uint32_t cases[][2] = {
      {0x00, 0},  // (0 + 1) / 2
      {0x01, 5},  // newest bit: count 1, +1, +8
      {0x02, 4},  // W2[1] via bits 1..2
      {0x08, 4},  // W2[1] via bits 3..4
      {0x20, 3},  // W1[1] via bits 5..6
      {0x60, 5},  // W1[3]
      {0x06, 7},  // W2[3] + 2 + 1
      {0xFF, 9},  // 24 capped to 9
      {0x7E, 9},  // (12 + 7 + 12 + 6 + 1) / 2 = 19
      {0x80, 1},  // bit 7 counts but has no weight
  };
  for (const auto& c : cases) {
    MissHistories h;
    h.miss = c[0];
    // score() uses the stored count as well as the bits, so a history set by hand needs a matching
    // count.
    h.miss_count = std::popcount(c[0] & 0xFF);
    EXPECT_EQ(h.score(), static_cast<int>(c[1])) << c[0];
  }
}

TEST(Refining, RateShiftSwitchesAfterItsPositions) {
  // Each limit still belongs to the smaller shift: 14680064 gives 7, 14680065 gives 8.
  const std::uint32_t cases[][2] = {{0, 6},        {3670016, 6},  {3670017, 7},
                                    {14680064, 7}, {14680065, 8}, {0xFFFFFFFF, 8}};
  for (const auto& c : cases) EXPECT_EQ(refining::rate_shift(c[0]), static_cast<int>(c[1])) << c[0];
}

TEST(Refining, FinalWeightsDependOnRecentMissesAndSumTo32) {
  // One refined probability at 4095, the others 0: each weight w shows as (w * 4095 + 16) >> 5.
  struct Case {
    std::uint32_t miss;
    int p3, p4, p5, p6, expected;
  };
  // Only the low eight miss bits choose the weights. With one of them set, p3 to p6 weigh 6, 1,
  // 11, 14; with none set, as for 0x100 or 0xFF00, they weigh 4, 5, 12, 11. For example 6 * 4095 +
  // 16 = 24586, and >> 5 gives 768.
  const Case cases[] = {
      {0x01, 0, 4095, 0, 0, 128},  {0x80, 0, 0, 4095, 0, 1408},   {0x10, 4095, 0, 0, 0, 768},
      {0xFF, 0, 0, 0, 4095, 1792}, {0x100, 0, 4095, 0, 0, 640},   {0x00, 0, 0, 4095, 0, 1536},
      {0x00, 4095, 0, 0, 0, 512},  {0xFF00, 0, 0, 0, 4095, 1408},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refining::final_probability(c.miss, c.p3, c.p4, c.p5, c.p6), c.expected) << c.miss;
  // Four equal inputs must come back unchanged, (32 * p + 16) >> 5 = p, which fails for large p if
  // either weight set stops adding up to 32.
  for (int p = 0; p < 4096; ++p) {
    ASSERT_EQ(refining::final_probability(1, p, p, p, p), p);
    ASSERT_EQ(refining::final_probability(0, p, p, p, p), p);
  }
}

TEST(Refining, ContextIndicesAreFixedAndStayInTheirTables) {
  EXPECT_EQ(refining::context2(0, 1), 18605u);
  EXPECT_EQ(refining::context2(0xFFFFFFFF, 255), 2527u);
  EXPECT_EQ(refining::context2(0x5A5, 77), 30108u);
  EXPECT_EQ(refining::context3(0, 1), 9596u);
  EXPECT_EQ(refining::context3(0xFFFFFFFF, 255), 25291u);
  EXPECT_EQ(refining::context3(0x12345678, 77), 7605u);
  EXPECT_EQ(refining::context4(0, 0, 1), 2u);
  EXPECT_EQ(refining::context4(255, 0xFFFFFFFF, 255), 75774u);
  EXPECT_EQ(refining::context4(0x41, 0x12345641, 77), 38623u);
  EXPECT_EQ(refining::context5(0, 1), 46603u);
  EXPECT_EQ(refining::context5(0xFFFFFFFF, 255), 51543u);
  EXPECT_EQ(refining::context5(0x12345678, 77), 55203u);
  EXPECT_EQ(refining::context6(0, 0, 1), 33653u);
  EXPECT_EQ(refining::context6(0xFFFFFFFF, 9, 255), 32854u);
  EXPECT_EQ(refining::context6(0x12345678, 5, 77), 64631u);

  std::mt19937 rng(3);
  for (int i = 0; i < 100000; ++i) {
    // partial runs from 1 to 255 and is never 0, and s covers the 0 to 9 that score() can return.
    // b1 is drawn apart from w, so the context4 bound is also tested where b1 differs from the low
    // byte of w.
    const std::uint32_t w = rng(), partial = 1 + rng() % 255, b1 = rng() & 255, s = rng() % 10;
    ASSERT_LT(refining::context2(w, partial), 32768u);
    ASSERT_LT(refining::context3(w, partial), 32768u);
    ASSERT_LT(refining::context4(b1, w, partial), 131072u);
    ASSERT_LT(refining::context5(w, partial), 65536u);
    ASSERT_LT(refining::context6(w, s, partial), 65536u);
  }
}

}  // namespace
}  // namespace zarvo
