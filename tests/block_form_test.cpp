// The block form: several blocks, each coded from the warm state on a worker. What must hold: the same
// archive whatever the number of workers, a damaged block costs only the entries in it, -e decodes only
// the blocks it needs, and sizes past 2 GB go in and come back.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/record.hpp"
#include "tests/cli_support.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::testing {
namespace {

// Four entries over four blocks of 4 KB. Texts come first in the list: c.txt and a.bin fill most of
// block 0, so b.bin starts block 1, and d.bin, larger than a block, goes on from there to block 3.
struct Tree {
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.bin", pseudo_random_bytes(3000, 3)},
      {"b.bin", pseudo_random_bytes(2000, 4)},
      {"sub/c.txt", "the quick brown fox jumps over the lazy dog\n"},
      {"d.bin", pseudo_random_bytes(9000, 5)},
  };
  void write(const Sandbox& s) const {
    for (const auto& [name, bytes] : files) s.write(name, bytes);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& f : files) n.push_back(f.first);
    return n;
  }
};

std::vector<std::string> pack_args(std::vector<std::string> options, const Tree& tree) {
  options.push_back("arc");
  for (const std::string& n : tree.names()) options.push_back(n);
  return options;
}

// The offset of the coded data: just behind the list's byte 26.
std::size_t data_start(const std::string& archive) {
  return archive.find('\x1a') + 1;
}

// Where block b starts in the archive, from its record.
std::size_t block_start(const std::string& archive, std::size_t b) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  const std::uint32_t length = trailer_length(bytes + archive.size() - kFooterLength).value_or(0);
  const std::optional<Trailer> t = parse_trailer(bytes + archive.size() - length, length);
  EXPECT_TRUE(t && t->block_form && t->blocks.size() > b);
  std::size_t at = data_start(archive);
  for (std::size_t k = 0; t && k < b; ++k) at += t->blocks[k].coded_length;
  return at;
}

TEST(BlockForm, SameArchiveForEveryWorkerCountAndRoundTrips) {
  const Tree tree;
#ifdef ZARVO_THREAD_SANITIZER
  // Every level uses the same workers; the sandbox's own training text would be trained on, for half a
  // minute a run there, and the level 1 goldens cover the engines started side by side.
  const char* const levels[] = {"-0"};
#else
  const char* const levels[] = {"-0", "-1", "-4"};
#endif
  for (const char* level : levels) {
    SCOPED_TRACE(level);
    Sandbox s;
    tree.write(s);
    std::string first;
    for (const char* workers : {"-j1", "-j2", "-j4", "-j8"}) {
      fs::remove(s / "arc");
      const RunResult r = s.run(pack_args({level, "-b", "4K", workers}, tree));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string archive = s.read("arc");
      EXPECT_EQ(archive.substr(0, 11), std::string("zarvo:B+") + level[1] + "\r\n");
      if (first.empty()) first = archive;
      EXPECT_TRUE(archive == first) << workers;
    }
    fs::create_directory(s / "out");
    const RunResult r = s.run({"-j4", "-C", "out", "arc"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, bytes] : tree.files) EXPECT_TRUE(s.read("out/" + name) == bytes) << name;
    EXPECT_EQ(s.run({"-t", "arc"}).status, 0);
  }
}

TEST(BlockForm, OneBlockIsTheOneStreamDefaultForm) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  ASSERT_EQ(s.run(pack_args({"-1"}, tree)).status, 0);
  const std::string blocks = s.read("arc");
  fs::remove(s / "arc");
  ASSERT_EQ(s.run(pack_args({"-1", "--solid"}, tree)).status, 0);
  EXPECT_TRUE(s.read("arc") == blocks);
  EXPECT_EQ(blocks.substr(0, 11), "zarvo -+1\r\n");
}

