#include "app/file_operations.hpp"

#include <cerrno>
#include <cinttypes>

#include "archive/record.hpp"
#include "base/byte_stream.hpp"
#include "base/errors.hpp"
#include "wrt/round_trip.hpp"

namespace zarvo {

namespace {
void show_progress(const FileFilter& filter, std::int64_t i, std::int64_t n) {
  filter.show_progress(i, n);
}

// Before a message, which may share the terminal with the progress line.
void clear_progress(const FileFilter& filter) {
  if (filter.output != nullptr) filter.output->progress().clear();
}

// The file as it is, after the type byte (plain, or a JPEG's, whose block codes it with its own model).
std::uint64_t code_plain(FileFilter& filter, std::FILE* input, std::int64_t n, ByteSink& out,
                         int type = plain) {
  ByteHasher hasher;
  out.put(type);
  for (std::int64_t i = 0; i < n; ++i) {
    show_progress(filter, i, n);
    const int c = getc_unlocked(input);
    hasher.add(c);  // a file that shrank reads as 255s, as they decode
    out.put(c);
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
    if (b >= 0) hasher_.add(b);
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
  // A file whose length is no longer the listed one changed while it was packed, which the caller
  // reports; the stream must give exactly the listed bytes, and its entry is coded as it is instead.
  if (r.shorter || (r.differs_at < 0 && original.get() >= 0)) return false;
  // A filter run apart from the run's voice (ahead, on a thread of its own) says nothing.
  if (filter.output == nullptr) return !r.shorter && r.differs_at < 0 && r.passed(s) && decoded.get() < 0;
  if (r.differs_at >= 0) {
    clear_progress(filter);
    filter.output->print("filter %d failed at %d: %d -> %d, skipping\n", file_type,
                         static_cast<int>(r.differs_at), r.original, r.decoded);
    return false;
  }
  if (!r.passed(s)) {
    clear_progress(filter);
    filter.output->print("filter %d reads %d/%d bytes, skipping\n", file_type, static_cast<int>(r.consumed),
                         static_cast<int>(s));
    return false;
  }
  return decoded.get() < 0;
}
}  // namespace

std::optional<std::uint64_t> compress(FileFilter& filter, int& file_type, std::FILE* input, std::int64_t n,
                                      ByteSink& out) {
  if (file_type == plain || file_type == jpeg) return code_plain(filter, input, n, out, file_type);
  filter.scratch = std::tmpfile();
  if (filter.scratch == nullptr) throw FatalError(open_failure("tmpfile", errno));
  filter.encode(input, n);
  if (filter.declined()) {
    std::fclose(filter.scratch);
    filter.scratch = nullptr;
    std::rewind(input);
    return std::nullopt;
  }
  const std::int64_t s = ftello(filter.scratch);
  std::rewind(filter.scratch);
  std::rewind(input);
  ByteHasher hasher;
  std::uint64_t hash;
  if (inverse_matches(filter, file_type, input, n, s, hasher)) {
    hash = hasher.digest();
    std::rewind(filter.scratch);
    if (file_type == text) filter.output->print("-> %d (text) ", static_cast<int>(s));
    out.put(file_type);
    for (std::int64_t j = 0; j < s; ++j) {
      show_progress(filter, j, s);
      out.put(getc_unlocked(filter.scratch));
    }
  } else {
    std::rewind(input);
    file_type = plain;
    hash = code_plain(filter, input, n, out);
  }
  std::fclose(filter.scratch);
  filter.scratch = nullptr;
  return hash;
}

std::optional<std::uint64_t> filter_checked(FileFilter& filter, int file_type, std::FILE* input,
                                            std::int64_t n) {
  filter.scratch = std::tmpfile();
  if (filter.scratch == nullptr) throw FatalError(open_failure("tmpfile", errno));
  filter.encode(input, n);
  std::optional<std::uint64_t> hash;
  if (!filter.declined()) {
    const std::int64_t s = ftello(filter.scratch);
    std::rewind(filter.scratch);
    std::rewind(input);
    ByteHasher hasher;
    if (inverse_matches(filter, file_type, input, n, s, hasher)) hash = hasher.digest();
  }
  if (hash) {
    std::rewind(filter.scratch);
  } else {
    std::fclose(filter.scratch);
    filter.scratch = nullptr;
  }
  std::rewind(input);
  return hash;
}

void put_filtered(FileFilter& filter, int file_type, ByteSink& out) {
  const std::int64_t s = scratch_length(filter);
  out.put(file_type);
  for (std::int64_t j = 0; j < s; ++j) {
    show_progress(filter, j, s);
    out.put(getc_unlocked(filter.scratch));
  }
  std::fclose(filter.scratch);
  filter.scratch = nullptr;
}

std::int64_t scratch_length(FileFilter& filter) {
  const off_t at = ftello(filter.scratch);
  std::fseek(filter.scratch, 0, SEEK_END);
  const std::int64_t s = ftello(filter.scratch);
  fseeko(filter.scratch, at, SEEK_SET);
  return s;
}

Extraction extract_to(FileFilter& filter, std::FILE* output, std::int64_t n, ByteHasher& hasher) {
  Extraction result;
  bool ended = false;
  for (std::int64_t i = 0; i < n; ++i) {
    const int c = filter.decode();
    if (c < 0) {
      ended = true;
      break;
    }
    hasher.add(c);
    if (result.write_error == 0 && putc_unlocked(c, output) == EOF) result.write_error = errno;
    show_progress(filter, i, n);
  }
  if (result.write_error == 0 && std::fflush(output) != 0) result.write_error = errno;
  clear_progress(filter);
  result.whole = !ended && filter.ends_whole() && !filter.rebuild_failed();
  if (result.write_error == 0) result.write_error = filter.local_error();
  return result;
}

Comparison compare(FileFilter& filter, std::FILE* input, std::int64_t n, ByteHasher& hasher) {
  bool differ = false;
  bool ended = false;
  for (std::int64_t i = 0; i < n; ++i) {
    show_progress(filter, i, n);
    const int a = differ ? -1 : getc_unlocked(input);
    const int b = filter.decode();
    if (!differ && a != b) {
      clear_progress(filter);
      if (a < 0) {
        filter.output->print("file is shorter\n");
      } else {
        filter.output->print("differ at %" PRId64 ": file=%d archive=%d\n", i, a, b);
      }
      differ = true;
    }
    if (b < 0) {
      ended = true;
      break;
    }
    hasher.add(b);
  }
  clear_progress(filter);
  if (ended || !filter.ends_whole()) {
    if (!differ) filter.output->print("\n");
    // A text that cannot be rebuilt here (a dictionary missing) says nothing of the archive.
    return filter.rebuild_failed() ? Comparison::differs : Comparison::damaged;
  }
  if (differ) return Comparison::differs;
  const int more = getc_unlocked(input);
  if (std::ferror(input)) return Comparison::differs;  // the caller reports the read error
  filter.output->print(more == EOF ? "identical  \n" : "file is longer\n");
  return more == EOF ? Comparison::identical : Comparison::differs;
}

void skip(FileFilter& filter, std::int64_t n) {
  for (std::int64_t i = 0; i < n && filter.decode() >= 0; ++i) show_progress(filter, i, n);
  filter.ends_whole();
  clear_progress(filter);
  filter.output->print("skipped    \n");
}

bool verify(FileFilter& filter, std::int64_t n, ByteHasher& hasher) {
  for (std::int64_t i = 0; i < n; ++i) {
    const int c = filter.decode();
    if (c < 0) {
      filter.ends_whole();
      clear_progress(filter);
      return false;
    }
    hasher.add(c);
    show_progress(filter, i, n);
  }
  clear_progress(filter);
  return filter.ends_whole() && !filter.rebuild_failed();
}

}  // namespace zarvo
