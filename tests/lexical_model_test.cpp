#include "models/lexical_model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "primitives/blender.hpp"

namespace zarvo {
namespace {

using u32 = std::uint32_t;

// Runs the word step byte by byte on a real coding state (record_byte keeps byte2, last4 and the class
// histories exactly as the predictor would).
struct TextSteps {
  TextSteps() { core.history.resize(core.tally, 0); }
  void feed_byte(int c) {
    core.record_byte(c);
    lexical_step(text, core.state, core.history, core.cross.echo_history, cx);
  }
  void feed(const std::string& bytes) {
    for (const char ch : bytes) feed_byte(static_cast<unsigned char>(ch));
  }
  Core core;
  TextState text;
  u32 cx[kLexicalContexts] = {};
};

constexpr u32 word_of(const char* w) {
  u32 h = 0;
  for (; *w != 0; ++w) h = h * 2104 + static_cast<u32>(*w);
  return h;
}

TEST(LexicalStep, WordEndedBySpace) {
  TextSteps t;
  t.feed("ab");
  EXPECT_EQ(t.text.word_hash, 97u * 2104 + 98);
  EXPECT_EQ(t.cx[0], 97u * 2104 + 98);
  t.feed(" ");
  EXPECT_EQ(t.text.word_hash, 0u);
  EXPECT_EQ(t.text.past_word1, 16947438u);
  EXPECT_EQ(t.text.past_word2, 0u);
  EXPECT_EQ(t.text.space_mask, 1u);
  EXPECT_EQ(t.text.letter_mask, 6u);
  EXPECT_EQ(t.text.letter_count, 2);
  EXPECT_EQ(t.text.space_count, 1);
  EXPECT_EQ(t.text.sentence_words, 1);
  EXPECT_EQ(t.cx[1], 32u + 16947438u);  // base + W1 with no word in progress

  for (int i = 0; i < 70; ++i) t.feed("a ");
  EXPECT_EQ(t.text.sentence_words, 63);
}

TEST(LexicalStep, SentenceEndsShiftInThePseudoWord) {
  const u32 ab = 83 * word_of("ab");
  const u32 cd = 83 * word_of("cd");
  struct Case {
    std::string text;
    int sentence_words;
    u32 cx1;  // context 2, set before the pseudo-word shift
    u32 w1, w2, w3;
  } cases[] = {
      {"cd ab.", 0, 46 + ab, 46, 41 * ab, 37 * (53 * cd)},
      {"cd abO", 0, 79 + ab, 46, 41 * ab, 37 * (53 * cd)},
      {"cd abR", 0, 82 + ab, 46, 41 * ab, 37 * (53 * cd)},
      {"cd ab,", 2, 44 + ab, ab, 53 * cd, 0},
      // A 46 that ends no word changes neither the words nor the count.
      {"cd ab .", 2, 46 + ab, ab, 53 * cd, 0},
      {"cd ab..", 0, 46 + 46, 46, 41 * ab, 37 * (53 * cd)},
  };
  for (const Case& c : cases) {
    TextSteps t;
    t.feed(c.text);
    EXPECT_EQ(t.text.sentence_words, c.sentence_words) << c.text;
    EXPECT_EQ(t.cx[1], c.cx1) << c.text;
    EXPECT_EQ(t.text.past_word1, c.w1) << c.text;
    EXPECT_EQ(t.text.past_word2, c.w2) << c.text;
    EXPECT_EQ(t.text.past_word3, c.w3) << c.text;
    EXPECT_EQ(t.text.past_word4, 0u) << c.text;
  }
  // Contexts 1..9 see the ordinary shift: context 4 = base + 79 W1 + 71 W2 with W1 = ab, W2 = 53 cd.
  TextSteps t;
  t.feed("cd ab.");
  EXPECT_EQ(t.cx[3], 46 + 79 * ab + 71 * (53 * cd));
}

TEST(LexicalStep, LetterTest) {
  const struct {
    int c, previous;
    bool letter;
  } cases[] = {{97, 0, true},   {122, 0, true},   {96, 0, false},   {123, 0, false}, {65, 0, false},
               {6, 0, true},    {8, 0, true},     {7, 0, false},    {127, 0, false}, {128, 0, true},
               {255, 65, true}, {128, 12, false}, {255, 12, false}, {97, 12, true}};
  for (const auto& c : cases)
    EXPECT_EQ(is_word_letter(c.c, c.previous), c.letter) << c.c << " after " << c.previous;

  // Through the step: a code byte after the escape 12 neither counts as a letter nor starts a word.
  TextSteps escaped;
  escaped.feed_byte(12);
  escaped.feed_byte(200);
  EXPECT_EQ(escaped.text.letter_mask & 1, 0u);
  EXPECT_EQ(escaped.text.word_hash, 0u);
  TextSteps code;
  code.feed_byte(65);
  code.feed_byte(200);
  EXPECT_EQ(code.text.letter_mask & 1, 1u);
  EXPECT_EQ(code.text.word_hash, 200u);
}

TEST(LexicalStep, ColumnsAndTheByteAbove) {
  TextSteps t;
  t.feed("a");
  EXPECT_EQ(t.text.column, 3);  // position + 2 before the first newline
  t.feed("bcd\n");
  EXPECT_EQ(t.text.newline_pos, 4);
  EXPECT_EQ(t.text.prev_newline_pos, -2);
  EXPECT_EQ(t.text.column, 1);
  EXPECT_EQ(t.cx[14], (1u << 8) | 10);
  t.feed("ef\nX");
  // "abcd\nef\nX": the byte about to be coded is two past the newline at 7, the byte above two past 4.
  EXPECT_EQ(t.text.column, 2);
  EXPECT_EQ(t.text.byte_above, 'f');
  EXPECT_EQ(t.cx[13], u32{'f'} | u32{'X'} << 8 | 2u << 16);
  t.feed(std::string(40, 'x'));
  EXPECT_EQ(t.text.column, 31);
  EXPECT_EQ(t.cx[14], (31u << 8) | 'x');
}

TEST(LexicalStep, SpaceColumnAndCodeSentenceContextsAreZeroElsewhere) {
  TextSteps t;
  t.feed("ab cd ");
  EXPECT_EQ(t.text.sentence_words, 2);
  EXPECT_EQ(t.cx[15], 8u);  // context 16: column of a space
  EXPECT_EQ(t.cx[11], 0u);  // context 12: a space is class 3
  const struct {
    int c;
    u32 context12;
  } cases[] = {{150, 16}, {128, 16}, {207, 16}, {208, 0}, {127, 0}, {'a', 0}};
  for (const auto& c : cases) {
    t.feed_byte(c.c);
    EXPECT_EQ(t.cx[11], c.context12) << c.c;
    EXPECT_EQ(t.cx[15], 0u) << c.c;
  }
}

TEST(LexicalStep, FollowersAreFiledUnderTheTrueByteBeforeAMarkedByte) {
  TextSteps t;
  t.feed("xa.xa.");
  ASSERT_EQ(t.core.state.byte2, 46);  // the coding state stands 46 in for the 'a'
  EXPECT_EQ(t.cx[12] & 0xFF, 46u);    // context 13 uses byte2 as it stands
  EXPECT_EQ(t.text.follow_byte['a'], 0x2E2Eu);
  EXPECT_EQ(t.text.follow_byte['.'], u32{'x'});
  EXPECT_EQ(t.text.follow_pair['x' * 256 + 'a'], 0x2E2Eu);
  EXPECT_EQ(t.text.follow_pair['a' * 256 + '.'], u32{'x'});
  EXPECT_EQ(t.cx[28], (u32{'x'} << 8) | '.');                          // f & 0xFFFF
  EXPECT_EQ(t.cx[31], (u32{'x'} << 16) | (u32{'a'} << 8) | u32{'.'});  // (g & 0xFF) << 16 | L & 0xFFFF
}

TEST(LexicalStep, CountsFollowTheirMasks) {
  TextSteps t;
  const int alphabet[] = {'a', 'z', ' ', '\n', '.', 200, 12, 'Z', 6};
  u32 x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    t.feed_byte(alphabet[(x >> 16) % 9]);
    ASSERT_EQ(t.text.letter_count, std::popcount(t.text.letter_mask)) << i;
    ASSERT_EQ(t.text.space_count, std::popcount(t.text.space_mask)) << i;
    ASSERT_LE(t.text.column, 31);
    ASSERT_LE(t.text.sentence_words, 63);
  }
}

TEST(LexicalModel, PublishesTextStateAndAdds270InputsPerBit) {
  Core core;
  core.state.level = 0;  // 4 MiB table
  core.history.resize(core.tally, 0);
  LogisticBlender blender(core.tally, 448, 1, 1, 0);
  LexicalModel model(core);
  const std::string text = "The ab cd.\nef";
  for (std::size_t n = 0; n < text.size(); ++n) {
    const int c = static_cast<unsigned char>(text[n]);
    for (int k = 7; k >= 0; --k) {
      core.state.bit = (c >> k) & 1;
      core.state.map_goal = core.state.bit ? core.state.map_target : 0;
      core.record_bit();
      blender.learn(core.state.bit);
      if (core.state.bit_position == 0) model.start_byte();
      model.update(blender);
      ASSERT_EQ(blender.input_count(), n == 0 && k > 0 ? 0 : 270) << n << " " << k;
    }
    EXPECT_EQ(core.cross.letter_mask, model.text().letter_mask);
    EXPECT_EQ(core.cross.column, model.text().column);
    EXPECT_EQ(core.cross.sentence_words, model.text().sentence_words);
  }
  EXPECT_EQ(model.text().column, 3);  // "ef": two past the newline, one more for the coming byte
  EXPECT_EQ(model.text().sentence_words, 0);
  EXPECT_EQ(model.text().past_word2, 41 * 83 * word_of("cd"));
}

}  // namespace
}  // namespace zarvo
