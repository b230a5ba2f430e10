#include "app/archiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <utility>

#include "app/content_kind.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/warm_up.hpp"
#include "app/word_filter.hpp"
#include "archive/layout.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

constexpr char kTrainingText[] = "./to_train_models.dic";
constexpr char kTrainingFile[] = "to_train_models.dic";

}  // namespace

Archiver::Archiver()
    : start_(std::chrono::steady_clock::now()),
      dictionary_directory_(dictionary_directory() + "./"),
      words_(dictionary_directory_) {}

void Archiver::classify(const std::string& name) {
  file_type_ = plain;
  std::string problem;
  if (FilePtr file{open_regular_file(name, problem)}) {
    if (options.plain) {
      const int first = getc_unlocked(file.get());
      file_type_ = first == 'M' && getc_unlocked(file.get()) == 'Z' ? executable : text;
    } else {
      file_type_ = type_by_content(file.get());
    }
    if (file_type_ == text) select_text_dictionaries();
  }
}

std::unique_ptr<FileFilter> Archiver::make_filter(ByteSource* entries) {
  std::unique_ptr<FileFilter> filter;
  if (file_type_ == text || file_type_ == binary_text) {
    // Packing carries the transform's state from entry to entry; each entry unpacked starts afresh.
    filter = make_word_filter(entries, words_, entries == nullptr ? &packing_state_ : nullptr, selection_);
  } else {
    filter = std::make_unique<IdentityFilter>(entries);
  }
  filter->progress = &progress_;
  filter->reporter = &reporter_;
  return filter;
}

int Archiver::type_by_content(std::FILE* file) const {
  std::vector<std::uint8_t> head(kContentSample);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  switch (content_kind(head)) {
    case ContentKind::pe:
      return executable;
    case ContentKind::executable:
      // Measured on ELF programs: at levels 1 to 3 the word transform still gives the smaller archive.
      return level_ >= 1 && level_ <= 3 ? text : executable;
    case ContentKind::compressed:
    case ContentKind::binary:
      return plain;
    case ContentKind::maybe_text:
      break;
  }
  return text;
}

void Archiver::select_text_dictionaries() {
  selection_ = select_for_text_file(words_, packing_state_);
}

void Archiver::warm_up_models(std::int64_t to_code) {
  FilePtr training{std::fopen(kTrainingText, "rb")};
  std::string training_name = kTrainingText;
  if (!training) {
    const int error = errno;
    // In the data directories, so that zarvo runs from any directory.
    training_name = find_data_file(kTrainingFile);
    if (!training_name.empty()) training.reset(std::fopen(training_name.c_str(), "rb"));
    if (!training) throw FatalError(open_failure(kTrainingText, error));
  }
  TrainingText text;
  if (!read_training_text(training.get(), text)) throw FatalError(open_failure(shown(training_name), errno));
  training_fingerprint_ = fingerprint(text.bytes.data(), text.bytes.size());
  training_name_ = training_name;

  const int level = engine_->core.state.level;
  if (level == 0) {
    NullSink dropped;  // the warm-up's coded output is of no use
    code_training_text(*engine_, text, dropped);
    return;
  }
  const WarmStateKey key = warm_state_key(level, text);
  if (restore_saved_state(key, to_code)) return;
  NullSink dropped;
  code_training_text(*engine_, text, dropped);
  // A cache that cannot be written only means training again next time.
  const std::string cache = level >= kFirstCachedLevel ? cache_directory() : "";
  std::string problem;
  if (!cache.empty() && make_directories(cache))
    save_warm_state(*engine_, key, cache + warm_state_name(level), problem);
}

void Archiver::note_training_text() {
  if (training_name_ != kTrainingText) return;
  const std::string installed = find_data_file(kTrainingFile);
  FilePtr file{installed.empty() ? nullptr : std::fopen(installed.c_str(), "rb")};
  TrainingText text;
  if (file && read_training_text(file.get(), text) &&
      fingerprint(text.bytes.data(), text.bytes.size()) == training_fingerprint_)
    return;
  report(std::string("Training text ") + kTrainingText +
         " is not the installed one: reading this archive will need it");
}

