#include "app/word_filter.hpp"

#include <cerrno>
#include <string>

#include "base/errors.hpp"
#include "wrt/forward.hpp"
#include "wrt/stream_length.hpp"

namespace zarvo {

WordFilter::~WordFilter() {
  inverse_.reset();
  stream_.reset();
  if (own_scratch_ != nullptr) {
    if (scratch == own_scratch_) scratch = nullptr;
    std::fclose(own_scratch_);
  }
}

void WordFilter::encode(std::FILE* input, std::int64_t) {
  if (scratch == nullptr) return;
  FileSource text(input);
  FileSink stream(scratch);
  forward_transform(dictionaries_, selection_, state_, text, stream);
}

void WordFilter::take_stream() {
  own_scratch_ = std::tmpfile();
  if (own_scratch_ == nullptr) throw FatalError(open_failure("temporary file for a text entry", errno));
  std::uint32_t length = 0;
  for (int k = 0; k < kStreamLengthBytes; ++k) {
    const int b = entries->get();
    if (b < 0) cut_ = true;
    ++taken_;
    putc_unlocked(b, own_scratch_);
    length = add_length_byte(length, b);
  }
  // The body at most doubles the text, and the header holds two names of up to 255 characters.
  if (listed_size >= 0 && std::int64_t{length} > 2 * listed_size + 9 + 255 + 255 + 4) {
    throw FatalError("damaged archive: a text entry of " + std::to_string(listed_size) +
                     " bytes claims a stream of " + std::to_string(std::int64_t{length} - 4) + " bytes");
  }
  // An entry stream with an end of its own (a block archive's) bounds the copy: the length field may
  // claim more than the stream holds.
  const std::int64_t rest = stream_bytes_after_field(length);
  for (std::int64_t i = 0; !cut_ && i < rest; ++i) {
    const int b = entries->get();
    if (b < 0) {
      cut_ = true;
      break;
    }
    putc_unlocked(b, own_scratch_);
    ++taken_;
    show_progress(i, length);
  }
  // A full disk or a file size limit: the stream was taken all the same, but cannot be decoded here.
  if (std::fflush(own_scratch_) != 0 || std::ferror(own_scratch_)) local_error_ = errno != 0 ? errno : EIO;
  std::rewind(own_scratch_);
  scratch = own_scratch_;
}

void WordFilter::start_inverse() {
  if (scratch == nullptr) take_stream();
  stream_.emplace(scratch);
  inverse_.emplace(dictionaries_, state_, *stream_);
}

int WordFilter::decode() {
  if (!inverse_) start_inverse();
  if (local_error_ != 0) {
    ended_ = true;
    return -1;
  }
  const int c = inverse_->get();
  if (c < 0) ended_ = true;
  consumed = taken_ + static_cast<std::int32_t>(inverse_->consumed());
  return c;
}

bool WordFilter::ends_whole() {
  // An entry listed as empty still has its stream to take.
  if (!inverse_) start_inverse();
  return local_error_ == 0 && !ended_ && !cut_ && inverse_->get() < 0 && entries->used_up();
}

std::unique_ptr<FileFilter> make_word_filter(ByteSource* entries, const WordDictionaries& dictionaries,
                                             TransformState* state, const DictionarySelection& selection) {
  return std::make_unique<WordFilter>(entries, dictionaries, state, selection);
}

}  // namespace zarvo
