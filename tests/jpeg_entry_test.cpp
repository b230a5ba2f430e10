// JPEG entries through the whole program: each photo in a block of its own, coded by the JPEG model,
// the same archive at any number of workers, and only the block form uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli_support.hpp"

namespace zarvo::testing {
namespace {

std::string fixture(const std::string& name) {
  return read_file(fs::path(ZARVO_SOURCE_DIR) / "tests/fixtures/jpeg" / name);
}

TEST(JpegEntries, EachPhotoInABlockOfItsOwnComesBackAtAnyWorkerCount) {
  Sandbox s;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "words before the photos\n"},
      {"b.jpg", fixture("baseline_420.jpg")},
      {"c.jpg", fixture("progressive_420.jpg")},
      {"d.bin", pseudo_random_bytes(3000, 9)},
  };
  for (const auto& [name, bytes] : files) s.write(name, bytes);
  std::string first;
  for (const char* workers : {"-j1", "-j3"}) {
    fs::remove(s / "arc");
    ASSERT_EQ(s.run({"-1", "-b", "4K", workers, "arc", "a.txt", "b.jpg", "c.jpg", "d.bin"}).status, 0);
    if (first.empty()) first = s.read("arc");
    EXPECT_TRUE(s.read("arc") == first) << workers;
  }
  RunResult r = s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("jpeg        block 0        b.jpg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("jpeg        block 1        c.jpg"), std::string::npos) << r.out;
  fs::create_directory(s / "out");
  r = s.run({"-C", "out", "arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, bytes] : files) EXPECT_TRUE(s.read("out/" + name) == bytes) << name;
  EXPECT_EQ(s.run({"-t", "arc"}).status, 0);

  // One stream has no JPEG blocks: the photo is a plain entry there, as before.
  fs::remove(s / "arc");
  ASSERT_EQ(s.run({"-1", "--solid", "arc", "b.jpg"}).status, 0);
  EXPECT_EQ(s.run({"-l", "arc"}).out.find("jpeg"), std::string::npos);
}

// A photo alone still takes the block form, whose record names its coder.
TEST(JpegEntries, ALonePhotoIsABlockArchive) {
  Sandbox s;
  s.write("p.jpg", fixture("restart_444.jpg"));
  ASSERT_EQ(s.run({"-1", "arc", "p.jpg"}).status, 0);
  EXPECT_EQ(s.read("arc").substr(0, 11), "zarvo:B+1\r\n");
  fs::create_directory(s / "out");
  ASSERT_EQ(s.run({"-C", "out", "arc"}).status, 0);
  EXPECT_TRUE(s.read("out/p.jpg") == fixture("restart_444.jpg"));
}

}  // namespace
}  // namespace zarvo::testing
