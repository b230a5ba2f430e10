// Packing: the files named, classified and listed, then every entry into one entry sink (one coded
// stream, or blocks), then the record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/classifier.hpp"
#include "app/run.hpp"
#include "app/warm_start.hpp"
#include "archive/record.hpp"

namespace zarvo {
class EntrySink;
}

namespace zarvo {

class Packer {
 public:
  // archive: its name, or how messages name standard output when to_stdout.
  Packer(Run& run, const std::string& archive, ArchiveForm form, bool to_stdout = false);
  void pack();

 private:
  // A file to pack: where it is read from, what the list and the record keep of it, and what it is.
  struct Member {
    std::string path;
    Entry listed;  // its stored name, size, mode and time
    Classification kind;
  };
  // The members in list order, their lines appended to list; what cannot be listed is reported.
  std::vector<Member> list_members(std::vector<std::string> names, std::string& list);
  // A PNG member's IDAT stream re-created ahead, on a thread of its own.
  struct PreparedPng;
  // Writes the member's entry to out and adds its record; true when the file changed meanwhile.
  // prepared: what was done ahead for a PNG member (none for the others).
  bool pack_entry(const Member& member, EntrySink& sink, PreparedPng* prepared);
  // The dictionaries the packed text entries need, for the record.
  void add_dictionary_records(Trailer& t) const;

  // --stdin-name: standard input copied whole, and the path that names the copy.
  void take_standard_input();

  Run& run_;
  FilePtr stdin_copy_;
  std::string stdin_path_;
  const std::string archive_;
  const ArchiveForm form_;
  const bool to_stdout_;
  const int level_;
  WarmStart warm_;
  // The word transform's state of a packing run, carried from each text entry to the next in list order.
  TransformState packing_state_;
  Classifier classifier_;
  std::vector<Entry> records_;          // the packed entries, for the record
  std::set<std::string> dictionaries_;  // paths of the dictionaries packed text entries need
};

}  // namespace zarvo
