#include "coding/state_io.hpp"

#include <cstring>

namespace zarvo {
namespace {

constexpr std::size_t kBlock = 4096;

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

bool all_zero(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 8 <= n; i += 8) any |= load64(p + i);
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

struct Run {
  std::uint32_t zeros;
  std::uint32_t data;
};

}  // namespace

std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t seed) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  const auto* p = static_cast<const unsigned char*>(data);
  // Four independent lanes keep the multiplier busy; each step is a bijection of the lane for a fixed
  // input word, so changing one word always changes the result.
  std::uint64_t h[4] = {seed ^ k, seed + 0x632BE59BD9B4E019ull, ~seed, seed * k + n};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int lane = 0; lane < 4; ++lane) h[lane] = rotl((h[lane] ^ load64(p + i + 8 * lane)) * k, 29);
  }
  for (; i + 8 <= n; i += 8) h[0] = rotl((h[0] ^ load64(p + i)) * k, 29);
  std::uint64_t tail = 0;
  for (std::size_t j = 0; i < n; ++i, ++j) tail |= std::uint64_t{p[i]} << (8 * j);
  h[1] = rotl((h[1] ^ tail) * k, 29);
  return avalanche(h[0] ^ rotl(h[1], 17) ^ rotl(h[2], 31) ^ rotl(h[3], 47));
}

void StateWriter::bytes(const void* p, std::size_t n) {
  if (!ok_) return;
  hash_ = hash_bytes(p, n, hash_);
  if (n != 0 && std::fwrite(p, 1, n, out_) != n) ok_ = false;
}

void StateWriter::blocks(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t count = (n + kBlock - 1) / kBlock;
  auto block_size = [&](std::size_t b) { return b + 1 == count ? n - b * kBlock : kBlock; };
  auto zero = [&](std::size_t b) { return all_zero(p + b * kBlock, block_size(b)); };
  std::size_t b = 0;
  while (b < count) {
    Run run{0, 0};
    while (b < count && zero(b)) ++b, ++run.zeros;
    const std::size_t first = b;
    while (b < count && !zero(b)) ++b, ++run.data;
    bytes(&run, sizeof run);
    if (run.data != 0) bytes(p + first * kBlock, (b - first - 1) * kBlock + block_size(b - 1));
  }
}

bool StateReader::read(void* p, std::size_t n) {
  if (!ok_) return false;
  if (n != 0 && std::fread(p, 1, n, in_) != n) {
    ok_ = false;
    return false;
  }
  hash_ = hash_bytes(p, n, hash_);
  return true;
}

void StateReader::bytes(void* p, std::size_t n) {
  read(p, n);
}

void StateReader::shape(std::uint64_t n) {
  std::uint64_t stored = 0;
  if (read(&stored, sizeof stored) && stored != n) ok_ = false;
}

void StateReader::blocks(void* data, std::size_t n) {
  auto* p = static_cast<unsigned char*>(data);
  const std::size_t count = (n + kBlock - 1) / kBlock;
  auto block_size = [&](std::size_t b) { return b + 1 == count ? n - b * kBlock : kBlock; };
  std::size_t b = 0;
  while (b < count && ok_) {
    Run run{0, 0};
    if (!read(&run, sizeof run)) return;
    if (run.zeros + std::uint64_t{run.data} > count - b || run.zeros + std::uint64_t{run.data} == 0) {
      ok_ = false;
      return;
    }
    // Most of the destination is fresh zero memory: only clear what is not, so untouched pages stay
    // unmapped as they would after a real warm-up.
    for (std::uint32_t z = 0; z < run.zeros; ++z, ++b) {
      unsigned char* q = p + b * kBlock;
      if (!all_zero(q, block_size(b))) std::memset(q, 0, block_size(b));
    }
    if (run.data != 0) {
      const std::size_t last = b + run.data - 1;
      read(p + b * kBlock, (last - b) * kBlock + block_size(last));
      b = last + 1;
    }
  }
}

}  // namespace zarvo
