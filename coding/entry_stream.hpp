// The entry stream (every entry's type byte and payload, in list order) as bytes, over a coder: what the
// file filters write when packing and read when unpacking, so that they need not know whether the
// stream is coded on the spot or in blocks elsewhere.
#pragma once

#include <cstdint>

#include "base/byte_stream.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {

// Codes every byte put, in order. What is put is coded by the time finish() returns.
class EncodingSink final : public ByteSink {
 public:
  explicit EncodingSink(BitCoder& coder) : coder_(coder) {
    begin_ = next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
  }
  ~EncodingSink() override = default;
  void finish() { drain(); }
  // The stream is coded as it goes: nothing put can be changed afterwards.
  void overwrite(std::int64_t, const std::uint8_t*, int) override;

 protected:
  void drain() override {
    for (const std::uint8_t* p = begin_; p != next_; ++p) coder_.encode_byte(*p);
    drained_ += next_ - begin_;
    next_ = begin_;
  }

 private:
  BitCoder& coder_;
  std::uint8_t buffer_[4096];
};

// Decodes one byte at a time, never ahead: the coder must not read past the entries asked for.
class DecodingSource final : public ByteSource {
 public:
  explicit DecodingSource(BitCoder& coder) : coder_(coder) {}

 protected:
  int refill() override {
    byte_ = static_cast<std::uint8_t>(coder_.decode_byte());
    next_ = end_ = &byte_ + 1;
    ++given_;
    return byte_;
  }

 private:
  BitCoder& coder_;
  std::uint8_t byte_ = 0;
};

}  // namespace zarvo
