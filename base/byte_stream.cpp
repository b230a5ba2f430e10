#include "base/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace zarvo {

int FileSource::refill() {
  const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, stream_);
  if (got == 0) return -1;
  next_ = buffer_;
  end_ = buffer_ + got;
  return *next_++;
}

void MemorySink::overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) {
  std::memcpy(store_.data() + offset, bytes, static_cast<std::size_t>(count));
}

void MemorySink::drain() {
  const std::int64_t used = size();
  store_.resize(std::max<std::size_t>(4096, 2 * store_.size()));
  begin_ = store_.data();
  next_ = begin_ + used;
  end_ = begin_ + store_.size();
}

FileSink::FileSink(std::FILE* stream) : stream_(stream), start_(ftello(stream)) {
  begin_ = next_ = buffer_;
  end_ = buffer_ + sizeof buffer_;
}

FileSink::~FileSink() {
  drain();
}

void FileSink::drain() {
  const auto n = static_cast<std::size_t>(next_ - begin_);
  if (n != 0) std::fwrite(begin_, 1, n, stream_);
  drained_ += static_cast<std::int64_t>(n);
  next_ = begin_;
}

void FileSink::overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) {
  drain();
  const std::int64_t end = ftello(stream_);
  fseeko(stream_, start_ + offset, SEEK_SET);
  std::fwrite(bytes, 1, static_cast<std::size_t>(count), stream_);
  fseeko(stream_, end, SEEK_SET);
}

}  // namespace zarvo
