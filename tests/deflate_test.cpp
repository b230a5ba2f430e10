// Our deflate encoders must write exactly what zlib 1.2.13 (the installed library is the reference) and
// the gzip 1.12 program write, on inputs that reach each of their decisions: stored, fixed and dynamic
// blocks, block cuts by the symbol buffer, window slides, the longest match, the distance limit. The
// parameter search must find the parameters of streams both made, and give up on streams neither makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "deflate/gzip_deflate.hpp"
#include "deflate/inflate.hpp"
#include "deflate/recreate.hpp"
#include "deflate/token_reader.hpp"
#include "deflate/zlib_deflate.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::deflate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes reference_zlib(const Bytes& in, const ZlibParams& p, bool wrapped = false) {
  z_stream z{};
  const int bits = wrapped ? p.window_bits : -p.window_bits;
  EXPECT_EQ(
      deflateInit2(&z, p.level, Z_DEFLATED, bits, p.mem_level, p.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY),
      Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes read_file(const fs::path& path, std::size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), {});
  if (b.size() > limit) b.resize(limit);
  return b;
}

// Words from a small vocabulary with punctuation: text-like, with matches of every length and distance.
Bytes text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the",  "deflate", "window", "of",         "match",
                                       "and",  "a",       "lazy",   "evaluation", "block",
                                       "tree", "Huffman", "is",     "to",         "stream"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    b.push_back(rng() % 11 == 0 ? '\n' : ' ');
    if (rng() % 17 == 0) b.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
  }
  b.resize(n);
  return b;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// Few distinct bytes: long matches everywhere, many of them running into the end of the input.
Bytes few_letters(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>("abcab"[rng() % 5]);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> generated_inputs() {
  const Bytes block = random_bytes(32768, 7);
  Bytes skewed = random_bytes(60000, 9);
  for (auto& c : skewed) c = static_cast<std::uint8_t>(c % 5 == 0 ? c : c & 3);  // deep Huffman trees
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"three bytes", {'a', 'b', 'a'}},
      {"zero run", Bytes(100000, 0)},  // matches of 258 back to back
      {"longest match", concat({random_bytes(300, 1), random_bytes(300, 1), random_bytes(300, 1)})},
      // A repeat at the window's full size, and just inside the distance limit.
      {"window repeat", concat({block, block})},
      {"near window repeat", concat({random_bytes(32000, 3), random_bytes(32000, 3)})},
      {"random", random_bytes(70000, 2)},  // stored blocks win
      {"text just over 32 KB", text(32769, 4)},
      {"text over the symbol buffer", text(150000, 5)},
      {"skewed", skewed},
      {"few letters", few_letters(5000, 24)},
      {"mix", concat({text(20000, 6), random_bytes(20000, 8), Bytes(5000, 'z'), text(70000, 10)})},
  };
}

std::string describe(const ZlibParams& p) {
  return "level " + std::to_string(p.level) + " memLevel " + std::to_string(p.mem_level) + " windowBits " +
         std::to_string(p.window_bits) + (p.filtered ? " filtered" : "");
}

// Every level and strategy at the usual memLevel and window, and at one more memLevel and window per
// case, rotating through all of them over the table.
std::vector<ZlibParams> sampled_params(unsigned rotation) {
  std::vector<ZlibParams> all;
  for (int level = 1; level <= 9; ++level) {
    for (const bool filtered : {false, true}) {
      if (filtered && level <= 3) continue;
      all.push_back({level, 8, 15, filtered});
      ++rotation;
      all.push_back(
          {level, 1 + static_cast<int>(rotation % 9), 9 + static_cast<int>(rotation * 5 % 7), filtered});
    }
  }
  return all;
}

TEST(ZlibDeflate, MatchesZlibOnGeneratedInputs) {
  unsigned rotation = 0;
  ZlibDeflater ours;
  for (const Input& input : generated_inputs()) {
    for (const ZlibParams& p : sampled_params(rotation++)) {
      Bytes out;
      ours.run(input.bytes, p, out);
      ASSERT_EQ(out, reference_zlib(input.bytes, p)) << input.name << ", " << describe(p);
    }
  }
}

// Files found on this machine, up to a total, each cut to a size that keeps the test short.
std::vector<Input> machine_files(std::size_t total_limit) {
  std::vector<Input> files;
  std::size_t total = 0;
  for (const char* dir : {"/usr/share/common-licenses", "/usr/share/dict", "/usr/share/doc/bash",
                          "/usr/share/mime/packages", "/usr/share/file", "/usr/share/X11/locale/en_US.UTF-8",
                          "/usr/share/cmake-3.25/Modules", "/usr/share/fonts/truetype/dejavu"}) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file(ec)) names.push_back(e.path());
    }
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size() && i < 3 && total < total_limit; ++i) {
      Bytes b = read_file(names[i], 200000);
      total += b.size();
      files.push_back({names[i].string(), std::move(b)});
    }
  }
  return files;
}

