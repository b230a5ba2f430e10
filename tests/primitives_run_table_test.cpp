#include <gtest/gtest.h>

#include <vector>

#include "primitives/model_state.hpp"
#include "primitives/run_table.hpp"

namespace zarvo {
namespace {

struct RunRig {
  Core core;
  RunTable table{core, 16, 14};
  LogisticBlender blender{core.tally, 8, 1, 1, 0};

  void next(std::uint32_t h, int byte1) {
    core.state.byte1 = byte1;
    table.set_context(h);
  }
  int input(int bit_position, int partial) {
    core.state.bit_position = bit_position;
    core.state.partial = partial;
    blender.learn(0);
    table.contribute(blender);
    EXPECT_EQ(blender.input_count(), 1);
    return blender.inputs()[0];
  }
  std::vector<int> checksums(std::uint32_t from) {
    std::vector<int> r;
    for (std::uint32_t k = from; k < from + 7; ++k) r.push_back(table.element_at(k).checksum);
    return r;
  }
};

TEST(RunTable, VotesAlongTheRecordedByte) {
  {
    Core core;
    RunTable counted(core, 16, 14);
    EXPECT_EQ(core.tally.current, 4 * 16 + 64);
  }
  RunRig rig;
  const std::uint32_t h = 0x00420017;
  rig.next(h, 0x99);
  // A fresh element (count 0, byte 0) never votes.
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).count, 0);
  EXPECT_EQ(rig.input(0, 1), 0);
  EXPECT_EQ(rig.input(3, 8), 0);
  EXPECT_EQ(rig.input(1, 3), 0);

  for (int i = 0; i < 3; ++i) rig.next(h, 0x41);
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).count, 3);
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).byte, 0x41);
  const int vote = log16(4) * 14;
  EXPECT_EQ(vote, 32 * 14);
  EXPECT_EQ(rig.input(0, 1), -vote);    // bit 7 of 0x41 is 0
  EXPECT_EQ(rig.input(1, 2), vote);     // then bit 6 is 1
  EXPECT_EQ(rig.input(2, 5), -vote);    // partial 101 agrees with 0x41
  EXPECT_EQ(rig.input(2, 6), 0);        // 110 does not
  EXPECT_EQ(rig.input(7, 0xA0), vote);  // 1 0100 000 -> bit 0 is 1

  for (int i = 0; i < 300; ++i) rig.next(h, 0x41);
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).count, 255);
  rig.next(h, 0x42);
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).count, 1);
  EXPECT_EQ(rig.table.element_at(rig.table.selected()).byte, 0x42);
}

// Contexts h = 5 + 16k all start their bucket at element 3 of 16 (h * 7 & 15 = 3), checksum h.
std::uint32_t in_bucket3(int k) {
  return 5 + 16 * static_cast<std::uint32_t>(k + 1);
}

TEST(RunTable, EighthContextDropsTheWeakerOfTheTwoOldest) {
  {
    // Equal counts: the oldest goes.
    RunRig rig;
    for (int k = 0; k < 8; ++k) rig.next(in_bucket3(k), 1);
    EXPECT_EQ(rig.table.selected(), 3u);
    EXPECT_EQ(rig.checksums(3), (std::vector<int>{133, 117, 101, 85, 69, 53, 37}));  // h7 .. h1
    EXPECT_EQ(rig.table.element_at(3).count, 0);
    EXPECT_EQ(rig.table.element_at(4).count, 1);
  }
  {
    // The oldest has the longer run: the second oldest goes.
    RunRig rig;
    rig.next(in_bucket3(0), 1);
    rig.next(in_bucket3(0), 1);
    rig.next(in_bucket3(0), 1);
    for (int k = 1; k < 8; ++k) rig.next(in_bucket3(k), 1);
    EXPECT_EQ(rig.checksums(3), (std::vector<int>{133, 117, 101, 85, 69, 53, 21}));  // h7 .. h2, h0
    EXPECT_EQ(rig.table.element_at(9).count, 3);
    // Found again, it moves to the front with its run.
    rig.next(in_bucket3(0), 1);
    EXPECT_EQ(rig.checksums(3), (std::vector<int>{21, 133, 117, 101, 85, 69, 53}));
    EXPECT_EQ(rig.table.element_at(3).count, 3);
  }
}

