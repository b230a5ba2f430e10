// The one-stream entry source: the coded stream decoded byte by byte by the run's own engine.
#include "app/entry_source.hpp"
#include "base/shown_name.hpp"
#include "coding/bit_coder.hpp"
#include "coding/entry_stream.hpp"

namespace zarvo {

namespace {

class StreamSource final : public EntrySource {
 public:
  StreamSource(Engine& engine, const ArchiveReader& archive)
      : archive_(archive),
        input_(archive.input, archive.data_start),
        coder_(engine, input_, shown(archive.name)),
        decoding_(coder_) {}

  ByteSource* open(std::size_t) override { return &decoding_; }
  bool decodes_every_entry() const override { return true; }
  bool ends_whole(bool reached_end) override {
    // The stream's end shows damage that no check value would: it is where the record starts, or in the
    // plain form where the file ends, the decoder holding the encoder's final byte.
    if (!reached_end) return true;
    if (archive_.with_record()) return end() == archive_.record_start && coder_.holds_final_byte();
    if (archive_.level == 0) return true;
    return coder_.reads_past_end() == kPaddingLength && coder_.holds_final_byte();
  }
  std::optional<std::int64_t> reads_for_holding() const override {
    if (archive_.with_record() || archive_.level == 0) return std::nullopt;
    return coder_.bytes_read() + coder_.reads_past_end();
  }
  std::int64_t coded_bytes_read() const override { return coder_.bytes_read(); }

 private:
  std::int64_t end() const { return archive_.data_start + coder_.bytes_read(); }

  const ArchiveReader& archive_;
  InputStream input_;
  BitCoder coder_;
  DecodingSource decoding_;
};

}  // namespace

std::unique_ptr<EntrySource> make_stream_source(Engine& engine, const ArchiveReader& archive) {
  return std::make_unique<StreamSource>(engine, archive);
}

}  // namespace zarvo