TEST(ZlibDeflate, MatchesZlibOnFilesOfThisMachine) {
#ifdef ZARVO_ADDRESS_SANITIZER
  const auto files = machine_files(300000);
#else
  const auto files = machine_files(1500000);
#endif
  if (files.empty()) GTEST_SKIP() << "none of the sample directories is here";
  ZlibDeflater ours;
  unsigned rotation = 0;
  for (const Input& input : files) {
    for (const ZlibParams& p :
         {ZlibParams{6, 8, 15, false}, ZlibParams{9, 8, 15, false}, ZlibParams{1, 8, 15, false},
          ZlibParams{6, 8, 15, true},
          ZlibParams{1 + static_cast<int>(rotation % 9), 1 + static_cast<int>(rotation * 4 % 9),
                     9 + static_cast<int>(rotation % 7), rotation % 2 == 1}}) {
      Bytes out;
      ours.run(input.bytes, p, out);
      ASSERT_EQ(out, reference_zlib(input.bytes, p)) << input.name << ", " << describe(p);
    }
    ++rotation;
  }
}

TEST(ZlibDeflate, WrapperMatchesZlib) {
  const Bytes data = text(5000, 11);
  for (const ZlibParams& p :
       {ZlibParams{1, 8, 15, false}, ZlibParams{3, 8, 12, false}, ZlibParams{6, 8, 15, false},
        ZlibParams{7, 9, 9, true}, ZlibParams{9, 8, 15, false}}) {
    EXPECT_EQ(zlib_compress(data, p), reference_zlib(data, p, true)) << describe(p);
  }
}

// Runs the gzip program on a file holding data; empty when it fails.
Bytes run_gzip(const Bytes& data, int level, const std::string& options = "-n") {
  char dir_pattern[] = "/tmp/zarvo_deflate_XXXXXX";
  const fs::path dir = mkdtemp(dir_pattern);
  const fs::path in = dir / "input.txt";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const fs::path out = dir / "out.gz";
  const std::string command = "gzip -" + std::to_string(level) + " " + options + " -c " + in.string() +
                              " > " + out.string() + " 2>/dev/null";
  Bytes result;
  if (std::system(command.c_str()) == 0) result = read_file(out);
  fs::remove_all(dir);
  return result;
}

bool have_gzip() {
  return std::system("gzip --version > /dev/null 2>&1") == 0;
}

GzipHeader program_header(int level) {
  GzipHeader h;
  h.extra_flags = level == 9 ? 2 : level == 1 ? 4 : 0;
  return h;
}

TEST(GzipDeflate, MatchesTheGzipProgram) {
  if (!have_gzip()) GTEST_SKIP() << "gzip is not installed";
  std::vector<Input> inputs = generated_inputs();
  // The gzip program's own block cuts: past 4096 symbols of literals that code well, and its larger
  // symbol buffer.
  inputs.push_back({"long text", text(400000, 12)});
  inputs.push_back({"text and zeros", concat({text(9000, 13), Bytes(70000, 0), text(9000, 14)})});
  // After the window has slid, the bytes past the end of the input are what the program leaves there
  // (two of them zeroed), and its matches read them.
  // (Levels 1-6 only: above, chains this long make each run take a tenth of a second.)
  const std::size_t all_levels = inputs.size();
  for (const std::size_t size : {65900, 66020, 98000, 131300}) {
    inputs.push_back({"few letters, " + std::to_string(size) + " B", few_letters(size, 25)});
  }
  const std::size_t some_levels = inputs.size();
  for (const Input& file : machine_files(400000)) inputs.push_back(file);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    for (int level = 1; level <= (i >= all_levels && i < some_levels ? 6 : 9); ++level) {
      const Bytes expected = run_gzip(input.bytes, level);
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(gzip_member(input.bytes, level, program_header(level)), expected)
          << input.name << ", level " << level;
    }
  }
}

