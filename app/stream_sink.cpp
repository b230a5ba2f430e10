// The one-stream entry sink: every entry coded in order by the run's own engine.
#include <optional>

#include "app/entry_sink.hpp"
#include "coding/bit_coder.hpp"
#include "coding/entry_stream.hpp"

namespace zarvo {

namespace {

// One coder runs through all the entries, so an entry's coded bytes can be decoded only after
// those before it.
class StreamSink final : public EntrySink {
 public:
  StreamSink(Engine& engine, ArchiveWriter& writer, const std::string& name, CodedSize coded)
      : EntrySink(std::move(coded)),
        writer_(writer),
        coder_(engine, writer.stream(), name),
        encoding_(coder_),
        level_(engine.core.state.level) {}

  void begin_entry(std::int64_t, bool) override {
    start_ = writer_.written();
    entry_start_ = encoding_.size();
  }
  ByteSink& bytes() override { return encoding_; }
  std::uint64_t end_entry() override {
    // Must come before both sizes are taken, so that what it still writes counts in this entry.
    encoding_.finish();
    coded_(writer_.written() - start_, std::nullopt);
    // The length before coding: a stream at 100 when the entry began and at 350 now gives 250.
    return static_cast<std::uint64_t>(encoding_.size() - entry_start_);
  }
  void finish(Trailer&) override {
    // Once, after the last entry; these bytes are in no entry's reported size.
    if (level_ > 0) coder_.flush();
  }

 private:
  ArchiveWriter& writer_;
  BitCoder coder_;
  // Declared after coder_, which its constructor takes.
  EncodingSink encoding_;
  int level_;
  std::int64_t start_ = 0;
  std::int64_t entry_start_ = 0;
};

}  // namespace

std::unique_ptr<EntrySink> make_stream_sink(Engine& engine, ArchiveWriter& writer, const std::string& name,
                                            EntrySink::CodedSize coded) {
  return std::make_unique<StreamSink>(engine, writer, name, std::move(coded));
}

}  // namespace zarvo
