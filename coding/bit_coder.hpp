// Binary arithmetic coder over a 32-bit interval; at level 0 bytes pass through unchanged.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "coding/engine.hpp"

namespace zarvo {

enum class CoderMode : int { encoding = 0, decoding = 1 };

// Self-inverse byte permutation applied to every coded byte; -1 passes through.
constexpr int permute_byte(int c) {
  if (c >= 123 && c <= 126) {
    c -= 43;
  } else if (c >= 80 && c <= 83) {
    c += 43;
  } else if ((c >= 58 && c <= 63) || (c >= 74 && c <= 79)) {
    c ^= 0x70;
  }
  if (c == 88 || c == 96) c ^= 0x38;
  return c;
}

// Out of line so the per-bit path stays small.
[[noreturn]] void raise_truncated_archive(const std::string& name);
[[noreturn]] void raise_stream_error(const std::string& name, int error_number);

// The coder proper. Predictor is called as predictor(bit, probability) after every bit and returns the
// probability of a 1 for the next bit; it is a template parameter so the per-bit path has no indirect
// call (tests plug in scripted probabilities). It writes to a byte sink when encoding and reads from a
// byte source when decoding, so a stream can be coded into memory as well as into a file.
template <typename Predictor>
class ArithmeticCoder {
 public:
  // Encoding into out. `name` names the output in error reports.
  ArithmeticCoder(Predictor predictor, int level, ByteSink& out, std::string name = {})
      : predictor_(predictor),
        mode_(CoderMode::encoding),
        out_(&out),
        name_(std::move(name)),
        pass_through_(level == 0),
        past_end_limit_(level == 0 ? 0 : 3) {}
  // Decoding from in; at levels 1 to 9 reads the first four bytes.
  ArithmeticCoder(Predictor predictor, int level, ByteSource& in, std::string name = {})
      : predictor_(predictor),
        mode_(CoderMode::decoding),
        in_(&in),
        name_(std::move(name)),
        pass_through_(level == 0),
        past_end_limit_(level == 0 ? 0 : 3) {
    if (!pass_through_) {
      for (int i = 0; i < 4; ++i) code_ = (code_ << 8) + (get() & 255);
    }
  }

  int code_bit(int bit) {
    ZARVO_ASSERT(probability >= 0 && probability < 4096);
    const std::uint32_t p = static_cast<std::uint32_t>(probability + (probability < 2048 ? 1 : 0));
    const std::uint32_t r = high_ - low_;
    const std::uint32_t mid = low_ + (r >> 12) * p + (((r & 0xFFF) * p) >> 12);
    const int y = mode_ == CoderMode::decoding ? (code_ <= mid ? 1 : 0) : bit;
    if (y) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    probability = predictor_(y, probability);
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      if (mode_ == CoderMode::encoding) out_->put(static_cast<int>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) + 255;
      if (mode_ == CoderMode::decoding) code_ = (code_ << 8) + static_cast<std::uint32_t>(get() & 255);
    }
    return y;
  }

  void encode_byte(int c) {
    if (pass_through_) {
      out_->put(c);
      return;
    }
    c = permute_byte(c);
    for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
  }

  int decode_byte() {
    if (pass_through_) return get();
    int c = 0;
    for (int i = 0; i < 8; ++i) c = 2 * c + code_bit(0);
    return permute_byte(c);
  }

  // The final byte of a coded stream (none at level 0, where nothing is pending).
  void flush() {
    if (!pass_through_) out_->put(static_cast<int>(low_ >> 24));
  }

  CoderMode mode() const { return mode_; }
  // Reads that found the end of the input; an intact stream needs at most 3 (none at level 0).
  int reads_past_end() const { return reads_past_end_; }
  // Bytes of the input the decoder has used, reads past its end not counted.
  std::int64_t bytes_read() const { return in_->position(); }
  // Whether the decoder, past the last bit, holds what an intact stream leaves: the encoder's final byte
  // followed by the 255s that reads past the end give (or the padding that stands for them). Bytes added
  // or cut near the end seldom keep that. Level 0 has no such end.
  bool holds_final_byte() const { return pass_through_ || code_ == ((low_ & 0xFF000000u) | 0x00FFFFFFu); }

  int probability = 2048;

 private:
  int get() {
    const int c = in_->get();
    if (c < 0) [[unlikely]]
      return at_end();
    return c;
  }
  [[gnu::noinline, gnu::cold]] int at_end() {
    if (const int error = in_->error()) raise_stream_error(name_, error);
    if (++reads_past_end_ > past_end_limit_) raise_truncated_archive(name_);
    return EOF;
  }

  Predictor predictor_;
  CoderMode mode_;
  ByteSink* out_ = nullptr;
  ByteSource* in_ = nullptr;
  std::string name_;
  bool pass_through_;
  int past_end_limit_;
  int reads_past_end_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0xFFFFFFFF;
  std::uint32_t code_ = 0;
};

// Publishes each bit to the shared state and runs the engine's predictor on it.
struct EnginePredictor {
  Engine* engine;
  int operator()(int bit, int probability) const {
    ModelState& s = engine->core.state;
    s.bit = bit;
    s.map_goal = bit ? s.map_target : 0;
    return engine->predictor.update(probability);
  }
};

class BitCoder : public ArithmeticCoder<EnginePredictor> {
 public:
  // The level is the engine's, fixed before any coder exists.
  BitCoder(Engine& engine, ByteSink& out, std::string name = {});
  BitCoder(Engine& engine, ByteSource& in, std::string name = {});
};

}  // namespace zarvo
