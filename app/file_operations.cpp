#include "app/file_operations.hpp"

#include <cerrno>
#include <cinttypes>

#include "app/integrity.hpp"
#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "wrt/round_trip.hpp"

namespace zarvo {

namespace {
// Every 16384 bytes: a clock read is too dear for every byte.
void show_progress(const FileFilter& filter, std::int64_t i, std::int64_t n) {
  if (filter.progress != nullptr && i > 0 && i % 16384 == 0) filter.progress->step(i, n);
}

// Before a message, which may share the terminal with the progress line.
void clear_progress(const FileFilter& filter) {
  if (filter.progress != nullptr) filter.progress->clear();
}

std::uint64_t code_plain(FileFilter& filter, std::FILE* input, std::int64_t n) {
  BitCoder& coder = *filter.coder;
  ByteHasher hasher;
  coder.encode_byte(plain);
  for (std::int64_t i = 0; i < n; ++i) {
    show_progress(filter, i, n);
    const int c = getc_unlocked(input);
    hasher.add(c);  // a file that shrank reads as 255s, as they decode
    coder.encode_byte(c);
  }
  return hasher.digest();
}

// What an entry's filter decodes from the scratch copy, for the round-trip check, hashed on the way.
class FilterDecoder final : public StreamDecoder {
 public:
  FilterDecoder(FileFilter& filter, ByteHasher& hasher) : filter_(filter), hasher_(hasher) {}
  std::int64_t consumed() const override { return filter_.consumed; }
  bool rebuild_failed() const override { return filter_.rebuild_failed(); }

 protected:
  int refill() override {
    const int b = filter_.decode();
    hasher_.add(b);
    return b;
  }

 private:
  FileFilter& filter_;
  ByteHasher& hasher_;
};

// Runs the inverse over the scratch copy and compares it with the file. A filter that reports it could
// not rebuild the file fails too, so that no entry of its type is written without a payload it can
// decode.
bool inverse_matches(FileFilter& filter, int file_type, std::FILE* input, std::int64_t n, std::int64_t s,
                     ByteHasher& hasher) {
  FileSource original(input);
  FilterDecoder decoded(filter, hasher);
  const RoundTrip r = check_round_trip(original, decoded, n);
  if (r.differs_at >= 0) {
    clear_progress(filter);
    std::printf("filter %d failed at %d: %d -> %d, skipping\n", file_type, static_cast<int>(r.differs_at),
                r.original, r.decoded);
    return false;
  }
  if (!r.passed(s)) {
    clear_progress(filter);
    std::printf("filter %d reads %d/%d bytes, skipping\n", file_type, static_cast<int>(r.consumed),
                static_cast<int>(s));
    return false;
  }
  return true;
}
}  // namespace

std::uint64_t compress(FileFilter& filter, int& file_type, std::FILE* input, std::int64_t n) {
  BitCoder& coder = *filter.coder;
  if (file_type == plain) return code_plain(filter, input, n);
  filter.scratch = std::tmpfile();
  if (filter.scratch == nullptr) throw FatalError(open_failure("tmpfile", errno));
  filter.encode(input, n);
  const std::int64_t s = ftello(filter.scratch);
  std::rewind(filter.scratch);
  std::rewind(input);
  ByteHasher hasher;
  std::uint64_t hash;
  if (inverse_matches(filter, file_type, input, n, s, hasher)) {
    hash = hasher.digest();
    std::rewind(filter.scratch);
    if (file_type == text) std::printf("-> %d (text) ", static_cast<int>(s));
    coder.encode_byte(file_type);
    for (std::int64_t j = 0; j < s; ++j) {
      show_progress(filter, j, s);
      coder.encode_byte(getc_unlocked(filter.scratch));
    }
  } else {
    std::rewind(input);
    file_type = plain;
    hash = code_plain(filter, input, n);
  }
  std::fclose(filter.scratch);
  filter.scratch = nullptr;
  return hash;
}

bool extract(FileFilter& filter, std::FILE* output, const std::string& name, std::int64_t n,
             ByteHasher& hasher) {
  for (std::int64_t i = 0; i < n; ++i) {
    const int c = filter.decode();
    hasher.add(c);
    if (putc_unlocked(c, output) == EOF) throw FatalError(open_failure(name, errno));
    show_progress(filter, i, n);
  }
  if (std::fflush(output) != 0) throw FatalError(open_failure(name, errno));
  clear_progress(filter);
  return !filter.rebuild_failed();
}

bool compare(FileFilter& filter, std::FILE* input, std::int64_t n, ByteHasher& hasher) {
  bool differ = false;
  for (std::int64_t i = 0; i < n; ++i) {
    show_progress(filter, i, n);
    const int a = differ ? -1 : getc_unlocked(input);
    const int b = filter.decode();
    hasher.add(b);
    if (!differ && a != b) {
      clear_progress(filter);
      std::printf("differ at %d: file=%d archive=%d\n", static_cast<int>(i), a, b);
      differ = true;
    }
  }
  clear_progress(filter);
  if (differ) return false;
  const int more = getc_unlocked(input);
  if (std::ferror(input)) return false;  // the caller reports the read error
  std::printf(more == EOF ? "identical  \n" : "file is longer\n");
  return more == EOF;
}

void skip(FileFilter& filter, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    filter.decode();
    show_progress(filter, i, n);
  }
  clear_progress(filter);
  std::printf("skipped    \n");
}

bool verify(FileFilter& filter, std::int64_t n, ByteHasher& hasher) {
  for (std::int64_t i = 0; i < n; ++i) {
    hasher.add(filter.decode());
    show_progress(filter, i, n);
  }
  clear_progress(filter);
  return !filter.rebuild_failed();
}

}  // namespace zarvo
