// Writing an archive, in order and once, over a byte sink: the header line and the list, the coded
// stream or the blocks, the padding and the record. Every check value the record holds of the archive
// itself is taken from the bytes as they pass, so nothing is read back or rewritten in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

  // The block form: the next block's coded bytes. The first waits until a second one comes or the run
  // ends: a run of one block writes the one-stream default form exactly.
  void add_block(std::string coded);
  // Whether the archive written so far is in the block form (a second block came).
  bool in_block_form() const { return block_head_written_; }

  // Ends the archive with its record (none in the plain form). t.archive_hash is filled in here; in
  // the block form t.blocks holds every block's record in order. fits_one_stream: the list's sizes
  // allow the one-stream form, which a run of one block then takes. Returns the archive's length.
  std::int64_t finish(Trailer t, int level, bool fits_one_stream = true);

 private:
  class Hashed;
  void put_text(const std::string& text);
  void write_held_head(ArchiveForm form);

  std::unique_ptr<Hashed> out_;
  ArchiveForm form_;
  char option_;
  std::string list_;
  std::optional<std::string> first_block_;
  bool block_head_written_ = false;
  std::uint64_t head_hash_ = 0;  // of header and list, for the block form's record
};

}  // namespace zarvo
