// The trailer parser: whatever it accepts must be exactly what encoding the parsed record writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= zarvo::kFooterLength) zarvo::trailer_length(data + size - zarvo::kFooterLength);
  const auto trailer = zarvo::parse_trailer(data, size);
  if (!trailer) return 0;
  const std::string again = zarvo::encode_trailer(*trailer);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
