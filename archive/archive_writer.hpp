// Writing an archive, in order and once, over a byte sink: the header line and the list, the coded
// stream or the blocks, the padding and the record. Every check value the record holds of the archive
// itself is taken from the bytes as they pass, so nothing is read back or rewritten in place.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "archive/compact.hpp"
#include "archive/layout.hpp"
#include "archive/record.hpp"
#include "base/byte_stream.hpp"

namespace zarvo {

class ArchiveWriter {
 public:
  // out receives the archive's bytes in order; option is the level option's character.
  ArchiveWriter(ByteSink& out, ArchiveForm form, char option);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();

  // The list's lines (without the header line and byte 26). One-stream forms write the head at once;
  // the block form holds it until it knows whether the run makes more than one block.
  void begin(std::string list);

  // One-stream forms: where the coded stream goes, and how much of the archive is written.
  ByteSink& stream();
  std::int64_t written() const;

  // The compact layout, in place of begin: the header line and the head, at once.
  void begin_compact(const CompactHead& head);
  // The compact layout: entry i (in list order) is put, with the dictionaries it is the first to need;
  // it goes into the head of the block it ends in.
  void entry_done(const Entry& entry, std::vector<DictionaryRecord> dictionaries);

  // The block form: the next block's coded bytes, its record and how many entries end in it. The first
  // waits until a second one comes or the run ends: a run of one block writes the one-stream default
  // form exactly. In the compact layout a block waits only for the entries that end in it.
  void add_block(std::string coded, const BlockRecord& record = {}, std::size_t ended = 0);
  // Whether the archive written so far is in the block form (a second block came).
  bool in_block_form() const { return block_head_written_ || form_ == ArchiveForm::compact; }

  // Ends the archive with its record (none in the plain form). t.archive_hash is filled in here; in
  // the block form t.blocks holds every block's record in order. fits_one_stream: the list's sizes
  // allow the one-stream form, which a run of one block then takes. Returns the archive's length.
  std::int64_t finish(Trailer t, int level, bool fits_one_stream = true);

 private:
  class Hashed;
  void put_text(const std::string& text);
  void write_held_head(ArchiveForm form);

  struct WaitingBlock {
    std::string coded;
    BlockHead head;
    std::size_t ended = 0;
  };
  void write_ready_blocks();

  std::unique_ptr<Hashed> out_;
  ArchiveForm form_;
  char option_;
  std::string list_;
  std::optional<std::string> first_block_;
  bool block_head_written_ = false;
  std::uint64_t head_hash_ = 0;  // of header and list, for the block form's record
  // The compact layout: the chain of check values, the blocks waiting for their entries, and the
  // entries put whose blocks are not yet written.
  std::uint64_t chain_ = 0;
  std::deque<WaitingBlock> waiting_;
  std::deque<std::pair<Entry, std::vector<DictionaryRecord>>> done_;
};

}  // namespace zarvo
