// A PNG block of the block form: its one entry's payload (segments of stored bytes and the IDAT stream
// inflated) coded by the PNG model alone, and decoded back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

struct PngCodingStats {
  std::int64_t bytes = 0;        // of the payload
  std::int64_t pixel_bytes = 0;  // of them coded as pixels
  std::int64_t memory_peak = 0;
};

PngCodingStats encode_png_block(const std::uint8_t* raw, std::size_t size, std::string& coded);
// False when the block is not what the encoder wrote (it ends too soon or has bytes left over).
bool decode_png_block(const std::uint8_t* coded, std::size_t size, std::size_t raw_size,
                      std::vector<std::uint8_t>& raw);

}  // namespace zarvo
