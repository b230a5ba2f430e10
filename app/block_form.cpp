// The block form of an archive: the entry stream cut into blocks, each coded by an engine of its own
// started from the warm state, on as many workers as the memory budget allows. A run that makes one
// block writes exactly the one-stream default form.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "app/archiver.hpp"
#include "app/block_layout.hpp"
#include "app/shown_name.hpp"
#include "app/worker_pool.hpp"
#include "base/errors.hpp"
#include "coding/block_coder.hpp"
#include "coding/engine_template.hpp"

namespace zarvo {

namespace {

std::int64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::int64_t>(pages) * page : std::int64_t{4} << 30;
}

int usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Cuts what is put into blocks of at most the block size, between entries where it can: an entry that
// does not fit in what is left of a block starts the next one, and only an entry larger than a block is
// cut inside.
class BlockCutter final : public ByteSink {
 public:
  using Cut = std::function<void(std::vector<std::uint8_t>&& raw, std::vector<std::int64_t>&& ends)>;
  BlockCutter(std::int64_t block_size, Cut cut) : block_size_(block_size), cut_(std::move(cut)) { open(); }

  void begin_entry(std::int64_t expected) {
    if (fill() > 0 && fill() + expected > block_size_ && expected <= block_size_) cut();
    entry_start_ = size();
  }
  // The entry's length in the entry stream.
  std::int64_t end_entry() {
    ends_.push_back(fill());
    return size() - entry_start_;
  }
  void finish() {
    if (fill() > 0) cut();
  }
  void overwrite(std::int64_t, const std::uint8_t*, int) override {
    throw FatalError("internal error: a block cannot be rewritten");
  }

 protected:
  void drain() override {
    if (fill() < block_size_) return grow();
    cut();
  }

 private:
  std::int64_t fill() const { return next_ - begin_; }
  // A block's buffer grows with what is put, so that a small input takes little of a large block size.
  void open() {
    raw_.assign(static_cast<std::size_t>(std::min<std::int64_t>(block_size_, 1 << 16)), 0);
    begin_ = next_ = raw_.data();
    end_ = begin_ + raw_.size();
  }
  void grow() {
    const std::int64_t n = fill();
    raw_.resize(static_cast<std::size_t>(std::min<std::int64_t>(2 * n, block_size_)));
    begin_ = raw_.data();
    next_ = begin_ + n;
    end_ = begin_ + raw_.size();
  }
  void cut() {
    const std::int64_t n = fill();
    raw_.resize(static_cast<std::size_t>(n));
    drained_ += n;
    cut_(std::move(raw_), std::move(ends_));
    raw_ = {};
    ends_ = {};
    open();
  }

