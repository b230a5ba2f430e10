#include "app/unpacker.hpp"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <vector>

#include "app/classifier.hpp"
#include "app/file_operations.hpp"
#include "app/lister.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

void Unpacker::unpack() {
  ArchiveReader& archive = archive_;
  const std::string archive_shown = shown(archive.name);
  archive.read_list();
  archive.check_data();
  if (archive.record) check_dictionaries(archive.record->dictionaries);
  const int level = archive.level;
  const std::vector<Entry>& entries = archive.entries;
  std::int64_t total = 0;
  for (const Entry& entry : entries) total += entry.size;
  warm_.data_directory = run_.settings.data_directory;
  warm_.start_engine(level);
  std::int64_t largest_jpeg = 0;
  std::int64_t largest_png = 0;
  for (const Entry& entry : entries) {
    if (entry.type == jpeg) largest_jpeg = std::max(largest_jpeg, entry.size);
    if (entry.type == png)
      largest_png = std::max(largest_png, static_cast<std::int64_t>(entry.stream_length));
  }
  // Read as it comes, the types are not known yet: the head gives the largest JPEG and PNG blocks.
  largest_jpeg = std::max(largest_jpeg, archive.largest_jpeg);
  largest_png = std::max(largest_png, archive.largest_png);
  const int workers = archive.block_form()
                          ? warm_.worker_count(run_.command, archive.name,
                                               static_cast<std::int64_t>(archive.record->block_size),
                                               largest_jpeg, largest_png)
                          : 0;
  if (!run_.settings.cold_models) {
    warm_.warm_up(total);
    if (archive.record && level > 0 && warm_.training_fingerprint() != archive.record->training_hash)
      throw FatalError(archive_shown + ": archive was made with another training text");
  }
  const EntryJob job = run_.command.kind == RunKind::test ? EntryJob::test : EntryJob::extract;
  // -e: one stream decodes up to the last entry asked for; those before it that were not asked for
  // are decoded and dropped. Blocks decode only the blocks that hold the entries asked for.
  NameSelection selection(run_.command);
  std::vector<bool> wanted(entries.size());
  std::size_t end_entry = 0;
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    wanted[i] = selection.matches(entries[i].name);
    if (!wanted[i]) continue;
    end_entry = i + 1;
    listed += entries[i].size;
  }
  std::unique_ptr<EntrySource> source =
      archive.reads_as_it_goes()
          ? make_sequential_source(warm_.engine(), archive, wanted, workers,
                                   [this](const std::vector<DictionaryRecord>& d) { check_dictionaries(d); })
      : archive.block_form() ? make_block_source(warm_.engine(), archive, wanted, workers)
                             : make_stream_source(warm_.engine(), archive);
  Output& out = run_.out;
  std::int64_t done = 0;  // the listed sizes of the entries asked for
  out.progress().start_run(listed);
  try {
    for (std::size_t i = 0; i < end_entry; ++i) {
      extractor_.release(source->reads_for_holding().value_or(0));
      const Entry& entry = entries[i];
      if (!wanted[i]) {
        if (!source->decodes_every_entry()) continue;
        ByteSource* bytes = source->open(i);
        if (bytes == nullptr) continue;
        const int type = bytes->get();
        ByteHasher dropped;
        verify(*make_entry_filter(type, bytes, run_.words, nullptr, {}, out), entry.size, dropped);
        continue;
      }
      out.print("%" PRId64 "\t%s: ", entry.size, shown(entry.name).c_str());
      ByteSource* bytes = source->open(i);
      if (bytes == nullptr) {
        out.print("\n");
        // A file already on disk would have been compared with it; either way it is left as it is.
        const bool compared = job == EntryJob::extract && extractor_.on_disk(entry.name);
        run_.fail(outcome_message(compared ? EntryJob::compare : job, Outcome::in_damaged_block,
                                  shown(entry.name)));
        continue;
      }
      // The summary counts what was decoded: an entry of a damaged block is not.
      done += entry.size;
      out.progress().start_entry(entry.size);
      const int type = bytes->get();
      if (run_.command.verbose) {
        out.after_line(verbose_line(
            type, entry.recreated,
            archive.block_form() && !archive.reads_as_it_goes()
                ? std::optional<BlockSpan>({archive.index.first_block(i), archive.index.last_block(i)})
                : std::nullopt));
      }
      std::unique_ptr<FileFilter> filter = make_entry_filter(type, bytes, run_.words, nullptr, {}, out);
      filter->listed_size = entry.size;
      if (job == EntryJob::test) {
        test(entry, *filter);
      } else {
        if (run_.settings.entry_output != nullptr) {
          extractor_.extract_to_output(i, entry, *filter, archive.with_record() ? &entry : nullptr, *source);
        } else
          extractor_.extract(i, entry, *filter, archive.with_record() ? &entry : nullptr, *source,
                             i + 1 == entries.size());
      }
      out.progress().end_entry();
    }
    extractor_.release(source->reads_for_holding().value_or(0));
  } catch (...) {
    extractor_.resolve(false, {});
    throw;
  }
  // (A stream decoded only up to an entry -e asked for, or to a stop, is not looked at further.)
  const bool whole = source->ends_whole(end_entry == entries.size() && !archive.stop);
  const std::string damage = archive_shown + ": damaged archive" +
                             (archive.record ? "" : ": the coded stream does not end with the archive");
  extractor_.resolve(whole, damage);
  if (!whole) run_.mark_failed();
  if (archive.stop) {
    out.print("%" PRId64 "\t%s: ", archive.stop->entry.size, shown(archive.stop->entry.name).c_str());
    run_.fail(archive_shown + ": " + archive.stop->problem() + ", the rest is left out");
  }
  if (job == EntryJob::test && !archive.record)
    out.print("%s: plain form, decoded without check values\n", archive_shown.c_str());
  // Names after the archive are not used, but by -e. A second run of a packing command lands here, so
  // the note says what was done instead, where a script's log shows it.
  if (!run_.command.names.empty() && !run_.command.selected) {
    out.print("No more files to extract\n");
    out.note(archive_shown +
             ": the archive exists: its files were extracted or compared, the names after it were not "
             "packed (to pack anew, remove " +
             archive_shown + " or name a new archive)");
  }
  for (const std::string& name : selection.unmatched()) run_.fail(shown(name) + ": not in the archive");
  const std::int64_t decoded = source->coded_bytes_read();
  // -e: the bytes decoded, not the whole archive, set against what was extracted.
  run_.print_summary(false, done,
                     run_.command.selected   ? decoded
                     : archive.with_record() ? source->archive_length().value_or(archive.size)
                                             : archive.data_start + decoded,
                     warm_.engine().core.tally.peak + source->engines_peak());
}

