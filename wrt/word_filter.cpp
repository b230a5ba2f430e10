/*
 * Decodes a text entry one byte per call, and encodes by running the transform into scratch. With
 * no scratch set, the first decode copies the stream from the coder into a temporary file, and the
 * inverse then reads from there. The position in the stream and the pending output live in the
 * transform's reader, not in the filter, so filters on one transform can't decode in turns.
 */
#include "wrt/word_filter.hpp"

#include <cerrno>
#include <string>

#include "base/errors.hpp"

namespace zarvo {

WordFilter::~WordFilter() {
  // The reader outlives the filter; state 0 makes the next decode begin with a header.
  transform_.reader.inverse_state = 0;
  if (transform_.current_word_filter == this) transform_.current_word_filter = nullptr;
  if (own_scratch_ != nullptr) {
    // scratch may belong to someone else, so only the filter's own file is closed.
    if (scratch == own_scratch_) scratch = nullptr;
    std::fclose(own_scratch_);
  }
}

void WordFilter::encode(std::FILE* input, std::int64_t) {
  if (scratch != nullptr) transform_.encode_stream(input, scratch);
}

void WordFilter::take_stream() {
  if (own_scratch_ != nullptr) std::fclose(own_scratch_);
  own_scratch_ = std::tmpfile();
  if (own_scratch_ == nullptr) throw FatalError(open_failure("WRT tmpfile", errno));
  std::uint32_t length = 0;
  for (int k = 0; k < 4; ++k) {
    const int b = transform_.source_byte();
    putc_unlocked(b, own_scratch_);
    length = (length << 8) | static_cast<std::uint32_t>(b & 255);
  }
  // The body at most doubles the text, and the header holds two names of up to 255 characters.
  if (listed_size >= 0 && std::int64_t{length} > 2 * listed_size + 9 + 255 + 255 + 4) {
    throw FatalError("damaged archive: a text entry of " + std::to_string(listed_size) +
                     " bytes claims a stream of " + std::to_string(std::int64_t{length} - 4) + " bytes");
  }
  // The stream has length - 4 bytes and four are already copied, so length - 8 remain: 16 for a
  // length of 24.
  for (std::int64_t i = 0; i + 8 < std::int64_t{length}; ++i) {
    putc_unlocked(transform_.source_byte(), own_scratch_);
    if (progress != nullptr && i > 0 && i % 16384 == 0) progress->step(i, length);
  }
  // Going from writing to reading the same file requires a reposition, and the inverse has to
  // start at the header.
  std::rewind(own_scratch_);
  scratch = own_scratch_;
}

int WordFilter::hand_out() {
  InverseReader& r = transform_.reader;
  return r.has_output() ? r.out[r.out_read++] : -1;
}

// inverse_state goes from 0 (header unread) through 1 (body) to 2 (finished), and scratch is read
// as it stands if already set.
int WordFilter::decode() {
  InverseReader& r = transform_.reader;
  if (first_read_) {
    first_read_ = false;
    if (scratch == nullptr) take_stream();
  }
  if (r.inverse_state == 0) {
    const bool ready = transform_.inverse_start(scratch);
    r.clear_output();
    if (!ready) {
      // Nothing of the body can be read without its dictionaries or a whole header.
      start_failed_ = true;
      r.current = -1;
    }
    r.inverse_state = 1;
  }
  if (r.inverse_state == 1) {
    if (r.current == -1) {
      r.inverse_state = 2;
    } else if (r.has_output()) {
      return r.out[r.out_read++];
    } else {
      const bool was_corrupted = transform_.stream_corrupted;
      do {
        r.clear_output();
        transform_.inverse_step();
        if (transform_.stream_corrupted) r.inverse_state = 2;
      } while (!r.has_output() && r.current != -1);
      // A corruption, this stream's own or an earlier one's, that leaves body bytes unread cuts the text.
      if (transform_.stream_corrupted && (!was_corrupted || r.current != -1)) corrupted_ = true;
      if (r.has_output()) return r.out[r.out_read++];
      r.inverse_state = 2;
    }
  }
  // In state 2 this still gives out what is left of a corrupted step's text before returning -1.
  return hand_out();
}

bool WordFilter::rebuild_failed() const {
  return start_failed_ || corrupted_;
}

std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform& transform) {
  auto filter = std::make_unique<WordFilter>(coder, transform);
  // Start from a header, whatever an earlier filter left in the shared reader.
  transform.reader.inverse_state = 0;
  transform.current_word_filter = filter.get();
  return filter;
}

}  // namespace zarvo
