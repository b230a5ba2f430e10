// Small PNG files made in the tests: the pixels smooth with noise and flat runs, each row filtered by
// its own filter type, the scan lines deflated by the installed zlib and cut into IDAT chunks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::testing {

struct PngShape {
  int width = 24;
  int height = 16;
  int depth = 8;
  int colour = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int interlace = 0;
  int level = 9;
  int strategy = Z_FILTERED;
  std::size_t chunk = 0;  // IDAT data bytes a chunk, 0 for one chunk
  bool bad_crc = false;   // the first IDAT chunk's CRC does not match
};

inline std::uint32_t png_crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void put_png_chunk(std::string& out, const std::string& type, const std::string& data,
                          bool bad_crc = false) {
  const auto be32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 255);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  out += type + data;
  be32(png_crc(type + data) ^ (bad_crc ? 1u : 0u));
}

// The filtered scan lines of the shape (each row a filter byte and its bytes).
inline std::string png_scan_lines(const PngShape& s) {
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = kChannels[s.colour];
  const int stride = (s.width * channels * s.depth + 7) / 8;
  const int bpp = std::max(1, channels * s.depth / 8);
  std::string out;
  std::vector<int> above(static_cast<std::size_t>(stride), 0), row(static_cast<std::size_t>(stride));
  std::uint32_t noise = 12345;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < stride; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int pixel = x / bpp, channel = x % bpp;
      int v = (pixel * 7 + y * 5 + channel * 40) & 255;
      if (y % 5 == 2) v = 200;  // a flat row
      if (s.colour == 3) v = (pixel / 3 + y / 4) % 6;
      row[static_cast<std::size_t>(x)] = (v + static_cast<int>((noise >> 28) & 3)) & 255;
    }
    const int filter = y % 5;
    out += static_cast<char>(filter);
    for (int x = 0; x < stride; ++x) {
      const auto at = static_cast<std::size_t>(x);
      const int a = x >= bpp ? row[at - static_cast<std::size_t>(bpp)] : 0;
      const int b = above[at];
      const int c = x >= bpp ? above[at - static_cast<std::size_t>(bpp)] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
      out += static_cast<char>((row[at] - predicted[filter]) & 255);
    }
    above = row;
  }
  return out;
}

inline std::string make_png(const PngShape& s) {
  const std::string lines = png_scan_lines(s);
  z_stream z{};
  deflateInit2(&z, s.level, Z_DEFLATED, 15, 8, s.strategy);
  std::string zlib(deflateBound(&z, static_cast<uLong>(lines.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lines.data()));
  z.avail_in = static_cast<uInt>(lines.size());
  z.next_out = reinterpret_cast<Bytef*>(zlib.data());
  z.avail_out = static_cast<uInt>(zlib.size());
  ::deflate(&z, Z_FINISH);
  zlib.resize(z.total_out);
  deflateEnd(&z);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (const std::uint32_t v : {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 255);
  }
  ihdr += {static_cast<char>(s.depth), static_cast<char>(s.colour), 0, 0, static_cast<char>(s.interlace)};
  put_png_chunk(png, "IHDR", ihdr);
  if (s.colour == 3)
    put_png_chunk(png, "PLTE", std::string("\0\0\0\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff\x80\x80\x80", 18));
  put_png_chunk(png, "tEXt", std::string("Comment\0made in a test", 22));
  const std::size_t chunk = s.chunk == 0 ? zlib.size() : s.chunk;
  for (std::size_t at = 0; at < zlib.size(); at += chunk)
    put_png_chunk(png, "IDAT", zlib.substr(at, chunk), s.bad_crc && at == 0);
  put_png_chunk(png, "IEND", "");
  return png;
}

}  // namespace zarvo::testing
