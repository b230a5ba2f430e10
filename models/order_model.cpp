#include "models/order_model.hpp"

#include <algorithm>

namespace zarvo {
namespace {

constexpr std::uint32_t kOrderMultiplier[13] = {257, 251, 241, 239, 233, 229, 227,
                                                223, 211, 199, 197, 193, 191};

// Tabs, line feeds and spaces count as one kind of separator in the selector contexts.
inline int separator_as_16(int c) {
  return (c == 9 || c == 10 || c == 32) ? 16 : c;
}

}  // namespace

std::array<int, 6> weight_set_choices(const ModelState& s, std::uint32_t letter_mask, int seen_orders) {
  const int bp = s.bit_position;
  const int p = s.partial;
  const int top = (p << (8 - bp)) & 255;
  const int b1 = separator_as_16(s.byte1);
  const int b2 = separator_as_16(s.byte2);
  const int lm = static_cast<int>(letter_mask & 255);
  const int ch = static_cast<int>(s.class_history & 255);
  std::array<int, 6> c;
  c[0] = ((seen_orders >> 1) + 4 * bp) * 64 + (lm & 63);
  c[1] = seen_orders * 256 + (ch & 3) * 64 + ((lm >> 1) & 63);
  c[2] = seen_orders * 256 + ch;
  if (bp == 0) {
    c[3] = (b1 & 0xF0) + (ch & 12) + ((lm >> 2) & 3);
  } else {
    int t = p << (8 - bp);
    if (bp == 1) t += s.byte3 >> 1;
    c[3] = std::min(bp, 5) * 256 + (t & 0xC0) + (b2 >> 5) * 8 + (b1 >> 5);
  }
  c[4] = seen_orders * 256 + (((p << (8 - bp)) | (b1 >> bp)) & 0xF8) + bp;
  c[5] = bp * 256 + top + (lm & (255 >> bp));
  return c;
}

void rescale_order_inputs(std::int16_t* x, int k) {
  for (int i = 3 * k; i < 5 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 5 / 4);
  for (int i = 5 * k; i < 6 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 6 / 4);
  for (int i = 6 * k; i < 7 * k; ++i) x[i] = static_cast<std::int16_t>(x[i] * 9 / 4);
}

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

void OrderModel::byte_step() {
  const ModelState& s = core_.state;
  const HistoryBuffer& h = core_.history;
  CrossModelState& cross = core_.cross;
  const int two_back = h.at(s.position - 2);
  if (echo_fires(two_back, h.at(s.position - 3), s.byte1)) {
    cross.echo_history = (cross.echo_history << 8) + static_cast<std::uint32_t>(two_back);
    for (int k = 12; k >= 0; --k) order_hash_[k + 1] = kOrderMultiplier[k] * order_hash_[k];
  }
  const std::uint32_t c = static_cast<std::uint32_t>(s.byte1);
  for (int k = 12; k >= 0; --k) order_hash_[k + 1] = kOrderMultiplier[k] * order_hash_[k] + c;
  slots_.set_context(order_hash_[3]);
  slots_.set_context(order_hash_[4]);
  slots_.set_context(order_hash_[5]);
  slots_.set_context(order_hash_[6]);
  slots_.set_context(order_hash_[8]);
  slots_.set_context(order_hash_[13]);
  slots_.set_context(0);
  run7_.set_context(order_hash_[7]);
  run9_.set_context(order_hash_[9]);
  run11_.set_context(order_hash_[11]);
  cross.echo_history = (cross.echo_history << 8) + c;
}

int OrderModel::update() {
  const ModelState& s = core_.state;
  blender_.learn(s.bit);
  blender_.add_input(64);
  match_.update(blender_);
  if (s.bit_position == 0) byte_step();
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
  for (int i = 0; i < 6; ++i) blender_.choose_weights(choice[i], kWeightSetRanges[i]);
  return blender_.blend(s.bit);
}

}  // namespace zarvo
