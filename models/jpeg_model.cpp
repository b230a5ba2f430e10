/*
 * Gives the probability that the next bit of a JPEG file is 1, as a 12-bit number, and learns from
 * the bit once it is known. The parser says which field the bit belongs to; at the start of each
 * code or byte the contexts are hashed into base_, and every four bits those hashes become
 * addresses of counter lines. Positions wait in the ring places_ between being prepared (advance)
 * and being predicted (take_place), so look_ahead can run the parser forward while the counters
 * still learn strictly in bit order. Each update must therefore learn from the current prediction
 * before it takes the next place.
 */
#include "models/jpeg_model.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

// A counter's step stops shrinking at this count: rate_[255] is 255 of 65536, about 1/257, so old
// counters still follow a change in the data.
constexpr int kCountLimit = 255;
// Sets for each selector: the fields times the range of the selector's other part. The indexes
// built in predict must stay within these ranges, or one selector would train another's weights.
constexpr int kSetsBySelector[JpegModel::kSelectors] = {kJpegFields * 16, kJpegFields * 64, kJpegFields * 32,
                                                        kJpegFields * 16, kJpegFields * 64, kJpegFields * 8};
constexpr int kSetCount = kSetsBySelector[0] + kSetsBySelector[1] + kSetsBySelector[2] + kSetsBySelector[3] +
                          kSetsBySelector[4] + kSetsBySelector[5];

// The 1 added makes a zero value change even a zero hash. A multiply carries only upwards, so the
// shift brings high bits back into the low ones, which place_next uses for the check.
[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h = (h + x + 1) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// Inlined, so that the contexts' chains of multiplies overlap.
template <typename... T>
[[gnu::always_inline]] inline std::uint64_t hash(int i, T... xs) {
  // Seeding with the context's number keeps two contexts apart when their values are the same.
  std::uint64_t h = static_cast<std::uint64_t>(i) * 0xD6E8FEB86659FD93ull;
  ((h = mix(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(xs)))), ...);
  return h;
}

// Bits of |x|: 0 for 0, 1 for 1, 2 for 2-3, and so on.
int magnitude(int x) {
  // For example -5 gives 3, as 5 is 101 in binary.
  return std::bit_width(static_cast<unsigned>(x < 0 ? -x : x));
}

// Sign and magnitude, kept apart.
int signed_magnitude(int x) {
  // For example 5 gives 3 and -5 gives -3.
  return x < 0 ? -magnitude(x) : magnitude(x);
}

int sign(int x) {
  return (x > 0) - (x < 0);
}

int clamp(int x, int lo, int hi) {
  return std::min(std::max(x, lo), hi);
}

// n / d rounded toward zero and kept to -2047..2047, d > 0. Both are below 2^47 in magnitude, so exact as
// doubles, and a quotient that is not whole lies at least 1/d (over 2^-28) from the nearest whole number
// while the division's rounding error is under 2^-40 wherever the result is not clamped: truncating the
// double gives the integer quotient, for a fraction of the integer division's time.
int edge_quotient(std::int64_t n, std::int64_t d) {
  const double x = static_cast<double>(n) / static_cast<double>(d);
  // The clamp comes before the conversion, so that the value surely fits an int.
  return static_cast<int>(std::clamp(x, -2047.0, 2047.0));
}

// logistic over -2047..2047, seven times a bit: a table in place of the interpolation.
constexpr std::array<std::int16_t, 4095> build_squash() {
  std::array<std::int16_t, 4095> t{};
  for (int x = -2047; x <= 2047; ++x)
    t[static_cast<std::size_t>(x + 2047)] = static_cast<std::int16_t>(logistic(x));
  return t;
}
constinit const std::array<std::int16_t, 4095> kSquash = build_squash();
// x must lie in -2047..2047, which is index 0 to 4094; there is no check here, so callers clamp
// first.
int squash(int x) {
  return kSquash[static_cast<std::size_t>(x + 2047)];
}

// Zigzag index to row * 8 + column, and back.
constexpr std::uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Inverts kNatural: kNatural[2] is 8, so entry 8 becomes 2.
constexpr std::array<std::uint8_t, 64> build_zigzag() {
  std::array<std::uint8_t, 64> z{};
  for (int k = 0; k < 64; ++k) z[kNatural[k]] = static_cast<std::uint8_t>(k);
  return z;
}
constexpr std::array<std::uint8_t, 64> kZigzag = build_zigzag();
// 4096 C(f) cos(f pi / 16): a DCT basis function of frequency f at the first sample (at the last it is
// the same times (-1)^f).
constexpr int kEdge[8] = {2896, 4017, 3784, 3406, 2896, 2276, 1567, 799};

}  // namespace