  std::int64_t block_size_;
  Cut cut_;
  std::vector<std::uint8_t> raw_;
  std::vector<std::int64_t> ends_;  // where entries end within the open block
  std::int64_t entry_start_ = 0;
};

struct PackedBlock {
  std::vector<std::uint8_t> raw;
  std::vector<std::int64_t> ends;
  std::string coded;
  std::vector<std::int64_t> coded_at;
  std::uint64_t raw_length = 0;
  std::size_t ticket = 0;
};

// Reads a block's coded bytes into coded; false when they cannot be read whole or fail the block's check
// value.
bool read_block(int fd, std::int64_t offset, const BlockRecord& record, std::vector<std::uint8_t>& coded) {
  coded.resize(static_cast<std::size_t>(record.coded_length));
  std::size_t got = 0;
  while (got < coded.size()) {
    const ssize_t n = ::pread(fd, coded.data() + got, coded.size() - got, offset + static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return fingerprint(coded.data(), coded.size()) == record.hash;
}

struct DecodedBlock {
  bool intact = false;
  std::vector<std::uint8_t> raw;
};

// Decodes the blocks a run needs on the workers, a few ahead of the one being read; each is checked
// against its check value first, and a damaged one is only marked so.
class BlockFetcher {
 public:
  BlockFetcher(WorkerPool& pool, const EngineTemplate& warm, int fd, const std::vector<BlockRecord>& blocks,
               const std::vector<std::int64_t>& offsets, std::vector<std::size_t> needed, std::size_t ahead)
      : pool_(pool),
        warm_(warm),
        fd_(fd),
        blocks_(blocks),
        offsets_(offsets),
        needed_(std::move(needed)),
        ahead_(ahead),
        decoded_(blocks.size()),
        tickets_(blocks.size()) {}
  // The workers must be done with the blocks before they go.
  ~BlockFetcher() {
    for (std::size_t k = released_; k < submitted_; ++k) {
      try {
        pool_.wait(tickets_[needed_[k]]);
      } catch (...) {
      }
    }
  }
  BlockFetcher(const BlockFetcher&) = delete;
  BlockFetcher& operator=(const BlockFetcher&) = delete;

  // Block b, which must be needed; blocks are asked for in ascending order.
  const DecodedBlock& get(std::size_t b) {
    while (submitted_ < needed_.size() && (needed_[submitted_] <= b || submitted_ < released_ + ahead_))
      submit();
    if (!decoded_[b]) throw FatalError("internal error: block " + std::to_string(b) + " was not asked for");
    pool_.wait(tickets_[b]);
    return *decoded_[b];
  }
  // The blocks before b are of no more use.
  void release_before(std::size_t b) {
    while (released_ < submitted_ && needed_[released_] < b) {
      pool_.wait(tickets_[needed_[released_]]);
      decoded_[needed_[released_++]].reset();
    }
  }

 private:
  void submit() {
    const std::size_t b = needed_[submitted_++];
    decoded_[b] = std::make_unique<DecodedBlock>();
    DecodedBlock* out = decoded_[b].get();
    const BlockRecord record = blocks_[b];
    const std::int64_t offset = offsets_[b];
    tickets_[b] = pool_.submit([this, out, record, offset](Engine& engine) {
      // A block that cannot be held costs only its own entries.
      try {
        std::vector<std::uint8_t> coded;
        // Checked again: the file may have changed since the run checked it.
        if (!read_block(fd_, offset, record, coded)) return;
        out->intact = decode_block(warm_, engine, coded.data(), coded.size(),
                                   static_cast<std::size_t>(record.raw_length), out->raw);
      } catch (const std::bad_alloc&) {
        out->intact = false;
      }
      if (!out->intact) out->raw = {};
    });
  }

  WorkerPool& pool_;
  const EngineTemplate& warm_;
  int fd_;
  const std::vector<BlockRecord>& blocks_;
  const std::vector<std::int64_t>& offsets_;  // of each block in the archive
  std::vector<std::size_t> needed_;           // ascending
  std::size_t ahead_;
  std::size_t submitted_ = 0;  // of needed_
  std::size_t released_ = 0;   // of needed_
  std::vector<std::unique_ptr<DecodedBlock>> decoded_;
  std::vector<std::size_t> tickets_;
};

// One entry's bytes of the entry stream, from the decoded blocks that hold them.
class BlockEntrySource final : public ByteSource {
 public:
  BlockEntrySource(BlockFetcher& fetcher, const std::vector<std::uint64_t>& starts)
      : fetcher_(fetcher), starts_(starts) {}
  void start(std::uint64_t offset, std::uint64_t length) {
    at_ = offset;
    stop_ = offset + length;
    next_ = end_ = nullptr;
    given_ = 0;
  }
  bool used_up() const override { return at_ >= stop_ && next_ == end_; }

 protected:
  int refill() override {
    if (at_ >= stop_) return -1;
    const auto b =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at_) - starts_.begin() - 1);
    // An entry larger than the window of blocks ahead moves it on as it is read, so that its blocks
    // decode side by side and only a few are held at once.
    fetcher_.release_before(b);
    const DecodedBlock& block = fetcher_.get(b);
    if (!block.intact) return -1;  // it passed its check value but did not decode: the entry is cut
    const std::uint64_t n = std::min(starts_[b + 1], stop_) - at_;
    next_ = block.raw.data() + (at_ - starts_[b]);
    end_ = next_ + n;
    given_ += static_cast<std::int64_t>(n);
    at_ += n;
    return *next_++;
  }

 private:
  BlockFetcher& fetcher_;
  const std::vector<std::uint64_t>& starts_;  // of each block in the entry stream, and the stream's end
  std::uint64_t at_ = 0;
  std::uint64_t stop_ = 0;
};

}  // namespace

