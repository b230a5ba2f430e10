#include "coding/jpeg_coder.hpp"

#include <algorithm>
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

// Codes the bytes of in with model, after what it has been given.
std::int64_t encode_with(JpegModel& model, ByteSource& in, ByteSink& out) {
  // Level 1: any level but 0 codes; the bits go in file order, not through the byte permutation.
  ArithmeticCoder<JpegPredictor> coder(JpegPredictor{&model}, 1, out);
  coder.probability = model.p();
  // The model is shown each byte a few bytes before it is coded (see JpegModel::look_ahead).
  constexpr int kAhead = 4;
  static_assert(kAhead * 8 <= JpegModel::kPlaces - 2);
  int queue[kAhead] = {};
  int queued = 0, first = 0;
  std::int64_t bytes = 0;
  const auto code_first = [&] {
    const int c = queue[first];
    for (int i = 7; i >= 0; --i) coder.code_bit((c >> i) & 1);
    first = (first + 1) % kAhead;
    --queued;
    ++bytes;
  };
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (queued == kAhead) code_first();
    for (int i = 7; i >= 0; --i) model.look_ahead((c >> i) & 1);
    queue[(first + queued++) % kAhead] = c;
  }
  while (queued > 0) code_first();
  coder.flush();
  return bytes;
}

// Decodes raw_size bytes of a block's coded bytes with model; false unless they are used up exactly.
bool decode_with(JpegModel& model, const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                 std::vector<std::uint8_t>& raw) {
  MemorySource in(coded, size);
  try {
    ArithmeticCoder<JpegPredictor> coder(JpegPredictor{&model}, 1, in);
    coder.probability = model.p();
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

// A piece's state: the tables' length and bytes, the MCU, the restart markers passed, the MCUs left in
// the interval (varints), the bits to skip (a byte), then each of four components' DC prediction and last
// difference (zigzag varints).
void put_varint(std::string& out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  out.push_back(static_cast<char>(v));
}

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void put_resume(std::string& out, const JpegResume& r) {
  put_varint(out, r.tables.size());
  out.append(reinterpret_cast<const char*>(r.tables.data()), r.tables.size());
  put_varint(out, static_cast<std::uint64_t>(r.mcu));
  put_varint(out, static_cast<std::uint64_t>(r.intervals));
  put_varint(out, static_cast<std::uint64_t>(r.interval_left));
  out.push_back(static_cast<char>(r.skip_bits));
  for (int c = 0; c < 4; ++c) {
    put_varint(out, zigzag(r.dc_pred[c]));
    put_varint(out, zigzag(r.last_dc_diff[c]));
  }
}

class PieceStateReader {
 public:
  PieceStateReader(const std::uint8_t* p, std::size_t size) : p_(p), end_(p + size) {}
  // At most 2^62, or failed.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      if (p_ == end_) break;
      const std::uint8_t b = *p_++;
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v >> 62 ? fail() : v;
    }
    return fail();
  }
  int byte() { return p_ == end_ ? static_cast<int>(fail()) : *p_++; }
  std::int64_t zigzagged() { return unzigzag(varint()); }
  const std::uint8_t* take(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) return fail(), nullptr;
    const std::uint8_t* at = p_;
    p_ += n;
    return at;
  }
  bool failed() const { return failed_; }
  const std::uint8_t* at() const { return p_; }

 private:
  std::uint64_t fail() {
    failed_ = true;
    p_ = end_;
    return 0;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool failed_ = false;
};

// Reads a piece's state; the parser checks the values when it takes them up.
bool get_resume(PieceStateReader& in, JpegResume& r) {
  const std::uint64_t tables = in.varint();
  if (tables > JpegResume::kMostTables) return false;
  const std::uint8_t* t = in.take(tables);
  if (t == nullptr) return false;
  r.tables.assign(t, t + tables);
  r.mcu = static_cast<std::int64_t>(in.varint());
  r.intervals = static_cast<std::int64_t>(in.varint());
  r.interval_left = static_cast<std::int64_t>(in.varint());
  r.skip_bits = in.byte();
  for (int c = 0; c < 4; ++c) {
    const std::int64_t dc = in.zigzagged(), diff = in.zigzagged();
    if (dc < -32768 || dc > 32767 || diff < -2047 || diff > 2047) return false;
    r.dc_pred[c] = static_cast<int>(dc);
    r.last_dc_diff[c] = static_cast<int>(diff);
  }
  return !in.failed();
}

