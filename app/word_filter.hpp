// The filter of text entries: wires the word transform to the entry's file, its scratch stream and the
// coder. encode runs the forward transform into scratch, decode the inverse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/byte_stream.hpp"
#include "coding/file_filter.hpp"
#include "wrt/inverse.hpp"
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
  bool rebuild_failed() const override { return inverse_ && inverse_->rebuild_failed(); }

 private:
  // Copies the whole stream from the coder into an unnamed temporary file of the filter's own, so that
  // the coder stays in step with the entries after it whatever the stream holds.
  void take_stream();

  WordTransform& transform_;
  std::FILE* own_scratch_ = nullptr;
  std::int32_t taken_ = 0;  // stream bytes take_stream had from the coder
  std::optional<FileSource> stream_;
  std::optional<InverseTransform> inverse_;
};

std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform& transform);

}  // namespace zarvo
