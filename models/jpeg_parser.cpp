/*
 * Follows a JPEG one bit at a time and keeps cursor_ describing the field that the next bit
 * belongs to. Whole bytes drive the marker segments, which set up the tables, frame and scan;
 * inside a scan each bit also goes to a decoder that alternates between Huffman codes and value
 * fields and stores the coefficients it decodes. Completing one field immediately sets up the
 * next, so cursor_ is ready when update returns. Damage inside scan data suspends decoding until a
 * marker allows a fresh start, while an unsupported or malformed header ends parsing for good.
 */
#include "models/jpeg_parser.hpp"

#include <algorithm>
#include <cstring>

namespace zarvo {
namespace {

// A value field of n bits read as v: the coefficient it stands for.
int extend(int v, int n) {
  // With n = 3, v = 5 has its top bit set and stays 5, while v = 2 is below 4 and becomes 2 - 8 +
  // 1 = -5. n must be at least 1; symbols of size 0 never reach a value field.
  return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

bool is_restart(int c) {
  return c >= 0xD0 && c <= 0xD7;
}

}  // namespace

JpegParser::JpegParser(MemoryTally& tally) : segment_(tally, 65536), tally_(&tally) {
  for (auto& q : quant_) std::fill(std::begin(q), std::end(q), std::uint16_t{1});
  cursor_.block = cursor_.above = cursor_.left = cursor_.below = cursor_.right = cursor_.sibling = zeros_;
  cursor_.quant = quant_[0];
}

void JpegParser::update(int bit) {
  // Bytes are still gathered into last_bytes_ after parsing stops, but nothing interprets them.
  if (gave_up_ || reached_end_) {
    partial_ = (partial_ << 1) | bit;
    if (++byte_bits_ == 8) {
      last_bytes_ = (last_bytes_ << 8) | partial_;
      partial_ = byte_bits_ = 0;
    }
    return;
  }
  // Bits after an FF byte are held back from the decoder, because only the whole byte tells
  // stuffing from a marker. The scan bit goes in before its byte is completed, so the last bit of
  // the FF itself is still decoded as data.
  if (in_scan_ && !after_ff_) {
    // Set by resume when the first byte still begins with bits of the MCU before.
    if (skip_bits_ > 0) {
      --skip_bits_;
    } else {
      on_scan_bit(bit);
    }
  }
  partial_ = (partial_ << 1) | bit;
  if (++byte_bits_ == 8) {
    const int c = partial_;
    last_bytes_ = (last_bytes_ << 8) | c;
    partial_ = byte_bits_ = 0;
    on_byte(c);
  }
  // The order of these tests matters: step_ and scan_field_ keep their old values while a marker
  // is read or a header follows, so they count only once the earlier cases are ruled out.
  if (gave_up_ || reached_end_) {
    cursor_.field = JpegField::off;
  } else if (!in_scan_) {
    cursor_.field = JpegField::header;
  } else if (after_ff_) {
    cursor_.field = JpegField::marker;
  } else if (skip_bits_ > 0 || step_ == Step::lost) {
    cursor_.field = JpegField::lost;
  } else if (step_ == Step::pad) {
    cursor_.field = JpegField::padding;
  } else {
    cursor_.field = scan_field_;
  }
}

// True only where resume could pick up: the first scan, sequential, before any bit of the first
// block in an MCU row. A scan of one component counts its row in that component's own blocks,
// others in MCUs.
bool JpegParser::at_row_start() const {
  if (!in_scan_ || after_ff_ || progressive_ || scans_ != 1 || step_ != Step::code || mcu_block_ != 0 ||
      scan_field_ != JpegField::dc_code || code_ != 0 || cursor_.bits != 0 || skip_bits_ != 0)
    return false;
  const std::int64_t row = scan_count_ == 1 ? components_[scan_components_[0]].scan_w : mcus_x_;
  return mcu_ % row == 0;
}

// Takes the counters and DC state only; tables and skip_bits are left as JpegResume sets them up.
JpegResume JpegParser::position() const {
  JpegResume r;
  r.mcu = mcu_;
  r.intervals = intervals_;
  r.interval_left = interval_left_;
  for (int c = 0; c < component_count_; ++c) {
    r.dc_pred[c] = components_[c].dc_pred;
    r.last_dc_diff[c] = components_[c].last_dc_diff;
  }
  return r;
}

// Needs a parser that has seen no bits. The tables are replayed as header bytes up to the scan's
// start, which sets the state for MCU 0, and the saved position then overwrites it. A false return
// may leave the parser partly changed.
bool JpegParser::resume(const JpegResume& r) {
  if (r.tables.size() > JpegResume::kMostTables || byte_bits_ != 0 || in_scan_ || header_ != Header::first_ff)
    return false;
  for (const std::uint8_t c : r.tables) {
    if (in_scan_ || gave_up_ || reached_end_) return false;  // the tables go on past the scan's start
    last_bytes_ = (last_bytes_ << 8) | c;
    on_byte(c);
  }
  if (!in_scan_ || gave_up_ || progressive_ || scans_ != 1) return false;
  // Without restart markers the whole scan counts as one interval.
  const std::int64_t interval = restart_interval_ > 0 ? restart_interval_ : scan_mcus_;
  if (r.mcu < 0 || r.mcu >= scan_mcus_ || r.intervals < 0 || r.intervals > scan_mcus_ ||
      r.interval_left < 1 || r.interval_left > interval || r.skip_bits < 0 || r.skip_bits > 7)
    return false;
  for (int c = 0; c < 4; ++c) {
    // What decoding leaves: predictions of 16 bits, differences of at most 11.
    if (r.dc_pred[c] < -32768 || r.dc_pred[c] > 32767 || r.last_dc_diff[c] < -2047 ||
        r.last_dc_diff[c] > 2047)
      return false;
    if (c < component_count_) {
      components_[c].dc_pred = r.dc_pred[c];
      components_[c].last_dc_diff = r.last_dc_diff[c];
    }
  }
  mcu_ = r.mcu;
  intervals_ = r.intervals;
  interval_left_ = r.interval_left;
  const bool single = scan_count_ == 1;
  // The rows above the resumed one were not decoded here, so first_row_ makes begin_block treat
  // them as absent. MCU row 5 with v = 2 gives block row 10; with a single component the row is
  // already in blocks.
  const std::int64_t row = mcu_ / (single ? components_[scan_components_[0]].scan_w : mcus_x_);
  for (int c = 0; c < component_count_; ++c)
    first_row_[c] = static_cast<int>(single ? row : row * components_[c].v);
  mcu_block_ = 0;
  // The scan's start has already begun MCU 0, so the block is begun again, after the predictions
  // and mcu_ are set because begin_block copies them into cursor_.
  begin_block();  // a sequential scan's block always starts with a code
  skip_bits_ = r.skip_bits;
  cursor_.field = skip_bits_ > 0 ? JpegField::lost : scan_field_;
  return true;
}

// update tests gave_up_ first, so no later byte can restart parsing.
void JpegParser::give_up() {
  gave_up_ = true;
  in_scan_ = false;
  cursor_.field = JpegField::off;
}

void JpegParser::on_byte(int c) {
  if (in_scan_) {
    on_scan_byte(c);
  } else {
    on_header_byte(c);
  }
}

// ---- Marker segments

void JpegParser::on_header_byte(int c) {
  // After FF D8 the states cycle through ff, code, the two length bytes and payload, and
  // on_segment returns to ff.
  switch (header_) {
    case Header::first_ff:
      if (c != 0xFF) return give_up();
      header_ = Header::soi;
      return;
    case Header::soi:
      if (c != 0xD8) return give_up();
      header_ = Header::ff;
      return;
    case Header::ff:
      if (c != 0xFF) return give_up();
      header_ = Header::code;
      return;
    case Header::code:
      return on_marker(c);
    case Header::length_high:
      segment_length_ = c << 8;
      header_ = Header::length_low;
      return;
    case Header::length_low:
      segment_length_ |= c;
      // The length counts its own two bytes, so the payload is at most 65533 bytes and fits
      // segment_. A length of exactly 2 must be handled here, as no payload byte will arrive to
      // trigger on_segment.
      if (segment_length_ < 2) return give_up();
      segment_length_ -= 2;
      segment_filled_ = 0;
      header_ = Header::payload;
      if (segment_length_ == 0) on_segment();
      return;
    case Header::payload:
      segment_[static_cast<std::size_t>(segment_filled_)] = static_cast<std::uint8_t>(c);
      if (++segment_filled_ == segment_length_) on_segment();
      return;
    case Header::done:
      return;
  }
}

void JpegParser::on_marker(int code) {
  // header_ stays at code, so any number of fill bytes may precede the marker code.
  if (code == 0xFF) return;  // fill
  if (code == 0xD9) {
    reached_end_ = true;
    header_ = Header::done;
    return;
  }
  // These markers carry no length, so the next byte has to be another FF.
  if (is_restart(code) || code == 0x01) {
    header_ = Header::ff;
    return;
  }
  // Other frame types (lossless, hierarchical, arithmetic), arithmetic conditioning, DNL and the
  // hierarchical markers are not followed; a second SOI or stuffing outside a scan is damage.
  const bool followed_frame = code == 0xC0 || code == 0xC1 || code == 0xC2;
  if ((code >= 0xC0 && code <= 0xCF && !followed_frame && code != 0xC4) || code == 0xD8 || code == 0xDC ||
      code == 0xDE || code == 0xDF || code == 0x00)
    return give_up();
  marker_ = code;
  header_ = Header::length_high;
}

void JpegParser::on_segment() {
  header_ = Header::ff;
  const std::uint8_t* p = segment_.data();
  const int n = segment_length_;
  bool ok = true;
  // Segments with other markers fall through with ok still true and are skipped.
  if (marker_ == 0xDB) {
    ok = read_quant(p, n);
  } else if (marker_ == 0xC4) {
    ok = read_huffman(p, n);
  } else if (marker_ >= 0xC0 && marker_ <= 0xC2) {
    ok = read_frame(p, n);
  } else if (marker_ == 0xDA) {
    ok = read_scan(p, n);
  } else if (marker_ == 0xDD) {
    ok = n == 2;
    if (ok) restart_interval_ = (p[0] << 8) | p[1];
  }
  if (!ok) give_up();
}

bool JpegParser::read_quant(const std::uint8_t* p, int n) {
  int i = 0;
  while (i < n) {
    const int precision = p[i] >> 4, id = p[i] & 15;
    if (precision > 1 || id > 3) return false;
    ++i;
    const int bytes = precision ? 128 : 64;
    if (n - i < bytes) return false;
    // Entries stay in the order they are read, which is zigzag, so they share the index k with the
    // coefficients. Two-byte entries have the high byte first.
    for (int k = 0; k < 64; ++k)
      quant_[id][k] =
          static_cast<std::uint16_t>(precision ? (p[i + 2 * k] << 8) | p[i + 2 * k + 1] : p[i + k]);
    i += bytes;
  }
  return true;
}

bool JpegParser::read_huffman(const std::uint8_t* p, int n) {
  int i = 0;
  while (i < n) {
    const int cls = p[i] >> 4, id = p[i] & 15;
    if (cls > 1 || id > 3 || n - i < 17) return false;
    const std::uint8_t* counts = p + i + 1;
    int total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    i += 17;
    if (total > 256 || n - i < total) return false;
    // Slots 0 to 3 hold DC tables and 4 to 7 AC tables, hence the 4 + ac_table used elsewhere.
    Huffman& h = huffman_[cls * 4 + id];
    // Codes of one length are consecutive, so one offset per length maps a code to its value. With
    // no codes of length 1, two of length 2 and three of length 3, length 3 starts at code 4 and
    // index 2: offset -2, max_code 6. An unused length gets -1, which no code can match.
    int code = 0, index = 0;
    for (int l = 1; l <= 16; ++l) {
      const int count = counts[l - 1];
      h.offset[l] = index - code;
      code += count;
      index += count;
      if (code > (1 << l)) return false;  // more codes than the length has room for
      h.max_code[l] = count ? code - 1 : -1;
      code <<= 1;
    }
    std::memcpy(h.values, p + i, static_cast<std::size_t>(total));
    h.count = total;
    h.defined = true;
    i += total;
  }
  return true;
}

bool JpegParser::read_frame(const std::uint8_t* p, int n) {
  if (frame_seen_ || n < 6) return false;
  frame_seen_ = true;
  progressive_ = marker_ == 0xC2;
  height_ = (p[1] << 8) | p[2];
  width_ = (p[3] << 8) | p[4];
  component_count_ = p[5];
  if (p[0] != 8 || height_ == 0 || width_ == 0 || component_count_ < 1 || component_count_ > 4 ||
      n != 6 + 3 * component_count_)
    return false;
  max_h_ = max_v_ = 1;
  for (int c = 0; c < component_count_; ++c) {
    Component& m = components_[c];
    m.id = p[6 + 3 * c];
    m.h = p[7 + 3 * c] >> 4;
    m.v = p[7 + 3 * c] & 15;
    m.quant = p[8 + 3 * c];
    if (m.h < 1 || m.h > 4 || m.v < 1 || m.v > 4 || m.quant > 3) return false;
    max_h_ = std::max(max_h_, m.h);
    max_v_ = std::max(max_v_, m.v);
  }
  // Rounded up to whole MCUs: width 100 with max_h_ = 2 gives 115 / 16 = 7.
  mcus_x_ = (width_ + 8 * max_h_ - 1) / (8 * max_h_);
  mcus_y_ = (height_ + 8 * max_v_ - 1) / (8 * max_v_);
  std::int64_t total = 0;
  frame_blocks_ = 0;
  for (int c = 0; c < component_count_; ++c) {
    Component& m = components_[c];
    m.blocks_w = mcus_x_ * m.h;
    m.blocks_h = mcus_y_ * m.v;
    // A scan of one component leaves out blocks that only pad the MCU. For width 100 and h =
    // max_h_ = 2, blocks_w is 14 but scan_w is 13, so storage and scan order use different widths.
    m.scan_w = ((width_ * m.h + max_h_ - 1) / max_h_ + 7) / 8;
    m.scan_h = ((height_ * m.v + max_v_ - 1) / max_v_ + 7) / 8;
    // A sequential frame needs only the block rows of the MCU row being decoded and the one above.
    m.rows_kept = progressive_ ? m.blocks_h : std::min(m.blocks_h, 2 * m.v);
    m.first = total;
    total += std::int64_t{m.blocks_w} * m.rows_kept * 64;
    frame_blocks_ += std::int64_t{m.blocks_w} * m.blocks_h;
  }
  // Counts the coefficients kept, not those of the whole image, and is tested before anything is
  // allocated.
  if (total > kMaxCoefficients) return false;
  coefficients_.create(*tally_, total);
  return true;
}

bool JpegParser::read_scan(const std::uint8_t* p, int n) {
  if (!frame_seen_ || n < 1) return false;
  scan_count_ = p[0];
  if (scan_count_ < 1 || scan_count_ > 4 || n != 4 + 2 * scan_count_) return false;
  const std::uint8_t* q = p + 1 + 2 * scan_count_;
  ss_ = q[0];
  se_ = q[1];
  ah_ = q[2] >> 4;
  al_ = q[2] & 15;
  if (progressive_) {
    const bool dc = ss_ == 0;
    // A progressive scan holds either DC alone or a band of AC coefficients of a single component.
    if ((dc && se_ != 0) || (!dc && (se_ < ss_ || se_ > 63 || scan_count_ != 1)) || ah_ > 13 || al_ > 13)
      return false;
  } else if (ss_ != 0 || se_ != 63 || ah_ != 0 || al_ != 0) {
    return false;
  }
  mcu_blocks_ = 0;
  for (bool& in : in_this_scan_) in = false;
  for (int s = 0; s < scan_count_; ++s) {
    const int id = p[1 + 2 * s];
    int c = 0;
    while (c < component_count_ && components_[c].id != id) ++c;
    if (c == component_count_) return false;
    Component& m = components_[c];
    m.dc_table = p[2 + 2 * s] >> 4;
    m.ac_table = p[2 + 2 * s] & 15;
    if (m.dc_table > 3 || m.ac_table > 3) return false;
    // Tables are demanded only when the scan will read codes from them; a DC refinement consists
    // of raw bits.
    if (ss_ == 0 && ah_ == 0 && !huffman_[m.dc_table].defined) return false;
    if (se_ > 0 && !huffman_[4 + m.ac_table].defined) return false;
    scan_components_[s] = c;
    in_this_scan_[c] = true;
    // A scan of one component has one block per MCU, whatever its sampling factors.
    const int h = scan_count_ == 1 ? 1 : m.h, v = scan_count_ == 1 ? 1 : m.v;
    if (mcu_blocks_ + h * v > 10) return false;
    for (int dy = 0; dy < v; ++dy) {
      for (int dx = 0; dx < h; ++dx) {
        mcu_component_[mcu_blocks_] = static_cast<std::uint8_t>(c);
        mcu_dx_[mcu_blocks_] = static_cast<std::uint8_t>(dx);
        mcu_dy_[mcu_blocks_] = static_cast<std::uint8_t>(dy);
        ++mcu_blocks_;
      }
    }
  }
  if (scan_count_ == 1) {
    const Component& m = components_[scan_components_[0]];
    scan_mcus_ = std::int64_t{m.scan_w} * m.scan_h;
  } else {
    scan_mcus_ = std::int64_t{mcus_x_} * mcus_y_;
  }
  for (int c = 0; c < component_count_; ++c) components_[c].dc_pred = components_[c].last_dc_diff = 0;
  // Everything from here to the counters must be in place before start_interval, which begins the
  // first block at once.
  cursor_.successive = al_;
  cursor_.refining = ah_ != 0;
  cursor_.band_end = se_;
  in_scan_ = true;
  after_ff_ = false;
  eob_run_ = 0;
  intervals_ = 0;
  mcu_ = 0;
  ++scans_;
  start_interval();
  return true;
}

// ---- Scan data

void JpegParser::on_scan_byte(int c) {
  if (!after_ff_) {
    after_ff_ = c == 0xFF;
    return;
  }
  // A stuffed zero only lifts the hold; its bits never reached the decoder, so a code split across
  // the FF 00 pair continues unbroken.
  if (c == 0x00) {
    after_ff_ = false;
  } else if (c == 0xFF) {
    // fill before a marker
  } else if (is_restart(c)) {
    after_ff_ = false;
    // Without an interval the marker cannot tell which MCU follows, so decoding stops.
    if (restart_interval_ == 0) {
      step_ = Step::lost;
      return;
    }
    // The marker's place says which MCU comes next, so a damaged interval costs only itself.
    ++intervals_;
    // With an interval of 4, the third marker gives MCU 12, however many blocks were really
    // decoded before it.
    mcu_ = intervals_ * restart_interval_;
    for (int i = 0; i < component_count_; ++i) components_[i].dc_pred = components_[i].last_dc_diff = 0;
    eob_run_ = 0;
    start_interval();
  } else {
    // Any other marker ends the scan. Its FF is already consumed, so this byte is handed on as the
    // marker code.
    in_scan_ = after_ff_ = false;
    header_ = Header::code;
    on_marker(c);
  }
}

// on_scan_bit ignores bits in this state; a restart marker or a new scan gets decoding going
// again.
void JpegParser::lose() {
  ++losses_;
  step_ = Step::lost;
}

// Rows share storage modulo rows_kept. A sequential component with v = 2 keeps four, so block row
// 5 overwrites row 1 and only recent rows may be asked for.
std::int16_t* JpegParser::block_at(const Component& c, int bx, int by) {
  return coefficients_.data() + c.first + (std::int64_t{by % c.rows_kept} * c.blocks_w + bx) * 64;
}

int JpegParser::coefficient(int component, int bx, int by, int k) const {
  const Component& c = components_[component];
  return coefficients_[static_cast<std::size_t>(c.first +
                                                (std::int64_t{by % c.rows_kept} * c.blocks_w + bx) * 64 + k)];
}

void JpegParser::start_interval() {
  interval_left_ = restart_interval_ > 0 ? restart_interval_ : scan_mcus_;
  mcu_block_ = 0;
  // Surplus restart markers can put mcu_ past the end, where begin_block would compute a block
  // outside the image.
  if (mcu_ >= scan_mcus_) {
    step_ = Step::pad;
    return;
  }
  if (!begin_block()) finish_block();
}

// Loops because blocks covered by an end-of-band run may need no bits at all; one call steps over
// all of them until a block wants a bit or the interval ends.
void JpegParser::finish_block() {
  for (;;) {
    ++blocks_decoded_;
    if (++mcu_block_ == mcu_blocks_) {
      mcu_block_ = 0;
      ++mcu_;
      if (mcu_ >= scan_mcus_ || --interval_left_ == 0) {
        step_ = Step::pad;
        return;
      }
    }
    if (begin_block()) return;
  }
}

// Returns true when the block waits for a bit, false when it is already complete and the caller
// must go on with finish_block.
bool JpegParser::begin_block() {
  const int c = mcu_component_[mcu_block_];
  Component& m = components_[c];
  int bx = 0, by = 0;
  if (scan_count_ == 1) {
    bx = static_cast<int>(mcu_ % m.scan_w);
    by = static_cast<int>(mcu_ / m.scan_w);
  } else {
    bx = static_cast<int>(mcu_ % mcus_x_) * m.h + mcu_dx_[mcu_block_];
    by = static_cast<int>(mcu_ / mcus_x_) * m.v + mcu_dy_[mcu_block_];
  }
  component_ = &m;
  block_ = block_at(m, bx, by);
  // The storage was used by an earlier row. A progressive block must keep what previous scans put
  // there.
  if (!progressive_) std::memset(block_, 0, 64 * sizeof(std::int16_t));
  cursor_.component = c;
  cursor_.block = block_;
  const bool has_above = by > first_row_[c];
  cursor_.above = has_above ? block_at(m, bx, by - 1) : zeros_;
  cursor_.left = bx > 0 ? block_at(m, bx - 1, by) : zeros_;
  cursor_.sibling = zeros_;
  if (c > 0 && (progressive_ || in_this_scan_[c - 1])) {
    const Component& o = components_[c - 1];
    // Scales the position by the sampling factors: block 6 of a component with h = 1 maps to block
    // 12 of one with h = 2.
    const int ox = bx * o.h / m.h, oy = by * o.v / m.v;
    // In a sequential scan the rows of the other component kept are those of this MCU row.
    if (ox < o.blocks_w && oy < o.blocks_h) cursor_.sibling = block_at(o, ox, oy);
  }
  // These blocks lie ahead in scan order, so only a progressive image can have something in them,
  // from its earlier scans.
  cursor_.below = progressive_ && by + 1 < m.blocks_h ? block_at(m, bx, by + 1) : zeros_;
  cursor_.right = progressive_ && bx + 1 < m.blocks_w ? block_at(m, bx + 1, by) : zeros_;
  cursor_.has_above = has_above;
  cursor_.has_left = bx > 0;
  cursor_.quant = quant_[m.quant];
  cursor_.dc_pred = m.dc_pred;
  cursor_.last_dc_diff = m.last_dc_diff;
  cursor_.nonzeros = 0;
  cursor_.last_symbol = cursor_.symbol_before = cursor_.symbols_before = 0;
  k_ = ss_;
  eob_correcting_ = false;
  if (ss_ == 0) {
    if (ah_ == 0) {
      expect_code(JpegField::dc_code, m.dc_table);
    } else {
      expect_value(JpegField::dc_refine, 1);
    }
    return true;
  }
  // A run left from an earlier block covers this one. In a first pass it has no bits; in a
  // refinement each coefficient already nonzero still has a correction bit.
  if (eob_run_ > 0) {
    if (ah_ == 0) {
      --eob_run_;
      return false;
    }
    eob_correcting_ = true;
    return eob_corrections();
  }
  expect_code(JpegField::ac_code, 4 + m.ac_table);
  return true;
}

void JpegParser::expect_code(JpegField field, int table) {
  step_ = Step::code;
  scan_field_ = field;
  code_ = 0;
  huffman_table_ = table;
  cursor_.table = table;
  cursor_.bits = cursor_.value = cursor_.size = 0;
  cursor_.k = k_;
}

// size must be at least 1, since the field's end is noticed only after a bit is added.
void JpegParser::expect_value(JpegField field, int size) {
  step_ = Step::value;
  scan_field_ = field;
  cursor_.bits = cursor_.value = 0;
  cursor_.size = size;
  cursor_.k = k_;
}

void JpegParser::on_scan_bit(int bit) {
  if (step_ == Step::code) {
    code_ = (code_ << 1) | bit;
    const int length = ++cursor_.bits;
    cursor_.value = code_;
    const Huffman& h = huffman_[huffman_table_];
    // A prefix of a longer code is above max_code for its length. With the table traced in
    // read_huffman, bits 101 give 1 > -1, then 2 > 1, then 5 <= 6, so the index is 5 - 2 = 3.
    if (code_ <= h.max_code[length]) {
      const int index = h.offset[length] + code_;
      if (index < 0 || index >= h.count) return lose();
      return finish_code(h.values[index]);
    }
    if (length == 16) lose();
  } else if (step_ == Step::value) {
    cursor_.value = (cursor_.value << 1) | bit;
    if (++cursor_.bits == cursor_.size) finish_value();
  }
}

void JpegParser::finish_dc(int diff) {
  Component& m = *component_;
  // The prediction wraps to 16 bits, so damaged data cannot make it grow without limit.
  m.dc_pred = static_cast<std::int16_t>(m.dc_pred + diff);
  m.last_dc_diff = diff;
  block_[0] = static_cast<std::int16_t>(m.dc_pred * (1 << al_));
  if (se_ == 0) return finish_block();
  k_ = 1;
  expect_code(JpegField::ac_code, 4 + m.ac_table);
}

void JpegParser::finish_code(int symbol) {
  if (scan_field_ == JpegField::dc_code) {
    if (symbol > 11) return lose();
    if (symbol == 0) return finish_dc(0);
    return expect_value(JpegField::dc_value, symbol);
  }
  const int r = symbol >> 4, s = symbol & 15;
  // Oldest first: each symbol moves one place back before its own place is overwritten.
  cursor_.symbols_before = (cursor_.symbols_before << 8 | cursor_.symbol_before) & 0xFFFF;
  cursor_.symbol_before = cursor_.last_symbol;
  cursor_.last_symbol = symbol;
  if (ah_ == 0) {
    if (s != 0) {
      // Symbol 0x23 skips two zeros and announces three value bits, so from k_ = 5 the coefficient
      // lands at 7.
      k_ += r;
      if (k_ > se_ || s > 10) return lose();
      return expect_value(JpegField::ac_value, s);
    }
    // Symbol 0xF0 stands for sixteen zeros with no value after them.
    if (r == 15) {
      k_ += 16;
      if (k_ > se_) return finish_block();
      return expect_code(JpegField::ac_code, huffman_table_);
    }
    if (!progressive_) return finish_block();
    // The run is 2^r plus r further bits and includes this block, hence the decrement. With r = 3
    // and bits 101 it is 8 + 5 = 13 blocks, leaving 12 after this one.
    eob_run_ = 1 << r;
    if (r != 0) return expect_value(JpegField::eob_run, r);
    --eob_run_;
    return finish_block();
  }
  if (s != 0) {
    // A coefficient that becomes nonzero in a refinement has magnitude 1 << al_, so only its sign
    // is coded.
    if (s != 1) return lose();
    run_ = r;
    expect_value(JpegField::ac_sign, 1);
    // The sign belongs to the coefficient placed after the run, past the nonzero ones between.
    int at = k_;
    // With values 0, 5, 0 from k_ on and r = 1, the first zero uses up the run, 5 is passed over
    // and at stops at k_ + 2. k_ itself stays put, because place_run must still read the
    // correction for the 5.
    for (int zeros = r; at < se_ && (block_[at] != 0 || zeros > 0); ++at) zeros -= block_[at] == 0;
    cursor_.k = at;
    return;
  }
  if (r == 15) {
    // Fifteen zeros are passed and place_run leaves the sixteenth at zero because placed_ is 0.
    run_ = 15;
    placed_ = 0;
    if (!place_run()) finish_block();
    return;
  }
  eob_run_ = 1 << r;
  if (r != 0) return expect_value(JpegField::eob_run, r);
  eob_correcting_ = true;
  if (!eob_corrections()) finish_block();
}

void JpegParser::finish_value() {
  const int v = cursor_.value;
  switch (scan_field_) {
    case JpegField::dc_value:
      return finish_dc(extend(v, cursor_.size));
    case JpegField::ac_value:
      block_[k_] = static_cast<std::int16_t>(extend(v, cursor_.size) * (1 << al_));
      ++cursor_.nonzeros;
      // A coefficient at the band's end closes the block with no end-of-block code.
      if (++k_ > se_) return finish_block();
      return expect_code(JpegField::ac_code, huffman_table_);
    case JpegField::eob_run:
      eob_run_ += v;
      if (ah_ == 0) {
        --eob_run_;
        return finish_block();
      }
      eob_correcting_ = true;
      if (!eob_corrections()) finish_block();
      return;
    case JpegField::dc_refine:
      if (v) block_[0] = static_cast<std::int16_t>(block_[0] | (1 << al_));
      return finish_block();
    case JpegField::ac_sign:
      placed_ = v ? 1 << al_ : -(1 << al_);
      if (!place_run()) finish_block();
      return;
    case JpegField::ac_correct: {
      const int c = block_[k_], p = 1 << al_;
      // A set bit moves the magnitude away from zero: with al_ = 1, -4 becomes -6. Nothing changes
      // if that bit of the magnitude is already set.
      if (v && ((c < 0 ? -c : c) & p) == 0) block_[k_] = static_cast<std::int16_t>(c >= 0 ? c + p : c - p);
      ++k_;
      // Goes back to whichever walk stopped for this correction.
      if (!(eob_correcting_ ? eob_corrections() : place_run())) finish_block();
      return;
    }
    default:
      return;
  }
}

// A walk that can pause: it stops at each nonzero coefficient for its correction bit and continues
// from k_ and run_ on the next call. Nonzero coefficients are tested before the run, so those
// right after its last zero are corrected before the new one is placed. False means the band is
// finished.
bool JpegParser::place_run() {
  while (k_ <= se_) {
    if (block_[k_] != 0) {
      expect_value(JpegField::ac_correct, 1);
      return true;
    }
    if (run_ == 0) {
      if (placed_ != 0) {
        block_[k_] = static_cast<std::int16_t>(placed_);
        ++cursor_.nonzeros;
      }
      if (++k_ > se_) return false;
      expect_code(JpegField::ac_code, huffman_table_);
      return true;
    }
    --run_;
    ++k_;
  }
  return false;
}

bool JpegParser::eob_corrections() {
  while (k_ <= se_) {
    if (block_[k_] != 0) {
      expect_value(JpegField::ac_correct, 1);
      return true;
    }
    ++k_;
  }
  // Reached once per block, after its last correction, so the run counts blocks and not bits.
  --eob_run_;
  return false;
}

}  // namespace zarvo
