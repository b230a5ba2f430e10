#include <gtest/gtest.h>

#include <vector>

#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {
namespace {

// Drives one table the way a model does: contexts at the byte boundary, then one contribute per bit.
struct Rig {
  Core core;
  LogisticBlender blender;
  ContextSlotTable table;

  struct BitView {
    int known;                // contribute's result
    std::vector<int> inputs;  // the inputs it added
  };

  Rig(std::uint64_t bytes, int contexts)
      : blender(core.tally, 6 * contexts, 1, 1, 0), table(core, bytes, contexts) {
    core.history.resize(core.tally, 0);
  }

  BitView contribute() {
    blender.learn(core.state.bit);
    const int known = table.contribute(blender);
    return {known, std::vector<int>(blender.inputs(), blender.inputs() + blender.input_count())};
  }

  void feed(int bit) {
    core.state.bit = bit;
    core.state.map_goal = bit ? core.state.map_target : 0;
    core.record_bit();
  }

  // Codes byte c under the given contexts; returns what each of the eight bits was predicted with.
  std::vector<BitView> code_byte(const std::vector<std::uint32_t>& contexts, int c) {
    EXPECT_EQ(core.state.bit_position, 0);
    std::vector<BitView> out;
    for (std::uint32_t h : contexts) table.set_context(h);
    out.push_back(contribute());
    for (int k = 7; k >= 1; --k) {
      feed((c >> k) & 1);
      out.push_back(contribute());
    }
    feed(c & 1);
    return out;
  }

  // The slot with the given checksum in the bucket, or null.
  std::uint8_t* find(std::uint32_t bucket_index, std::uint16_t check) {
    ContextSlotTable::Bucket& b = table.test_bucket(bucket_index);
    for (int j = 0; j < 7; ++j)
      if (b.checksum[j] == check) return b.slot[j];
    return nullptr;
  }
};

std::uint16_t checksum(std::uint32_t hash, int i) {
  return static_cast<std::uint16_t>((hash >> 16) + i);
}

TEST(ContextSlotTable, CreationAndHashes) {
  Core core;
  ContextSlotTable t(core, 1 << 12, 7);
  EXPECT_EQ(t.bucket_count(), 64u);
  EXPECT_EQ(core.tally.current, 64 * (64 + 1) + 4 * 4 * 7);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&t.test_bucket(0)) % 64, 0u);
  t.set_context(0x12345678);
  t.set_context(0x12345678);
  EXPECT_EQ(t.context_hash(0), 0xe9a942fbu);
  EXPECT_EQ(t.context_hash(1), 0x525c42fcu);  // same value, other context number
}

TEST(ContextSlotTable, FirstInputsTruncateTowardZero) {
  // A fresh context: state 0, whose map first learns a 0 (32768 -> 32512), so q = 2032 and t = -3.
  for (int mode : {3, 0}) {
    Rig rig(1 << 12, 3);
    rig.core.cross.slot_input_mode = mode;
    for (std::uint32_t h : {11u, 22u, 33u}) rig.table.set_context(h);
    const Rig::BitView v = rig.contribute();
    EXPECT_EQ(v.known, 0);
    const std::vector<int> one =
        mode ? std::vector<int>{0, 0, -1, 0, -1, 3} : std::vector<int>{0, 0, 0, -1, 3};
    ASSERT_EQ(v.inputs.size(), 3 * one.size());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::vector<int>(v.inputs.begin() + i * one.size(), v.inputs.begin() + (i + 1) * one.size()),
                one)
          << mode << " " << i;
  }
}

TEST(ContextSlotTable, CountsContextsNotInputs) {
  for (int mode : {3, 0}) {
    Rig rig(1 << 14, 3);
    rig.core.cross.slot_input_mode = mode;
    const std::vector<std::uint32_t> cx = {5, 6, 7};
    rig.code_byte(cx, 0x80);
    const std::vector<Rig::BitView> second = rig.code_byte(cx, 0x80);
    EXPECT_EQ(second[0].known, 3) << mode;  // bit 7 was learned last time in all three
    EXPECT_EQ(second[0].inputs.size(), mode ? 18u : 15u);
  }
}

TEST(ContextSlotTable, RunInformationAndDeferredFill) {
  Rig rig(1 << 16, 1);
  const std::uint32_t h = 1, g = 2;
  const int x = 0x6B, y = 0x69;  // differ first in bit 1
  auto run_inputs = [](const std::vector<Rig::BitView>& bits) {
    std::vector<int> r;
    for (const auto& b : bits) r.push_back(b.inputs[0]);
    return r;
  };
  auto knowns = [](const std::vector<Rig::BitView>& bits) {
    std::vector<int> r;
    for (const auto& b : bits) r.push_back(b.known);
    return r;
  };
  auto votes = [](int byte, int magnitude, int agree_bits) {
    std::vector<int> r;
    for (int k = 7; k >= 0; --k)
      r.push_back(7 - k < agree_bits ? ((byte >> k) & 1 ? magnitude : -magnitude) : 0);
    return r;
  };

  // First appearance: a new first slot, run count 0; only bits 7 and 6 get states.
  const auto first = rig.code_byte({h}, x);
  const std::uint32_t hash = rig.table.context_hash(0);
  const std::uint16_t check = checksum(hash, 0);
  ASSERT_NE(check, 0);
  EXPECT_EQ(knowns(first), std::vector<int>(8, 0));
  EXPECT_EQ(run_inputs(first), std::vector<int>(8, 0));

  rig.code_byte({g}, 0x20);  // its boundary records x as h's run byte
  std::uint8_t* f = rig.find(hash + 1, check);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::vector<int>(f, f + 7), (std::vector<int>{1, 2, 0, 2, x, 0, 0}));  // bits 7, 6 = 0, 1
  EXPECT_EQ(rig.find(hash + (256 + x) / 64, check), nullptr);  // second and third slots not made
  EXPECT_EQ(rig.find(hash + (256 + x) / 8, check), nullptr);

  // Second appearance followed by x again: slots filled along x, run votes 13 * log16(3) for every bit.
  const auto second = rig.code_byte({h}, x);
  EXPECT_EQ(knowns(second), std::vector<int>(8, 1));
  EXPECT_EQ(run_inputs(second), votes(x, 13 * log16(3), 8));
  ASSERT_NE(rig.find(hash + (256 + x) / 64, check), nullptr);
  ASSERT_NE(rig.find(hash + (256 + x) / 8, check), nullptr);
  rig.code_byte({g}, 0x20);
  EXPECT_EQ(f[3], 4);

  // Then followed by y: the run votes until y leaves x's path; afterwards count 1 and run byte y.
  const auto third = rig.code_byte({h}, y);
  EXPECT_EQ(run_inputs(third), votes(x, 13 * log16(5), 7));
  rig.code_byte({g}, 0x20);
  EXPECT_EQ(f[3], 1);
  EXPECT_EQ(f[4], y);
  const auto fourth = rig.code_byte({h}, y);
  EXPECT_EQ(run_inputs(fourth), votes(y, (log16(2) * 15) >> 2, 8));  // odd count
  rig.code_byte({g}, 0x20);
  EXPECT_EQ(f[3], 3);
}

