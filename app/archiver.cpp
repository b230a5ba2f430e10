#include "app/archiver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <utility>

#include "app/content_kind.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"

namespace zarvo {

namespace {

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
      if (options_.plain) {
        const int first = getc_unlocked(file.get());
        file_type_ = first == 'M' && getc_unlocked(file.get()) == 'Z' ? executable : text;
      } else {
        file_type_ = type_by_content(file.get());
      }
      if (file_type_ == text) select_text_dictionaries();
    }
  }
  if (coder == nullptr) return nullptr;
  std::unique_ptr<FileFilter> filter;
  if (file_type_ == text || file_type_ == binary_text) {
    filter = make_word_filter(coder, transform_);
  } else {
    filter = std::make_unique<IdentityFilter>(coder);
  }
  filter->progress = &progress_;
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
  if (transform_.dictionary_index_empty()) {
    transform_.discover_dictionaries(kDictionaryPattern, transform_.program_dir + "./");
  }
  transform_.select_for_text_file();
}

void Archiver::warm_up_models() {
  FilePtr training{std::fopen(kTrainingText, "rb")};
  std::string training_name = kTrainingText;
  if (!training) {
    const int error = errno;
    // In the data directories, so that zarvo runs from any directory.
    training_name = find_data_file(kTrainingFile);
    if (!training_name.empty()) training.reset(std::fopen(training_name.c_str(), "rb"));
    if (!training) throw FatalError(open_failure(kTrainingText, error));
  }
  // Nothing reads the output; where it cannot be created (a read-only directory) it is discarded, and a
  // test run writes nothing at all.
  FilePtr output{testing_ ? nullptr : std::fopen(kWarmUpOutput, "wb")};
  if (!output) output.reset(std::fopen("/dev/null", "wb"));
  if (!output) throw FatalError(open_failure(kWarmUpOutput, errno));

  TrainingText text;
  if (!read_training_text(training.get(), text)) throw FatalError(open_failure(training_name, errno));

  const int level = engine_->core.state.level;
  const std::string state_name = level > 0 ? find_data_file(warm_state_name(level)) : "";
  if (!state_name.empty()) {
    std::string problem;  // a missing or odd state file only means training as usual
    if (FilePtr state{open_regular_file(state_name, problem)}) {
      std::vector<std::uint8_t> scratch;
      switch (
          restore_warm_state(*engine_, level, training_hash(text), "/proc/self/exe", state.get(), scratch)) {
        case Restore::restored:
          // Write errors of the scratch stream are of no concern, as when it is coded.
          std::fwrite(scratch.data(), 1, scratch.size(), output.get());
          return;
        case Restore::damaged:
          start_engine(level);
          break;
        case Restore::absent:
          break;
      }
    }
  }
  code_training_text(*engine_, text, output.get());
}

void Archiver::start_engine(int level) {
  engine_.reset();
  engine_ = std::make_unique<Engine>();
  Core& core = engine_->core;
  core.state.level = level;
  core.history.resize(core.tally, level);
}

int Archiver::run(const Options& options) {
  options_ = options;
  level_ = options.level - '0';
  archive_name_ = options.archive;
  archive_.reset(std::fopen(archive_name_.c_str(), "rb"));
  if (options.kind == RunKind::list || options.kind == RunKind::test) {
    if (!archive_) throw FatalError(open_failure(archive_name_, errno));
    if (options.kind == RunKind::list) return list_archive();
    testing_ = true;
  }
  mode_ = archive_ ? CoderMode::decoding : CoderMode::encoding;
  if (mode_ == CoderMode::encoding) create_archive();

  start_engine(read_header());
  warm_up_models();

  extra_names_ = !testing_ && !options.names.empty();
  process_entries();
  return entries_failed_ ? 1 : 0;
}

