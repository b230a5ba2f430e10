// Counted, zero-filled, optionally aligned heap arrays. Every large model table is one of these, so the
// tally's peak is the memory figure the summary reports.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "base/errors.hpp"

namespace zarvo {

struct MemoryTally {
  std::int64_t current = 0;
  std::int64_t peak = 0;
  void add(std::int64_t n) {
    current += n;
    if (current > peak) peak = current;
  }
};

// Align 0 means plain allocation; otherwise data() lies 1..Align bytes past the block, as the format's
// memory figures assume (Align spare bytes are counted).
template <typename T, std::size_t Align = 0>
class TrackedArray {
 public:
  TrackedArray() = default;
  TrackedArray(MemoryTally& tally, std::int64_t n) { create(tally, n); }
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;
  TrackedArray(TrackedArray&& o) noexcept { swap(o); }
  TrackedArray& operator=(TrackedArray&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }
  ~TrackedArray() { release(); }

  void create(MemoryTally& tally, std::int64_t n) {
    release();
    if (n <= 0) return;
    constexpr std::int64_t kMaxBytes = std::int64_t{1} << 46;
    if (n > (kMaxBytes - static_cast<std::int64_t>(Align)) / static_cast<std::int64_t>(sizeof(T))) {
      tally.add(kMaxBytes);
      throw OutOfMemory();
    }
    const std::int64_t bytes = n * static_cast<std::int64_t>(sizeof(T)) + static_cast<std::int64_t>(Align);
    tally.add(bytes);
    void* block = nullptr;
    std::size_t mapped = 0;
    if (bytes >= kLargeBytes) {
      // Large tables are read at random: a mapping that starts on a large page lets all of it but the
      // tail use large pages, sparing most address-translation misses (a hint only; the mapping is
      // zero-filled either way). The tail is rounded up to a large page only when that adds little
      // resident memory.
      const std::size_t size = static_cast<std::size_t>(bytes);
      const std::size_t whole = round_to_large(size);
      const std::size_t want = whole - size <= size / 16 ? whole : (size + 4095) & ~std::size_t{4095};
      void* m = mmap(nullptr, want + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw OutOfMemory();
      const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(m);
      const std::uintptr_t start = round_to_large(a);
      if (start > a) munmap(m, start - a);
      munmap(reinterpret_cast<void*>(start + want), a + kLargePage - start);
      block = reinterpret_cast<void*>(start);
      mapped = want;
      madvise(block, want, MADV_HUGEPAGE);
    } else {
      block = std::calloc(static_cast<std::size_t>(bytes), 1);
      if (block == nullptr) throw OutOfMemory();
    }
    tally_ = &tally;
    block_ = block;
    mapped_ = mapped;
    bytes_ = bytes;
    size_ = n;
    auto address = reinterpret_cast<std::uintptr_t>(block);
    if constexpr (Align != 0) address = address - address % Align + Align;
    data_ = reinterpret_cast<T*>(address);
  }

  void release() {
    if (block_ == nullptr) return;
    if (mapped_ != 0) {
      munmap(block_, mapped_);
    } else {
      std::free(block_);
    }
    tally_->add(-bytes_);
    block_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
    bytes_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::int64_t size() const { return size_; }
  std::int64_t counted_bytes() const { return bytes_; }
  // True when the table has whole pages of its own, so a file's pages can be mapped over it in place.
  bool owns_pages() const { return mapped_ != 0; }
  T& operator[](std::size_t i) {
    ZARVO_ASSERT(i < static_cast<std::size_t>(size_));
    return data_[i];
  }
  const T& operator[](std::size_t i) const {
    ZARVO_ASSERT(i < static_cast<std::size_t>(size_));
    return data_[i];
  }

 private:
  static constexpr std::int64_t kLargeBytes = std::int64_t{1} << 21;
  static constexpr std::size_t kLargePage = std::size_t{1} << 21;
  static constexpr std::size_t round_to_large(std::size_t v) {
    return (v + kLargePage - 1) & ~(kLargePage - 1);
  }
  void swap(TrackedArray& o) {
    std::swap(tally_, o.tally_);
    std::swap(block_, o.block_);
    std::swap(mapped_, o.mapped_);
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(bytes_, o.bytes_);
  }
  MemoryTally* tally_ = nullptr;
  void* block_ = nullptr;
  std::size_t mapped_ = 0;  // bytes mapped for a large table, 0 for a heap block
  T* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace zarvo
