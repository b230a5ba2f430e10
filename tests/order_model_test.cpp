#include "models/order_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "coding/engine.hpp"

namespace zarvo {
namespace {

ModelState state_at(int bit_position, int partial, int byte1, int byte2, int byte3,
                    std::uint32_t class_history) {
  ModelState s;
  s.bit_position = bit_position;
  s.partial = partial;
  s.byte1 = byte1;
  s.byte2 = byte2;
  s.byte3 = byte3;
  s.class_history = class_history;
  return s;
}

TEST(WeightSetChoices, ReadTheirContextsAtTheByteStartTheFirstBitAndLaterBits) {
  struct Case {
    int bp, partial, byte1, byte2, byte3;
    std::uint32_t class_history, letter_mask;
    int seen;
    std::array<int, 6> expected;
  };
  const Case cases[] = {
      // At a byte start choice 4 reads byte1's high nibble, two classes and two letter bits.
      {0, 1, 0x9A, 0, 0, 0xB6, 0x2D, 3, {109, 918, 950, 151, 920, 45}},
      // The first bit of a byte: choice 4 takes the top bit of byte3 next to it; byte2 32 counts as 16.
      {1, 3, 0x41, 0x20, 0xC8, 0xB6, 0x2D, 5, {429, 1430, 1462, 450, 1441, 429}},
      // Later bits: choice 4's bit count stops at 5.
      {6, 109, 0xFF, 0xE3, 0, 0xB6, 0xFF, 6, {1791, 1727, 1718, 1471, 1718, 1719}},
  };
  for (const Case& c : cases) {
    const ModelState s = state_at(c.bp, c.partial, c.byte1, c.byte2, c.byte3, c.class_history);
    EXPECT_EQ(weight_set_choices(s, c.letter_mask, c.seen), c.expected) << c.bp;
  }
}

TEST(WeightSetChoices, SeparatorsCountAs16) {
  for (int bp : {0, 1, 3, 7}) {
    const int partial = (1 << bp) | 1;
    for (int sep : {9, 10, 32}) {
      const auto plain = weight_set_choices(state_at(bp, partial, 16, 16, 0, 0), 0, 2);
      EXPECT_EQ(weight_set_choices(state_at(bp, partial, sep, 16, 0, 0), 0, 2), plain) << bp << " " << sep;
      EXPECT_EQ(weight_set_choices(state_at(bp, partial, 16, sep, 0, 0), 0, 2), plain) << bp << " " << sep;
    }
  }
  // Neighbours of the separators are not replaced (at a byte start all of byte1's high bits count).
  for (int other : {8, 11, 31, 33}) {
    EXPECT_NE(weight_set_choices(state_at(0, 1, other, 0, 0, 0), 0, 2),
              weight_set_choices(state_at(0, 1, 16, 0, 0, 0), 0, 2))
        << other;
  }
}

TEST(WeightSetChoices, StayWithinTheirRangesAndReachTheirTops) {
  const int bytes[] = {0, 9, 10, 16, 31, 32, 0x7F, 0x80, 0xE0, 0xF7, 0xFF};
  const std::uint32_t classes[] = {0, 3, 12, 0xFF, 0xFFFFFFFF};
  const std::uint32_t masks[] = {0, 0x55, 0xAA, 0xFF, 0xFFFFFFFF};
  std::array<int, 6> top{};
  int sum = 0;
  for (int r : kWeightSetRanges) sum += r;
  EXPECT_EQ(sum, OrderModel::kWeightSets);
  for (int seen = 0; seen <= 6; ++seen)
    for (int bp = 0; bp < 8; ++bp)
      for (int partial = 1 << bp; partial < (2 << bp); ++partial)
        for (int b1 : bytes)
          for (int b2 : bytes)
            for (int b3 : {0, 0xFF})
              for (std::uint32_t ch : classes)
                for (std::uint32_t lm : masks) {
                  const auto c = weight_set_choices(state_at(bp, partial, b1, b2, b3, ch), lm, seen);
                  for (int i = 0; i < 6; ++i) {
                    ASSERT_GE(c[i], 0);
                    ASSERT_LT(c[i], kWeightSetRanges[i]) << i;
                    top[i] = std::max(top[i], c[i]);
                  }
                }
  EXPECT_EQ(top, (std::array<int, 6>{2047, 1791, 1791, 1535, 1791, 2047}));
}

TEST(OrderInputs, RescaledByContextTruncatingTowardZero) {
  // k = 2 inputs per context; each context gets the inputs -3 and 3.
  std::int16_t x[14];
  for (int i = 0; i < 14; ++i) x[i] = (i & 1) ? 3 : -3;
  rescale_order_inputs(x, 2);
  const std::int16_t expected[14] = {-3, 3, -3, 3, -3, 3,  // contexts 1..3 unchanged
                                     -3, 3, -3, 3,         // 4, 5: 15/4
                                     -4, 4,                // 6: 18/4
                                     -6, 6};               // 7: 27/4
  for (int i = 0; i < 14; ++i) EXPECT_EQ(x[i], expected[i]) << i;
  std::int16_t y[42];
  for (int i = 0; i < 42; ++i) y[i] = static_cast<std::int16_t>(100 + i);
  rescale_order_inputs(y, 6);
  EXPECT_EQ(y[17], 117);
  EXPECT_EQ(y[18], 118 * 5 / 4);
  EXPECT_EQ(y[29], 129 * 5 / 4);
  EXPECT_EQ(y[30], 130 * 6 / 4);
  EXPECT_EQ(y[36], 136 * 9 / 4);
  EXPECT_EQ(y[41], 141 * 9 / 4);
}

TEST(OrderInputs, EchoRule) {
  struct Case {
    int three_back, two_back, byte1;
    bool fires;
  };
  const Case cases[] = {
      {65, 46, 66, true}, {46, 46, 66, false}, {65, 46, 46, false}, {65, 66, 67, false},
      {65, 33, 66, true}, {0, 82, 0, true},    {79, 79, 79, false}, {65, 47, 66, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(echo_fires(c.two_back, c.three_back, c.byte1), c.fires)
        << c.three_back << " " << c.two_back << " " << c.byte1;
}

// Runs whole bytes through a fresh engine's predictor, as the coder would (the models only see bits).
struct Rig {
  explicit Rig(int level) : engine(level) {}
  void bit(int b) {
    engine.core.state.bit = b;
    engine.core.state.map_goal = b ? engine.core.state.map_target : 0;
    probability = engine.predictor.update(probability);
    ASSERT_GE(probability, 0);
    ASSERT_LE(probability, 4095);
    ++bits;
  }
  void byte(int c) {
    for (int i = 7; i >= 0; --i) bit((c >> i) & 1);
  }
  const OrderModel& model() const { return *engine.predictor.order_model(); }

  Engine engine;
  int probability = 2048;
  int bits = 0;
};

TEST(OrderModel, InputCountsPerBit) {
  Rig rig(1);
  // Until the first byte completes the slot table has no contexts: bias, match and run tables only.
  for (int i = 0; i < 7; ++i) {
    rig.bit(1);
    EXPECT_EQ(rig.model().last_input_count(), 6) << i;
  }
  rig.bit(0);
  for (int c : std::string("hello, world")) {
    for (int i = 7; i >= 0; --i) {
      rig.bit((c >> i) & 1);
      EXPECT_EQ(rig.model().last_input_count(), 48);
    }
  }
}

TEST(OrderModel, SeenOrdersFromNewToAllKnown) {
  Rig rig(1);
  rig.byte('x');
  // The first byte step makes every context new: nothing is known yet.
  EXPECT_EQ(rig.model().seen_orders(), 0);
  const std::string pattern = "0123456789abcdef";  // longer than the longest order
  for (int round = 0; round < 6; ++round) {
    for (int c : pattern) {
      for (int i = 7; i >= 0; --i) {
        rig.bit((c >> i) & 1);
        if (round == 5) {
          EXPECT_EQ(rig.model().seen_orders(), 6) << c << " " << i;
        }
      }
    }
  }
}

TEST(OrderModel, EchoHistoryEntersMarkedBytesTwice) {
  struct Case {
    std::vector<int> bytes;
    std::uint32_t low24;
  };
  const Case cases[] = {
      {{65, 46, 66}, (46u << 16) | (46u << 8) | 66u},  // the echo fires when 66 arrives
      {{46, 46, 66}, (46u << 16) | (46u << 8) | 66u},  // no echo: 46 46 66 as coded
      {{65, 46, 46}, (65u << 16) | (46u << 8) | 46u},
      {{65, 66, 67}, (65u << 16) | (66u << 8) | 67u},
  };
  for (const Case& c : cases) {
    Rig rig(1);
    rig.byte(1);
    for (int b : c.bytes) rig.byte(b);  // the byte step runs in the update of a byte's last bit
    EXPECT_EQ(rig.engine.core.cross.echo_history & 0xFFFFFF, c.low24)
        << c.bytes[0] << c.bytes[1] << c.bytes[2];
  }
  // With the echo the echo history runs one byte ahead of the stream.
  Rig rig(1);
  for (int b : {65, 46, 66, 67}) rig.byte(b);
  EXPECT_EQ(rig.engine.core.cross.echo_history, (46u << 24) | (46u << 16) | (66u << 8) | 67u);
}

}  // namespace
}  // namespace zarvo
