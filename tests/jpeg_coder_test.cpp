#include "coding/jpeg_coder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.hpp"
#include "tests/jpeg_fixtures.hpp"

namespace zarvo {
namespace {

std::string fixture(const std::string& name) {
  return jpeg_fixture(name);
}

struct RoundTrip {
  JpegCodingStats packed, unpacked;
  std::string coded, back;
};

RoundTrip round_trip(const std::string& bytes) {
  RoundTrip r;
  MemorySource in(bytes);
  MemorySink coded;
  r.packed = encode_jpeg(in, coded);
  r.coded = std::string(coded.bytes());
  MemorySource coded_in(r.coded);
  MemorySink back;
  r.unpacked = decode_jpeg(coded_in, back, r.packed.bytes);
  r.back = std::string(back.bytes());
  return r;
}

// Whatever the bytes, they come back; JPEGs the parser follows shrink, the rest are not made much larger.
TEST(JpegCoder, EveryInputComesBack) {
  const std::string baseline = fixture("baseline_420.jpg");
  std::string damaged = baseline;
  for (std::size_t i = 400; i < 420; ++i) damaged[i] = static_cast<char>(damaged[i] * 7 + 1);
  struct Case {
    const char* what;
    std::string bytes;
    bool followed;
    double at_most;  // coded size over input size
  };
  const Case cases[] = {
      {"baseline 4:2:0", baseline, true, 0.9},
      {"baseline with restart markers", fixture("restart_444.jpg"), true, 0.8},
      {"grayscale, width not a multiple of 8", fixture("gray_odd.jpg"), true, 0.95},
      {"progressive 4:2:0", fixture("progressive_420.jpg"), true, 0.85},
      {"progressive with refinement scans", fixture("small_444_progressive.jpg"), true, 0.8},
      {"truncated in its scan", baseline.substr(0, baseline.size() / 2), false, 1.0},
      {"damaged scan data", damaged, true, 1.0},
      {"bytes after the end of the image", baseline + std::string(300, 'z'), true, 0.9},
      {"not a JPEG", std::string(2000, 'a') + "plain text and more text", false, 0.5},
      {"empty", "", false, 10.0},
  };
  for (const Case& c : cases) {
    const RoundTrip r = round_trip(c.bytes);
    EXPECT_TRUE(r.back == c.bytes) << c.what;
    EXPECT_EQ(r.packed.followed_to_end, c.followed) << c.what;
    EXPECT_EQ(r.unpacked.followed_to_end, c.followed) << c.what;
    EXPECT_EQ(r.unpacked.blocks, r.packed.blocks) << c.what;
    EXPECT_LE(static_cast<double>(r.coded.size()), c.at_most * static_cast<double>(c.bytes.size()) + 4)
        << c.what;
  }
}

// An encoder gives the model the bits ahead of coding them; the decoder cannot. The predictions must be
// the same whatever the distance, up to the most the model holds.
TEST(JpegCoder, ModelPredictsAlikeWithBitsGivenAhead) {
  for (const char* name : {"small_444_progressive.jpg", "restart_444.jpg"}) {
    const std::string bytes = fixture(name);
    std::vector<int> bits;
    for (const char c : bytes)
      for (int i = 7; i >= 0; --i) bits.push_back((static_cast<unsigned char>(c) >> i) & 1);
    const std::size_t n = bits.size();
    for (const std::size_t ahead : {std::size_t{1}, std::size_t{9}, std::size_t{JpegModel::kPlaces - 2}}) {
      MemoryTally tally;
      auto in_step = std::make_unique<JpegModel>(tally, std::int64_t{1} << 20);
      auto early = std::make_unique<JpegModel>(tally, std::int64_t{1} << 20);
      for (std::size_t i = 0; i < ahead && i < n; ++i) early->look_ahead(bits[i]);
      std::size_t same = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i + ahead < n) early->look_ahead(bits[i + ahead]);
        in_step->update(bits[i]);
        early->update(bits[i]);
        if (in_step->p() != early->p()) break;
        ++same;
      }
      EXPECT_EQ(same, n) << name << ", " << ahead << " bits ahead";
      EXPECT_EQ(early->parser().blocks_decoded(), in_step->parser().blocks_decoded()) << name;
    }
  }
}

// The decoder reads the encoder's stream up to its last byte and no further.
TEST(JpegCoder, DecoderUsesTheWholeStream) {
  const RoundTrip r = round_trip(fixture("restart_444.jpg"));
  EXPECT_EQ(r.packed.coded, static_cast<std::int64_t>(r.coded.size()));
  EXPECT_LE(r.unpacked.coded, r.packed.coded);
  EXPECT_GE(r.unpacked.coded, r.packed.coded - 4);
}

}  // namespace
}  // namespace zarvo
