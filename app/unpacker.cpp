// Unpacking: extraction, comparison and -t, entry by entry from one coded stream or from blocks
// (app/entry_source.hpp), with the checks that keep a damaged archive from leaving a wrong file.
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
#include "app/entry_outcome.hpp"
#include "app/entry_source.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/word_filter.hpp"
#include "archive/layout.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

// The report on standard error, the entry's bytes decoded and dropped, and the run marked failed.
void refuse(FileFilter& filter, std::int64_t size, const std::string& message, bool& failed) {
  report(message);
  skip(filter, size);
  failed = true;
}

// Bytes added after a plain archive's coded stream change what the decoder reads from one of its last
// four reads on (in 450 trials, 1 to 3 reads before its last): each extracted entry waits until the
// decoder has read this many bytes more, or until the stream's end shows whether it is whole.
constexpr std::int64_t kHoldReads = 5;
// Entries waiting at once, within the temporary files a signal can remove; more go into place early.
constexpr std::size_t kMostHeld = 8;

}  // namespace

void Archiver::extract_archive() {
  ArchiveReader& archive = *reader_;
  const std::string archive_shown = shown(archive.name);
  archive.read_list();
  archive.check_data();
  if (archive.record) check_dictionaries();
  const int level = archive.level;
  const std::vector<Entry>& entries = archive.entries;
  std::int64_t total = 0;
  for (const Entry& entry : entries) total += entry.size;
  start_engine(level);
  const int workers = archive.block_form() ? worker_count(level) : 0;
  if (!options.cold_models) {
    warm_up_models(total);
    if (archive.record && level > 0 && training_fingerprint_ != archive.record->training_hash)
      throw FatalError(archive_shown + ": archive was made with another training text");
  }
  const EntryJob job = command_.kind == RunKind::test ? EntryJob::test : EntryJob::extract;
  // -e: one stream decodes up to the last entry asked for; those before it that were not asked for
  // are decoded and dropped. Blocks decode only the blocks that hold the entries asked for.
  NameSelection selection(command_);
  std::vector<bool> wanted(entries.size());
  std::size_t end_entry = 0;
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    wanted[i] = selection.matches(entries[i].name);
    if (!wanted[i]) continue;
    end_entry = i + 1;
    listed += entries[i].size;
  }
  std::unique_ptr<EntrySource> source = archive.block_form()
                                            ? make_block_source(*engine_, archive, wanted, workers)
                                            : make_stream_source(*engine_, archive);
  source_ = source.get();
  total_ = 0;
  progress_.start_run(listed);
  try {
    for (std::size_t i = 0; i < end_entry; ++i) {
      release_held();
      const Entry& entry = entries[i];
      if (!wanted[i]) {
        if (!source->decodes_every_entry()) continue;
        ByteSource& bytes = *source->open(i);
        file_type_ = bytes.get();
        ByteHasher dropped;
        verify(*make_filter(&bytes), entry.size, dropped);
        continue;
      }
      total_ += entry.size;
      std::printf("%" PRId64 "\t%s: ", entry.size, shown(entry.name).c_str());
      ByteSource* bytes = source->open(i);
      if (bytes == nullptr) {
        std::printf("\n");
        // A file already on disk would have been compared with it; either way it is left as it is.
        report(outcome_message(job == EntryJob::extract && on_disk(entry.name) ? EntryJob::compare : job,
                               Outcome::in_damaged_block, shown(entry.name)));
        failed_ = true;
        continue;
      }
      progress_.start_entry(entry.size);
      if (job == EntryJob::test) {
        test_entry(i, *bytes);
      } else {
        extract_entry(i, *bytes, i + 1 == entries.size());
      }
      progress_.end_entry();
    }
    release_held();
  } catch (...) {
    resolve_held(false, {});
    source_ = nullptr;
    throw;
  }
  // (A stream decoded only up to an entry -e asked for, or to a stop, is not looked at further.)
  const bool whole = source->ends_whole(end_entry == entries.size() && !archive.stop);
  const std::string damage = archive_shown + ": damaged archive" +
                             (archive.record ? "" : ": the coded stream does not end with the archive");
  resolve_held(whole, damage);
  source_ = nullptr;
  if (!whole) failed_ = true;
  if (archive.stop) {
    std::printf("%" PRId64 "\t%s: ", archive.stop->entry.size, shown(archive.stop->entry.name).c_str());
    std::fflush(stdout);
    report(archive_shown + ": " + archive.stop->problem() + ", the rest is left out");
    failed_ = true;
  }
  if (command_.kind == RunKind::test && !archive.record)
    std::printf("%s: plain form, decoded without check values\n", archive_shown.c_str());
  // Names after the archive are not used, but by -e.
  if (!command_.names.empty() && !command_.selected) std::printf("No more files to extract\n");
  for (const std::string& name : selection.unmatched()) {
    std::fflush(stdout);
    report(shown(name) + ": not in the archive");
    failed_ = true;
  }
  engines_peak_ = source->engines_peak();
  const std::int64_t decoded = source->coded_bytes_read();
  // -e: the bytes decoded, not the whole archive, set against what was extracted.
  print_summary(command_.selected       ? decoded
                : archive.with_record() ? archive.size
                                        : archive.data_start + decoded);
}

