// Per-file transform objects: encode writes the transformed copy into scratch, decode hands back the
// file's own bytes one at a time, taking the entry's payload from the entry stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/byte_stream.hpp"
#include "base/progress.hpp"
#include "base/reporter.hpp"

namespace zarvo {

enum FileType : int { plain = 0, executable = 2, binary_text = 3, text = 4 };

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
  Progress* progress = nullptr;   // not owned; none for a run without a progress line
  Reporter* reporter = nullptr;   // not owned; where packing's messages go (standard output without one)
};

class IdentityFilter : public FileFilter {
 public:
  using FileFilter::FileFilter;
  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
};

}  // namespace zarvo
