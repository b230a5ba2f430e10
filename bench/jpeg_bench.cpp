// Codes JPEG files with the JPEG model alone and decodes them back, one file at a time on one thread:
// sizes, a checksum of the coded bytes (FNV-1a, so that two builds can be shown to code alike), speed,
// memory, whether the parser followed each file to its end, and that every file comes back exactly. Ends with
// a line per kind of file (sequential, sequential with restart markers, progressive, not followed) and the
// total; the status is 1 if any file did not come back.
// With --pieces N, each file is cut as the block form cuts a photo into pieces of about N bytes, and the
// pieces are coded one after another: the sizes are the pieces' sum, the times their sum (the figures on
// one core) and, apart, the planning and the longest piece (what a photo takes on as many cores).
//   build/jpeg_bench [--pieces N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Codes bytes in pieces of about piece_bytes; prints a line, returns whether they came back.
bool code_in_pieces(const std::string& bytes, std::int64_t piece_bytes, Group& all, const char* name) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto t0 = Clock::now();
  const std::vector<zarvo::JpegPieceStart> starts = zarvo::plan_jpeg_pieces(data, bytes.size(), piece_bytes);
  const double plan = seconds(t0, Clock::now());
  std::vector<std::size_t> at = {0};
  for (const auto& s : starts) at.push_back(s.at);
  at.push_back(bytes.size());
  std::int64_t coded = 0;
  double pack = plan, unpack = 0, longest = 0;
  bool same = true;
  std::string out;
  std::vector<std::uint8_t> back;
  for (std::size_t p = 0; p + 1 < at.size(); ++p) {
    const std::size_t n = at[p + 1] - at[p];
    const auto a = Clock::now();
    if (p == 0) {
      zarvo::encode_jpeg_block(data, n, out);
    } else {
      zarvo::encode_jpeg_piece(data + at[p], n, starts[p - 1].resume, out);
    }
    const auto b = Clock::now();
    const bool ok = p == 0 ? zarvo::decode_jpeg_block(reinterpret_cast<const std::uint8_t*>(out.data()),
                                                      out.size(), n, back)
                           : zarvo::decode_jpeg_piece(reinterpret_cast<const std::uint8_t*>(out.data()),
                                                      out.size(), n, back);
    const auto c = Clock::now();
    same = same && ok && std::equal(back.begin(), back.end(), data + at[p]) && back.size() == n;
    coded += static_cast<std::int64_t>(out.size());
    pack += seconds(a, b);
    unpack += seconds(b, c);
    longest = std::max(longest, seconds(a, b));
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::printf("%10lld %10lld %6.2f%%  %zu pieces  plan %.3f s, longest piece %.2f s, all %.2f/%.2f s%s  %s\n",
              static_cast<long long>(size), static_cast<long long>(coded),
              100.0 * (1.0 - static_cast<double>(coded) / static_cast<double>(size)), at.size() - 1, plan,
              longest, pack, unpack, same ? "" : " MISMATCH", name);
  all.add(size, coded, pack, unpack);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::int64_t piece_bytes = 0;
  if (argc > 2 && std::string_view(argv[1]) == "--pieces") {
    piece_bytes = std::stoll(argv[2]);
    first = 3;
  }
  if (piece_bytes > 0) {
    Group all{"all"};
    int failures = 0;
    for (int a = first; a < argc; ++a) {
      std::ifstream f(argv[a], std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
      failures += !code_in_pieces(bytes, piece_bytes, all, argv[a]);
    }
    all.print();
    return failures ? 1 : 0;
  }
  Group groups[] = {{"sequential"}, {"sequential, restarts"}, {"progressive"}, {"not followed"}, {"all"}};
  int failures = 0;
  for (int a = first; a < argc; ++a) {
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
