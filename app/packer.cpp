// Packing: the list of members, the entry stream into one coded stream or blocks (app/entry_sink.hpp),
// each entry, and the record.
#include "app/packer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "app/entry_sink.hpp"
#include "app/file_access.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/pending_file.hpp"
#include "app/recreate_filter.hpp"
#include "archive/archive_writer.hpp"
#include "archive/list.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

// A path without a slash comes back whole; one that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the list and the record keep of the open file at path.
Entry listed_file(std::FILE* file, const std::string& path) {
  Entry listed;
  struct stat st;
  if (::fstat(fileno(file), &st) == 0) {
    listed.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    listed.mtime_seconds = st.st_mtim.tv_sec;
    listed.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  seek(file, 0, SEEK_END, path);
  listed.size = tell(file, path);
  return listed;
}

std::string entry_report(std::int64_t coded) {
  char text[64];
  std::snprintf(text, sizeof text, " -> %4" PRId64 "   \n", coded);
  return text;
}

}  // namespace

struct Packer::PreparedPng {
  RecreateFilter filter{nullptr, true};
  std::optional<std::uint64_t> hash;  // the filter's scratch copy holds the entry's payload
  ~PreparedPng() {
    if (filter.scratch != nullptr) std::fclose(filter.scratch);
  }
};

namespace {

// Re-creates the IDAT streams of the PNG members a few ahead of the one being packed, each on a thread
// of its own: the parameter search and the check by decoding back are the slow part of a PNG, and
// each file's result is the same whichever thread finds it.
template <typename Member, typename Prepared>
class PngAhead {
 public:
  PngAhead(const std::vector<Member>& members, int threads)
      : members_(members), threads_(static_cast<std::size_t>(std::max(threads, 1))) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].kind.png) order_.push_back(i);
    }
  }
  // Member i's, which must be the next PNG member.
  std::unique_ptr<Prepared> take(std::size_t i) {
    while (launched_ < order_.size() && launched_ < taken_ + threads_) launch();
    ZARVO_ASSERT(taken_ < order_.size() && order_[taken_] == i && !running_.empty());
    ++taken_;
    std::future<std::unique_ptr<Prepared>> next = std::move(running_.front());
    running_.pop_front();
    return next.get();
  }

 private:
  void launch() {
    const Member& m = members_[order_[launched_++]];
    running_.push_back(std::async(std::launch::async, [&m] {
      auto p = std::make_unique<Prepared>();
      std::string problem;
      // A file that cannot be opened now is reported when it is packed.
      if (FilePtr input{open_regular_file(m.path, problem)})
        p->hash = filter_checked(p->filter, png, input.get(), m.listed.size);
      return p;
    }));
  }

  const std::vector<Member>& members_;
  std::size_t threads_;
  std::vector<std::size_t> order_;  // of the PNG members
  std::deque<std::future<std::unique_ptr<Prepared>>> running_;
  std::size_t launched_ = 0, taken_ = 0;
};

}  // namespace

Packer::Packer(Run& run, const std::string& archive, ArchiveForm form, ArchiveTarget* target)
    : run_(run),
      archive_(archive),
      form_(form),
      target_(target),
      level_(run.command.level - '0'),
      classifier_(form == ArchiveForm::plain, level_,
                  form == ArchiveForm::blocks && run.command.recreate && level_ > 0,
                  form == ArchiveForm::blocks && level_ > 0, run.words, packing_state_) {}

