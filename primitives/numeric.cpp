/*
 * Builds the logit and log16 tables at compile time, ready before any dynamic initialiser.
 */
#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

constexpr std::array<std::uint8_t, 65536> build_log16() {
  std::array<std::uint8_t, 65536> t{};
  std::uint32_t a = 14155776;
  for (std::uint32_t x = 2; x < 65536; ++x) {
    // Adds about 16 * log2(x / (x - 1)) with 24 fraction bits; t[2] is 16.
    a += 774541002u / (2 * x - 1);
    t[x] = static_cast<std::uint8_t>(a >> 24);
  }
  return t;
}

}  // namespace

constinit const std::array<std::int16_t, 4096> kLogitTable = build_logit_table();
constinit const std::array<std::uint8_t, 65536> kLog16Table = build_log16();

}  // namespace zarvo
