// The inverse transform: a stream's header, the dictionaries it names, then the body token by token,
// given out as the source of the text it restores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/byte_stream.hpp"
#include "wrt/round_trip.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

class InverseTransform final : public StreamDecoder {
 public:
  // Reads nothing before the first get. state is what the run's previous stream left (a fresh one for a
  // stream read alone); the stream's header and any corruption found go into it.
  InverseTransform(const WordDictionaries& dictionaries, TransformState& state, ByteSource& stream)
      : dictionaries_(dictionaries), state_(state), stream_(stream) {}

  // The header once it was read whole, and every body byte asked for.
  std::int64_t consumed() const override { return consumed_; }
  // The text could not be rebuilt: the stream's dictionaries could not be loaded, its header was cut
  // short, or it was corrupted (or cut off by an earlier corruption). (A stream that gives fewer or more
  // bytes than listed is not one: a file that changed while it was packed passes the check that way.)
  bool rebuild_failed() const override { return start_failed_ || corrupted_; }
  // The dictionary the header named, once it was loaded.
  const std::shared_ptr<const WordDictionary>& dictionary() const { return d_; }

 protected:
  int refill() override;

 private:
  bool start();
  void step();
  int source_byte() {
    ++consumed_;
    return stream_.get();
  }
  int next_body_byte();
  void mark_corrupted();
  int literal(int b);
  void append(int c) {
    if (fill_ < static_cast<int>(out_.size())) out_[fill_++] = static_cast<std::uint8_t>(c);
  }

  const WordDictionaries& dictionaries_;
  TransformState& state_;
  ByteSource& stream_;
  std::shared_ptr<const WordDictionary> d_;
  int phase_ = 0;     // 0 not started, 1 reading the body, 2 finished
  int current_ = -1;  // the next unread body byte, -1 when the body is used up
  std::int64_t body_length_ = 0;
  std::int64_t body_taken_ = 0;
  std::int64_t consumed_ = 0;
  bool capitalise_ = false;
  bool all_caps_on_ = false;
  bool start_failed_ = false;
  bool corrupted_ = false;
  std::array<std::uint8_t, 1024> word_{};
  std::array<std::uint8_t, 1024> out_{};  // the text of the last step, given out by get
  int fill_ = 0;
};

}  // namespace zarvo