bool Archiver::on_disk(const std::string& stored) const {
  std::string problem;
  const std::optional<MemberName> member = member_name(stored, problem);
  struct stat st;
  return member && ::fstatat(base_directory_, member->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void Archiver::commit_held(HeldEntry& held) {
  if (const int error = held.file->commit()) {
    if (!held.announced) std::printf("\n");
    report(open_failure(shown(held.name), error) + ", not extracted");
    failed_ = true;
  } else if (!held.announced) {
    std::printf("extracted  \n");
  }
}

void Archiver::release_held() {
  const std::int64_t reads = source_->reads_for_holding().value_or(0);
  while (!held_.empty() && (held_.front().reads_at_end + kHoldReads <= reads || held_.size() > kMostHeld)) {
    commit_held(held_.front());
    held_.pop_front();
  }
}

void Archiver::resolve_held(bool stream_whole, const std::string& damage) {
  bool reported = false;
  for (HeldEntry& held : held_) {
    if (stream_whole) {
      commit_held(held);
      continue;
    }
    if (!held.announced) std::printf("\n");
    std::fflush(stdout);
    if (!reported && !damage.empty()) report(damage);
    reported = true;
    report(shown(held.name) + ": may be damaged, not extracted");
    failed_ = true;
  }
  held_.clear();  // the temporary files of those not committed go
  if (!stream_whole && !reported && !damage.empty()) report(damage);
}

void Archiver::check_dictionaries() {
  const std::string archive = shown(reader_->name);
  for (const DictionaryRecord& d : reader_->record->dictionaries) {
    if (d.name.empty() || d.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
      reader_->damaged();
    // Found as the inverse transform finds it: by name without regard to letter case.
    std::optional<std::uint64_t> hash;
    for (const std::string& entry : dictionary_directory_.entries()) {
      if (equal_ignoring_case(d.name, entry) && (hash = file_fingerprint(dictionary_directory_.where(entry))))
        break;
    }
    if (!hash)
      throw FatalError(archive + ": archive was made with dictionary " + shown(d.name) +
                       ", which is missing");
    if (*hash != d.hash)
      throw FatalError(archive + ": archive was made with another dictionary " + shown(d.name));
  }
}

void Archiver::extract_entry(std::size_t index, ByteSource& bytes, bool last) {
  const Entry& entry = reader_->entries[index];
  const Entry* record = reader_->with_record() ? &entry : nullptr;
  file_type_ = bytes.get();
  std::unique_ptr<FileFilter> filter = make_filter(&bytes);
  filter->listed_size = entry.size;

  // Shown escaped, such a name would pass for another, and an empty one shows nothing: the entry is
  // named by its place in the list.
  if (entry.name.empty() || entry.name.find('\0') != std::string::npos) {
    return refuse(*filter, entry.size,
                  shown(reader_->name) + ": entry " + std::to_string(index + 1) +
                      (entry.name.empty() ? ": no name" : ": name contains byte 0") + ", not extracted",
                  failed_);
  }
  std::string problem;
  const std::optional<MemberName> member = member_name(entry.name, problem);
  if (!member) return refuse(*filter, entry.size, problem + ", not extracted", failed_);
  notes_.note(*member);
  const std::string& name = member->name;
  std::string leaf;
  DirFd dir = open_parent_directory(base_directory_, name, leaf, problem);
  if (dir.get() < 0) return refuse(*filter, entry.size, problem, failed_);

  // A name listed twice: the first entry goes into place now, for this one to be compared with.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->name != name) continue;
    for (auto e = held_.begin(); e != std::next(it); ++e) commit_held(*e);
    held_.erase(held_.begin(), std::next(it));
    break;
  }
  struct stat st;
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    write_entry(*filter, dir, leaf, name, entry.size, record, last);
    return;
  }
  if (S_ISLNK(st.st_mode))
    return refuse(*filter, entry.size, shown(name) + ": symbolic link, not followed", failed_);
  if (auto kind = kind_problem(name, st.st_mode)) return refuse(*filter, entry.size, *kind, failed_);
  const int fd = ::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  FilePtr existing{fd < 0 ? nullptr : ::fdopen(fd, "rb")};
  if (!existing) return refuse(*filter, entry.size, open_failure(shown(name), errno), failed_);
  ByteHasher hasher;
  const Comparison result = compare(*filter, existing.get(), entry.size, hasher);
  if (std::ferror(existing.get())) throw FatalError(open_failure(shown(name), errno));
  if (const int error = filter->local_error()) {
    report(outcome_message(EntryJob::compare, Outcome::local_error, shown(name), error));
    failed_ = true;
    return;
  }
  if (result == Comparison::damaged || (record != nullptr && hasher.digest() != record->hash)) {
    report(outcome_message(EntryJob::compare, Outcome::damaged, shown(name)));
    failed_ = true;
  }
  if (result != Comparison::identical) failed_ = true;
}

void Archiver::test_entry(std::size_t index, ByteSource& bytes) {
  const Entry& entry = reader_->entries[index];
  const Entry* record = reader_->with_record() ? &entry : nullptr;
  file_type_ = bytes.get();
  std::unique_ptr<FileFilter> filter = make_filter(&bytes);
  filter->listed_size = entry.size;
  ByteHasher hasher;
  const bool whole = verify(*filter, entry.size, hasher);
  if (const int error = filter->local_error()) {
    std::printf("\n");
    report(outcome_message(EntryJob::test, Outcome::local_error, shown(entry.name), error));
    failed_ = true;
    return;
  }
  if (!whole || (record != nullptr && hasher.digest() != record->hash)) {
    std::printf("\n");
    report(outcome_message(EntryJob::test, Outcome::damaged, shown(entry.name)));
    failed_ = true;
    return;
  }
  // Without a record, decoding is all there is to check.
  std::printf(record != nullptr ? "ok\n" : "decoded\n");
}

void Archiver::write_entry(FileFilter& filter, DirFd& dir, const std::string& leaf, const std::string& name,
                           std::int64_t size, const Entry* record, bool last) {
  auto pending = std::make_unique<PendingFile>(dir.get(), leaf, 0600);
  if (pending->fd() < 0) return refuse(filter, size, open_failure(shown(name), pending->error()), failed_);
  std::FILE* output = ::fdopen(pending->fd(), "wb");
  if (output == nullptr) return refuse(filter, size, open_failure(shown(name), errno), failed_);
  pending->release_fd();
  ByteHasher hasher;
  Extraction result;
  try {
    result = extract(filter, output, size, hasher);
  } catch (...) {
    std::fclose(output);
    throw;
  }
  const bool intact = result.whole && (record == nullptr || hasher.digest() == record->hash);
  if (intact && result.write_error == 0) {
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
  const int close_error = close_file(output);
  // A file that is not the original must not appear under its name: the temporary one goes, and the
  // run goes on with the next entry.
  if (const int error = result.write_error != 0 ? result.write_error : close_error) {
    std::printf("\n");
    report(open_failure(shown(name), error) + ", not extracted");
    failed_ = true;
    return;
  }
  if (!intact) {
    std::printf("\n");
    report(outcome_message(EntryJob::extract, Outcome::damaged, shown(name)));
    failed_ = true;
    return;
  }
  if (source_->reads_for_holding()) {
    if (!last) std::printf("extracted  \n");
    held_.push_back({std::move(dir), std::move(pending), name, *source_->reads_for_holding(), !last});
    return;
  }
  if (const int error = pending->commit()) {
    std::printf("\n");
    report(open_failure(shown(name), error) + ", not extracted");
    failed_ = true;
    return;
  }
  std::printf("extracted  \n");
}

}  // namespace zarvo
