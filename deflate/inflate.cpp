/*
 * Runs zlib's inflate over a raw stream in a loop, growing the output buffer as needed, and turns
 * the way the loop ended into a status.
 */
#include "deflate/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/errors.hpp"

namespace zarvo::deflate {

Inflated inflate_raw(std::span<const std::uint8_t> input, std::size_t cap) {
  Inflated result;
  // Keeps cap + 1 and the doubling of room below from wrapping around.
  cap = std::min(cap, SIZE_MAX / 2);
  z_stream z{};
  // Negative window bits select raw deflate, with no header or trailer, and 15 admits distances up
  // to 32 KiB.
  if (inflateInit2(&z, -15) != Z_OK) throw OutOfMemory();
  // Output grows as it comes, never past the cap plus one byte (the byte that shows the cap is exceeded).
  std::size_t room = std::min<std::size_t>(cap + 1, std::max<std::size_t>(input.size() * 4, 1 << 16));
  result.data.resize(room);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == room) {
      if (room > cap) break;
      room = std::min(cap + 1, room * 2);
      result.data.resize(room);
    }
    // zlib counts in uInt, so larger buffers are handed over in several rounds.
    const auto in_now = static_cast<uInt>(std::min<std::size_t>(input.size() - consumed, UINT_MAX));
    const auto out_now = static_cast<uInt>(std::min<std::size_t>(room - produced, UINT_MAX));
    z.next_in = const_cast<Bytef*>(input.data() + consumed);
    z.avail_in = in_now;
    z.next_out = result.data.data() + produced;
    z.avail_out = out_now;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += in_now - z.avail_in;
    produced += out_now - z.avail_out;
    if (rc == Z_STREAM_END || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) break;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // no progress: the input ran out
  }
  // Frees zlib's state before the throw below can leave the function.
  inflateEnd(&z);
  if (rc == Z_MEM_ERROR) throw OutOfMemory();
  // With a cap of 100, a stream of exactly 100 bytes is complete; one of 101 is too large even if
  // it ended, and keeps 100. Damaged and truncated streams keep what they produced.
  if (rc == Z_STREAM_END && produced <= cap) {
    result.status = InflateStatus::kComplete;
    result.stream_size = consumed;
  } else if (produced > cap) {
    result.status = InflateStatus::kTooLarge;
    produced = cap;
  } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
    result.status = InflateStatus::kDamaged;
  } else {
    result.status = InflateStatus::kTruncated;
  }
  result.data.resize(produced);
  result.data.shrink_to_fit();
  return result;
}

}  // namespace zarvo::deflate
