// The archive through real shell pipes: "-" after an option writes it to standard output when packing
// names, and reads it from standard input otherwise; what comes through a pipe is checked whole before
// anything is written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "tests/cli_support.hpp"

namespace zarvo::testing {
namespace {

// Runs a shell line in the sandbox; its exit status.
int shell(const Sandbox& s, const std::string& line) {
  const std::string command = "cd '" + s.root().string() + "' && " + line;
  const int r = std::system(command.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : 128;
}

TEST(Pipes, TheArchiveGoesThroughPipesBothWaysAndIsCheckedWhole) {
  Sandbox s;
  const std::string z = ZARVO_BINARY;
  s.write("d/a.txt", "the words of a file that goes through a pipe\n");
  s.write("d/b.bin", pseudo_random_bytes(5000, 4));
  // Packing to standard output: the archive alone there, the entries' lines on standard error.
  ASSERT_EQ(shell(s, z + " -1 - d > arc 2> lines"), 0);
  EXPECT_EQ(s.read("arc").substr(0, 7), "zarvo -");
  EXPECT_NE(s.read("lines").find("d/a.txt"), std::string::npos);
  EXPECT_EQ(shell(s, z + " -1 - d | " + z + " -t - > /dev/null"), 0);
  ASSERT_EQ(shell(s, "mkdir out && cat arc | " + z + " -C out - > /dev/null"), 0);
  EXPECT_TRUE(s.read("out/d/a.txt") == s.read("d/a.txt"));
  EXPECT_TRUE(s.read("out/d/b.bin") == s.read("d/b.bin"));
  // A cut archive through a pipe writes nothing and fails.
  EXPECT_EQ(shell(s, "mkdir cut && head -c 200 arc | " + z + " -C cut - > /dev/null 2> err"), 1);
  EXPECT_EQ(s.read("err"), "standard input: damaged archive\n");
  EXPECT_TRUE(names_in(s / "cut").empty());
  // The same through the options that name the direction.
  EXPECT_EQ(shell(s, z + " -1 --stdout d 2> /dev/null | cmp - arc"), 0);
  ASSERT_EQ(shell(s, "mkdir named && cat arc | " + z + " -C named --stdin > /dev/null"), 0);
  EXPECT_TRUE(s.read("named/d/b.bin") == s.read("d/b.bin"));
  EXPECT_EQ(shell(s, "cat arc | " + z + " -O -e --stdin d/a.txt > one 2> /dev/null"), 0);
  EXPECT_TRUE(s.read("one") == s.read("d/a.txt"));
  EXPECT_EQ(shell(s, z + " --stdout < /dev/null > /dev/null 2> bad"), 1);
  EXPECT_EQ(
      s.read("bad").rfind("--stdout writes a new archive: it needs the names of the files to pack\n", 0), 0u);
  // The lone minus first stays a bad option.
  EXPECT_EQ(shell(s, z + " - d > /dev/null 2> bad"), 1);
  EXPECT_EQ(s.read("bad").rfind("Bad option -  (use -0 to -9)\n", 0), 0u);
}

// -O writes the entries' bytes, each once it passed its checks, to standard output; their lines go to
// standard error, and a damaged entry gives nothing there.
TEST(Pipes, EntriesToStandardOutput) {
  Sandbox s;
  const std::string z = ZARVO_BINARY;
  const std::string a = "first file\n", b = pseudo_random_bytes(3000, 5);
  s.write("d/a.txt", a);
  s.write("d/b.bin", b);
  for (const char* form : {"--plain", "-b4K"}) {
    SCOPED_TRACE(form);
    std::filesystem::remove(s / "arc");
    ASSERT_EQ(shell(s, z + " -1 " + form + " arc d/a.txt d/b.bin > /dev/null 2>&1"), 0);
    ASSERT_EQ(shell(s, z + " -O arc > all 2> lines"), 0);
    EXPECT_TRUE(s.read("all") == a + b);
    EXPECT_NE(s.read("lines").find("d/b.bin: extracted"), std::string::npos);
    ASSERT_EQ(shell(s, "cat arc | " + z + " -O -e - d/b.bin > one 2> /dev/null"), 0);
    EXPECT_TRUE(s.read("one") == b);
  }
  std::string damaged = s.read("arc");
  damaged[damaged.size() / 2] ^= 0x10;
  s.write("bad", damaged);
  EXPECT_EQ(shell(s, z + " -O bad > got 2> /dev/null"), 1);
  EXPECT_EQ(s.read("got"), "");
}

// Standard input as an entry, its size known only at its end, packed beside files or alone to a pipe.
TEST(Pipes, StandardInputAsAnEntry) {
  Sandbox s;
  const std::string z = ZARVO_BINARY;
  s.write("stream", pseudo_random_bytes(1 << 18, 6) + std::string(100000, 'x'));
  s.write("f.txt", "a file beside it\n");
  ASSERT_EQ(shell(s, "cat stream | " + z + " -1 --stdin-name in/s.tar arc f.txt > /dev/null 2>&1"), 0);
  ASSERT_EQ(shell(s, "mkdir out && " + z + " -C out arc > /dev/null"), 0);
  EXPECT_TRUE(s.read("out/in/s.tar") == s.read("stream"));
  EXPECT_EQ(s.read("out/f.txt"), "a file beside it\n");
  EXPECT_EQ(shell(s, "cat stream | " + z + " -1 --stdin-name s.tar - 2> /dev/null | " + z +
                         " -O - > back 2> /dev/null"),
            0);
  EXPECT_TRUE(s.read("back") == s.read("stream"));
  // An existing archive is not extracted in its place.
  EXPECT_EQ(shell(s, "cat stream | " + z + " -1 --stdin-name s.tar arc > /dev/null 2> err"), 1);
  EXPECT_EQ(s.read("err"), "arc: the archive exists: --stdin-name packs a new one\n");
}

// A long list takes the compact layout, which standard input reads as it comes: an entry is written
// once the checks that cover it passed, so a cut or damaged archive leaves only whole, checked files.
TEST(Pipes, CompactLayoutIsCheckedAsItComes) {
  Sandbox s;
  const std::string z = ZARVO_BINARY;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["d/f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i) + "\n";
  files["d/big.bin"] = pseudo_random_bytes(12000, 7);
  for (const auto& [name, bytes] : files) s.write(name, bytes);
  ASSERT_EQ(shell(s, z + " -1 -b4K - d > arc 2> /dev/null"), 0);
  const std::string arc = s.read("arc");
  EXPECT_EQ(arc.substr(0, 11), "zarvo:C+1\r\n");
  EXPECT_EQ(shell(s, z + " -1 -b4K - d 2> /dev/null | " + z + " -t - > /dev/null"), 0);
  ASSERT_EQ(shell(s, z + " -l arc > file_list && cat arc | " + z + " -l - > pipe_list"), 0);
  EXPECT_EQ(s.read("file_list"), s.read("pipe_list"));
  EXPECT_NE(s.read("pipe_list").find("blocks of 4096 bytes"), std::string::npos);
  ASSERT_EQ(shell(s, "mkdir whole && cat arc | " + z + " -C whole - > /dev/null"), 0);
  for (const auto& [name, bytes] : files) EXPECT_TRUE(s.read("whole/" + name) == bytes) << name;
  // One entry to standard output: the rest of the pipe is still read, so its writer ends well.
  ASSERT_EQ(shell(s, "(" + z + " -1 -b4K - d 2> /dev/null; echo $? > packed) | " + z +
                         " -O -e - d/f3.txt > one 2> /dev/null"),
            0);
  EXPECT_EQ(s.read("one"), "file 3\n");
  EXPECT_EQ(s.read("packed"), "0\n");
  // -e decodes the blocks of the names asked for alone, from a pipe as from the file: the summaries
  // count the same coded bytes.
  ASSERT_EQ(shell(s, "mkdir e1 e2 && " + z + " -C e1 -e arc d/f3.txt > from_file && cat arc | " + z +
                         " -C e2 -e - d/f3.txt > from_pipe"),
            0);
  const auto decoded = [&](const std::string& name) {
    const std::string text = s.read(name);
    const std::size_t arrow = text.rfind(" -> ");
    const std::size_t line = text.rfind('\n', arrow) + 1;
    return text.substr(line, text.find(" (", arrow) - line);
  };
  EXPECT_EQ(decoded("from_pipe"), decoded("from_file"));
  EXPECT_LT(std::stoll(decoded("from_pipe")), static_cast<long long>(arc.size()) / 2) << decoded("from_pipe");

  std::string flipped = arc;
  flipped[arc.size() / 2] ^= 0x08;
  struct Case {
    std::string what, archive;
  };
  const std::vector<Case> cases = {{"cut in the list", arc.substr(0, 40)},
                                   {"cut in a block", arc.substr(0, arc.size() / 2)},
                                   {"cut before the end", arc.substr(0, arc.size() - 3)},
                                   {"a byte changed in a block", flipped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    s.write("bad", c.archive);
    EXPECT_EQ(shell(s, "cat bad | " + z + " -C out - > /dev/null 2> err"), 1);
    EXPECT_NE(s.read("err").find("damaged"), std::string::npos);
    // Whatever is in place is whole; nothing else is left.
    std::set<std::string> written = fs::exists(s / "out/d") ? names_in(s / "out/d") : std::set<std::string>{};
    for (const std::string& name : written)
      EXPECT_TRUE(s.read("out/d/" + name) == files["d/" + name]) << name;
    EXPECT_LT(written.size(), files.size() + (c.what == "cut before the end" ? 1 : 0));
  }
}

}  // namespace
}  // namespace zarvo::testing
