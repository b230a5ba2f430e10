// Hashed contexts holding bit-history states in 64-byte buckets of seven checksummed slots, with run
// information per context.
#pragma once

#if !ZARVO_SCALAR
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "primitives/bit_history.hpp"
#include "primitives/blender.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

// The five inputs a state contributes depend only on its probability q and on whether it has seen no
// zeros and/or no ones (its class, 1 = no zeros, 2 = no ones): a row per class and q holds them, in the
// order they are added with six inputs per context (t/4, (6q - 12285)/64, then the three that depend
// on the class), and in slot 5 the first input used with five per context, (9t)/32.
struct alignas(16) SlotInputRow {
  std::int16_t v[8];
};
extern const std::array<SlotInputRow, 4 * 4096> kSlotInputRows;

class ContextSlotTable {
 public:
  // One cache line: seven checksums, the recency byte (low nibble: slot found last, high nibble: the one
  // before, 15 for none) and seven slots of seven bytes.
  struct alignas(64) Bucket {
    std::uint16_t checksum[7];
    std::uint8_t recency;
    std::uint8_t slot[7][7];
  };
  static_assert(sizeof(Bucket) == 64);

  ContextSlotTable(Core& core, std::uint64_t table_bytes, int contexts);
  ~ContextSlotTable();
  ContextSlotTable(const ContextSlotTable&) = delete;
  ContextSlotTable& operator=(const ContextSlotTable&) = delete;

  // The hash of context value h registered as context number i.
  static std::uint32_t context_hash_of(std::uint32_t h, std::uint32_t i) {
    const std::uint32_t x = h * 123456791u + i;
    return ((x << 16) | (x >> 16)) * 987654323u + i;
  }
  // The bucket a context with this hash searches for the bits partial of its byte.
  std::uint32_t bucket_index(std::uint32_t hash, std::uint32_t partial) const {
    return (hash + partial) & bucket_mask_;
  }

  void set_context(std::uint32_t h) {
    const std::uint32_t i = static_cast<std::uint32_t>(contexts_set_++);
    const std::uint32_t hash = context_hash_of(h, i);
    context_hashes_[i] = hash;
    prefetch_bucket(hash, 1);
  }
  // Fetches the bucket that the first lookup after a later set_context(h) as context i searches.
  void prefetch_context(std::uint32_t h, int i) const {
    prefetch_bucket(context_hash_of(h, static_cast<std::uint32_t>(i)), 1);
  }

  // Adds six inputs per registered context (five while slot_input_mode is 0); returns how many contexts
  // have a non-zero state for the coming bit.
  int contribute(LogisticBlender& blender);

  // Test hooks: the bucket at an index, and a slot lookup returning the slot number 0..6.
  Bucket& test_bucket(std::uint32_t index) { return buckets_[index & bucket_mask_]; }
  int test_lookup_slot(std::uint32_t index, std::uint16_t check) {
    const std::uint32_t b = index & bucket_mask_;
    return static_cast<int>((lookup(b, check) - slot_offset(b, 0)) / 7);
  }
  std::uint32_t context_hash(int i) const { return context_hashes_[i]; }
  std::uint32_t bucket_count() const { return bucket_mask_ + 1; }
  // Run count and byte of context i's current first slot.
  int run_count(int i) const { return bytes()[run_refs_[i]]; }
  int run_byte(int i) const { return bytes()[run_refs_[i] + 1]; }

  template <typename V>
  void visit_state(V& v) {
    v.shape(static_cast<std::uint64_t>(context_count_));
    v.shape(bucket_mask_);
    v(buckets_);
    v(state_refs_);
    v(slot_refs_);
    v(context_hashes_);
    v(run_refs_);
    v.span(maps_.get(), static_cast<std::size_t>(context_count_));
    v(contexts_set_);
  }

 private:
  static constexpr int kMaxContexts = 64;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no state byte
  // References are byte offsets into the bucket array (32 bits, as the memory figures count them).
  static constexpr std::uint32_t slot_offset(std::uint32_t bucket, int j) { return bucket * 64 + 15 + 7 * j; }

  void prefetch_bucket(std::uint32_t hash, std::uint32_t partial) const {
    __builtin_prefetch(&buckets_[bucket_index(hash, partial)]);
  }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(buckets_.data()); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(buckets_.data()); }

  std::uint32_t lookup(std::uint32_t bucket_index, std::uint16_t check);
  template <int BP>
  int contribute_at(std::int16_t* out, bool six_inputs);
  void deferred_fill(std::uint32_t first, std::uint32_t hash, std::uint16_t check);

  Core& core_;
  int context_count_;
  std::uint32_t bucket_mask_;
  TrackedArray<Bucket, 64> buckets_;
  TrackedArray<std::uint32_t> state_refs_;
  TrackedArray<std::uint32_t> slot_refs_;
  TrackedArray<std::uint32_t> context_hashes_;
  TrackedArray<std::uint32_t> run_refs_;
  std::unique_ptr<HistoryProbMap[]> maps_;
  int contexts_set_ = 0;
};

