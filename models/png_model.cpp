/*
 * Turns each payload byte into a symbol, codes the symbol bit by bit from mixed adaptive counters,
 * and parses the payload alongside to know what the next byte means. The constructor leaves a
 * prediction ready, and each update then trains on one bit and prepares the next prediction. When
 * a symbol ends, its byte moves the parser on, new contexts are hashed and their counter lines
 * looked up. Encoder and decoder stay in step because all of this depends only on bytes already
 * coded.
 */
#include "models/png_model.hpp"

#include <algorithm>
#include <array>

#include "primitives/blender.hpp"
#include "primitives/numeric.hpp"

namespace zarvo {
namespace {

constexpr int kCountLimit = 255;
constexpr int kModes = 3;
// Weight sets: by mode, channel and bit; by mode, activity and bit; by mode and the symbol's bits so far.
constexpr int kSteps = 9;
// The largest position is 32 + 240 + 15 = 287, in the low nibble of a symbol, so 320 leaves room.
constexpr int kPositions = 320;
constexpr int kSets0 = kModes * 4 * kSteps;
constexpr int kSets1 = kModes * 16 * kSteps;
constexpr int kSets2 = kModes * kPositions;
constexpr int kSetCount = kSets0 + kSets1 + kSets2;

// Adding 1 keeps a zero hash with a zero value from staying zero. The multiplication carries
// differences into the high bits, which find_slots uses as the line index.
std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h = (h + x + 1) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// The number i seeds the hash, so contexts built from equal values but with different numbers get
// different lines of the one shared table.
template <typename... T>
std::uint64_t hash(int i, T... xs) {
  std::uint64_t h = static_cast<std::uint64_t>(i) * 0xD6E8FEB86659FD93ull;
  ((h = mix(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(xs)))), ...);
  return h;
}

// A difference mod 256 as a symbol whose high bits are mostly 0: 0, -1, 1, -2, 2, ...
constexpr int fold(int d) {
  // Masking first makes negative differences work: -2 becomes 254 and gives 2 * 2 - 1 = 3. The
  // mapping is one to one over 0..255, with 128 going to 255, so unfold can reverse it.
  d &= 255;
  return d < 128 ? 2 * d : 2 * (256 - d) - 1;
}
constexpr int unfold(int s) {
  return (s & 1) == 0 ? s / 2 : (256 - (s + 1) / 2) & 255;
}

// Symbols in 26 buckets, fine near 0.
constexpr std::array<std::uint8_t, 256> build_buckets() {
  std::array<std::uint8_t, 256> q{};
  for (int s = 0; s < 256; ++s) {
    int v = s < 8    ? s
            : s < 16 ? 8 + (s - 8) / 2
            : s < 32 ? 12 + (s - 16) / 4
            : s < 64 ? 16 + (s - 32) / 8
                     : 20 + (s - 64) / 32;
    q[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(std::min(v, 25));
  }
  return q;
}
constexpr std::array<std::uint8_t, 256> kBucket = build_buckets();
int bucket(int s) {
  return kBucket[static_cast<std::size_t>(s)];
}

int bit_length(int x) {
  int n = 0;
  while (x > 0) {
    ++n;
    x >>= 1;
  }
  return n;
}

// Ties go to a, then b, then c, as the PNG Paeth filter defines; another order would rebuild
// different pixels from the same filtered bytes. With a = 10, b = 20, c = 15 the estimate is 15
// and c wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// These are the PNG colour types. A palette image has one index per pixel, and 0 marks an unknown
// type, which start_image turns down.
int channels_of(int colour) {
  switch (colour) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

bool depth_allowed(int colour, int depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Lines for about half as many bytes as the payload holds, from 4096 (256 KB) to the most.
int line_bits_for(std::int64_t payload) {
  // A payload of 100000 bytes stops at 16 bits, 65536 lines, because 2 << 16 = 131072 is the first
  // value not below it.
  int bits = 12;
  while (bits < PngModel::kMostLineBits && (std::int64_t{2} << bits) < payload) ++bits;
  return bits;
}

}  // namespace

// Members initialise in declaration order, so line_bits_ must stay declared before lines_, whose
// size depends on it. The three closing calls must keep their order: slots need the hashes, and
// the prediction needs the slots.
PngModel::PngModel(MemoryTally& tally, std::int64_t payload)
    : payload_(static_cast<std::uint64_t>(std::max<std::int64_t>(payload, 0))),
      line_bits_(line_bits_for(payload)),
      lines_(tally, (std::int64_t{1} << line_bits_) * 16),
      weights_(tally, std::int64_t{kSetCount} * kInputStride),
      apm1_(tally, kModes * 4 * kPositions),
      apm2_(tally, 16 * kPositions) {
  // The step shrinks with a counter's age: 2/3 of the error on first use, then 2/5, 2/7 and so on,
  // down to about 1/257 at the count limit.
  for (int n = 0; n < 1024; ++n) rate_[n] = static_cast<int>(65536 * 2 / (2 * n + 3));
  for (std::int64_t i = 0; i < weights_.size(); ++i) weights_[static_cast<std::size_t>(i)] = 700;
  // Equal shares that sum to about 1 in 16-bit fixed point; predict removes the scale with its
  // shift by 16.
  for (auto& f : final_weights_)
    for (auto& w : f) w = 65536 / kSelectors;
  set_contexts();
  start_symbol();
  predict();
}

// Needs set_contexts to have run for the coming byte. A gradient symbol opens with its size flag
// at node 0, which the nibble tree leaves free because its nodes start at 1.
void PngModel::start_symbol() {
  const bool gradient = image_ && part_ == Part::pixels && column_ >= 0 && mode_ == Mode::gradient;
  phase_ = gradient ? 0 : 2;
  node_ = gradient ? 0 : 1;
  symbol_ = 0;
  step_ = 0;
  find_slots();
}

// The depth is the number of bits of the nibble already coded. For symbol 0xA5 in phase 3 at node
// 5, two bits are done, so the shift is 1 and the bit is 0.
int PngModel::bit_of(int symbol) const {
  if (phase_ == 0) return symbol >= 16;
  const int depth = node_ >= 8 ? 3 : node_ >= 4 ? 2 : node_ >= 2 ? 1 : 0;
  return (symbol >> ((phase_ == 2 ? 7 : 3) - depth)) & 1;
}

// Relies on unfilter_ and predicted_ as set_contexts left them for this byte. With unfilter_ 90
// and predicted_ 100, byte 12 is pixel 102, its difference is 2 and its symbol 4.
int PngModel::symbol_of(int byte) const {
  const bool pixel = image_ && part_ == Part::pixels && column_ >= 0;
  if (!pixel) return byte;
  const int raw = (byte + unfilter_) & 255;
  return mode_ == Mode::gradient ? fold(raw - predicted_) : raw;
}

// Inverts symbol_of only while the same unfilter_ and predicted_ hold, so it must run before the
// parser moves on.
int PngModel::byte_of(int symbol) const {
  const bool pixel = image_ && part_ == Part::pixels && column_ >= 0;
  if (!pixel) return symbol;
  const int raw = mode_ == Mode::gradient ? (predicted_ + unfold(symbol)) & 255 : symbol;
  return (raw - unfilter_) & 255;
}

// The bit must be the one the last predict was made for: the slots, inputs and chosen sets stored
// there are what is trained, before any of them is replaced.
void PngModel::update(int bit) {
  const int target = bit ? (1 << 22) - 1 : 0;
  for (int i = 0; i < active_; ++i) {
    std::uint32_t& v = *slot_[i];
    // A zero word means an unused counter and starts at one half. Once updated, its count is at
    // least 1, so the word cannot be zero again. A first 1 moves it from 1/2 to about 5/6.
    int p = v ? static_cast<int>(v >> 10) : 1 << 21;
    const int n = static_cast<int>(v & 1023);
    p += static_cast<int>((std::int64_t{target - p} * rate_[n]) >> 16);
    v = (static_cast<std::uint32_t>(p) << 10) | static_cast<std::uint32_t>(std::min(n + 1, kCountLimit));
  }
  const int y = bit << 12;
  for (int j = 0; j < kSelectors; ++j) {
    // Each selector's set learns from its own output's error, not from the final mix.
    const int err = ((y - layer_p_[j]) * learning_rate_) >> 4;
    adjust_weights(stretched_, weights_.data() + std::int64_t{chosen_[j]} * kInputStride, kInputs, err);
  }
  {
    const int err = y - mixed_;
    std::int32_t* w = final_weights_[final_set_];
    for (int j = 0; j < kSelectors; ++j) w[j] += (layer_[j] * err) >> 12;
  }
  apm1_.update_bins(bit, 7);
  apm2_.update_bins(bit, 7);
  // The rate falls by one every 16384 bits, from 48 to its floor of 12 after 589824 bits.
  if (learning_rate_ > 12 && (++bits_seen_ & 0x3FFF) == 0) --learning_rate_;

  ++step_;
  completed_ = false;
  if (phase_ == 0) {
    phase_ = bit ? 2 : 1;
    node_ = 1;
    // After a 0 the four remaining bits use nodes 1 to 15 of the line already found, so only a 1
    // needs a new lookup.
    if (bit) find_slots();
  } else {
    node_ = node_ * 2 + bit;
    if (node_ >= 16) {
      if (phase_ == 2) {
        // The high nibble must be stored before find_slots, which hashes it into the low nibble's
        // line.
        symbol_ = (node_ - 16) << 4;
        phase_ = 3;
        node_ = 1;
        find_slots();
      } else {
        symbol_ |= node_ - 16;
        completed_ = true;
      }
    }
  }
  if (completed_) {
    // The order matters: byte_of and advance still need the old unfilter_ and symbol_, which
    // set_contexts and start_symbol then replace.
    last_byte_ = byte_of(symbol_);
    advance(last_byte_);
    set_contexts();
    start_symbol();
  }
  predict();
}

bool PngModel::varint(int byte) {
  // Seven bits a byte, lowest first, with the top bit set while more follow: 0xAC 0x02 gives 44 +
  // 2 * 128 = 300. A ninth byte that still asks for more ends the parsing.
  value_ |= static_cast<std::uint64_t>(byte & 127) << shift_;
  if (byte < 128) return true;
  shift_ += 7;
  if (shift_ >= 63) part_ = Part::rest;
  return false;
}

// Counted parts are entered only with left_ above zero, since the decrement comes before the test
// and would wrap. The rest part is final: nothing leads out of it.
void PngModel::advance(int byte) {
  // A varint field starts afresh.
  const auto field = [this](Part next) {
    part_ = next;
    value_ = 0;
    shift_ = 0;
  };
  switch (part_) {
    case Part::kind:
      if (byte == png_payload::kStored) {
        field(Part::stored_length);
      } else if (byte == png_payload::kDeflate) {
        part_ = Part::deflate_params;
        left_ = 3;
      } else if (byte == png_payload::kPng) {
        part_ = Part::params;
        left_ = 3;
      } else {
        part_ = Part::rest;
      }
      break;
    case Part::stored_length:
      if (varint(byte)) {
        left_ = value_;
        part_ = left_ > 0 ? Part::stored : Part::kind;
      }
      break;
    case Part::stored:
    case Part::deflate_data:
    case Part::tail:
      if (--left_ == 0) part_ = Part::kind;
      break;
    case Part::deflate_params:
      if (--left_ == 0) field(Part::deflate_length);
      break;
    case Part::deflate_length:
      if (varint(byte)) {
        left_ = value_;
        part_ = left_ > 0 ? Part::deflate_data : Part::kind;
      }
      break;
    case Part::params:
      if (--left_ == 0) {
        part_ = Part::zlib_header;
        left_ = 2;
      }
      break;
    case Part::zlib_header:
      if (--left_ == 0) field(Part::width);
      break;
    case Part::width:
      if (varint(byte)) {
        width_ = value_;
        field(Part::height);
      }
      break;
    case Part::height:
      if (varint(byte)) {
        height_ = value_;
        part_ = Part::depth;
      }
      break;
    case Part::depth:
      depth_ = byte;
      part_ = Part::colour;
      break;
    case Part::colour:
      colour_ = byte;
      part_ = Part::interlace;
      break;
    case Part::interlace:
      interlace_ = byte;
      field(Part::chunk_count);
      break;
    case Part::chunk_count:
      if (varint(byte)) {
        chunks_ = value_;
        field(chunks_ > 0 ? Part::chunk_length : Part::inflated_length);
      }
      break;
    case Part::chunk_length:
      // The lengths themselves are not kept; they are read only to find where the next field
      // starts.
      if (varint(byte)) field(--chunks_ > 0 ? Part::chunk_length : Part::inflated_length);
      break;
    case Part::inflated_length:
      if (varint(byte)) {
        if (value_ > 0) {
          left_ = value_;
          part_ = Part::pixels;
          start_image(value_);
        } else {
          field(Part::tail_length);
        }
      }
      break;
    case Part::pixels:
      // Must precede the countdown, because the last byte empties the row buffers.
      if (image_) pixel_byte(byte);
      if (--left_ == 0) {
        image_ = false;
        rows_[0] = rows_[1] = residuals_[0] = residuals_[1] = {};
        field(Part::tail_length);
      }
      break;
    case Part::tail_length:
      if (varint(byte)) {
        left_ = value_;
        part_ = left_ > 0 ? Part::tail : Part::kind;
      }
      break;
    case Part::rest:
      break;
  }
  byte2_ = byte1_;
  byte1_ = byte;
}

// Returning early leaves image_ false, and the bytes are then still counted but coded with the
// plain contexts. The division test on the height comes before the multiplication, so that product
// cannot overflow.
void PngModel::start_image(std::uint64_t inflated) {
  image_ = false;
  const int channels = channels_of(colour_);
  if (interlace_ != 0 || channels == 0 || !depth_allowed(colour_, depth_) || width_ == 0 || height_ == 0 ||
      width_ > (std::uint64_t{1} << 31) || height_ > (std::uint64_t{1} << 31))
    return;
  const std::uint64_t stride = (width_ * static_cast<std::uint64_t>(channels * depth_) + 7) / 8;
  // The scan lines must be what the header says, row for row, and within the payload: their buffers are
  // then no larger than what is coded.
  if (inflated > payload_ || height_ > inflated / (stride + 1) || height_ * (stride + 1) != inflated) return;
  image_ = true;
  mode_ = depth_ == 8 && colour_ != 3 ? Mode::gradient : Mode::indices;
  stride_ = static_cast<std::int64_t>(stride);
  // PNG filters reach back one whole byte when a pixel is smaller than that.
  bpp_ = std::max(1, channels * depth_ / 8);
  for (int r = 0; r < 2; ++r) {
    // Bytes are stored bpp_ places in, so the leading zeros serve as the pixel left of the row,
    // and the other zeroed buffer as the row above the first.
    rows_[r].assign(static_cast<std::size_t>(stride_ + 2 * bpp_), 0);
    residuals_[r].assign(static_cast<std::size_t>(stride_ + 2 * bpp_), 0);
  }
  row_ = 0;
  column_ = -1;
  filter1_ = filter2_ = 0;
}

void PngModel::pixel_byte(int filtered) {
  if (column_ < 0) {
    filter_ = filtered;
    filter2_ = filter1_;
    filter1_ = filtered;
    column_ = 0;
  } else {
    const auto at = static_cast<std::size_t>(column_ + bpp_);
    rows_[row_][at] = static_cast<std::uint8_t>((filtered + unfilter_) & 255);
    residuals_[row_][at] = static_cast<std::uint8_t>(symbol_);
    ++column_;
    ++pixel_bytes_;
  }
  if (column_ == stride_) {
    // The finished row becomes the one above, and the older buffer is overwritten from the left;
    // contexts read the current row only to the left of the coming byte.
    row_ ^= 1;
    column_ = -1;
  }
}

// Also sets unfilter_ and predicted_, so it must run before symbol_of or byte_of is used for the
// coming pixel byte.
void PngModel::set_contexts() {
  const bool pixel = image_ && part_ == Part::pixels && column_ >= 0;
  const int part = static_cast<int>(part_);
  if (!pixel) {
    const bool filter = image_ && part_ == Part::pixels;
    const int b1 = filter ? filter1_ : byte1_;
    const int b2 = filter ? filter2_ : byte2_;
    context_[0] = hash(1, part, filter);
    context_[1] = hash(2, part, filter, b1);
    context_[2] = hash(3, part, filter, b1, b2);
    active_ = 3;
    channel_ = 0;
    activity_ = std::min(part, 15);
    return;
  }
  const std::size_t x = static_cast<std::size_t>(column_);
  const std::size_t bpp = static_cast<std::size_t>(bpp_);
  const std::uint8_t* cur = rows_[row_].data();
  const std::uint8_t* up = rows_[row_ ^ 1].data();
  // Because of the offset, index x is one pixel to the left: with bpp 3 and column 5 the byte goes
  // to index 8 and its left neighbour is at 5.
  const int a = cur[x];
  const int b = up[x + bpp];
  const int c = up[x];
  const int d = column_ + bpp_ < stride_ ? up[x + 2 * bpp] : b;
  const int e = cur[x + bpp - 1];  // the byte before, the pixel's previous channel where bpp > 1
  const int ch = static_cast<int>(x % bpp) & 3;
  channel_ = ch;
  switch (filter_) {
    case 1:
      unfilter_ = a;
      break;
    case 2:
      unfilter_ = b;
      break;
    case 3:
      unfilter_ = (a + b) >> 1;
      break;
    case 4:
      unfilter_ = paeth(a, b, c);
      break;
    // Filter 0 and undefined filter values add nothing, which still reverses exactly because both
    // directions use the same unfilter_.
    default:
      unfilter_ = 0;
      break;
  }
  if (mode_ == Mode::indices) {
    context_[0] = hash(10, a);
    context_[1] = hash(11, b);
    context_[2] = hash(12, a, b);
    context_[3] = hash(13, a, b, c);
    context_[4] = hash(14, a, b, c, d);
    context_[5] = hash(15, e, ch);
    // At the row's start index 0 is read, a padding zero that stands in for the missing second
    // pixel to the left.
    context_[6] = hash(16, a, cur[x > bpp ? x - bpp : 0], b);
    active_ = 7;
    activity_ = (a == b) + 2 * (b == c) + 4 * (a == c) + 8 * (b == d);
    return;
  }
  const int lo = std::min(a, b), hi = std::max(a, b);
  // The result stays between a and b. For a = 100 and b = 120, c = 125 gives 100, c = 90 gives 120
  // and c = 110 gives 110.
  predicted_ = c >= hi ? lo : c <= lo ? hi : a + b - c;
  const int p = predicted_;
  // Folds a neighbour exactly as the coming byte will be folded, so f(a) is the very symbol to be
  // coded if the byte equals a.
  const auto f = [p](int v) { return fold(v - p); };
  const std::uint8_t* res = residuals_[row_].data();
  const std::uint8_t* res_up = residuals_[row_ ^ 1].data();
  const int sl = res[x];
  const int sa = res_up[x + bpp];
  const int sp = ch > 0 ? res[x + bpp - 1] : 0;
  // The previous channel's change, left to here and above to here, carried over to this channel.
  const int v1 = ch > 0 ? std::clamp(a + e - cur[x - 1], 0, 255) : a;
  const int v2 = ch > 0 ? std::clamp(b + e - up[x + bpp - 1], 0, 255) : b;
  // Bit lengths make this a logarithmic scale: neighbour differences totalling 12 give 4, symbols
  // totalling 9 add 4 / 2, so the activity is 6. The cap matches the 16 values the weight sets and
  // apm2_ are sized for.
  activity_ =
      std::min(15, bit_length(std::abs(a - c) + std::abs(b - c) + std::abs(d - b)) + bit_length(sl + sa) / 2);
  context_[0] = hash(20, ch, f(a));
  context_[1] = hash(21, ch, f(b));
  context_[2] = hash(22, ch, f(std::clamp(a + b - c, 0, 255)));
  context_[3] = hash(24, ch, bucket(f(c)), bucket(f(d)));
  context_[4] = hash(25, ch, bucket(sl), bucket(sa));
  context_[5] = hash(26, ch, sp, bucket(sl));
  context_[6] = hash(28, ch, a, b, c);
  context_[7] = hash(29, ch, filter_, activity_, bucket(sl));
  context_[8] = hash(30, ch, f(v1));
  context_[9] = hash(31, ch, f(v2), bucket(sp));
  active_ = kContexts;
}

void PngModel::find_slots() {
  // Phases 0 and 1 share a line; each nibble of 8 bits has one of its own.
  const std::uint64_t nibble = phase_ < 2    ? 0
                               : phase_ == 2 ? 0x100
                                             : 0x200 + static_cast<std::uint64_t>(symbol_);
  for (int i = 0; i < active_; ++i) {
    const std::uint64_t h = phase_ < 2 ? context_[i] : mix(context_[i], nibble);
    // The top bits pick the line and no tag is checked, so contexts that land on the same line
    // share its counters.
    line_[i] = lines_.data() + (h >> (64 - line_bits_)) * 16;
    __builtin_prefetch(line_[i]);
  }
}

void PngModel::predict() {
  position_ = phase_ < 2 ? node_ : phase_ == 2 ? 16 + node_ : 32 + symbol_ + node_;
  for (int i = 0; i < active_; ++i) {
    std::uint32_t* s = line_[i] + node_;
    slot_[i] = s;
    const std::uint32_t v = *s;
    stretched_[i] = static_cast<std::int16_t>(v ? logit(static_cast<int>(v >> 20)) : 0);
  }
  for (int i = active_; i < kContexts; ++i) stretched_[i] = 0;
  // The kernels read the 11 inputs rounded up to 16; the entries after this bias keep their
  // initial zeros.
  stretched_[kContexts] = 256;
  const bool pixel = image_ && part_ == Part::pixels && column_ >= 0;
  const int m = pixel ? static_cast<int>(mode_) : 0;
  // The three choices fall in separate ranges of the weight table, so no set is shared between
  // selectors.
  chosen_[0] = (m * 4 + channel_) * kSteps + step_;
  chosen_[1] = kSets0 + (m * 16 + activity_) * kSteps + step_;
  chosen_[2] = kSets0 + kSets1 + m * kPositions + position_;
  for (int j = 0; j < kSelectors; ++j) {
    const int dot =
        weighted_sum(stretched_, weights_.data() + std::int64_t{chosen_[j]} * kInputStride, kInputs);
    layer_[j] = std::clamp(dot >> 4, -2047, 2047);
    layer_p_[j] = logistic(layer_[j]);
  }
  final_set_ = m * kSteps + step_;
  std::int64_t dot = 0;
  for (int j = 0; j < kSelectors; ++j) dot += std::int64_t{layer_[j]} * final_weights_[final_set_][j];
  const int t = std::clamp(static_cast<int>(dot >> 16), -2047, 2047);
  mixed_ = logistic(t);
  const int a1 = apm1_.refine(t, (m * 4 + channel_) * kPositions + position_);
  const int a2 = apm2_.refine(t, activity_ * kPositions + position_);
  // The mix counts twice: 2000 with refinements 2100 and 2200 gives 8302 >> 2 = 2075. The clamp
  // keeps either bit value from ever having no probability.
  p_ = std::clamp((2 * mixed_ + a1 + a2 + 2) >> 2, 1, 4095);
}

}  // namespace zarvo
