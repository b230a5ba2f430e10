// A JPEG file, damaged or not, coded with the JPEG model alone and decoded back, whole and in the pieces a
// large photo is cut into: the parser must follow, take up a scan or give up without a fault, and the
// bytes must come back. The same bytes read as a piece's coded form must be refused or decode, never
// fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/byte_stream.hpp"
#include "coding/jpeg_coder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kCounters = std::int64_t{1} << 20;  // small tables: the parser is under test
  zarvo::MemorySource in(data, size);
  zarvo::MemorySink coded;
  const zarvo::JpegCodingStats packed = zarvo::encode_jpeg(in, coded, kCounters);
  zarvo::MemorySource coded_in(coded.bytes());
  zarvo::MemorySink back;
  const zarvo::JpegCodingStats unpacked = zarvo::decode_jpeg(coded_in, back, packed.bytes, kCounters);
  const std::string_view original(reinterpret_cast<const char*>(data), size);
  if (back.bytes() != original || unpacked.blocks != packed.blocks) std::abort();

  // Pieces of a third of the file: each one after the first from the state planned for it.
  const std::vector<zarvo::JpegPieceStart> starts =
      zarvo::plan_jpeg_pieces(data, size, std::max<std::int64_t>(static_cast<std::int64_t>(size) / 3, 16));
  std::string piece;
  std::vector<std::uint8_t> raw;
  for (std::size_t p = 0; p < starts.size(); ++p) {
    const std::size_t from = starts[p].at, to = p + 1 < starts.size() ? starts[p + 1].at : size;
    if (from >= to || from == 0) std::abort();
    zarvo::encode_jpeg_piece(data + from, to - from, starts[p].resume, piece, kCounters);
    if (!zarvo::decode_jpeg_piece(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(),
                                  to - from, raw, kCounters) ||
        !std::equal(raw.begin(), raw.end(), data + from, data + to))
      std::abort();
  }
  zarvo::decode_jpeg_piece(data, size, 64, raw, kCounters);
  return 0;
}
