// The archive layer alone, from a buffer: the header, the list, the record and the block index, as every
// run that reads an archive reads them first. Anything it accepts must index only bytes the archive
// holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "archive/archive_reader.hpp"
#include "base/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zarvo::BufferInput input(std::string_view(reinterpret_cast<const char*>(data), size));
  zarvo::ArchiveReader reader(input, "arc");
  try {
    reader.read_list();
    reader.check_data();
  } catch (const zarvo::FatalError&) {
    return 0;
  }
  if (!reader.block_form()) return 0;
  std::vector<std::uint8_t> coded;
  for (std::size_t b = 0; b < reader.index.count(); ++b) {
    if (reader.index.offset(b) < reader.data_start || reader.index.offset(b) > reader.record_start)
      std::abort();
    reader.read_block(b, coded);
  }
  for (std::size_t i = 0; i < reader.entries.size(); ++i) {
    if (reader.index.first_block(i) > reader.index.last_block(i) ||
        reader.index.last_block(i) >= reader.index.count())
      std::abort();
  }
  return 0;
}
