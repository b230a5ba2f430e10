// Byte sources and sinks: what the transforms read and write, over memory or an open stdio stream. get
// and put work on a buffer inline; only refilling or draining it is a call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // The next byte, or -1 at the end (and on every call after it).
  int get() { return next_ != end_ ? *next_++ : refill(); }

 protected:
  // Called with the buffer used up: points next_/end_ at more bytes and returns the first of them
  // (taken), or returns -1.
  virtual int refill() = 0;

  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// Bytes the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) {
    next_ = reinterpret_cast<const std::uint8_t*>(bytes.data());
    end_ = next_ + bytes.size();
  }
  MemorySource(const std::uint8_t* bytes, std::size_t size) {
    next_ = bytes;
    end_ = bytes + size;
  }

  // The bytes get has not given out yet.
  const std::uint8_t* unread() const { return next_; }
  const std::uint8_t* end() const { return end_; }

 protected:
  int refill() override { return -1; }
};

// Reads from the stream's position on, ahead of what get has returned: the stream's position says
// nothing while the source is in use. A read error ends the bytes as the end of the stream does.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* stream) : stream_(stream) {}

 protected:
  int refill() override;

 private:
  std::FILE* stream_;
  std::uint8_t buffer_[16384];
};

class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  // Keeps the low 8 bits of c.
  void put(int c) {
    if (next_ == end_) drain();
    *next_++ = static_cast<std::uint8_t>(c);
  }
  // Bytes put so far.
  std::int64_t size() const { return drained_ + (next_ - begin_); }
  // Replaces bytes already put, from offset on (a length field written ahead of what it measures).
  virtual void overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) = 0;

 protected:
  // Makes room for at least one byte at next_.
  virtual void drain() = 0;

  std::uint8_t* begin_ = nullptr;
  std::uint8_t* next_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::int64_t drained_ = 0;  // bytes before begin_
};

class MemorySink final : public ByteSink {
 public:
  // The bytes put so far.
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(store_.data()), static_cast<std::size_t>(size())};
  }
  void overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) override;

 protected:
  void drain() override;

 private:
  std::vector<std::uint8_t> store_;
};

// Writes at the stream's position on; everything put is in the stream once the sink is destroyed.
// Write errors are the stream's to report (ferror), as with putc.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* stream);
  ~FileSink() override;
  void overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) override;

 protected:
  void drain() override;

 private:
  std::FILE* stream_;
  std::int64_t start_;  // the stream's position at creation
  std::uint8_t buffer_[16384];
};

}  // namespace zarvo
