// Per-file transform objects: encode writes the transformed copy into scratch, decode hands back the
// file's own bytes one at a time, taking the entry's payload from the entry stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/output.hpp"
#include "archive/layout.hpp"
#include "base/byte_stream.hpp"

namespace zarvo {

class FileFilter {
 public:
  // from: where decode takes the entry's payload from; none when packing.
  explicit FileFilter(ByteSource* from) : entries(from) {}
  virtual ~FileFilter();
  virtual void encode(std::FILE* input, std::int64_t length) = 0;
  virtual int decode() = 0;
  // True when decode could not rebuild the file (extraction must not report success).
  virtual bool rebuild_failed() const { return false; }
  // Once the entry's bytes were asked for: takes what is left of its payload and tells whether that gave
  // exactly the listed size (decode gives -1 where it falls short), with nothing of the entry's stream
  // left over. An identity payload is whole when its stream is used up.
  virtual bool ends_whole() { return entries == nullptr || entries->used_up(); }
  // The errno of a failure here while the payload was taken (its scratch copy could not be written), 0
  // when there was none: the entry could not be decoded, which says nothing of the archive.
  virtual int local_error() const { return 0; }

  ByteSource* entries;            // not owned: the entry stream being unpacked
  std::FILE* scratch = nullptr;   // owned: the transformed copy while it is set
  std::int64_t consumed = 0;      // transformed bytes decode has taken
  std::int64_t listed_size = -1;  // the entry's size from the file list, when extracting
  // Not owned: the run's voice, its progress line included. None for a filter used apart from a run,
  // which then shows no progress; packing, extraction and comparison always set it.
  Output* output = nullptr;
  void show_progress(std::int64_t i, std::int64_t n) const {
    if (output != nullptr) output->progress().step(i, n);
  }
};

class IdentityFilter : public FileFilter {
 public:
  using FileFilter::FileFilter;
  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
};

}  // namespace zarvo