std::vector<Packer::Member> Packer::list_members(std::vector<std::string> names, std::string& list) {
  // Each file is opened once here, classified from its first bytes and measured; the list is in the
  // order of the types, and reports come in that order too.
  struct Found {
    Member member;
    std::string problem;  // when the file cannot be listed
  };
  std::vector<std::pair<int, std::size_t>> ordered;
  std::vector<Found> found;
  for (std::string& name : names) {
    std::string problem;
    const auto given = given_names_.find(name);
    const std::optional<MemberName> stored =
        member_name(given != given_names_.end() ? given->second : name, problem);
    if (!stored) {
      run_.fail(problem + ", left out");
      continue;
    }
    run_.notes.note(*stored, run_.out);
    Found f;
    if (FilePtr file{open_regular_file(name, f.problem)}) {
      f.member.kind = classifier_.classify(file.get());
      f.member.listed = listed_file(file.get(), name);
      // A file is read whole to find its streams; a JPEG is coded in one block.
      if (f.member.listed.size > kMostInflated) f.member.kind.recreate = false;
      if (f.member.kind.type == jpeg && f.member.listed.size >= kMostJpegBlock) f.member.kind.type = plain;
      if (f.member.listed.size >= kMostPngBlock) f.member.kind.png = false;
    } else {
      // Sorted as a plain file, as nothing of it could be read.
      f.member.kind.selection = classifier_.last_selection();
    }
    f.member.listed.name = stored->name;
    f.member.path = std::move(name);
    ordered.emplace_back(order_key(f.member.kind.type, f.member.kind.selection.primary_index,
                                   f.member.kind.selection.secondary_index),
                         found.size());
    found.push_back(std::move(f));
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Member> listed;
  std::int64_t total = 0;
  // The block form has no 2 GB limit: its reader takes 64-bit sizes.
  const std::int64_t limit =
      form_ == ArchiveForm::blocks ? std::numeric_limits<std::int64_t>::max() : kMaxTotal;
  for (const auto& [key, i] : ordered) {
    Found& f = found[i];
    Member& m = f.member;
    if (!f.problem.empty()) {
      run_.fail(f.problem);
      continue;
    }
    switch (append_list_line(list, m.listed.size, m.listed.name)) {
      case ListLineProblem::bad_character:
        run_.fail(shown(m.path) + ": name contains CR, LF or byte 26, left out");
        continue;
      case ListLineProblem::too_long:
        run_.fail(shown(m.path) + ": name too long for the file list, left out");
        continue;
      case ListLineProblem::none:
        break;
    }
    total += m.listed.size;
    if (m.listed.size > limit || total > limit)
      throw FatalError("File sizes must total less than 2 gigabytes");
    listed.push_back(std::move(m));
  }
  return listed;
}

std::string Packer::take_given(GivenEntry& given) {
  const std::string copy_name = "temporary copy of " + given.described_as;
  FilePtr copy{std::tmpfile()};
  if (!copy) throw FatalError(open_failure(copy_name, errno));
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::size_t n; (n = given.read(buffer.data(), buffer.size())) > 0;) {
    if (std::fwrite(buffer.data(), 1, n, copy.get()) != n) throw FatalError(open_failure(copy_name, errno));
  }
  if (std::fflush(copy.get()) != 0) throw FatalError(open_failure(copy_name, errno));
  // The copy has no name of its own: it is opened again, as every member is, through its descriptor.
  ::fchmod(fileno(copy.get()), 0666 & ~run_.umask);
  std::string path = "/proc/self/fd/" + std::to_string(fileno(copy.get()));
  given_names_[path] = given.name;
  given_copies_.push_back(std::move(copy));
  return path;
}

