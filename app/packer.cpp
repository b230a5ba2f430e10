// Packing: the list of members, the entry stream into one coded stream or blocks (app/entry_sink.hpp),
// each entry, and the record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <utility>

#include "app/archiver.hpp"
#include "app/content_kind.hpp"
#include "app/entry_sink.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/word_filter.hpp"
#include "archive/archive_writer.hpp"
#include "archive/layout.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the list and the record keep of the file at path; nothing, with the report in problem, when it
// cannot be opened or is not a regular file.
std::optional<Entry> listed_file(const std::string& path, std::string& problem) {
  FilePtr file(open_regular_file(path, problem));
  if (!file) return std::nullopt;
  Entry listed;
  struct stat st;
  if (::fstat(fileno(file.get()), &st) == 0) {
    listed.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    listed.mtime_seconds = st.st_mtim.tv_sec;
    listed.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  seek(file.get(), 0, SEEK_END, path);
  listed.size = tell(file.get(), path);
  return listed;
}

}  // namespace

ArchiveForm Archiver::packing_form() const {
  if (options.plain) return ArchiveForm::plain;
  // Blocks unless one stream is asked for; a run that makes one block writes the one-stream form.
  return command_.solid ? ArchiveForm::one_stream : ArchiveForm::blocks;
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
    classify(name);
    ordered.emplace_back(order_key(file_type_, selection_.primary_index, selection_.secondary_index),
                         members.size());
    members.push_back({std::move(name), {}});
    members.back().listed.name = stored->name;
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Member> listed;
  std::int64_t total = 0;
  // The block form has no 2 GB limit: its reader takes 64-bit sizes.
  const std::int64_t limit =
      packing_form() == ArchiveForm::blocks ? std::numeric_limits<std::int64_t>::max() : kMaxTotal;
  for (const auto& [key, i] : ordered) {
    Member& m = members[i];
    std::string problem;
    std::optional<Entry> file = listed_file(m.path, problem);
    if (!file) {
      report(problem);
      failed_ = true;
      continue;
    }
    file->name = std::move(m.listed.name);
    switch (append_list_line(list, file->size, file->name)) {
      case ListLineProblem::bad_character:
        report(shown(m.path) + ": name contains CR, LF or byte 26, left out");
        failed_ = true;
        continue;
      case ListLineProblem::too_long:
        report(shown(m.path) + ": name too long for the file list, left out");
        failed_ = true;
        continue;
      case ListLineProblem::none:
        break;
    }
    total += file->size;
    if (file->size > limit || total > limit) throw FatalError("File sizes must total less than 2 gigabytes");
    m.listed = std::move(*file);
    listed.push_back(std::move(m));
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
  std::string list;
  const std::vector<Member> members = list_members(std::move(names), list);
  if (members.empty()) throw FatalError(shown(archive_name_) + ": nothing to pack, archive not created");

  const ArchiveForm form = packing_form();
  pending_archive_.emplace(AT_FDCWD, archive_name_, 0666);
  if (pending_archive_->fd() < 0)
    throw FatalError(open_failure(shown(archive_name_), pending_archive_->error()));
  archive_.reset(::fdopen(pending_archive_->release_fd(), "wb"));
  if (!archive_) throw FatalError(open_failure(shown(archive_name_), errno));
  std::optional<FileSink> out(std::in_place, archive_.get(), shown(archive_name_));
  ArchiveWriter writer(*out, form, option);
  writer.begin(std::move(list));

  start_engine(option - '0');
  const int level = engine_->core.state.level;
  std::int64_t to_code = 0;
  for (const Member& m : members) to_code += m.listed.size;
  const int workers = form == ArchiveForm::blocks ? worker_count(level) : 0;
  if (!options.cold_models) {
    warm_up_models(to_code);
    if (option != '0') note_training_text();
  }
  total_ = 0;
  progress_.start_run(to_code);
  int reported = 0;  // entries whose coded size is known, in list order
  const auto coded = [this, &reported](std::int64_t n) { reporter_.end_entry(reported++, entry_report(n)); };
  const std::int64_t block_size = command_.block_size > 0 ? command_.block_size : default_block_size(level);
  std::unique_ptr<EntrySink> sink = form == ArchiveForm::blocks
                                        ? make_block_sink(*engine_, writer, block_size, workers, coded)
                                        : make_stream_sink(*engine_, writer, shown(archive_name_), coded);
  for (const Member& m : members) {
    total_ += m.listed.size;
    reporter_.begin_entry();
    reporter_.print("%" PRId64 "\t%s: ", m.listed.size, shown(m.listed.name).c_str());
    progress_.start_entry(m.listed.size);
    sink->begin_entry(m.listed.size + 1);
    const bool changed = create_entry(m, sink->bytes());
    progress_.clear();  // the report must not land after the progress text on a terminal
    records_.back().stream_length = sink->end_entry();
    if (changed) report_changed(m);
    progress_.end_entry();
  }
  Trailer t;
  sink->finish(t);
  engines_peak_ = sink->engines_peak();
  t.training_hash = training_fingerprint_;
  t.entries = std::move(records_);
  add_dictionary_records(t);
  t.block_size = static_cast<std::uint64_t>(block_size);
  const std::int64_t length = writer.finish(std::move(t), level, total_ <= kMaxTotal);
  out->finish();
  out.reset();
  sink->archive_written();
  sink.reset();
  close_output(archive_.release(), archive_name_);
  if (const int error = pending_archive_->commit())
    throw FatalError(open_failure(shown(archive_name_), error));
  pending_archive_.reset();
  print_summary(length);
}

std::string Archiver::entry_report(std::int64_t coded) {
  char text[64];
  std::snprintf(text, sizeof text, " -> %4" PRId64 "   \n", coded);
  return text;
}

void Archiver::report_changed(const Member& member) {
  std::fflush(stdout);
  report(shown(member.path) + ": file changed while it was packed");
  failed_ = true;
}

bool Archiver::create_entry(const Member& member, ByteSink& out) {
  std::string problem;
  FilePtr input{open_regular_file(member.path, problem)};
  file_type_ = plain;
  if (!input) throw FatalError(problem);
  classify(member.path);
  std::unique_ptr<FileFilter> filter = make_filter(nullptr);
  const std::uint64_t hash = compress(*filter, file_type_, input.get(), member.listed.size, out);
  if (std::ferror(input.get())) throw FatalError(open_failure(shown(member.path), errno));
  filter.reset();
  if (file_type_ == text || file_type_ == binary_text) {
    // The dictionaries the transformed stream names, for the fingerprints of the integrity record.
    const std::vector<std::string>& found = words_.catalog().entries;
    const int known = static_cast<int>(found.size());
    const std::pair<int, int> used[] = {{selection_.primary_suffix_length, selection_.primary_index},
                                        {selection_.secondary_suffix_length, selection_.secondary_index}};
    for (const auto& [suffix, index] : used) {
      if (suffix > 0 && index >= 0 && index < known)
        dictionaries_.insert(dictionary_directory_.where(found[index]));
    }
  }
  const Entry& l = member.listed;
  // A file written to while it was packed is stored at its listed size all the same (what shrank is
  // padded with bytes 255, what grew is cut), so the archive stays whole, but it holds another file.
  struct stat st;
  bool changed = ::fstat(fileno(input.get()), &st) == 0 &&
                 (st.st_size != l.size || st.st_mtim.tv_sec != l.mtime_seconds ||
                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != l.mtime_nanoseconds);
  // Files of /proc list a size of 0 and read as more, with the same size and time after.
  if (!changed && ::fseeko(input.get(), static_cast<off_t>(l.size), SEEK_SET) == 0)
    changed = getc_unlocked(input.get()) != EOF;
  records_.push_back(l);
  records_.back().hash = hash;
  records_.back().type = file_type_;
  return changed;
}

void Archiver::add_dictionary_records(Trailer& t) const {
  for (const std::string& path : dictionaries_) {
    const std::optional<std::uint64_t> hash = file_fingerprint(path);
    if (!hash) throw FatalError(open_failure(shown(path), errno));
    t.dictionaries.push_back({base_name(path), *hash});
  }
}

}  // namespace zarvo
