// Per-file transform objects: encode writes the transformed copy into scratch, decode hands back the
// file's own bytes one at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "coding/bit_coder.hpp"

namespace zarvo {

enum FileType : int { plain = 0, executable = 2, binary_text = 3, text = 4 };

// "%10d " and eleven backspaces on standard output, for every count > 0 that is a multiple of 16384.
void show_progress(std::int64_t count);

class FileFilter {
 public:
  explicit FileFilter(BitCoder* coder) : coder(coder) {}
  virtual ~FileFilter();
  virtual void encode(std::FILE* input, std::int64_t length) = 0;
  virtual int decode() = 0;
  // True when decode could not rebuild the file (extraction must not report success).
  virtual bool rebuild_failed() const { return false; }

  BitCoder* coder;                // not owned
  std::FILE* scratch = nullptr;   // owned: the transformed copy while it is set
  std::int32_t consumed = 0;      // transformed bytes decode has taken
  std::int64_t listed_size = -1;  // the entry's size from the file list, when extracting
};

class IdentityFilter : public FileFilter {
 public:
  using FileFilter::FileFilter;
  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
};

}  // namespace zarvo
