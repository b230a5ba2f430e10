// The public API over the program's jobs: each call builds the command a run would parse, runs the job
// with the caller's reporter and sinks in place of the standard streams, and turns the run's errors into
// zarvo::Error.
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "app/file_access.hpp"
#include "app/lister.hpp"
#include "app/packer.hpp"
#include "app/pending_file.hpp"
#include "app/run.hpp"
#include "app/unpacker.hpp"
#include "archive/archive_reader.hpp"
#include "archive/record.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"
#include "zarvo/archive.hpp"
#include "zarvo/version.hpp"

namespace zarvo {

// Both pairs must agree: run_pack holds a caller's block size to the first pair, while
// check_block_index calls an archive damaged when its block size lies outside the second. If they
// drifted apart, a size accepted here could make an archive that is refused on reading.
static_assert(kSmallestBlock == kMinBlockSize && kLargestBlock == kMaxBlockSize);
// A feature added to the format raises the format's version (include/zarvo/version.hpp.in) with it.
static_assert(kKnownFeatures ==
                  (kFeatureRecreatedDeflate | kFeatureJpegBlocks | kFeaturePngBlocks | kFeatureJpegPieces) &&
              kArchiveFormatVersion == 5);

namespace {

// Runs a job, its errors as zarvo::Error; the caller's own exceptions pass as they were thrown.
template <typename Job>
auto translated(Job&& job) -> decltype(job()) {
  // Handlers are tried from top to bottom, so FatalError stays below the narrower errors: placed
  // first, it would take those that derive from it and report them as failed.
  try {
    return job();
  } catch (const DamagedArchive& e) {
    throw Error(ErrorCode::damaged_archive, e.what());
  } catch (const OutOfMemory& e) {
    throw Error(ErrorCode::out_of_memory, e.what());
  } catch (const FatalError& e) {
    throw Error(ErrorCode::failed, e.what());
  } catch (const std::bad_alloc&) {
    // An allocation failure in the standard library gets the same wording as the program's own
    // OutOfMemory, so the caller sees one message for both.
    throw Error(ErrorCode::out_of_memory, OutOfMemory().what());
  }
}

// Throws zarvo::Error directly, so its callers check their arguments outside translated and before
// a Run exists.
[[noreturn]] void refuse(const std::string& message) {
  throw Error(ErrorCode::invalid_argument, message);
}

// The run's text to the caller's reporter, its progress to the caller's callback.
class ReporterText final : public TextSink {
 public:
  explicit ReporterText(const JobOptions& options) : options_(options) {}
  void lines(const std::string& text) override {
    if (options_.reporter != nullptr) options_.reporter->text(text);
  }
  void notes(const std::string& text) override {
    if (options_.reporter != nullptr) options_.reporter->note(text);
  }
  // The callback is called without a test for an empty one. This counts on settings_of, which sets
  // the run's progress flag only when the caller gave a callback.
  void progress(std::int64_t done, std::int64_t total, bool wiped, const std::string& text) override {
    options_.progress(ProgressEvent{done, total, wiped, text});
  }

