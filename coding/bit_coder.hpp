// Binary arithmetic coder over a 32-bit interval; at level 0 bytes pass through unchanged.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coding/engine.hpp"

namespace zarvo {

enum class CoderMode : int { encoding = 0, decoding = 1 };

// Self-inverse byte permutation applied to every coded byte; -1 passes through.
int permute_byte(int c);

class BitCoder {
 public:
  BitCoder(Engine& engine, CoderMode mode, std::FILE* archive);
  int code_bit(int bit);
  void encode_byte(int c);
  int decode_byte();
  void flush();

  int probability = 2048;

 private:
  Engine& engine_;
  CoderMode mode_;
  std::FILE* archive_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0xFFFFFFFF;
  std::uint32_t code_ = 0;
};

}  // namespace zarvo
