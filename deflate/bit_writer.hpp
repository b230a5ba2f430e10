// The deflate bit order: codes and extra bits go out least significant bit first, bytes in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo::deflate {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // count <= 32.
  void put(std::uint32_t value, int count) {
    held_ |= static_cast<std::uint64_t>(value) << used_;
    used_ += count;
    if (used_ >= 32) {
      for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(held_ >> (8 * i)));
      held_ >>= 32;
      used_ -= 32;
    }
  }

  // Pads to a byte boundary with zero bits.
  void align() {
    while (used_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(held_));
      held_ >>= 8;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    held_ = 0;
  }

  // Whole bytes only; call after align().
  void put_bytes(const std::uint8_t* bytes, std::size_t n) { out_.insert(out_.end(), bytes, bytes + n); }

  // Bytes completely written so far (bits still held are not counted).
  std::size_t bytes_done() const { return out_.size(); }
  const std::vector<std::uint8_t>& output() const { return out_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t held_ = 0;
  int used_ = 0;
};

}  // namespace zarvo::deflate