TEST(BlockForm, ADamagedBlockCostsOnlyItsEntries) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  ASSERT_EQ(s.run(pack_args({"-1", "-b", "4K"}, tree)).status, 0);
  std::string archive = s.read("arc");
  archive[block_start(archive, 2) + 20] ^= 0x10;  // block 2 holds a part of d.bin alone
  s.write("arc", archive);
  fs::create_directory(s / "out");
  RunResult r = s.run({"-C", "out", "arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d.bin: in a damaged block, not extracted\n");
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(s.read("out/" + tree.files[i].first) == tree.files[i].second) << tree.files[i].first;
  EXPECT_EQ(names_in(s / "out"), (std::set<std::string>{"a.bin", "b.bin", "sub"}));  // no temporary left
  // The summary counts what was decoded, not the lost entry's listed size.
  std::int64_t archived = 0, decoded = 0;
  ASSERT_EQ(std::sscanf(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1).c_str(),
                        "%" SCNd64 " -> %" SCNd64, &archived, &decoded),
            2)
      << r.out;
  EXPECT_EQ(decoded, 5044);
  r = s.run({"-t", "arc"});
  EXPECT_EQ(r.err, "d.bin: in a damaged block, not tested\n");
  // -l checks the blocks too, as -t would.
  r = s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "arc: damaged archive: block 2 fails its check value\n");

  // -e of entries outside the damaged block never decodes that block: a clean run.
  fs::remove_all(s / "out");
  fs::create_directory(s / "out");
  r = s.run({"-e", "-C", "out", "arc", "sub", "b.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(s.read("out/sub/c.txt") == tree.files[2].second);
  EXPECT_EQ(names_in(s / "out"), (std::set<std::string>{"b.bin", "sub"}));
}

TEST(BlockForm, ListingShowsEachEntrysTypeAndBlocks) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  ASSERT_EQ(s.run(pack_args({"-1", "-b", "4K"}, tree)).status, 0);
  const RunResult r = s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "          44  text        block 0        sub/c.txt\n"
            "        3000  plain       block 0        a.bin\n"
            "        2000  plain       block 1        b.bin\n"
            "        9000  plain       blocks 1-3     d.bin\n"
            "       14044  4 files, level 1, 4 blocks of 4096 bytes\n");
}

// -v: after each entry's line, the type and (in the block form) the blocks -l shows, packing, extracting,
// comparing and testing alike. In the plain form the last entry's line ends only once the stream's end
// is checked: its type still follows it.
TEST(BlockForm, VerboseRunsShowWhatTheListingShows) {
  const Tree tree;
  const std::string in_blocks = "  text, block 0\n  plain, block 0\n  plain, block 1\n  plain, blocks 1-3\n";
  const std::string in_one_stream = "  text\n  plain\n  plain\n  plain\n";
  const std::string classic = "  text\n  text\n  text\n  text\n";  // only "MZ" is not text there
  struct Case {
    const char* form;
    const std::string& expected;
  };
  for (const Case& c : {Case{"-b4K", in_blocks}, Case{"--solid", in_one_stream}, Case{"--plain", classic}}) {
    SCOPED_TRACE(c.form);
    Sandbox s;
    tree.write(s);
    fs::create_directory(s / "out");
    const std::vector<std::vector<std::string>> runs = {pack_args({"-1", "-v", c.form}, tree),
                                                        {"-v", "-C", "out", "arc"},
                                                        {"-v", "arc"},
                                                        {"-v", "-t", "arc"}};
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[args.size() > 4 ? 3 : 1]);
      const RunResult r = s.run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // Every entry's line, then its own.
      std::istringstream lines(r.out);
      std::string line, added;
      for (int n = 0; n < 4 && std::getline(lines, line); ++n) {
        EXPECT_NE(line.find('\t'), std::string::npos) << r.out;
        ASSERT_TRUE(std::getline(lines, line)) << r.out;
        added += line + "\n";
      }
      EXPECT_EQ(added, c.expected) << r.out;
    }
  }
}

