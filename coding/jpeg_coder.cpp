#include "coding/jpeg_coder.hpp"

#include <memory>

#include "base/errors.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {
namespace {

struct JpegPredictor {
  JpegModel* model;
  int operator()(int bit, int) const {
    model->update(bit);
    return model->p();
  }
};

void fill_stats(JpegCodingStats& stats, const JpegModel& model, const MemoryTally& tally) {
  stats.blocks = model.parser().blocks_decoded();
  stats.memory_peak = tally.peak;
  stats.followed_to_end = model.parser().reached_end() && !model.parser().gave_up();
  stats.progressive = model.parser().progressive();
  stats.restarts = model.parser().restart_interval() > 0;
}

}  // namespace

JpegCodingStats encode_jpeg(ByteSource& in, ByteSink& out, std::int64_t counter_bytes) {
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, counter_bytes);
  const std::int64_t start = out.size();
  // Level 1: any level but 0 codes; the bits go in file order, not through the byte permutation.
  ArithmeticCoder<JpegPredictor> coder(JpegPredictor{model.get()}, 1, out);
  coder.probability = model->p();
  JpegCodingStats stats;
  // The model is shown each byte a few bytes before it is coded (see JpegModel::look_ahead).
  constexpr int kAhead = 4;
  static_assert(kAhead * 8 <= JpegModel::kPlaces - 2);
  int queue[kAhead] = {};
  int queued = 0, first = 0;
  const auto code_first = [&] {
    const int c = queue[first];
    for (int i = 7; i >= 0; --i) coder.code_bit((c >> i) & 1);
    first = (first + 1) % kAhead;
    --queued;
    ++stats.bytes;
  };
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (queued == kAhead) code_first();
    for (int i = 7; i >= 0; --i) model->look_ahead((c >> i) & 1);
    queue[(first + queued++) % kAhead] = c;
  }
  while (queued > 0) code_first();
  coder.flush();
  stats.coded = out.size() - start;
  fill_stats(stats, *model, tally);
  return stats;
}

JpegCodingStats decode_jpeg(ByteSource& in, ByteSink& out, std::int64_t size, std::int64_t counter_bytes) {
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, counter_bytes);
  ArithmeticCoder<JpegPredictor> coder(JpegPredictor{model.get()}, 1, in);
  coder.probability = model->p();
  JpegCodingStats stats;
  for (; stats.bytes < size; ++stats.bytes) {
    int c = 0;
    for (int i = 0; i < 8; ++i) c = 2 * c + coder.code_bit(0);
    out.put(c);
  }
  stats.coded = coder.bytes_read();
  fill_stats(stats, *model, tally);
  return stats;
}

void encode_jpeg_block(const std::uint8_t* raw, std::size_t size, std::string& coded) {
  coded.clear();
  MemorySink out;
  MemorySource in(raw, size);
  encode_jpeg(in, out);
  coded.assign(out.bytes());
}

bool decode_jpeg_block(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                       std::vector<std::uint8_t>& raw) {
  raw.clear();
  raw.reserve(raw_size);
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, JpegModel::kCounterBytes);
  MemorySource in(coded, size);
  try {
    ArithmeticCoder<JpegPredictor> coder(JpegPredictor{model.get()}, 1, in);
    coder.probability = model->p();
    for (std::size_t n = 0; n < raw_size; ++n) {
      int c = 0;
      for (int i = 0; i < 8; ++i) c = 2 * c + coder.code_bit(0);
      raw.push_back(static_cast<std::uint8_t>(c));
    }
    // As for the engine's blocks: an intact block is used up exactly, the flush byte followed by three
    // reads past its end.
    return coder.bytes_read() == static_cast<std::int64_t>(size) && coder.reads_past_end() == 3;
  } catch (const FatalError&) {
    return false;  // ran out of bytes
  }
}

}  // namespace zarvo
