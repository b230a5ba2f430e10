#include "coding/bit_predictor.hpp"

#include "coding/state_io.hpp"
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

  template <typename V>
  void visit_state(V& v) {
    v(partial);
    v(doubt);
    v(recent);
    v(bytes);
    v(classes);
    v(misses);
  }
};

namespace {
template <typename V>
void visit_predictor(V& v, MissHistories& misses, std::unique_ptr<RefinerChain>& refiners,
                     std::unique_ptr<OrderModel>& order) {
  v(misses);
  v(refiners);
  v(order);
}
}  // namespace

BitPredictor::BitPredictor(Core& core) : core_(core) {}
BitPredictor::~BitPredictor() = default;

void BitPredictor::build_tables() {
  if (!refiners_) refiners_ = std::make_unique<RefinerChain>(core_.tally);
  if (!order_) order_ = std::make_unique<OrderModel>(core_);
}

void BitPredictor::visit_state(StateWriter& v) {
  visit_predictor(v, misses_, refiners_, order_);
}
void BitPredictor::visit_state(StateReader& v) {
  visit_predictor(v, misses_, refiners_, order_);
}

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
