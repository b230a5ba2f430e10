// A small context-mixing coder for an archive's metadata: names, sizes, times and the fields that
// check entries and blocks. It starts from nothing (no warm state, no engine), so each piece decodes
// alone and costs little time, and it codes every bit through ArithmeticCoder as the engine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

// The most bytes one coded byte can stand for, with room to spare: no bit costs less than
// -log2(4095/4096), so a byte costs at least 1/2800 of a coded byte. A reader bounds a piece's raw
// length by this before decoding it.
constexpr std::uint64_t kMetadataExpansion = 4096;

std::string encode_metadata(std::string_view raw);

// raw_size bytes from the coded bytes; nothing when they are not what the encoder made of so many
// bytes (too few, or bytes left over).
std::optional<std::string> decode_metadata(const std::uint8_t* coded, std::size_t size, std::size_t raw_size);

}  // namespace zarvo
