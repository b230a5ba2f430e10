#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "primitives/numeric.hpp"
#include "primitives/refiner.hpp"

namespace zarvo {
namespace {

TEST(ProbabilityRefiner, FreshCurveIsTheIdentity) {
  MemoryTally tally;
  ProbabilityRefiner r(tally, 5);
  EXPECT_EQ(tally.current, 5 * 33 * 2);
  EXPECT_EQ(r.bin(0), 0);
  EXPECT_EQ(r.bin(16), 32752);
  EXPECT_EQ(r.bin(32), 65520);
  EXPECT_EQ(r.bin(4 * 33 + 1), 32);
  for (int c : {0, 4}) EXPECT_EQ(r.refine(0, c), 2047);
  int worst = 0;
  for (int p = 0; p < 4096; ++p) worst = std::max(worst, std::abs(r.refine(logit(p), 3) - p));
  EXPECT_LE(worst, 3);
}

TEST(ProbabilityRefiner, BinsAtTheEndsOfTheLogitAxis) {
  MemoryTally tally;
  ProbabilityRefiner r(tally, 3);
  // t = -2047: bins 0 and 1 with weight 1; t = 2047: bins 31 and 32 with weight 127.
  EXPECT_EQ(r.refine(-2047, 2), (r.bin(66) * 127 + r.bin(67) * 1) >> 11);
  EXPECT_EQ(r.bin_index(), 66);
  EXPECT_EQ(r.refine(2047, 2), (r.bin(97) * 1 + r.bin(98) * 127) >> 11);
  EXPECT_EQ(r.bin_index(), 97);
  EXPECT_EQ(r.refine(-1, 0), (r.bin(15) * 1 + r.bin(16) * 127) >> 11);  // -1 & 127 = 127
  EXPECT_EQ(r.bin_index(), 15);
}

TEST(ProbabilityRefiner, UpdatesMoveBothBinsAndSaturate) {
  MemoryTally tally;
  ProbabilityRefiner r(tally, 2);
  // Right after creation the bins of the initial index (0 and 1 of context 0) learn.
  r.update_bins(1, 7);
  EXPECT_EQ(r.bin(0), (65534 + 128) >> 7);
  EXPECT_EQ(r.bin(1), 32 + ((65662 - 32) >> 7));
  EXPECT_EQ(r.bin(2), 48);

  r.set_bin(33 + 20, 65535);
  r.set_bin(33 + 21, 1);
  r.refine(20 * 128 - 2048 + 5, 1);
  ASSERT_EQ(r.bin_index(), 33 + 20);
  r.update_bins(1, 7);
  EXPECT_EQ(r.bin(33 + 20), 65535);
  EXPECT_EQ(r.bin(33 + 21), 1 + ((65662 - 1) >> 7));
  r.set_bin(33 + 21, 1);
  r.update_bins(0, 7);
  EXPECT_EQ(r.bin(33 + 21), 0);  // the flooring shift takes 1 to 0
  EXPECT_EQ(r.bin(33 + 20), 65535 - 512);
  // The largest shift in use has its own target: 65535 still holds.
  r.set_bin(33 + 20, 65535);
  r.update_bins(1, 8);
  EXPECT_EQ(r.bin(33 + 20), 65535);
}

}  // namespace
}  // namespace zarvo
