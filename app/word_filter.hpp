// The filter of text entries: wires the word transform to the entry's file, its scratch stream and the
// entry stream. encode runs the forward transform into scratch, decode the inverse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/entry_filter.hpp"
#include "base/byte_stream.hpp"
#include "wrt/inverse.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

class WordFilter : public FileFilter {
 public:
  // state: the packing run's, carried from entry to entry; none for an entry unpacked, which starts from
  // a fresh one of its own. selection: the packed file's dictionaries.
  WordFilter(ByteSource* from, const WordDictionaries& dictionaries, TransformState* state,
             const DictionarySelection& selection)
      : FileFilter(from),
        dictionaries_(dictionaries),
        state_(state != nullptr ? *state : own_state_),
        selection_(selection) {}
  ~WordFilter() override;
  WordFilter(const WordFilter&) = delete;
  WordFilter& operator=(const WordFilter&) = delete;

  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
  bool rebuild_failed() const override { return inverse_ && inverse_->rebuild_failed(); }
  bool ends_whole() override;
  int local_error() const override { return local_error_; }

 private:
  // Copies the whole stream from the entry stream into an unnamed temporary file of the filter's own, so that
  // the entry stream stays in step with the entries after it whatever the stream holds.
  void take_stream();
  void start_inverse();

  const WordDictionaries& dictionaries_;
  TransformState own_state_;
  TransformState& state_;
  DictionarySelection selection_;
  std::FILE* own_scratch_ = nullptr;
  std::int32_t taken_ = 0;  // stream bytes take_stream had from the entry stream
  std::optional<FileSource> stream_;
  std::optional<InverseTransform> inverse_;
  bool ended_ = false;  // the inverse ran out of text before the listed size
  bool cut_ = false;    // the entry stream ended inside the text stream
  int local_error_ = 0;
};

std::unique_ptr<FileFilter> make_word_filter(ByteSource* entries, const WordDictionaries& dictionaries,
                                             TransformState* state = nullptr,
                                             const DictionarySelection& selection = {});

}  // namespace zarvo
