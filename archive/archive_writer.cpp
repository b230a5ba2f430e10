/*
 * Lays out an archive front to back through Hashed, a buffering sink that hashes the bytes it
 * passes on. One-stream forms write the header and list in begin, then take the coded stream
 * through stream(); the block form holds both, and its first block, until a second block or finish
 * settles which header goes out. The compact layout queues blocks and entries separately and
 * writes a block once the entries ending in it are there. finish comes last: it writes what is
 * held, closes the form and flushes.
 */
#include "archive/archive_writer.hpp"

#include "base/errors.hpp"

namespace zarvo {

// What passes to the archive, hashed on the way.
class ArchiveWriter::Hashed final : public ByteSink {
 public:
  explicit Hashed(ByteSink& out) : out_(out) {
    begin_ = next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
  }
  void overwrite(std::int64_t, const std::uint8_t*, int) override {
    ZARVO_ASSERT(false);  // an archive is written once, in order
  }
  // The check value of every byte put so far (a digest leaves the hasher going on).
  std::uint64_t hash_so_far() {
    // Bytes still in the buffer have not reached the hasher, so without this the value would miss
    // the latest ones.
    drain();
    return hasher_.digest();
  }
  void flush() { drain(); }

 protected:
  void drain() override {
    const auto n = static_cast<std::size_t>(next_ - begin_);
    hasher_.add(begin_, n);
    for (const std::uint8_t* p = begin_; p != next_; ++p) out_.put(*p);
    drained_ += static_cast<std::int64_t>(n);
    next_ = begin_;
  }

 private:
  ByteSink& out_;
  ByteHasher hasher_;
  std::uint8_t buffer_[16384];
};

ArchiveWriter::ArchiveWriter(ByteSink& out, ArchiveForm form, char option)
    : out_(std::make_unique<Hashed>(out)), form_(form), option_(option) {}

// Defined here, where Hashed is complete: unique_ptr needs the whole type to delete it.
ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::put_text(const std::string& text) {
  for (const char c : text) out_->put(c);
}

void ArchiveWriter::begin(std::string list) {
  list_ = std::move(list);
  list_.push_back(static_cast<char>(kListEnd));
  if (form_ != ArchiveForm::blocks) {
    put_text(header_line(form_, option_));
    put_text(list_);
  }
}

ByteSink& ArchiveWriter::stream() {
  ZARVO_ASSERT(form_ != ArchiveForm::blocks);
  return *out_;
}

std::int64_t ArchiveWriter::written() const {
  return out_->size();
}

void ArchiveWriter::write_held_head(ArchiveForm form) {
  put_text(header_line(form, option_));
  put_text(list_);
  // Taken before any block's bytes go out, so it covers just the header and list, the range the
  // reader hashes for the block form.
  head_hash_ = out_->hash_so_far();
}

void ArchiveWriter::begin_compact(const CompactHead& head) {
  ZARVO_ASSERT(form_ == ArchiveForm::compact);
  const std::string line = header_line(form_, option_);
  put_text(line);
  chain_ = chain_start(line);
  put_text(frame_piece(encode_head(head), chain_));
}

void ArchiveWriter::entry_done(const Entry& entry, std::vector<DictionaryRecord> dictionaries) {
  done_.emplace_back(entry, std::move(dictionaries));
  write_ready_blocks();
}

void ArchiveWriter::write_ready_blocks() {
  // Only the front block may go, which keeps block order. If it has ended 2 and one entry is done,
  // nothing is written; the second entry releases it, and a next block with ended 0 follows in the
  // same call.
  while (!waiting_.empty() && waiting_.front().ended <= done_.size()) {
    WaitingBlock& b = waiting_.front();
    for (std::size_t k = 0; k < b.ended; ++k) {
      auto& [entry, dictionaries] = done_.front();
      // The block index rejects entries of these two types when their feature bit is absent, so
      // the bits come from the entries as well as from the coder.
      if (entry.type == recreated) b.head.features |= kFeatureRecreatedDeflate;
      if (entry.type == png) b.head.features |= kFeaturePngBlocks;
      b.head.ended.push_back(std::move(entry));
      for (DictionaryRecord& d : dictionaries) b.head.dictionaries.push_back(std::move(d));
      done_.pop_front();
    }
    put_text(frame_piece(encode_block_head(b.head), chain_));
    put_text(b.coded);
    waiting_.pop_front();
  }
}

void ArchiveWriter::add_block(std::string coded, const BlockRecord& record, std::size_t ended) {
  if (form_ == ArchiveForm::compact) {
    WaitingBlock b;
    b.coded = std::move(coded);
    b.head.block = record;
    b.head.features |= features_of(record.coder);
    b.ended = ended;
    waiting_.push_back(std::move(b));
    return write_ready_blocks();
  }
  ZARVO_ASSERT(form_ == ArchiveForm::blocks);
  if (!block_head_written_ && !first_block_) {
    first_block_ = std::move(coded);
    return;
  }
  if (!block_head_written_) {
    write_held_head(ArchiveForm::blocks);
    block_head_written_ = true;
    put_text(*first_block_);
    first_block_.reset();
  }
  put_text(coded);
}

std::int64_t ArchiveWriter::finish(Trailer t, int level, bool fits_one_stream) {
  if (form_ == ArchiveForm::compact) {
    write_ready_blocks();
    ZARVO_ASSERT(waiting_.empty() && done_.empty());
    // An empty piece is what ends the reader's walk over the blocks.
    put_text(frame_piece({}, chain_));
    out_->flush();
    return out_->size();
  }
  bool one_stream = form_ != ArchiveForm::blocks;
  if (form_ == ArchiveForm::blocks && !block_head_written_) {
    // The one-stream record has no room for features.
    if (fits_one_stream && t.blocks.size() == 1 && t.features == 0) {
      // The one-stream default form, byte for byte.
      write_held_head(ArchiveForm::one_stream);
      put_text(*first_block_);
      one_stream = true;
    } else {
      // A run without blocks also comes here, with no first block to write.
      write_held_head(ArchiveForm::blocks);
      if (first_block_) put_text(*first_block_);
    }
    first_block_.reset();
  }
  if (form_ == ArchiveForm::plain) {
    out_->flush();
    return out_->size();
  }
  if (one_stream) {
    // The padding goes out before the hash is taken, because the reader's check covers every byte
    // up to the record.
    if (level > 0) {
      for (int i = 0; i < kPaddingLength; ++i) out_->put(255);
    }
    t.archive_hash = out_->hash_so_far();
    t.block_form = false;
    t.blocks.clear();
  } else {
    t.archive_hash = head_hash_;
    t.block_form = true;
  }
  put_text(encode_trailer(t));
  out_->flush();
  return out_->size();
}

}  // namespace zarvo
