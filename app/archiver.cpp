#include "app/archiver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <utility>

#include "app/file_operations.hpp"
#include "app/warm_up.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"

namespace zarvo {

namespace {

constexpr char kUsage[] =
    "zarvo archiver\n"
    "\n"
    "To compress:\n"
    "  zarvo -level archive files... (archive will be created)\n"
    "or (Windows):\n"
    "  dir/b | zarvo archive  (file names read from input)\n"
    "\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
    "level -%d is default\n"
    "\n"
    "To extract or compare:\n"
    "  zarvo archive  (extracts to stored names)\n"
    "\n"
    "To view contents: more < archive\n"
    "\n";

constexpr char kTrainingText[] = "./to_train_models.dic";
constexpr char kTrainingFile[] = "to_train_models.dic";
constexpr char kWarmUpOutput[] = "./tmp_tmp_tmp_tmp.dic";

[[noreturn]] void not_a_zarvo_file(const std::string& name) {
  throw FatalError(name + ": not a zarvo file");
}

}  // namespace

Archiver::Archiver() : start_(std::clock()) {}

std::unique_ptr<FileFilter> Archiver::make_filter(const std::string* name, BitCoder* coder) {
  if (name != nullptr) {
    file_type_ = plain;
    std::string problem;
    if (FilePtr file{open_regular_file(*name, problem)}) {
      const int first = getc_unlocked(file.get());
      if (first == 'M' && getc_unlocked(file.get()) == 'Z') {
        file_type_ = executable;
      } else {
        if (transform_.dictionary_index_empty()) {
          transform_.discover_dictionaries("temp_VLMX_dict*.dic", program_directory() + "./");
        }
        transform_.select_for_text_file();
        file_type_ = text;
      }
    }
  }
  if (coder == nullptr) return nullptr;
  if (file_type_ == text || file_type_ == binary_text) return make_word_filter(coder, transform_);
  return std::make_unique<IdentityFilter>(coder);
}

void Archiver::warm_up_models() {
  FilePtr training{std::fopen(kTrainingText, "rb")};
  std::string training_name = kTrainingText;
  if (!training) {
    const int error = errno;
    // Next to the program, so that zarvo runs from any directory.
    training_name = program_directory() + kTrainingFile;
    training.reset(std::fopen(training_name.c_str(), "rb"));
    if (!training) throw FatalError(open_failure(kTrainingText, error));
  }
  // Nothing reads the output; where it cannot be created (a read-only directory) it is discarded.
  FilePtr output{std::fopen(kWarmUpOutput, "wb")};
  if (!output) output.reset(std::fopen("/dev/null", "wb"));
  if (!output) throw FatalError(open_failure(kWarmUpOutput, errno));

  TrainingText text;
  if (!read_training_text(training.get(), text)) throw FatalError(open_failure(training_name, errno));

  const int level = engine_->core.state.level;
  if (level == 0) {
    code_training_text(*engine_, text, output.get());
    return;
  }
  const WarmStateKey key = warm_state_key(level, text);
  std::vector<std::uint8_t> scratch;
  if (restore_saved_state(key, scratch)) {
    // Write errors of the scratch stream are of no concern, as when it is coded.
    std::fwrite(scratch.data(), 1, scratch.size(), output.get());
    return;
  }
  const std::string cache = level >= kFirstCachedLevel ? cache_directory() : "";
  if (cache.empty()) {
    code_training_text(*engine_, text, output.get());
    return;
  }
  const bool whole = warm_up(*engine_, text, scratch);
  std::fwrite(scratch.data(), 1, scratch.size(), output.get());
  // A cache that cannot be written only means training again next time.
  std::string problem;
  if (whole && make_directories(cache))
    save_warm_state(*engine_, key, scratch, cache + warm_state_name(level), problem);
}

bool Archiver::restore_saved_state(const WarmStateKey& key, std::vector<std::uint8_t>& scratch) {
  // Installed with the program (levels 1-4 by default), then for the higher levels the cache.
  const std::string name = warm_state_name(key.level);
  const std::string cache = key.level >= kFirstCachedLevel ? cache_directory() : "";
  for (const std::string& path : {find_data_file(name), cache.empty() ? cache : cache + name}) {
    if (path.empty()) continue;
    // A missing or odd state file only means training as usual.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Copied tables keep the large pages of fresh memory, which code faster (a mapped engine codes
    // about a third slower at level 8), but from level 7 on a copy costs from 0.7 to 3 seconds. A run
    // with little to code maps the file's pages copy-on-write instead and reads only those it touches.
    const bool little = listed_bytes_ < std::int64_t{1} << (key.level + 11);
    const TableLoad load = key.level >= 7 && little ? TableLoad::map : TableLoad::copy;
    const Restore result = restore_warm_state(*engine_, key, fd, load, scratch);
    close(fd);
    if (result == Restore::restored) return true;
    if (result == Restore::damaged) start_engine(key.level);
  }
  return false;
}

std::int64_t Archiver::listed_bytes() {
  std::FILE* archive = archive_.get();
  const std::int64_t start = tell(archive, archive_name_);
  std::int64_t total = 0;
  std::string line;
  while (total <= kMaxTotal && read_line(archive, line))
    total += std::max<std::int64_t>(0, parse_list_line(line).size);
  // Errors and odd lines are for the real walk over the list to report.
  std::clearerr(archive);
  seek(archive, start, SEEK_SET, archive_name_);
  return total;
}

void Archiver::start_engine(int level) {
  engine_.reset();
  engine_ = std::make_unique<Engine>();
  Core& core = engine_->core;
  core.state.level = level;
  core.history.resize(core.tally, level);
}

int Archiver::run(int argc, char** argv) {
  if (argc < 2) {
    std::printf(kUsage, 4);
    return 0;
  }
  char option = '4';
  if (argv[1][0] == '-') {
    const signed char c = static_cast<signed char>(argv[1][1]);
    if (c < '0' || c > '9') {
      const char shown = c < 32 ? ' ' : static_cast<char>(c);
      throw FatalError(std::string("Bad option -") + shown + " (use -0 to -9)");
    }
    option = static_cast<char>(c);
    ++argv;
    --argc;
    if (argc < 2) {  // an option and no archive name
      std::printf(kUsage, 4);
      return 1;
    }
  }
  archive_name_ = argv[1];
  archive_.reset(std::fopen(archive_name_.c_str(), "rb"));
  mode_ = archive_ ? CoderMode::decoding : CoderMode::encoding;
  if (mode_ == CoderMode::encoding) create_archive(option, argc, argv);

  std::FILE* archive = archive_.get();
  std::string header;
  const bool has_header = read_line(archive, header);
  if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));
  const std::optional<int> level = has_header ? header_level(header) : std::nullopt;
  if (!level) not_a_zarvo_file(archive_name_);
  start_engine(*level);
  listed_bytes_ = listed_bytes();
  warm_up_models();

  extra_names_ = argc > 2;
  process_entries();
  return entries_failed_ ? 1 : 0;
}

