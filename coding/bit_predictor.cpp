#include "coding/bit_predictor.hpp"

#include "models/order_model.hpp"
#include "primitives/refiner.hpp"

namespace zarvo {

// Built in this order on the first update.
struct RefinerChain {
  explicit RefinerChain(MemoryTally& tally)
      : partial(tally, 256),
        doubt(tally, 32768),
        recent(tally, 32768),
        bytes(tally, 131072),
        classes(tally, 65536),
        misses(tally, 65536) {}
  ProbabilityRefiner partial;  // 1: by the bits of the current byte
  ProbabilityRefiner doubt;    // 2: by the doubt history
  ProbabilityRefiner recent;   // 3: by the last bytes
  ProbabilityRefiner bytes;    // 4: by byte1 and the bytes before it, on the blend of 1 and the mixer
  ProbabilityRefiner classes;  // 5: by the class history, on 2's output
  ProbabilityRefiner misses;   // 6: by the miss score and the last bytes, on 4's output
};

namespace {
constexpr int kW1[4] = {0, 4, 3, 7};
constexpr int kW2[4] = {0, 6, 6, 12};
}  // namespace

int MissHistories::score() const {
  const int s = (kW2[(miss >> 3) & 3] + kW1[(miss >> 5) & 3] + kW2[(miss >> 1) & 3] + miss_count + 1 +
                 ((miss & 1) ? 8 : 0)) /
                2;
  return s < 9 ? s : 9;
}

namespace refining {

std::uint32_t context2(std::uint32_t doubt_history, std::uint32_t partial) {
  const std::uint32_t a = doubt_history & 0x7FF;
  const std::uint32_t f = a * 30005491u - 1154899064u;
  return ((((a ^ 0xFFFFFFE7u) & 0x3FFF8) ^ ((f >> 6) & 0x3FFF8)) >> 3) ^ (partial << 3) ^ (f & 0x7FFF);
}

std::uint32_t context3(std::uint32_t last4_marked, std::uint32_t partial) {
  const std::uint32_t y = last4_marked & 0x80FFFF;
  const std::uint32_t z = y * 30005491u + 2040043242u;
  return ((((y ^ 0xFFFFFFEFu) & 0x3FFF8) ^ ((z >> 6) & 0x3FFF8)) >> 3) ^ (z & 0x7FFF) ^ (partial << 5);
}

std::uint32_t context4(std::uint32_t byte1, std::uint32_t last4_marked, std::uint32_t partial) {
  const std::uint32_t b2 = (last4_marked >> 8) & 0xFF;
  const std::uint32_t v = byte1 * 110002499u + b2 * 30005491u + ((last4_marked >> 16) & 0x80FF) * 50004239u;
  const std::uint32_t u =
      ((((v >> 5) & 0x1FFFF0) ^ ((last4_marked >> 16) & 0x80F0)) >> 1) ^ ((byte1 ^ b2) & 0xFFFF8);
  return (u >> 3) ^ (2 * partial) ^ (v & 0x1FFFF);
}

std::uint32_t context5(std::uint32_t class_history2, std::uint32_t partial) {
  const std::uint32_t l = class_history2 & 0xFFFFF;
  const std::uint32_t o = l * 30005491u + partial * 110002499u - 50004239u;
  return ((((partial ^ l) & 0x7FFF8) ^ ((~o >> 6) & 0x7FFF8)) >> 3) ^ (o & 0xFFFF);
}

std::uint32_t context6(std::uint32_t last4_marked, std::uint32_t miss_score, std::uint32_t partial) {
  const std::uint32_t k = last4_marked & 0x80FF;
  const std::uint32_t g = k * 30005491u + miss_score * 110002499u - 50004239u;
  return ((((~g >> 6) & 0x7FFF8) ^ ((miss_score ^ k) & 0x7FFF8)) >> 3) ^ (g & 0xFFFF) ^ (partial << 2);
}

}  // namespace refining

BitPredictor::BitPredictor(Core& core) : core_(core) {}
BitPredictor::~BitPredictor() = default;

int BitPredictor::update(int probability) {
  if (!refiners_) refiners_ = std::make_unique<RefinerChain>(core_.tally);
  core_.record_bit();
  const ModelState& s = core_.state;
  misses_.record(probability, s.bit);
  const auto partial = static_cast<std::uint32_t>(s.partial);
  RefinerChain& c = *refiners_;
  const int score = misses_.score();
  // The contexts are known before the mixer runs: fetch their curves meanwhile.
  const int cx4 =
      static_cast<int>(refining::context4(static_cast<std::uint32_t>(s.byte1), s.last4_marked, partial));
  const int cx2 = static_cast<int>(refining::context2(misses_.doubt, partial));
  const int cx5 = static_cast<int>(refining::context5(s.class_history2, partial));
  const int cx3 = static_cast<int>(refining::context3(s.last4_marked, partial));
  const int cx6 =
      static_cast<int>(refining::context6(s.last4_marked, static_cast<std::uint32_t>(score), partial));
  c.bytes.prefetch(cx4);
  c.doubt.prefetch(cx2);
  c.classes.prefetch(cx5);
  c.recent.prefetch(cx3);
  c.misses.prefetch(cx6);

  if (!order_) order_ = std::make_unique<OrderModel>(core_);
  const int m = order_->update();

  const int r = refining::rate_shift(s.position);
  const int t0 = logit(m);

  c.partial.update_bins(s.bit, 3);
  const int p1 = c.partial.refine(t0, s.partial);
  const int q = (p1 + 7 * m + 4) >> 3;

  c.bytes.update_bins(s.bit, r);
  const int p4 = c.bytes.refine(logit(q), cx4);
  c.doubt.update_bins(s.bit, r + 1);
  const int p2 = c.doubt.refine(t0, cx2);
  c.classes.update_bins(s.bit, r);
  const int p5 = c.classes.refine(logit(p2), cx5);
  c.recent.update_bins(s.bit, r);
  const int p3 = c.recent.refine(t0, cx3);
  c.misses.update_bins(s.bit, r);
  const int p6 = c.misses.refine(logit(p4), cx6);

  return refining::final_probability(misses_.miss, p3, p4, p5, p6);
}

}  // namespace zarvo
