// An archive's bytes as the reader sees them: random access over a file descriptor or a buffer, and the
// bytes from an offset on as a byte source, so that the format never sees a FILE* or a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byte_stream.hpp"

namespace zarvo {

class ArchiveInput {
 public:
  ArchiveInput() = default;
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;
  virtual ~ArchiveInput() = default;

  virtual std::int64_t size() const = 0;
  // Up to n bytes at offset: the count read, short only at the end, or -1 with errno set.
  virtual std::int64_t read_at(std::int64_t offset, void* into, std::size_t n) const = 0;
  // Whether n bytes at offset read whole.
  bool read_exactly(std::int64_t offset, void* into, std::size_t n) const;
  // Whether the input ends at offset.
  virtual bool ends_at(std::int64_t offset) const { return offset == size(); }
};

// An open descriptor of a regular file; not owned.
class DescriptorInput final : public ArchiveInput {
 public:
  DescriptorInput(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  std::int64_t size() const override { return size_; }
  std::int64_t read_at(std::int64_t offset, void* into, std::size_t n) const override;

 private:
  int fd_;
  std::int64_t size_;
};

// A descriptor read once, front to back (a pipe): reads at an offset are served from what has come so
// far and what comes next; bytes well before the last offset read are let go, so that memory stays
// what the reader holds at once. size() is not known: it is the most an offset can be. Not owned.
class SequentialInput final : public ArchiveInput {
 public:
  explicit SequentialInput(int fd) : fd_(fd) {}
  std::int64_t size() const override;
  // Reads before an offset already let go fail (EINVAL).
  std::int64_t read_at(std::int64_t offset, void* into, std::size_t n) const override;
  // The bytes that came, all told: at the end, the archive's length.
  std::int64_t received() const { return base_ + static_cast<std::int64_t>(held_.size()); }
  // Bytes already taken from the descriptor, which come first.
  void put_back(std::string_view bytes) { held_.insert(held_.end(), bytes.begin(), bytes.end()); }
  // Whether the input ends at offset (nothing follows it); a read error counts as more.
  bool ends_at(std::int64_t offset) const override;

 private:
  bool fill_to(std::int64_t end) const;
  int fd_;
  mutable std::vector<std::uint8_t> held_;  // from base_ on
  mutable std::int64_t base_ = 0;
  mutable bool ended_ = false;
};

// Bytes the caller keeps alive.
class BufferInput final : public ArchiveInput {
 public:
  explicit BufferInput(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t read_at(std::int64_t offset, void* into, std::size_t n) const override;

 private:
  std::string_view bytes_;
};

// The input's bytes from offset on. A read error ends them as the end of the input does; error() tells.
class InputStream final : public ByteSource {
 public:
  InputStream(const ArchiveInput& input, std::int64_t offset) : input_(input), at_(offset) {}
  int error() const override { return error_; }

 protected:
  int refill() override;

 private:
  const ArchiveInput& input_;
  std::int64_t at_;
  int error_ = 0;
  std::uint8_t buffer_[16384];
};

// XXH3-64 of the input's first length bytes; nothing when they cannot be read.
std::optional<std::uint64_t> input_fingerprint(const ArchiveInput& input, std::int64_t length);

}  // namespace zarvo
