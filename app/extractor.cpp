#include "app/extractor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/entry_outcome.hpp"
#include "app/file_operations.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {

// Bytes added after a plain archive's coded stream change what the decoder reads from one of its last
// four reads on (in 450 trials, 1 to 3 reads before its last): each extracted entry waits until the
// decoder has read this many bytes more, or until the stream's end shows whether it is whole.
constexpr std::int64_t kHoldReads = 5;
// Entries waiting at once, within the temporary files a signal can remove; more go into place early.
constexpr std::size_t kMostHeld = 8;

}  // namespace

void Extractor::refuse(FileFilter& filter, std::int64_t size, const std::string& message) {
  run_.fail(message);
  skip(filter, size);
}

bool Extractor::on_disk(const std::string& stored) const {
  std::string problem;
  const std::optional<MemberName> member = member_name(stored, problem);
  struct stat st;
  return member && ::fstatat(run_.base_directory, member->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void Extractor::commit_held(HeldEntry& held) {
  if (const int error = held.file->commit()) {
    if (!held.announced) run_.out.print("\n");
    run_.fail(outcome_message(EntryJob::extract, Outcome::local_error, shown(held.name), error));
  } else if (!held.announced) {
    run_.out.print("extracted  \n");
  }
}

void Extractor::send(HeldOutput& held) {
  std::rewind(held.bytes.get());
  EntryOutput& output = *run_.settings.entry_output;
  output.begin(held.index);
  std::uint8_t buffer[1 << 14];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, held.bytes.get())) > 0;)
    output.write(buffer, n);
  if (std::ferror(held.bytes.get()))
    throw FatalError(open_failure("temporary copy of " + shown(held.name), errno));
}

void Extractor::extract_to_output(std::size_t index, const Entry& entry, FileFilter& filter,
                                  const Entry* record, const EntrySource& source) {
  HeldOutput held{FilePtr{std::tmpfile()}, index, entry.name, 0};
  if (!held.bytes) return refuse(filter, entry.size, open_failure("temporary file", errno));
  ByteHasher hasher;
  const Extraction result = extract_to(filter, held.bytes.get(), entry.size, hasher);
  if (result.write_error != 0) {
    run_.out.print("\n");
    return run_.fail(
        outcome_message(EntryJob::extract, Outcome::local_error, shown(entry.name), result.write_error));
  }
  if (!result.whole || (record != nullptr && hasher.digest() != record->hash)) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::extract, Outcome::damaged, shown(entry.name)));
  }
  run_.out.print("extracted  \n");
  if (const std::optional<std::int64_t> reads = source.reads_for_holding()) {
    held.reads_at_end = *reads;
    held_output_.push_back(std::move(held));
    return;
  }
  send(held);
}

void Extractor::release(std::int64_t reads) {
  // Standard output keeps the entries' order: they wait behind the first that must.
  while (!held_output_.empty() && held_output_.front().reads_at_end + kHoldReads <= reads) {
    send(held_output_.front());
    held_output_.pop_front();
  }
  while (!held_.empty() && (held_.front().reads_at_end + kHoldReads <= reads || held_.size() > kMostHeld)) {
    commit_held(held_.front());
    held_.pop_front();
  }
}

void Extractor::resolve(bool stream_whole, const std::string& damage) {
  bool reported = false;
  for (HeldOutput& held : held_output_) {
    if (stream_whole) {
      send(held);
      continue;
    }
    if (!reported && !damage.empty()) run_.fail(damage);
    reported = true;
    run_.fail(shown(held.name) + ": may be damaged, not extracted");
  }
  held_output_.clear();
  for (HeldEntry& held : held_) {
    if (stream_whole) {
      commit_held(held);
      continue;
    }
    if (!held.announced) run_.out.print("\n");
    if (!reported && !damage.empty()) run_.fail(damage);
    reported = true;
    run_.fail(shown(held.name) + ": may be damaged, not extracted");
  }
  held_.clear();  // the temporary files of those not committed go
  if (!stream_whole && !reported && !damage.empty()) run_.fail(damage);
}

