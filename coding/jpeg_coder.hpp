// Codes a JPEG file's bytes with the JPEG model alone, every bit in file order, and decodes them back.
// Not an archive form: it measures the model and proves that its predictions repeat exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.hpp"
#include "base/memory.hpp"
#include "models/jpeg_model.hpp"

namespace zarvo {

struct JpegCodingStats {
  std::int64_t bytes = 0;        // bytes of the file
  std::int64_t coded = 0;        // bytes of the coded stream
  std::int64_t blocks = 0;       // blocks the parser decoded
  std::int64_t memory_peak = 0;  // the tally's peak over the run
  bool followed_to_end = false;  // the parser reached the end of the image without giving up
  bool progressive = false;
  bool restarts = false;  // a restart interval was set
};

// Codes the bytes of in (to its end) into out. The decoder must be given the same counter_bytes.
JpegCodingStats encode_jpeg(ByteSource& in, ByteSink& out,
                            std::int64_t counter_bytes = JpegModel::kCounterBytes);
// A JPEG block of the block form: the file's bytes coded with the JPEG model alone into coded, and
// decoded back; false when the block is not what the encoder wrote (it ends too soon or has bytes left
// over).
void encode_jpeg_block(const std::uint8_t* raw, std::size_t size, std::string& coded);
bool decode_jpeg_block(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                       std::vector<std::uint8_t>& raw);

// Decodes size bytes from in into out.
JpegCodingStats decode_jpeg(ByteSource& in, ByteSink& out, std::int64_t size,
                            std::int64_t counter_bytes = JpegModel::kCounterBytes);

}  // namespace zarvo
