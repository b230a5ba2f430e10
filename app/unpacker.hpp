// Unpacking: extraction, comparison and -t, entry by entry, from one coded stream or from blocks
// (app/entry_source.hpp), with the checks that keep a damaged archive from leaving a wrong file.
#pragma once

#include <cstddef>
#include <vector>

#include "app/entry_outcome.hpp"
#include "app/entry_source.hpp"
#include "app/extractor.hpp"
#include "app/run.hpp"
#include "app/warm_start.hpp"
#include "archive/archive_reader.hpp"

namespace zarvo {

class Unpacker {
 public:
  Unpacker(Run& run, ArchiveReader& archive) : run_(run), archive_(archive), extractor_(run, archive.name) {}
  void unpack();

 private:
  // The dictionaries the record names must be the ones here, by name and fingerprint.
  void check_dictionaries(const std::vector<DictionaryRecord>& dictionaries);
  // -t: decodes one entry into nothing and checks it against its record, when the archive has one.
  void test(const Entry& entry, FileFilter& filter);

  Run& run_;
  ArchiveReader& archive_;
  WarmStart warm_;
  Extractor extractor_;
};

}  // namespace zarvo
