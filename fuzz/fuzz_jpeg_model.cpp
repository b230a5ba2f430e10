// A JPEG file, damaged or not, coded with the JPEG model alone and decoded back: the parser must follow or
// give up without a fault, and the bytes must come back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  return 0;
}
