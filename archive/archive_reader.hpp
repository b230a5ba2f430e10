// Reading an existing archive, in one place for every run that reads one (-l, -t, extraction): the
// header line and the form (plain, default or blocks), the whole list, where the data starts and, in
// the default and block forms, the integrity record and the block index. It knows the layout, not the
// coding: entries are decoded elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_input.hpp"
#include "archive/block_index.hpp"
#include "archive/layout.hpp"
#include "archive/list.hpp"
#include "archive/record.hpp"
#include "base/errors.hpp"

namespace zarvo {

// An archive whose bytes are not what a writer makes; a library caller learns it by its type.
struct DamagedArchive : FatalError {
  using FatalError::FatalError;
};

// The entry whose size ends the list: a negative size, or one that brings the sizes to 2 GB. It and the
// entries after it are left out.
struct ListStop {
  std::size_t index = 0;  // in the list, from 0
  ListEntry entry;
  // "entry 3: invalid size -5", "entry 3: sizes in the list reach 2 GB"
  std::string problem() const;
};

class ArchiveReader {
 public:
  // name: how messages name the archive. input must outlive the reader.
  ArchiveReader(const ArchiveInput& from, std::string shown_as)
      : input(from), name(std::move(shown_as)), size(from.size()) {}

  // The header line, the whole list and the data start; at level 0 also each stored entry's type and
  // where the stored stream ends. Throws FatalError for a foreign header, a list without its end, or a
  // list line that no writer writes: longer than 511 characters, or with byte 26 inside it. Sizes stop
  // the list at 2 GB in the one-stream forms, whose writers stop there.
  void read_list();

  // What must hold before anything is decoded. The default form: its record is there, whole, matches
  // the list and every byte before it, with the padding in place. The block form: its record matches
  // the header and the list, and its blocks and entries add up to the data between list and record (each
  // block's own check value is for its decoder). The plain form: it does not end in a record (a default
  // archive whose mark was lost), and at level 0 its stored stream ends with the file. Throws FatalError
  // naming the damage; once passed, the checks are not made again. The record's entries are merged
  // into entries.
  void check_data();

  [[noreturn]] void damaged(const std::string& detail = {}) const;

  // The block form, after check_data: block b's coded bytes into coded; false when they cannot be read
  // whole or fail the block's check value.
  bool read_block(std::size_t b, std::vector<std::uint8_t>& coded) const;

  const ArchiveInput& input;
  std::string name;
  std::int64_t size = 0;  // of the archive
  int level = 4;
  ArchiveForm form = ArchiveForm::plain;
  bool with_record() const { return form != ArchiveForm::plain; }
  bool block_form() const { return form == ArchiveForm::blocks || form == ArchiveForm::compact; }
  // Read front to back only (a pipe): the compact layout's blocks are not walked before decoding, and
  // check_data checks only the head; the entries' record fields come with their blocks.
  bool sequential = false;
  // The input reads front to back only: walking the compact layout's blocks then checks each block
  // as it passes, and read_block tells what that found.
  bool pipe = false;
  bool reads_as_it_goes() const { return sequential && form == ArchiveForm::compact; }
  // The compact layout: the largest JPEG entry, from the head, and the chain of check values where the
  // first block's head begins.
  std::int64_t largest_jpeg = 0, largest_png = 0;
  std::uint64_t chain = 0;
  // The list's entries; after check_data with what the record holds of each. At level 0 each entry the
  // stored stream reaches has its type.
  std::vector<Entry> entries;
  std::optional<ListStop> stop;
  std::int64_t data_start = 0;
  // Level 0: where the stored stream ends, when it ends inside the file.
  std::optional<std::int64_t> stored_end;
  std::optional<Trailer> record;  // after check_data, in the default and block forms; its entries moved
  std::int64_t record_start = 0;
  BlockIndex index;  // the block form, after check_data

 private:
  void check_form();
  void walk_stored_entries();
  // A well-formed record at the file's end, and where it starts.
  std::optional<Trailer> find_record(std::int64_t& start) const;
  void check_record();
  void read_compact_head(std::int64_t at);
  void walk_compact_blocks();
  bool data_checked_ = false;
  std::vector<bool> passed_;  // a pipe's blocks that passed their check values in the walk
};

}  // namespace zarvo