// Slot lookup: the slot found last in the bucket first, then a scan; without a match the slot with the
// smallest first state among those not named by the recency byte is taken over.
inline std::uint32_t ContextSlotTable::lookup(std::uint32_t bucket_index, std::uint16_t check) {
  Bucket& b = buckets_[bucket_index];
  const int recency = b.recency;
  const int low = recency & 15;
  // Two bits per matching checksum, as a byte mask of a 16-bit compare gives them.
#if ZARVO_SCALAR
  int hits = 0;
  for (int j = 0; j < 7; ++j) hits |= (b.checksum[j] == check ? 3 : 0) << (2 * j);
#else
  // All seven checksums in one compare; the eighth lane (recency and a state byte) is masked off.
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
  const int hits =
      _mm_movemask_epi8(_mm_cmpeq_epi16(head, _mm_set1_epi16(static_cast<std::int16_t>(check)))) & 0x3FFF;
#endif
  if (hits != 0) {
    if ((hits >> (2 * low)) & 1) return slot_offset(bucket_index, low);
    const int j = __builtin_ctz(static_cast<unsigned>(hits)) >> 1;
    b.recency = static_cast<std::uint8_t>((recency << 4) | j);
    return slot_offset(bucket_index, j);
  }
  // The first of the slots with the smallest first state, without branches: the minimum of state * 8 + j,
  // with 4096 added for the two slots named by the recency byte (high may be 15, no slot).
  const unsigned kept = (1u << low) | (1u << (recency >> 4));
  int best = 0x7FFF;
#pragma GCC unroll 7
  for (int j = 0; j < 7; ++j)
    best = std::min(best, b.slot[j][0] * 8 + j + static_cast<int>(((kept >> j) & 1) << 12));
  const int victim = best & 7;
  b.recency = static_cast<std::uint8_t>(0xF0 | victim);
  b.checksum[victim] = check;
  std::memset(b.slot[victim], 0, 7);
  return slot_offset(bucket_index, victim);
}

// The context was seen once before, followed by byte x: make its second and third slots as if x had been
// seen once.
inline void ContextSlotTable::deferred_fill(std::uint32_t first, std::uint32_t hash, std::uint16_t check) {
  std::uint8_t* m = bytes();
  const int x = m[first + 4];
  const std::uint32_t second = lookup(bucket_index(hash, static_cast<std::uint32_t>((256 + x) >> 6)), check);
  m[second] = static_cast<std::uint8_t>(1 + ((x >> 5) & 1));
  m[second + 1 + ((x >> 5) & 1)] = static_cast<std::uint8_t>(1 + ((x >> 4) & 1));
  m[second + 3 + ((x >> 4) & 3)] = static_cast<std::uint8_t>(1 + ((x >> 3) & 1));
  const std::uint32_t third = lookup(bucket_index(hash, static_cast<std::uint32_t>((256 + x) >> 3)), check);
  m[third] = static_cast<std::uint8_t>(1 + ((x >> 2) & 1));
  m[third + 1 + ((x >> 2) & 1)] = static_cast<std::uint8_t>(1 + ((x >> 1) & 1));
  m[third + 3 + ((x >> 1) & 3)] = static_cast<std::uint8_t>(1 + (x & 1));
  m[first + 6] = 0;
}

