/*
 * Implements the slow paths behind the inline get and put: refill loads the next buffer of a file,
 * and each drain makes room by dropping, growing or writing out. The sinks keep size() right
 * across a drain by moving the buffered count into drained_ or, in memory, by keeping every byte
 * in the store.
 */
#include "base/byte_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errors.hpp"

namespace zarvo {

int FileSource::refill() {
  const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, stream_);
  if (got == 0) {
    // The first error is kept, and EIO stands in for a zero errno so that error() still tells a
    // failure from the end.
    if (std::ferror(stream_) && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return -1;
  }
  next_ = buffer_;
  end_ = buffer_ + got;
  given_ += static_cast<std::int64_t>(got);
  return *next_++;
}

NullSink::NullSink() {
  begin_ = next_ = buffer_;
  end_ = buffer_ + sizeof buffer_;
}

void NullSink::drain() {
  drained_ += next_ - begin_;
  next_ = begin_;
}

void MemorySink::overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) {
  std::memcpy(store_.data() + offset, bytes, static_cast<std::size_t>(count));
}

void MemorySink::drain() {
  // Taken before the resize, which may move the store and leave next_ dangling. Capacity goes
  // 4096, 8192, 16384.
  const std::int64_t used = size();
  store_.resize(std::max<std::size_t>(4096, 2 * store_.size()));
  begin_ = store_.data();
  next_ = begin_ + used;
  end_ = begin_ + store_.size();
}

FileSink::FileSink(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)), start_(ftello(stream)) {
  begin_ = next_ = buffer_;
  end_ = buffer_ + sizeof buffer_;
}

FileSink::~FileSink() {
  // A failed write here is left to the stream's error flag: a destructor must not throw.
  name_.clear();
  drain();
}

void FileSink::drain() {
  const auto n = static_cast<std::size_t>(next_ - begin_);
  drained_ += static_cast<std::int64_t>(n);
  next_ = begin_;
  if (n != 0 && std::fwrite(begin_, 1, n, stream_) != n && !name_.empty())
    throw FatalError(open_failure(name_, errno));
}

void FileSink::overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) {
  // The bytes to replace may still be buffered, so they must reach the stream first.
  drain();
  const std::int64_t end = ftello(stream_);
  // Offsets count from the sink's creation: with start_ 100, offset 4 is stream position 104.
  fseeko(stream_, start_ + offset, SEEK_SET);
  std::fwrite(bytes, 1, static_cast<std::size_t>(count), stream_);
  fseeko(stream_, end, SEEK_SET);
}

}  // namespace zarvo
