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
#include "app/content_kind.hpp"
#include "app/file_operations.hpp"
#include "app/input_names.hpp"
#include "app/word_filter.hpp"
#include "archive/layout.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

int Archiver::list_archive() {
  ArchiveReader& archive = *reader_;
  archive.read_list();
  // The block form's record gives each entry's type and place, so it is checked first.
  if (archive.block_form()) archive.check_data();
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& entry = archive.entries[i];
    // Coded levels keep the type inside the coded stream, which only a decoding run can read.
    const char* type = entry.type >= 0 ? entry_type_name(entry.type) : "-";
    if (archive.block_form()) {
      const std::size_t first = archive.index.first_block(i);
      const std::size_t last = archive.index.last_block(i);
      const std::string blocks = first == last
                                     ? "block " + std::to_string(first)
                                     : "blocks " + std::to_string(first) + "-" + std::to_string(last);
      std::printf("%12" PRId64 "  %-10s  %-13s  %s\n", entry.size, type, blocks.c_str(),
                  shown(entry.name).c_str());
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
  return status;
}

}  // namespace zarvo
