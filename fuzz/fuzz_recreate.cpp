// The deflate parameter search on any bytes: the first byte picks the hints, the rest is taken for a
// raw deflate stream. Whatever the search finds must deflate back to exactly the stream, and bytes that
// parse as parameters must serialise back to themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deflate/recreate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarvo::deflate;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> input(data, size);
  if (size >= kParamsBytes + 1) {
    const auto params = parse_params(input.subspan(1, kParamsBytes));
    if (params && !std::ranges::equal(serialize(*params), input.subspan(1, kParamsBytes))) std::abort();
  }
  RecreateHints hints;
  hints.container = static_cast<Container>(data[0] % 6);
  hints.zlib_level_field = (data[0] >> 3) % 5 - 1;
  hints.gzip_extra_flags = data[0] & 0x80 ? 2 : -1;
  RecreateLimits limits;
  limits.max_inflated = 1 << 20;  // a bomb stops here
  limits.max_tries = 6;
  const auto stream = input.subspan(1);
  const auto found = recreate(stream, hints, limits);
  if (!found) return 0;
  const auto again = redeflate(found->data, found->params);
  if (again.size() != found->stream_size || !std::equal(again.begin(), again.end(), stream.begin()))
    std::abort();
  return 0;
}
