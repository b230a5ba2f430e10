// Packing: the list of members, the one-stream run, each entry and the integrity record. The block form
// lives in block_form.cpp.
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
#include "app/block_layout.hpp"
#include "app/content_kind.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/shown_name.hpp"
#include "app/word_filter.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"

namespace zarvo {

namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
    members.push_back({std::move(name), stored->name, {}});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Member> listed;
  std::int64_t total = 0;
  for (const auto& [key, i] : ordered) {
    Member& m = members[i];
    // The block form has no 2 GB limit: its reader takes 64-bit sizes.
    const bool blocks = packing_form() == ArchiveForm::blocks;
    const std::int64_t limit = blocks ? std::numeric_limits<std::int64_t>::max() : kMaxTotal;
    if (const auto file = write_list_entry(list, m.path, m.stored, total, limit)) {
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
  if (members.empty()) throw FatalError(shown(archive_name_) + ": nothing to pack, archive not created");
  list.push_back(static_cast<char>(kListEnd));

  pending_archive_.emplace(AT_FDCWD, archive_name_, 0666);
  if (pending_archive_->fd() < 0)
    throw FatalError(open_failure(shown(archive_name_), pending_archive_->error()));
  archive_.reset(::fdopen(pending_archive_->release_fd(), "w+b"));
  if (!archive_) throw FatalError(open_failure(shown(archive_name_), errno));
  if (std::fwrite(list.data(), 1, list.size(), archive_.get()) != list.size())
    throw FatalError(open_failure(shown(archive_name_), errno));

  start_engine(option - '0');
  std::int64_t to_code = 0;
  for (const Member& m : members) to_code += m.listed.size;
  // Input that cannot fill more than one block is coded on the warm engine itself, as --solid does: a
  // run of one block writes that same one-stream form, and the warm state is neither copied nor
  // budgeted for again. An entry's stream is its type byte and at most twice its text with a header.
  const std::int64_t block_size =
      command_.block_size > 0 ? command_.block_size : default_block_size(option - '0');
  std::int64_t most_stream = 0;
  for (const Member& m : members) {
    if (most_stream > block_size) break;
    most_stream += 2 * std::min(m.listed.size, block_size) + 528;
  }
  const bool blocks = packing_form() == ArchiveForm::blocks && most_stream > block_size;
  const int workers = blocks ? worker_count(option - '0', block_size) : 0;
  if (!options.cold_models) {
    warm_up_models(to_code);
    if (option != '0') note_training_text();
  }
  total_ = 0;
  progress_.start_run(to_code);
  if (blocks) {
    pack_blocks(members, workers);
    return;
  }
  archive_sink_.emplace(archive_.get(), shown(archive_name_));
  coder_.emplace(*engine_, *archive_sink_, shown(archive_name_));
  encoding_.emplace(*coder_);
  for (const Member& m : members) {
    total_ += m.listed.size;
    const int entry = reporter_.begin_entry();
    reporter_.print("%" PRId64 "\t%s: ", m.listed.size, shown(m.stored).c_str());
    progress_.start_entry(m.listed.size);
    const std::int64_t start = archive_sink_->size();
    const bool changed = create_entry(m, *encoding_);
    encoding_->finish();
    progress_.clear();  // the report must not land after the progress text on a terminal
    reporter_.end_entry(entry, entry_report(archive_sink_->size() - start));
    if (changed) report_changed(m);
    progress_.end_entry();
  }
  if (engine_->core.state.level > 0) coder_->flush();
  encoding_.reset();
  coder_.reset();
  archive_sink_->finish();
  archive_sink_.reset();
  if (!options.plain) write_integrity_record();
  commit_archive();
}

void Archiver::commit_archive() {
  const std::int64_t length = tell(archive_.get(), archive_name_);
  close_output(archive_.release(), archive_name_);
  if (const int error = pending_archive_->commit())
    throw FatalError(open_failure(shown(archive_name_), error));
  pending_archive_.reset();
  print_summary(length);
}

Trailer Archiver::run_record(std::uint64_t archive_hash) const {
  Trailer t;
  t.archive_hash = archive_hash;
  t.training_hash = training_fingerprint_;
  t.entries = records_;
  add_dictionary_records(t);
  return t;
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
  const ListedFile& l = member.listed;
  // A file written to while it was packed is stored at its listed size all the same (what shrank is
  // padded with bytes 255, what grew is cut), so the archive stays whole, but it holds another file.
  struct stat st;
  bool changed = ::fstat(fileno(input.get()), &st) == 0 &&
                 (st.st_size != l.size || st.st_mtim.tv_sec != l.mtime_seconds ||
                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != l.mtime_nanoseconds);
  // Files of /proc list a size of 0 and read as more, with the same size and time after.
  if (!changed && ::fseeko(input.get(), static_cast<off_t>(l.size), SEEK_SET) == 0)
    changed = getc_unlocked(input.get()) != EOF;
  records_.push_back(
      {static_cast<std::uint64_t>(l.size), hash, l.mode, l.mtime_seconds, l.mtime_nanoseconds});
  types_.push_back(file_type_);
  return changed;
}

void Archiver::write_integrity_record() {
  std::FILE* archive = archive_.get();
  if (engine_->core.state.level > 0) {
    for (int i = 0; i < kPaddingLength; ++i) std::putc(255, archive);
  }
  const std::int64_t covered = tell(archive, archive_name_);
  std::optional<std::uint64_t> hash;
  if (std::fflush(archive) != 0 || !(hash = prefix_fingerprint(fileno(archive), covered)))
    throw FatalError(open_failure(shown(archive_name_), errno));
  const std::string bytes = encode_trailer(run_record(*hash));
  std::fwrite(bytes.data(), 1, bytes.size(), archive);  // close_output reports a failed write
}

void Archiver::add_dictionary_records(Trailer& t) const {
  for (const std::string& path : dictionaries_) {
    const std::optional<std::uint64_t> hash = file_fingerprint(path);
    if (!hash) throw FatalError(open_failure(shown(path), errno));
    t.dictionaries.push_back({base_name(path), *hash});
  }
}

}  // namespace zarvo
