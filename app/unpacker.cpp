// Unpacking one stream: extraction, comparison and -t, entry by entry, with the checks that keep a
// damaged archive from leaving a wrong file. The block form lives in block_form.cpp.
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
  ArchiveReader& archive = reader_;
  const std::string archive_shown = shown(archive.name);
  archive.read_list();
  archive.check_data();
  if (archive.record) check_dictionaries();
  const int level = archive.level;
  const std::vector<ListEntry>& entries = archive.entries;
  std::int64_t total = 0;
  for (const ListEntry& entry : entries) total += entry.size;
  start_engine(level);
  const int workers =
      archive.block_form() ? worker_count(level, static_cast<std::int64_t>(archive.record->block_size)) : 0;
  if (!options.cold_models) {
    warm_up_models(total);
    if (archive.record && level > 0 && training_fingerprint_ != archive.record->training_hash)
      throw FatalError(archive_shown + ": archive was made with another training text");
  }
  if (archive.block_form()) {
    unpack_blocks(workers);
    return;
  }

  seek(archive.file.get(), archive.data_start, SEEK_SET, archive.name);
  archive_source_.emplace(archive.file.get());
  coder_.emplace(*engine_, *archive_source_, archive_shown);
  decoding_.emplace(*coder_);
  entry_stream_ = &*decoding_;
  hold_ = !archive.record && level > 0;
  total_ = 0;
  // -e: one stream decodes up to the last entry asked for; those before it that were not asked for
  // are decoded and dropped.
  name_found_.assign(command_.names.size(), false);
  std::vector<bool> wanted(entries.size());
  std::size_t end_entry = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    wanted[i] = selected(entries[i].name);
    if (wanted[i]) end_entry = i + 1;
  }
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) listed += wanted[i] ? entries[i].size : 0;
  progress_.start_run(listed);
  try {
    for (std::size_t i = 0; i < end_entry; ++i) {
      release_held();
      const ListEntry& entry = entries[i];
      if (!wanted[i]) {
        file_type_ = entry_stream_->get();
        ByteHasher dropped;
        verify(*make_filter(entry_stream_), entry.size, dropped);
        continue;
      }
      total_ += entry.size;
      std::printf("%" PRId64 "\t%s: ", entry.size, shown(entry.name).c_str());
      progress_.start_entry(entry.size);
      const EntryRecord* record = archive.record ? &archive.record->entries[i] : nullptr;
      if (command_.kind == RunKind::test) {
        test_entry(i, record);
      } else {
        extract_entry(i, record, i + 1 == entries.size());
      }
      progress_.end_entry();
    }
    release_held();
  } catch (...) {
    resolve_held(false, {});
    throw;
  }
  // The stream's end shows damage that no check value would: it is where the record starts, or in the
  // plain form where the file ends, the decoder holding the encoder's final byte. (A stream decoded only
  // up to an entry -e asked for, or to a stop, is not looked at further.)
  const std::int64_t end = archive.data_start + coder_->bytes_read();
  bool whole = true;
  if (end_entry == entries.size() && !archive.stop) {
    if (archive.record) {
      whole = end == archive.record_start && coder_->holds_final_byte();
    } else if (level > 0) {
      whole = coder_->reads_past_end() == kPaddingLength && coder_->holds_final_byte();
    }
  }
  const std::string damage = archive_shown + ": damaged archive" +
                             (archive.record ? "" : ": the coded stream does not end with the archive");
  resolve_held(whole, damage);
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
  report_missing_names();
  // -e: the bytes decoded, not the whole archive, set against what was extracted.
  print_summary(command_.selected ? end - archive.data_start : archive.record ? archive.size : end);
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
  const std::int64_t reads = coder_->bytes_read() + coder_->reads_past_end();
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
  const std::string archive = shown(reader_.name);
  for (const DictionaryRecord& d : reader_.record->dictionaries) {
    if (d.name.empty() || d.name.find_first_of(std::string("/\0", 2)) != std::string::npos) reader_.damaged();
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

void Archiver::extract_entry(std::size_t index, const EntryRecord* record, bool last) {
  const ListEntry& entry = reader_.entries[index];
  file_type_ = entry_stream_->get();
  std::unique_ptr<FileFilter> filter = make_filter(entry_stream_);
  filter->listed_size = entry.size;

  // Shown escaped, such a name would pass for another, and an empty one shows nothing: the entry is
  // named by its place in the list.
  if (entry.name.empty() || entry.name.find('\0') != std::string::npos) {
    return refuse(*filter, entry.size,
                  shown(reader_.name) + ": entry " + std::to_string(index + 1) +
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
    report(open_failure(shown(name), error) + ", not compared");
    failed_ = true;
    return;
  }
  if (result == Comparison::damaged || (record != nullptr && hasher.digest() != record->hash)) {
    report(shown(name) + ": damaged in the archive");
    failed_ = true;
  }
  if (result != Comparison::identical) failed_ = true;
}

void Archiver::test_entry(std::size_t index, const EntryRecord* record) {
  const ListEntry& entry = reader_.entries[index];
  file_type_ = entry_stream_->get();
  std::unique_ptr<FileFilter> filter = make_filter(entry_stream_);
  filter->listed_size = entry.size;
  ByteHasher hasher;
  const bool whole = verify(*filter, entry.size, hasher);
  if (const int error = filter->local_error()) {
    std::printf("\n");
    report(open_failure(shown(entry.name), error) + ", not tested");
    failed_ = true;
    return;
  }
  if (!whole || (record != nullptr && hasher.digest() != record->hash)) {
    std::printf("\n");
    report(shown(entry.name) + ": damaged");
    failed_ = true;
    return;
  }
  // Without a record, decoding is all there is to check.
  std::printf(record != nullptr ? "ok\n" : "decoded\n");
}

void Archiver::write_entry(FileFilter& filter, DirFd& dir, const std::string& leaf, const std::string& name,
                           std::int64_t size, const EntryRecord* record, bool last) {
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
    report(shown(name) + ": damaged, not extracted");
    failed_ = true;
    return;
  }
  if (hold_) {
    if (!last) std::printf("extracted  \n");
    held_.push_back(
        {std::move(dir), std::move(pending), name, coder_->bytes_read() + coder_->reads_past_end(), !last});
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