 private:
  // A reference, not a copy: the options have to outlive the run. Each job keeps this sink on its
  // own stack, and its caller's options live as long as the call.
  const JobOptions& options_;
};

// What a job's run takes from the options common to all jobs.
Options command_of(const JobOptions& options, RunKind kind) {
  if (options.workers < 0 || options.workers > kMaxWorkers)
    refuse("workers must be 0 to " + std::to_string(kMaxWorkers));
  if (options.memory_budget < 0) refuse("the memory budget must not be negative");
  if (options.quiet && options.verbose) refuse("quiet and verbose exclude each other");
  // Fields not set here keep their defaults from Options; run_pack and unpack_command fill in
  // those of their own jobs.
  Options command;
  command.kind = kind;
  command.threads = options.workers;
  command.memory = options.memory_budget;
  command.quiet = options.quiet;
  command.verbose = options.verbose;
  return command;
}

RunSettings settings_of(const JobOptions& options, TextSink& text) {
  RunSettings settings;
  settings.cold_models = options.fresh_models;
  settings.data_directory = options.data_directory;
  // The settings keep only the address, so the text sink is declared ahead of the Run that uses it
  // and outlives it.
  settings.text = &text;
  settings.progress = static_cast<bool>(options.progress);
  return settings;
}

// The caller's archive sink behind the writer's byte sink.
class CallerTarget final : public ArchiveTarget, private ByteSink {
 public:
  explicit CallerTarget(Sink& sink) : sink_(sink) {
    // These pointers frame the 65536-byte buffer: what lies between begin_ and next_ is waiting to
    // go to the caller's sink.
    begin_ = next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
  }
  void start() override { sink_.start(); }
  ByteSink& sink() override { return *this; }
  void finish() override {
    // The rest of the buffer goes out first; otherwise the caller's sink would be told to finish
    // while up to 64 KiB of the archive was still held here.
    drain();
    sink_.finish();
  }
  void overwrite(std::int64_t, const std::uint8_t*, int) override {
    ZARVO_CHECK(false);  // the archive writer writes once, in order
  }

