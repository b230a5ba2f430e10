/*
 * Codes a PNG payload by letting a PngModel predict each bit, and decodes it by running an equal
 * model over the coded bits. The model, not a fixed count of eight, decides when a byte is
 * complete, so both loops ask completed() after each bit. Both sides must build the model with the
 * same raw size.
 */
#include "coding/png_coder.hpp"

#include <memory>

#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"
#include "coding/bit_coder.hpp"
#include "models/png_model.hpp"

namespace zarvo {
namespace {

struct PngPredictor {
  PngModel* model;
  int operator()(int bit, int) const {
    model->update(bit);
    return model->p();
  }
};

}  // namespace

PngCodingStats encode_png_block(const std::uint8_t* raw, std::size_t size, std::string& coded) {
  MemoryTally tally;
  auto model = std::make_unique<PngModel>(tally, static_cast<std::int64_t>(size));
  MemorySink out;
  // Level 1: any level but 0 codes.
  ArithmeticCoder<PngPredictor> coder(PngPredictor{model.get()}, 1, out);
  coder.probability = model->p();
  for (std::size_t n = 0; n < size; ++n) {
    // The symbol is taken once, before the byte's first bit changes the model.
    const int s = model->symbol_of(raw[n]);
    do {
      coder.code_bit(model->bit_of(s));
    } while (!model->completed());
  }
  coder.flush();
  coded.assign(out.bytes());
  return {static_cast<std::int64_t>(size), model->pixel_bytes(), tally.peak};
}

// On failure raw may hold the bytes decoded so far, so the caller must go by the result.
bool decode_png_block(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                      std::vector<std::uint8_t>& raw) {
  raw.clear();
  raw.reserve(raw_size);
  MemoryTally tally;
  auto model = std::make_unique<PngModel>(tally, static_cast<std::int64_t>(raw_size));
  MemorySource in(coded, size);
  try {
    ArithmeticCoder<PngPredictor> coder(PngPredictor{model.get()}, 1, in);
    coder.probability = model->p();
    for (std::size_t n = 0; n < raw_size; ++n) {
      do {
        // The 0 carries no data; the decoded bits reach the model through the predictor, and
        // last_byte() then gives the byte.
        coder.code_bit(0);
      } while (!model->completed());
      raw.push_back(static_cast<std::uint8_t>(model->last_byte()));
    }
    // As for the engine's blocks: an intact block is used up exactly, the flush byte followed by three
    // reads past its end.
    return coder.bytes_read() == static_cast<std::int64_t>(size) && coder.reads_past_end() == 3;
  } catch (const FatalError&) {
    return false;  // ran out of bytes
  }
}

}  // namespace zarvo
