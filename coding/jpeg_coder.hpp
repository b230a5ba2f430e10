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

// A photo larger than a block codes in pieces, each on a model of its own, so that they code on several
// cores: the first is a JPEG block of the prefix, each other a piece that starts with the state its
// parser takes up (JpegResume), then the coded bits. A piece's bytes are the file's from where it starts
// to where the next one does.
struct JpegPieceStart {
  std::size_t at = 0;  // in the file
  JpegResume resume;
};
// Where a file of size bytes is cut into pieces of about piece_bytes each, at MCU rows of its first scan
// (the starts after the first piece); none for a file under two pieces or one whose rows the parser does
// not follow (progressive, not sequential, damaged before the cut).
std::vector<JpegPieceStart> plan_jpeg_pieces(const std::uint8_t* file, std::size_t size,
                                             std::int64_t piece_bytes);
// The decoder must be given the same counter_bytes (an archive's pieces have the default).
void encode_jpeg_piece(const std::uint8_t* raw, std::size_t size, const JpegResume& resume,
                       std::string& coded, std::int64_t counter_bytes = JpegModel::kCounterBytes);
// False, as decode_jpeg_block, for a piece that is not what the encoder wrote, or whose state the parser
// does not take up.
bool decode_jpeg_piece(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                       std::vector<std::uint8_t>& raw, std::int64_t counter_bytes = JpegModel::kCounterBytes);

// Decodes size bytes from in into out.
JpegCodingStats decode_jpeg(ByteSource& in, ByteSink& out, std::int64_t size,
                            std::int64_t counter_bytes = JpegModel::kCounterBytes);

}  // namespace zarvo