// The segments a resumed parser needs, up to and with the first SOS; empty where the file does not run
// plainly from marker to marker up to a sequential scan, or they take more room than a piece allows.
std::vector<std::uint8_t> scan_tables(const std::uint8_t* file, std::size_t size) {
  std::vector<std::uint8_t> tables = {0xFF, 0xD8};
  if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) return {};
  std::size_t i = 2;
  for (;;) {
    if (i >= size || file[i] != 0xFF) return {};
    while (i < size && file[i] == 0xFF) ++i;  // fill
    if (i >= size) return {};
    const int code = file[i++];
    if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) continue;
    if (code == 0xD9 || code == 0xC2 || i + 2 > size) return {};
    const std::size_t length = std::size_t{file[i]} << 8 | file[i + 1];
    if (length < 2 || length > size - i) return {};
    const bool kept =
        code == 0xDB || code == 0xC4 || code == 0xC0 || code == 0xC1 || code == 0xDD || code == 0xDA;
    if (kept) {
      if (tables.size() + 2 + length > JpegResume::kMostTables) return {};
      tables.push_back(0xFF);
      tables.push_back(static_cast<std::uint8_t>(code));
      tables.insert(tables.end(), file + i, file + i + length);
    }
    i += length;
    if (code == 0xDA) return tables;
  }
}

}  // namespace

JpegCodingStats encode_jpeg(ByteSource& in, ByteSink& out, std::int64_t counter_bytes) {
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, counter_bytes);
  const std::int64_t start = out.size();
  JpegCodingStats stats;
  stats.bytes = encode_with(*model, in, out);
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
  return decode_with(*model, coded, size, raw_size, raw);
}

std::vector<JpegPieceStart> plan_jpeg_pieces(const std::uint8_t* file, std::size_t size,
                                             std::int64_t piece_bytes) {
  std::vector<JpegPieceStart> starts;
  const std::int64_t pieces = static_cast<std::int64_t>(size) / std::max<std::int64_t>(piece_bytes, 1);
  if (pieces < 2) return starts;
  const std::vector<std::uint8_t> tables = scan_tables(file, size);
  if (tables.empty()) return starts;
  MemoryTally tally;
  JpegParser parser(tally);
  // Even pieces: the k-th starts at the first MCU row at or after k/pieces of the file.
  std::int64_t next = 1;
  const auto target = [&] {
    return static_cast<std::size_t>(next * static_cast<std::int64_t>(size) / pieces);
  };
  for (std::size_t i = 0; i < size && next < pieces; ++i) {
    const int c = file[i];
    for (int b = 7; b >= 0; --b) {
      parser.update((c >> b) & 1);
      if (i + 1 < target() || !parser.at_row_start()) continue;
      JpegPieceStart s;
      s.at = b == 0 ? i + 1 : i;
      s.resume = parser.position();
      s.resume.tables = tables;
      s.resume.skip_bits = parser.byte_bits();
      // Taken only as a decoder will take it up.
      MemoryTally check_tally;
      JpegParser check(check_tally);
      if (s.at < size && check.resume(s.resume)) starts.push_back(std::move(s));
      while (next < pieces && target() <= i + 1) ++next;
    }
    if (parser.gave_up() || parser.reached_end() || parser.scans() > 1) break;
  }
  return starts;
}

void encode_jpeg_piece(const std::uint8_t* raw, std::size_t size, const JpegResume& resume,
                       std::string& coded, std::int64_t counter_bytes) {
  coded.clear();
  put_resume(coded, resume);
  // The model takes up the state as the decoder will read it.
  PieceStateReader state(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size());
  JpegResume read;
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, counter_bytes);
  if (!get_resume(state, read) || !model->resume(read)) throw FatalError("a JPEG piece's state was refused");
  MemorySink out;
  MemorySource in(raw, size);
  encode_with(*model, in, out);
  coded.append(out.bytes());
}

bool decode_jpeg_piece(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                       std::vector<std::uint8_t>& raw, std::int64_t counter_bytes) {
  raw.clear();
  raw.reserve(raw_size);
  PieceStateReader state(coded, size);
  JpegResume resume;
  if (!get_resume(state, resume)) return false;
  MemoryTally tally;
  auto model = std::make_unique<JpegModel>(tally, counter_bytes);
  if (!model->resume(resume)) return false;
  const auto used = static_cast<std::size_t>(state.at() - coded);
  return decode_with(*model, coded + used, size - used, raw_size, raw);
}

}  // namespace zarvo
