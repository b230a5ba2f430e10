// The compact layout read front to back, as from a pipe: each block's head and coded bytes in turn, a
// few blocks ahead of the entry being read, each block checked before it is decoded and each entry's
// record fields known by the time its last byte is given.
#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <new>

#include "app/entry_source.hpp"
#include "app/worker_pool.hpp"
#include "archive/compact.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"
#include "coding/engine_template.hpp"

namespace zarvo {

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

struct ReadBlock {
  BlockRecord record;
  std::uint64_t start = 0;  // in the entry stream
  bool checked = false;     // its coded bytes passed their check value
  bool reached = false;     // its dictionaries were checked
  std::vector<DictionaryRecord> dictionaries;
  bool needed = false;  // it holds a wanted entry, so it is decoded
  bool intact = false;  // decoded as the encoder ended it
  std::vector<std::uint8_t> coded, raw;
  std::size_t ticket = 0;
  bool submitted = false;
};

class SequentialSource final : public EntrySource, private ByteSource {
 public:
  SequentialSource(Engine& warm, ArchiveReader& archive, const std::vector<bool>& wanted, int workers,
                   std::function<void(const std::vector<DictionaryRecord>&)> check_dictionaries)
      : archive_(archive),
        entries_(archive.entries),
        wanted_(wanted),
        warm_(warm),
        pool_(workers, warm.core.state.level),
        ahead_(static_cast<std::size_t>(std::max(pool_.threads(), 1)) + 2),
        check_dictionaries_(std::move(check_dictionaries)),
        at_input_(archive.data_start),
        chain_(archive.chain),
        block_size_(archive.record->block_size),
        ends_(entries_.size(), kUnknown) {}
  ~SequentialSource() override {
    for (const auto& b : window_) {
      try {
        if (b->submitted) pool_.wait(b->ticket);
      } catch (...) {
      }
    }
  }

  ByteSource* open(std::size_t i) override {
    // Its start is the end of the entry before, known once that entry's last block is read.
    while (ended_ < i && read_next()) {
    }
    if (ended_ < i) fail();
    const std::uint64_t start = i == 0 ? 0 : ends_[i - 1];
    while (stream_read_ <= start && read_next()) {
    }
    if (stream_read_ <= start) fail();
    release_before(start);
    top_up();
    const ReadBlock& first = reach(start);
    // Lost when a block known to hold it failed its check value.
    bool lost = !first.checked;
    for (const auto& b : window_) {
      if (b->start >= start && (ends_[i] == kUnknown || b->start < ends_[i])) lost = lost || !b->checked;
    }
    if (lost) return nullptr;
    entry_ = i;
    at_ = start;
    stop_ = ends_[i];
    next_ = end_ = nullptr;
    given_ = 0;
    return this;
  }
  bool decodes_every_entry() const override { return false; }
  bool used_up() const override { return at_ >= stop_ && next_ == end_; }
  bool ends_whole(bool reached_end) override {
    if (!reached_end) return true;
    while (read_next()) {
    }
    return state_ == State::ended && archive_.input.ends_at(at_input_);
  }
  std::int64_t coded_bytes_read() const override { return coded_read_; }
  std::int64_t engines_peak() const override { return pool_.peak_memory(); }
  std::optional<std::int64_t> archive_length() const override { return at_input_; }

 private:
  enum class State { more, ended, broken };

  [[noreturn]] void fail() const {
    if (!newer_.empty()) throw FatalError(newer_);
    archive_.damaged();
  }

  int refill() override {
    if (at_ >= stop_) return -1;
    while (stream_read_ <= at_ && read_next()) {
    }
    if (stream_read_ <= at_) fail();
    release_before(at_);
    top_up();
    ReadBlock& b = reach(at_);
    stop_ = ends_[entry_];
    if (!b.checked) return -1;  // the entry is cut: it is reported damaged
    pool_.wait(b.ticket);
    if (!b.intact) return -1;
    const std::uint64_t n = std::min(b.start + b.record.raw_length, stop_) - at_;
    next_ = b.raw.data() + (at_ - b.start);
    end_ = next_ + n;
    given_ += static_cast<std::int64_t>(n);
    at_ += n;
    return *next_++;
  }

  // The block that holds byte at of the entry stream, which is read; its dictionaries checked.
  ReadBlock& reach(std::uint64_t at) {
    for (auto& b : window_) {
      if (at < b->start + b->record.raw_length) {
        if (!b->reached) check_dictionaries_(b->dictionaries);
        b->reached = true;
        return *b;
      }
    }
    ZARVO_ASSERT(false);
    return *window_.back();
  }

