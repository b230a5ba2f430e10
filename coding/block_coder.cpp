#include "coding/block_coder.hpp"

#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {

namespace {

// Appends to a string the block owns, so the coded bytes need no copy.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {
    out_.clear();
    out_.resize(1 << 16);
    reset_pointers(0);
  }
  void finish() { out_.resize(static_cast<std::size_t>(size())); }
  void overwrite(std::int64_t, const std::uint8_t*, int) override {}

 protected:
  void drain() override {
    const std::int64_t used = size();
    out_.resize(out_.size() * 2);
    reset_pointers(used);
  }

 private:
  void reset_pointers(std::int64_t used) {
    begin_ = reinterpret_cast<std::uint8_t*>(out_.data());
    next_ = begin_ + used;
    end_ = begin_ + out_.size();
    drained_ = 0;
  }
  std::string& out_;
};

}  // namespace

void encode_block(const EngineTemplate& warm, Engine& engine, const std::uint8_t* raw, std::size_t size,
                  const std::vector<std::int64_t>& marks, std::string& coded,
                  std::vector<std::int64_t>& coded_at) {
  warm.start(engine);
  StringSink out(coded);
  coded_at.clear();
  {
    BitCoder coder(engine, out);
    std::size_t next_mark = 0;
    for (std::size_t i = 0; i <= size; ++i) {
      while (next_mark < marks.size() && marks[next_mark] == static_cast<std::int64_t>(i)) {
        coded_at.push_back(out.size());
        ++next_mark;
      }
      if (i < size) coder.encode_byte(raw[i]);
    }
    if (warm.level() > 0) coder.flush();
  }
  out.finish();
}

bool decode_block(const EngineTemplate& warm, Engine& engine, const std::uint8_t* coded, std::size_t size,
                  std::size_t raw_size, std::vector<std::uint8_t>& raw) {
  warm.start(engine);
  // Reserved, not filled: a block whose bytes run out early touches only the memory it decoded into.
  raw.clear();
  raw.reserve(raw_size);
  MemorySource in(coded, size);
  try {
    BitCoder coder(engine, in);
    for (std::size_t i = 0; i < raw_size; ++i) raw.push_back(static_cast<std::uint8_t>(coder.decode_byte()));
    // The decoder reads four bytes ahead, so an intact block is used up exactly, with the flush byte
    // followed by three reads past its end.
    const int past = warm.level() > 0 ? 3 : 0;
    return coder.bytes_read() == static_cast<std::int64_t>(size) && coder.reads_past_end() == past;
  } catch (const FatalError&) {
    return false;  // ran out of bytes
  }
}

}  // namespace zarvo
