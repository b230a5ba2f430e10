#include "models/jpeg_parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/jpeg_fixtures.hpp"

namespace zarvo {
namespace {

std::string fixture(const std::string& name) {
  return jpeg_fixture(name);
}

// Offset of the first marker with this code (its 0xFF), found by walking the segments before the scan.
std::size_t marker_at(const std::string& b, int code) {
  std::size_t i = 2;
  while (i + 4 <= b.size() && static_cast<unsigned char>(b[i + 1]) != code)
    i += 2 + ((static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]));
  return i;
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
  // The whole image is kept, in the tally: 96 x 64 at 4:2:0 is 96 luma and 2 x 24 chroma blocks.
  EXPECT_EQ(p420.coefficient_bytes(), (96 + 2 * 24) * 64 * 2);
  EXPECT_GE(t2.peak, p420.coefficient_bytes() + 65536);
}

// What the parser does not follow it leaves for the rest of the entry, from where it stops.
TEST(JpegParser, GivesUpOnWhatItDoesNotFollow) {
  struct Case {
    const char* what;
    const char* file;
    int marker;
    std::size_t offset;  // from the marker's 0xFF
    char value;
  };
  const Case cases[] = {
      {"arithmetic coding", "baseline_420.jpg", 0xC0, 1, '\xC9'},
      {"lossless", "baseline_420.jpg", 0xC0, 1, '\xC3'},
      {"12-bit samples", "baseline_420.jpg", 0xC0, 4, 12},
      {"a Huffman table never defined", "baseline_420.jpg", 0xDA, 6, '\x33'},
      {"a scan before the frame", "baseline_420.jpg", 0xC0, 1, '\xEE'},
      {"a progressive image over the memory cap", "progressive_420.jpg", 0xC2, 5, '\xFF'},
  };
  for (const Case& c : cases) {
    std::string b = fixture(c.file);
    const std::size_t at = marker_at(b, c.marker) + c.offset;
    b[at] = c.value;
    if (c.marker == 0xC2) b[at + 1] = b[at + 2] = b[at + 3] = '\xFF';  // 65535 x 65535
    MemoryTally tally;
    JpegParser p(tally);
    feed(p, b);
    EXPECT_TRUE(p.gave_up()) << c.what;
    EXPECT_EQ(p.scans(), 0) << c.what;
    EXPECT_EQ(p.cursor().field, JpegField::off) << c.what;
    EXPECT_LT(tally.peak, 1 << 20) << c.what;
  }
  for (const char* text : {"", "x", "\xFF", "\xFF\xD8\x00", "plain text, not a picture"}) {
    MemoryTally tally;
    JpegParser p(tally);
    feed(p, text);
    EXPECT_FALSE(p.reached_end());
    EXPECT_EQ(p.gave_up(), std::string(text).size() > 2 || std::string(text) == "x") << text;
  }
}

// A sequential frame keeps two MCU rows whatever its height; the cap is for progressive ones.
TEST(JpegParser, SequentialFramesKeepTwoMcuRows) {
  std::string b = fixture("baseline_420.jpg");
  const std::size_t sof = marker_at(b, 0xC0);
  b[sof + 5] = b[sof + 6] = b[sof + 7] = b[sof + 8] = '\xFF';
  MemoryTally tally;
  JpegParser p(tally);
  feed(p, b);
  EXPECT_FALSE(p.gave_up());
  EXPECT_EQ(p.scans(), 1);
  EXPECT_EQ(p.coefficient_bytes(), (4096 * 2 * 4 + 2 * 4096 * 2) * 64 * 2);
}

// Damage inside a restart interval costs that interval alone: the next marker puts the parser back in step.
TEST(JpegParser, RestartMarkersBringItBackInStep) {
  const std::string intact = fixture("restart_444.jpg");
  std::string damaged = intact;
  const std::size_t sos = marker_at(damaged, 0xDA);
  const std::size_t data =
      sos + 2 +
      ((static_cast<unsigned char>(damaged[sos + 2]) << 8) | static_cast<unsigned char>(damaged[sos + 3]));
  damaged.replace(data + 1, 6, "\xFF\x00\xFF\x00\xFF\x00", 6);  // 24 ones: no code of the tables
  MemoryTally tally;
  JpegParser a(tally), b(tally);
  feed(a, intact);
  feed(b, damaged);
  EXPECT_TRUE(b.reached_end());
  EXPECT_EQ(b.losses(), 1);
  EXPECT_LT(b.blocks_decoded(), a.blocks_decoded());
  int differ = 0;
  for (int c = 0; c < 3; ++c)
    for (int bx = 0; bx < 6; ++bx)
      for (int k = 0; k < 64; ++k) differ += a.coefficient(c, bx, 1, k) != b.coefficient(c, bx, 1, k);
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace zarvo
