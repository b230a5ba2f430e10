#include "coding/jpeg_coder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.hpp"
#include "base/errors.hpp"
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

// The last block row of a component of a sequential file (its frame header read here).
int last_block_row(const std::string& file, int component) {
  std::size_t i = 2;
  while (static_cast<unsigned char>(file[i + 1]) != 0xC0)
    i += 2 + ((static_cast<unsigned char>(file[i + 2]) << 8) | static_cast<unsigned char>(file[i + 3]));
  const auto at = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(file[i + k])); };
  const int height = at(5) << 8 | at(6), components = at(9);
  int most_v = 1;
  for (int c = 0; c < components; ++c) most_v = std::max(most_v, at(11 + 3 * c) & 15);
  if (components == 1) return (height + 7) / 8 - 1;
  const int mcu_rows = (height + 8 * most_v - 1) / (8 * most_v);
  return mcu_rows * (at(11 + 3 * component) & 15) - 1;
}

// A photo cut into pieces: each piece's parser takes up the scan where the file's own is at that point, so
// it follows the rest to the end with no loss and ends with the same coefficients; each piece codes and
// decodes alone.
TEST(JpegPieces, EachPieceTakesUpTheScanAndComesBackAlone) {
  struct Case {
    const char* name;
    int pieces;  // asked for: the file over this many is the piece size
  };
  for (const Case& c : {Case{"baseline_420.jpg", 4}, Case{"restart_444.jpg", 2}, Case{"gray_odd.jpg", 3},
                        Case{"small_444.jpg", 2}}) {
    const std::string file = fixture(c.name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::vector<JpegPieceStart> starts =
        plan_jpeg_pieces(data, file.size(), static_cast<std::int64_t>(file.size()) / c.pieces);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.pieces - 1)) << c.name;
    MemoryTally tally;
    JpegParser whole(tally);
    for (const unsigned char b : file)
      for (int i = 7; i >= 0; --i) whole.update((b >> i) & 1);
    std::size_t before = 0;
    for (std::size_t p = 0; p <= starts.size(); ++p) {
      const std::size_t from = p == 0 ? 0 : starts[p - 1].at,
                        to = p < starts.size() ? starts[p].at : file.size();
      ASSERT_LT(before, to) << c.name;
      before = to;
      std::string coded;
      std::vector<std::uint8_t> back;
      if (p == 0) {
        encode_jpeg_block(data, to, coded);
        EXPECT_TRUE(
            decode_jpeg_block(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size(), to, back));
        continue;
      }
      const JpegResume& r = starts[p - 1].resume;
      encode_jpeg_piece(data + from, to - from, r, coded);
      ASSERT_TRUE(decode_jpeg_piece(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size(),
                                    to - from, back))
          << c.name << " piece " << p;
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data + from) && back.size() == to - from)
          << c.name << " piece " << p;
      // The state is the file's own: followed from here to the end as the whole file is.
      JpegParser resumed(tally);
      ASSERT_TRUE(resumed.resume(r)) << c.name;
      for (std::size_t i = from; i < file.size(); ++i)
        for (int b = 7; b >= 0; --b) resumed.update((static_cast<unsigned char>(file[i]) >> b) & 1);
      EXPECT_TRUE(resumed.reached_end() && !resumed.gave_up()) << c.name << " piece " << p;
      EXPECT_EQ(resumed.losses(), 0) << c.name << " piece " << p;
      for (int comp = 0; comp < whole.component_count(); ++comp)
        for (int k = 0; k < 64; ++k)
          ASSERT_EQ(resumed.coefficient(comp, 0, last_block_row(file, comp), k),
                    whole.coefficient(comp, 0, last_block_row(file, comp), k))
              << c.name << " piece " << p << " component " << comp << " k " << k;
    }
  }
  // Nothing to cut: under two pieces, progressive, not a JPEG, cut short before its scan.
  const std::string baseline = fixture("baseline_420.jpg");
  for (const std::string& bytes :
       {baseline, fixture("progressive_420.jpg"), std::string(5000, 'x'), baseline.substr(0, 300)}) {
    EXPECT_TRUE(plan_jpeg_pieces(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 bytes == baseline ? static_cast<std::int64_t>(bytes.size()) / 2 + 1 : 100)
                    .empty());
  }
}

// A piece's state comes from the archive: what the parser would not have reached is refused, by the
// encoder and the decoder alike, and a piece cut inside its state does not decode.
TEST(JpegPieces, AStateTheParserCannotReachIsRefused) {
  const std::string file = fixture("baseline_420.jpg"), progressive = fixture("progressive_420.jpg");
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::vector<JpegPieceStart> starts = plan_jpeg_pieces(data, file.size(), 400);
  ASSERT_FALSE(starts.empty());
  const JpegResume good = starts[0].resume;
  const auto changed = [&](auto change) {
    JpegResume r = good;
    change(r);
    return r;
  };
  std::vector<std::uint8_t> progressive_tables(progressive.begin(), progressive.end());
  struct Case {
    const char* what;
    JpegResume resume;
  };
  const Case cases[] = {
      {"tables that stop before the scan",
       changed([](JpegResume& r) { r.tables.resize(r.tables.size() - 3); })},
      {"tables that go on past the scan's start", changed([](JpegResume& r) { r.tables.push_back(0x12); })},
      {"a progressive file's", changed([&](JpegResume& r) { r.tables = progressive_tables; })},
      {"an MCU past the scan", changed([](JpegResume& r) { r.mcu = 1 << 30; })},
      {"no MCU left in the interval", changed([](JpegResume& r) { r.interval_left = 0; })},
      {"a whole byte to skip", changed([](JpegResume& r) { r.skip_bits = 8; })},
      {"a DC prediction no decoding leaves", changed([](JpegResume& r) { r.dc_pred[1] = 40000; })},
  };
  MemoryTally tally;
  for (const Case& c : cases) {
    JpegParser parser(tally);
    EXPECT_FALSE(parser.resume(c.resume)) << c.what;
    std::string coded;
    EXPECT_THROW(encode_jpeg_piece(data + starts[0].at, 50, c.resume, coded), FatalError) << c.what;
  }
  JpegParser twice(tally);
  twice.update(1);
  EXPECT_FALSE(twice.resume(good)) << "after a bit";

  std::string coded;
  encode_jpeg_piece(data + starts[0].at, 50, good, coded);
  std::vector<std::uint8_t> back;
  for (const std::size_t keep :
       {std::size_t{0}, std::size_t{1}, good.tables.size() / 2, good.tables.size() + 2})
    EXPECT_FALSE(decode_jpeg_piece(reinterpret_cast<const std::uint8_t*>(coded.data()), keep, 50, back))
        << keep;
}

}  // namespace
}  // namespace zarvo
