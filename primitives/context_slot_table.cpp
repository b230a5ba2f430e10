/*
 * Precomputes the blender inputs for each state class and probability, and sets up the hashed slot
 * table. The rows let contribute copy finished inputs instead of computing them per context. The
 * constructor points every reference at real bytes, because contribute updates the previous state
 * and run through them before replacing them.
 */
#include "primitives/context_slot_table.hpp"

#include <stdexcept>

namespace zarvo {

namespace {

constexpr std::array<SlotInputRow, 4 * 4096> slot_input_rows() {
  const std::array<std::int16_t, 4096> lg = build_logit_table();
  std::array<SlotInputRow, 4 * 4096> rows{};
  for (int cls = 0; cls < 4; ++cls) {
    const int z = cls & 1;   // no zeros seen
    const int o = cls >> 1;  // no ones seen
    for (int q = 0; q < 4096; ++q) {
      const int t = lg[q];
      std::int16_t* v = rows[cls * 4096 + q].v;
      v[0] = static_cast<std::int16_t>(t / 4);
      // 12285 is 6 * 2047.5, which centres the input: q = 0 gives -191, q = 4095 gives 191.
      v[1] = static_cast<std::int16_t>((6 * q - 12285) / 64);
      // z - o is 0 for classes 0 and 3, so only one-sided histories add this input.
      v[2] = static_cast<std::int16_t>((t * (z - o) * 3) / 16);
      v[3] = static_cast<std::int16_t>(((z ? q : 0) - (o ? 4095 - q : 0)) / 16);
      v[4] = static_cast<std::int16_t>((((z ? 4095 - q : 0) - (o ? q : 0)) * 7) / 64);
      v[5] = static_cast<std::int16_t>((9 * t) / 32);
    }
  }
  return rows;
}

// Byte offsets into the bucket array must stay below the 32-bit "none" marker.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{1} << 31;
}  // namespace

constinit const std::array<SlotInputRow, 4 * 4096> kSlotInputRows = slot_input_rows();

ContextSlotTable::ContextSlotTable(Core& core, std::uint64_t table_bytes, int contexts)
    : core_(core), context_count_(contexts), bucket_mask_(0) {
  if (table_bytes > kMaxTableBytes) throw OutOfMemory();
  if (contexts < 1 || contexts > kMaxContexts) throw std::invalid_argument("slot table: context count");
  const std::int64_t bucket_count = static_cast<std::int64_t>(table_bytes / 64);
  // Masking replaces a modulo, so the bucket count must be a power of two: 4096 bytes give mask
  // 63.
  bucket_mask_ = static_cast<std::uint32_t>(bucket_count - 1);
  buckets_.create(core.tally, bucket_count);
  state_refs_.create(core.tally, contexts);
  slot_refs_.create(core.tally, contexts);
  context_hashes_.create(core.tally, contexts);
  run_refs_.create(core.tally, contexts);
  maps_ = std::make_unique<HistoryProbMap[]>(static_cast<std::size_t>(contexts));
  // Until the first lookups every reference names slot 0 of bucket 0.
  for (int i = 0; i < contexts; ++i) {
    state_refs_[i] = slot_offset(0, 0);
    slot_refs_[i] = slot_offset(0, 0);
    // Bytes 0 to 2 of a first slot are states; the run count follows at 3.
    run_refs_[i] = slot_offset(0, 0) + 3;
  }
}

ContextSlotTable::~ContextSlotTable() = default;

}  // namespace zarvo