TEST(ContextSlotTable, RunCountsStopAtTheirLimits) {
  Rig rig(1 << 16, 1);
  for (int i = 0; i < 140; ++i) {
    rig.code_byte({7}, 0x33);
    rig.code_byte({8}, 0x44);
  }
  std::uint32_t hash = rig.table.context_hash(0);
  EXPECT_EQ(rig.table.run_count(0), 254);  // context 8's slot, after 139 recorded repeats
  rig.code_byte({7}, 0x33);
  rig.code_byte({8}, 0x45);
  rig.code_byte({7}, 0x33);
  EXPECT_EQ(rig.find(hash + 1, checksum(hash, 0))[3], 1);
  for (int i = 0; i < 140; ++i) {
    rig.code_byte({8}, 0x45);
    rig.code_byte({7}, 0x33);
  }
  EXPECT_EQ(rig.find(hash + 1, checksum(hash, 0))[3], 255);
}

TEST(ContextSlotTable, LookupAndTakeOver) {
  Core core;
  ContextSlotTable t(core, 1 << 12, 1);
  ContextSlotTable::Bucket& b = t.test_bucket(5);

  // Checksum 0 is found in a fresh bucket's slot 0, nothing changes.
  b.slot[0][3] = 9;
  EXPECT_EQ(t.test_lookup_slot(5, 0), 0);
  EXPECT_EQ(b.recency, 0);
  EXPECT_EQ(b.slot[0][3], 9);

  // Fill the other six slots with checksums 11..16 (a strong slot 0 is not taken over).
  b.slot[0][0] = 60;
  for (int c = 11; c <= 16; ++c) {
    EXPECT_EQ(t.test_lookup_slot(5, static_cast<std::uint16_t>(c)), c - 10);
    EXPECT_EQ(b.recency, 0xF0 | (c - 10));
    b.slot[c - 10][0] = static_cast<std::uint8_t>(40 + c);
  }
  for (int j = 0; j < 7; ++j) EXPECT_EQ(b.checksum[j], j ? 10 + j : 0) << j;

  // A scan hit pushes the old low nibble up; a hit on the low nibble changes nothing.
  EXPECT_EQ(t.test_lookup_slot(5, 13), 3);
  EXPECT_EQ(b.recency, 0x63);
  EXPECT_EQ(t.test_lookup_slot(5, 13), 3);
  EXPECT_EQ(b.recency, 0x63);
  EXPECT_EQ(t.test_lookup_slot(5, 0), 0);
  EXPECT_EQ(b.recency, 0x30);

  // Make the two recent slots the weakest: the take-over still avoids them and picks the smallest other
  // first state, the lowest index on ties.
  for (int j = 0; j < 7; ++j) b.slot[j][0] = 40;
  b.recency = 0x34;
  b.slot[3][0] = 1;
  b.slot[4][0] = 2;
  b.slot[6][0] = 30;
  b.slot[5][0] = 30;
  b.slot[5][2] = 77;
  EXPECT_EQ(t.test_lookup_slot(5, 999), 5);
  EXPECT_EQ(b.recency, 0xF5);
  EXPECT_EQ(b.checksum[5], 999);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(b.slot[5][k], 0);
  // Right after a take-over only that slot is protected: the weakest first state (slot 3) goes next.
  EXPECT_EQ(t.test_lookup_slot(5, 1000), 3);
  EXPECT_EQ(b.recency, 0xF3);
  EXPECT_EQ(b.checksum[3], 1000);
  // The checksum area and the slots are separate: slot 6's bytes are untouched throughout.
  EXPECT_EQ(b.slot[6][0], 30);
}

TEST(ContextSlotTable, OneBucketTableStaysConsistent) {
  // Everything shares one bucket: the fill's lookups may take over the first slot itself. This must stay
  // within the bucket and keep going.
  Rig rig(64, 4);
  const std::vector<std::uint32_t> cx = {1, 2, 3, 4};
  for (int i = 0; i < 300; ++i) {
    const auto bits = rig.code_byte(cx, (i * 37) & 255);
    for (const auto& b : bits) ASSERT_EQ(b.inputs.size(), 24u);
  }
}

}  // namespace
}  // namespace zarvo