TEST(GzipDeflate, HeaderFieldsAreWrittenAsGiven) {
  if (!have_gzip()) GTEST_SKIP() << "gzip is not installed";
  const Bytes data = text(3000, 15);
  const Bytes expected = run_gzip(data, 6, "-N");  // keeps the name and time
  ASSERT_GT(expected.size(), 18u);
  GzipHeader h;
  h.flags = 8;
  h.mtime =
      static_cast<std::uint32_t>(expected[4] | expected[5] << 8 | expected[6] << 16 | expected[7] << 24);
  h.name = "input.txt";
  EXPECT_EQ(gzip_member(data, 6, h), expected);

  // Every optional field, read back by zlib's own gzip reader.
  h.flags = 2 | 4 | 8 | 16;
  h.extra = {'A', 'B', 2, 0, 'h', 'i'};
  h.comment = "a comment";
  const Bytes member = gzip_member(data, 9, h);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 31), Z_OK);
  gz_header read{};
  Bytef name[32], comment[32], extra[16];
  read.name = name, read.name_max = sizeof name;
  read.comment = comment, read.comm_max = sizeof comment;
  read.extra = extra, read.extra_max = sizeof extra;
  ASSERT_EQ(inflateGetHeader(&z, &read), Z_OK);
  Bytes back(data.size() + 16);
  z.next_in = const_cast<Bytef*>(member.data());
  z.avail_in = static_cast<uInt>(member.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  back.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(back, data);
  EXPECT_EQ(read.hcrc, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "input.txt");
  EXPECT_STREQ(reinterpret_cast<const char*>(comment), "a comment");
  EXPECT_EQ(read.extra_len, 6u);

  // Read back, every field comes out as written.
  const auto parsed = parse_gzip_header(member);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size, gzip_header_bytes(h).size());
  EXPECT_EQ(gzip_header_bytes(parsed->header), gzip_header_bytes(h));
  const auto program = parse_gzip_header(expected);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->header.name, "input.txt");
  EXPECT_EQ(program->header.mtime, h.mtime);
  EXPECT_EQ(program->size, 10u + sizeof "input.txt");
}

TEST(GzipDeflate, HeadersThatWouldNotComeBackExactlyAreNotParsed) {
  GzipHeader h;
  h.flags = 2 | 8;
  h.name = "a";
  const Bytes good = gzip_header_bytes(h);
  ASSERT_TRUE(parse_gzip_header(good).has_value());
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  for (const Bytes& bad : {changed(2, 7),                              // not deflate
                           changed(3, good[3] | 0x20),                 // a reserved flag
                           changed(good.size() - 1, good.back() ^ 1),  // a wrong header check value
                           Bytes(good.begin(), good.end() - 3),        // the name runs to the end
                           Bytes(good.begin(), good.begin() + 9)}) {
    EXPECT_FALSE(parse_gzip_header(bad).has_value()) << testing::PrintToString(bad);
  }
}

TEST(Inflate, StopsAtTheCapAndReportsTheStreamsEnd) {
  const Bytes bomb_data(8 << 20, 0);
  const Bytes bomb = zlib_deflate(bomb_data, {9, 8, 15, false});
  ASSERT_LT(bomb.size(), 20000u);

  const Inflated capped = inflate_raw(bomb, 1 << 20);
  EXPECT_EQ(capped.status, InflateStatus::kTooLarge);
  EXPECT_EQ(capped.data.size(), std::size_t{1} << 20);
  EXPECT_EQ(inflate_raw(bomb, bomb_data.size()).status,
            InflateStatus::kComplete);  // a cap of exactly its size

  const Bytes data = text(50000, 16);
  Bytes stream = zlib_deflate(data, {6, 8, 15, false});
  const std::size_t size = stream.size();
  stream.insert(stream.end(), {1, 2, 3, 4});  // what follows the stream is not its business
  const Inflated whole = inflate_raw(stream, 1 << 20);
  EXPECT_EQ(whole.status, InflateStatus::kComplete);
  EXPECT_EQ(whole.stream_size, size);
  EXPECT_EQ(whole.data, data);

  EXPECT_EQ(inflate_raw(std::span(stream).first(size / 2), 1 << 20).status, InflateStatus::kTruncated);
  EXPECT_EQ(inflate_raw(Bytes{}, 1 << 20).status, InflateStatus::kTruncated);
  const Bytes reserved_block_type = {0x07, 0x00};
  EXPECT_EQ(inflate_raw(reserved_block_type, 1 << 20).status, InflateStatus::kDamaged);
}

