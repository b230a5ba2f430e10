// Counted, zero-filled, optionally aligned heap arrays. Every large model table is one of these, so the
// tally's peak is the memory figure the summary reports.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

namespace zarvo {

// Raised when a table cannot be allocated; the entry point turns it into "Out of memory" and status 1.
struct OutOfMemory : std::runtime_error {
  OutOfMemory() : std::runtime_error("Out of memory") {}
};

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
    void* block = std::calloc(static_cast<std::size_t>(bytes), 1);
    if (block == nullptr) throw OutOfMemory();
    tally_ = &tally;
    block_ = block;
    bytes_ = bytes;
    size_ = n;
    auto address = reinterpret_cast<std::uintptr_t>(block);
    if constexpr (Align != 0) address = address - address % Align + Align;
    data_ = reinterpret_cast<T*>(address);
    if (bytes >= (std::int64_t{1} << 21)) {
      // Large tables are read at random: large pages spare most address-translation misses. A hint only.
      const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(block);
      const std::uintptr_t start = (b + 0x1FFFFF) & ~std::uintptr_t{0x1FFFFF};
      const std::uintptr_t end = (b + static_cast<std::uintptr_t>(bytes)) & ~std::uintptr_t{0x1FFFFF};
      if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
  }

  void release() {
    if (block_ == nullptr) return;
    std::free(block_);
    tally_->add(-bytes_);
    block_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    bytes_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::int64_t size() const { return size_; }
  std::int64_t counted_bytes() const { return bytes_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void swap(TrackedArray& o) {
    std::swap(tally_, o.tally_);
    std::swap(block_, o.block_);
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(bytes_, o.bytes_);
  }
  MemoryTally* tally_ = nullptr;
  void* block_ = nullptr;
  T* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace zarvo
