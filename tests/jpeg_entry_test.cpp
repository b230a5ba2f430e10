// JPEG entries through the whole program: each photo in a block of its own, coded by the JPEG model,
// the same archive at any number of workers, and only the block form uses it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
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

// A photo of two block sizes or more is cut into pieces that code on several workers: the same archive at
// any worker count, and the photo back from a file and through a pipe (in the compact layout, which the
// pipe's reader checks block by block); a damaged piece costs the photo alone.
TEST(JpegEntries, ALargePhotoCodesInPiecesAtAnyWorkerCount) {
  Sandbox s;
  const std::string photo = read_file(fs::path(ZARVO_SOURCE_DIR) / "tests/golden/inputs/large_photo.jpg");
  s.write("d/photo.jpg", photo);
  for (int i = 0; i < 33; ++i)
    s.write("d/n" + std::to_string(i) + ".txt", "note " + std::to_string(i) + "\n");
  std::string first;
  for (const char* workers : {"-j1", "-j4"}) {
    fs::remove(s / "arc");
    ASSERT_EQ(s.run({"-1", "-b", "64K", workers, "arc", "d"}).status, 0);
    if (first.empty()) first = s.read("arc");
    EXPECT_TRUE(s.read("arc") == first) << workers;
  }
  EXPECT_EQ(first.substr(0, 11), "zarvo:C+1\r\n");
  RunResult r = s.run({"-l", "arc"});
  EXPECT_NE(r.out.find("jpeg        blocks 0-1     d/photo.jpg"), std::string::npos) << r.out;
  fs::create_directory(s / "out");
  ASSERT_EQ(s.run({"-C", "out", "arc"}).status, 0);
  EXPECT_TRUE(s.read("out/d/photo.jpg") == photo);
  const std::string line = "cd '" + s.root().string() + "' && mkdir piped && cat arc | " + ZARVO_BINARY +
                           " -C piped --stdin > /dev/null 2>&1";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(s.read("piped/d/photo.jpg") == photo);

  std::string damaged = first;
  damaged[damaged.size() / 2] ^= 0x10;
  s.write("bad", damaged);
  fs::create_directory(s / "back");
  r = s.run({"-C", "back", "bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("photo.jpg"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s / "back/d/photo.jpg"));
  EXPECT_EQ(s.read("back/d/n7.txt"), "note 7\n");
}

}  // namespace
}  // namespace zarvo::testing
