// Predicts a PNG entry's payload (the segments the re-creation filter writes: stored bytes, and the IDAT
// stream's head, inflated scan lines and tail) byte by byte. The payload is followed as it is coded, so
// the decoder knows every byte's role from the bytes before it. Inside the scan lines of a
// non-interlaced image whose size agrees with its header each byte is unfiltered, and what is coded is
// the pixel byte's difference from a gradient prediction (8-bit channels) or the pixel byte itself
// (palette indices, other depths), with contexts from the pixels to the left, above and above-left;
// every other byte is coded with order-0 to order-2 contexts. Counters sit in 64-byte lines of a 4-bit
// tree, blended by a small two-layer mixer over the blender's kernels and refined by two APMs.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory.hpp"
#include "primitives/refiner.hpp"

namespace zarvo {

// The payload's segment kinds and bounds as the re-creation filter writes them (the archive layer checks
// that they agree with its own).
namespace png_payload {
inline constexpr int kEnd = 0;
inline constexpr int kStored = 1;
inline constexpr int kDeflate = 2;
inline constexpr int kPng = 3;
}  // namespace png_payload

class PngModel {
 public:
  static constexpr int kContexts = 10;
  static constexpr int kInputs = kContexts + 1;  // and a bias
  static constexpr int kInputStride = 16;
  static constexpr int kSelectors = 3;
  static constexpr int kMostLineBits = 19;  // 32 MB of counters
  // The most the model holds besides its image's rows.
  static constexpr std::int64_t kMemory = (std::int64_t{64} << kMostLineBits) + (std::int64_t{1} << 20);

  // payload: the bytes to be coded, which size the counters (a small image takes few of them).
  PngModel(MemoryTally& tally, std::int64_t payload);

  // The coded form of the next payload byte, and back.
  int symbol_of(int byte) const;
  int byte_of(int symbol) const;
  // The next bit to code of the symbol: a pixel's difference from the gradient prediction is coded as
  // whether it is 16 or more, then 4 or 8 bits; every other symbol as 8 bits.
  int bit_of(int symbol) const;
  // Probability 0..4095 that the next bit of the symbol is a 1.
  int p() const { return p_; }
  // Learns the bit just coded; after a symbol's last bit, moves on to the next byte.
  void update(int bit);
  // The bit just learnt ended a symbol.
  bool completed() const { return completed_; }
  // The payload byte whose symbol was coded last.
  int last_byte() const { return last_byte_; }
  // Bytes of scan lines coded as pixels so far (for the benchmark).
  std::int64_t pixel_bytes() const { return pixel_bytes_; }

 private:
  enum class Part : std::uint8_t {
    kind,
    stored_length,
    stored,
    deflate_params,
    deflate_length,
    deflate_data,
    params,
    zlib_header,
    width,
    height,
    depth,
    colour,
    interlace,
    chunk_count,
    chunk_length,
    inflated_length,
    pixels,
    tail_length,
    tail,
    rest,
  };
  enum class Mode : std::uint8_t { bytes, indices, gradient };

  void advance(int byte);
  // A varint field's byte; true once the value is whole (false also where it overflows, to rest).
  bool varint(int byte);
  void start_image(std::uint64_t inflated);
  void pixel_byte(int filtered);
  void set_contexts();
  void start_symbol();
  void find_slots();
  void predict();

  // Where the payload is.
  Part part_ = Part::kind;
  std::uint64_t left_ = 0;  // bytes of the field or segment
  std::uint64_t value_ = 0;
  int shift_ = 0;
  std::uint64_t width_ = 0, height_ = 0;
  int depth_ = 0, colour_ = 0, interlace_ = 0;
  std::uint64_t chunks_ = 0;
  int byte1_ = 0, byte2_ = 0;  // the last payload bytes

  // The image, while its scan lines are read.
  bool image_ = false;  // the scan lines agree with the header
  Mode mode_ = Mode::bytes;
  std::int64_t stride_ = 0;   // bytes of a row after its filter byte
  int bpp_ = 1;               // bytes per pixel, for the filters
  std::int64_t column_ = -1;  // -1: the row's filter byte comes next
  int filter_ = 0, filter1_ = 0, filter2_ = 0;
  std::vector<std::uint8_t> rows_[2];       // unfiltered bytes, this row and the one above, bpp ahead
  std::vector<std::uint8_t> residuals_[2];  // the symbols coded for them
  int row_ = 0;                             // which of rows_ is this row
  int predicted_ = 0;                       // the gradient prediction of the byte coming
  int unfilter_ = 0;                        // what the row's filter adds to the filtered byte
  int channel_ = 0;
  int activity_ = 0;
  std::int64_t pixel_bytes_ = 0;

  // Coding.
  std::uint64_t payload_;  // bytes the coder codes in all
  int line_bits_;
  TrackedArray<std::uint32_t, 64> lines_;  // 16 counters a line: probability (22 bits), count (10)
  std::uint64_t context_[kContexts] = {};
  std::uint32_t* line_[kContexts] = {};
  std::uint32_t* slot_[kContexts] = {};
  int active_ = 0;  // contexts the mode uses
  // Where in the symbol: 0 whether it is 16 or more, 1 its 4 bits if not, 2 and 3 its high and low
  // nibbles; node_ is the place in the nibble's tree (1-15), symbol_ the bits so far.
  int phase_ = 2;
  int node_ = 1;
  int symbol_ = 0;
  int step_ = 0;      // bits of the symbol coded
  int position_ = 0;  // phase, node and high nibble, for weight sets and APMs
  bool completed_ = false;
  alignas(32) std::int16_t stretched_[kInputStride] = {};
  TrackedArray<std::int16_t, 32> weights_;
  std::int32_t final_weights_[3 * 9][kSelectors] = {};
  int chosen_[kSelectors] = {};
  int layer_[kSelectors] = {};
  int layer_p_[kSelectors] = {};
  int final_set_ = 0;
  int mixed_ = 2048;
  int learning_rate_ = 48;
  std::int64_t bits_seen_ = 0;
  ProbabilityRefiner apm1_, apm2_;
  int p_ = 2048;
  int last_byte_ = 0;
  int rate_[1024] = {};
};

}  // namespace zarvo