TEST(BlockForm, DamageOutsideTheBlocksIsRefusedBeforeAnythingIsWritten) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  ASSERT_EQ(s.run(pack_args({"-1", "-b", "4K"}, tree)).status, 0);
  const std::string archive = s.read("arc");
  const std::size_t places[] = {12, data_start(archive) - 3, archive.size() - 30, archive.size() - 1};
  for (const std::size_t at : places) {
    SCOPED_TRACE(at);
    std::string damaged = archive;
    damaged[at] ^= 0x01;
    s.write("bad", damaged);
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    const RunResult r = s.run({"-C", "out", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad: damaged archive\n");
    EXPECT_TRUE(names_in(s / "out").empty());
  }
}

TEST(SelectedEntries, OneStreamAndBlocksAlike) {
  const Tree tree;
  for (const char* form : {"--solid", "--plain", "-b4K"}) {
    SCOPED_TRACE(form);
    Sandbox s;
    tree.write(s);
    ASSERT_EQ(s.run(pack_args({"-1", form}, tree)).status, 0);
    fs::create_directory(s / "out");
    RunResult r = s.run({"-e", "-C", "out", "arc", "b.bin", "sub/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("out/b.bin") == tree.files[1].second);
    EXPECT_TRUE(s.read("out/sub/c.txt") == tree.files[2].second);
    EXPECT_FALSE(fs::exists(s / "out/a.bin"));
    EXPECT_EQ(r.out.find("a.bin"), std::string::npos) << r.out;
    // A name given twice, or a directory and a name below it, is found each time.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"b.bin", "b.bin"}, std::vector<std::string>{"sub", "sub/c.txt"}}) {
      std::vector<std::string> args = {"-e", "-C", "out", "arc"};
      args.insert(args.end(), names.begin(), names.end());
      r = s.run(args);
      EXPECT_EQ(r.status, 0) << names[1];
      EXPECT_EQ(r.err, "") << names[1];
    }
    // A name the archive does not hold fails the run after the others are done.
    r = s.run({"-e", "-C", "out", "arc", "missing", "a.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing: not in the archive\n");
    EXPECT_TRUE(s.read("out/a.bin") == tree.files[0].second);
    // The summary sets what was decoded, not the whole archive, against what was extracted.
    const std::string summary = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    std::int64_t decoded = 0, extracted = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "%" SCNd64 " -> %" SCNd64, &decoded, &extracted), 2) << summary;
    EXPECT_EQ(extracted, static_cast<std::int64_t>(tree.files[0].second.size()));
    EXPECT_LT(decoded, static_cast<std::int64_t>(s.read("arc").size()) / 2) << summary;
  }
  // -e and -C only read archives: a missing one is an error, not a new archive of the names.
  Sandbox s;
  tree.write(s);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-e", "new.zrv", "a.bin"},
                                               std::vector<std::string>{"-C", ".", "new.zrv", "a.bin"}}) {
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("new.zrv: No such file or directory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s / "new.zrv"));
  }
}

