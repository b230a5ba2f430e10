#include "models/match_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "primitives/blender.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {
namespace {

// Feeds whole bytes through record_bit and the match model alone, at level 0 (64K hashes, 512 KiB of
// history), and keeps the two inputs of every bit.
struct MatchRig {
  MatchRig() {
    core.state.level = 0;
    core.history.resize(core.tally, 0);
    model.emplace(core);  // sized by the level just set
  }
  void byte(int c) {
    for (int i = 7; i >= 0; --i) {
      core.state.bit = (c >> i) & 1;
      core.record_bit();
      blender.learn(core.state.bit);
      model->update(blender);
      inputs = {blender.inputs()[0], blender.inputs()[1]};
    }
  }
  void bytes(const std::vector<int>& v) {
    for (int c : v) byte(c);
  }

  Core core;
  LogisticBlender blender{core.tally, 8, 1, 1, 0};
  std::optional<RecentMatchModel> model;
  std::pair<int, int> inputs;
};

// The masked hash after the last six bytes, as the model computes it at level 0.
std::uint32_t hash6(const std::array<int, 6>& b) {
  std::uint32_t h = 0;
  for (int c : b) h = (h * 7096u + static_cast<std::uint32_t>(c) + 1u) & 0xFFFF;
  return h;
}

// A six-byte window that hashes like `base` but agrees with it only in its newest `length` bytes.
std::array<int, 6> colliding_window(const std::array<int, 6>& base, int length) {
  const std::uint32_t want = hash6(base);
  const int differ = 5 - length, adjust = differ - 1;
  for (int a = 0; a < 256; ++a) {
    if (a == base[differ]) continue;
    for (int b = 0; b < 256; ++b) {
      std::array<int, 6> w = base;
      w[differ] = a;
      w[adjust] = b;
      if (hash6(w) == want) return w;
    }
  }
  ADD_FAILURE() << "no collision";
  return base;
}

TEST(RecentMatchModel, NoMatchGivesZeroInputs) {
  MatchRig rig;
  rig.bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(rig.model->length(), 0);
  EXPECT_EQ(rig.inputs, std::make_pair(0, 0));
}

TEST(RecentMatchModel, ShortMatchesThroughHashCollisions) {
  // The newest byte (and for length 2 the one before) agrees; the earlier occurrence was followed by 0xC3,
  // whose first bit 1 is predicted.
  const std::array<int, 6> base = {11, 22, 33, 44, 55, 66};
  for (const auto& [length, expected] : {std::pair{1, std::pair{0, 64}}, std::pair{2, std::pair{128, 128}}}) {
    MatchRig rig;
    const auto other = colliding_window(base, length);
    rig.bytes({base.begin(), base.end()});
    rig.byte(0xC3);
    rig.bytes({other.begin(), other.end()});
    EXPECT_EQ(rig.model->length(), length);
    EXPECT_EQ(rig.inputs, expected) << length;
  }
}

TEST(RecentMatchModel, LongMatchFollowsBitsAndDropsOnAMismatch) {
  std::mt19937 rng(5);
  std::vector<int> s(40);
  for (int& c : s) c = static_cast<int>(rng() & 255);
  MatchRig rig;
  rig.byte(200);
  rig.bytes(s);
  rig.byte(0x5A);  // follows the first occurrence: 0101 1010
  rig.byte(201);   // a different byte in front of the second one, so the match is exactly 40 long
  rig.bytes(s);
  EXPECT_EQ(rig.model->length(), 40);
  EXPECT_EQ(rig.inputs, std::make_pair(-8 * log16(40), -2048));  // bit 7 of 0x5A is 0
  // While the bits agree the prediction follows 0x5A; the first wrong bit ends the match at once.
  const int expected_sign[] = {+1, -1, +1};  // bits 6, 5, 4 of 0x5A
  for (int i = 0; i < 3; ++i) {
    rig.core.state.bit = (0x5A >> (7 - i)) & 1;
    rig.core.record_bit();
    rig.blender.learn(rig.core.state.bit);
    rig.model->update(rig.blender);
    EXPECT_EQ(rig.blender.inputs()[1], expected_sign[i] * 2048) << i;
  }
  rig.core.state.bit = 0;  // bit 4 of 0x5A is 1
  rig.core.record_bit();
  rig.blender.learn(0);
  rig.model->update(rig.blender);
  EXPECT_EQ(rig.model->length(), 0);
  EXPECT_EQ(rig.blender.inputs()[0], 0);
  EXPECT_EQ(rig.blender.inputs()[1], 0);
}

TEST(RecentMatchModel, LengthIsCappedAt2047) {
  // A fresh history is all zeros, so the first match of a zero run counts back through the whole
  // buffer: only the cap of the backward count stops it.
  MatchRig zeros;
  for (int i = 0; i < 7; ++i) zeros.byte(0);
  EXPECT_EQ(zeros.model->length(), 2047);
  EXPECT_EQ(zeros.inputs, std::make_pair(-8 * log16(2047), -2048));
  // A match that goes on for longer stays at the cap.
  MatchRig run;
  for (int i = 0; i < 3000; ++i) run.byte(0xE1);
  EXPECT_EQ(run.model->length(), 2047);
  EXPECT_EQ(run.inputs, std::make_pair(8 * log16(2047), 2048));
}

TEST(RecentMatchModel, NoMatchIntoOverwrittenHistory) {
  // Distance from the second occurrence to the first: 100 + filler. At the buffer size the earlier bytes
  // have been overwritten and the match must not be taken.
  std::mt19937 rng(9);
  std::vector<int> s(100);
  for (int& c : s) c = 1 + static_cast<int>(rng() % 200);
  const int size = 1 << 19;
  struct Case {
    int filler, length;  // length -1: any match
  };
  // At distance size - 1 the match is still taken, though the second occurrence already overwrites the
  // start of the first one.
  for (const Case& c : {Case{size - 200, 100}, Case{size - 101, -1}, Case{size - 100, 0}}) {
    MatchRig rig;
    rig.bytes(s);
    for (int i = 0; i < c.filler; ++i) rig.byte(255);
    rig.bytes(s);
    if (c.length < 0) {
      EXPECT_GT(rig.model->length(), 0) << c.filler;
    } else {
      EXPECT_EQ(rig.model->length(), c.length) << c.filler;  // found after six bytes, then grown
    }
  }
}

}  // namespace
}  // namespace zarvo
