// Binary arithmetic coder over a 32-bit interval; at level 0 bytes pass through unchanged.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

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
// call (tests plug in scripted probabilities).
template <typename Predictor>
class ArithmeticCoder {
 public:
  // In decoding mode at levels 1 to 9 reads the first four bytes. `name` names the archive in error
  // reports; without a name the coder writes a scratch stream whose write errors are of no concern.
  ArithmeticCoder(Predictor predictor, int level, CoderMode mode, std::FILE* archive, std::string name)
      : predictor_(predictor),
        mode_(mode),
        archive_(archive),
        name_(std::move(name)),
        pass_through_(level == 0),
        past_end_limit_(level == 0 ? 0 : 3) {
    if (mode_ == CoderMode::decoding && !pass_through_) {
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
      if (mode_ == CoderMode::encoding) put(static_cast<int>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) + 255;
      if (mode_ == CoderMode::decoding) code_ = (code_ << 8) + static_cast<std::uint32_t>(get() & 255);
    }
    return y;
  }

  void encode_byte(int c) {
    if (pass_through_) {
      put(c);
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

  void flush() { put(static_cast<int>(low_ >> 24)); }

  // Reads that found the end of the archive; an intact archive needs at most 3 (none at level 0).
  int reads_past_end() const { return reads_past_end_; }

  int probability = 2048;

 private:
  int get() {
    const int c = getc_unlocked(archive_);
    if (c == EOF) [[unlikely]]
      return at_end();
    return c;
  }
  [[gnu::noinline, gnu::cold]] int at_end() {
    if (std::ferror(archive_)) raise_stream_error(name_, errno);
    if (++reads_past_end_ > past_end_limit_) raise_truncated_archive(name_);
    return EOF;
  }
  void put(int c) {
    if (putc_unlocked(c, archive_) == EOF) [[unlikely]]
      write_failed();
  }
  [[gnu::noinline, gnu::cold]] void write_failed() {
    if (!name_.empty()) raise_stream_error(name_, errno);
  }

  Predictor predictor_;
  CoderMode mode_;
  std::FILE* archive_;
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
  BitCoder(Engine& engine, CoderMode mode, std::FILE* archive, std::string archive_name = {});
};

}  // namespace zarvo