TEST(SelectedEntries, NamesAsUsersTypeThem) {
  // Stored as given: one name with "./" in front, one without.
  Sandbox s;
  s.write("linux/a.h", "MZa");
  s.write("usr/b.h", "MZb");
  ASSERT_EQ(s.run({"-0", "arc", "./linux/a.h", "usr/b.h"}).status, 0);
  const std::string list = "zarvo -+0\r\n3\t./linux/a.h\r\n3\tusr/b.h\r\n\x1a";
  ASSERT_EQ(s.read("arc").substr(0, list.size()), list);
  struct Case {
    std::vector<std::string> names;
    std::set<std::string> extracted;
  };
  const Case cases[] = {
      {{"linux/a.h"}, {"linux/a.h"}},    {{"./usr/b.h"}, {"usr/b.h"}},
      {{"linux/"}, {"linux/a.h"}},       {{"./usr//"}, {"usr/b.h"}},
      {{"linux//a.h"}, {"linux/a.h"}},   {{"./linux/./a.h", "usr"}, {"linux/a.h", "usr/b.h"}},
      {{"."}, {"linux/a.h", "usr/b.h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    std::vector<std::string> args = {"-e", "-C", "out", "arc"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(s / "out")) {
      if (e.is_regular_file()) found.insert(fs::relative(e.path(), s / "out").string());
    }
    EXPECT_EQ(found, c.extracted);
  }
  // What is not the same name stays unmatched, as it is given.
  const RunResult r = s.run({"-e", "-C", "out", "arc", "linux/a", "sr/b.h", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "linux/a: not in the archive\nsr/b.h: not in the archive\n: not in the archive\n");
}

TEST(BlockForm, AMemoryBudgetTooSmallForOneEngineIsRefused) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  RunResult r = s.run(pack_args({"-4", "-b", "4K", "--memory", "100M"}, tree));  // refused before the warm-up
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than the 100 MB memory budget"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s / "arc"));
  r = s.run(pack_args({"-1", "-b", "4K", "--memory", "1"}, tree));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than the 1 byte memory budget"), std::string::npos) << r.err;
  r = s.run(pack_args({"-4", "-b", "4K"}, tree), RunOptions().with_env("ZARVO_MEMORY", "100M"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(s / "arc"));
  // The blocks the workers hold count too: at level 0 they are all there is.
  r = s.run(pack_args({"-0", "-b", "4K", "--memory", "12K"}, tree));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("(the warm state, one engine and the blocks held), more than the 12288 byte memory budget"),
      std::string::npos)
      << r.err;
  // Input of one block is coded on the warm engine itself, as --solid is: no worker to budget for.
  r = s.run(pack_args({"-4"}, tree), RunOptions().with_env("ZARVO_MEMORY", "100M"));
  EXPECT_EQ(r.status, 0) << r.err;
}

// A block's buffer is as large as what goes into it, not the block size.
TEST(BlockForm, ASmallInputTakesLittleOfALargeBlockSize) {
#if defined(ZARVO_ADDRESS_SANITIZER) || defined(ZARVO_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  Sandbox s;
  s.write("five", "hello");
  const RunResult r = s.run({"-0", "-j2", "-b", "1G", "arc", "five"}, RunOptions().address_space(512 << 20));
  EXPECT_EQ(r.status, 0) << r.err;
}

// Sparse, so that only the archive and the extracted copy take room.
TEST(BlockForm, AFileOver2GBGoesInAndComesBackAtLevel0) {
#if defined(ZARVO_ADDRESS_SANITIZER) || defined(ZARVO_THREAD_SANITIZER)
  GTEST_SKIP() << "4 GB of copying takes too long under the sanitizers";
#endif
  Sandbox s;
  const std::uintmax_t size = (std::uintmax_t{1} << 31) + 4097;
  struct statvfs fsinfo;
  if (statvfs(s.root().c_str(), &fsinfo) != 0 ||
      static_cast<std::uintmax_t>(fsinfo.f_bavail) * fsinfo.f_frsize < 2 * size + (std::uintmax_t{1} << 30))
    GTEST_SKIP() << "the disk lacks the 5 GB this test needs";
  std::ofstream(s / "big").close();
  fs::resize_file(s / "big", size);
  {
    std::fstream f(s / "big", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 5));
    f << "tail!";
  }
  RunResult r = s.run({"-0", "arc", "big"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(s.read("arc").size(), 0u);
  fs::create_directory(s / "out");
  r = s.run({"-C", "out", "arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(s / "out/big"), size);
  std::ifstream back(s / "out/big", std::ios::binary);
  back.seekg(static_cast<std::streamoff>(size - 5));
  std::string tail(5, '\0');
  back.read(tail.data(), 5);
  EXPECT_EQ(tail, "tail!");
}

// Everything but the summary's last line, whose figures are times.
std::string without_summary(const std::string& out) {
  const std::size_t end = out.rfind('\n', out.size() - 2);
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

TEST(BlockForm, TheWholeOutputIsTheSameAtEveryWorkerCount) {
  const Tree tree;
  Sandbox s;
  tree.write(s);
  std::vector<std::vector<std::string>> first;
  for (const char* workers : {"-j1", "-j2", "-j4", "-j8"}) {
    SCOPED_TRACE(workers);
    fs::remove(s / "arc");
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    std::vector<std::vector<std::string>> outputs;
    for (const std::vector<std::string>& args :
         {pack_args({"-1", "-b", "4K", workers}, tree), std::vector<std::string>{workers, "-C", "out", "arc"},
          std::vector<std::string>{workers, "-C", "out", "arc"},
          std::vector<std::string>{workers, "-t", "arc"}, std::vector<std::string>{"-l", "arc"}}) {
      const RunResult r = s.run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      outputs.push_back({without_summary(r.out), r.err});
    }
    if (first.empty()) first = outputs;
    EXPECT_EQ(outputs, first);
  }
}

// Damage in each kind of block, under extraction, comparison and -t: exactly the entries with bytes in
// it are lost, each named once in list order, worded for what the run does with it.
TEST(BlockForm, ADamagedBlockLosesTheEntriesItHoldsUnderEveryJob) {
  const Tree tree;  // list order: sub/c.txt and a.bin in block 0, b.bin in 1, d.bin in 1-3
  struct Case {
    std::size_t block;
    const char* what;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {0, "the first block, two whole entries", {"sub/c.txt", "a.bin"}},
      {1, "a block shared by the end of one entry and the start of a large one", {"b.bin", "d.bin"}},
      {2, "a block inside a large entry", {"d.bin"}},
      {3, "the last block", {"d.bin"}},
  };
  Sandbox s;
  tree.write(s);
  ASSERT_EQ(s.run(pack_args({"-1", "-b", "4K"}, tree)).status, 0);
  const std::string archive = s.read("arc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = archive;
    damaged[block_start(archive, c.block) + 2] ^= 0x40;
    s.write("bad", damaged);
    const auto expected = [&](const char* done) {
      std::string err;
      for (const std::string& name : c.lost) err += name + ": in a damaged block, not " + done + "\n";
      return err;
    };
    fs::remove_all(s / "out");
    fs::create_directory(s / "out");
    RunResult r = s.run({"-C", "out", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected("extracted"));
    std::set<std::string> left;
    for (const auto& [name, bytes] : tree.files) {
      const bool lost = std::find(c.lost.begin(), c.lost.end(), name) != c.lost.end();
      EXPECT_EQ(fs::exists(s / "out" / name), !lost) << name;
      if (!lost) {
        EXPECT_TRUE(s.read("out/" + name) == bytes) << name;
      }
    }
    r = s.run({"-t", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected("tested"));
    // Every file in place: the damaged archive is compared with them.
    for (const auto& [name, bytes] : tree.files) s.write("out/" + name, bytes);
    r = s.run({"-C", "out", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected("compared"));
  }
}

const std::string kExistingArchiveNote =
    "arc: the archive exists: its files were extracted or compared, the names after it were not packed "
    "(to pack anew, remove arc or name a new archive)\n";

// What once differed between the forms: names after an existing archive, in one stream and in blocks.
TEST(BlockForm, NamesAfterAnExistingArchiveAreNotPackedInEitherForm) {
  const Tree tree;
  for (const char* form : {"--solid", "-b4K"}) {
    SCOPED_TRACE(form);
    Sandbox s;
    tree.write(s);
    ASSERT_EQ(s.run(pack_args({"-1", form}, tree)).status, 0);
    const std::string archive = s.read("arc");
    const RunResult r = s.run({"arc", "a.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("No more files to extract\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, kExistingArchiveNote);
    EXPECT_TRUE(s.read("arc") == archive);
  }
}

}  // namespace
}  // namespace zarvo::testing
