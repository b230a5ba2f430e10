// Re-created deflate streams through the whole program: gzip, zip and PDF files packed from their
// inflated contents come back byte for byte, smaller than as they were, and nothing else changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/cli_support.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::testing {
namespace {

// The installed zlib's deflate of data: raw (window_bits -15), zlib-wrapped (15) or gzip (31).
std::string zlib_stream(const std::string& data, int level, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
  return s;
}

// A zip of two deflated members, as zip tools lay it out: local headers and data, then the central
// directory.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string local, central;
  for (const auto& [name, data] : members) {
    const std::string packed = zlib_stream(data, 6, -15);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string sizes = le(crc, 4) + le(static_cast<std::uint32_t>(packed.size()), 4) +
                              le(static_cast<std::uint32_t>(data.size()), 4);
    const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    local += "PK\x03\x04" + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes +
             le(static_cast<std::uint32_t>(name.size()), 2) + le(0, 2) + name + packed;
    central += "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes +
               le(static_cast<std::uint32_t>(name.size()), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) +
               le(0, 4) + le(offset, 4) + name;
  }
  return local + central + "PK\x05\x06" + le(0, 4) + le(static_cast<std::uint32_t>(members.size()), 2) +
         le(static_cast<std::uint32_t>(members.size()), 2) +
         le(static_cast<std::uint32_t>(central.size()), 4) + le(static_cast<std::uint32_t>(local.size()), 4) +
         le(0, 2);
}

std::string pdf_of(const std::string& page) {
  const std::string packed = zlib_stream(page, 9, 15);
  return "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(packed.size()) +
         " /Filter /FlateDecode >>\nstream\n" + packed +
         "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string prose(int lines, int seed) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "line " + std::to_string(i * seed % 977) + ": the archive keeps every byte of it, " +
            std::to_string(i) + "\n";
  return text;
}

struct Fixture {
  Sandbox s;
  std::vector<std::pair<std::string, std::string>> files;
  Fixture() {
    files = {
        {"a.gz", zlib_stream(prose(3000, 7), 6, 31)},
        {"b.zip", zip_of({{"x.xml", "<doc>" + prose(800, 3) + "</doc>"}, {"y.txt", prose(500, 11)}})},
        {"c.pdf", pdf_of("BT /F1 12 Tf 72 712 Td (" + prose(400, 5) + ") Tj ET")},
        {"d.txt", prose(50, 13)},
    };
    for (const auto& [name, bytes] : files) s.write(name, bytes);
  }
  std::vector<std::string> pack(std::vector<std::string> args) const {
    args.push_back("arc");
    for (const auto& f : files) args.push_back(f.first);
    return args;
  }
};

TEST(RecreatedEntries, StreamsComeBackExactlyAndTheArchiveIsSmaller) {
  Fixture f;
  RunResult r = f.s.run(f.pack({"-1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kTrainingNote);
  const std::size_t recreated = f.s.read("arc").size();
  EXPECT_EQ(f.s.read("arc").substr(0, 11), "zarvo:B+1\r\n");
  r = f.s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("deflate 1   block 0        a.gz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deflate 2   block 0        b.zip"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deflate 1   block 0        c.pdf"), std::string::npos) << r.out;
  EXPECT_EQ(f.s.run({"-t", "arc"}).status, 0);
  fs::create_directory(f.s / "out");
  r = f.s.run({"-C", "out", "arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, bytes] : f.files) EXPECT_TRUE(f.s.read("out/" + name) == bytes) << name;
  // Compared with the files in place: identical.
  r = f.s.run({"-C", "out", "arc"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Switched off, and in the one-stream forms, nothing is re-created: the archive of before.
  for (const char* off : {"--no-recreate", "--solid", "--plain"}) {
    SCOPED_TRACE(off);
    fs::remove(f.s / "arc");
    ASSERT_EQ(f.s.run(f.pack({"-1", off})).status, 0);
    EXPECT_GT(f.s.read("arc").size(), recreated + recreated / 2);
    EXPECT_EQ(f.s.run({"-l", "arc"}).out.find("deflate"), std::string::npos);
  }
}

// A file whose stream is not one our encoders make is packed exactly as before.
TEST(RecreatedEntries, WhatCannotBeRecreatedIsPackedAsBefore) {
  Sandbox s;
  std::string gz = zlib_stream(prose(400, 3), 6, 31);
  gz.resize(gz.size() / 2);  // the stream cut: nothing to inflate whole
  s.write("cut.gz", gz);
  ASSERT_EQ(s.run({"-1", "arc", "cut.gz"}).status, 0);
  const std::string tried = s.read("arc");
  fs::remove(s / "arc");
  ASSERT_EQ(s.run({"-1", "--no-recreate", "arc", "cut.gz"}).status, 0);
  EXPECT_TRUE(s.read("arc") == tried);
  EXPECT_EQ(tried.substr(0, 11), "zarvo -+1\r\n");
}

// A small zip whose members inflate a thousandfold: packing it costs a budget bounded by its size, and
// its streams stay as they are.
TEST(RecreatedEntries, AZipBombPacksInBoundedMemoryAndTime) {
  Sandbox s;
  std::vector<std::pair<std::string, std::string>> members;
  const std::string zeros(1 << 20, '\0');
  for (int i = 0; i < 300; ++i) members.emplace_back("m" + std::to_string(i), zeros);
  const std::string bomb = zip_of(members);  // 300 MB inflated from about 300 KB
  ASSERT_LT(bomb.size(), 400000u);
  s.write("bomb.zip", bomb);
  RunOptions bounded;
#if !defined(ZARVO_ADDRESS_SANITIZER) && !defined(ZARVO_THREAD_SANITIZER)
  bounded.address_space(std::uint64_t{1} << 30);
#endif
  RunResult r = s.run({"-1", "arc", "bomb.zip"}, bounded);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.run({"-l", "arc"}).out.find("deflate"), std::string::npos);
  fs::create_directory(s / "out");
  ASSERT_EQ(s.run({"-C", "out", "arc"}).status, 0);
  EXPECT_TRUE(s.read("out/bomb.zip") == bomb);
}

}  // namespace
}  // namespace zarvo::testing