// Lines come in pairs, one pair for each 128 bytes allowed and at least one pair however small the
// allowance. The constructor ends with a prediction ready, so the first bit can be coded before
// any update.
JpegModel::JpegModel(MemoryTally& tally, std::int64_t counter_bytes)
    : parser_(tally),
      lines_(tally, std::max<std::int64_t>(counter_bytes / 128, 1) * 2),
      line_pairs_(static_cast<std::uint64_t>(lines_.size() / 2)),
      weights_(tally, std::int64_t{kSetCount} * kInputStride),
      apm1_(tally, kJpegFields * 256),
      apm2_(tally, kJpegFields * 256) {
#if !ZARVO_SCALAR
  avx2_ = kernels::avx2_available();
#endif
  // The step is 1 / (n + 1.5) in 65536ths: 43690 (two thirds) for a new counter, 26214 (0.4) after
  // one bit.
  for (int n = 0; n < 1024; ++n) rate_[n] = static_cast<int>(65536 * 2 / (2 * n + 3));
  for (std::int64_t i = 0; i < weights_.size(); ++i) weights_[static_cast<std::size_t>(i)] = 500;
  // The shares add up to about 65536, so the final mix starts as the plain average of the
  // selectors' outputs.
  for (auto& f : final_weights_)
    for (auto& w : f) w = 65536 / kSelectors;
  set_byte_contexts();
  place_next(true, 0, 0);
  take_place();
}

// Learns the bit that was just predicted, then prepares the next prediction. When bits were given
// to look_ahead, the bit passed here must be the oldest of them, since the places already queued
// were built from it.
void JpegModel::update(int bit) {
  // Without bits given ahead, the parser and the next contexts come first, so that the counter lines they
  // need are on their way from memory while this bit is learnt.
  if (front_ == back_) advance(bit);

  // Counters
  const int target = bit ? (1 << 22) - 1 : 0;
  // A slot holds a 22-bit probability of a 1 above a 10-bit count.
  for (int i = 0; i < kContexts; ++i) {
    std::uint32_t& v = *slot_[i];
    // Zero means a slot never used, which starts at one half. A used slot has a count of at least
    // 1 and so is never zero, even if its probability falls to 0.
    int p = v ? static_cast<int>(v >> 10) : 1 << 21;
    const int n = static_cast<int>(v & 1023);
    // A first 1 bit takes the probability from 1/2 to about 5/6. The product can reach 38 bits,
    // hence the 64-bit arithmetic.
    p += static_cast<int>((std::int64_t{target - p} * rate_[n]) >> 16);
    v = (static_cast<std::uint32_t>(p) << 10) | static_cast<std::uint32_t>(std::min(n + 1, kCountLimit));
  }
  // Mixer
  const int y = bit << 12;
  int errors[kSelectors];
  // Each set learns from the error of its own output, not from that of the final mix.
  for (int j = 0; j < kSelectors; ++j) errors[j] = ((y - layer_p_[j]) * learning_rate_) >> 4;
  adjust_chosen(errors);
  {
    const int err = (y - mixed_) * 1;
    std::int32_t* w = final_weights_[final_field_];
    for (int j = 0; j < kSelectors; ++j) w[j] += (layer_[j] * err) >> 12;
  }
  apm1_.update_bins(bit, 7);
  apm2_.update_bins(bit, 7);
  // The weights move fast while they are far from their values, then settle.
  if (learning_rate_ > 16 && (++bits_seen_ & 0x3FFF) == 0) --learning_rate_;

  // Last, because predict overwrites the slots, inputs, chosen sets and outputs that the learning
  // above reads.
  take_place();
}

// Starts a new model in the middle of a file, from the state the parser is given. It is only for a
// model that has seen no bit; the place the constructor took is replaced by one for the resumed
// position. Returns false when the parser refuses the state.
bool JpegModel::resume(const JpegResume& r) {
  ZARVO_ASSERT(bits_seen_ == 0 && front_ == back_);
  if (!parser_.resume(r)) return false;
  const JpegCursor& c = parser_.cursor();
  field_ = c.field;
  // Relies on the enumerators from dc_code to ac_correct standing together in the enum, as do the
  // same tests in advance and place_next.
  const bool in_code = field_ >= JpegField::dc_code && field_ <= JpegField::ac_correct;
  if (in_code) {
    set_contexts();
  } else {
    set_byte_contexts();
  }
  // New lines are asked for even in the middle of a group of four bits, because the lines found so
  // far belong to the constructor's position.
  place_next(true, in_code ? c.bits : parser_.byte_bits(), in_code ? c.value : parser_.partial_byte());
  take_place();
  return true;
}

// Takes a bit known before it is coded, so that the memory for later bits is fetched early. The
// limit keeps the ring from overwriting a place not yet taken.
void JpegModel::look_ahead(int bit) {
  ZARVO_ASSERT(front_ - back_ < kPlaces - 1);
  advance(bit);
}

