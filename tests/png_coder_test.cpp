// The PNG model's encoder and decoder agree on every payload, whether it holds an image the model
// follows as pixels or bytes of no such shape (a header that does not agree with its scan lines).
#include "coding/png_coder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli_support.hpp"
#include "tests/png_fixtures.hpp"

namespace zarvo::testing {
namespace {

void put_varint(std::string& out, std::uint64_t v) {
  for (; v >= 128; v >>= 7) out += static_cast<char>((v & 127) | 128);
  out += static_cast<char>(v);
}

// A PNG entry's payload as the re-creation filter lays it out, around the given scan lines.
std::string payload(const PngShape& s, const std::string& lines, std::uint64_t width, std::uint64_t height) {
  std::string p = "\x01\x08\x89PNG\r\n\x1a\n";
  p += std::string("\x03\x01\x89\x00\x78\xda", 6);
  put_varint(p, width);
  put_varint(p, height);
  p += {static_cast<char>(s.depth), static_cast<char>(s.colour), static_cast<char>(s.interlace), 1};
  put_varint(p, lines.size() + 6);
  put_varint(p, lines.size());
  p += lines;
  p += "\x04\x01\x02\x03\x04";
  p += std::string("\x01\x0c\0\0\0\0IEND\xae\x42\x60\x82\0", 15);
  return p;
}

TEST(PngCoder, EncoderAndDecoderAgreeOnImagesAndOnWhatIsNone) {
  const PngShape rgba{.width = 33, .height = 20, .colour = 6};
  const PngShape palette{.width = 50, .colour = 3};
  const PngShape grey{.depth = 16, .colour = 0};
  const std::string cut = payload(rgba, png_scan_lines(rgba), 33, 20);
  // A header and a length that agree on one row of 2^31 RGBA pixels, followed by a few bytes only.
  std::string huge_row = std::string("\x01\x08\x89PNG\r\n\x1a\n\x03\x01\x89\x00\x78\xda", 16);
  put_varint(huge_row, std::uint64_t{1} << 31);
  huge_row += std::string("\x01\x08\x06\x00\x01\x64", 6);
  put_varint(huge_row, (std::uint64_t{1} << 33) + 1);
  huge_row += pseudo_random_bytes(300, 5);
  const struct {
    const char* what;
    std::string payload;
    std::int64_t pixels;  // bytes the model codes as pixels
  } cases[] = {
      {"RGBA, every filter", payload(rgba, png_scan_lines(rgba), 33, 20), 33 * 4 * 20},
      {"palette indices", payload(palette, png_scan_lines(palette), 50, 16), 50 * 16},
      {"16-bit grey", payload(grey, png_scan_lines(grey), 24, 16), 48 * 16},
      {"a header claiming a huge image", payload(rgba, png_scan_lines(rgba), 1u << 31, 1u << 31), 0},
      {"a header one row off", payload(rgba, png_scan_lines(rgba), 33, 21), 0},
      {"a row of 8 GB, its scan lines claimed past the payload", huge_row, 0},
      {"a payload cut in the scan lines", cut.substr(0, cut.size() / 2), 0},
      {"random bytes", pseudo_random_bytes(5000, 4), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(c.payload.data());
    std::string coded;
    const PngCodingStats stats = encode_png_block(raw, c.payload.size(), coded);
    EXPECT_EQ(stats.pixel_bytes, c.pixels);
    const auto* in = reinterpret_cast<const std::uint8_t*>(coded.data());
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(decode_png_block(in, coded.size(), c.payload.size(), back));
    EXPECT_TRUE(std::string(back.begin(), back.end()) == c.payload);
  }
}

}  // namespace
}  // namespace zarvo::testing
