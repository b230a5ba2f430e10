// The block entry source: the blocks that hold the wanted entries, checked against their check values
// first and decoded on the workers a few ahead of the entry being read.
#include <algorithm>
#include <memory>
#include <new>

#include "app/entry_source.hpp"
#include "app/worker_pool.hpp"
#include "coding/block_coder.hpp"
#include "coding/engine_template.hpp"
#include "coding/jpeg_coder.hpp"
#include "coding/png_coder.hpp"

namespace zarvo {

bool decode_block_of(const EngineTemplate& warm, Engine& engine, BlockCoder coder, const std::uint8_t* coded,
                     std::size_t size, std::size_t raw_length, std::vector<std::uint8_t>& raw) {
  if (coder == BlockCoder::engine) return decode_block(warm, engine, coded, size, raw_length, raw);
  // A piece holds bytes from inside the entry, with no type byte.
  if (coder == BlockCoder::jpeg_piece) return decode_jpeg_piece(coded, size, raw_length, raw);
  // The model decodes the entry's own bytes, after the type byte that the block's kind gives.
  std::vector<std::uint8_t> bytes;
  const bool intact = coder == BlockCoder::jpeg ? decode_jpeg_block(coded, size, raw_length - 1, bytes)
                                                : decode_png_block(coded, size, raw_length - 1, bytes);
  if (!intact) return false;
  raw.reserve(raw_length);
  raw.push_back(static_cast<std::uint8_t>(coder == BlockCoder::jpeg ? jpeg : png));
  raw.insert(raw.end(), bytes.begin(), bytes.end());
  return true;
}

namespace {

struct DecodedBlock {
  bool intact = false;
  std::vector<std::uint8_t> raw;
};

class BlockSource final : public EntrySource, private ByteSource {
 public:
  BlockSource(Engine& warm, const ArchiveReader& archive, const std::vector<bool>& wanted, int workers)
      : archive_(archive),
        index_(archive.index),
        blocks_(archive.record->blocks),
        warm_(warm),
        pool_(workers, warm.core.state.level),
        ahead_(static_cast<std::size_t>(std::max(pool_.threads(), 1)) + 2),
        decoded_(blocks_.size()),
        tickets_(blocks_.size()),
        checked_(blocks_.size(), false) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (!wanted[i]) continue;
      for (std::size_t b = index_.first_block(i); b <= index_.last_block(i); ++b) {
        if (needed_.empty() || needed_.back() < b) needed_.push_back(b);
      }
    }
    // Every needed block against its check value first, reading only its coded bytes: whether an entry
    // is lost must be known before its file is begun.
    std::vector<std::uint8_t> coded;
    for (const std::size_t b : needed_) {
      checked_[b] = archive_.read_block(b, coded);
      coded_read_ += static_cast<std::int64_t>(blocks_[b].coded_length);
    }
  }
  // The workers must be done with the blocks before they go.
  ~BlockSource() override {
    for (std::size_t k = released_; k < submitted_; ++k) {
      try {
        pool_.wait(tickets_[needed_[k]]);
      } catch (...) {
      }
    }
  }

  ByteSource* open(std::size_t i) override {
    const std::size_t first = index_.first_block(i);
    release_before(first);
    for (std::size_t b = first; b <= index_.last_block(i); ++b) {
      if (!checked_[b]) return nullptr;
    }
    at_ = index_.entry_start(i);
    stop_ = at_ + index_.entry_length(i);
    next_ = end_ = nullptr;
    given_ = 0;
    return this;
  }
  bool decodes_every_entry() const override { return false; }
  bool used_up() const override { return at_ >= stop_ && next_ == end_; }
  bool ends_whole(bool) override { return true; }
  std::int64_t coded_bytes_read() const override { return coded_read_; }
  std::int64_t engines_peak() const override { return pool_.peak_memory(); }

 private:
  int refill() override {
    if (at_ >= stop_) return -1;
    const std::size_t b = index_.block_of(at_);
    // An entry larger than the window of blocks ahead moves it on as it is read, so that its blocks
    // decode side by side and only a few are held at once.
    release_before(b);
    const DecodedBlock& block = get(b);
    if (!block.intact) return -1;  // it passed its check value but did not decode: the entry is cut
    const std::uint64_t n = std::min(index_.start(b + 1), stop_) - at_;
    next_ = block.raw.data() + (at_ - index_.start(b));
    end_ = next_ + n;
    given_ += static_cast<std::int64_t>(n);
    at_ += n;
    return *next_++;
  }

  // Block b, which must be needed; blocks are asked for in ascending order.
  const DecodedBlock& get(std::size_t b) {
    while (submitted_ < needed_.size() && (needed_[submitted_] <= b || submitted_ < released_ + ahead_))
      submit();
    ZARVO_ASSERT(decoded_[b] != nullptr);
    pool_.wait(tickets_[b]);
    return *decoded_[b];
  }
  // The blocks before b are of no more use.
  void release_before(std::size_t b) {
    while (released_ < submitted_ && needed_[released_] < b) {
      pool_.wait(tickets_[needed_[released_]]);
      decoded_[needed_[released_++]].reset();
    }
  }
  void submit() {
    const std::size_t b = needed_[submitted_++];
    decoded_[b] = std::make_unique<DecodedBlock>();
    DecodedBlock* out = decoded_[b].get();
    tickets_[b] = pool_.submit([this, out, b](Engine& engine) {
      // A block that cannot be held costs only its own entries.
      try {
        std::vector<std::uint8_t> coded;
        // Checked again: the file may have changed since the run checked it.
        if (!archive_.read_block(b, coded)) return;
        const auto raw_length = static_cast<std::size_t>(blocks_[b].raw_length);
        out->intact = decode_block_of(warm_, engine, blocks_[b].coder, coded.data(), coded.size(), raw_length,
                                      out->raw);
      } catch (const std::bad_alloc&) {
        out->intact = false;
      }
      if (!out->intact) out->raw = {};
    });
  }

  const ArchiveReader& archive_;
  const BlockIndex& index_;
  const std::vector<BlockRecord>& blocks_;
  const EngineTemplate warm_;
  WorkerPool pool_;
  std::size_t ahead_;
  std::vector<std::size_t> needed_;  // ascending
  std::size_t submitted_ = 0;        // of needed_
  std::size_t released_ = 0;         // of needed_
  std::vector<std::unique_ptr<DecodedBlock>> decoded_;
  std::vector<std::size_t> tickets_;
  std::vector<bool> checked_;  // needed blocks that passed their check value
  std::int64_t coded_read_ = 0;
  std::uint64_t at_ = 0;  // in the entry stream
  std::uint64_t stop_ = 0;
};

}  // namespace

std::unique_ptr<EntrySource> make_block_source(Engine& warm, const ArchiveReader& archive,
                                               const std::vector<bool>& wanted, int workers) {
  return std::make_unique<BlockSource>(warm, archive, wanted, workers);
}

}  // namespace zarvo
