// Packing: the files named, classified and listed, then every entry into one entry sink (one coded
// stream, or blocks), then the record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

// Where the archive goes when it is not a file of its own name: standard output, a library caller's sink.
class ArchiveTarget {
 public:
  virtual ~ArchiveTarget() = default;
  // Once the archive is about to be written; may refuse by throwing.
  virtual void start() = 0;
  virtual ByteSink& sink() = 0;
  // After the last byte.
  virtual void finish() = 0;
};

// An entry whose bytes a caller gives (standard input, a library caller's source). Its size shows only at
// its end, so it is copied whole into an unnamed temporary file before anything is listed.
struct GivenEntry {
  std::string name;  // as stored
  // Up to n bytes into to, 0 at the end; throws to end the run.
  std::function<std::size_t(std::uint8_t* to, std::size_t n)> read;
  std::string described_as;  // how a report names it ("standard input")
};

class Packer {
 public:
  // archive: its name, or how messages name the target when there is one.
  Packer(Run& run, const std::string& archive, ArchiveForm form, ArchiveTarget* target = nullptr);
  // The files named and the entries given, in this order.
  void pack(std::vector<std::string> names, std::vector<GivenEntry> given = {});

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
  std::vector<DictionaryRecord> dictionary_records(const std::vector<std::string>& paths) const;

  // A given entry copied whole; returns the path that names the copy.
  std::string take_given(GivenEntry& given);

  Run& run_;
  std::vector<FilePtr> given_copies_;
  std::map<std::string, std::string> given_names_;  // the path of each copy, and the entry's name
  const std::string archive_;
  const ArchiveForm form_;
  ArchiveTarget* const target_;
  const int level_;
  WarmStart warm_;
  // The word transform's state of a packing run, carried from each text entry to the next in list order.
  TransformState packing_state_;
  Classifier classifier_;
  std::vector<Entry> records_;                 // the packed entries, for the record
  std::set<std::string> dictionaries_;         // paths of the dictionaries packed text entries need
  std::vector<std::string> new_dictionaries_;  // of them, those the last entry packed is the first to need
};

}  // namespace zarvo
