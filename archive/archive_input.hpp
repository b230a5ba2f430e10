// An archive's bytes as the reader sees them: random access over a file descriptor or a buffer, and the
// bytes from an offset on as a byte source, so that the format never sees a FILE* or a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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