void Extractor::extract(std::size_t index, const Entry& entry, FileFilter& filter, const Entry* record,
                        const EntrySource& source, bool last) {
  // Shown escaped, such a name would pass for another, and an empty one shows nothing: the entry is
  // named by its place in the list.
  if (entry.name.empty() || entry.name.find('\0') != std::string::npos) {
    return refuse(filter, entry.size,
                  shown(archive_) + ": entry " + std::to_string(index + 1) +
                      (entry.name.empty() ? ": no name" : ": name contains byte 0") + ", not extracted");
  }
  std::string problem;
  const std::optional<MemberName> member = member_name(entry.name, problem);
  if (!member) return refuse(filter, entry.size, problem + ", not extracted");
  run_.notes.note(*member, run_.out);
  const std::string& name = member->name;
  std::string leaf;
  DirFd dir = open_parent_directory(run_.base_directory, name, leaf, problem);
  if (dir.get() < 0) return refuse(filter, entry.size, problem);

  // A name listed twice: the first entry goes into place now, for this one to be compared with.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->name != name) continue;
    for (auto e = held_.begin(); e != std::next(it); ++e) commit_held(*e);
    held_.erase(held_.begin(), std::next(it));
    break;
  }
  struct stat st;
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return write(filter, dir, leaf, name, entry.size, record, source, last);
  if (S_ISLNK(st.st_mode)) return refuse(filter, entry.size, shown(name) + ": symbolic link, not followed");
  if (auto kind = kind_problem(name, st.st_mode)) return refuse(filter, entry.size, *kind);
  const int fd = ::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  FilePtr existing{fd < 0 ? nullptr : ::fdopen(fd, "rb")};
  if (!existing) return refuse(filter, entry.size, open_failure(shown(name), errno));
  compare_with(filter, existing.get(), name, entry, record);
}

void Extractor::compare_with(FileFilter& filter, std::FILE* existing, const std::string& name,
                             const Entry& entry, const Entry* record) {
  ByteHasher hasher;
  const Comparison result = compare(filter, existing, entry.size, hasher);
  if (std::ferror(existing)) throw FatalError(open_failure(shown(name), errno));
  if (const int error = filter.local_error())
    return run_.fail(outcome_message(EntryJob::compare, Outcome::local_error, shown(name), error));
  if (result == Comparison::damaged || (record != nullptr && hasher.digest() != record->hash))
    run_.fail(outcome_message(EntryJob::compare, Outcome::damaged, shown(name)));
  if (result != Comparison::identical) run_.mark_failed();
  // The difference is told on the entry's line, which -q leaves out.
  if (result == Comparison::differs && run_.out.quiet())
    run_.out.note(shown(name) + ": differs from the archive");
}

void Extractor::write(FileFilter& filter, DirFd& dir, const std::string& leaf, const std::string& name,
                      std::int64_t size, const Entry* record, const EntrySource& source, bool last) {
  auto pending = std::make_unique<PendingFile>(dir.get(), leaf, 0600);
  if (pending->fd() < 0) return refuse(filter, size, open_failure(shown(name), pending->error()));
  std::FILE* output = ::fdopen(pending->fd(), "wb");
  if (output == nullptr) return refuse(filter, size, open_failure(shown(name), errno));
  pending->release_fd();
  ByteHasher hasher;
  Extraction result;
  try {
    result = extract_to(filter, output, size, hasher);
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
      ::fchmod(fd, record->mode & 0777 & ~run_.umask);
      ::futimens(fd, times);
    } else {
      ::fchmod(fd, 0666 & ~run_.umask);
    }
  }
  const int close_error = close_file(output);
  // A file that is not the original must not appear under its name: the temporary one goes, and the
  // run goes on with the next entry.
  if (const int error = result.write_error != 0 ? result.write_error : close_error) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::extract, Outcome::local_error, shown(name), error));
  }
  if (!intact) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::extract, Outcome::damaged, shown(name)));
  }
  if (const std::optional<std::int64_t> reads = source.reads_for_holding()) {
    if (!last) run_.out.print("extracted  \n");
    held_.push_back({std::move(dir), std::move(pending), name, *reads, !last});
    return;
  }
  if (const int error = pending->commit()) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::extract, Outcome::local_error, shown(name), error));
  }
  run_.out.print("extracted  \n");
}

}  // namespace zarvo