TEST(TokenReader, ReadsTheSymbolsAndBlockEndsAStreamHolds) {
  const Bytes data = concat({text(30000, 26), Bytes(1000, 0)});
  // memLevel 1: a block every 127 symbols.
  const Bytes stream = zlib_deflate(data, {6, 1, 15, false});
  const StreamTokens t = read_tokens(stream, SIZE_MAX);
  Bytes rebuilt;
  for (std::size_t i = 0; i < t.distance.size(); ++i) {
    if (t.distance[i] == 0) {
      rebuilt.push_back(static_cast<std::uint8_t>(t.value[i]));
      continue;
    }
    ASSERT_LE(t.distance[i], rebuilt.size());
    for (unsigned n = 0; n < t.value[i]; ++n) rebuilt.push_back(rebuilt[rebuilt.size() - t.distance[i]]);
  }
  EXPECT_EQ(rebuilt, data);
  ASSERT_GT(t.block_ends.size(), 10u);
  for (std::size_t b = 0; b + 1 < t.block_ends.size(); ++b) EXPECT_EQ(t.block_ends[b], 127 * (b + 1));
  EXPECT_EQ(t.block_ends.back(), t.distance.size());
  EXPECT_FALSE(t.first_block_final);

  const StreamTokens first = read_tokens(stream, 200);
  EXPECT_EQ(first.distance.size(), 200u);
  EXPECT_EQ(first.block_ends, (std::vector<std::size_t>{127}));
  // A stored block hides its symbols: reading stops there.
  const Bytes stored = zlib_deflate(concat({text(2000, 27), random_bytes(40000, 28)}), {6, 1, 15, false});
  const StreamTokens before_stored = read_tokens(stored, SIZE_MAX);
  EXPECT_LT(before_stored.distance.size(), 2000u);
  // Damage ends the reading without harm.
  for (std::size_t cut = 0; cut < 64; ++cut) read_tokens(std::span(stream).first(cut), SIZE_MAX);
}

TEST(Recreate, FindsTheParametersOfZlibStreams) {
  const Bytes small = text(3000, 17);
  const Bytes large = concat({text(60000, 18), random_bytes(3000, 19), text(30000, 20)});
  struct Case {
    ZlibParams params;
    const Bytes* data;
    RecreateHints hints;
    int within;  // tries at most, where the hints point at the parameters (0: not checked)
  };
  const Case cases[] = {
      {{6, 8, 15, false}, &large, {Container::kZip, -1, -1, -1}, 1},
      {{9, 8, 15, false}, &large, {Container::kPdf, 3, 15, -1}, 1},
      {{6, 8, 15, true}, &large, {Container::kPng, 2, 15, -1}, 1},
      {{6, 8, 12, false}, &large, {Container::kPdf, 2, 12, -1}, 1},   // the window from the zlib header
      {{6, 8, 11, false}, &large, {Container::kPdf, 2, -1, -1}, 0},   // found without it
      {{4, 5, 15, false}, &large, {Container::kZlib, 1, 15, -1}, 3},  // memLevel from the first block's end
      {{6, 2, 15, true}, &large, {Container::kPng, -1, -1, -1}, 3},
      {{2, 8, 15, false}, &small, {}, 0},
      {{9, 8, 10, false}, &small, {}, 0},  // any window that holds the data gives the same stream
  };
  for (const Case& c : cases) {
    const Bytes stream = zlib_deflate(*c.data, c.params);
    SearchReport report;
    const auto found = recreate(stream, c.hints, {}, &report);
    ASSERT_TRUE(found.has_value()) << describe(c.params) << " after " << report.tries << " tries";
    EXPECT_EQ(found->data, *c.data);
    EXPECT_EQ(found->stream_size, stream.size());
    EXPECT_EQ(found->params.encoder, Encoder::kZlib);
    EXPECT_EQ(redeflate(found->data, found->params), stream) << describe(c.params);
    // What the archive stores comes back as the same parameters.
    EXPECT_EQ(parse_params(serialize(found->params)), found->params);
    if (c.within > 0) {
      EXPECT_LE(found->tries, c.within) << describe(c.params);
    }
  }
}

TEST(Recreate, FindsTheGzipProgramsLevel) {
  if (!have_gzip()) GTEST_SKIP() << "gzip is not installed";
  const Bytes data = concat({text(70000, 21), Bytes(3000, 0), text(40000, 22)});
  for (const int level : {1, 4, 6, 9}) {
    const Bytes member = run_gzip(data, level);
    ASSERT_GT(member.size(), 18u);
    const auto raw = std::span(member).subspan(10);
    const auto found = recreate(raw, {Container::kGzip, -1, -1, member[8]});
    ASSERT_TRUE(found.has_value()) << "level " << level;
    EXPECT_EQ(found->params, (DeflateParams{Encoder::kGzip, level, 8, 15, false}));
    EXPECT_EQ(found->stream_size, member.size() - 18);
    EXPECT_EQ(redeflate(found->data, found->params), Bytes(raw.begin(), raw.end() - 8));
  }
}

