/*
 * Codes a metadata string bit by bit, high bit first, with a small adaptive model that the encoder
 * and decoder each start from the same fresh state. Every coded bit goes through MetadataPredictor
 * to update(), which trains the counters and weights behind the last prediction, then selects
 * those for the next. Both sides must size the model from the same raw length and feed it the same
 * bits, or their predictions part. The decoder also checks that the coded bytes are used up
 * exactly.
 */
#include "coding/metadata_coder.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "coding/bit_coder.hpp"
#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

// Orders 0 to 4 and the byte two back (fields of two-byte varints line up), mixed by one weight set
// per partial byte. Counters are 16-bit probabilities with a count that slows their rate as they learn.
class MetadataModel {
 public:
  static constexpr int kInputs = 7;  // six contexts and a bias

  explicit MetadataModel(std::size_t raw_size) {
    // Between 4096 and 1048576 slots, growing with the input: 100 raw bytes ask for 6400 slots and
    // get 8192.
    int bits = 12;
    while (bits < 20 && (std::size_t{1} << bits) < 64 * raw_size) ++bits;
    mask_ = (std::uint32_t{1} << bits) - 1;
    for (auto& t : hashed_) t.assign(std::size_t{mask_} + 1, kFresh);
    order0_.assign(256, kFresh);
    order1_.assign(65536, kFresh);
    weights_.assign(256 * kInputs, 1 << 14);
    // Last, because it points into the tables and weights set up above.
    set_contexts();
  }

  int p() const { return p_; }

  // Learns bit, returns the probability (12 bits) that the next is a 1.
  int update(int bit) {
    // Training must come before c0_ moves: the weight set, slots_ and stretched_ still belong to
    // the prediction that this bit settles.
    const int err = (bit << 12) - mix_p_;
    std::int32_t* w = &weights_[static_cast<std::size_t>(c0_) * kInputs];
    for (int i = 0; i < kInputs; ++i) w[i] += (stretched_[i] * err) >> 9;
    for (int i = 0; i < kSlots; ++i) learn(*slots_[i], bit);
    c0_ = (c0_ << 1) | bit;
    if (c0_ >= 256) {
      history_ = (history_ << 8) | static_cast<std::uint32_t>(c0_ & 255);
      c0_ = 1;
    }
    set_contexts();
    return p_;
  }

 private:
  static constexpr int kSlots = 6;
  static constexpr std::uint32_t kFresh = 32768u << 8;  // probability 1/2, count 0

  static void learn(std::uint32_t& slot, int bit) {
    const std::uint32_t count = slot & 255;
    const auto p = static_cast<std::int32_t>(slot >> 8);
    const std::int32_t target = bit ? 65535 : 0;
    // The step shrinks from 1/2 to 1/32 as the count rises to its cap of 30. A fresh slot that
    // sees a 1 goes from 32768 to 32768 + 32767 / 2 = 49151.
    const std::int32_t next = p + (target - p) / static_cast<std::int32_t>(count + 2);
    slot = (static_cast<std::uint32_t>(next) << 8) | std::min<std::uint32_t>(count + 1, 30);
  }

  // Slots hold no check of their context, so contexts that collide share a counter.
  std::uint32_t& hashed(int table, std::uint32_t context) {
    const std::uint32_t h = (context * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(c0_) * 0x85EBCA77u);
    return hashed_[static_cast<std::size_t>(table)][(h ^ (h >> 15)) & mask_];
  }

  void set_contexts() {
    const std::uint32_t c1 = history_ & 0xFF;
    slots_[0] = &order0_[static_cast<std::size_t>(c0_)];
    slots_[1] = &order1_[(c1 << 8) | static_cast<std::uint32_t>(c0_)];
    slots_[2] = &hashed(0, (history_ & 0xFFFF) | 0x1000000u);
    slots_[3] = &hashed(1, (history_ & 0xFFFFFF) | 0x2000000u);
    slots_[4] = &hashed(2, history_ * 0x2F0B4C27u + 3);
    slots_[5] = &hashed(3, ((history_ >> 8) & 0xFF) | 0x4000000u);
    const std::int32_t* w = &weights_[static_cast<std::size_t>(c0_) * kInputs];
    std::int64_t dot = 0;
    for (int i = 0; i < kSlots; ++i) {
      stretched_[i] = logit(static_cast<int>((*slots_[i] >> 8) >> 4));
      dot += std::int64_t{w[i]} * stretched_[i];
    }
    stretched_[kSlots] = 256;
    dot += std::int64_t{w[kSlots]} * stretched_[kSlots];
    // A weight of 65536 counts as 1, so the starting weight of 16384 gives each input a quarter.
    const auto x = static_cast<int>(std::clamp<std::int64_t>(dot >> 16, -2047, 2047));
    mix_p_ = logistic(x);
    // Neither bit may reach probability 0, or it could not be coded; the weights still learn from
    // the unclamped value.
    p_ = std::clamp(mix_p_, 1, 4095);
  }

  std::uint32_t mask_ = 0;
  std::array<std::vector<std::uint32_t>, 4> hashed_;
  std::vector<std::uint32_t> order0_, order1_;
  std::vector<std::int32_t> weights_;
  // Point into this object's own vectors, which keep their size after construction; a copied model
  // would still point at the source's tables.
  std::array<std::uint32_t*, kSlots> slots_{};
  std::array<int, kInputs> stretched_{};
  int c0_ = 1;  // the bits of the byte so far, after a leading 1
  std::uint32_t history_ = 0;
  int mix_p_ = 2048;
  int p_ = 2048;
};

struct MetadataPredictor {
  MetadataModel* model;
  int operator()(int bit, int) const { return model->update(bit); }
};

}  // namespace

std::string encode_metadata(std::string_view raw) {
  MetadataModel model(raw.size());
  MemorySink out;
  ArithmeticCoder<MetadataPredictor> coder(MetadataPredictor{&model}, 1, out);
  // The model predicts only after a bit, so the first probability is handed over here, as in the
  // decoder.
  coder.probability = model.p();
  for (const char ch : raw) {
    const int c = static_cast<unsigned char>(ch);
    for (int i = 7; i >= 0; --i) coder.code_bit((c >> i) & 1);
  }
  coder.flush();
  return std::string(out.bytes());
}

std::optional<std::string> decode_metadata(const std::uint8_t* coded, std::size_t size,
                                           std::size_t raw_size) {
  // Rejects an implausible length before any work: 2 coded bytes allow at most 4096 * 10 = 40960.
  if (raw_size > kMetadataExpansion * (size + 8)) return std::nullopt;
  MetadataModel model(raw_size);
  MemorySource in(coded, size);
  std::string raw;
  // Reserves at most 1 MiB up front, so a large claimed length costs memory only as bytes are
  // really decoded.
  raw.reserve(std::min<std::size_t>(raw_size, std::size_t{1} << 20));
  try {
    ArithmeticCoder<MetadataPredictor> coder(MetadataPredictor{&model}, 1, in);
    coder.probability = model.p();
    for (std::size_t n = 0; n < raw_size; ++n) {
      int c = 0;
      for (int i = 0; i < 8; ++i) c = 2 * c + coder.code_bit(0);
      raw.push_back(static_cast<char>(c));
    }
    // An intact piece is used up exactly: the final byte, then three reads past its end.
    if (coder.bytes_read() != static_cast<std::int64_t>(size) || coder.reads_past_end() != 3)
      return std::nullopt;
  } catch (const FatalError&) {
    return std::nullopt;  // ran out of bytes
  }
  return raw;
}

}  // namespace zarvo
