// The whole predictor behind the real coder at the levels without text models.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "coding/bit_coder.hpp"
#include "coding/engine.hpp"

namespace zarvo {
namespace {

// Text with marked bytes and separators, a long run (past the match cap), an exact repeat far back,
// every byte value, and noise.
std::string mixed_data() {
  std::string s;
  std::uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  const char* words[] = {"alpha", "beta", "M.", "(gamma)", "R!", "O ", "\t", "\n", "   ", "delta."};
  for (int i = 0; i < 3000; ++i) s += words[(next() >> 16) % 10];
  const std::string block = s.substr(1000, 5000);
  s += std::string(3000, 'z');
  for (int i = 0; i < 4000; ++i) s += static_cast<char>(next() >> 24);
  s += block;  // the match model finds this again
  for (int i = 0; i < 512; ++i) s += static_cast<char>(i & 255);
  return s;
}

std::string encode(int level, const std::string& data) {
  Engine engine(level);
  MemorySink out;
  BitCoder coder(engine, out);
  for (const char c : data) coder.encode_byte(static_cast<unsigned char>(c));
  coder.flush();
  return std::string(out.bytes());
}

std::string decode(int level, const std::string& archive, std::size_t size) {
  Engine engine(level);
  MemorySource coded(archive);
  std::string out;
  BitCoder coder(engine, coded);
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(coder.decode_byte());
  return out;
}

TEST(EngineRoundTrip, LevelsOneToThree) {
  const std::string data = mixed_data();
  for (int level = 1; level <= 3; ++level) {
    const std::string archive = encode(level, data);
    // The run, the repeat and the text compress to under 2500 bytes; the 4000 bytes of noise do not.
    EXPECT_LT(archive.size(), 6500u) << level;
    EXPECT_EQ(encode(level, data), archive) << level;  // a fresh engine codes the same
    EXPECT_TRUE(decode(level, archive, data.size()) == data) << level;
  }
}

}  // namespace
}  // namespace zarvo