TEST(RunTable, FreeElementEndsTheSearch) {
  // 3 and 0x60005 share checksum 3; their buckets start at elements 5 and 3 and overlap.
  RunRig rig;
  rig.next(3, 1);
  EXPECT_EQ(rig.table.selected(), 5u);
  rig.next(0x60005, 1);
  EXPECT_EQ(rig.table.selected(), 3u);  // element 3 was free: taken, though element 5 carries 3
  EXPECT_EQ(rig.table.element_at(3).checksum, 3);
  EXPECT_EQ(rig.table.element_at(3).count, 0);
  EXPECT_EQ(rig.table.element_at(5).count, 1);
}

TEST(RunTable, BucketAtTheLastElementReachesPastTheEnd) {
  RunRig rig;
  // Contexts 9 + 16k start at element 15, the last one; their bucket covers six more elements.
  for (std::uint32_t h : {16u, 32u, 48u, 64u}) rig.next(h, 7);  // these start at element 0
  auto first_elements = [&] {
    std::vector<int> r;
    for (std::uint32_t k = 0; k < 7; ++k)
      r.push_back(rig.table.element_at(k).checksum * 1000 + rig.table.element_at(k).count);
    return r;
  };
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 7; ++k) rig.next(9 + 16 * static_cast<std::uint32_t>(k + 1), 7);
  rig.next(16, 7);
  for (int k = 0; k < 7; ++k) {
    const RunTable::Element e = rig.table.element_at(15 + static_cast<std::uint32_t>(k));
    EXPECT_EQ(e.checksum, 9 + 16 * (7 - k)) << k;  // most recent first
    EXPECT_EQ(e.count, 3) << k;
  }
  // The first elements were not touched by the bucket at the end (16 has just moved to the front).
  EXPECT_EQ(first_elements(), (std::vector<int>{16001, 64001, 48001, 32001, 1, 0, 0}));
}

TEST(DirectBytePredictor, ContextsLearningAndInputs) {
  Core core;
  DirectBytePredictor d(core, 2048, 100);
  EXPECT_EQ(core.tally.current, 4096);
  d.set_context(13);
  EXPECT_EQ(d.base(), 5u * 256);  // only the low 3 bits of the context
  d.set_context(0x1FF);
  EXPECT_EQ(d.base(), 7u * 256);

  LogisticBlender b(core.tally, 8, 1, 1, 0);
  auto input = [&](int bit, int partial) {
    core.state.bit = bit;
    core.state.partial = partial;
    b.learn(0);
    d.contribute(b);
    return static_cast<int>(b.inputs()[0]);
  };
  // A fresh entry: logit(2048) = 1, times the weight, over 32 truncated.
  EXPECT_EQ(input(0, 1), 3);
  EXPECT_EQ(d.entry(0), 32768 - 64);  // the first call teaches entry 0, where selected starts
  EXPECT_EQ(input(1, 3), 3);
  EXPECT_EQ(d.entry(7 * 256 + 1), 32768 + 64);  // the entry that predicted the bit learns it
  for (int i = 0; i < 5000; ++i) input(0, 1);
  EXPECT_EQ(d.entry(7 * 256 + 1), 256);
  EXPECT_EQ(input(0, 1), (logit(16) * 100) / 32);
  EXPECT_LT(logit(16) * 100 % 32, 0);  // the division truncates toward zero here
  for (int i = 0; i < 5000; ++i) input(1, 2);
  EXPECT_GT(d.entry(7 * 256 + 2), 65280);

  DirectBytePredictor small(core, 256, 31);
  small.set_context(99);
  EXPECT_EQ(small.base(), 0u);
  b.learn(0);
  core.state.partial = 1;
  small.contribute(b);
  EXPECT_EQ(b.inputs()[0], 0);  // weights below 32 give 0 on a fresh entry
}

}  // namespace
}  // namespace zarvo
