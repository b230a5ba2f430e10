// The block form's index: where each block lies in the archive and in the entry stream, and which blocks
// hold each entry. Built once from the record; nobody else computes offsets or looks blocks up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/record.hpp"

namespace zarvo {

// Whether an entry's stream length is one a writer gives its type and listed size: a stored entry's is
// its type byte and its size, a text's at most twice its size and a header, a re-created one's within
// what a stream may inflate to (and only with that feature).
bool stream_length_allowed(const Entry& e, std::uint64_t features);

class BlockIndex {
 public:
  // From the record's blocks and entries, at level. False when they are not what a writer makes, so
  // that the claims cost no more than the bytes and the list's sizes: the blocks fill the data between
  // data_start and record_start exactly, and the entries' streams the blocks'; a block holds at most the
  // block size, is coded into at least one byte (stored as it is at level 0) and is cut short before
  // the last only where the next entry begins and would not fit; a stored entry's stream is its type
  // byte and its listed size, a text's at most twice its size and a header.
  // offsets: where each block lies, when heads stand between them (the compact layout, whose reader
  // has checked that each lies whole before the end); otherwise they lie back to back from data_start.
  bool build(const Trailer& record, int level, std::int64_t data_start, std::int64_t record_start,
             const std::vector<std::int64_t>* offsets = nullptr);

  std::size_t count() const { return offsets_.size(); }
  // Of block b in the archive.
  std::int64_t offset(std::size_t b) const { return offsets_[b]; }
  // Of block b in the entry stream; start(count()) is the stream's end.
  std::uint64_t start(std::size_t b) const { return starts_[b]; }
  // Of entry i in the entry stream; entry_start(entries) is the stream's end.
  std::uint64_t entry_start(std::size_t i) const { return entry_starts_[i]; }
  std::uint64_t entry_length(std::size_t i) const { return entry_starts_[i + 1] - entry_starts_[i]; }
  // The block that holds byte at of the entry stream.
  std::size_t block_of(std::uint64_t at) const;
  // The first and last block that hold entry i (whose stream is never empty).
  std::size_t first_block(std::size_t i) const { return block_of(entry_starts_[i]); }
  std::size_t last_block(std::size_t i) const { return block_of(entry_starts_[i + 1] - 1); }

 private:
  std::vector<std::int64_t> offsets_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint64_t> entry_starts_;
};

}  // namespace zarvo
