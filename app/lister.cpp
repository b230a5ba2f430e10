// -l: the list, and what the archive's form tells of each entry without decoding it.
#include "app/lister.hpp"

#include <cinttypes>

#include "base/shown_name.hpp"

namespace zarvo {

void list_archive(Run& run, ArchiveReader& archive) {
  Output& out = run.out;
  archive.read_list();
  // The block form's record gives each entry's type and place, so it is checked first.
  if (archive.block_form()) archive.check_data();
  std::int64_t listed = 0;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& entry = archive.entries[i];
    // Coded levels keep the type inside the coded stream, which only a decoding run can read.
    const std::string type = type_shown(entry.type, entry.recreated);
    if (archive.block_form()) {
      const std::string blocks = blocks_shown({archive.index.first_block(i), archive.index.last_block(i)});
      out.print("%12" PRId64 "  %-10s  %-13s  %s\n", entry.size, type.c_str(), blocks.c_str(),
                shown(entry.name).c_str());
    } else {
      out.print("%12" PRId64 "  %-10s  %s\n", entry.size, type.c_str(), shown(entry.name).c_str());
    }
    listed += entry.size;
  }
  const std::size_t count = archive.entries.size();
  out.print("%12" PRId64 "  %zu file%s, level %d", listed, count, count == 1 ? "" : "s", archive.level);
  if (archive.block_form()) {
    out.print(", %zu blocks of %" PRIu64 " bytes", archive.record->blocks.size(), archive.record->block_size);
  }
  out.print("\n");
  if (archive.stop && !archive.with_record())
    run.fail(shown(archive.name) + ": " + archive.stop->problem() + ", the rest is left out");
  // A cut or changed archive is listed, as far as its list goes, and then reported.
  archive.check_data();
  if (archive.block_form()) {
    // Each block against its check value, as extraction does first: a hash reads gigabytes a second.
    std::vector<std::uint8_t> coded;
    for (std::size_t b = 0; b < archive.index.count(); ++b) {
      if (!archive.read_block(b, coded))
        run.fail(shown(archive.name) + ": damaged archive: block " + std::to_string(b) +
                 " fails its check value");
    }
  }
}

std::string type_shown(int type, std::uint32_t recreated_streams) {
  std::string shown_type = type >= 0 ? entry_type_name(type) : "-";
  if (type == recreated) shown_type += " " + std::to_string(recreated_streams);
  return shown_type;
}

std::string blocks_shown(BlockSpan blocks) {
  return blocks.first == blocks.last
             ? "block " + std::to_string(blocks.first)
             : "blocks " + std::to_string(blocks.first) + "-" + std::to_string(blocks.last);
}

std::string verbose_line(int type, std::uint32_t recreated_streams, std::optional<BlockSpan> blocks) {
  return "  " + type_shown(type, recreated_streams) + (blocks ? ", " + blocks_shown(*blocks) : "") + "\n";
}

}  // namespace zarvo