void Archiver::create_archive() {
  archive_.reset(std::fopen(archive_name_.c_str(), "wb"));
  if (!archive_) throw FatalError(open_failure(archive_name_, errno));
  std::fprintf(archive_.get(), "%s -%c\r\n", "zarvo", options_.level);

  std::vector<std::string> names = options_.names;
  if (names.empty()) {
    // A prompt is for a person; names piped in need none.
    if (isatty(STDIN_FILENO) == 1) std::printf("Enter names of files to compress, followed by blank line\n");
    std::string line;
    while (read_name(stdin, line)) names.push_back(line);
  }
  names = expand_directories(names);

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

namespace {

// The sum of the sizes on the list lines from position on, the archive's position left unchanged.
std::int64_t listed_total(std::FILE* archive, std::int64_t position) {
  const off_t back = ::ftello(archive);
  std::int64_t total = 0;
  std::string line;
  ::fseeko(archive, static_cast<off_t>(position), SEEK_SET);
  while (read_line(archive, line)) {
    const std::int64_t size = parse_list_line(line).size;
    if (size < 0 || size > kMaxTotal) break;
    total += size;
  }
  ::fseeko(archive, back, SEEK_SET);
  return total;
}

const char* type_name(int type) {
  switch (type) {
    case plain:
      return "plain";
    case executable:
      return "executable";
    case binary_text:
    case text:
      return "text";
    default:
      return "unknown";
  }
}

// At level 0 the stream is stored: each entry is its type byte and a payload whose length the list gives,
// or for a transformed text its stream's own length field. Returns the types of the entries it can reach.
std::vector<int> stored_types(std::FILE* archive, const std::vector<ListEntry>& entries) {
  std::vector<int> types;
  for (const ListEntry& entry : entries) {
    const int type = std::getc(archive);
    if (type == EOF) break;
    std::int64_t payload = entry.size;
    if (type == text || type == binary_text) {
      std::uint32_t length = 0;
      for (int k = 0; k < 4; ++k)
        length = (length << 8) | static_cast<std::uint32_t>(std::getc(archive) & 255);
      payload = std::max<std::int64_t>(std::int64_t{length} - 8, 0);
    }
    if (std::feof(archive) || ::fseeko(archive, static_cast<off_t>(payload), SEEK_CUR) != 0) break;
    types.push_back(type);
  }
  return types;
}

}  // namespace

int Archiver::read_header() {
  std::string line;
  const bool has_header = read_line(archive_.get(), line);
  if (std::ferror(archive_.get())) throw FatalError(open_failure(archive_name_, errno));
  const std::optional<int> level = has_header ? header_level(line) : std::nullopt;
  if (!level) not_a_zarvo_file(archive_name_);
  return *level;
}

int Archiver::list_archive() {
  std::FILE* archive = archive_.get();
  const int level = read_header();
  std::string line;

  std::vector<ListEntry> entries;
  std::int64_t total = 0;
  while (read_line(archive, line)) {
    ListEntry entry = parse_list_line(line);
    total += entry.size;
    if (entry.size < 0 || entry.size > kMaxTotal || total < 0 || total > kMaxTotal) break;
    entries.push_back(std::move(entry));
  }
  if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));
  // read_line stops at byte 26 and at the end alike; only byte 26 means the list is whole.
  std::fseek(archive, -1, SEEK_CUR);
  if (std::getc(archive) != kListEnd) throw FatalError("Archive " + archive_name_ + " is incomplete");

  // Coded levels keep the type inside the coded stream, which only a decoding run can read.
  const std::vector<int> types = level == 0 ? stored_types(archive, entries) : std::vector<int>{};
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::printf("%12" PRId64 "  %-10s  %s\n", entries[i].size, i < types.size() ? type_name(types[i]) : "-",
                entries[i].name.c_str());
    listed += entries[i].size;
  }
  std::printf("%12" PRId64 "  %zu file%s, level %d\n", listed, entries.size(), entries.size() == 1 ? "" : "s",
              level);
  return 0;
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
  if (progress_.enabled()) progress_.start_run(listed_total(archive, list_position));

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
    progress_.start_entry(entry.size);
    if (mode_ == CoderMode::encoding) {
      create_entry(entry);
    } else if (testing_) {
      if (!test_entry(entry)) entries_failed_ = true;
    } else {
      extract_entry(entry);
    }
    progress_.end_entry();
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

bool Archiver::test_entry(const ListEntry& entry) {
  file_type_ = coder_->decode_byte();
  std::unique_ptr<FileFilter> filter = make_filter(nullptr, &*coder_);
  filter->listed_size = entry.size;
  if (!verify(*filter, entry.size)) {
    std::printf("\n");
    std::fprintf(stderr, "%s: damaged entry\n", entry.name.c_str());
    return false;
  }
  std::printf("ok\n");
  return true;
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