// Moves the parser past the bit and queues the place of the one after it. No counter or weight
// changes here.
void JpegModel::advance(int bit) {
  const JpegField before = field_;
  parser_.update(bit);
  const JpegCursor& c = parser_.cursor();
  field_ = c.field;
  const bool in_code = field_ >= JpegField::dc_code && field_ <= JpegField::ac_correct;
  const int bits = in_code ? c.bits : parser_.byte_bits();
  const int value = in_code ? c.value : parser_.partial_byte();
  if (in_code) {
    // The contexts are worked out once a code; its later bits enter through the prefix that
    // place_next mixes in.
    if (bits == 0) set_contexts();
  } else if (bits == 0 || field_ != before) {
    set_byte_contexts();
  }
  // A line covers a tree of four bits (1 + 2 + 4 + 8 = 15 nodes), so the fifth bit needs another
  // one, and so does a change of field.
  place_next(bits % 4 == 0 || field_ != before, bits, value);
}

void JpegModel::place_next(bool new_lines, int bits, int value) {
  Place& p = places_[front_++ % kPlaces];
  const JpegCursor& c = parser_.cursor();
  p.field = field_;
  p.in_code = field_ >= JpegField::dc_code && field_ <= JpegField::ac_correct;
  p.new_lines = new_lines;
  p.bits = bits;
  p.value = value;
  // Capped, as are the component and the nonzero count below, because predict uses them as indexes
  // into tables with fixed ranges.
  p.k = p.in_code ? std::min(c.k, 63) : bits;
  p.component = p.in_code ? c.component & 3 : 0;
  p.nonzeros = p.in_code ? std::min(c.nonzeros, 7) : 0;
  // Copied into the place: with bits looked ahead, these members may already describe a later code
  // when predict runs.
  p.from_edges = from_edges_;
  p.neighbourhood = neighbourhood_;
  if (!new_lines) return;
  // With 6 bits read, 101101, the group is 1 and the prefix is 1011; the last two bits choose the
  // node inside the line instead.
  const std::uint64_t group = static_cast<std::uint64_t>(bits >> 2);
  const std::uint64_t prefix = static_cast<std::uint64_t>(value >> (bits & 3));
  for (int i = 0; i < kContexts; ++i) {
    const std::uint64_t h = mix(base_[i], (group << 20) + prefix);
    // Scales the hash's upper half to 0..line_pairs_ - 1 without a division, then doubles it to
    // reach the first line of the pair. The lower half serves as the check, so address and check
    // use different bits; the 1 set in it keeps a check from being zero.
    p.at[i] = ((h >> 32) * line_pairs_ >> 32) * 2;
    p.check[i] = static_cast<std::uint32_t>(h) | 1u;
    // Both lines of the bucket: the second is read whenever the first does not match.
    const Line* x = lines_.data() + p.at[i];
    // Only a hint to the processor; the results are the same without it.
    __builtin_prefetch(x);
    __builtin_prefetch(x + 1);
  }
}

// Makes the oldest queued place the current one. The lines are looked up here and not when queued,
// because a lookup may clear a line: this way lines are replaced in the same order whether bits
// were looked ahead or not, and never while an earlier bit still has to train them.
void JpegModel::take_place() {
  const Place& p = places_[back_++ % kPlaces];
  if (p.new_lines) find_lines(p);
  const int group = p.bits % 4;
  // Numbers the nodes as a heap: 1 before the group's first bit, 2-3 after one bit, 4-7 after two,
  // 8-15 after three. With 6 bits read, 101101, the node is 4 + 1 = 5.
  node_ = (1 << group) | (p.value & ((1 << group) - 1));
  predict(p);
}

void JpegModel::set_byte_contexts() {
  const int f = static_cast<int>(field_);
  const int c1 = parser_.last_byte(), c2 = parser_.byte_before_last();
  base_[0] = hash(0, f);
  base_[1] = hash(1, f, c1);
  base_[2] = hash(2, f, c1, c2);
  // The remaining contexts know only the field, but each must be set, or it would keep a hash from
  // the last code.
  for (int i = 3; i < kContexts; ++i) base_[i] = hash(i, f);
}

