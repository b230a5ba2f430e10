// PNG entries through the whole program: an IDAT stream that comes back exactly makes an entry of type
// png in a block of its own, coded by the PNG model; everything else is packed as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli_support.hpp"
#include "tests/png_fixtures.hpp"

namespace zarvo::testing {
namespace {

// Entries -l shows as of type png.
std::size_t png_entries(const std::string& listing) {
  std::size_t n = 0;
  for (std::size_t at = listing.find("  png  "); at != std::string::npos;
       at = listing.find("  png  ", at + 1))
    ++n;
  return n;
}

TEST(PngEntries, ColourTypesDepthsAndFiltersComeBackAtAnyWorkerCount) {
  struct Image {
    const char* name;
    PngShape shape;
  };
  const std::vector<Image> images = {
      {"grey.png", {.colour = 0}},
      {"grey_alpha.png", {.colour = 4, .level = 6}},
      {"rgb_chunks.png", {.width = 40, .colour = 2, .chunk = 100}},
      {"rgba.png", {.colour = 6, .level = 6}},
      {"palette.png", {.colour = 3}},
      {"rgb16.png", {.depth = 16, .colour = 2}},
      {"bits.png", {.width = 61, .depth = 1, .colour = 0}},
      {"interlaced.png", {.colour = 2, .interlace = 1}},
  };
  Sandbox s;
  // The training text beside the program, whose trained state is saved: level 4 starts at once.
  fs::remove(s / "to_train_models.dic");
  s.write("a.txt", "words before the images\n");
  std::vector<std::string> names = {"a.txt"};
  for (const Image& i : images) {
    s.write(i.name, make_png(i.shape));
    names.push_back(i.name);
  }
  std::string first;
  for (const char* workers : {"-j1", "-j3"}) {
    fs::remove(s / "arc");
    std::vector<std::string> args = {"-4", "-b", "4K", workers, "arc"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(s.run(args).status, 0);
    if (first.empty()) first = s.read("arc");
    EXPECT_TRUE(s.read("arc") == first) << workers;
  }
  RunResult r = s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(png_entries(r.out), images.size()) << r.out;
  EXPECT_EQ(s.run({"-t", "arc"}).status, 0);
  fs::create_directory(s / "out");
  ASSERT_EQ(s.run({"-C", "out", "arc"}).status, 0);
  for (const std::string& name : names) EXPECT_TRUE(s.read("out/" + name) == s.read(name)) << name;
}

// Among enough files for the compact layout, a PNG block is read from a pipe as it comes.
TEST(PngEntries, ACompactArchiveWithPngsComesThroughAPipe) {
  Sandbox s;
  fs::remove(s / "to_train_models.dic");
  for (int i = 0; i < 34; ++i) s.write("d/f" + std::to_string(i), "file " + std::to_string(i) + "\n");
  s.write("d/image.png", make_png({.colour = 6, .level = 6}));
  const std::string z = ZARVO_BINARY;
  const std::string line = "cd '" + s.root().string() + "' && " + z + " -4 -b4K - d 2> /dev/null > arc && " +
                           "mkdir out && cat arc | " + z + " -C out - > /dev/null";
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(s.read("arc").substr(0, 9), "zarvo:C+4");
  EXPECT_EQ(png_entries(s.run({"-l", "arc"}).out), 1u);
  EXPECT_TRUE(s.read("out/d/image.png") == s.read("d/image.png"));
  EXPECT_EQ(s.read("out/d/f33"), "file 33\n");
}

// What cannot be re-created exactly, or where the PNG path is off (level 0, one stream, levels 1 to 3),
// is packed as it was: a plain entry.
TEST(PngEntries, APngThatDoesNotComeBackStaysAsItWas) {
  Sandbox s;
  fs::remove(s / "to_train_models.dic");
  const std::string good = make_png({});
  std::string cut = good.substr(0, good.size() - 30);  // the IDAT chunk runs past the end
  s.write("bad_crc.png", make_png({.bad_crc = true}));
  s.write("cut.png", cut);
  s.write("good.png", good);
  const struct {
    std::vector<std::string> args;
    std::size_t pngs;
  } runs[] = {
      {{"-4", "arc", "bad_crc.png", "cut.png", "good.png"}, 1},
      {{"-0", "arc", "good.png"}, 0},
      {{"-4", "--solid", "arc", "good.png"}, 0},
      {{"-3", "arc", "good.png"}, 0},
  };
  for (const auto& run : runs) {
    fs::remove(s / "arc");
    ASSERT_EQ(s.run(run.args).status, 0);
    const RunResult r = s.run({"-l", "arc"});
    EXPECT_EQ(png_entries(r.out), run.pngs) << r.out;
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    ASSERT_EQ(s.run({"-C", "out", "arc"}).status, 0);
    for (std::size_t k = 1; k < run.args.size(); ++k) {
      if (run.args[k].ends_with(".png")) {
        EXPECT_TRUE(s.read("out/" + run.args[k]) == s.read(run.args[k])) << run.args[k];
      }
    }
  }
}

}  // namespace
}  // namespace zarvo::testing