  // Blocks wholly before at are of no more use.
  void release_before(std::uint64_t at) {
    while (!window_.empty() && window_.front()->start + window_.front()->record.raw_length <= at) {
      if (window_.front()->submitted) pool_.wait(window_.front()->ticket);
      window_.pop_front();
    }
  }
  void top_up() {
    while (window_.size() < ahead_ && read_next()) {
    }
  }

  // Reads the next block's head and coded bytes; false at the end or past damage.
  bool read_next() {
    if (state_ != State::more) return false;
    std::string raw;
    if (!read_piece(archive_.input, at_input_, chain_, raw)) return broken();
    if (raw.empty()) {
      // The end: every entry ended, and the last block ended with the last entry.
      if (entries_.empty() || ended_ != entries_.size() || blocks_ == 0 || stream_read_ != ends_.back())
        return broken();
      state_ = State::ended;
      return false;
    }
    BlockHead head;
    if (!parse_block_head(raw, entries_.data() + ended_, entries_.size() - ended_, head)) return broken();
    if ((head.features & ~kKnownFeatures) != 0) {
      newer_ = shown(archive_.name) + ": made by a newer zarvo, with entries of a kind this one lacks";
      return broken();
    }
    if (!fits(head)) return broken();
    auto b = std::make_unique<ReadBlock>();
    b->record = head.block;
    b->start = stream_read_;
    // The entries it holds: the one going on at its start, those that end in it, and the one after them
    // when that one starts inside it.
    {
      std::size_t last = ended_ + head.ended.size();
      const std::uint64_t stop = stream_read_ + head.block.raw_length;
      std::uint64_t end = ended_ == 0 ? 0 : ends_[ended_ - 1];
      for (const Entry& e : head.ended) end += e.stream_length;
      if (!head.ended.empty() && end == stop) --last;
      last = std::min(last, entries_.size() - 1);
      for (std::size_t i = ended_; i <= last && !b->needed; ++i) b->needed = wanted_[i];
    }
    b->dictionaries = std::move(head.dictionaries);
    // Read as it comes: a length the input does not hold costs no more than the input.
    const std::uint64_t length = head.block.coded_length;
    for (std::uint64_t got = 0; got < length;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - got, 1 << 20));
      b->coded.resize(b->coded.size() + n);
      if (!archive_.input.read_exactly(at_input_, b->coded.data() + b->coded.size() - n, n)) return broken();
      at_input_ += static_cast<std::int64_t>(n);
      got += n;
    }
    if (b->needed) coded_read_ += static_cast<std::int64_t>(length);
    b->checked = fingerprint(b->coded.data(), b->coded.size()) == head.block.hash;
    if (!b->needed) b->coded = {};
    // What the head says of the entries that end here.
    for (const Entry& e : head.ended) {
      ends_[ended_] = (ended_ == 0 ? 0 : ends_[ended_ - 1]) + e.stream_length;
      // Only the record's fields: the entry being read is in use, its name included.
      Entry& listed = entries_[ended_++];
      listed.hash = e.hash;
      listed.type = e.type;
      listed.stream_length = e.stream_length;
      listed.recreated = e.recreated;
    }
    last_raw_ = head.block.raw_length;
    last_coder_ = head.block.coder;
    stream_read_ += head.block.raw_length;
    ++blocks_;
    if (b->checked && b->needed) submit(*b);
    window_.push_back(std::move(b));
    return true;
  }

  bool broken() {
    state_ = State::broken;
    return false;
  }

  // The head's claims against what a writer makes, as the index checks them for a file: a block of at
  // most the block size, coded into at least one byte (stored as it is at level 0), cut short before
  // the next only where that block's first entry begins and would not fit; entries whose stream lengths
  // suit their types and end inside the block; a JPEG block that holds one JPEG entry whole or its first
  // bytes, then pieces of it up to the one it ends in; a PNG block that holds one PNG entry whole.
  bool fits(const BlockHead& h) {
    const BlockRecord& r = h.block;
    const int level = archive_.level;
    const bool jpeg_block = r.coder == BlockCoder::jpeg;
    const bool piece = r.coder == BlockCoder::jpeg_piece;
    const bool png_block = r.coder == BlockCoder::png;
    const bool own_block = jpeg_block || png_block || piece;  // of one entry of its kind
    if (r.coder > BlockCoder::jpeg_piece ||
        (own_block && (level == 0 || (h.features & features_of(r.coder)) == 0)) || r.raw_length == 0 ||
        r.raw_length > (jpeg_block || piece ? static_cast<std::uint64_t>(kMostJpegBlock) + 1
                        : png_block         ? static_cast<std::uint64_t>(kMostPngBlock)
                                            : block_size_) ||
        (level > 0 ? r.coded_length == 0 : r.coded_length != r.raw_length))
      return false;
    if (ended_ == entries_.size() || piece != in_pieces_) return false;
    const std::uint64_t start = stream_read_, stop = stream_read_ + r.raw_length;
    const std::uint64_t entry_start = ended_ == 0 ? 0 : ends_[ended_ - 1];
    // The block before ended short: here begins an entry that would not have fitted in it.
    if (blocks_ > 0 && last_raw_ < block_size_ && !own_block && last_coder_ == BlockCoder::engine) {
      const auto next_size = static_cast<std::uint64_t>(entries_[ended_].size) + 1;
      if (entry_start != start || next_size > block_size_ || next_size <= block_size_ - last_raw_)
        return false;
    }
    std::uint64_t at = entry_start;
    for (const Entry& e : h.ended) {
      if (!stream_length_allowed(e, h.features) || e.stream_length > stop - at) return false;
      at += e.stream_length;
      if (at <= start) return false;  // it ended before this block
      const bool own = (piece || at - e.stream_length == start) && at == stop;
      if ((e.type == jpeg) != (jpeg_block || piece) || (e.type == png) != png_block || (own_block && !own))
        return false;
    }
    if (own_block && h.ended.size() > 1) return false;
    if (h.ended.empty()) {
      // A block that ends no entry lies inside one that goes on: a JPEG block begins it.
      if (png_block || (jpeg_block && entry_start != start)) return false;
      if (jpeg_block) in_pieces_ = true;
    } else if (piece) {
      in_pieces_ = false;
    }
    return true;
  }

  void submit(ReadBlock& b) {
    b.submitted = true;
    ReadBlock* out = &b;
    b.ticket = pool_.submit([this, out](Engine& engine) {
      // A block that cannot be held costs only its own entries.
      try {
        const auto raw_length = static_cast<std::size_t>(out->record.raw_length);
        out->intact = decode_block_of(warm_, engine, out->record.coder, out->coded.data(), out->coded.size(),
                                      raw_length, out->raw);
      } catch (const std::bad_alloc&) {
        out->intact = false;
      }
      out->coded = {};
      if (!out->intact) out->raw = {};
    });
  }

  ArchiveReader& archive_;
  std::vector<Entry>& entries_;
  std::vector<bool> wanted_;
  const EngineTemplate warm_;
  WorkerPool pool_;
  std::size_t ahead_;
  std::function<void(const std::vector<DictionaryRecord>&)> check_dictionaries_;
  std::int64_t at_input_;  // where the next piece begins
  std::uint64_t chain_;
  std::uint64_t block_size_;
  State state_ = State::more;
  std::string newer_;  // the message for a block of a kind this reader lacks
  std::deque<std::unique_ptr<ReadBlock>> window_;
  std::size_t blocks_ = 0;      // read so far
  std::uint64_t last_raw_ = 0;  // of the last block read
  BlockCoder last_coder_ = BlockCoder::engine;
  bool in_pieces_ = false;           // the last block began or went on with a JPEG entry cut into pieces
  std::uint64_t stream_read_ = 0;    // of the entry stream, in the blocks read
  std::vector<std::uint64_t> ends_;  // of each entry in the entry stream, once known
  std::size_t ended_ = 0;            // entries whose end is known
  std::int64_t coded_read_ = 0;
  std::size_t entry_ = 0;  // being read
  std::uint64_t at_ = 0;   // in the entry stream
  std::uint64_t stop_ = 0;
};

}  // namespace

std::unique_ptr<EntrySource> make_sequential_source(
    Engine& warm, ArchiveReader& archive, const std::vector<bool>& wanted, int workers,
    std::function<void(const std::vector<DictionaryRecord>&)> check_dictionaries) {
  return std::make_unique<SequentialSource>(warm, archive, wanted, workers, std::move(check_dictionaries));
}

}  // namespace zarvo