// A smooth picture continues across block edges: the left neighbour's last column, written as a sum over
// vertical frequencies, gives for each row u of this block the sum over v of its coefficients times the
// basis at the first column, and the block above does the same for each column. Computed once a block.
void JpegModel::set_edges() {
  const JpegCursor& c = parser_.cursor();
  // Both are remembered so that set_contexts recomputes the edges when either the block or the
  // count of decoded blocks has changed.
  edge_block_ = c.block;
  edge_blocks_ = parser_.blocks_decoded();

  for (int f = 0; f < 8; ++f) {
    std::int64_t l = 0, a = 0;
    for (int g = 0; g < 8; ++g) {
      // The neighbours are taken at their last sample, where the odd basis functions change sign.
      const int sign = g & 1 ? -1 : 1;
      // For the left neighbour f is the row and the sum runs along it; for the one above f is the
      // column and the sum runs down it.
      const int kl = kZigzag[f * 8 + g], ka = kZigzag[g * 8 + f];
      l += std::int64_t{c.left[kl]} * c.quant[kl] * kEdge[g] * sign;
      a += std::int64_t{c.above[ka]} * c.quant[ka] * kEdge[g] * sign;
    }
    edge_left_[f] = l;
    edge_above_[f] = a;
  }
  // The loop below runs downwards, so the first nonzero coefficient it meets is the last in zigzag
  // order; 0 is left when the neighbour has none after the DC. The ahead tables count the nonzero
  // coefficients from i to 63: with nonzeros at 1 and 5, entry 1 is 2, entry 2 is 1 and entry 6 is
  // 0.
  last_above_ = last_left_ = 0;
  ahead_above_[64] = ahead_left_[64] = 0;
  for (int i = 63; i >= 1; --i) {
    ahead_above_[i] = static_cast<std::uint8_t>(ahead_above_[i + 1] + (c.above[i] != 0));
    ahead_left_[i] = static_cast<std::uint8_t>(ahead_left_[i + 1] + (c.left[i] != 0));
    if (c.above[i] && !last_above_) last_above_ = i;
    if (c.left[i] && !last_left_) last_left_ = i;
  }
  // The DC is not counted, so entry 0 repeats entry 1.
  ahead_above_[0] = ahead_above_[1];
  ahead_left_[0] = ahead_left_[1];
}

// The coefficient at k as each edge would have it, the block's other known coefficients taken out.
JpegModel::EdgePrediction JpegModel::predict_from_edges(int k) const {
  const JpegCursor& c = parser_.cursor();
  const int n = kNatural[k], u = n >> 3, v = n & 7;
  std::int64_t row = 0, column = 0;
  for (int g = 0; g < 8; ++g) {
    const int kr = kZigzag[u * 8 + g], kc = kZigzag[g * 8 + v];
    // The coefficient being predicted is left out of both sums; what remains of the edge is its
    // share.
    if (g != v) row += std::int64_t{c.block[kr]} * c.quant[kr] * kEdge[g];
    if (g != u) column += std::int64_t{c.block[kc]} * c.quant[kc] * kEdge[g];
  }
  // A zero quantiser would make the divisor zero. The kEdge values are all positive, so the
  // divisor is above zero as edge_quotient needs.
  const std::int64_t q = c.quant[k] ? c.quant[k] : 1;
  EdgePrediction e;
  // If the left block and this one hold nothing but a DC, the left one being 80 with the same
  // quantiser, the constants cancel and the prediction is 80.
  e.left = c.has_left ? edge_quotient(edge_left_[u] - row, kEdge[v] * q) : 0;
  e.above = c.has_above ? edge_quotient(edge_above_[v] - column, kEdge[u] * q) : 0;
  if (!c.has_left) {
    // Without either neighbour this is 0, as e.above is then 0 too.
    e.both = e.above;
  } else if (!c.has_above) {
    e.both = e.left;
  } else if (v == 0 && u > 0) {
    // A first-column coefficient varies only down the block, that is along the left edge, so that
    // edge alone decides; the first row follows the edge above in the same way.
    e.both = e.left;
  } else if (u == 0 && v > 0) {
    e.both = e.above;
  } else {
    e.both = (e.left + e.above) / 2;
  }
  return e;
}

