#include "models/order_model.hpp"

#include <algorithm>

namespace zarvo {
namespace {

constexpr std::uint32_t kOrderMultiplier[13] = {257, 251, 241, 239, 233, 229, 227,
                                                223, 211, 199, 197, 193, 191};

// The order hashes after byte c: hashes[k] covers the last k bytes. When the echo fires, the marked byte
// two back is entered once more before c.
void advance_order_hashes(std::array<std::uint32_t, 14>& hashes, std::uint32_t c, bool echo) {
  if (echo)
    for (int k = 12; k >= 0; --k) hashes[k + 1] = kOrderMultiplier[k] * hashes[k];
  for (int k = 12; k >= 0; --k) hashes[k + 1] = kOrderMultiplier[k] * hashes[k] + c;
}

// The slot-table orders in the order byte_step registers them; the last context is the constant 0.
constexpr int kSlotOrders[6] = {3, 4, 5, 6, 8, 13};

}  // namespace

OrderModel::OrderModel(Core& core)
    : core_(core),
      slots_(core, std::uint64_t{1} << (21 + core.state.level), 7),
      run7_(core, (std::int64_t{0x10000} << core.state.level) / 16, 14),
      run9_(core, (std::int64_t{0x10000} << core.state.level) / 16, 18),
      run11_(core, (std::int64_t{0x10000} << core.state.level) / 8, 20),
      blender_(core.tally, kInputs, kWeightSets, 6, 512),
      match_(core) {
  if (core.state.level > 3) {
    lexical_ = std::make_unique<LexicalModel>(core);
    masked_ = std::make_unique<MaskedContextModel>(core);
    recurrence_ = std::make_unique<RecurrenceModel>(core);
  }
}

OrderModel::~OrderModel() = default;

void OrderModel::prefetch_next_contexts() {
  const ModelState& s = core_.state;
  const HistoryBuffer& h = core_.history;
  for (int b = 0; b < 2; ++b) {
    const std::uint32_t c = static_cast<std::uint32_t>((s.partial << 1) | b) & 255;
    std::array<std::uint32_t, 14> next = order_hash_;
    advance_order_hashes(next, c, echo_fires(s.byte1, h.at(s.position - 2), static_cast<int>(c)));
    for (int i = 0; i < 6; ++i) slots_.prefetch_context(next[kSlotOrders[i]], i);
    run7_.prefetch(next[7]);
    run9_.prefetch(next[9]);
    run11_.prefetch(next[11]);
  }
  slots_.prefetch_context(0, 6);
}

// The first 96 bytes of each set, as many as the inputs of levels 1 to 3 take.
void OrderModel::prefetch_weight_sets(const std::array<int, 6>& choice) const {
  int base = 0;
  for (int i = 0; i < 6; ++i) {
    blender_.prefetch_weights(base + choice[i], 96);
    base += kWeightSetRanges[i];
  }
}

void OrderModel::byte_step() {
  const ModelState& s = core_.state;
  const HistoryBuffer& h = core_.history;
  CrossModelState& cross = core_.cross;
  const int two_back = h.at(s.position - 2);
  const bool echo = echo_fires(two_back, h.at(s.position - 3), s.byte1);
  if (echo) cross.echo_history = (cross.echo_history << 8) + static_cast<std::uint32_t>(two_back);
  const std::uint32_t c = static_cast<std::uint32_t>(s.byte1);
  advance_order_hashes(order_hash_, c, echo);
  for (const int k : kSlotOrders) slots_.set_context(order_hash_[k]);
  slots_.set_context(0);
  run7_.set_context(order_hash_[7]);
  run9_.set_context(order_hash_[9]);
  run11_.set_context(order_hash_[11]);
  cross.echo_history = (cross.echo_history << 8) + c;
}

int OrderModel::update() {
  const ModelState& s = core_.state;
  const std::array<int, 6> guess = weight_set_choices(s, core_.cross.letter_mask, seen_orders_);
  prefetch_weight_sets(guess);
  if (s.bit_position == 7) prefetch_next_contexts();
  // Every model's contexts of a new byte first, so that their buckets load while the mixer learns.
  if (s.bit_position == 0) {
    byte_step();
    if (lexical_) {
      lexical_->start_byte();
      masked_->start_byte();
      recurrence_->start_byte();
    }
  }
  blender_.learn(s.bit);
  blender_.add_input(64);
  match_.update(blender_);
  const int before = blender_.input_count();
  const int known = slots_.contribute(blender_);
  seen_orders_ = std::max(known - 1, 0);
  rescale_order_inputs(blender_.inputs() + before, (blender_.input_count() - before) / 7);
  run7_.contribute(blender_);
  run9_.contribute(blender_);
  run11_.contribute(blender_);
  if (lexical_) {
    lexical_->update(blender_);
    masked_->update(blender_);
    recurrence_->update(blender_);
  }
  last_input_count_ = blender_.input_count();
  const std::array<int, 6> choice = weight_set_choices(s, core_.cross.letter_mask, seen_orders_);
  // Blend reads the chosen sets next.
  int base = 0;
  for (int i = 0; i < 6; ++i) {
    blender_.prefetch_weights(base + choice[i]);
    blender_.choose_weights(choice[i], kWeightSetRanges[i]);
    base += kWeightSetRanges[i];
  }
  return blender_.blend(s.bit);
}

}  // namespace zarvo