void Unpacker::check_dictionaries(const std::vector<DictionaryRecord>& dictionaries) {
  const std::string archive = shown(archive_.name);
  for (const DictionaryRecord& d : dictionaries) {
    if (d.name.empty() || d.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
      archive_.damaged();
    // Found as the inverse transform finds it: by name without regard to letter case.
    std::optional<std::uint64_t> hash;
    for (const std::string& entry : run_.dictionary_directory.entries()) {
      if (equal_ignoring_case(d.name, entry) &&
          (hash = file_fingerprint(run_.dictionary_directory.where(entry))))
        break;
    }
    if (!hash)
      throw FatalError(archive + ": archive was made with dictionary " + shown(d.name) +
                       ", which is missing");
    if (*hash != d.hash)
      throw FatalError(archive + ": archive was made with another dictionary " + shown(d.name));
  }
}

void Unpacker::test(const Entry& entry, FileFilter& filter) {
  const Entry* record = archive_.with_record() ? &entry : nullptr;
  ByteHasher hasher;
  const bool whole = verify(filter, entry.size, hasher);
  if (const int error = filter.local_error()) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::test, Outcome::local_error, shown(entry.name), error));
  }
  if (!whole || (record != nullptr && hasher.digest() != record->hash)) {
    run_.out.print("\n");
    return run_.fail(outcome_message(EntryJob::test, Outcome::damaged, shown(entry.name)));
  }
  // Without a record, decoding is all there is to check.
  run_.out.print(record != nullptr ? "ok\n" : "decoded\n");
}

}  // namespace zarvo