void Packer::pack(std::vector<std::string> names, std::vector<GivenEntry> given) {
  for (GivenEntry& g : given) names.push_back(take_given(g));
  names = expand_directories(names, run_.out);
  std::string list;
  const std::vector<Member> members = list_members(std::move(names), list);
  if (members.empty()) throw FatalError(shown(archive_) + ": nothing to pack, archive not created");

  const std::int64_t block_size =
      run_.command.block_size > 0 ? run_.command.block_size : default_block_size(level_);
  // Input that cannot fill more than one block is coded on the warm engine itself, as --solid does: a
  // run of one block writes that same one-stream form, and the warm state is neither copied nor
  // budgeted for again. An entry's stream is its type byte and at most twice its text with a header.
  ArchiveForm form = form_;
  // A long list takes the compact layout, whatever the data: its list and record cost a few bytes an
  // entry instead of a line of text and a record's fixed fields.
  if (form == ArchiveForm::blocks && members.size() >= kCompactEntries) form = ArchiveForm::compact;
  // Re-created and JPEG entries need the block form's record.
  const bool needs_blocks = std::any_of(members.begin(), members.end(), [](const Member& m) {
    return m.kind.recreate || m.kind.png || m.kind.type == jpeg;
  });
  if (form == ArchiveForm::blocks && !needs_blocks) {
    std::int64_t most_stream = 0;
    for (const Member& m : members) {
      if (most_stream > block_size) break;
      most_stream +=
          2 * std::min(m.listed.size, block_size) + static_cast<std::int64_t>(kTextStreamAllowance);
    }
    if (most_stream <= block_size) form = ArchiveForm::one_stream;
  }
  const bool compact = form == ArchiveForm::compact;
  const bool blocks = form == ArchiveForm::blocks || compact;

  // A file is written under a temporary name and put in place once whole; a target takes the bytes as
  // they come.
  std::optional<PendingFile> pending;
  FilePtr owned;
  std::optional<FileSink> file;
  if (target_ != nullptr) {
    target_->start();
  } else {
    pending.emplace(AT_FDCWD, archive_, 0666);
    if (pending->fd() < 0) throw FatalError(open_failure(shown(archive_), pending->error()));
    owned.reset(::fdopen(pending->release_fd(), "wb"));
    if (!owned) throw FatalError(open_failure(shown(archive_), errno));
    file.emplace(owned.get(), shown(archive_));
  }
  ArchiveWriter writer(file ? *file : target_->sink(), form, run_.command.level);
  if (!compact) writer.begin(std::move(list));

  warm_.data_directory = run_.settings.data_directory;
  warm_.start_engine(level_);
  std::int64_t to_code = 0;
  for (const Member& m : members) to_code += m.listed.size;
  std::int64_t largest_jpeg = 0;
  for (const Member& m : members) {
    if (m.kind.type == jpeg) largest_jpeg = std::max(largest_jpeg, m.listed.size);
  }
  // A PNG's block is what its IDAT stream inflates to, known only once it is re-created: as much as the
  // block bound lets it be.
  const std::int64_t largest_png =
      std::any_of(members.begin(), members.end(), [](const Member& m) { return m.kind.png; }) ? kMostPngBlock
                                                                                              : 0;
  const int workers =
      blocks ? warm_.worker_count(run_.command, archive_, block_size, largest_jpeg, largest_png) : 0;
  if (!run_.settings.cold_models) {
    warm_.warm_up(to_code);
    if (level_ > 0) {
      if (const auto note = warm_.training_text_note()) run_.out.note(*note);
    }
  }
  if (compact) {
    CompactHead head;
    head.training_hash = warm_.training_fingerprint();
    head.block_size = static_cast<std::uint64_t>(block_size);
    head.largest_jpeg = largest_jpeg;
    head.largest_png = largest_png;
    for (const Member& m : members) head.entries.push_back(m.listed);
    writer.begin_compact(head);
  }
  Output& output = run_.out;
  Progress& progress = output.progress();
  progress.start_run(to_code);
  // The type and re-created streams of each entry packed, for -v.
  std::vector<std::pair<int, std::uint32_t>> types;
  // In blocks the progress line follows the blocks coded, not the reading of the files: an entry counts
  // as its blocks are done, its listed size in all.
  std::size_t reported = 0;  // entries whose coded size is known, in list order
  std::int64_t counted = 0;  // of the entry reported next, on the progress line
  const auto coded = [&](std::int64_t n, std::optional<BlockSpan> span) {
    if (blocks) {
      progress.add_done(members[reported].listed.size - counted);
      counted = 0;
    }
    // Blocks only where the archive has them: a run of one block writes the one-stream form.
    const std::string verbose = run_.command.verbose
                                    ? verbose_line(types[reported].first, types[reported].second,
                                                   writer.in_block_form() ? span : std::nullopt)
                                    : "";
    output.end_entry(static_cast<int>(reported++), entry_report(n) + verbose);
  };
  std::unique_ptr<EntrySink> sink = blocks
                                        ? make_block_sink(warm_.engine(), writer, block_size, workers, coded)
                                        : make_stream_sink(warm_.engine(), writer, shown(archive_), coded);
  sink->advanced = [&](std::int64_t raw) {
    const std::int64_t n = std::min(raw, members[reported].listed.size - counted);
    progress.add_done(n);
    counted += n;
  };
  PngAhead<Member, PreparedPng> png_ahead(members, std::min(std::max(workers, 1), 8));
  std::size_t index = 0;
  std::int64_t total = 0;
  for (const Member& m : members) {
    total += m.listed.size;
    output.begin_entry();
    output.print("%" PRId64 "\t%s: ", m.listed.size, shown(m.listed.name).c_str());
    if (!blocks) progress.start_entry(m.listed.size);
    std::unique_ptr<PreparedPng> prepared = m.kind.png ? png_ahead.take(index) : nullptr;
    const bool changed = pack_entry(m, *sink, prepared.get());
    ++index;
    types.emplace_back(records_.back().type, records_.back().recreated);
    progress.clear();  // the report must not land after the progress text on a terminal
    records_.back().stream_length = sink->end_entry();
    if (compact) writer.entry_done(records_.back(), dictionary_records(new_dictionaries_));
    // A file written to while it was packed is stored at its listed size all the same (what shrank is
    // padded with bytes 255, what grew is cut), so the archive stays whole, but it holds another file.
    if (changed) run_.fail(shown(m.path) + ": file changed while it was packed");
    progress.end_entry();
  }
  Trailer t;
  sink->finish(t);
  const std::int64_t engines_peak = sink->engines_peak();
  t.training_hash = warm_.training_fingerprint();
  t.entries = std::move(records_);
  for (const Entry& e : t.entries) {
    if (e.type == recreated) t.features |= kFeatureRecreatedDeflate;
    if (e.type == png) t.features |= kFeaturePngBlocks;
  }
  for (const BlockRecord& b : t.blocks) t.features |= features_of(b.coder);
  add_dictionary_records(t);
  t.block_size = static_cast<std::uint64_t>(block_size);
  const std::int64_t length = writer.finish(std::move(t), level_, total <= kMaxTotal);
  if (file) {
    file->finish();
    file.reset();
    close_output(owned.release(), archive_);
  } else {
    target_->finish();
  }
  sink->archive_written();
  sink.reset();
  if (pending) {
    if (const int error = pending->commit()) throw FatalError(open_failure(shown(archive_), error));
  }
  run_.print_summary(true, total, length, warm_.engine().core.tally.peak + engines_peak);
}

