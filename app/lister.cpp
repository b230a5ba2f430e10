// -l: the list, and what the archive's form tells of each entry without decoding it.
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

}  // namespace

int Archiver::list_archive() {
  ArchiveReader& archive = reader_;
  archive.read_list();
  // The block form's record gives each entry's type and place, so it is checked first.
  if (archive.block_form()) archive.check_data();
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const ListEntry& entry = archive.entries[i];
    // Coded levels keep the type inside the coded stream, which only a decoding run can read.
    const char* type = i < archive.stored_types.size() ? type_name(archive.stored_types[i]) : "-";
    if (archive.block_form()) {
      const std::vector<std::uint64_t>& starts = archive.block_starts;
      const auto block_of = [&](std::uint64_t at) {
        return std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1;
      };
      const auto first = block_of(archive.entry_starts[i]);
      const auto last = block_of(archive.entry_starts[i + 1] - 1);
      const std::string blocks = first == last
                                     ? "block " + std::to_string(first)
                                     : "blocks " + std::to_string(first) + "-" + std::to_string(last);
      std::printf("%12" PRId64 "  %-10s  %-13s  %s\n", entry.size, type_name(archive.record->types[i]),
                  blocks.c_str(), shown(entry.name).c_str());
    } else {
      std::printf("%12" PRId64 "  %-10s  %s\n", entry.size, type, shown(entry.name).c_str());
    }
    listed += entry.size;
  }
  const std::size_t count = archive.entries.size();
  std::printf("%12" PRId64 "  %zu file%s, level %d", listed, count, count == 1 ? "" : "s", archive.level);
  if (archive.block_form()) {
    std::printf(", %zu blocks of %" PRIu64 " bytes", archive.record->blocks.size(),
                archive.record->block_size);
  }
  std::printf("\n");
  int status = 0;
  if (archive.stop && !archive.with_record()) {
    std::fflush(stdout);
    report(shown(archive.name) + ": " + archive.stop->problem() + ", the rest is left out");
    status = kFailureStatus;
  }
  // A cut or changed archive is listed, as far as its list goes, and then reported.
  archive.check_data();
  if (archive.block_form()) {
    // Each block against its check value, as extraction does first: a hash reads gigabytes a second.
    std::vector<std::uint8_t> coded;
    for (std::size_t b = 0; b < archive.record->blocks.size(); ++b) {
      const BlockRecord& r = archive.record->blocks[b];
      coded.resize(static_cast<std::size_t>(r.coded_length));
      const ssize_t n =
          ::pread(fileno(archive.file.get()), coded.data(), coded.size(), archive.block_offsets[b]);
      if (n == static_cast<ssize_t>(coded.size()) && fingerprint(coded.data(), coded.size()) == r.hash)
        continue;
      std::fflush(stdout);
      report(shown(archive.name) + ": damaged archive: block " + std::to_string(b) +
             " fails its check value");
      status = kFailureStatus;
    }
  }
  return status;
}

}  // namespace zarvo