 private:
  void drain() override {
    const auto n = static_cast<std::size_t>(next_ - begin_);
    drained_ += static_cast<std::int64_t>(n);
    // Reset before the write, so if the caller's sink throws, a later drain does not send the same
    // bytes twice.
    next_ = begin_;
    // With nothing buffered the sink is not called, so it never gets a write of zero bytes.
    if (n != 0) sink_.write(begin_, n);
  }
  Sink& sink_;
  std::uint8_t buffer_[1 << 16];
};

// Serves both pack overloads: target is null when name is the path of the archive, and wraps the
// caller's sink when name only serves to show it.
JobResult run_pack(const std::vector<std::string>& paths, const std::vector<SourceEntry>& sources,
                   const std::string& name, ArchiveTarget* target, const PackOptions& options) {
  Options command = command_of(options, RunKind::pack);
  if (options.level < 0 || options.level > 9) refuse("the level must be 0 to 9");
  // A block size of 0 passes this check and the next and goes into the command as it is; for the
  // plain and solid forms it is the only value accepted.
  if (options.block_size != 0 && (options.block_size < kSmallestBlock || options.block_size > kLargestBlock))
    refuse("the block size must be 4K to 1G");
  if (options.block_size != 0 && options.form != Form::blocks) refuse("one stream takes no block size");
  if (name.empty()) refuse("empty archive name");
  // The command holds the level as its digit, so 7 becomes '7'. The range check above keeps it to
  // one character: 10 would give ':'.
  command.level = static_cast<char>('0' + options.level);
  command.plain = options.form == Form::plain;
  command.solid = options.form == Form::solid;
  command.block_size = options.block_size;
  command.recreate = options.recreate;
  command.archive = name;
  command.names = paths;
  std::vector<GivenEntry> given;
  for (const SourceEntry& s : sources) {
    if (s.source == nullptr || s.name.empty()) refuse("a source entry needs a name and a source");
    // The reader function holds its own copy of the source pointer, not a reference to the loop's
    // entry.
    given.push_back({s.name,
                     [source = s.source](std::uint8_t* to, std::size_t n) { return source->read(to, n); },
                     s.described_as.empty() ? shown(s.name) : s.described_as});
  }
  ReporterText text(options);
  return translated([&] {
    Run run(command, settings_of(options, text));
    const ArchiveForm form = command.plain   ? ArchiveForm::plain
                             : command.solid ? ArchiveForm::one_stream
                                             : ArchiveForm::blocks;
    Packer(run, name, form, target).pack(paths, std::move(given));
    // Failures that the run recorded without throwing come back in the result; only those that end
    // the job become an Error.
    return JobResult{run.has_failed()};
  });
}

EntryInfo info_of(const ArchiveReader& reader, std::size_t i) {
  const Entry& e = reader.entries[i];
  // The two block numbers start out empty and stay so for the forms without blocks.
  EntryInfo info{e.name, e.size, type_shown(e.type, e.recreated), std::nullopt, std::nullopt};
  // Read as it comes, the blocks are known only when they pass.
  if (reader.block_form() && !reader.reads_as_it_goes()) {
    info.first_block = reader.index.first_block(i);
    info.last_block = reader.index.last_block(i);
  }
  return info;
}

}  // namespace

std::size_t BufferSource::read(std::uint8_t* data, std::size_t size) {
  // Returns less than asked near the end and 0 once there: 10 bytes read in fours give 4, 4, 2, 0.
  // at_ never passes the size, so the subtraction cannot wrap.
  const std::size_t n = std::min(size, bytes_.size() - at_);
  // The data pointer of an empty vector may be null, which memcpy does not allow even for a length
  // of 0.
  if (n > 0) std::memcpy(data, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::string shown_name(std::string_view name) {
  return shown(name);
}

std::optional<std::int64_t> parse_size(const std::string& text) {
  // The C string selects the other overload; passing text itself would call this function again
  // without end.
  return zarvo::parse_size(text.c_str());
}

void install_signal_cleanup() {
  // Signal handlers belong to the whole process, so this is a call of its own and the pack and
  // extract functions here do not make it.
  remove_pending_files_on_signals();
}

JobResult pack(const std::vector<std::string>& paths, const std::vector<SourceEntry>& sources,
               const std::string& path, const PackOptions& options) {
  return run_pack(paths, sources, path, nullptr, options);
}

JobResult pack(const std::vector<std::string>& paths, const std::vector<SourceEntry>& sources, Sink& sink,
               const std::string& shown_as, const PackOptions& options) {
  CallerTarget target(sink);
  return run_pack(paths, sources, shown_as, &target, options);
}

struct Archive::State {
  std::string name;
  std::optional<ArchiveFile> file;
  std::string bytes;
  std::optional<BufferInput> buffer;
  // Each open fills either file or buffer; with neither set, this would dereference an empty
  // optional.
  const ArchiveInput& input() const { return file ? file->input() : *buffer; }
  // A pipe is read front to back: a listing walks the block heads, the other jobs decode as they read.
  ArchiveReader reader(bool listing) const {
    ArchiveReader r(input(), name);
    r.pipe = file && file->sequential();
    // A pipe sets both flags for extraction or testing, but only pipe for a listing. A regular
    // file or a buffer sets neither.
    r.sequential = r.pipe && !listing;
    return r;
  }
};

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
// Defined here, where State is complete, because unique_ptr needs the full type to delete it. A
// moved-from Archive holds no state and can only be destroyed or assigned to.
Archive::~Archive() = default;

Archive Archive::open(const std::string& path) {
  if (path.empty()) refuse("empty archive name");
  return translated([&] {
    auto state = std::make_unique<State>();
    state->name = path;
    std::optional<ArchiveFile> file = ArchiveFile::open(path);
    // An open without a value means that the file does not exist. The code is given here because
    // no handler in translated yields not_found.
    if (!file) throw Error(ErrorCode::not_found, open_failure(shown(path), ENOENT));
    state->file.emplace(std::move(*file));
    return Archive(std::move(state));
  });
}

Archive Archive::open(std::vector<std::uint8_t> bytes, const std::string& shown_as) {
  auto state = std::make_unique<State>();
  state->name = shown_as;
  state->bytes.assign(bytes.begin(), bytes.end());
  // Built only once bytes holds its final content. Moving the Archive later hands over just the
  // pointer, so State and its members keep their addresses.
  state->buffer.emplace(state->bytes);
  return Archive(std::move(state));
}

Archive Archive::open_standard_input() {
  return translated([&] {
    auto state = std::make_unique<State>();
    state->name = "standard input";
    state->file.emplace(ArchiveFile::from_standard_input());
    return Archive(std::move(state));
  });
}

std::vector<EntryInfo> Archive::entries() {
  return translated([&] {
    ArchiveReader reader = state_->reader(true);
    // The list has to be read before the data is checked, and both come before info_of, which uses
    // the entries and the block index. Damage found by either throws, so the caller gets no
    // partial list.
    reader.read_list();
    reader.check_data();
    std::vector<EntryInfo> found;
    for (std::size_t i = 0; i < reader.entries.size(); ++i) found.push_back(info_of(reader, i));
    return found;
  });
}

JobResult Archive::list(const JobOptions& options) {
  const Options command = command_of(options, RunKind::list);
  ReporterText text(options);
  return translated([&] {
    Run run(command, settings_of(options, text));
    ArchiveReader reader = state_->reader(true);
    list_archive(run, reader);
    return JobResult{run.has_failed()};
  });
}

namespace {

Options unpack_command(const ExtractOptions& options, RunKind kind) {
  Options command = command_of(options, kind);
  if (!options.selection.empty() && !options.not_packed.empty())
    refuse("a selection and names not packed exclude each other");
  command.selected = !options.selection.empty();
  // names has two meanings, told apart by selected: a selection {"a"} gives true and {"a"}, while
  // not_packed {"b"} gives false and {"b"}. With both empty, selected is false and names is empty.
  command.names = command.selected ? options.selection : options.not_packed;
  command.directory = options.directory;
  return command;
}

// The caller's sinks as the run's entry output.
class CallerEntries final : public EntryOutput {
 public:
  CallerEntries(EntrySinks& sinks, const ArchiveReader& reader) : sinks_(sinks), reader_(reader) {}
  // Must come before the first write, as sink_ is null until then. Only the address is kept, so
  // the caller's sink has to live until the next entry begins.
  void begin(std::size_t index) override { sink_ = &sinks_.sink_for(info_of(reader_, index)); }
  void write(const std::uint8_t* bytes, std::size_t n) override { sink_->write(bytes, n); }

 private:
  EntrySinks& sinks_;
  const ArchiveReader& reader_;
  Sink* sink_ = nullptr;
};

}  // namespace

namespace {

// Extracting (and comparing) into files, or testing. State is the archive's, private to it.
template <typename State>
JobResult unpack_files(const State& state, const ExtractOptions& options, RunKind kind) {
  const Options command = unpack_command(options, kind);
  ReporterText text(options);
  return translated([&] {
    Run run(command, settings_of(options, text));
    if (!command.directory.empty()) run.enter_base_directory();
    ArchiveReader reader = state.reader(false);
    Unpacker(run, reader).unpack();
    // Reached only when unpacking did not throw; an archive held in memory has no file to drain.
    if (state.file) state.file->drain();
    return JobResult{run.has_failed()};
  });
}

}  // namespace

JobResult Archive::extract(const ExtractOptions& options) {
  // The kind pack also stands for extraction, as in Archiver::run, where a pack command extracts
  // if the archive exists.
  return unpack_files(*state_, options, RunKind::pack);
}

JobResult Archive::test(const ExtractOptions& options) {
  return unpack_files(*state_, options, RunKind::test);
}

JobResult Archive::extract_to(EntrySinks& sinks, const ExtractOptions& options) {
  Options command = unpack_command(options, RunKind::pack);
  // Entries go to the caller's sinks, so a directory in the options is dropped and, unlike in
  // unpack_files, none is entered.
  command.directory.clear();
  ReporterText text(options);
  return translated([&] {
    ArchiveReader reader = state_->reader(false);
    // The order of these locals matters: entries refers to reader and settings points to entries,
    // so run, declared last, is destroyed before what it uses.
    CallerEntries entries(sinks, reader);
    RunSettings settings = settings_of(options, text);
    settings.entry_output = &entries;
    Run run(command, settings);
    Unpacker(run, reader).unpack();
    if (state_->file) state_->file->drain();
    return JobResult{run.has_failed()};
  });
}

}  // namespace zarvo