bool Archiver::restore_saved_state(const WarmStateKey& key, std::int64_t to_code) {
  // Installed with the program (levels 1-4 by default), then for the higher levels the cache.
  const std::string name = warm_state_name(key.level);
  const std::string cache = key.level >= kFirstCachedLevel ? cache_directory() : "";
  for (const std::string& path : {find_data_file(name), cache.empty() ? cache : cache + name}) {
    if (path.empty()) continue;
    // A missing or odd state file only means training as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Copied tables keep the large pages of fresh memory, which code faster (a mapped engine codes
    // about a third slower at level 8), but from level 7 on a copy costs from 0.7 to 3 seconds. A run
    // with little to code maps the file's pages copy-on-write instead and reads only those it touches.
    const bool little = to_code < std::int64_t{1} << (key.level + 11);
    const TableLoad load = key.level >= 7 && little ? TableLoad::map : TableLoad::copy;
    const Restore result = restore_warm_state(*engine_, key, fd, load);
    ::close(fd);
    if (result == Restore::restored) return true;
    if (result == Restore::damaged) start_engine(key.level);
  }
  return false;
}

void Archiver::start_engine(int level) {
  engine_.reset();  // its memory first, so that two engines never coexist
  engine_ = std::make_unique<Engine>(level);
}

int Archiver::run(int argc, char** argv) {
  const ParseResult parsed = parse_command_line(argc, argv);
  if (parsed.refusal) {
    std::fputs(parsed.refusal->c_str(), stderr);
    return kFailureStatus;
  }
  switch (parsed.options.kind) {
    case RunKind::usage:
      std::fputs(short_usage().c_str(), stdout);
      return 0;
    case RunKind::help:
      std::fputs(help_text().c_str(), stdout);
      return 0;
    case RunKind::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    default:
      break;
  }
  if (parsed.usage_on_stdout) {  // options and no archive name
    std::fputs(short_usage().c_str(), stdout);
    return kFailureStatus;
  }
  return run(parsed.options);
}

int Archiver::run(const Options& command) {
  command_ = command;
  options.plain = options.plain || command.plain;
  level_ = command.level - '0';
  remove_pending_files_on_signals();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  umask_ = mask;

  archive_name_ = command.archive;
  if (std::optional<ArchiveFile> file = ArchiveFile::open(archive_name_))
    archive_file_.emplace(std::move(*file));
  const bool exists = archive_file_.has_value();
  if (exists) reader_.emplace(archive_file_->input(), archive_name_);
  // -e and -C read an archive; packing the names after a mistyped one would be a surprise.
  if (!exists && command.selected)
    throw FatalError(open_failure(shown(archive_name_), ENOENT) + " (-e extracts from an archive)");
  if (!command.directory.empty()) {
    if (!exists)
      throw FatalError(open_failure(shown(archive_name_), ENOENT) + " (-C extracts from an archive)");
    base_directory_fd_.emplace(::open(command.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base_directory_fd_->get() < 0) throw FatalError(open_failure(shown(command.directory), errno));
    base_directory_ = base_directory_fd_->get();
  }
  if (exists) {
    if (command.kind == RunKind::list) return list_archive();
    mode_ = CoderMode::decoding;
    extract_archive();
  } else {
    if (command.kind == RunKind::list || command.kind == RunKind::test)
      throw FatalError(open_failure(shown(archive_name_), ENOENT));
    mode_ = CoderMode::encoding;
    create_archive();
  }
  return failed_ ? kFailureStatus : 0;
}

int Archiver::worker_count(int level) {
  const int threads = threads_wanted(command_);
  const std::int64_t budget = memory_budget(command_);
  // The warm state stays beside the workers' engines, which are as large.
  if (level > 0) engine_->predictor.build_tables();
  const std::int64_t engine = std::max<std::int64_t>(engine_->core.tally.current, 1);
  const std::int64_t fit = budget / engine - 1;
  if (fit < 1) {
    throw FatalError(shown(archive_name_) + ": level " + std::to_string(level) + " needs " +
                     std::to_string((2 * engine) >> 20) +
                     " MB (the warm state and one engine), more than the " + std::to_string(budget >> 20) +
                     " MB memory budget (--memory, ZARVO_MEMORY)");
  }
  return static_cast<int>(std::min<std::int64_t>(threads, fit));
}

void Archiver::print_summary(std::int64_t archive_position) {
  const std::int64_t a = archive_position;
  if (mode_ == CoderMode::encoding) {
    std::printf("%" PRId64 " -> %" PRId64, total_, a);
  } else {
    std::printf("%" PRId64 " -> %" PRId64, a, total_);
  }
  // The wall clock: with several workers the processor time is many times the time the run took.
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
          .count();
  if (a > 0 && total_ > 0 && elapsed > 0) {
    std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %" PRId64 " Kb\n",
                static_cast<double>(a) * 8 / static_cast<double>(total_),
                static_cast<double>(elapsed) * 0.001,
                static_cast<double>(total_) / static_cast<double>(elapsed),
                (engine_->core.tally.peak + engines_peak_) / 1024);
  }
}

}  // namespace zarvo
