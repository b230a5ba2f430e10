// Reading an existing archive, in one place for every run that reads one (-l, -t, extraction): opening
// it, the header line and the form (plain, default or blocks), the whole list, where the coded stream
// starts and, in the default and block forms, the integrity record and the block index. It knows the
// layout, not the coding: entries are decoded elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_list.hpp"
#include "app/file_access.hpp"
#include "app/integrity.hpp"

namespace zarvo {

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
  // Opens name for reading. False when there is no such file. A file that is not regular (a FIFO is
  // never waited on) or cannot be opened throws FatalError.
  bool open(const std::string& archive);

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
  // naming the damage; once passed, the checks are not made again.
  void check_data();

  [[noreturn]] void damaged(const std::string& detail = {}) const;

  std::string name;
  FilePtr file;
  std::int64_t size = 0;  // of the file
  int level = 4;
  ArchiveForm form = ArchiveForm::plain;
  bool with_record() const { return form != ArchiveForm::plain; }
  bool block_form() const { return form == ArchiveForm::blocks; }
  std::vector<ListEntry> entries;
  std::optional<ListStop> stop;
  std::int64_t data_start = 0;
  // Level 0: the types of the entries the stored stream reaches, and where it ends when it ends inside
  // the file.
  std::vector<int> stored_types;
  std::optional<std::int64_t> stored_end;
  std::optional<Trailer> record;  // after check_data, in the default and block forms
  std::int64_t record_start = 0;
  // The block form, after check_data: where each block lies in the file, and where each block and each
  // entry starts in the entry stream (one more than there are of them: the stream's end).
  std::vector<std::int64_t> block_offsets;
  std::vector<std::uint64_t> block_starts;
  std::vector<std::uint64_t> entry_starts;

 private:
  void check_form();
  void walk_stored_entries();
  // A well-formed record at the file's end, and where it starts.
  std::optional<Trailer> find_record(std::int64_t& start) const;
  void check_record();
  void check_block_index();
  bool data_checked_ = false;
};

}  // namespace zarvo
