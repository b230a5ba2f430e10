// Codes JPEG files with the JPEG model alone and decodes them back: sizes, speed, whether the parser
// followed each file to its end, and that every file comes back exactly.
//   build/jpeg_bench FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/byte_stream.hpp"
#include "coding/jpeg_coder.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  std::int64_t total_in = 0, total_out = 0;
  double pack_s = 0, unpack_s = 0;
  int failures = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream f(argv[a], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    zarvo::MemorySource in(bytes);
    zarvo::MemorySink coded;
    const auto t0 = Clock::now();
    const zarvo::JpegCodingStats s = zarvo::encode_jpeg(in, coded);
    const auto t1 = Clock::now();
    zarvo::MemorySource back_in(coded.bytes());
    zarvo::MemorySink back;
    zarvo::decode_jpeg(back_in, back, s.bytes);
    const auto t2 = Clock::now();
    const bool same = back.bytes() == bytes;
    failures += !same;
    const double p = std::chrono::duration<double>(t1 - t0).count();
    const double u = std::chrono::duration<double>(t2 - t1).count();
    pack_s += p;
    unpack_s += u;
    total_in += s.bytes;
    total_out += s.coded;
    std::printf("%10lld %10lld %6.2f%%  %s%s  %.2f/%.2f MB/s  %lld MB  %s\n", static_cast<long long>(s.bytes),
                static_cast<long long>(s.coded), 100.0 * (1.0 - double(s.coded) / double(s.bytes)),
                s.followed_to_end ? "followed" : "not followed", same ? "" : " MISMATCH", s.bytes / p / 1e6,
                s.bytes / u / 1e6, static_cast<long long>(s.memory_peak >> 20), argv[a]);
  }
  std::printf("%10lld %10lld %6.2f%%  total  pack %.2f MB/s  unpack %.2f MB/s\n",
              static_cast<long long>(total_in), static_cast<long long>(total_out),
              100.0 * (1.0 - double(total_out) / double(total_in)), total_in / pack_s / 1e6,
              total_in / unpack_s / 1e6);
  return failures ? 1 : 0;
}
