#include "app/warm_up.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/memory.hpp"
#include "coding/bit_coder.hpp"
#include "coding/state_io.hpp"

namespace zarvo {
namespace {

constexpr char kMagic[8] = {'z', 'a', 'r', 'v', 'o', 'W', 'S', 3};
constexpr std::size_t kChunk = std::size_t{1} << 20;

// The file: this header, the stream of small fields from byte 64, then the tables from the first page
// boundary after the stream. The checksum chains the header (its own field read as zero), the stream and
// each table in turn, the tables in pieces of kChunk bytes from their start, so that a reader can check
// a table as it loads it.
struct Header {
  char magic[8];
  std::uint64_t identity;
  std::uint64_t training;
  std::uint64_t level;
  std::uint64_t stream_size;
  std::uint64_t file_size;
  std::uint64_t checksum;
  std::uint64_t reserved;
};
static_assert(sizeof(Header) == 64);

std::uint64_t tables_start(std::uint64_t stream_size) {
  return (sizeof(Header) + stream_size + kStatePage - 1) & ~std::uint64_t{kStatePage - 1};
}

bool pread_all(int fd, void* p, std::size_t n, std::uint64_t at) {
  auto* b = static_cast<unsigned char*>(p);
  while (n != 0) {
    const ssize_t got = pread(fd, b, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    b += got, n -= static_cast<std::size_t>(got), at += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool pwrite_all(int fd, const void* p, std::size_t n, std::uint64_t at) {
  const auto* b = static_cast<const unsigned char*>(p);
  while (n != 0) {
    const ssize_t put = pwrite(fd, b, n, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    b += put, n -= static_cast<std::size_t>(put), at += static_cast<std::uint64_t>(put);
  }
  return true;
}

// Writes a table's bytes at offset, leaving all-zero pieces as holes (they read back as zeros).
bool write_table(int fd, const StateTable& t, std::uint64_t offset) {
  constexpr std::size_t kPiece = 16 * kStatePage;
  const auto* p = static_cast<const unsigned char*>(t.data);
  for (std::size_t done = 0; done < t.bytes;) {
    // Pieces end on the file's piece boundaries, so that a skipped one is a whole hole.
    const std::size_t n = std::min<std::size_t>(t.bytes - done, kPiece - (offset + done) % kPiece);
    if (!all_zero(p + done, n) && !pwrite_all(fd, p + done, n, offset + done)) return false;
    done += n;
  }
  return true;
}

std::uint64_t head_checksum(Header header, const std::vector<unsigned char>& stream) {
  header.checksum = 0;
  return hash_bytes(stream.data(), stream.size(), hash_bytes(&header, sizeof header));
}

// A table's bytes in pieces of kChunk from its start. The checksum is the hash of the head's checksum
// and of every piece's own hash, so that pieces can be checked in any order and at once.
struct Piece {
  const unsigned char* from;
  unsigned char* to;  // null when the table is mapped
  std::size_t bytes;
  bool from_view;  // from a read-only view of the file, rather than the tables being saved
};

std::vector<Piece> pieces_of(const StateTable& t, const unsigned char* from, bool copy, bool from_view) {
  std::vector<Piece> pieces;
  auto* to = static_cast<unsigned char*>(t.data);
  for (std::size_t done = 0; done < t.bytes; done += kChunk)
    pieces.push_back({from + done, copy ? to + done : nullptr, std::min(kChunk, t.bytes - done), from_view});
  return pieces;
}

// Hashes every piece and copies the copied ones, on a few threads: a large state is read in a fraction
// of the time one thread takes. All-zero pages of fresh memory are left untouched, as after a real
// warm-up.
std::uint64_t load_pieces(const std::vector<Piece>& pieces, std::uint64_t head) {
  std::vector<std::uint64_t> hashes(pieces.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      const Piece& piece = pieces[i];
      hashes[i] = hash_bytes(piece.from, piece.bytes);
      for (std::size_t at = 0; piece.to != nullptr && at < piece.bytes; at += kStatePage) {
        const std::size_t n = std::min(kStatePage, piece.bytes - at);
        if (!all_zero(piece.from + at, n) || !all_zero(piece.to + at, n))
          std::memcpy(piece.to + at, piece.from + at, n);
      }
      if (piece.from_view) {
        // Done with these pages of the file: dropped from this process, so that its resident size
        // counts the tables and not the file read through them as well.
        const auto first =
            (reinterpret_cast<std::uintptr_t>(piece.from) + kStatePage - 1) & ~(kStatePage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(piece.from) + piece.bytes) & ~(kStatePage - 1);
        if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
      }
    }
  };
  const std::size_t threads =
      std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), pieces.size() / 64 + 1});
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only take longer
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  return hash_bytes(hashes.data(), hashes.size() * sizeof hashes[0], head);
}

// A table can take the file's pages when it lies at the same place within a page as in the file.
bool can_map(const StateTable& t, std::uint64_t offset) {
  return t.bytes != 0 && reinterpret_cast<std::uintptr_t>(t.data) % kStatePage == offset % kStatePage;
}

// Maps the file's pages of a table over it, copy-on-write.
bool map_table(int fd, const StateTable& t, std::uint64_t offset) {
  const auto address = reinterpret_cast<std::uintptr_t>(t.data);
  const std::uintptr_t first = address - address % kStatePage;
  const std::uintptr_t end = (address + t.bytes + kStatePage - 1) & ~std::uintptr_t{kStatePage - 1};
  return mmap(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
              fd, static_cast<off_t>(offset - offset % kStatePage)) != MAP_FAILED;
}

}  // namespace

bool read_training_text(std::FILE* in, TrainingText& text) {
  text.bytes.resize(kTrainingLength);
  const std::size_t n = std::fread(text.bytes.data(), 1, text.bytes.size(), in);
  text.bytes.resize(n);
  return !std::ferror(in);
}

void code_training_text(Engine& engine, const TrainingText& text, ByteSink& out) {
  BitCoder coder(engine, out);
  coder.encode_byte(0);
  const std::size_t n = text.bytes.size();
  for (std::size_t i = 0; i < kTrainingLength; ++i) coder.encode_byte(i < n ? text.bytes[i] : -1);
  if (engine.core.state.level > 0) coder.flush();
}

WarmStateKey warm_state_key(int level, const TrainingText& text) {
  return {build_identity(), hash_bytes(text.bytes.data(), text.bytes.size(), text.bytes.size()), level};
}

std::string warm_state_name(int level) {
  return "warm_up_" + std::to_string(level) + ".state";
}

bool save_warm_state(Engine& engine, const WarmStateKey& key, const std::string& path, std::string& problem) {
  StateWriter w;
  engine.visit_state(w);

  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.identity = key.identity;
  header.training = key.training;
  header.level = static_cast<std::uint64_t>(key.level);
  header.stream_size = w.stream().size();
  const std::uint64_t start = tables_start(header.stream_size);
  header.file_size = start + w.tables_size();

  std::string partial = path + ".XXXXXX";
  const int fd = mkstemp(partial.data());
  if (fd < 0) {
    problem = partial + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, 0644) == 0 && ftruncate(fd, static_cast<off_t>(header.file_size)) == 0 &&
            pwrite_all(fd, w.stream().data(), w.stream().size(), sizeof header);
  std::vector<Piece> pieces;
  for (const StateTable& t : w.tables()) {
    ok = ok && write_table(fd, t, start + t.offset);
    const std::vector<Piece> more = pieces_of(t, static_cast<const unsigned char*>(t.data), false, false);
    pieces.insert(pieces.end(), more.begin(), more.end());
  }
  header.checksum = load_pieces(pieces, head_checksum(header, w.stream()));
  ok = ok && pwrite_all(fd, &header, sizeof header, 0);
  if (!ok) problem = partial + ": " + std::strerror(errno);
  if (close(fd) != 0 && ok) {
    problem = partial + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
    problem = path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  return ok;
}

Restore restore_warm_state(Engine& engine, const WarmStateKey& key, int fd, TableLoad load) {
  struct stat st;
  Header header;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !pread_all(fd, &header, sizeof header, 0) ||
      std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.identity != key.identity ||
      header.training != key.training || header.level != static_cast<std::uint64_t>(key.level)) {
    return Restore::absent;
  }
  if (header.file_size != static_cast<std::uint64_t>(st.st_size) ||
      header.stream_size > header.file_size - sizeof header) {
    return Restore::damaged;
  }
  std::vector<unsigned char> stream(header.stream_size);
  const std::uint64_t start = tables_start(header.stream_size);
  if (!pread_all(fd, stream.data(), stream.size(), sizeof header) || start > header.file_size)
    return Restore::damaged;

  StateReader r(stream.data(), stream.size(), header.file_size - start);
  engine.predictor.build_tables();
  engine.visit_state(r);
  if (!r.ok() || !r.at_end()) return Restore::damaged;
  // A read-only view of the whole file, to check it and copy from without touching mapped tables.
  void* view = mmap(nullptr, header.file_size, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return Restore::damaged;
  std::vector<Piece> pieces;
  bool ok = true;
  for (const StateTable& t : r.tables()) {
    const bool mapped = load == TableLoad::map && can_map(t, start + t.offset);
    if (mapped && !map_table(fd, t, start + t.offset)) ok = false;
    const std::vector<Piece> more =
        pieces_of(t, static_cast<const unsigned char*>(view) + start + t.offset, !mapped, true);
    pieces.insert(pieces.end(), more.begin(), more.end());
  }
  const bool intact = ok && load_pieces(pieces, head_checksum(header, stream)) == header.checksum;
  munmap(view, header.file_size);
  return intact ? Restore::restored : Restore::damaged;
}

}  // namespace zarvo
