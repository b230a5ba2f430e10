// The filter of text entries: encode runs the forward transform into scratch, decode the inverse.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coding/file_filter.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

class WordFilter : public FileFilter {
 public:
  WordFilter(BitCoder* coder, WordTransform& transform) : FileFilter(coder), transform_(transform) {}
  ~WordFilter() override;
  WordFilter(const WordFilter&) = delete;
  WordFilter& operator=(const WordFilter&) = delete;

  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
  // The text could not be rebuilt: the stream's dictionaries could not be loaded, its header was cut
  // short, or it was corrupted (or cut off by an earlier corruption). (A stream that gives fewer or more
  // bytes than listed is not one: a file that changed while it was packed passes the check that way.)
  bool rebuild_failed() const override;

 private:
  // Copies the whole stream from the coder into a scratch file of the filter's own.
  void take_stream();
  int hand_out();

  WordTransform& transform_;
  std::FILE* own_scratch_ = nullptr;
  bool first_read_ = true;
  bool start_failed_ = false;
  bool corrupted_ = false;
};

}  // namespace zarvo
