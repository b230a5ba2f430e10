// The block entry sink: the entry stream cut into blocks, each coded by an engine of its own started
// from the warm state, on a pool of workers; blocks are written in order as they finish, so the number
// of workers never changes a byte.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "app/entry_sink.hpp"
#include "app/worker_pool.hpp"
#include "coding/block_coder.hpp"
#include "coding/engine_template.hpp"
#include "coding/jpeg_coder.hpp"
#include "coding/png_coder.hpp"

namespace zarvo {

namespace {

// Cuts what is put into blocks of at most the block size, between entries where it can: an entry that
// does not fit in what is left of a block starts the next one, and only an entry larger than a block is
// cut inside.
class BlockCutter final : public ByteSink {
 public:
  // resume: where a JPEG piece's parser takes up the scan.
  using Cut = std::function<void(std::vector<std::uint8_t>&& raw, std::vector<std::int64_t>&& ends,
                                 BlockCoder coder, JpegResume&& resume)>;
  BlockCutter(std::int64_t block_size, Cut cut) : block_size_(block_size), cut_(std::move(cut)) { open(); }

  // own_block: the entry fills a block of its own, which may be larger than the block size.
  void begin_entry(std::int64_t expected, bool own_block) {
    if (fill() > 0 && (own_block || (fill() + expected > block_size_ && expected <= block_size_))) cut();
    own_block_ = own_block;
    entry_start_ = size();
  }
  // The entry's length in the entry stream.
  std::int64_t end_entry() {
    ends_.push_back(fill());
    const std::int64_t length = size() - entry_start_;
    if (own_block_) cut();
    own_block_ = false;
    return length;
  }
  void finish() {
    if (fill() > 0) cut();
  }
  void overwrite(std::int64_t, const std::uint8_t*, int) override {
    ZARVO_ASSERT(false);  // the word filter fills its length field in its own scratch copy
  }

 protected:
  void drain() override {
    if (fill() < limit()) return grow();
    cut();
  }

 private:
  std::int64_t fill() const { return next_ - begin_; }
  std::int64_t limit() const {
    return own_block_ ? std::max(kMostJpegBlock + 1, kMostPngBlock) : block_size_;
  }
  // A block's buffer grows with what is put, so that a small input takes little of a large block size.
  void open() {
    raw_.assign(static_cast<std::size_t>(std::min<std::int64_t>(block_size_, 1 << 16)), 0);
    begin_ = next_ = raw_.data();
    end_ = begin_ + raw_.size();
  }
  void grow() {
    const std::int64_t n = fill();
    raw_.resize(static_cast<std::size_t>(std::min<std::int64_t>(2 * n, limit())));
    begin_ = raw_.data();
    next_ = begin_ + n;
    end_ = begin_ + raw_.size();
  }
  void cut() {
    const std::int64_t n = fill();
    raw_.resize(static_cast<std::size_t>(n));
    drained_ += n;
    // A block of its own is its one entry's kind: the entry's type byte starts it.
    const BlockCoder coder = !own_block_      ? BlockCoder::engine
                             : raw_[0] == png ? BlockCoder::png
                                              : BlockCoder::jpeg;
    std::vector<JpegPieceStart> pieces;
    if (coder == BlockCoder::jpeg)
      pieces = plan_jpeg_pieces(raw_.data() + 1, raw_.size() - 1, std::max(block_size_, kLeastJpegPiece));
    if (pieces.empty()) {
      cut_(std::move(raw_), std::move(ends_), coder, {});
    } else {
      // The photo's first bytes in a JPEG block, each piece after in a block of its own; the last one
      // ends the entry.
      const auto piece_bytes = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(raw_.begin() + static_cast<std::ptrdiff_t>(from),
                                         raw_.begin() + static_cast<std::ptrdiff_t>(to));
      };
      cut_(piece_bytes(0, pieces[0].at + 1), {}, coder, {});
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::size_t from = pieces[p].at + 1,
                          to = p + 1 < pieces.size() ? pieces[p + 1].at + 1 : raw_.size();
        std::vector<std::int64_t> ends;
        if (p + 1 == pieces.size()) ends.push_back(static_cast<std::int64_t>(to - from));
        cut_(piece_bytes(from, to), std::move(ends), BlockCoder::jpeg_piece, std::move(pieces[p].resume));
      }
    }
    raw_ = {};
    ends_ = {};
    open();
  }

  std::int64_t block_size_;
  Cut cut_;
  std::vector<std::uint8_t> raw_;
  std::vector<std::int64_t> ends_;  // where entries end within the open block
  std::int64_t entry_start_ = 0;
  bool own_block_ = false;
};

struct PackedBlock {
  std::vector<std::uint8_t> raw;
  std::vector<std::int64_t> ends;
  std::string coded;
  std::vector<std::int64_t> coded_at;
  std::uint64_t raw_length = 0;
  BlockCoder coder = BlockCoder::engine;
  JpegResume resume;  // of a JPEG piece
  std::size_t ticket = 0;
};

