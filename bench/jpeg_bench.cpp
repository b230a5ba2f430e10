// Codes JPEG files with the JPEG model alone and decodes them back, one file at a time on one thread:
// sizes, a checksum of the coded bytes (FNV-1a, so that two builds can be shown to code alike), speed,
// memory, whether the parser followed each file to its end, and that every file comes back exactly. Ends with
// a line per kind of file (sequential, sequential with restart markers, progressive, not followed) and the
// total; the status is 1 if any file did not come back.
//   build/jpeg_bench FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/byte_stream.hpp"
#include "coding/jpeg_coder.hpp"

namespace {

struct Group {
  const char* name;
  int files = 0;
  std::int64_t in = 0, out = 0;
  double pack = 0, unpack = 0;
  void add(std::int64_t i, std::int64_t o, double p, double u) {
    ++files;
    in += i;
    out += o;
    pack += p;
    unpack += u;
  }
  void print() const {
    if (files == 0) return;
    std::printf("%-22s %3d files %10lld -> %10lld  %6.2f%% saved  pack %.2f MB/s  unpack %.2f MB/s\n", name,
                files, static_cast<long long>(in), static_cast<long long>(out),
                100.0 * (1.0 - static_cast<double>(out) / static_cast<double>(in)),
                static_cast<double>(in) / pack / 1e6, static_cast<double>(in) / unpack / 1e6);
  }
};

std::uint64_t checksum(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : s) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  Group groups[] = {{"sequential"}, {"sequential, restarts"}, {"progressive"}, {"not followed"}, {"all"}};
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
    const double mb = static_cast<double>(s.bytes) / 1e6;
    std::printf("%10lld %10lld %016llx %6.2f%%  %s%s  %.2f/%.2f MB/s  %.1f MB  %s\n",
                static_cast<long long>(s.bytes), static_cast<long long>(s.coded),
                static_cast<unsigned long long>(checksum(coded.bytes())),
                100.0 * (1.0 - static_cast<double>(s.coded) / static_cast<double>(s.bytes)),
                s.followed_to_end ? "followed" : "not followed", same ? "" : " MISMATCH", mb / p, mb / u,
                static_cast<double>(s.memory_peak) / 1048576.0, argv[a]);
    const int g = !s.followed_to_end ? 3 : s.progressive ? 2 : s.restarts ? 1 : 0;
    groups[g].add(s.bytes, s.coded, p, u);
    groups[4].add(s.bytes, s.coded, p, u);
  }
  for (const Group& g : groups) g.print();
  return failures ? 1 : 0;
}
