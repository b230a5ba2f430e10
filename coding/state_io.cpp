/*
 * Saves model state to a byte stream and loads it back, and provides a hash and a zero test for
 * raw memory. Reader and writer must visit the same fields in the same order, as bytes adds no
 * labels. A table that owns its pages is only listed with its address, size and offset, leaving
 * the copying to the caller. The reader's first failure sticks: later reads change nothing.
 */
#include "coding/state_io.hpp"

#include <cstring>

namespace zarvo {
namespace {

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

inline std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

}  // namespace

std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t seed) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  const auto* p = static_cast<const unsigned char*>(data);
  // Four independent lanes keep the multiplier busy; each step is a bijection of the lane for a fixed
  // input word, so changing one word always changes the result.
  std::uint64_t h0 = seed ^ k, h1 = seed + 0x632BE59BD9B4E019ull, h2 = ~seed, h3 = seed * k + n;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    h0 = rotl((h0 ^ load64(p + i)) * k, 29);
    h1 = rotl((h1 ^ load64(p + i + 8)) * k, 29);
    h2 = rotl((h2 ^ load64(p + i + 16)) * k, 29);
    h3 = rotl((h3 ^ load64(p + i + 24)) * k, 29);
  }
  for (; i + 8 <= n; i += 8) h0 = rotl((h0 ^ load64(p + i)) * k, 29);
  std::uint64_t tail = 0;
  // Packs the last 0 to 7 bytes lowest first, so bytes 1, 2 give 0x0201. The length in h3 tells
  // such a tail from one with extra zeros.
  for (std::size_t j = 0; i < n; ++i, ++j) tail |= std::uint64_t{p[i]} << (8 * j);
  h1 = rotl((h1 ^ tail) * k, 29);
  return avalanche(h0 ^ rotl(h1, 17) ^ rotl(h2, 31) ^ rotl(h3, 47));
}

bool all_zero(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 8 <= n; i += 8) any |= load64(p + i);
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

void StateWriter::bytes(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  stream_.insert(stream_.end(), b, b + n);
}

void StateWriter::table(const void* p, std::size_t n, bool owns_pages) {
  if (!owns_pages) {
    bytes(p, n);
    return;
  }
  const std::uint64_t in_page = reinterpret_cast<std::uintptr_t>(p) % kStatePage;
  // Rounds end_ up to a page and adds p's place within its page, so both share the same remainder.
  // With a page of 4096, end_ 5000 and in_page 64 would give 8192 + 64 = 8256.
  const std::uint64_t offset = ((end_ + kStatePage - 1) & ~std::uint64_t{kStatePage - 1}) + in_page;
  shape(offset);
  tables_.push_back({const_cast<void*>(p), n, offset});
  end_ = offset + n;
}

void StateReader::bytes(void* p, std::size_t n) {
  if (!ok_ || static_cast<std::size_t>(end_ - at_) < n) {
    ok_ = false;
    return;
  }
  // memcpy must not be given a null pointer, even for zero bytes.
  if (n != 0) std::memcpy(p, at_, n);
  at_ += n;
}

void StateReader::shape(std::uint64_t n) {
  std::uint64_t stored = 0;
  bytes(&stored, sizeof stored);
  if (stored != n) ok_ = false;
}

void StateReader::table(void* p, std::size_t n, bool owns_pages) {
  if (!owns_pages) {
    bytes(p, n);
    return;
  }
  std::uint64_t offset = 0;
  bytes(&offset, sizeof offset);
  // Comparing n with the space left avoids a sum that could wrap; testing offset first keeps the
  // subtraction from going below zero.
  if (!ok_ || offset > tables_size_ || n > tables_size_ - offset) {
    ok_ = false;
    return;
  }
  tables_.push_back({p, n, offset});
}

}  // namespace zarvo
