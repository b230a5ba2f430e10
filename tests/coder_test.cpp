/*
 * Round-trip tests for the arithmetic coder, first on its own and then joined to the engine's
 * models, with memory sinks and sources in place of files. A scripted predictor hands encoder and
 * decoder the same probabilities, so those tests depend on no model. The engine tests cover the
 * byte permutation, the level 0 bypass and the errors raised when an archive ends early or cannot
 * be written. Decoding works only if it meets the same probabilities in the same order as
 * encoding, so a decoding pass starts from a rewound script or an equal engine state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "base/errors.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {
namespace {

// Hands the coder a fixed sequence of probabilities, one per coded bit.
struct ScriptedPredictor {
  // Both fields point at data the test owns, so the read position lives outside the coder and can
  // be rewound between passes.
  const std::vector<int>* script;
  std::size_t* next;
  int operator()(int, int) const { return (*script)[(*next)++]; }
};

using ScriptedCoder = ArithmeticCoder<ScriptedPredictor>;

// Encodes bits[i] with probability[i] (the first one is the coder's 2048), decodes them back.
void expect_round_trip(const std::vector<int>& bits, std::vector<int> probabilities) {
  // The coder fetches the next probability after each bit, so n bits use up script entries 0 to n
  // - 1. The added 2048 answers the fetch after the last bit; without it that fetch would run off
  // the end of the script.
  probabilities.push_back(2048);
  std::vector<int> script(probabilities.begin() + 1, probabilities.end());
  ASSERT_EQ(probabilities[0], 2048);
  MemorySink file;
  std::size_t next = 0;
  ScriptedCoder encoder(ScriptedPredictor{&script, &next}, 4, file, "t");
  for (int bit : bits) encoder.code_bit(bit);
  encoder.flush();
  // Without this rewind the decoder would continue where the encoder stopped, past the end of the
  // script.
  next = 0;
  MemorySource coded(file.bytes());
  ScriptedCoder decoder(ScriptedPredictor{&script, &next}, 4, coded, "t");
  for (std::size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(decoder.code_bit(0), bits[i]) << "bit " << i;
  // Four bytes at construction, one per shifted byte, against the shifted bytes and the flush byte.
  EXPECT_EQ(decoder.reads_past_end(), 3);
}

TEST(BitCoder, RoundTripsAnyBitsUnderAnyProbabilities) {
  std::mt19937 random(1);
  const int n = 100000;
  struct Case {
    const char* name;
    std::function<int(int)> probability;  // by bit index
    std::function<int(int, int)> bit;     // by index and probability
  };
  // bit(i, p) receives the probability already set for bit i, while probability(i) supplies the
  // one for bit i + 1. The second case uses this to contradict each extreme: 0 is followed by a 1
  // bit and 4095 by a 0 bit.
  const Case cases[] = {
      {"uniform", [&](int) { return static_cast<int>(random() % 4096); },
       [&](int, int) { return int(random() & 1); }},
      {"extremes against the bits", [&](int i) { return i % 3 == 0 ? 0 : 4095; },
       [&](int, int p) { return p == 0 ? 1 : 0; }},
      {"extremes with the bits", [&](int i) { return i % 2 ? 0 : 4095; },
       [&](int, int p) { return p == 4095; }},
      {"extremes, random bits", [&](int) { return random() & 1 ? 0 : 4095; },
       [&](int, int) { return int(random() & 1); }},
      {"halves", [&](int i) { return 2047 + i % 2; }, [&](int i, int) { return i % 5 == 0; }},
      {"well predicted", [&](int) { return 4000; }, [&](int, int) { return random() % 100 != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> probabilities{2048}, bits;
    for (int i = 0; i < n; ++i) {
      bits.push_back(c.bit(i, probabilities.back()));
      probabilities.push_back(c.probability(i));
    }
    // The loop leaves n + 1 probabilities, the last one for a bit that is never coded.
    probabilities.pop_back();
    expect_round_trip(bits, probabilities);
  }
}

TEST(BitCoder, FreshEncoderFlushesOneZeroByte) {
  Engine engine;
  MemorySink file;
  BitCoder coder(engine, file);
  coder.flush();
  EXPECT_EQ(file.bytes(), std::string(1, '\0'));
}

TEST(BitCoder, BytesThroughTheEngineArePermutedForTheModels) {
  // Holds all 22 bytes that permute_byte moves. X and ` come last so that their swapped forms are
  // still in the history bytes checked after encoding.
  const std::string text = "{|}~PQRS:;<=>?JKLMNO ordinary text X`";
  MemorySink file;
  // Coding a byte advances the engine it runs on, so the decoder needs its own engine, built the
  // same way.
  Engine encoding(4), decoding(4);
  BitCoder encoder(encoding, file);
  for (unsigned char c : text) encoder.encode_byte(c);
  encoder.encode_byte(-1);  // the end of a short training text codes as 255
  encoder.flush();
  EXPECT_EQ(encoding.core.state.position, text.size() + 1);
  EXPECT_EQ(encoding.core.state.byte2, 88);  // the coded forms of '`' and 'X'
  EXPECT_EQ(encoding.core.state.byte3, 96);
  EXPECT_EQ(encoding.core.state.byte1, 255);

  MemorySource coded(file.bytes());
  BitCoder decoder(decoding, coded);
  std::string back;
  for (std::size_t i = 0; i < text.size(); ++i) back.push_back(static_cast<char>(decoder.decode_byte()));
  EXPECT_EQ(back, text);
  EXPECT_EQ(decoder.decode_byte(), 255);
  EXPECT_EQ(decoding.core.state.position, encoding.core.state.position);
}

TEST(BitCoder, LevelZeroPassesBytesThroughAndStopsAtTheEnd) {
  Engine engine;
  engine.core.state.level = 0;
  MemorySink file;
  BitCoder encoder(engine, file);
  // permute_byte would turn 123 and 88 into 80 and 96, so 7b 58 in the output shows that level 0
  // skips the permutation.
  for (int c : {123, 88, 0, 255, -1}) encoder.encode_byte(c);
  EXPECT_EQ(file.bytes(), std::string("\x7b\x58\x00\xff\xff", 5));
  EXPECT_EQ(engine.core.state.position, 0u);  // no model runs at level 0

  MemorySource coded(file.bytes());
  BitCoder decoder(engine, coded, "arc");
  for (int c : {123, 88, 0, 255, 255}) EXPECT_EQ(decoder.decode_byte(), c);
  try {
    decoder.decode_byte();
    FAIL() << "read past the end of a level 0 archive";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Archive arc is truncated");
  }
}

TEST(BitCoder, DecoderNeedingMoreThanThreeMissingBytesReportsTruncation) {
  std::vector<int> script(1000, 2048);
  // The position is not rewound between the two coders; the entries are all equal, so it does not
  // matter where the second one starts.
  std::size_t next = 0;
  {
    MemorySource empty("");
    EXPECT_THROW(ScriptedCoder(ScriptedPredictor{&script, &next}, 1, empty, "a"), FatalError);
  }
  MemorySource one("\x5a");
  ScriptedCoder decoder(ScriptedPredictor{&script, &next}, 1, one, "a");
  // Construction reads four bytes and the source has one, which leaves three missing, the most the
  // decoder accepts.
  EXPECT_EQ(decoder.reads_past_end(), 3);
  // Even odds shift out one byte per eight bits, so the eighth bit needs a fourth missing byte.
  for (int i = 0; i < 7; ++i) decoder.code_bit(0);
  EXPECT_THROW(decoder.code_bit(0), FatalError);
}

TEST(BitCoder, WriteFailureNamesTheArchive) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Engine engine;
  // At level 0 no model runs, so the loop can push a megabyte quickly, enough to get past stdio
  // buffering and reach the device.
  engine.core.state.level = 0;
  try {
    FileSink sink(full, "arc");
    BitCoder coder(engine, sink, "arc");
    for (int i = 0; i < 1 << 20; ++i) coder.encode_byte(i & 255);
    // ADD_FAILURE does not return from the test as FAIL would, so the file is still closed below.
    ADD_FAILURE() << "writes to a full device went unnoticed";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "arc: No space left on device");
  }
  std::fclose(full);
}

TEST(PermuteByte, SwapsElevenPairsAndIsItsOwnInverse) {
  const int pairs[][2] = {{123, 80}, {124, 81}, {125, 82}, {126, 83}, {58, 74}, {59, 75},
                          {60, 76},  {61, 77},  {62, 78},  {63, 79},  {88, 96}};
  int moved = 0;
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(permute_byte(permute_byte(c)), c) << c;
    if (permute_byte(c) != c) ++moved;
  }
  // Eleven pairs moved both ways make 22, so together with the loop below this proves that no
  // other byte changes.
  EXPECT_EQ(moved, 22);
  for (const auto& p : pairs) {
    EXPECT_EQ(permute_byte(p[0]), p[1]);
    EXPECT_EQ(permute_byte(p[1]), p[0]);
  }
  EXPECT_EQ(permute_byte(65), 65);
  EXPECT_EQ(permute_byte(-1), -1);
}

}  // namespace
}  // namespace zarvo