// Fills all of base_ for the code about to start, from the neighbouring blocks, the edge
// predictions and what this block has decoded. The field goes into every hash, so different kinds
// of code keep separate counters.
void JpegModel::set_contexts() {
  const JpegCursor& c = parser_.cursor();
  // Cleared first, since only the AC code and AC value cases set it.
  neighbourhood_ = 0;
  if (c.block != edge_block_ || parser_.blocks_decoded() != edge_blocks_) set_edges();
  const EdgePrediction e = predict_from_edges(std::min(c.k, 63));
  from_edges_ = e.both;
  const int pl = e.left, pa = e.above, pe = e.both;
  // In the units of the scan's values (a first pass of successive approximation codes them shifted).
  const int step = 1 << c.successive;
  // Division rounds toward zero, as JPEG does when it drops the low bits of AC values: with
  // successive 2, -7 becomes -1, where a shift would give -2.
  const int ql = pl / step, qa = pa / step, qe = pe / step;
  const int f = static_cast<int>(field_);
  const int k = c.k;
  const int comp = c.component;
  const int kk = std::min(k, 63);
  const int a = c.above[kk], l = c.left[kk];
  const int nz = std::min(c.nonzeros, 15);
  // The block's own coefficients one step lower in each frequency, decoded before this one.
  const int n = kNatural[kk], u = n >> 3, v = n & 7;
  const int lower_u = u > 0 ? c.block[kZigzag[n - 8]] : 0, lower_v = v > 0 ? c.block[kZigzag[n - 1]] : 0;
  switch (field_) {
    case JpegField::ac_code: {
      const int t = c.table;
      // The magnitude of what the block holds so far.
      int energy = 0;
      // Over the whole block with a mask, a fixed loop the compiler turns into vector code.
      for (int i = 0; i < 64; ++i) {
        const int x = c.block[i];
        energy += i >= 1 && i < kk ? (x < 0 ? -x : x) : 0;
      }
      const int ahead_a = ahead_above_[std::min(k, 64)], ahead_l = ahead_left_[std::min(k, 64)];
      const int eob_a = last_above_, eob_l = last_left_;
      int near_a = 0, near_l = 0;
      // At most three of the neighbours' coefficients from this position on, fewer at the end of
      // the block.
      for (int i = kk; i < std::min(kk + 3, 64); ++i) {
        near_a += c.above[i] < 0 ? -c.above[i] : c.above[i];
        near_l += c.left[i] < 0 ? -c.left[i] : c.left[i];
      }
      base_[0] = hash(0, f, t, k);
      base_[1] = hash(1, f, t, k, nz);
      base_[2] = hash(2, f, t, k, c.last_symbol);
      base_[3] = hash(3, f, t, k, magnitude(a), magnitude(l));
      base_[4] = hash(4, f, t, c.last_symbol, c.symbol_before, c.symbols_before,
                      std::min(ahead_a + ahead_l, 24) >> 2);
      base_[5] = hash(5, f, t, k, eob_a >> 2, eob_l >> 2);
      base_[6] = hash(6, f, t, nz, magnitude(near_a + near_l), k >> 2);
      base_[7] = hash(7, f, t, k, clamp(a, -4, 4), clamp(l, -4, 4));
      base_[8] = hash(8, f, t, c.last_symbol, c.symbol_before, k);
      base_[9] = hash(9, f, t, c.last_symbol, c.symbol_before, c.symbols_before & 0xFF, k >> 3);
      // The edges' view of the next coefficient helps to tell whether a run of zeros goes on past
      // this one; there is none after 63.
      const int next = k < 63 ? predict_from_edges(k + 1).both / step : 0;
      base_[10] = hash(10, f, t, k, magnitude(a) + magnitude(l), nz >> 1, c.last_symbol >> 4);
      base_[11] = hash(11, f, t, k, std::min(magnitude(qe), 4), std::min(magnitude(next), 4), nz >> 2);
      // A refinement pass knows the blocks below and to the right from earlier scans as well.
      base_[12] = c.refining
                      ? hash(12, f, t, k, std::min(magnitude(c.below[kk]) + magnitude(c.right[kk]), 12),
                             std::min(ahead_a + ahead_l, 24))
                      : hash(12, f, t, k, magnitude(energy), nz >> 1);
      base_[13] = hash(13, f, t, k, signed_magnitude(ql), signed_magnitude(qa));
      // 99 is more than any magnitude can be, so the first component is not confused with a
      // sibling coefficient of zero.
      base_[14] = hash(14, f, t, k, signed_magnitude(qe), comp ? magnitude(c.sibling[kk]) : 99);
      base_[15] = hash(15, f, t, k, clamp(qe, -8, 8), nz >> 2);
      base_[16] = hash(16, f, t, k, std::min(magnitude(lower_u), 6), std::min(magnitude(lower_v), 6));
      // Always 0 to 63, the range the fifth selector has for each field. With lower_u 3, lower_v
      // -1 and qe 5 the magnitudes are 2, 1 and 3, which gives 3 * 8 + 3 = 27.
      neighbourhood_ = std::min(magnitude(lower_u) + magnitude(lower_v), 7) * 8 + std::min(magnitude(qe), 7);
      base_[17] =
          hash(17, f, t, k, std::min(magnitude(lower_u) + magnitude(lower_v), 8), std::min(magnitude(qe), 4));
      return;
    }
    case JpegField::dc_code: {
      const int t = c.table;
      // Scaled up to the size of the neighbours' stored DC values, which are compared with it.
      const int pred = c.dc_pred << c.successive;
      const int ea = c.above[0] - pred, el = c.left[0] - pred;
      const int act = ahead_above_[1] + ahead_left_[1];
      base_[0] = hash(0, f, t, comp);
      base_[1] = hash(1, f, t, comp, signed_magnitude(c.last_dc_diff));
      base_[2] = hash(2, f, t, comp, signed_magnitude(ea));
      base_[3] = hash(3, f, t, comp, signed_magnitude(el));
      base_[4] = hash(4, f, t, comp, std::min(act, 40) >> 1);
      base_[5] = hash(5, f, t, comp, signed_magnitude(ea), signed_magnitude(c.last_dc_diff));
      base_[6] = hash(6, f, t, comp, signed_magnitude((c.above[0] + c.left[0]) / 2 - pred));
      base_[7] = hash(7, f, t, comp, signed_magnitude(ea), signed_magnitude(el));
      // The DC difference the edges expect, in the scan's units. DC values lose their low bits by
      // an arithmetic shift in JPEG, which rounds down, hence a shift here and not the division
      // used for AC values.
      const int ee = (pe >> c.successive) - c.dc_pred;
      base_[8] = hash(8, f, t, comp, signed_magnitude(ee));
      base_[9] = hash(9, f, t, comp, signed_magnitude((pl >> c.successive) - c.dc_pred),
                      signed_magnitude((pa >> c.successive) - c.dc_pred));
      // Where the two edges disagree the prediction is less sure.
      const int doubt = magnitude((pl - pa) >> c.successive);
      base_[10] = hash(10, f, t, comp, signed_magnitude(ee), doubt);
      base_[11] = hash(11, f, t, comp, signed_magnitude(ee), std::min(act, 40) >> 2);
      base_[12] = hash(12, f, t, comp, clamp(ee, -12, 12));
      base_[13] = hash(13, f, t, comp, signed_magnitude(ee), signed_magnitude(c.last_dc_diff));
      // These repeat the values of context 0 and differ only in i; left unset, they would carry
      // over hashes from an earlier code.
      for (int i = 14; i < kContexts; ++i) base_[i] = hash(i, f, t, comp);
      return;
    }
    case JpegField::ac_value: {
      const int s = c.size;
      const int pv = a + l;
      base_[0] = hash(0, f, s, k);
      base_[1] = hash(1, f, s, k, sign(a), sign(l));
      base_[2] = hash(2, f, s, k, magnitude(a), magnitude(l));
      base_[3] = hash(3, f, s, comp, k, nz);
      base_[4] = hash(4, f, s, k, signed_magnitude(pv));
      base_[5] = hash(5, f, s, k, c.last_symbol >> 4, c.symbol_before);
      base_[6] = hash(6, f, s, k, clamp(a, -15, 15));
      base_[7] = hash(7, f, s, k, clamp(l, -15, 15));
      base_[8] = hash(8, f, s, magnitude(c.quant[kk]), k);
      // Gives sign and magnitude in one number without overlap: -3 to -1 for negative values, 0
      // for zero, 5 to 7 for positive ones. -6 gives -1 and 6 gives 7.
      base_[9] =
          hash(9, f, s, k, comp ? sign(c.sibling[kk]) * 4 + std::min(magnitude(c.sibling[kk]), 3) : 99);
      base_[10] = hash(10, f, s, k, signed_magnitude(qe));
      // Keeps the part of the prediction comparable with the leading two bits of a value of s
      // bits: with s 5 (magnitudes 16 to 31), a prediction of 21 becomes 21 >> 3 = 2.
      base_[11] = hash(11, f, s, k, clamp(qe >> std::max(s - 2, 0), -8, 8));
      base_[12] = hash(12, f, s, k, signed_magnitude(ql), signed_magnitude(qa));
      base_[13] = hash(13, f, s, k, clamp(qe, -40, 40));
      base_[14] = hash(14, f, s, k, clamp(ql, -20, 20), clamp(qa, -20, 20));
      base_[15] = hash(15, f, s, comp, k, clamp(qe >> std::max(s - 3, 0), -8, 8), nz >> 2);
      base_[16] = hash(16, f, s, k, std::min(magnitude(lower_u), 6), std::min(magnitude(lower_v), 6));
      neighbourhood_ = std::min(magnitude(lower_u) + magnitude(lower_v), 7) * 8 + std::min(magnitude(qe), 7);
      base_[17] = hash(17, f, s, k, sign(lower_u) + 3 * sign(lower_v), signed_magnitude(qe));
      return;
    }
    case JpegField::dc_value: {
      const int s = c.size;
      const int pred = c.dc_pred << c.successive;
      const int ea = (c.above[0] - pred) >> c.successive, el = (c.left[0] - pred) >> c.successive;
      // Leaves about three leading bits of a difference of s bits, so large sizes do not scatter
      // over too many contexts.
      const int shift = std::max(s - 3, 0);
      base_[0] = hash(0, f, s, comp);
      base_[1] = hash(1, f, s, comp, signed_magnitude(ea));
      base_[2] = hash(2, f, s, comp, signed_magnitude(el));
      base_[3] = hash(3, f, s, comp, signed_magnitude(c.last_dc_diff));
      base_[4] = hash(4, f, s, comp, clamp(ea >> shift, -16, 16));
      base_[5] = hash(5, f, s, comp, clamp(el >> shift, -16, 16));
      // One more shift turns the sum of the two differences into their average.
      base_[6] = hash(6, f, s, comp, clamp((ea + el) >> (shift + 1), -16, 16));
      const int ee = (pe >> c.successive) - c.dc_pred;
      base_[7] = hash(7, f, s, comp, clamp(ee >> shift, -16, 16));
      base_[8] = hash(8, f, s, comp, signed_magnitude(ee));
      base_[9] = hash(9, f, s, comp, clamp(((pl >> c.successive) - c.dc_pred) >> shift, -8, 8),
                      clamp(((pa >> c.successive) - c.dc_pred) >> shift, -8, 8));
      base_[10] = hash(10, f, s, comp, clamp(ee, -40, 40));
      base_[11] = hash(11, f, s, comp, clamp(ee >> shift, -16, 16), signed_magnitude(c.last_dc_diff));
      const int doubt = magnitude((pl - pa) >> c.successive);
      base_[12] = hash(12, f, s, comp, clamp(ee >> shift, -16, 16), doubt);
      // The expected difference in quarters of 2^s: with s 5 and ee 20 it is 80 >> 5 = 2.
      base_[13] = hash(13, f, s, comp, clamp(ee * 4 >> s, -8, 8), doubt >> 1);
      for (int i = 14; i < kContexts; ++i) base_[i] = hash(i, f, s, comp);
      return;
    }
    default: {
      // Refinement bits and EOB runs.
      const int s = c.size;
      const int cur = c.block[kk];
      base_[0] = hash(0, f, s, k);
      base_[1] = hash(1, f, s, k, magnitude(cur), comp);
      base_[2] = hash(2, f, s, k, a != 0, l != 0);
      base_[3] = hash(3, f, s, k, sign(a), sign(l));
      base_[4] = hash(4, f, s, comp, nz, k >> 2);
      base_[5] = hash(5, f, s, k, magnitude(a) + magnitude(l), magnitude(cur));
      base_[6] = hash(6, f, s, comp, (c.above[0] >> c.successive) & 1, (c.left[0] >> c.successive) & 1);
      base_[7] = hash(7, f, s, k, clamp(pe >> c.successive, -8, 8), magnitude(cur >> c.successive));
      base_[8] = hash(8, f, s, k, signed_magnitude(pe), signed_magnitude(cur));
      // A refinement bit says whether the coefficient lies in the upper half of the step its known bits
      // leave open: where the edge prediction lies in that step, in half steps.
      const int gap =
          field_ == JpegField::dc_refine ? pe - cur : (pe < 0 ? -pe : pe) - (cur < 0 ? -cur : cur);
      // The bit being read weighs 1 << successive, so 2 or more speaks for a 1. With successive 2,
      // cur 8 and pe 13 the gap is 5 and the result 10 >> 2 = 2.
      base_[9] = hash(9, f, s, k, clamp((gap * 2) >> c.successive, -6, 6));
      base_[10] =
          hash(10, f, s, comp, clamp((gap * 2) >> c.successive, -6, 6), magnitude(cur >> c.successive));
      // Earlier scans have decoded the blocks below and to the right too.
      const int later = magnitude(c.below[kk]) + magnitude(c.right[kk]);
      base_[11] = hash(11, f, s, k, std::min(later, 12), magnitude(cur));
      base_[12] = hash(12, f, s, k, std::min(later, 12), clamp((gap * 2) >> c.successive, -6, 6));
      for (int i = 13; i < kContexts; ++i) base_[i] = hash(i, f, s, comp);
      return;
    }
  }
}