std::int64_t default_block_size(int level) {
  constexpr std::int64_t kMB = 1 << 20;
  switch (level) {
    case 0:
      return 16 * kMB;
    case 1:
    case 2:
    case 3:
    case 4:
      // Measured on a 13 MB tree of sources, headers, programs and documents: at level 4, 1 MB blocks
      // made the archive 5.2% larger than one stream, 1.5 MB ones 2.2%, 2 MB ones 1.1%, in 25, 35 and
      // 46 s on 15 cores; at level 1, 1.5 MB blocks were 1.7% larger and 1 MB ones 3.3%.
      return 3 * kMB / 2;
    case 5:
    case 6:
      return 2 * kMB;
    default:
      return 4 * kMB;
  }
}

int Archiver::worker_count(int level, std::int64_t block_size) {
  int threads = command_.threads;
  if (threads == 0) {
    if (const char* env = std::getenv("ZARVO_THREADS"); env != nullptr && *env != '\0') {
      char* end = nullptr;
      const long n = std::strtol(env, &end, 10);
      if (*end != '\0' || n < 1 || n > 256)
        throw FatalError("Bad ZARVO_THREADS=" + shown(env) + " (use 1 to 256)");
      threads = static_cast<int>(n);
    }
  }
  if (threads == 0) threads = usable_cpus();
  std::int64_t budget = command_.memory;
  if (budget == 0) {
    if (const char* env = std::getenv("ZARVO_MEMORY"); env != nullptr && *env != '\0') {
      const std::optional<std::int64_t> size = parse_size(env);
      if (!size || *size == 0) throw FatalError("Bad ZARVO_MEMORY=" + shown(env));
      budget = *size;
    }
  }
  if (budget == 0) budget = physical_memory() / 2;
  // The warm state stays beside the workers' engines, which are as large.
  if (level > 0) engine_->predictor.build_tables();
  const std::int64_t engine = std::max<std::int64_t>(engine_->core.tally.current, 1);
  // Each worker holds a block as it is and coded, and two more wait to be written or read.
  const std::int64_t blocks = 2 * block_size;
  const std::int64_t fit = (budget - engine - blocks) / (engine + blocks);
  if (fit < 1) {
    // A budget under 1 MB would read as none.
    const std::string budget_text =
        budget >= (1 << 20) ? std::to_string(budget >> 20) + " MB" : std::to_string(budget) + " byte";
    throw FatalError(shown(archive_name_) + ": level " + std::to_string(level) + " needs " +
                     std::to_string((2 * engine + 2 * blocks) >> 20) +
                     " MB (the warm state, one engine and the blocks held), more than the " + budget_text +
                     " memory budget (--memory, ZARVO_MEMORY)");
  }
  return static_cast<int>(std::min<std::int64_t>(threads, fit));
}

