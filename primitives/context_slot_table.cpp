#include "primitives/context_slot_table.hpp"

#include <sys/mman.h>

namespace zarvo {

namespace {
// Byte offsets into the bucket array must stay below the 32-bit "none" marker.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{1} << 31;
}  // namespace

ContextSlotTable::ContextSlotTable(Core& core, std::uint64_t table_bytes, int contexts)
    : core_(core), context_count_(contexts), bucket_mask_(0) {
  if (table_bytes > kMaxTableBytes) throw OutOfMemory();
  const std::int64_t bucket_count = static_cast<std::int64_t>(table_bytes / 64);
  bucket_mask_ = static_cast<std::uint32_t>(bucket_count - 1);
  buckets_.create(core.tally, bucket_count);
#ifdef MADV_HUGEPAGE
  {
    // Lookups land anywhere in the table: large pages spare most of the address-translation misses.
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(buckets_.data()) + 0x1FFFFF) & ~std::uintptr_t{0x1FFFFF};
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(buckets_.data() + bucket_count)) & ~std::uintptr_t{0x1FFFFF};
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  state_refs_.create(core.tally, contexts);
  slot_refs_.create(core.tally, contexts);
  context_hashes_.create(core.tally, contexts);
  run_refs_.create(core.tally, contexts);
  maps_ = std::make_unique<HistoryProbMap[]>(static_cast<std::size_t>(contexts));
  // Until the first lookups every reference names slot 0 of bucket 0.
  for (int i = 0; i < contexts; ++i) {
    state_refs_[i] = slot_offset(0, 0);
    slot_refs_[i] = slot_offset(0, 0);
    run_refs_[i] = slot_offset(0, 0) + 3;
  }
}

ContextSlotTable::~ContextSlotTable() = default;

}  // namespace zarvo
