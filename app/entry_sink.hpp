// Where a packing run puts the entry stream: one coded stream straight into the archive, or blocks cut
// from it and coded on workers. The packer writes every entry the same way into either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/lister.hpp"
#include "archive/archive_writer.hpp"
#include "base/byte_stream.hpp"
#include "coding/engine.hpp"

namespace zarvo {

class EntrySink {
 public:
  // Told, in entry order, what each entry cost in the archive, once that is known, and in the block
  // form the blocks that hold it (none in one stream).
  using CodedSize = std::function<void(std::int64_t coded, std::optional<BlockSpan> blocks)>;
  explicit EntrySink(CodedSize coded) : coded_(std::move(coded)) {}
  virtual ~EntrySink() = default;

  // The next entry, of about expected bytes of entry stream, begins; own_block: a JPEG entry, which
  // the block form codes in a block of its own with the JPEG model.
  virtual void begin_entry(std::int64_t expected, bool own_block) = 0;
  // Where the entry's type byte and payload go.
  virtual ByteSink& bytes() = 0;
  // The entry is put; returns its length in the entry stream.
  virtual std::uint64_t end_entry() = 0;
  // Every entry is put: what is left is coded and written, the block records into t.
  virtual void finish(Trailer& t) = 0;
  // The archive is written whole: what each entry cost that was not yet told is told now.
  virtual void archive_written() {}
  // Told, as blocks are written, of the bytes of the entry stream coded of an entry that goes on into
  // the next block (for the progress line); none in one stream, whose entries are coded as they are read.
  std::function<void(std::int64_t raw)> advanced;

  // Peak memory of the engines besides the run's own.
  virtual std::int64_t engines_peak() const { return 0; }

 protected:
  CodedSize coded_;
};

// One coded stream from the run's engine, into the writer's stream.
std::unique_ptr<EntrySink> make_stream_sink(Engine& engine, ArchiveWriter& writer, const std::string& name,
                                            EntrySink::CodedSize coded);

// Blocks of block_size, each coded from the warm engine on up to workers threads.
std::unique_ptr<EntrySink> make_block_sink(Engine& warm, ArchiveWriter& writer, std::int64_t block_size,
                                           int workers, EntrySink::CodedSize coded);

}  // namespace zarvo
