// -l: the list and, where the archive tells it without decoding, each entry's type and blocks. What the
// data must satisfy (the record, in the default and block forms) is checked after the list is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/run.hpp"
#include "archive/archive_reader.hpp"

namespace zarvo {

void list_archive(Run& run, ArchiveReader& archive);

// The blocks of the block form that hold an entry, first to last.
struct BlockSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};

// What -l shows of an entry's type: its name ("-" when unknown) and a re-created entry's streams.
std::string type_shown(int type, std::uint32_t recreated_streams);
// "block 3" or "blocks 3-5".
std::string blocks_shown(BlockSpan blocks);
// -v: the line after an entry's line, with what -l shows of it: "  TYPE" and, in the block form,
// ", BLOCKS" ("  text, block 0").
std::string verbose_line(int type, std::uint32_t recreated_streams, std::optional<BlockSpan> blocks);

}  // namespace zarvo
