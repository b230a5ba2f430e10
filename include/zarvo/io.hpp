// Bytes in and out of the library: a caller's sources (entries to pack) and sinks (an archive, extracted
// entries). A source or sink may throw (zarvo::Error or its own type) to end the job; the exception
// reaches the caller as it was thrown, after the job has removed what it left half made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zarvo/export.hpp"

namespace zarvo {

class ZARVO_API Source {
 public:
  virtual ~Source() = default;
  // Up to size bytes into data; 0 only at the end.
  virtual std::size_t read(std::uint8_t* data, std::size_t size) = 0;
};

class ZARVO_API Sink {
 public:
  virtual ~Sink() = default;
  // Once, before the first byte, when the job is about to write: may refuse by throwing.
  virtual void start() {}
  virtual void write(const std::uint8_t* data, std::size_t size) = 0;
  // Once, after the last byte.
  virtual void finish() {}
};

// Bytes held in memory, read from the start.
class ZARVO_API BufferSource final : public Source {
 public:
  explicit BufferSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(std::uint8_t* data, std::size_t size) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Collects what is written.
class ZARVO_API BufferSink final : public Sink {
 public:
  void write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace zarvo
