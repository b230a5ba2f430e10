// The round-trip check that decides whether a file is stored in its transformed form: decoding the
// transformed stream must give back the file's bytes exactly, take the whole stream and fail nowhere.
#pragma once

#include <cstdint>

#include "base/byte_stream.hpp"

namespace zarvo {

// The source of what a transformed stream decodes to.
class StreamDecoder : public ByteSource {
 public:
  // Stream bytes asked for so far.
  virtual std::int64_t consumed() const = 0;
  // True when the decoder could not rebuild the file (its entry must not be stored in this form).
  virtual bool rebuild_failed() const = 0;
};

struct RoundTrip {
  std::int64_t differs_at = -1;  // the first position where the bytes differ, -1 when none does
  int original = 0;              // the file's byte there (-1 past its end)
  int decoded = 0;               // the decoded byte there (-1 past the end of what decodes)
  std::int64_t consumed = 0;     // stream bytes the decoder took
  bool rebuild_failed = false;
  bool shorter = false;  // the original ended before length: its file changed

  bool passed(std::int64_t stream_size) const {
    return differs_at < 0 && !shorter && consumed == stream_size && !rebuild_failed;
  }
};

// Decodes length bytes and compares them with original's, stopping at the first difference or where the
// original ends.
RoundTrip check_round_trip(ByteSource& original, StreamDecoder& decoded, std::int64_t length);

}  // namespace zarvo
