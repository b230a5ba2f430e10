#include "app/archiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "app/content_kind.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/warm_up.hpp"
#include "app/word_filter.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"

namespace zarvo {

namespace {

constexpr char kTrainingText[] = "./to_train_models.dic";
constexpr char kTrainingFile[] = "to_train_models.dic";

[[noreturn]] void not_a_zarvo_file(const std::string& name) {
  throw FatalError(name + ": not a zarvo file");
}

// The warm-up's coded output is of no use: it goes to a stream that drops it.
ssize_t drop_bytes(void*, const char*, std::size_t size) {
  return static_cast<ssize_t>(size);
}

FilePtr discarding_sink() {
  FilePtr sink{fopencookie(nullptr, "wb", cookie_io_functions_t{nullptr, drop_bytes, nullptr, nullptr})};
  if (!sink) throw FatalError(open_failure("warm-up output", errno));
  return sink;
}

// The report on standard error, the entry's bytes decoded and dropped, and the run marked failed.
void refuse(FileFilter& filter, std::int64_t size, const std::string& message, bool& failed) {
  report(message);
  skip(filter, size);
  failed = true;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Archiver::Archiver()
    : start_(std::clock()),
      dictionary_directory_(dictionary_directory() + "./"),
      transform_(dictionary_directory_) {}

std::unique_ptr<FileFilter> Archiver::make_filter(const std::string* name, BitCoder* coder) {
  if (name != nullptr) {
    file_type_ = plain;
    std::string problem;
    if (FilePtr file{open_regular_file(*name, problem)}) {
      if (options.plain) {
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
    transform_.discover_dictionaries(kDictionaryPattern);
  }
  transform_.select_for_text_file();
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
  if (!read_training_text(training.get(), text)) throw FatalError(open_failure(training_name, errno));
  training_fingerprint_ = fingerprint(text.bytes.data(), text.bytes.size());

  const int level = engine_->core.state.level;
  if (level == 0) {
    code_training_text(*engine_, text, discarding_sink().get());
    return;
  }
  const WarmStateKey key = warm_state_key(level, text);
  if (restore_saved_state(key, to_code)) return;
  code_training_text(*engine_, text, discarding_sink().get());
  // A cache that cannot be written only means training again next time.
  const std::string cache = level >= kFirstCachedLevel ? cache_directory() : "";
  std::string problem;
  if (!cache.empty() && make_directories(cache))
    save_warm_state(*engine_, key, cache + warm_state_name(level), problem);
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
  engine_.reset();
  engine_ = std::make_unique<Engine>();
  Core& core = engine_->core;
  core.state.level = level;
  core.history.resize(core.tally, level);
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
  archive_.reset(std::fopen(archive_name_.c_str(), "rb"));
  if (command.kind == RunKind::list || command.kind == RunKind::test) {
    if (!archive_) throw FatalError(open_failure(archive_name_, errno));
    if (command.kind == RunKind::list) return list_archive();
  }
  if (archive_) {
    mode_ = CoderMode::decoding;
    extract_archive();
  } else {
    if (errno != ENOENT) throw FatalError(open_failure(archive_name_, errno));
    mode_ = CoderMode::encoding;
    create_archive();
  }
  return failed_ ? kFailureStatus : 0;
}

std::vector<Archiver::Member> Archiver::list_members(std::vector<std::string> names, std::string& list) {
  std::vector<std::pair<int, std::size_t>> ordered;
  std::vector<Member> members;
  for (std::string& name : names) {
    std::string problem;
    const std::optional<MemberName> stored = member_name(name, problem);
    if (!stored) {
      report(problem + ", left out");
      failed_ = true;
      continue;
    }
    notes_.note(*stored);
    make_filter(&name, nullptr);
    ordered.emplace_back(order_key(file_type_, transform_.primary_index, transform_.secondary_index),
                         members.size());
    members.push_back({std::move(name), stored->name, {}});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Member> listed;
  std::int64_t total = 0;
  for (const auto& [key, i] : ordered) {
    Member& m = members[i];
    if (const auto file = write_list_entry(list, m.path, m.stored, total)) {
      m.listed = *file;
      listed.push_back(std::move(m));
    } else {
      failed_ = true;
    }
  }
  return listed;
}

void Archiver::create_archive() {
  const char option = command_.level;
  std::vector<std::string> names = command_.names;
  if (names.empty()) {
    // A prompt is for a person; names piped in need none.
    if (isatty(STDIN_FILENO) == 1) std::printf("Enter names of files to compress, followed by blank line\n");
    std::string line;
    while (read_name(stdin, line)) names.push_back(line);
  }
  names = expand_directories(names);
  std::string list =
      std::string("zarvo -") + (options.plain ? "" : std::string(1, kTrailerMark)) + option + "\r\n";
  const std::vector<Member> members = list_members(std::move(names), list);
  if (members.empty()) throw FatalError(archive_name_ + ": nothing to pack, archive not created");
  list.push_back(static_cast<char>(kListEnd));

  pending_archive_.emplace(AT_FDCWD, archive_name_, 0666);
  if (pending_archive_->fd() < 0) throw FatalError(open_failure(archive_name_, pending_archive_->error()));
  archive_.reset(::fdopen(pending_archive_->release_fd(), "w+b"));
  if (!archive_) throw FatalError(open_failure(archive_name_, errno));
  if (std::fwrite(list.data(), 1, list.size(), archive_.get()) != list.size())
    throw FatalError(open_failure(archive_name_, errno));

  start_engine(option - '0');
  std::int64_t to_code = 0;
  for (const Member& m : members) to_code += m.listed.size;
  warm_up_models(to_code);
  coder_.emplace(*engine_, mode_, archive_.get(), archive_name_);
  total_ = 0;
  std::int64_t listed = 0;
  for (const Member& m : members) listed += m.listed.size;
  progress_.start_run(listed);
  for (const Member& m : members) {
    total_ += m.listed.size;
    std::printf("%" PRId64 "\t%s: ", m.listed.size, m.stored.c_str());
    progress_.start_entry(m.listed.size);
    create_entry(m);
    progress_.end_entry();
  }
  if (engine_->core.state.level > 0) coder_->flush();
  if (!options.plain) write_integrity_record();
  const std::int64_t length = tell(archive_.get(), archive_name_);
  close_output(archive_.release(), archive_name_);
  if (const int error = pending_archive_->commit()) throw FatalError(open_failure(archive_name_, error));
  pending_archive_.reset();
  print_summary(length);
}

void Archiver::create_entry(const Member& member) {
  const std::int64_t start = tell(archive_.get(), archive_name_);
  std::string problem;
  FilePtr input{open_regular_file(member.path, problem)};
  file_type_ = plain;
  if (!input) throw FatalError(problem);
  std::unique_ptr<FileFilter> filter = make_filter(&member.path, &*coder_);
  const std::uint64_t hash = compress(*filter, file_type_, input.get(), member.listed.size);
  if (std::ferror(input.get())) throw FatalError(open_failure(member.path, errno));
  filter.reset();
  if (file_type_ == text || file_type_ == binary_text) {
    // The dictionaries the transformed stream names, for the fingerprints of the integrity record.
    const std::vector<std::string>& found = transform_.catalog.entries;
    const int known = static_cast<int>(found.size());
    const std::pair<int, int> used[] = {{transform_.primary_suffix_length, transform_.primary_index},
                                        {transform_.secondary_suffix_length, transform_.secondary_index}};
    for (const auto& [suffix, index] : used) {
      if (suffix > 0 && index >= 0 && index < known)
        dictionaries_.insert(dictionary_directory_.where(found[index]));
    }
  }
  const ListedFile& l = member.listed;
  // A file written to while it was packed is stored at its listed size all the same (what shrank is
  // padded with bytes 255, what grew is cut), so the archive stays whole, but it holds another file.
  struct stat st;
  const bool changed = ::fstat(fileno(input.get()), &st) == 0 &&
                       (st.st_size != l.size || st.st_mtim.tv_sec != l.mtime_seconds ||
                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != l.mtime_nanoseconds);
  records_.push_back(
      {static_cast<std::uint64_t>(l.size), hash, l.mode, l.mtime_seconds, l.mtime_nanoseconds});
  progress_.clear();  // the report must not land after the progress text on a terminal
  std::printf(" -> %4" PRId64 "   \n", tell(archive_.get(), archive_name_) - start);
  if (changed) {
    std::fflush(stdout);
    report(member.path + ": file changed while it was packed");
    failed_ = true;
  }
}

void Archiver::write_integrity_record() {
  std::FILE* archive = archive_.get();
  if (engine_->core.state.level > 0) {
    for (int i = 0; i < kPaddingLength; ++i) std::putc(255, archive);
  }
  const std::int64_t covered = tell(archive, archive_name_);
  std::optional<std::uint64_t> hash;
  if (std::fflush(archive) != 0 || !(hash = prefix_fingerprint(fileno(archive), covered)))
    throw FatalError(open_failure(archive_name_, errno));
  Trailer t;
  t.archive_hash = *hash;
  t.training_hash = training_fingerprint_;
  t.entries = records_;
  for (const std::string& path : dictionaries_) {
    const std::optional<std::uint64_t> hash = file_fingerprint(path);
    if (!hash) throw FatalError(open_failure(path, errno));
    t.dictionaries.push_back({base_name(path), *hash});
  }
  const std::string bytes = encode_trailer(t);
  std::fwrite(bytes.data(), 1, bytes.size(), archive);  // close_output reports a failed write
}

void Archiver::damaged_archive() const {
  throw FatalError(archive_name_ + ": damaged archive");
}

namespace {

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

int Archiver::list_archive() {
  std::FILE* archive = archive_.get();
  std::string line;
  const int level = read_header(line);
  const bool marked = trailer_expected(line);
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
  if (std::getc(archive) != kListEnd) {
    if (marked) damaged_archive();
    throw FatalError("Archive " + archive_name_ + " is incomplete");
  }
  const std::int64_t data_position = tell(archive, archive_name_);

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
  // A cut or changed archive is listed, as far as its list goes, and then reported.
  if (marked) read_integrity_record(data_position, entries, level);
  return 0;
}

bool Archiver::trailer_expected(const std::string& header) const {
  if (header.size() > 8 && header[7] == kTrailerMark) return true;
  // A plain writer puts the level right after "zarvo -": another character there, before the level, is a
  // damaged mark, and the record it promised must not go unchecked.
  if (header.size() == 9) damaged_archive();
  return false;
}

int Archiver::read_header(std::string& header) {
  const bool has_header = read_line(archive_.get(), header);
  if (std::ferror(archive_.get())) throw FatalError(open_failure(archive_name_, errno));
  const std::optional<int> level = has_header ? header_level(header) : std::nullopt;
  if (!level) not_a_zarvo_file(archive_name_);
  return *level;
}

void Archiver::extract_archive() {
  std::FILE* archive = archive_.get();
  std::string header;
  const int level = read_header(header);
  const bool marked = trailer_expected(header);
  const std::int64_t list_position = tell(archive, archive_name_);

  for (;;) {
    const int c = std::getc(archive);
    if (c == kListEnd) break;
    if (c == EOF) {
      if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));
      if (marked) damaged_archive();
      throw FatalError("Archive " + archive_name_ + " is incomplete");
    }
  }
  const std::int64_t data_position = tell(archive, archive_name_);

  // Sizes of 2 GB and more, and the marker of a list that reached them, end the list.
  seek(archive, list_position, SEEK_SET, archive_name_);
  std::vector<ListEntry> entries;
  std::optional<ListEntry> stopper;
  std::int64_t total = 0;
  for (std::string line; !stopper && read_line(archive, line);) {
    ListEntry entry = parse_list_line(line);
    // Compared before adding: a listed size may be anything up to 2^63 - 1.
    if (entry.size < 0 || entry.size > kMaxTotal - total) {
      stopper = std::move(entry);
    } else {
      total += entry.size;
      entries.push_back(std::move(entry));
    }
  }
  if (std::ferror(archive)) throw FatalError(open_failure(archive_name_, errno));

  if (marked) {
    if (stopper) damaged_archive();
    read_integrity_record(data_position, entries, level);
    check_dictionaries();
  }
  start_engine(level);
  if (!options.cold_models) {
    warm_up_models(total);
    if (trailer_ && level > 0 && training_fingerprint_ != trailer_->training_hash)
      throw FatalError(archive_name_ + ": archive was made with another training text");
  }

  seek(archive, data_position, SEEK_SET, archive_name_);
  coder_.emplace(*engine_, mode_, archive, archive_name_);
  total_ = 0;
  std::int64_t listed = 0;
  for (const ListEntry& entry : entries) listed += entry.size;
  progress_.start_run(listed);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& entry = entries[i];
    total_ += entry.size;
    std::printf("%" PRId64 "\t%s: ", entry.size, entry.name.c_str());
    progress_.start_entry(entry.size);
    const EntryRecord* record = trailer_ ? &trailer_->entries[i] : nullptr;
    if (command_.kind == RunKind::test) {
      test_entry(entry, record);
    } else {
      extract_entry(entry, record);
    }
    progress_.end_entry();
  }
  if (stopper) {
    std::printf("%" PRId64 "\t%s: ", stopper->size, stopper->name.c_str());
    report(archive_name_ + ": sizes in the list reach 2 GB, the rest is not extracted");
    failed_ = true;
  }
  // Names after the archive are not used.
  if (!command_.names.empty()) std::printf("No more files to extract\n");
  const std::int64_t end = tell(archive, archive_name_);
  if (trailer_ && end != trailer_start_) {
    report(archive_name_ + ": damaged archive");
    failed_ = true;
  }
  print_summary(trailer_ ? archive_size_ : end);
}

void Archiver::read_integrity_record(std::int64_t data_position, const std::vector<ListEntry>& entries,
                                     int level) {
  std::FILE* archive = archive_.get();
  seek(archive, 0, SEEK_END, archive_name_);
  const std::int64_t size = tell(archive, archive_name_);
  archive_size_ = size;
  if (size - data_position < static_cast<std::int64_t>(kFooterLength)) damaged_archive();
  std::uint8_t footer[kFooterLength];
  seek(archive, size - static_cast<std::int64_t>(kFooterLength), SEEK_SET, archive_name_);
  if (std::fread(footer, 1, sizeof footer, archive) != sizeof footer) damaged_archive();
  const std::optional<std::uint32_t> length = trailer_length(footer);
  if (!length || *length > size - data_position) damaged_archive();
  trailer_start_ = size - *length;
  std::vector<std::uint8_t> bytes(*length);
  seek(archive, trailer_start_, SEEK_SET, archive_name_);
  if (std::fread(bytes.data(), 1, bytes.size(), archive) != bytes.size()) damaged_archive();
  trailer_ = parse_trailer(bytes.data(), bytes.size());
  if (!trailer_ || trailer_->entries.size() != entries.size()) damaged_archive();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (trailer_->entries[i].length != static_cast<std::uint64_t>(entries[i].size)) damaged_archive();
  }
  // Every byte before the record, so that no change to the list or the coded stream goes unseen.
  if (trailer_->archive_hash != prefix_fingerprint(fileno(archive), trailer_start_)) damaged_archive();
  if (level > 0) {
    // The coder's final byte, then the padding.
    if (trailer_start_ - data_position < 1 + kPaddingLength) damaged_archive();
    seek(archive, trailer_start_ - kPaddingLength, SEEK_SET, archive_name_);
    for (int i = 0; i < kPaddingLength; ++i) {
      if (std::getc(archive) != 255) damaged_archive();
    }
  }
}

void Archiver::check_dictionaries() {
  for (const DictionaryRecord& d : trailer_->dictionaries) {
    if (d.name.empty() || d.name.find_first_of(std::string("/\0", 2)) != std::string::npos) damaged_archive();
    // Found as the inverse transform finds it: by name without regard to letter case.
    std::optional<std::uint64_t> hash;
    for (const std::string& entry : dictionary_directory_.entries()) {
      if (equal_ignoring_case(d.name, entry) && (hash = file_fingerprint(dictionary_directory_.where(entry))))
        break;
    }
    if (!hash)
      throw FatalError(archive_name_ + ": archive was made with dictionary " + d.name + ", which is missing");
    if (*hash != d.hash)
      throw FatalError(archive_name_ + ": archive was made with another dictionary " + d.name);
  }
}

void Archiver::extract_entry(const ListEntry& entry, const EntryRecord* record) {
  file_type_ = coder_->decode_byte();
  std::unique_ptr<FileFilter> filter = make_filter(nullptr, &*coder_);
  filter->listed_size = entry.size;

  std::string problem;
  const std::optional<MemberName> member = member_name(entry.name, problem);
  if (!member) return refuse(*filter, entry.size, problem + ", not extracted", failed_);
  notes_.note(*member);
  const std::string& name = member->name;
  std::string leaf;
  const DirFd dir = open_parent_directory(AT_FDCWD, name, leaf, problem);
  if (dir.get() < 0) return refuse(*filter, entry.size, problem, failed_);

  struct stat st;
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    write_entry(*filter, dir.get(), leaf, name, entry.size, record);
    return;
  }
  if (S_ISLNK(st.st_mode))
    return refuse(*filter, entry.size, name + ": symbolic link, not followed", failed_);
  if (auto kind = kind_problem(name, st.st_mode)) return refuse(*filter, entry.size, *kind, failed_);
  const int fd = ::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  FilePtr existing{fd < 0 ? nullptr : ::fdopen(fd, "rb")};
  if (!existing) return refuse(*filter, entry.size, open_failure(name, errno), failed_);
  ByteHasher hasher;
  if (!compare(*filter, existing.get(), entry.size, hasher)) failed_ = true;
  if (std::ferror(existing.get())) throw FatalError(open_failure(name, errno));
  if (record != nullptr && hasher.digest() != record->hash) {
    report(name + ": damaged in the archive");
    failed_ = true;
  }
}

void Archiver::test_entry(const ListEntry& entry, const EntryRecord* record) {
  file_type_ = coder_->decode_byte();
  std::unique_ptr<FileFilter> filter = make_filter(nullptr, &*coder_);
  filter->listed_size = entry.size;
  ByteHasher hasher;
  if (!verify(*filter, entry.size, hasher) || (record != nullptr && hasher.digest() != record->hash)) {
    std::printf("\n");
    report(entry.name + ": damaged");
    failed_ = true;
    return;
  }
  std::printf("ok\n");
}

void Archiver::write_entry(FileFilter& filter, int dir, const std::string& leaf, const std::string& name,
                           std::int64_t size, const EntryRecord* record) {
  PendingFile pending(dir, leaf, 0600);
  if (pending.fd() < 0) return refuse(filter, size, open_failure(name, pending.error()), failed_);
  std::FILE* output = ::fdopen(pending.fd(), "wb");
  if (output == nullptr) return refuse(filter, size, open_failure(name, errno), failed_);
  pending.release_fd();
  ByteHasher hasher;
  bool intact;
  try {
    intact =
        extract(filter, output, name, size, hasher) && (record == nullptr || hasher.digest() == record->hash);
  } catch (...) {
    std::fclose(output);
    throw;
  }
  if (intact) {
    const int fd = fileno(output);
    if (record != nullptr) {
      const timespec times[2] = {{0, UTIME_OMIT}, {record->mtime_seconds, record->mtime_nanoseconds}};
      // As tar does for users: the umask limits what an archive from elsewhere may grant.
      ::fchmod(fd, record->mode & 0777 & ~umask_);
      ::futimens(fd, times);
    } else {
      ::fchmod(fd, 0666 & ~umask_);
    }
  }
  close_output(output, name);
  if (!intact) {
    // A file that is not the original must not appear under its name: the temporary one goes.
    std::printf("\n");
    report(name + ": damaged, not extracted");
    failed_ = true;
    return;
  }
  if (const int error = pending.commit()) {
    report(open_failure(name, error) + ", not extracted");
    failed_ = true;
    return;
  }
  std::printf("extracted  \n");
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