class BlockSink final : public EntrySink {
 public:
  BlockSink(Engine& warm, ArchiveWriter& writer, std::int64_t block_size, int workers, CodedSize coded)
      : EntrySink(std::move(coded)),
        writer_(writer),
        warm_(warm),
        pool_(workers, warm.core.state.level),
        max_waiting_(static_cast<std::size_t>(std::max(pool_.threads(), 1)) + 2),
        cutter_(block_size, [this](std::vector<std::uint8_t>&& raw, std::vector<std::int64_t>&& ends,
                                   BlockCoder coder, JpegResume&& resume) {
          submit(std::move(raw), std::move(ends), coder, std::move(resume));
        }) {}
  // The workers must be done with the blocks before they go.
  ~BlockSink() override {
    for (const auto& b : waiting_) {
      try {
        pool_.wait(b->ticket);
      } catch (...) {
      }
    }
  }

  void begin_entry(std::int64_t expected, bool own_block) override {
    cutter_.begin_entry(expected, own_block);
  }
  ByteSink& bytes() override { return cutter_; }
  std::uint64_t end_entry() override {
    const auto n = static_cast<std::uint64_t>(cutter_.end_entry());
    while (!waiting_.empty() && pool_.done(waiting_.front()->ticket)) write_first();
    return n;
  }
  void finish(Trailer& t) override {
    cutter_.finish();
    while (!waiting_.empty()) write_first();
    t.blocks = std::move(blocks_);
  }
  std::int64_t engines_peak() const override { return pool_.peak_memory(); }
  void archive_written() override {
    for (const Unreported& u : unreported_) coded_(u.coded, u.blocks);
    unreported_.clear();
  }

 private:
  void submit(std::vector<std::uint8_t>&& raw, std::vector<std::int64_t>&& ends, BlockCoder coder,
              JpegResume&& resume) {
    auto block = std::make_unique<PackedBlock>();
    block->raw = std::move(raw);
    block->ends = std::move(ends);
    block->raw_length = block->raw.size();
    block->coder = coder;
    block->resume = std::move(resume);
    PackedBlock* b = block.get();
    b->ticket = pool_.submit([this, b](Engine& engine) {
      if (b->coder == BlockCoder::jpeg) {
        // The type byte is the block's kind: the model codes the file's own bytes.
        encode_jpeg_block(b->raw.data() + 1, b->raw.size() - 1, b->coded);
        b->coded_at.assign(1, static_cast<std::int64_t>(b->coded.size()));
      } else if (b->coder == BlockCoder::jpeg_piece) {
        encode_jpeg_piece(b->raw.data(), b->raw.size(), b->resume, b->coded);
        b->coded_at.assign(1, static_cast<std::int64_t>(b->coded.size()));
      } else if (b->coder == BlockCoder::png) {
        encode_png_block(b->raw.data() + 1, b->raw.size() - 1, b->coded);
        b->coded_at.assign(1, static_cast<std::int64_t>(b->coded.size()));
      } else {
        encode_block(warm_, engine, b->raw.data(), b->raw.size(), b->ends, b->coded, b->coded_at);
      }
      b->raw = {};
    });
    waiting_.push_back(std::move(block));
    while (waiting_.size() > max_waiting_) write_first();
  }

  void write_first() {
    PackedBlock& b = *waiting_.front();
    pool_.wait(b.ticket);
    blocks_.push_back({b.raw_length, b.coded.size(), fingerprint(b.coded.data(), b.coded.size()), b.coder});
    const std::size_t index = blocks_.size() - 1;
    std::int64_t at = 0;
    for (std::size_t k = 0; k < b.ends.size(); ++k) {
      entry_coded_ += b.coded_at[k] - at;
      at = b.coded_at[k];
      unreported_.push_back({entry_coded_, BlockSpan{entry_first_block_, index}});
      entry_coded_ = 0;
      entry_first_block_ = index;
    }
    // An entry that ends the block exactly leaves the next one to start the next block.
    if (!b.ends.empty() && b.ends.back() == static_cast<std::int64_t>(b.raw_length))
      entry_first_block_ = index + 1;
    // What is left is the rest of an entry that goes on in the next block, or the block's final byte.
    if (b.ends.empty() || b.ends.back() != static_cast<std::int64_t>(b.raw_length)) {
      entry_coded_ += static_cast<std::int64_t>(b.coded.size()) - at;
      if (advanced) advanced(static_cast<std::int64_t>(b.raw_length) - (b.ends.empty() ? 0 : b.ends.back()));
    }
    writer_.add_block(std::move(b.coded), blocks_.back(), b.ends.size());
    waiting_.pop_front();
    // A first block waits in the writer until the form is known: its entries are reported once it is
    // in the archive.
    if (writer_.in_block_form()) archive_written();
  }

  ArchiveWriter& writer_;
  const EngineTemplate warm_;
  WorkerPool pool_;
  std::size_t max_waiting_;
  // Coded by the workers, written in order; the destructor waits for the workers before they go.
  std::deque<std::unique_ptr<PackedBlock>> waiting_;
  BlockCutter cutter_;
  std::vector<BlockRecord> blocks_;
  struct Unreported {
    std::int64_t coded;
    BlockSpan blocks;
  };
  std::int64_t entry_coded_ = 0;        // of the entry whose coded size is being summed
  std::size_t entry_first_block_ = 0;   // where that entry starts
  std::vector<Unreported> unreported_;  // entries whose bytes the writer holds
};

}  // namespace

std::unique_ptr<EntrySink> make_block_sink(Engine& warm, ArchiveWriter& writer, std::int64_t block_size,
                                           int workers, EntrySink::CodedSize coded) {
  return std::make_unique<BlockSink>(warm, writer, block_size, workers, std::move(coded));
}

}  // namespace zarvo
