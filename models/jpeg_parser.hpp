// Follows a JPEG file one bit at a time, in the order the bits are coded (most significant first), and
// says for the next bit where it lies: in which marker segment, or inside a scan in which Huffman code or
// value field, of which coefficient of which block. It never fails: anything it does not follow
// (arithmetic coding, 12-bit or lossless frames, a missing table, a marker out of place, an image too
// large) ends its work for the rest of the entry, decided from the bytes seen so far alone, so that a
// decoder fed the same bits decides the same. Scan data that stops matching its tables is skipped up to
// the next marker, where a restart marker takes the parser back in step.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory.hpp"

namespace zarvo {

// What the next bit is.
enum class JpegField : std::uint8_t {
  header,      // a marker or marker segment
  dc_code,     // Huffman code of a DC difference's size
  ac_code,     // Huffman code of an AC run/size symbol (or an EOB run's size)
  dc_value,    // the bits of a DC difference
  ac_value,    // the bits of an AC coefficient (the first one is its sign)
  eob_run,     // the bits of an EOB run length
  dc_refine,   // one bit of a DC refinement pass
  ac_sign,     // sign of a coefficient that becomes nonzero in an AC refinement pass
  ac_correct,  // one more bit of a coefficient already nonzero (AC refinement)
  padding,     // ones that fill the byte before a marker
  marker,      // the byte after a 0xFF inside a scan: 0 for stuffing, or a marker
  lost,        // scan data that no longer follows its tables, up to the next marker
  off,         // given up, or past the end of the image
};
inline constexpr int kJpegFields = 13;

// The next bit's place. Coefficients are kept in zigzag order; a missing neighbour reads as zeros.
struct JpegCursor {
  JpegField field = JpegField::header;
  int bits = 0;            // bits of this field (code or value) already seen
  int value = 0;           // those bits, first one highest
  int size = 0;            // a value field's length in bits; 0 for codes
  int table = 0;           // Huffman table of a code: 0-3 DC, 4-7 AC
  int component = 0;       // frame component of the block
  int k = 0;               // zigzag index of the coefficient coded next
  int nonzeros = 0;        // nonzero coefficients decoded in this block so far (this scan)
  int last_symbol = 0;     // previous AC symbol of this block, or 0 at its start
  int symbol_before = 0;   // and the one before it
  int symbols_before = 0;  // and the two before that, one a byte
  int successive = 0;      // Al of the scan
  bool refining = false;   // a successive-approximation pass after the first
  int band_end = 63;       // Se of the scan
  int dc_pred = 0;         // the component's DC prediction (undecoded DC of the previous block)
  int last_dc_diff = 0;    // DC difference of the previous block of this component
  const std::int16_t* block = nullptr;
  const std::int16_t* above = nullptr;
  const std::int16_t* left = nullptr;
  bool has_above = false, has_left = false;
  // A progressive image's blocks below and to the right, as far as earlier scans decoded them.
  const std::int16_t* below = nullptr;
  const std::int16_t* right = nullptr;
  // The block of the component before this one at the same place in the picture, where it is kept.
  const std::int16_t* sibling = nullptr;
  const std::uint16_t* quant = nullptr;  // the component's quantiser, zigzag order
};

// Where a parser of its own may take up the first scan of a sequential frame, at the start of an MCU row:
// the segments that set up the scan, and what the MCUs before leave behind. Both sides of a coded piece
// start from it, so a state that differs from the file's own (left blocks unknown, rows above missing)
// costs only compression.
struct JpegResume {
  // FF D8, then the DQT, DHT, SOF, DRI and SOS segments before the scan, as the file has them.
  std::vector<std::uint8_t> tables;
  std::int64_t mcu = 0;            // the MCU the row starts with
  std::int64_t intervals = 0;      // restart markers passed in the scan
  std::int64_t interval_left = 0;  // MCUs left in the restart interval, this one included
  int skip_bits = 0;               // bits of the first byte that end the MCU before
  int dc_pred[4] = {};
  int last_dc_diff[4] = {};
  static constexpr std::size_t kMostTables = 16384;
};

class JpegParser {
 public:
  // Upper bound on the coefficients kept (two bytes each); a frame needing more is not followed.
  static constexpr std::int64_t kMaxCoefficients = std::int64_t{48} << 20;

  explicit JpegParser(MemoryTally& tally);

  // Takes the bit just coded and moves to the next one.
  void update(int bit);

  // Before any bit: the parser takes up a scan where r says; false when r does not describe one it follows
  // (the tables do not end in the first scan of a sequential frame, or a field is out of range).
  bool resume(const JpegResume& r);
  // True when the next bit starts an MCU row of the first scan of a sequential frame, where a piece may
  // start; position() is then what resume() needs, but for the tables and the bits to skip.
  bool at_row_start() const;
  JpegResume position() const;

  const JpegCursor& cursor() const { return cursor_; }
  // Bits of the current byte seen so far (0-7) and their value; the last two whole bytes.
  int byte_bits() const { return byte_bits_; }
  int partial_byte() const { return partial_; }
  int last_byte() const { return last_bytes_ & 0xFF; }
  int byte_before_last() const { return (last_bytes_ >> 8) & 0xFF; }

