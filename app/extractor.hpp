// Extraction of one entry at a time: written under a temporary name and put in place only when it came
// through whole, or compared with the file already there. Entries of a plain archive's stream wait
// under their temporary names until the stream's end shows they are whole.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/entry_filter.hpp"
#include "app/entry_source.hpp"
#include "app/file_access.hpp"
#include "app/pending_file.hpp"
#include "app/run.hpp"
#include "archive/record.hpp"

namespace zarvo {

class Extractor {
 public:
  // archive: how messages name it.
  Extractor(Run& run, std::string archive) : run_(run), archive_(std::move(archive)) {}
  // What still waits is removed: the run did not get to see the stream's end.
  ~Extractor() = default;

  // The entry at index of the list, its payload taken through filter from source. record: the entry,
  // when the archive has a record of it. last: the list's last entry, whose line waits with it when
  // entries wait for the end of the stream.
  void extract(std::size_t index, const Entry& entry, FileFilter& filter, const Entry* record,
               const EntrySource& source, bool last);
  // -O: the bytes of the entry at index to the run's entry output once they passed their checks.
  void extract_to_output(std::size_t index, const Entry& entry, FileFilter& filter, const Entry* record,
                         const EntrySource& source);
  // Whether a file stands where the entry of this stored name would be extracted.
  bool on_disk(const std::string& stored) const;

  // Puts in place the waiting entries that enough coded bytes followed.
  void release(std::int64_t reads);
  // At the end: puts every waiting entry in place when the stream ended whole, else removes them,
  // reporting damage first.
  void resolve(bool stream_whole, const std::string& damage);

 private:
  struct HeldEntry {
    DirFd dir;  // where the file is, open until it goes into place
    std::unique_ptr<PendingFile> file;
    std::string name;
    std::int64_t reads_at_end = 0;  // the coder's reads when the entry was decoded
    bool announced = false;         // "extracted" printed already (entries before the last)
  };
  void commit_held(HeldEntry& held);
  // The report, the entry's bytes decoded and dropped, and the run marked failed.
  void refuse(FileFilter& filter, std::int64_t size, const std::string& message);
  void compare_with(FileFilter& filter, std::FILE* existing, const std::string& name, const Entry& entry,
                    const Entry* record);
  void write(FileFilter& filter, DirFd& dir, const std::string& leaf, const std::string& name,
             std::int64_t size, const Entry* record, const EntrySource& source, bool last);

  // An entry's bytes for the entry output, waiting for the end of a plain archive's stream.
  struct HeldOutput {
    FilePtr bytes;
    std::size_t index = 0;
    std::string name;
    std::int64_t reads_at_end = 0;
  };
  void send(HeldOutput& held);

  Run& run_;
  std::string archive_;
  std::deque<HeldEntry> held_;
  std::deque<HeldOutput> held_output_;
};

}  // namespace zarvo
