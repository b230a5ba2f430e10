/*
 * Drives the recurrence contexts with known bytes and checks the distances and context values
 * worked out by hand. A small harness feeds bytes through a real core and a bare recurrence state,
 * one case sets the pair distance's inputs directly, and the last runs the whole model bit by bit
 * into a blender. Positions count the bytes recorded so far, and a last-seen value of 0 stands for
 * never seen.
 */
#include "models/recurrence_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "primitives/blender.hpp"
#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

using u32 = std::uint32_t;

struct RecurrenceSteps {
  RecurrenceSteps() { core.history.resize(core.tally, 0); }
  void feed_byte(int c) {
    core.record_byte(c);
    // Must come before the step, which moves the byte's last-seen position up to the current one
    // and would leave a distance of 0.
    d1 = byte_distance(r, core.state);
    recurrence_step(r, core.state, cx);
  }
  void feed(const std::string& bytes) {
    // The cast keeps bytes above 127 from going in as negative values where char is signed.
    for (const char ch : bytes) feed_byte(static_cast<unsigned char>(ch));
  }
  Core core;
  RecurrenceState r;
  u32 cx[kRecurrenceContexts] = {};
  int d1 = 0;
};

TEST(RecurrenceStep, ByteDistances) {
  RecurrenceSteps t;
  t.feed("ab");
  EXPECT_EQ(t.d1, 2);  // never seen: the whole position
  t.feed("b");
  EXPECT_EQ(t.d1, 1);
  EXPECT_EQ(t.cx[0], u32{'b'} << 8);
  EXPECT_EQ(t.r.last_seen_byte['b'], 3);
  // Moves 'b' from position 3 to 103; the context holds the distance divided by 4, so 100 gives
  // 25.
  t.feed(std::string(99, 'x') + "b");
  EXPECT_EQ(t.d1, 100);
  EXPECT_EQ(t.cx[0], 25u | u32{'b'} << 8);
  t.feed(std::string(300, 'x') + "bc");
  EXPECT_EQ(t.d1, 255);  // never seen, position past 255
  EXPECT_EQ(t.cx[0], 63u | u32{'c'} << 8);
  // The previous 'b' was at 404 and this one is at 660.
  t.feed(std::string(254, 'x') + "b");
  EXPECT_EQ(t.d1, 255);  // 256 back: capped
  EXPECT_EQ(t.cx[0], 63u | u32{'b'} << 8);
}

TEST(RecurrenceStep, PairDistanceOnALogScale) {
  // From 65536 up the distance is divided by 256, and by 65536 at the top of the range, so that it
  // fits log16's 16 bits. Each 8 bits dropped add back 128, at 16 steps per doubling: 65536
  // becomes log16(256) + 128 = 256.
  const struct {
    u32 position, last_seen;
    int q;
  } cases[] = {
      {200000, 100000, log16(390) + 128},  // 100000 back
      {70000, 0, log16(273) + 128},        // never seen: the whole position
      {1000, 999, 0},
      {65535, 0, 255},
      {65536, 0, 128 + 128},
      {(1u << 24) + 5, 5, 128 + 256},
      {0xFFFFFFFFu, 0, log16(65535) + 256},
  };
  for (const auto& c : cases) {
    RecurrenceState r;
    ModelState s;
    s.byte2 = 'a';
    s.byte1 = 'b';
    s.position = c.position;
    r.last_seen_pair['a' * 256 + 'b'] = c.last_seen;
    EXPECT_EQ(pair_distance_log(r, s), c.q) << c.position << " " << c.last_seen;
  }
}

TEST(RecurrenceStep, PairUsesTheMarkedByte2AndLast4TheTrueBytes) {
  RecurrenceSteps t;
  t.feed("ab.");  // '.' is marked: byte2 reads 46
  const u32 pair = 46 * 256 + 46;
  EXPECT_EQ(t.cx[2], pair);                                       // table 2 context 1
  EXPECT_EQ(t.cx[1], u32(log16(3) >> 2) | pair << 9);             // never seen: q from position 3
  EXPECT_EQ(t.cx[11], pair & 0xF0FF);                             // table 4 context 1
  EXPECT_EQ(t.cx[16], (u32{'a'} << 16) | (u32{'b'} << 8) | '.');  // last4 keeps the true bytes
  EXPECT_EQ(t.r.last_seen_pair[pair], 3u);
  EXPECT_EQ(t.r.last_seen_byte['.'], 3);
}

TEST(RecurrenceModel, AddsFiveInputsPerContextAndRestoresTheSlotMode) {
  Core core;
  core.state.level = 9;  // the tables do not grow with the level
  core.history.resize(core.tally, 0);
  // Read after the history is allocated, so the difference covers the model alone.
  const std::int64_t before = core.tally.current;
  RecurrenceModel model(core);
  EXPECT_LT(core.tally.current - before, 300000);  // 8 + 16 + 32 + 64 + 128 KiB of buckets and small arrays
  LogisticBlender blender(core.tally, 448, 1, 1, 0);
  for (const int c : {'a', 'b', 'a', 'b'}) {
    for (int k = 7; k >= 0; --k) {
      // Bits go in from the highest down, and start_byte runs once the eighth has completed a
      // byte, before the update that uses its contexts.
      core.state.bit = (c >> k) & 1;
      core.state.map_goal = core.state.bit ? core.state.map_target : 0;
      core.record_bit();
      blender.learn(core.state.bit);
      if (core.state.bit_position == 0) model.start_byte();
      model.update(blender);
      // 17 contexts of 5 inputs make 85; until the first byte is complete there are none.
      ASSERT_EQ(blender.input_count(), core.state.position == 0 ? 0 : 85);
      ASSERT_EQ(core.cross.slot_input_mode, 3);
    }
  }
  EXPECT_EQ(model.recurrence().last_seen_byte['b'], 4);
  EXPECT_EQ(model.recurrence().last_seen_pair['a' * 256 + 'b'], 4u);
}

}  // namespace
}  // namespace zarvo