  bool gave_up() const { return gave_up_; }
  bool reached_end() const { return reached_end_; }
  bool progressive() const { return progressive_; }
  int restart_interval() const { return restart_interval_; }
  // Blocks decoded to their end, over all scans, and the blocks one full pass of every component has.
  std::int64_t blocks_decoded() const { return blocks_decoded_; }
  std::int64_t frame_blocks() const { return frame_blocks_; }
  int scans() const { return scans_; }
  // Times scan data stopped following its tables.
  int losses() const { return losses_; }
  // Coefficient k (zigzag) of block (bx, by) of a component, while its row is kept.
  int coefficient(int component, int bx, int by, int k) const;
  int component_count() const { return component_count_; }
  // Bytes held for the coefficients (beside the fixed tables).
  std::int64_t coefficient_bytes() const { return coefficients_.counted_bytes(); }

 private:
  struct Huffman {
    bool defined = false;
    int count = 0;
    int max_code[18] = {};  // largest code of each length, -1 if none
    int offset[18] = {};    // index into values of the codes of a length, less their first code
    std::uint8_t values[256] = {};
  };
  struct Component {
    int id = 0;
    int h = 1, v = 1;
    int quant = 0;
    int dc_table = 0, ac_table = 0;
    int blocks_w = 0, blocks_h = 0;  // the grid in whole MCUs
    int scan_w = 0, scan_h = 0;      // the blocks a scan of this component alone covers
    int rows_kept = 0;               // block rows kept (all of them in a progressive frame)
    std::int64_t first = 0;          // its first coefficient in coefficients_
    int dc_pred = 0;
    int last_dc_diff = 0;
  };
  enum class Header : std::uint8_t { first_ff, soi, ff, code, length_high, length_low, payload, done };
  enum class Step : std::uint8_t { code, value, pad, lost };

  void give_up();
  void on_byte(int c);
  void on_header_byte(int c);
  void on_marker(int code);
  void on_segment();
  bool read_quant(const std::uint8_t* p, int n);
  bool read_huffman(const std::uint8_t* p, int n);
  bool read_frame(const std::uint8_t* p, int n);
  bool read_scan(const std::uint8_t* p, int n);

  void on_scan_byte(int c);
  void on_scan_bit(int bit);
  void restart(bool resync);
  void start_interval();
  // Sets up the next block of the MCU; false when it ends without a bit (inside an EOB run).
  bool begin_block();
  // Counts the block done and moves to the next one that has bits, or to the padding.
  void finish_block();
  void finish_code(int symbol);
  void finish_dc(int diff);
  void finish_value();
  // Refinement: passes zeros and corrects nonzero coefficients up to the next field; false at the band's end.
  bool place_run();
  bool eob_corrections();
  void lose();
  void expect_code(JpegField field, int table);
  void expect_value(JpegField field, int size);
  std::int16_t* block_at(const Component& c, int bx, int by);

  // Bytes
  int partial_ = 0;
  int byte_bits_ = 0;
  int skip_bits_ = 0;  // scan bits taken up in the middle of a field, passed unparsed
  int last_bytes_ = 0;
  bool gave_up_ = false;
  bool reached_end_ = false;

  // Marker segments
  Header header_ = Header::first_ff;
  int marker_ = 0;
  int segment_length_ = 0;
  int segment_filled_ = 0;
  TrackedArray<std::uint8_t> segment_;
  MemoryTally* tally_;
  std::uint16_t quant_[4][64] = {};
  Huffman huffman_[8];
  Component components_[4];
  int component_count_ = 0;
  bool frame_seen_ = false;
  bool progressive_ = false;
  int width_ = 0, height_ = 0;
  int max_h_ = 1, max_v_ = 1;
  int mcus_x_ = 0, mcus_y_ = 0;
  int restart_interval_ = 0;
  TrackedArray<std::int16_t> coefficients_;
  std::int16_t zeros_[64] = {};
  int first_row_[4] = {};  // a component's first block row known: rows above a resumed scan are not

  // The scan
  bool in_scan_ = false;
  bool after_ff_ = false;
  int scan_components_[4] = {};
  bool in_this_scan_[4] = {};
  int scan_count_ = 0;
  int ss_ = 0, se_ = 63, ah_ = 0, al_ = 0;
  std::int64_t scan_mcus_ = 0;
  std::int64_t mcu_ = 0;  // MCU being decoded
  std::int64_t interval_left_ = 0;
  std::int64_t intervals_ = 0;  // restart markers seen in this scan
  int mcu_blocks_ = 0;          // blocks of one MCU
  std::uint8_t mcu_component_[10] = {};
  std::uint8_t mcu_dx_[10] = {}, mcu_dy_[10] = {};
  int mcu_block_ = 0;  // block of the MCU being decoded
  Step step_ = Step::pad;
  JpegField scan_field_ = JpegField::dc_code;
  int code_ = 0;
  int huffman_table_ = 0;
  std::int16_t* block_ = nullptr;
  Component* component_ = nullptr;
  int k_ = 0;
  int run_ = 0;           // zeros still to pass before placing a refined coefficient
  int placed_ = 0;        // value a refinement places after the run
  int pending_size_ = 0;  // size of the AC value being read
  int eob_run_ = 0;
  bool eob_correcting_ = false;

  JpegCursor cursor_;
  std::int64_t blocks_decoded_ = 0;
  std::int64_t frame_blocks_ = 0;
  int scans_ = 0;
  int losses_ = 0;
};

}  // namespace zarvo
