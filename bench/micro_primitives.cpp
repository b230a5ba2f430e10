// Microbenchmarks of the per-bit kernels. Not part of the CMake build; from the source root (one line):
//   g++ -std=c++20 -O2 -I. bench/micro_primitives.cpp primitives/*.cpp
//       -lbenchmark -lpthread -o build/micro_primitives && build/micro_primitives
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"
#include "primitives/run_table.hpp"

namespace zarvo {
namespace {

constexpr int kInputs = 448;

// The fixed seed gives every kernel variant the same numbers. The arrays are aligned to 16 bytes,
// which does not promise the 32 that aligned AVX loads need.
struct KernelData {
  alignas(16) std::int16_t x[kInputs];
  alignas(16) std::int16_t w[kInputs];
  KernelData() {
    std::mt19937 gen(1);
    for (int k = 0; k < kInputs; ++k) {
      // The cast to int comes before the subtraction because gen() is unsigned; remainders 0 and
      // 4000 become -2000 and 2000.
      x[k] = static_cast<std::int16_t>(static_cast<int>(gen() % 4001) - 2000);
      w[k] = static_cast<std::int16_t>(static_cast<int>(gen() % 4001) - 2000);
    }
  }
};

template <std::int32_t (*F)(const std::int16_t*, const std::int16_t*, int)>
void BM_WeightedSum(benchmark::State& state) {
  KernelData d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(d.x, d.w, kInputs));
    // Makes the compiler assume memory changed, so the sum over unchanged arrays cannot be moved
    // out of the loop.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}
BENCHMARK(BM_WeightedSum<kernels::weighted_sum_scalar>)->Name("weighted_sum/scalar");
BENCHMARK(BM_WeightedSum<kernels::weighted_sum_sse2>)->Name("weighted_sum/sse2");
BENCHMARK(BM_WeightedSum<kernels::weighted_sum_avx2>)->Name("weighted_sum/avx2");

template <void (*F)(const std::int16_t*, std::int16_t*, int, int)>
void BM_AdjustWeights(benchmark::State& state) {
  KernelData d;
  int err = 1;
  for (auto _ : state) {
    F(d.x, d.w, kInputs, err);
    // Alternating the sign keeps the error from pushing the same way in every iteration.
    err = -err;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}
BENCHMARK(BM_AdjustWeights<kernels::adjust_weights_scalar>)->Name("adjust_weights/scalar");
BENCHMARK(BM_AdjustWeights<kernels::adjust_weights_sse2>)->Name("adjust_weights/sse2");
BENCHMARK(BM_AdjustWeights<kernels::adjust_weights_avx2>)->Name("adjust_weights/avx2");

// One bit of the order model's mixer: train six sets, 448 inputs, six choices, blend.
void BM_BlenderBit(benchmark::State& state) {
  MemoryTally tally;
  LogisticBlender b(tally, kInputs, 11008, 6, 512);
  std::mt19937 gen(2);
  // Filled before timing starts: 64 rounds of inputs and 4096 of set choices, which the masks
  // below reuse in turn. Round 65 takes its inputs from row 1, at index 448.
  std::vector<int> inputs(kInputs * 64), sets(6 * 4096);
  for (int& x : inputs) x = static_cast<int>(gen() & 1023) - 512;
  for (int& s : sets) s = static_cast<int>(gen() % 1834);
  int bit = 0, round = 0;
  for (auto _ : state) {
    b.learn(bit);
    const int* in = &inputs[(round & 63) * kInputs];
    for (int k = 0; k < kInputs; ++k) b.add_input(in[k]);
    for (int s = 0; s < 6; ++s) b.choose_weights(sets[(round & 4095) * 6 + s], 1834);
    // The prediction itself decides the next bit, which learn then trains on in the following
    // iteration.
    bit = b.blend(bit) > 2048;
    ++round;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlenderBit);

// A level-4 order slot table (32 MiB, 7 contexts) over a skewed byte stream; one item is one bit.
void BM_SlotTableBit(benchmark::State& state) {
  Core core;
  core.history.resize(core.tally, 0);
  ContextSlotTable table(core, std::uint64_t{1} << 25, 7);
  LogisticBlender b(core.tally, 48, 1, 1, 0);
  std::mt19937 gen(3);
  std::uint32_t h = 0;
  int byte = 0, k = 8;
  for (auto _ : state) {
    if (core.state.bit_position == 0) {
      // On average three draws in four give 'a' to 'h'; the fourth triples the step, reaching at
      // most 'a' + 21, which is 'v'.
      byte = 'a' + static_cast<int>(gen() % 8) * (gen() % 4 == 0 ? 3 : 1);
      h = h * 773 + static_cast<std::uint32_t>(byte);
      // Context i keeps the low 4 * i + 4 bits of h, from 4 bits up to 28, so the shift stays
      // below 32.
      for (int i = 0; i < 7; ++i) table.set_context((h & ((1u << (4 * i + 4)) - 1)) * 31 + i);
      k = 8;
    }
    b.learn(0);
    benchmark::DoNotOptimize(table.contribute(b));
    --k;
    core.state.bit = (byte >> k) & 1;
    // map_goal has to be set with bit before record_bit runs, as EnginePredictor does for the real
    // coder.
    core.state.map_goal = core.state.bit ? core.state.map_target : 0;
    core.record_bit();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotTableBit);

}  // namespace
}  // namespace zarvo

BENCHMARK_MAIN();
