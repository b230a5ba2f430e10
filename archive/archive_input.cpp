/*
 * Reads archive bytes by offset from a descriptor, a memory buffer or a stream that can only be
 * read forward. The read_at methods share one contract: the count returned falls short of n only
 * at the end of the input, and -1 leaves the cause in errno. InputStream and input_fingerprint
 * build on that. The sequential input keeps a sliding window of what it received, so its const
 * reads still change state and its offsets must not go back far.
 */
#include "archive/archive_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/record.hpp"

namespace zarvo {

bool ArchiveInput::read_exactly(std::int64_t offset, void* into, std::size_t n) const {
  return read_at(offset, into, n) == static_cast<std::int64_t>(n);
}

std::int64_t DescriptorInput::read_at(std::int64_t offset, void* into, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    // pread may return less than asked, so the loop goes on from got until n bytes or the end.
    const ssize_t r = ::pread(fd_, static_cast<char*>(into) + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t BufferInput::read_at(std::int64_t offset, void* into, std::size_t n) const {
  if (offset < 0 || offset >= size()) return 0;
  const std::size_t count = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(into, bytes_.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

std::int64_t SequentialInput::size() const {
  // The end is unknown until read() reports it, so no offset is ruled out beforehand.
  return std::numeric_limits<std::int64_t>::max();
}

bool SequentialInput::fill_to(std::int64_t end) const {
  while (!ended_ && received() < end) {
    std::uint8_t buffer[1 << 16];
    const ssize_t r = ::read(fd_, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) ended_ = true;
    held_.insert(held_.end(), buffer, buffer + r);
  }
  return true;
}

std::int64_t SequentialInput::read_at(std::int64_t offset, void* into, std::size_t n) const {
  // Bytes before base_ have been dropped and cannot be read again.
  if (offset < base_) {
    errno = EINVAL;
    return -1;
  }
  // What lies well behind the reader goes, a megabyte or more at a time.
  if (offset - base_ >= (1 << 20)) {
    // Limited to what is held: with base_ 0, 65536 bytes held and a read at 2 MB, base_ moves to
    // 65536 only, and fill_to reads through the gap.
    const auto gone = std::min<std::int64_t>(offset - base_, std::ssize(held_));
    held_.erase(held_.begin(), held_.begin() + gone);
    base_ += gone;
  }
  if (!fill_to(offset + static_cast<std::int64_t>(n))) return -1;
  if (offset >= received()) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), received() - offset));
  std::memcpy(into, held_.data() + (offset - base_), count);
  return static_cast<std::int64_t>(count);
}

bool SequentialInput::ends_at(std::int64_t offset) const {
  // Asks for one byte past offset, since only a further read can show that the stream stops there.
  return fill_to(offset + 1) && received() == offset;
}

int InputStream::refill() {
  // A read error is kept, so later calls fail without reading again; the end of input leaves
  // error_ at 0.
  if (error_ != 0) return -1;
  const std::int64_t n = input_.read_at(at_, buffer_, sizeof buffer_);
  if (n <= 0) {
    if (n < 0) error_ = errno != 0 ? errno : EIO;
    next_ = end_ = buffer_;
    return -1;
  }
  at_ += n;
  given_ += n;
  next_ = buffer_;
  end_ = buffer_ + n;
  return *next_++;
}

std::optional<std::uint64_t> input_fingerprint(const ArchiveInput& input, std::int64_t length) {
  ByteHasher hasher;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::int64_t at = 0; at < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - at, std::ssize(buffer)));
    const std::int64_t n = input.read_at(at, buffer.data(), want);
    // Input shorter than length gives no fingerprint, rather than one of fewer bytes.
    if (n <= 0) return std::nullopt;
    hasher.add(buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return hasher.digest();
}

}  // namespace zarvo