void Archiver::pack_blocks(const std::vector<Member>& members, int workers) {
  const int level = engine_->core.state.level;
  const std::int64_t block_size = command_.block_size > 0 ? command_.block_size : default_block_size(level);
  std::FILE* archive = archive_.get();
  const std::int64_t data_start = tell(archive, archive_name_);
  const EngineTemplate warm(*engine_);
  std::deque<std::unique_ptr<PackedBlock>> waiting;  // outlives the workers, which fill its blocks
  WorkerPool pool(workers, level);
  const std::size_t max_waiting = static_cast<std::size_t>(std::max(pool.threads(), 1)) + 2;

  std::vector<BlockRecord> blocks;
  int reporting = 0;  // the entry whose coded size is being summed
  std::int64_t entry_coded = 0;
  // The progress line follows the blocks coded, not the reading of the files: an entry counts as its
  // blocks are done, its listed size in all.
  std::int64_t entry_shown = 0;
  const auto show_coded = [&](std::int64_t raw, bool ends) {
    const std::int64_t listed = members[static_cast<std::size_t>(reporting)].listed.size;
    const std::int64_t n = ends ? listed - entry_shown : std::min(raw, listed - entry_shown);
    progress_.add_done(n);
    entry_shown = ends ? 0 : entry_shown + n;
  };
  const auto write_first = [&] {
    PackedBlock& b = *waiting.front();
    pool.wait(b.ticket);
    progress_.clear();  // the entries' lines go out below
    if (std::fwrite(b.coded.data(), 1, b.coded.size(), archive) != b.coded.size())
      throw FatalError(open_failure(shown(archive_name_), errno));
    blocks.push_back({b.raw_length, b.coded.size(), fingerprint(b.coded.data(), b.coded.size())});
    std::int64_t at = 0;
    for (std::size_t k = 0; k < b.ends.size(); ++k) {
      show_coded(0, true);
      entry_coded += b.coded_at[k] - at;
      at = b.coded_at[k];
      reporter_.end_entry(reporting++, entry_report(entry_coded));
      entry_coded = 0;
    }
    // What is left is the rest of an entry that goes on in the next block, or the block's final byte.
    if (b.ends.empty() || b.ends.back() != static_cast<std::int64_t>(b.raw_length)) {
      entry_coded += static_cast<std::int64_t>(b.coded.size()) - at;
      if (static_cast<std::size_t>(reporting) < members.size())
        show_coded(static_cast<std::int64_t>(b.raw_length) - (b.ends.empty() ? 0 : b.ends.back()), false);
    }
    waiting.pop_front();
    progress_.step(0, 1);
  };
  BlockCutter cutter(block_size, [&](std::vector<std::uint8_t>&& raw, std::vector<std::int64_t>&& ends) {
    auto block = std::make_unique<PackedBlock>();
    block->raw = std::move(raw);
    block->ends = std::move(ends);
    block->raw_length = block->raw.size();
    PackedBlock* b = block.get();
    b->ticket = pool.submit([&warm, b](Engine& engine) {
      encode_block(warm, engine, b->raw.data(), b->raw.size(), b->ends, b->coded, b->coded_at);
      b->raw = {};
    });
    waiting.push_back(std::move(block));
    while (waiting.size() > max_waiting) write_first();
  });

  std::vector<std::uint64_t> stream_lengths;
  for (const Member& m : members) {
    total_ += m.listed.size;
    reporter_.begin_entry();
    progress_.clear();
    reporter_.print("%" PRId64 "\t%s: ", m.listed.size, shown(m.stored).c_str());
    cutter.begin_entry(m.listed.size + 1);
    const bool changed = create_entry(m, cutter);
    stream_lengths.push_back(static_cast<std::uint64_t>(cutter.end_entry()));
    progress_.clear();
    if (changed) report_changed(m);
    progress_.end_entry();
    while (!waiting.empty() && pool.done(waiting.front()->ticket)) write_first();
  }
  cutter.finish();
  while (!waiting.empty()) write_first();
  progress_.clear();
  engines_peak_ = pool.peak_memory();

  if (blocks.size() == 1 && total_ <= kMaxTotal) {
    // The one-stream default form, byte for byte.
    write_integrity_record();
  } else {
    if (std::fflush(archive) != 0) throw FatalError(open_failure(shown(archive_name_), errno));
    const std::string header = block_header(level);
    if (::pwrite(fileno(archive), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
      throw FatalError(open_failure(shown(archive_name_), errno));
    const std::optional<std::uint64_t> head = prefix_fingerprint(fileno(archive), data_start);
    if (!head) throw FatalError(open_failure(shown(archive_name_), errno));
    Trailer t = run_record(*head);
    t.block_form = true;
    t.block_size = static_cast<std::uint64_t>(block_size);
    t.blocks = std::move(blocks);
    t.stream_lengths = std::move(stream_lengths);
    t.types.assign(types_.begin(), types_.end());
    const std::string bytes = encode_trailer(t);
    std::fwrite(bytes.data(), 1, bytes.size(), archive);  // close_output reports a failed write
  }
  commit_archive();
}

bool Archiver::selected(const std::string& name) {
  if (!command_.selected) return true;
  // Every name that matches is found, not only the first: -e a a, or a directory and a file below it.
  bool any = false;
  for (std::size_t i = 0; i < command_.names.size(); ++i) {
    std::string wanted = command_.names[i];
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (name == wanted || (name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0 &&
                           (name[wanted.size()] == '/' || wanted == "/"))) {
      name_found_[i] = true;
      any = true;
    }
  }
  return any;
}

void Archiver::unpack_blocks(int workers) {
  const ArchiveReader& archive = reader_;
  const Trailer& t = *archive.record;
  const std::vector<ListEntry>& entries = archive.entries;
  const std::size_t count = t.blocks.size();
  const std::vector<std::uint64_t>& starts = archive.block_starts;
  const std::vector<std::uint64_t>& entry_starts = archive.entry_starts;
  const auto first_block = [&](std::uint64_t offset) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() -
                                    1);
  };

  name_found_.assign(command_.names.size(), false);
  std::vector<bool> wanted(entries.size());
  std::vector<std::size_t> needed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    wanted[i] = selected(entries[i].name);
    if (!wanted[i]) continue;
    for (std::size_t b = first_block(entry_starts[i]); b < count && starts[b] < entry_starts[i + 1]; ++b) {
      if (needed.empty() || needed.back() < b) needed.push_back(b);
    }
  }

  // Every needed block against its check value first, reading only its coded bytes: whether an entry
  // is lost must be known before its file is begun.
  std::vector<bool> checked(count, false);
  std::vector<std::uint8_t> coded;
  std::int64_t coded_read = 0;  // what -e decodes of the archive, for the summary
  for (const std::size_t b : needed) {
    checked[b] = read_block(fileno(archive.file.get()), archive.block_offsets[b], t.blocks[b], coded);
    coded_read += static_cast<std::int64_t>(t.blocks[b].coded_length);
  }
  const EngineTemplate warm(*engine_);
  WorkerPool pool(workers, engine_->core.state.level);
  BlockFetcher fetcher(pool, warm, fileno(archive.file.get()), t.blocks, archive.block_offsets,
                       std::move(needed), static_cast<std::size_t>(std::max(pool.threads(), 1)) + 2);
  BlockEntrySource source(fetcher, starts);
  entry_stream_ = &source;
  total_ = 0;
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) listed += wanted[i] ? entries[i].size : 0;
  progress_.start_run(listed);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!wanted[i]) continue;
    const ListEntry& entry = entries[i];
    std::printf("%" PRId64 "\t%s: ", entry.size, shown(entry.name).c_str());
    const std::size_t first = first_block(entry_starts[i]);
    fetcher.release_before(first);
    bool intact = true;
    for (std::size_t b = first; b < count && starts[b] < entry_starts[i + 1]; ++b)
      intact = intact && checked[b];
    if (!intact) {
      std::printf("\n");
      report(shown(entry.name) + ": in a damaged block, not " +
             (command_.kind == RunKind::test ? "tested" : "extracted"));
      failed_ = true;
      continue;
    }
    // The summary counts what was decoded: an entry of a damaged block is not.
    total_ += entry.size;
    progress_.start_entry(entry.size);
    source.start(entry_starts[i], t.stream_lengths[i]);
    if (command_.kind == RunKind::test) {
      test_entry(i, &t.entries[i]);
    } else {
      extract_entry(i, &t.entries[i], i + 1 == entries.size());
    }
    progress_.end_entry();
  }
  engines_peak_ = pool.peak_memory();
  report_missing_names();
  print_summary(command_.selected ? coded_read : archive.size);
}

void Archiver::report_missing_names() {
  if (!command_.selected) return;
  for (std::size_t i = 0; i < name_found_.size(); ++i) {
    if (name_found_[i]) continue;
    std::fflush(stdout);
    report(shown(command_.names[i]) + ": not in the archive");
    failed_ = true;
  }
}

}  // namespace zarvo