void Archiver::create_archive(char option, int argc, char** argv) {
  archive_.reset(std::fopen(archive_name_.c_str(), "wb"));
  if (!archive_) throw FatalError(open_failure(archive_name_, errno));
  std::fprintf(archive_.get(), "%s -%c\r\n", "zarvo", option);

  std::vector<std::string> names;
  if (argc == 2) {
    std::printf("Enter names of files to compress, followed by blank line\n");
    std::string line;
    while (read_line(stdin, line) && !line.empty()) names.push_back(line);
  } else {
    names.assign(argv + 2, argv + argc);
  }

  std::vector<std::pair<int, const std::string*>> ordered;
  ordered.reserve(names.size());
  for (const std::string& name : names) {
    make_filter(&name, nullptr);
    ordered.emplace_back(order_key(file_type_, transform_.primary_index, transform_.secondary_index), &name);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::int64_t total = 0;
  for (const auto& [key, name] : ordered) write_list_entry(archive_.get(), *name, total);
  std::putc(kListEnd, archive_.get());
  close_output(archive_.release(), archive_name_);

  archive_.reset(std::fopen(archive_name_.c_str(), "r+b"));
  if (!archive_) throw FatalError(open_failure(archive_name_, errno));
}

void Archiver::process_entries() {
  std::FILE* archive = archive_.get();
  std::int64_t list_position = tell(archive, archive_name_);
  if (mode_ == CoderMode::decoding) {
    for (;;) {
      const int c = std::getc(archive);
      if (c == kListEnd) break;
      if (c == EOF) {
        if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));
        throw FatalError("Archive " + archive_name_ + " is incomplete");
      }
    }
  } else {
    seek(archive, 0, SEEK_END, archive_name_);
  }
  coder_.emplace(*engine_, mode_, archive, archive_name_);
  std::int64_t data_position = tell(archive, archive_name_);
  total_ = 0;

  std::string line;
  for (;;) {
    seek(archive, list_position, SEEK_SET, archive_name_);
    if (!read_line(archive, line)) {
      if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));
      break;
    }
    const ListEntry entry = parse_list_line(line);
    total_ += entry.size;
    std::printf("%" PRId64 "\t%s: ", entry.size, entry.name.c_str());
    // Sizes of 2 GB and more, and the marker of a list that reached them, end the walk.
    if (entry.size < 0 || entry.size > kMaxTotal || total_ < 0 || total_ > kMaxTotal) break;
    list_position = tell(archive, archive_name_);
    seek(archive, data_position, SEEK_SET, archive_name_);
    if (mode_ == CoderMode::encoding) {
      create_entry(entry);
    } else {
      extract_entry(entry);
    }
    data_position = tell(archive, archive_name_);
  }

  seek(archive, data_position, SEEK_SET, archive_name_);
  if (mode_ == CoderMode::encoding) {
    if (engine_->core.state.level > 0) coder_->flush();
    const std::int64_t length = tell(archive, archive_name_);
    close_output(archive_.release(), archive_name_);
    print_summary(length);
  } else {
    if (extra_names_) std::printf("No more files to extract\n");
    print_summary(tell(archive, archive_name_));
  }
}