// Points line_ at the counters of each context for the next group of up to four bits, clearing a
// line when a context has none.
void JpegModel::find_lines(const Place& p) {
  for (int i = 0; i < kContexts; ++i) {
    // Two lines per bucket; a new context takes the one less used.
    Line* x = lines_.data() + p.at[i];
    Line* y = x + 1;
    Line* found = nullptr;
    if (x->check == p.check[i]) {
      found = x;
    } else if (y->check == p.check[i]) {
      found = y;
    } else {
      // The first slot is used whenever its line is entered from the top, so its count shows how
      // often the line's context was met; the first line goes on a tie.
      found = (x->slot[0] & 1023) <= (y->slot[0] & 1023) ? x : y;
      *found = Line{};
      // Set after the clearing, which would wipe it.
      found->check = p.check[i];
    }
    line_[i] = found;
  }
}

// Trains the weight sets that predict chose, with the inputs it used. Each selector has its own
// part of the table, so the sets never overlap and can be adjusted together.
void JpegModel::adjust_chosen(const int* errors) {
#if !ZARVO_SCALAR
  if (avx2_) {
    std::int16_t* sets[kSelectors];
    for (int j = 0; j < kSelectors; ++j) sets[j] = weights_.data() + std::int64_t{chosen_[j]} * kInputStride;
    kernels::adjust_sets_avx2(stretched_, sets, errors, kSelectors, kInputs);
    return;
  }
#endif
  for (int j = 0; j < kSelectors; ++j)
    adjust_weights(stretched_, weights_.data() + std::int64_t{chosen_[j]} * kInputStride, kInputs, errors[j]);
}