TEST(Recreate, GivesUpOnStreamsNeitherEncoderWritesWithinItsBudget) {
  const Bytes data = text(40000, 23);
  Bytes huffman_only;
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY), Z_OK);
    huffman_only.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = huffman_only.data();
    z.avail_out = static_cast<uInt>(huffman_only.size());
    ASSERT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
    huffman_only.resize(z.total_out);
    deflateEnd(&z);
  }
  RecreateLimits limits;
  limits.max_tries = 20;
  SearchReport report;
  EXPECT_FALSE(recreate(huffman_only, {}, limits, &report).has_value());
  EXPECT_TRUE(report.inflated);
  EXPECT_EQ(report.tries, 20);
  // Each try stops at its first match, which the stream does not have: far short of the data.
  EXPECT_LT(report.work, data.size());

  // A bomb is never inflated past the cap, let alone searched.
  limits.max_inflated = 1 << 20;
  EXPECT_FALSE(
      recreate(zlib_deflate(Bytes(4 << 20, 'a'), {6, 8, 15, false}), {}, limits, &report).has_value());
  EXPECT_FALSE(report.inflated);
  EXPECT_EQ(report.tries, 0);
}

TEST(Recreate, SearchOrderPutsTheLikelyFirstAndSkipsWhatCannotDiffer) {
  const auto png = search_order({Container::kPng, 3, 15, -1}, 100000);
  EXPECT_EQ(png.front(), (DeflateParams{Encoder::kZlib, 9, 8, 15, true}));
  const auto gz = search_order({Container::kGzip, -1, -1, 2}, 100000);
  EXPECT_EQ(gz.front(), (DeflateParams{Encoder::kGzip, 9, 8, 15, false}));
  // 2^w - 262 >= 1000 for every w from 11 on: 15, 10 and 9 are the distinct windows.
  const auto small = search_order({}, 1000);
  for (const DeflateParams& p : small) {
    if (p.encoder == Encoder::kZlib) {
      EXPECT_TRUE(p.window_bits == 15 || p.window_bits <= 10) << p.window_bits;
    }
  }
  EXPECT_EQ(small.size(), 9u + 9 * 9 * 3 + 6 * 9 * 3);
  // No candidate twice.
  auto sorted = search_order({Container::kZip, 2, 13, -1}, 1 << 20);
  std::sort(sorted.begin(), sorted.end(),
            [](const DeflateParams& a, const DeflateParams& b) { return serialize(a) < serialize(b); });
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(sorted.size(), 9u + 9 * 9 * 7 + 6 * 9 * 7);
}

TEST(Recreate, ZlibHeadersGiveTheirLevelFieldAndWindow) {
  for (int level = 1; level <= 9; ++level) {
    for (int window = 9; window <= 15; ++window) {
      const auto header = zlib_header({level, 8, window, false});
      const auto hints = zlib_header_hints(header, Container::kPdf);
      ASSERT_TRUE(hints.has_value());
      EXPECT_EQ(hints->zlib_window_bits, window);
      EXPECT_EQ(hints->zlib_level_field, level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);
      EXPECT_EQ(hints->container, Container::kPdf);
    }
  }
  for (const Bytes& bad :
       {Bytes{0x78, 0x9d}, Bytes{0x79, 0x9c}, Bytes{0x78, 0xbb}, Bytes{0x88, 0x98}, Bytes{0x78}}) {
    EXPECT_FALSE(zlib_header_hints(bad, Container::kPdf).has_value()) << testing::PrintToString(bad);
  }
}

TEST(Recreate, ParametersParseOnlyInRange) {
  for (const DeflateParams& p :
       {DeflateParams{Encoder::kZlib, 1, 1, 9, false}, DeflateParams{Encoder::kZlib, 9, 9, 15, true},
        DeflateParams{Encoder::kGzip, 5, 8, 15, false}}) {
    EXPECT_EQ(parse_params(serialize(p)), p);
  }
  const std::vector<Bytes> bad = {
      {},
      {1, 6},
      {3, 6, 0x8f},  // short, unknown encoder
      {1, 0, 0x8f},
      {1, 10, 0x8f},
      {1, 6, 0x0f},
      {1, 6, 0xaf},
      {1, 6, 0x88},
      {1, 6, 0x80},     // out of range
      {1, 0x83, 0x8f},  // filtered at a level where it means nothing
      {2, 0, 0},
      {2, 6, 1},
      {2, 0x86, 0},
      {1, 6, 0x8f, 0},
  };
  for (const Bytes& b : bad) EXPECT_FALSE(parse_params(b).has_value()) << testing::PrintToString(b);
}

}  // namespace
}  // namespace zarvo::deflate