void Archiver::create_entry(const ListEntry& entry) {
  const std::int64_t start = tell(archive_.get(), archive_name_);
  std::string problem;
  FilePtr input{open_regular_file(entry.name, problem)};
  file_type_ = plain;
  if (!input) throw FatalError(problem);
  std::unique_ptr<FileFilter> filter = make_filter(&entry.name, &*coder_);
  compress(*filter, file_type_, input.get(), entry.size);
  if (std::ferror(input.get())) throw FatalError(open_failure(entry.name, errno));
  filter.reset();
  std::printf(" -> %4" PRId64 "   \n", tell(archive_.get(), archive_name_) - start);
}

void Archiver::extract_entry(const ListEntry& entry) {
  const std::string& name = entry.name;
  file_type_ = coder_->decode_byte();
  std::unique_ptr<FileFilter> filter = make_filter(nullptr, &*coder_);
  filter->listed_size = entry.size;

  if (auto problem = not_regular_file(name)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    skip(*filter, entry.size);
    return;
  }
  if (FilePtr existing{std::fopen(name.c_str(), "rb")}) {
    compare(*filter, existing.get(), entry.size);
    if (std::ferror(existing.get())) throw FatalError(open_failure(name, errno));
    return;
  }
  if (escapes_current_directory(name)) {
    std::fprintf(stderr, "%s: refusing to extract outside the current directory\n", name.c_str());
    entries_failed_ = true;
    skip(*filter, entry.size);
    return;
  }
  std::FILE* output = create_output_file(name);
  if (output == nullptr) {
    std::fprintf(stderr, "%s\n", open_failure(name, errno).c_str());
    skip(*filter, entry.size);
    return;
  }
  bool rebuilt;
  try {
    rebuilt = extract(*filter, output, name, entry.size);
  } catch (...) {
    std::fclose(output);
    throw;
  }
  close_output(output, name);
  if (!rebuilt) {
    // A file that is not the original must not stay behind looking like one.
    std::remove(name.c_str());
    std::printf("\n");
    std::fprintf(stderr, "%s: damaged entry, not extracted\n", name.c_str());
    entries_failed_ = true;
  }
}

void Archiver::print_summary(std::int64_t archive_position) {
  const std::int64_t a = archive_position;
  if (mode_ == CoderMode::encoding) {
    std::printf("%" PRId64 " -> %" PRId64, total_, a);
  } else {
    std::printf("%" PRId64 " -> %" PRId64, a, total_);
  }
  const std::int64_t elapsed =
      static_cast<std::int64_t>(std::clock() - start_) * 1000 / static_cast<std::int64_t>(CLOCKS_PER_SEC);
  if (a > 0 && total_ > 0 && elapsed > 0) {
    std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec), %" PRId64 " Kb\n",
                static_cast<double>(a) * 8 / static_cast<double>(total_),
                static_cast<double>(elapsed) * 0.001,
                static_cast<double>(total_) / static_cast<double>(elapsed), engine_->core.tally.peak / 1024);
  }
}

}  // namespace zarvo
