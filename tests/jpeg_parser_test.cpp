#include "models/jpeg_parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zarvo {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tests/fixtures/jpeg/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void feed(JpegParser& p, const std::string& bytes) {
  for (unsigned char c : bytes)
    for (int i = 7; i >= 0; --i) p.update((c >> i) & 1);
}

// Every sequential fixture is followed to its end, each block of the frame decoded once.
TEST(JpegParser, FollowsSequentialFilesToTheEnd) {
  for (const char* name : {"baseline_420.jpg", "restart_444.jpg", "small_444.jpg", "gray_odd.jpg"}) {
    MemoryTally tally;
    JpegParser p(tally);
    feed(p, fixture(name));
    EXPECT_TRUE(p.reached_end()) << name;
    EXPECT_FALSE(p.gave_up()) << name;
    EXPECT_EQ(p.losses(), 0) << name;
    EXPECT_EQ(p.scans(), 1) << name;
    EXPECT_EQ(p.blocks_decoded(), p.frame_blocks()) << name;
    EXPECT_EQ(p.cursor().field, JpegField::off);
  }
}

// The progressive form of a file (same coefficients, ten scans with refinements) ends with exactly the
// coefficients of the sequential one.
TEST(JpegParser, ProgressiveScansBuildTheSameCoefficients) {
  MemoryTally tally;
  JpegParser seq(tally), prog(tally);
  feed(seq, fixture("small_444.jpg"));
  feed(prog, fixture("small_444_progressive.jpg"));
  ASSERT_TRUE(prog.reached_end());
  EXPECT_TRUE(prog.progressive());
  EXPECT_EQ(prog.losses(), 0);
  EXPECT_GT(prog.scans(), 5);
  int nonzero = 0, differ = 0;
  for (int c = 0; c < 3; ++c)
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 6; ++bx)
        for (int k = 0; k < 64; ++k) {
          nonzero += seq.coefficient(c, bx, by, k) != 0;
          differ += seq.coefficient(c, bx, by, k) != prog.coefficient(c, bx, by, k);
        }
  EXPECT_GT(nonzero, 100);
  EXPECT_EQ(differ, 0);
  MemoryTally t2;
  JpegParser p420(t2);
  feed(p420, fixture("progressive_420.jpg"));
  EXPECT_TRUE(p420.reached_end());
  EXPECT_EQ(p420.losses(), 0);
}

}  // namespace
}  // namespace zarvo
