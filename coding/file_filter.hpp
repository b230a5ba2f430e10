// Per-file transform objects: encode writes the transformed copy into scratch, decode hands back the
// file's own bytes one at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/progress.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {

enum FileType : int { plain = 0, executable = 2, binary_text = 3, text = 4 };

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
  Progress* progress = nullptr;   // not owned; none for a run without a progress line
};

class IdentityFilter : public FileFilter {
 public:
  using FileFilter::FileFilter;
  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
};

}  // namespace zarvo