// Computes p_ in two layers: each selector's weight set mixes the same inputs, then a small set of
// weights mixes their outputs, and two tables refine the result. What it leaves in the members is
// what update trains.
void JpegModel::predict(const Place& p) {
  int fresh = 0;
  for (int i = 0; i < kContexts; ++i) {
    std::uint32_t* s = line_[i]->slot + (node_ - 1);
    slot_[i] = s;
    const std::uint32_t v = *s;
    // The top 12 bits of the slot are the probability; an unused slot gives 0, which favours
    // neither bit.
    stretched_[i] = static_cast<std::int16_t>(v ? logit(static_cast<int>(v >> 20)) : 0);
    fresh += (v & 1023) < 3;
  }
  // A constant input, which lets a weight set lean toward one bit whatever the contexts say.
  stretched_[kContexts] = 256;

  const int f = static_cast<int>(p.field);
  const bool in_code = p.in_code;
  const int bits = p.bits;
  const int k = p.k, comp = p.component, nz = p.nonzeros;
  // Each index starts after the sets of the selectors before it; the last two are counted back
  // from the end, which comes to the same place.
  chosen_[0] = f * 16 + std::min(bits, 15);
  chosen_[1] = kSetsBySelector[0] + f * 64 + k;
  chosen_[2] = kSetsBySelector[0] + kSetsBySelector[1] + f * 32 + comp * 8 + nz;
  chosen_[3] = kSetsBySelector[0] + kSetsBySelector[1] + kSetsBySelector[2] + f * 16 +
               (in_code ? clamp(signed_magnitude(p.from_edges), -7, 7) + 7 : 15);
  chosen_[4] = kSetCount - kSetsBySelector[5] - kSetsBySelector[4] + f * 64 + (in_code ? p.neighbourhood : 0);
  // Contexts seen too seldom to trust call for other weights.
  chosen_[5] = kSetCount - kSetsBySelector[5] + f * 8 + std::min(fresh, 7);
  std::int32_t dots[kSelectors];
#if !ZARVO_SCALAR
  if (avx2_) {
    const std::int16_t* sets[kSelectors];
    for (int j = 0; j < kSelectors; ++j) sets[j] = weights_.data() + std::int64_t{chosen_[j]} * kInputStride;
    kernels::weighted_sums_avx2(stretched_, sets, kSelectors, kInputs, dots);
  } else
#endif
  {
    for (int j = 0; j < kSelectors; ++j)
      dots[j] = weighted_sum(stretched_, weights_.data() + std::int64_t{chosen_[j]} * kInputStride, kInputs);
  }
  for (int j = 0; j < kSelectors; ++j) {
    // Kept to the range squash can look up, as is the final sum below.
    layer_[j] = clamp(dots[j] >> 4, -2047, 2047);
    layer_p_[j] = squash(layer_[j]);
  }
  final_field_ = f * 16 + std::min(bits, 15);
  std::int64_t dot = 0;
  for (int j = 0; j < kSelectors; ++j) dot += std::int64_t{layer_[j]} * final_weights_[final_field_][j];
  const int t = clamp(static_cast<int>(dot >> 16), -2047, 2047);
  mixed_ = squash(t);
  // Both indexes stay below 256 for each field, the size given to these tables: at most 15 * 16 +
  // 15 here and 3 * 64 + 63 in the next.
  apm_ctx1_ = f * 256 + std::min(bits, 15) * 16 + (p.value & 15);
  apm_ctx2_ = f * 256 + comp * 64 + k;
  const int a1 = apm1_.refine(t, apm_ctx1_);
  const int a2 = apm2_.refine(t, apm_ctx2_);
  // Half the mix and a quarter of each refinement, rounded: 3000, 3200 and 3100 give 12302 >> 2 =
  // 3075. Keeping off 0 and 4096 leaves both bit values possible, which an arithmetic coder needs.
  p_ = clamp((2 * mixed_ + a1 + a2 + 2) >> 2, 1, 4095);
}

}  // namespace zarvo