bool Packer::pack_entry(const Member& member, EntrySink& sink, PreparedPng* prepared) {
  std::string problem;
  FilePtr input{open_regular_file(member.path, problem)};
  if (!input) throw FatalError(problem);
  int type = member.kind.type;
  const DictionarySelection& selection = member.kind.selection;
  std::optional<std::uint64_t> hash;
  std::uint32_t streams = 0;
  new_dictionaries_.clear();
  // A PNG whose IDAT stream comes back fills a block of its own: its stream is known before it is put.
  if (prepared != nullptr && prepared->hash && scratch_length(prepared->filter) + 1 <= kMostPngBlock) {
    hash = prepared->hash;
    type = png;
    streams = 1;
    sink.begin_entry(scratch_length(prepared->filter) + 1, true);
    prepared->filter.output = &run_.out;
    put_filtered(prepared->filter, png, sink.bytes());
  }
  if (!hash) sink.begin_entry(member.listed.size + 1, member.kind.type == jpeg);
  ByteSink& out = sink.bytes();
  if (member.kind.recreate && !hash) {
    RecreateFilter recreating(nullptr);
    recreating.output = &run_.out;
    int as = recreated;
    hash = compress(recreating, as, input.get(), member.listed.size, out);
    if (hash) {
      type = as;
      streams = as == recreated ? recreating.streams() : 0;
    }
  }
  if (!hash) {
    std::unique_ptr<FileFilter> filter =
        make_entry_filter(type, nullptr, run_.words, &packing_state_, selection, run_.out);
    hash = compress(*filter, type, input.get(), member.listed.size, out);
  }
  if (std::ferror(input.get())) throw FatalError(open_failure(shown(member.path), errno));
  if (is_text_type(type)) {
    // The dictionaries the transformed stream names, for the fingerprints of the record.
    const std::vector<std::string>& found = run_.words.catalog().entries;
    const int known = static_cast<int>(found.size());
    const std::pair<int, int> used[] = {{selection.primary_suffix_length, selection.primary_index},
                                        {selection.secondary_suffix_length, selection.secondary_index}};
    for (const auto& [suffix, index] : used) {
      if (suffix > 0 && index >= 0 && index < known)
        if (const std::string path = run_.dictionary_directory.where(found[index]);
            dictionaries_.insert(path).second)
          new_dictionaries_.push_back(path);
    }
  }
  const Entry& l = member.listed;
  struct stat st;
  bool changed = ::fstat(fileno(input.get()), &st) == 0 &&
                 (st.st_size != l.size || st.st_mtim.tv_sec != l.mtime_seconds ||
                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != l.mtime_nanoseconds);
  // Files of /proc list a size of 0 and read as more, with the same size and time after.
  if (!changed && ::fseeko(input.get(), static_cast<off_t>(l.size), SEEK_SET) == 0)
    changed = getc_unlocked(input.get()) != EOF;
  records_.push_back(l);
  records_.back().hash = *hash;
  records_.back().type = type;
  records_.back().recreated = streams;
  return changed;
}

void Packer::add_dictionary_records(Trailer& t) const {
  t.dictionaries = dictionary_records({dictionaries_.begin(), dictionaries_.end()});
}

std::vector<DictionaryRecord> Packer::dictionary_records(const std::vector<std::string>& paths) const {
  std::vector<DictionaryRecord> records;
  for (const std::string& path : paths) {
    const std::optional<std::uint64_t> hash = file_fingerprint(path);
    if (!hash) throw FatalError(open_failure(shown(path), errno));
    records.push_back({base_name(path), *hash});
  }
  return records;
}

}  // namespace zarvo