// One loop per bit position, so that which slot byte a context reads, whether its first slot can be new
// and the shifts of the run input are fixed at compile time.
template <int BP>
inline int ContextSlotTable::contribute_at(std::int16_t* out, bool six_inputs) {
  const ModelState& st = core_.state;
  const int partial = st.partial;
  const int bit = st.bit;
  const int goal = st.map_goal;
  const int shift = st.map_rate_shift;
  const int n = contexts_set_;
  // Raw pointers in locals: the byte stores into the buckets could otherwise alias every member.
  std::uint8_t* const m = bytes();
  std::uint32_t* const state_refs = state_refs_.data();
  std::uint32_t* const slot_refs = slot_refs_.data();
  std::uint32_t* const run_refs = run_refs_.data();
  const std::uint32_t* const hashes = context_hashes_.data();
  HistoryProbMap* const maps = maps_.get();
  const int stride = six_inputs ? 6 : 5;
  std::uint16_t rows[kMaxContexts];
  // The loop below holds only a few contexts in flight: start every bucket this bit searches at once. A
  // table of few contexts has them in cache from the prefetch a bit earlier, and the extra pass costs more.
  if constexpr (BP == 2 || BP == 5)
    if (n > 8)
      for (int i = 0; i < n; ++i) prefetch_bucket(hashes[i], static_cast<std::uint32_t>(partial));
  int known = 0;
  for (int i = 0; i < n; ++i) {
    // Learn the bit just coded into the state that predicted it.
    if (state_refs[i] != kNone) {
      std::uint8_t& s = m[state_refs[i]];
      s = static_cast<std::uint8_t>(next_state(s, bit, core_.random));
    }

    // The state byte for the coming bit. From the third bit on, a first slot that is new means the second
    // and third slots are made only when the context comes back.
    std::uint32_t p = kNone;
    if (BP < 2 || m[run_refs[i]] != 0) {
      if constexpr (BP == 1 || BP == 3 || BP == 6) {
        p = slot_refs[i] + 1 + static_cast<std::uint32_t>(partial & 1);
      } else if constexpr (BP == 4 || BP == 7) {
        p = slot_refs[i] + 3 + static_cast<std::uint32_t>(partial & 3);
      } else {
        const std::uint32_t hash = hashes[i];
        const std::uint16_t check = static_cast<std::uint16_t>((hash >> 16) + static_cast<std::uint32_t>(i));
        const std::uint32_t slot = lookup(bucket_index(hash, static_cast<std::uint32_t>(partial)), check);
        slot_refs[i] = slot;
        p = slot;
        if constexpr (BP == 0) {
          if (m[slot + 3] == 2) deferred_fill(slot, hash, check);
          // Run update on the previous byte's first slot, which byte1 has just followed.
          const int byte1 = st.byte1;
          std::uint8_t* run = m + run_refs[i];
          if (run[0] == 0) {
            run[1] = static_cast<std::uint8_t>(byte1);
            run[0] = 2;
          } else if (run[1] == byte1) {
            if (run[0] < 254) run[0] = static_cast<std::uint8_t>(run[0] + 2);
          } else {
            run[1] = static_cast<std::uint8_t>(byte1);
            run[0] = 1;
          }
          run_refs[i] = slot + 3;
        }
      }
    }

    // Run input: the byte that followed last time, while it agrees with the bits seen so far. Read now: a
    // later context's lookup may take over this slot.
    {
      const std::uint8_t* run = m + run_refs[i];
      const int count = run[0];
      const int byte = run[1];
      int input = 0;
      if (((byte + 256) >> (8 - BP)) == partial) {
        const int l = log16(count + 1);
        input = (count & 1) ? (l * 15) >> 2 : l * 13;
        if (((byte >> (7 - BP)) & 1) == 0) input = -input;
      }
      out[i * stride] = static_cast<std::int16_t>(input);
    }

    const int s = p == kNone ? 0 : m[p];
    const int q = maps[i].advance(s, goal, shift);
    rows[i] = static_cast<std::uint16_t>(kStateClass[s] * 4096 + q);
    __builtin_prefetch(&kSlotInputRows[rows[i]]);

    state_refs[i] = p;
    known += s != 0;
  }
  // The rows in a second pass: their loads no longer hold up the chain of the next context's lookup, state
  // and map, so many of them are in flight at once.
  for (int i = 0; i < n; ++i) {
    const std::int16_t* row = kSlotInputRows[rows[i]].v;
    std::int16_t* o = out + i * stride + 1;
    if (six_inputs) {
      std::memcpy(o, row, 5 * sizeof(std::int16_t));
    } else {
      o[0] = row[5];
      std::memcpy(o + 1, row + 2, 3 * sizeof(std::int16_t));
    }
  }
  return known;
}

inline int ContextSlotTable::contribute(LogisticBlender& blender) {
  const int bit_position = core_.state.bit_position;
  const bool six_inputs = core_.cross.slot_input_mode != 0;
  std::int16_t* const out = blender.append(contexts_set_ * (six_inputs ? 6 : 5));
  int known = 0;
  switch (bit_position) {
    case 0:
      known = contribute_at<0>(out, six_inputs);
      break;
    case 1:
      known = contribute_at<1>(out, six_inputs);
      break;
    case 2:
      known = contribute_at<2>(out, six_inputs);
      break;
    case 3:
      known = contribute_at<3>(out, six_inputs);
      break;
    case 4:
      known = contribute_at<4>(out, six_inputs);
      break;
    case 5:
      known = contribute_at<5>(out, six_inputs);
      break;
    case 6:
      known = contribute_at<6>(out, six_inputs);
      break;
    default:
      known = contribute_at<7>(out, six_inputs);
      break;
  }

  // Buckets the next lookup can use: two candidates once all but the last bit before it is known.
  if (bit_position == 1 || bit_position == 4) {
    const std::uint32_t partial = static_cast<std::uint32_t>(core_.state.partial);
    for (int i = 0; i < contexts_set_; ++i) {
      prefetch_bucket(context_hashes_[i], 2 * partial);
      prefetch_bucket(context_hashes_[i], 2 * partial + 1);
    }
  }

  if (bit_position == 7) contexts_set_ = 0;
  return known;
}

}  // namespace zarvo
