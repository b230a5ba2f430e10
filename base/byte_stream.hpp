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
  // Bytes get has returned so far.
  std::int64_t position() const { return given_ - (end_ - next_); }
  // The errno of a read that failed, which ended the bytes early; 0 when none did.
  virtual int error() const { return 0; }
  // False while the source knows of bytes it holds that get has not returned yet (an entry's stream in
  // a block archive); a source without an end of its own says true.
  virtual bool used_up() const { return true; }

 protected:
  // Called with the buffer used up: points next_/end_ at more bytes (adding their count to given_) and
  // returns the first of them (taken), or returns -1.
  virtual int refill() = 0;

  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::int64_t given_ = 0;  // bytes of every buffer handed out, the current one included
};

// Bytes the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes)
      : MemorySource(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
  MemorySource(const std::uint8_t* bytes, std::size_t size) {
    next_ = bytes;
    end_ = bytes + size;
    given_ = static_cast<std::int64_t>(size);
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
  int error() const override { return error_; }

 protected:
  int refill() override;

 private:
  std::FILE* stream_;
  int error_ = 0;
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

// Drops what is put, counting it.
class NullSink final : public ByteSink {
 public:
  NullSink();
  void overwrite(std::int64_t, const std::uint8_t*, int) override {}

 protected:
  void drain() override;

 private:
  std::uint8_t buffer_[4096];
};

// Writes at the stream's position on; everything put is in the stream after finish, or once the sink is
// destroyed. Without a name, write errors are the stream's to report (ferror), as with putc; with one,
// a failed write throws FatalError naming it.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* stream, std::string name = {});
  ~FileSink() override;
  void overwrite(std::int64_t offset, const std::uint8_t* bytes, int count) override;
  // Writes out what is buffered.
  void finish() { drain(); }

 protected:
  void drain() override;

 private:
  std::FILE* stream_;
  std::string name_;
  std::int64_t start_;  // the stream's position at creation
  std::uint8_t buffer_[16384];
};

}  // namespace zarvo
