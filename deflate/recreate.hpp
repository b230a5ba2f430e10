// Finding the parameters under which one of our encoders writes a given deflate stream exactly, so that
// an archive can hold the inflated data and a few bytes of parameters instead of the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarvo::deflate {

// Which encoder, each a frozen part of the format. The id is the first byte of the serialised form.
enum class Encoder : std::uint8_t {
  kZlib = 1,  // zlib 1.2.13's deflate
  kGzip = 2,  // the gzip 1.12 program's deflate
};

struct DeflateParams {
  Encoder encoder = Encoder::kZlib;
  int level = 6;
  int mem_level = 8;      // zlib only
  int window_bits = 15;   // zlib only
  bool filtered = false;  // zlib only
  bool operator==(const DeflateParams&) const = default;
};

inline constexpr std::size_t kParamsBytes = 3;
// Encoder id; level, with bit 7 for the filtered strategy; memLevel << 4 | windowBits (0 for gzip).
std::array<std::uint8_t, kParamsBytes> serialize(const DeflateParams& params);
// Empty for bytes that name no encoder or parameters out of its range.
std::optional<DeflateParams> parse_params(std::span<const std::uint8_t> bytes);

// The raw deflate stream of data under params.
std::vector<std::uint8_t> redeflate(std::span<const std::uint8_t> data, const DeflateParams& params);

enum class Container { kUnknown, kZlib, kGzip, kZip, kPng, kPdf };

// What the stream's surroundings say about how it was made; -1 where unknown.
struct RecreateHints {
  Container container = Container::kUnknown;
  int zlib_level_field = -1;  // FLEVEL of a zlib header, 0-3
  int zlib_window_bits = -1;  // from a zlib header's CINFO
  int gzip_extra_flags = -1;  // XFL of a gzip header
  // memLevel sets when zlib cuts a block; the search reads it off the first block when not given.
  int zlib_mem_level = -1;
};

// The hints of a zlib header (its two bytes at the start of bytes); empty when the bytes are not a zlib
// header of the deflate method without a preset dictionary.
std::optional<RecreateHints> zlib_header_hints(std::span<const std::uint8_t> bytes, Container container);

struct RecreateLimits {
  std::size_t max_inflated = std::size_t{1} << 30;
  int max_tries = 64;
  // Input bytes all tries together may encode, beyond the first try: work_factor times the inflated
  // size plus work_floor. Work, not time, so that the result never depends on the machine.
  std::size_t work_factor = 24;
  std::size_t work_floor = std::size_t{4} << 20;
};

struct Recreated {
  DeflateParams params;
  std::vector<std::uint8_t> data;  // the inflated stream
  std::size_t stream_size = 0;     // bytes of the input the stream takes
  int tries = 0;
};

struct SearchReport {
  int tries = 0;
  std::size_t work = 0;            // input bytes the tries coded, all together
  bool inflated = false;           // the input held a whole deflate stream within the cap
  std::size_t inflated_bytes = 0;  // what inflating gave before it ended or reached the cap
};

// Inflates the raw deflate stream at the start of `stream` and searches for parameters that write it
// exactly; empty when none is found within the limits.
std::optional<Recreated> recreate(std::span<const std::uint8_t> stream, const RecreateHints& hints = {},
                                  const RecreateLimits& limits = {}, SearchReport* report = nullptr);

// CRC-32 as PNG chunks and gzip members carry it, continued from crc (0 to start).
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The order in which the search tries parameters for data of `size` bytes (exposed for tests).
std::vector<DeflateParams> search_order(const RecreateHints& hints, std::size_t size);

}  // namespace zarvo::deflate
