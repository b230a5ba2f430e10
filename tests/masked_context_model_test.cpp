#include "models/masked_context_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "primitives/blender.hpp"

namespace zarvo {
namespace {

using u32 = std::uint32_t;

TEST(MaskedContextValues, SlotContextsKeepTheirConstantsAndCarry) {
  ModelState s;
  CrossModelState cross;
  s.last4 = 0x12345678;
  cross.echo_history = 0xFFFFFFFA;  // newest byte 250: context 6 carries into the cleared bit 8
  cross.letter_mask = 0xFFFFFFFF;
  const MaskedContextValues v = masked_context_values(s, cross);
  const u32 expected[] = {0x1FFFF, 0x10305071, 0xF8F8FA, 0xF8F8F8FB, 0xE0E0E4, 0x80F0F100};
  for (int i = 0; i < kMaskedContexts; ++i) EXPECT_EQ(v.slot[i], expected[i]) << "context " << i + 1;
}

TEST(MaskedContextValues, CodeSentenceAndLetterPredictorContexts) {
  // Predictor 8: sentence_words only after a byte of class 1 (128..207), which record_byte tracks.
  const struct {
    int c;
    u32 expected;
  } cases[] = {{150, 37}, {128, 37}, {207, 37}, {208, 0}, {127, 0}, {32, 0}};
  for (const auto& c : cases) {
    Core core;
    core.history.resize(core.tally, 0);
    core.record_byte(c.c);
    core.cross.sentence_words = 37;
    EXPECT_EQ(masked_context_values(core.state, core.cross).direct[7], c.expected) << c.c;
  }

  // Predictor 6 packs three small fields into one byte.
  ModelState s;
  CrossModelState cross;
  for (int b1 = 0; b1 < 256; b1 += 5) {
    for (u32 ch = 0; ch < 16; ++ch) {
      for (u32 lm = 0; lm < 16; ++lm) {
        s.byte1 = b1;
        s.class_history = 0xABCD0 | ch;
        cross.letter_mask = 0xF0 | lm;
        const u32 x = masked_context_values(s, cross).direct[5];
        ASSERT_LT(x, 256u);
        ASSERT_EQ(x & 15, u32(b1) >> 4);
        ASSERT_EQ((x >> 4) & 3, (ch >> 2) & 3);
        ASSERT_EQ(x >> 6, (lm >> 2) & 3);
      }
    }
  }
}

TEST(MaskedContextModel, ColumnPredictorUsesTheLowColumnBitsAfterASpace) {
  Core core;
  core.state.level = 0;
  core.history.resize(core.tally, 0);
  LogisticBlender blender(core.tally, 448, 1, 1, 0);
  MaskedContextModel model(core);
  auto code = [&](int c) {
    for (int k = 7; k >= 0; --k) {
      core.state.bit = (c >> k) & 1;
      core.state.map_goal = core.state.bit ? core.state.map_target : 0;
      core.record_bit();
      blender.learn(core.state.bit);
      if (core.state.bit_position == 0) model.start_byte();
      model.update(blender);
      // Nine direct inputs from the first bit on, 36 more once the slot contexts are set.
      ASSERT_EQ(blender.input_count(), core.state.position == 0 ? 9 : 45);
    }
  };
  const struct {
    int c, column;
    u32 context;
  } cases[] = {{32, 12, 4}, {32, 9, 1}, {32, 31, 7}, {32, 0, 0}, {33, 12, 0}, {'a', 12, 0}};
  for (const auto& c : cases) {
    core.cross.column = c.column;  // published by the word model before this model runs
    code(c.c);
    EXPECT_EQ(model.predictor(8).base(), c.context * 256) << c.c << " at column " << c.column;
    // Between byte boundaries the contexts stay put.
    core.cross.column = 13;
    core.state.bit = 0;
    core.record_bit();
    blender.learn(0);
    if (core.state.bit_position == 0) model.start_byte();
    model.update(blender);
    EXPECT_EQ(model.predictor(8).base(), c.context * 256);
    for (int k = 6; k >= 0; --k) {
      core.state.bit = 0;
      core.record_bit();
      blender.learn(0);
      if (core.state.bit_position == 0) model.start_byte();
      model.update(blender);
    }
  }
}

}  // namespace
}  // namespace zarvo
