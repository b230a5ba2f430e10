#include "app/word_filter.hpp"

#include <cerrno>
#include <string>

#include "base/errors.hpp"
#include "wrt/forward.hpp"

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
  forward_transform(transform_, text, stream);
}

void WordFilter::take_stream() {
  own_scratch_ = std::tmpfile();
  if (own_scratch_ == nullptr) throw FatalError(open_failure("WRT tmpfile", errno));
  std::uint32_t length = 0;
  for (int k = 0; k < 4; ++k) {
    const int b = coder->decode_byte();
    ++taken_;
    putc_unlocked(b, own_scratch_);
    length = (length << 8) | static_cast<std::uint32_t>(b & 255);
  }
  // The body at most doubles the text, and the header holds two names of up to 255 characters.
  if (listed_size >= 0 && std::int64_t{length} > 2 * listed_size + 9 + 255 + 255 + 4) {
    throw FatalError("damaged archive: a text entry of " + std::to_string(listed_size) +
                     " bytes claims a stream of " + std::to_string(std::int64_t{length} - 4) + " bytes");
  }
  for (std::int64_t i = 0; i + 8 < std::int64_t{length}; ++i) {
    putc_unlocked(coder->decode_byte(), own_scratch_);
    ++taken_;
    if (progress != nullptr && i > 0 && i % 16384 == 0) progress->step(i, length);
  }
  std::rewind(own_scratch_);
  scratch = own_scratch_;
}

int WordFilter::decode() {
  if (!inverse_) {
    if (scratch == nullptr) take_stream();
    stream_.emplace(scratch);
    inverse_.emplace(transform_, *stream_);
  }
  const int c = inverse_->get();
  consumed = taken_ + static_cast<std::int32_t>(inverse_->consumed());
  return c;
}

std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform& transform) {
  return std::make_unique<WordFilter>(coder, transform);
}

}  // namespace zarvo
