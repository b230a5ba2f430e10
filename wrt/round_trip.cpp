/*
 * Compares the decoded bytes with the original one by one, up to the first mismatch or the
 * original's end, then records what the decoder consumed and whether it failed.
 */
#include "wrt/round_trip.hpp"

namespace zarvo {

RoundTrip check_round_trip(ByteSource& original, StreamDecoder& decoded, std::int64_t length) {
  RoundTrip r;
  for (std::int64_t i = 0; i < length; ++i) {
    const int a = original.get();
    if (a < 0) {
      r.shorter = true;
      break;
    }
    const int b = decoded.get();
    if (a != b) {
      r.differs_at = i;
      r.original = a;
      r.decoded = b;
      break;
    }
  }
  r.consumed = decoded.consumed();
  r.rebuild_failed = decoded.rebuild_failed();
  return r;
}

}  // namespace zarvo
