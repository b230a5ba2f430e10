// Predicts every bit of a JPEG file from where the parser says it lies: inside a scan from the Huffman
// table and code prefix, the coefficient's zigzag index, what this block and its neighbours above and to
// the left hold, the DC prediction; elsewhere from the last bytes. Each context owns a 64-byte line of
// adaptive counters, one per node of a four-bit tree, so a line serves up to four bits of a field; the
// counters' predictions are blended by a small mixer with weight sets chosen by the field and refined by
// two APMs.
#pragma once

#include <cstdint>

#include "base/memory.hpp"
#include "models/jpeg_parser.hpp"
#include "primitives/blender.hpp"
#include "primitives/refiner.hpp"

namespace zarvo {

class JpegModel {
 public:
  static constexpr int kContexts = 18;
  static constexpr int kInputs = kContexts + 1;            // and a bias
  static constexpr int kInputStride = (kInputs + 7) & ~7;  // what the vector kernels read
  static constexpr int kSelectors = 6;

  // Counters in lines of 64 bytes, counter_bytes of them (rounded down to an even number of lines): with
  // the rest of the model (0.6 MB) and the coefficient rows of a sequential image, under 64 MB.
  explicit JpegModel(MemoryTally& tally, std::int64_t counter_bytes = kCounterBytes);
  static constexpr std::int64_t kCounterBytes = std::int64_t{63} << 20;

  // Probability 0..4095 that the next bit is a 1.
  int p() const { return p_; }
  // Learns the bit just coded, passes it to the parser and predicts the next one.
  void update(int bit);
  // Before the first bit: the bits to come take up a scan where r says (see JpegParser::resume); false
  // when the parser refuses r, and the model is then of no further use.
  bool resume(const JpegResume& r);
  // An encoder knows the bits to come: given here in order (at most kPlaces - 2 ahead of those passed to
  // update), the parser follows them early and the counter lines they lead to are fetched well before
  // they are read. Predictions stay the same.
  static constexpr int kPlaces = 64;
  void look_ahead(int bit);

  const JpegParser& parser() const { return parser_; }

 private:
  struct Line {
    std::uint32_t check;
    std::uint32_t slot[15];  // probability (22 bits) and count (10 bits), one per node of a 4-bit tree
  };

  // What the parser says of one bit's place, kept from the time it is known to the time it is predicted.
  struct Place {
    std::uint64_t at[kContexts];  // each context's bucket, when the bit takes new lines
    std::uint32_t check[kContexts];
    JpegField field;
    bool in_code, new_lines;
    int bits, value, k, component, nonzeros, from_edges, neighbourhood;
  };
  void advance(int bit);
  void place_next(bool new_lines, int bits, int value);
  void take_place();

  // Block edges: what the neighbours' coefficients say about this block's (see set_edges).
  void set_edges();
  struct EdgePrediction {
    int left, above, both;
  };
  EdgePrediction predict_from_edges(int k) const;
  void set_contexts();
  void set_byte_contexts();
  void find_lines(const Place& p);
  void adjust_chosen(const int* errors);
  void predict(const Place& p);

  JpegParser parser_;
  std::int64_t edge_left_[8] = {}, edge_above_[8] = {};
  const std::int16_t* edge_block_ = nullptr;
  std::int64_t edge_blocks_ = -1;
  // Per neighbour: nonzero coefficients from each zigzag index on, and the last nonzero one.
  std::uint8_t ahead_above_[65] = {}, ahead_left_[65] = {};
  int last_above_ = 0, last_left_ = 0;
  int from_edges_ = 0;     // the coefficient at k, predicted
  int neighbourhood_ = 0;  // lower frequencies' and the edge prediction's magnitudes, for a weight set

  TrackedArray<Line, 64> lines_;
  std::uint64_t line_pairs_;
  std::uint64_t base_[kContexts] = {};
  std::uint32_t* slot_[kContexts] = {};
  Line* line_[kContexts] = {};
  Place places_[kPlaces] = {};
  std::uint32_t front_ = 0, back_ = 0;  // places made and places taken
  int node_ = 1;
  JpegField field_ = JpegField::header;
  alignas(32) std::int16_t stretched_[kInputStride] = {};
  TrackedArray<std::int16_t, 32> weights_;  // first layer: kSelectors groups of sets, 4096 for 1
  std::int32_t final_weights_[kJpegFields * 16][kSelectors] = {};  // by field and bits of it seen
  int chosen_[kSelectors] = {};
  int layer_[kSelectors] = {};  // stretched outputs of the first layer
  int layer_p_[kSelectors] = {};
  int mixed_ = 2048;
  int learning_rate_ = 64;
  std::int64_t bits_seen_ = 0;
  int final_field_ = 0;
  ProbabilityRefiner apm1_, apm2_;
  int apm_ctx1_ = 0, apm_ctx2_ = 0;
  int p_ = 2048;
  int rate_[1024] = {};
  bool avx2_ = false;  // the fused mixer kernels; chosen once, false in a scalar build
};

}  // namespace zarvo
