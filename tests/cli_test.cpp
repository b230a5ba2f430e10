// Black-box tests: the built program, run in fresh directories, checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app/file_access.hpp"
#include "app/warm_up.hpp"
#include "archive/record.hpp"
#include "coding/bit_coder.hpp"
#include "tests/cli_support.hpp"

namespace zarvo::testing {
namespace {

const std::string kUsage =
    "zarvo archiver\n\nTo compress:\n  zarvo -level archive files... (archive will be created)\n"
    "  zarvo --plain -level archive files... (without the integrity record)\n"
    "or (Windows):\n  dir/b | zarvo archive  (file names read from input)\n\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\nlevel -4 is default\n\n"
    "To extract or compare:\n  zarvo archive  (extracts to stored names)\n\n"
    "To view contents: more < archive\n\n";

std::string level_option(int level) {
  return "-" + std::to_string(level);
}

// An MZ file goes through the identity filter whatever the word transform does.
std::string executable(std::size_t n, std::uint32_t seed) {
  return "MZ" + pseudo_random_bytes(n - 2, seed);
}

// Splits stdout into the per-entry lines and the summary, which has no line end when it has no figures.
struct Summary {
  std::string entries;
  std::int64_t first = -1, second = -1;
  std::int64_t kb = -1;  // -1 when the run was too quick for figures
};
Summary parse_summary(const std::string& out) {
  static const std::regex kSummary(
      R"((\d+) -> (\d+)(?: \(\d+\.\d{4} bpc\) in \d+\.\d{2} sec \(\d+\.\d{3} KB/sec\), (\d+) Kb\n)?)");
  Summary s;
  std::string body = out;
  const std::size_t cut = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
  std::smatch m;
  const std::string tail = out.substr(start);
  if (!std::regex_match(tail, m, kSummary)) {
    ADD_FAILURE() << "no summary line at the end of:\n" << out;
    return s;
  }
  s.entries = out.substr(0, start);
  s.first = std::stoll(m[1]);
  s.second = std::stoll(m[2]);
  if (m[3].matched) s.kb = std::stoll(m[3]);
  return s;
}

// What the warm-up pass leaves in ./tmp_tmp_tmp_tmp.dic at level 0.
std::string level0_warm_up_output(const std::string& training) {
  std::string expected = std::string(1, '\0') + training.substr(0, 465211);
  expected.resize(465212, '\xff');
  return expected;
}

Trailer read_trailer(const std::string& archive) {
  const auto* end = reinterpret_cast<const std::uint8_t*>(archive.data()) + archive.size();
  const std::size_t length = trailer_length(end - kFooterLength).value_or(0);
  std::optional<Trailer> t = parse_trailer(end - length, length);
  if (!t) ADD_FAILURE() << "no integrity record";
  return t.value_or(Trailer{});
}

TEST(CommandLine, UsageHelpAndVersion) {
  Sandbox s;
  RunResult r = s.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(s / "tmp_tmp_tmp_tmp.dic"));

  // Options with nothing after them leave no archive name.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-5"}, {"--plain", "-j", "2"}}) {
    r = s.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, kUsage) << args[0];
  }

  static const std::regex kVersion(R"(zarvo \d+\.\d+\.\d+\n)");
  const std::vector<std::string> help_runs[] = {{"-h"}, {"--help"}, {"--plain", "-3", "-h", "arc", "x"}};
  for (const auto& args : help_runs) {
    r = s.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: zarvo", 0), 0u) << r.out;
    for (const char* word : {"--plain", "-j N", "-l archive", "-t archive", "--version", "-4 152 MB",
                             "Examples", "--block-size", "--extract"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  r = s.run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, kVersion)) << r.out;
  EXPECT_FALSE(fs::exists(s / "arc"));
}

// Output lost to a full disk is a failure, whatever the run itself did.
TEST(CommandLine, UnwrittenOutputFails) {
  Sandbox s;
  s.write("a.txt", "some words\n");
  ASSERT_EQ(s.run({"-0", "arc", "a.txt"}).status, 0);
  const std::vector<std::string> runs[] = {{"--help"}, {"--version"}, {"-l", "arc"}, {"-t", "arc"}, {"arc"}};
  for (const std::vector<std::string>& args : runs) {
    const RunResult r = s.run(args, RunOptions().with_full_output());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "standard output: No space left on device\n") << args[0];
  }
}

TEST(CommandLine, RefusedOptionsCreateNothing) {
  const std::string usage =
      "usage: zarvo [-0..-9] [--plain | --solid | -b SIZE] [-j N] [--memory SIZE] archive [files or "
      "dirs...]\n"
      "       zarvo [-j N] [-C DIR] archive | zarvo -e [-C DIR] archive names...\n"
      "       zarvo -l archive | zarvo -t archive | zarvo --help\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "Bad option -x (use -0 to -9)"},
      {{"-"}, "Bad option -  (use -0 to -9)"},
      {{"-\x01"}, "Bad option -  (use -0 to -9)"},
      {{"-\xe9"}, "Bad option -  (use -0 to -9)"},
      {{"-a5"}, "Bad option -a5 (use -0 to -9)"},
      {{"--"}, "Bad option -- (use -0 to -9)"},
      {{"-10"}, "Bad option -10 (use -0 to -9)"},
      {{"-4x"}, "Bad option -4x (use -0 to -9)"},
      {{"--levl"}, "Bad option --levl (use -0 to -9)"},
      {{"--plain", "-44"}, "Bad option -44 (use -0 to -9)"},
      {{"-j", "0"}, "Bad thread count -j 0 (use 1 to 256)"},
      {{"-j257"}, "Bad thread count -j 257 (use 1 to 256)"},
      {{"-j", "2x"}, "Bad thread count -j 2x (use 1 to 256)"},
      {{"-b", "1000"}, "Bad block size 1000 (use 4K to 1G)"},
      {{"-b2G"}, "Bad block size 2G (use 4K to 1G)"},
      {{"--block-size=4X"}, "Bad block size 4X (use 4K to 1G)"},
      {{"--memory", "lots"}, "Bad memory size lots"},
      {{"--solid", "-b", "64K"}, "--solid writes one stream: it takes no -b"},
      {{"--plain", "--solid"}, "--plain writes one stream: it takes neither --solid nor -b"},
  };
  Sandbox s;
  for (const auto& [options, message] : cases) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"arc", "to_train_models.dic"});
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1) << options[0];
    EXPECT_EQ(r.out, "") << options[0];
    EXPECT_EQ(r.err, message + "\n" + usage) << options[0];
  }
  for (const char* option : {"-l", "-t"}) {
    const RunResult r = s.run({option, "arc", "extra"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(option) + " takes the archive name alone\n" + usage);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"", "to_train_models.dic"}, {"-1", ""}, {"-l", ""}}) {
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Empty archive name\n" + usage);
  }
  EXPECT_FALSE(fs::exists(s / "arc"));
  EXPECT_FALSE(fs::exists(s / "tmp_tmp_tmp_tmp.dic"));
}

// -l reads the list alone (the types only where the stream is stored) and checks the integrity record;
// -t decodes everything, writes nothing, and fails on damage.
TEST(CommandLine, ListAndTest) {
  Sandbox s;
  s.write("a.txt", "some words of text\n");
  s.write("p.exe", executable(300, 20));
  s.write("r.bin", pseudo_random_bytes(400, 21));
  ASSERT_EQ(s.run({"-0", "arc0", "r.bin", "p.exe", "a.txt"}).status, 0);
  ASSERT_EQ(s.run({"-1", "arc1", "r.bin", "p.exe", "a.txt"}).status, 0);
  fs::remove(s / "tmp_tmp_tmp_tmp.dic");
  fs::remove(s / "to_train_models.dic");  // -l needs no training text
  const std::string entries[] = {"          19  ", "         300  ", "         400  "};
  const std::pair<std::string, std::vector<std::string>> lists[] = {
      {"arc0", {"text        a.txt\n", "executable  p.exe\n", "plain       r.bin\n"}},
      {"arc1", {"-           a.txt\n", "-           p.exe\n", "-           r.bin\n"}}};
  for (const auto& [archive, types] : lists) {
    const RunResult r = s.run({"-l", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, entries[0] + types[0] + entries[1] + types[1] + entries[2] + types[2] +
                         "         719  3 files, level " + archive.back() + "\n");
  }
  s.write("to_train_models.dic", small_training_text());
  const auto files_before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s.root())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files_before();
  for (const char* archive : {"arc0", "arc1"}) {
    const RunResult r = s.run({"-t", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_summary(r.out).entries, "19\ta.txt: ok\n300\tp.exe: ok\n400\tr.bin: ok\n");
  }
  EXPECT_EQ(files_before(), before);

  struct Damage {
    std::string archive;
    std::string test_error;  // empty: any message
    int list_status;         // a plain list may be whole while the stream is not; a record tells
  };
  ASSERT_EQ(s.run({"--plain", "-1", "plain1", "r.bin", "p.exe", "a.txt"}).status, 0);
  // Without check values -t can only say that everything decoded.
  const RunResult plain_test = s.run({"-t", "plain1"});
  EXPECT_EQ(plain_test.status, 0) << plain_test.err;
  EXPECT_EQ(parse_summary(plain_test.out).entries,
            "400\tr.bin: decoded\n19\ta.txt: decoded\n300\tp.exe: decoded\n"
            "plain1: plain form, decoded without check values\n");
  const std::string whole = s.read("arc1"), plain = s.read("plain1");
  std::string flipped = whole;
  flipped[flipped.find('\x1a') + 20] ^= 1;
  std::string unmarked = whole;
  unmarked[7] ^= 1;  // the mark, so that the record would go unchecked
  const Damage damaged[] = {
      {plain.substr(0, plain.size() - 40), "Archive bad is truncated\n", 0},
      {whole.substr(0, whole.size() - 40), "bad: damaged archive\n", 1},
      {flipped, "bad: damaged archive\n", 1},
      {unmarked, "bad: damaged archive\n", 1},
      // At level 0 the stored entries show where the stream ends, here past the file's end.
      {"zarvo -0\r\n8\tt.txt\r\n\x1a\x04\xff\xff\xff\xff"
       "abcd",
       "Archive bad is truncated\n", 1},
      {"zarvo -1\r\n5\tx\r\n", "Archive bad is incomplete\n", 1},
      {"Zarvo -1\r\n\x1a", "bad: not a zarvo file\n", 1},
  };
  for (const Damage& d : damaged) {
    s.write("bad", d.archive);
    RunResult r = s.run({"-t", "bad"});
    EXPECT_EQ(r.status, 1) << d.test_error;
    if (!d.test_error.empty()) {
      EXPECT_EQ(r.err, d.test_error);
    }
    r = s.run({"-l", "bad"});
    EXPECT_EQ(r.status, d.list_status) << d.test_error << r.err;
    if (d.list_status != 0) {
      EXPECT_EQ(r.err, d.test_error);
    }
  }
  const RunResult missing = s.run({"-l", "none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "none: No such file or directory\n");
}

TEST(CommandLine, ArchiveOfNoReadableNames) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {{"-4", "arc", "missing"}, "", ""},
      {{"--plain", "-0", "arc", "missing"}, "", ""},
      // Names from standard input, no prompt when it is not a terminal; a blank line ends them.
      {{"arc"}, "missing\n\nafter-blank\n", ""},
  };
  for (const Case& c : cases) {
    Sandbox s;
    RunResult r = s.run(c.args, RunOptions().with_input(c.input));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "missing: No such file or directory\narc: nothing to pack, archive not created\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.root()), fs::directory_iterator()), 1);
  }
  // An intact empty archive is not taken for a truncated one.
  for (const std::string& archive :
       {std::string("zarvo -4\r\n\x1a\0", 12), std::string("zarvo -0\r\n\x1a")}) {
    Sandbox s;
    s.write("arc", archive);
    RunResult r = s.run({"arc", "ignored"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No more files to extract\n" + std::to_string(archive.size()) + " -> 0");
    // The names after an existing archive are not packed, and standard error says so.
    EXPECT_EQ(r.err,
              "arc: the archive exists: its files were extracted or compared, the names after it were not "
              "packed (to pack anew, remove arc or name a new archive)\n");
  }
}

// -q: no per-entry lines and no summary, whatever the run does; notes and errors still on standard error,
// and what the lines alone told (a difference found) becomes one.
TEST(CommandLine, QuietLeavesOnlyNotesAndErrors) {
  Sandbox src;
  src.write("a.exe", executable(100, 1));
  src.write("b.txt", "quiet text\n");
  RunResult r = src.run({"-q", "-1", "arc", "a.exe", "b.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTrainingNote);
  ASSERT_EQ(src.run({"-1", "loud", "a.exe", "b.txt"}).status, 0);
  EXPECT_TRUE(src.read("arc") == src.read("loud"));

  Sandbox dst;
  dst.write("arc", src.read("arc"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-q", "arc"}, 0, ""},  // extracts
      {{"-q", "-t", "arc"}, 0, ""},
      {{"-q", "arc", "a.exe"},
       0,
       "arc: the archive exists: its files were extracted or compared, the names after it were not packed "
       "(to pack anew, remove arc or name a new archive)\n"},
      {{"-q", "-e", "arc", "missing"}, 1, "missing: not in the archive\n"},
      {{"-q", "-v", "arc"}, 1, "-q prints no entries: it takes no -v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    r = dst.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_TRUE(dst.read("b.txt") == "quiet text\n");
  dst.write("b.txt", "quiet test\n");
  r = dst.run({"-q", "arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "b.txt: differs from the archive\n");
  // -l is asked for its lines: -q leaves them.
  EXPECT_EQ(dst.run({"-q", "-l", "arc"}).out, dst.run({"-l", "arc"}).out);
}

TEST(CommandLine, NamesFromStandardInput) {
  Sandbox s;
  s.write("a.exe", "MZa");
  s.write("d/b.exe", "MZb");
  // CR LF line ends, a directory, and a last name without its line end.
  const RunResult r = s.run({"-0", "arc"}, RunOptions().with_input("a.exe\r\nd\r\na.exe"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Enter names"), std::string::npos);
  const std::string list = "zarvo -+0\r\n3\ta.exe\r\n3\td/b.exe\r\n3\ta.exe\r\n\x1a";
  EXPECT_EQ(s.read("arc").substr(0, list.size()), list);
  // A directory's name followed by byte 0 (what tar puts out) is refused, never walked as the directory.
  const RunResult nul = s.run({"-0", "arc2"}, RunOptions().with_input(std::string("d\0ustar\n", 8)));
  EXPECT_EQ(nul.status, 1);
  EXPECT_NE(nul.err.find("name contains byte 0"), std::string::npos) << nul.err;

  // A person at a terminal is asked; the blank line ends the names.
  const RunResult asked = s.run({"-0", "arc2"}, RunOptions().with_input("a.exe\n\n").with_terminal_stdin());
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.out.rfind("Enter names of files to compress, followed by blank line\n3\ta.exe:", 0), 0u)
      << asked.out;
}

// Trim this list if the high levels become too slow or too big for the test machines.
constexpr int kRoundTripLevels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ExtractsEveryFileAndThenFindsThemIdentical) {
  const int level = GetParam();
  Sandbox src;
  const std::pair<std::string, std::string> files[] = {{"bin.dat", pseudo_random_bytes(3000, 1)},
                                                       {"empty", ""},
                                                       {"one", "M"},
                                                       {"prog.exe", executable(2002, 2)}};
  // Modes and times that a fresh file would not have: they come back from the integrity record.
  const std::pair<std::string, fs::perms> modes[] = {{"bin.dat", fs::perms(0640)},
                                                     {"empty", fs::perms(0600)},
                                                     {"one", fs::perms(0444)},
                                                     {"prog.exe", fs::perms(0755)}};
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  for (const auto& [name, bytes] : files) {
    src.write(name, bytes);
    ASSERT_EQ(utimensat(AT_FDCWD, (src / name).c_str(), times, 0), 0);
  }
  for (const auto& [name, perms] : modes) fs::permissions(src / name, perms);
  RunResult r = src.run({level_option(level), "arc", "bin.dat", "empty", "one", "prog.exe", "bin.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, level > 0 ? kTrainingNote : "");
  const std::string archive = src.read("arc");
  const std::string list =
      "zarvo -+" + std::to_string(level) +
      "\r\n0\tempty\r\n1\tone\r\n2002\tprog.exe\r\n3000\tbin.dat\r\n3000\tbin.dat\r\n\x1a";
  ASSERT_EQ(archive.substr(0, list.size()), list);

  Summary created = parse_summary(r.out);
  EXPECT_EQ(created.first, 8003);
  EXPECT_EQ(created.second, static_cast<std::int64_t>(archive.size()));
  if (created.kb >= 0) {
    EXPECT_GE(created.kb, (std::int64_t{512} << level));
  }
  // Every entry reports the archive bytes it took; with the final byte and the padding they fill what
  // lies between the list and the trailer.
  static const std::regex kEntry(R"((\d+)\t([a-z.]+): [\s\S]*? -> +(\d+)   \n)");
  const std::size_t trailer =
      trailer_length(reinterpret_cast<const std::uint8_t*>(archive.data()) + archive.size() - kFooterLength)
          .value_or(0);
  std::int64_t coded = static_cast<std::int64_t>(trailer) + (level > 0 ? 1 + 3 : 0);
  std::vector<std::string> names;
  for (std::sregex_iterator it(created.entries.begin(), created.entries.end(), kEntry), end; it != end;
       ++it) {
    names.push_back((*it)[2]);
    coded += std::stoll((*it)[3]);
  }
  // Random bytes are binary: never given to the transform, listed after the executables.
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "one", "prog.exe", "bin.dat", "bin.dat"}));
  EXPECT_EQ(coded, static_cast<std::int64_t>(archive.size() - list.size()));
  if (level == 0) {
    EXPECT_NE(r.out.find("2002\tprog.exe:  -> 2003   \n"), std::string::npos) << r.out;
  }

  Sandbox dst;
  dst.write("arc", archive);
  r = dst.run({"arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Summary extracted = parse_summary(r.out);
  EXPECT_EQ(extracted.entries,
            "0\tempty: extracted  \n1\tone: extracted  \n2002\tprog.exe: extracted  \n"
            "3000\tbin.dat: extracted  \n3000\tbin.dat: identical  \n");
  EXPECT_EQ(extracted.first, static_cast<std::int64_t>(archive.size()));
  EXPECT_EQ(extracted.second, 8003);
  for (const auto& [name, bytes] : files) EXPECT_EQ(dst.read(name), bytes) << name;
  for (const auto& [name, perms] : modes) {
    struct stat st;
    ASSERT_EQ(stat((dst / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(perms)) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
  }

  struct stat before;
  ASSERT_EQ(stat((dst / "prog.exe").c_str(), &before), 0);
  r = dst.run({"arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_summary(r.out).entries,
            "0\tempty: identical  \n1\tone: identical  \n2002\tprog.exe: identical  \n"
            "3000\tbin.dat: identical  \n3000\tbin.dat: identical  \n");
  for (const auto& [name, bytes] : files) EXPECT_EQ(dst.read(name), bytes) << name;
  struct stat after;
  ASSERT_EQ(stat((dst / "prog.exe").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::ValuesIn(kRoundTripLevels),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

TEST(Archive, SameInputsGiveTheSameArchive) {
  Sandbox s;
  s.write("a.txt", small_training_text());
  s.write("b.exe", executable(5000, 3));
  ASSERT_EQ(s.run({"-2", "one", "a.txt", "b.exe"}).status, 0);
  ASSERT_EQ(s.run({"-2", "two", "a.txt", "b.exe"}).status, 0);
  EXPECT_EQ(s.read("one"), s.read("two"));
}

TEST(Archive, ListPutsTextFirstThenExecutablesInGivenOrder) {
  Sandbox s;
  s.write("a.exe", "MZa");
  s.write("b.txt", "bb");
  s.write("c.exe", "MZc");
  s.write("d.txt", "M");
  RunResult r = s.run({"--plain", "-0", "arc", "a.exe", "b.txt", "missing", "c.exe", "d.txt"});
  EXPECT_EQ(r.status, 1);  // the others are still packed
  EXPECT_EQ(r.err, "missing: No such file or directory\n");
  const std::string list = "zarvo -0\r\n2\tb.txt\r\n1\td.txt\r\n3\ta.exe\r\n3\tc.exe\r\n\x1a";
  EXPECT_EQ(s.read("arc").substr(0, list.size()), list);
}

TEST(Archive, LevelZeroStoresEntriesAsTheyAre) {
  Sandbox s;
  s.write("p.exe", "MZabc");
  RunResult r = s.run({"--plain", "-0", "arc", "p.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_summary(r.out).entries, "5\tp.exe:  ->    6   \n");
  EXPECT_EQ(s.read("arc"), "zarvo -0\r\n5\tp.exe\r\n\x1a\x02MZabc");
}

// The warm-up codes exactly 465211 bytes of training text: a short text is padded with 255, a long one
// is cut. At level 0 its output shows the bytes as they are.
TEST(WarmUp, CodesTheTrainingTextToItsFixedLength) {
  const std::string texts[] = {small_training_text(), pseudo_random_bytes(465211 + 50, 9)};
  for (const std::string& training : texts) {
    Engine engine;
    engine.core.state.level = 0;
    TrainingText text{{training.begin(), training.end()}};
    text.bytes.resize(std::min<std::size_t>(text.bytes.size(), kTrainingLength));
    MemorySink out;
    code_training_text(engine, text, out);
    EXPECT_TRUE(std::string(out.bytes()) == level0_warm_up_output(training));
  }
}

TEST(WarmUp, OutputIsTheCodedTrainingText) {
  // Coded from fresh models, so fresh models decode it: the type byte 0, then the padded text.
  const std::string training = small_training_text();
  MemorySink scratch;
  {
    Engine engine(1);
    code_training_text(engine, TrainingText{{training.begin(), training.end()}}, scratch);
  }
  Engine engine(1);
  MemorySource coded(scratch.bytes());
  BitCoder decoder(engine, coded, "scratch");
  const std::string expected = level0_warm_up_output(training);
  std::string decoded;
  for (std::size_t i = 0; i < expected.size(); ++i)
    decoded.push_back(static_cast<char>(decoder.decode_byte()));
  EXPECT_TRUE(decoded == expected);
  EXPECT_EQ(decoder.bytes_read(), static_cast<std::int64_t>(scratch.bytes().size()));
  EXPECT_EQ(decoder.reads_past_end(), 3);
}

const std::string kProgressLine = R"((\r *\d+%(  +\d+\.\d KB/s  \d+:\d\d:\d\d left)? *)+\r {40}\r)";

TEST(Archive, ProgressOnlyOnATerminal) {
  Sandbox src;
  src.write("big.exe", executable(300000, 4));
  RunResult r = src.run({"-1", "arc", "big.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kTrainingNote);
  EXPECT_TRUE(std::regex_match(parse_summary(r.out).entries, std::regex("300000\tbig.exe:  -> +\\d+   \n")))
      << r.out;
  EXPECT_EQ(r.out.find_first_of("\b\r%"), std::string::npos) << r.out;

  Sandbox dst;
  dst.write("arc", src.read("arc"));
  for (const char* done : {"extracted  \n", "identical  \n"}) {
    r = dst.run({"arc"}, RunOptions().with_terminal_stderr());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_summary(r.out).entries, std::string("300000\tbig.exe: ") + done);
    // One line rewritten in place, with percent, and after the first second speed and time left, wiped
    // at the end of the entry.
    static const std::regex kLine(kProgressLine);
    EXPECT_TRUE(std::regex_match(r.err, kLine)) << r.err;
  }
  // -q: not even on a terminal.
  r = dst.run({"-q", "arc"}, RunOptions().with_terminal_stderr());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  // Both streams on one terminal: each report starts on a wiped line, also when packing, where the line
  // follows the blocks coded.
  r = src.run({"-1", "arc2", "big.exe"}, RunOptions().with_terminal_output());
  ASSERT_EQ(r.status, 0) << r.out;
  static const std::regex kPack("Training text .*\r\n" + kProgressLine +
                                R"(300000\tbig.exe:  -> +\d+   \r\n)" + "(" + kProgressLine +
                                R"()?\d+ -> \d+ .*\r\n)");
  EXPECT_TRUE(std::regex_match(r.out, kPack)) << r.out;
}

// The type each file gets, read back from level-0 archives with -l. The plain form keeps the old rule:
// "MZ" is an executable, everything else is tried as text.
TEST(Archive, ClassificationByContent) {
  const std::string elf = std::string(
                              "\x7f"
                              "ELF\x02\x01\x01\0",
                              8) +
                          pseudo_random_bytes(600, 30);
  const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + pseudo_random_bytes(300, 31);
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + pseudo_random_bytes(300, 32);
  const std::string zeros = "header" + std::string(200, '\0') + "trailer";
  const std::string text = "Plain words, a tab\tand line ends\r\n\f Caf\x82 in code page 850\n";
  struct Case {
    std::string name, bytes, type, plain_type;
  };
  const Case cases[] = {
      {"elf", elf, "executable", "text"}, {"gzip", gzip, "plain", "text"},
      {"png", png, "plain", "text"},      {"zeros", zeros, "plain", "text"},
      {"text", text, "text", "text"},     {"pe", "MZ\x90\0", "executable", "executable"},
  };
  Sandbox s;
  std::vector<std::string> args{"arc"};
  for (const Case& c : cases) {
    s.write(c.name, c.bytes);
    args.push_back(c.name);
  }
  for (const bool plain : {false, true}) {
    std::vector<std::string> options{"-0"};
    if (plain) options.insert(options.begin(), "--plain");
    options.insert(options.end(), args.begin(), args.end());
    fs::remove(s / "arc");
    ASSERT_EQ(s.run(options).status, 0);
    const std::string listed = s.run({"-l", "arc"}).out;
    for (const Case& c : cases) {
      char line[128];
      std::snprintf(line, sizeof line, "%12zu  %-10s  %s\n", c.bytes.size(),
                    (plain ? c.plain_type : c.type).c_str(), c.name.c_str());
      EXPECT_NE(listed.find(line), std::string::npos) << line << listed;
    }
  }
  // Below level 4 an ELF program is still tried as text: measured smaller there.
  const RunResult r = s.run({"-2", "arc2", "elf"});
  EXPECT_NE(r.out.find("(text)"), std::string::npos) << r.out;
}

// A directory packs the regular files under it, depth first in name order, named from what was given;
// links and special files inside are skipped with a note, a link given by name is followed.
TEST(Archive, DirectoriesArePackedWhole) {
  Sandbox src;
  src.write("d/b.exe", "MZb");
  src.write("d/a/z.exe", "MZz");
  src.write("d/a.exe", "MZa");
  fs::create_directories(src / "d/empty");
  fs::create_symlink("b.exe", src / "d/link");
  fs::create_symlink("d/b.exe", src / "named-link");
  ASSERT_EQ(mkfifo((src / "d/fifo").c_str(), 0666), 0);
  for (const char* given : {"d", "d/"}) {
    fs::remove(src / "arc");
    const RunResult r = src.run({"-0", "arc", given, "named-link"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "d/fifo: Not a regular file, skipped\nd/link: symbolic link, skipped\n");
    const std::string list = "zarvo -+0\r\n3\td/a/z.exe\r\n3\td/a.exe\r\n3\td/b.exe\r\n3\tnamed-link\r\n\x1a";
    EXPECT_EQ(src.read("arc").substr(0, list.size()), list);
  }
  Sandbox dst;
  dst.write("arc", src.read("arc"));
  ASSERT_EQ(dst.run({"arc"}).status, 0);
  EXPECT_EQ(dst.read("d/a/z.exe"), "MZz");
  EXPECT_EQ(dst.read("named-link"), "MZb");
  EXPECT_FALSE(fs::exists(dst / "d/link"));
}

TEST(Archive, CompareReportsTheFirstDifference) {
  const std::string bytes = executable(100, 6);
  Sandbox src;
  for (const char* name : {"short.exe", "changed.exe", "long.exe"}) src.write(name, bytes);
  ASSERT_EQ(src.run({"-1", "arc", "short.exe", "changed.exe", "long.exe"}).status, 0);

  Sandbox dst;
  dst.write("arc", src.read("arc"));
  std::string changed = bytes;
  changed[10] = static_cast<char>(changed[10] ^ 1);
  const std::pair<std::string, std::string> on_disk[] = {
      {"short.exe", bytes.substr(0, 50)}, {"changed.exe", changed}, {"long.exe", bytes + "x"}};
  for (const auto& [name, content] : on_disk) dst.write(name, content);
  RunResult r = dst.run({"arc", "extra-name"});
  EXPECT_EQ(r.status, 1) << r.err;  // differences are not success
  const auto byte = [&](int i) { return std::to_string(static_cast<unsigned char>(bytes[i])); };
  EXPECT_EQ(parse_summary(r.out).entries,
            "100\tshort.exe: file is shorter\n"
            "100\tchanged.exe: differ at 10: file=" +
                std::to_string(static_cast<unsigned char>(changed[10])) + " archive=" + byte(10) +
                "\n100\tlong.exe: file is longer\nNo more files to extract\n");
  for (const auto& [name, content] : on_disk) EXPECT_EQ(dst.read(name), content);
}

TEST(Archive, RejectsForeignAndIncompleteArchives) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "arc: not a zarvo file\n"},
      {"Zarvo -4\r\n\x1a", "arc: not a zarvo file\n"},
      {"zarvo -4", "arc: not a zarvo file\n"},
      {"zarvo -0\r\n5\tx\r\n", "Archive arc is incomplete\n"},
      // The mark promises an integrity record.
      {"zarvo -+0\r\n\x1a", "arc: damaged archive\n"},
      {"zarvo -+1\r\n\x1a\xff\xff\xff\xff", "arc: damaged archive\n"},
      {"zarvo -+0\r\n5\tx\r\n", "arc: damaged archive\n"},
  };
  for (const auto& [archive, message] : cases) {
    Sandbox s;
    s.write("arc", archive);
    RunResult r = s.run({"arc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(s.read("arc"), archive);
  }
}

// Crafted archives, each read with its message and status and leaving no wrong file: only the files
// named, with the bytes that were packed. -l reports what it can know without decoding, in the same words.
TEST(Reader, CraftedArchivesLeaveNoWrongFile) {
  Sandbox src;
  std::string fields;
  for (int i = 0; fields.size() < 11150; ++i) fields += "int field_" + std::to_string(i) + " = 0;\n";
  fields.resize(11150);
  const std::map<std::string, std::string> inputs = {
      {"fields.c", fields}, {"z.exe", executable(300, 41)}, {"h.txt", "hello world\n"}, {"ok.exe", "MZy"}};
  for (const auto& [name, bytes] : inputs) src.write(name, bytes);
  ASSERT_EQ(src.run({"-1", "d1", "fields.c", "z.exe"}).status, 0);
  ASSERT_EQ(src.run({"--plain", "-0", "p0", "h.txt"}).status, 0);
  ASSERT_EQ(src.run({"--plain", "-0", "p0b", "ok.exe"}).status, 0);
  const auto edited = [](std::string bytes, const std::string& from, const std::string& to) {
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
  };

  struct Case {
    std::string what;
    std::string archive;
    std::string err;  // of the extraction
    std::set<std::string> extracted;
    int list_status;  // 1: -l says what the extraction says
  };
  std::vector<Case> cases = {
      {"record switched off by the mark",
       edited(edited(src.read("d1"), "-+1", "-1"), "11150\t", "11151\t"),
       "arc: damaged archive: a plain header before an integrity record\n",
       {},
       1},
      {"text listed longer than its stream",
       edited(src.read("p0"), "12\th.txt", "1900000000\th.txt"),
       "h.txt: damaged, not extracted\n",
       {},
       0},
      {"text listed shorter than its stream",
       edited(src.read("p0"), "12\th.txt", "5\th.txt"),
       "h.txt: damaged, not extracted\n",
       {},
       0},
      {"a byte after a stored stream",
       src.read("p0b") + '\n',
       "arc: damaged archive: 1 byte after the last entry\n",
       {},
       1},
      {"a list line that would be cut",
       "zarvo -0\r\n3\t" + std::string(5051, 'a') + "\r\n\x1a\x02MZy",
       "arc: damaged archive: list entry 1 is longer than 511 characters\n",
       {},
       1},
      {"a cut that would invent an entry",
       "zarvo -0\r\n0\t" + std::string(509, 'b') + "X3\tinjected.txt\r\n\x1a\x02\x02MZy",
       "arc: damaged archive: list entry 1 is longer than 511 characters\n",
       {},
       1},
      {"byte 26 inside a line",
       "zarvo -0\r\n3\tok.exe\r\n3\tb.ex\x1a\x02MZy\x02MZy",
       "arc: damaged archive: byte 26 inside list entry 2\n",
       {},
       1},
      {"a NUL in a name",
       std::string("zarvo -0\r\n3\ta\0b\r\n3\tok.exe\r\n\x1a\x02MZx\x02MZy", 36),
       "arc: entry 1: name contains byte 0, not extracted\n",
       {"ok.exe"},
       0},
      {"a negative size",
       "zarvo -0\r\n3\tok.exe\r\n-5\tneg\r\n\x1a\x02MZy",
       "arc: entry 2: invalid size -5, the rest is left out\n",
       {"ok.exe"},
       1},
      {"a size read as far as its digits go", "zarvo -0\r\n3abc\tok.exe\r\n\x1a\x02MZy", "", {"ok.exe"}, 0},
      {"a line without a TAB: no name",
       "zarvo -0\r\n3\r\n3\tok.exe\r\n\x1a\x02MZx\x02MZy",
       "arc: entry 1: no name, not extracted\n",
       {"ok.exe"},
       0},
  };
  // Bytes added after a coded stream: the entries near its end are left out.
  for (const int level : {1, 4}) {
    const std::string archive = "plain" + std::to_string(level);
    ASSERT_EQ(src.run({"--plain", level_option(level), archive, "fields.c", "z.exe"}).status, 0);
    for (const char added : level == 1 ? std::string("\0\n \x1a", 4) : std::string(1, '\0')) {
      cases.push_back({archive + " and byte " + std::to_string(added),
                       src.read(archive) + added,
                       "arc: damaged archive: the coded stream does not end with the archive\n"
                       "z.exe: may be damaged, not extracted\n",
                       {"fields.c"},
                       0});
    }
  }
  for (const Case& c : cases) {
    Sandbox dst;
    dst.write("arc", c.archive);
    const RunResult r = dst.run({"arc"});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    std::set<std::string> left = c.extracted;
    left.insert({"arc", "to_train_models.dic"});
    EXPECT_EQ(names_in(dst.root()), left) << c.what;
    for (const std::string& name : c.extracted) EXPECT_TRUE(dst.read(name) == inputs.at(name)) << c.what;
    const RunResult listed = dst.run({"-l", "arc"});
    EXPECT_EQ(listed.status, c.list_status) << c.what;
    EXPECT_EQ(listed.err, c.list_status != 0 ? c.err : "") << c.what;
  }
}

// A FIFO in the archive's place is refused at once, never waited on for a writer.
TEST(Reader, AFifoIsNotWaitedFor) {
  Sandbox s;
  ASSERT_EQ(mkfifo((s / "arc").c_str(), 0666), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"arc"}, {"-l", "arc"}, {"-t", "arc"}}) {
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "arc: Not a regular file\n") << args[0];
  }
}

// Names with bytes a terminal acts on are shown escaped, in the per-entry lines, by -l and in messages.
TEST(Reader, NamesAreShownEscaped) {
  Sandbox s;
  const std::string name = "\x1b[2J\tx\\y";
  s.write("arc", "zarvo -0\r\n3\t" + name + "\r\n3\t" + name + "\r\n\x1a\x02MZy\x02MZz");
  const std::string shown = "\\033[2J\\tx\\\\y";
  RunResult r = s.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(parse_summary(r.out).entries,
            "3\t" + shown + ": extracted  \n3\t" + shown + ": differ at 2: file=121 archive=122\n");
  EXPECT_EQ(s.read(name), "MZy");
  r = s.run({"-l", "arc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "           3  executable  " + shown + "\n           3  executable  " + shown +
                       "\n           6  2 files, level 0\n");
  fs::remove(s / name);
  fs::create_directories(s / name);
  r = s.run({"arc"});
  EXPECT_EQ(r.err, shown + ": Is a directory\n" + shown + ": Is a directory\n");
}

// (a) The training text is found next to the program when the working directory has none.
TEST(Faults, TrainingTextFoundInWorkingDirectoryThenNextToProgram) {
  struct Case {
    bool here, beside;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    Sandbox s;
    const fs::path bin = s / "bin", work = s / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    fs::copy_file(ZARVO_BINARY, bin / "zarvo");
    const std::string here_text = pseudo_random_bytes(2000, 10), beside_text = pseudo_random_bytes(3000, 11);
    if (c.here) write_file(work / "to_train_models.dic", here_text);
    if (c.beside) write_file(bin / "to_train_models.dic", beside_text);
    write_file(work / "p.exe", "MZ");
    RunResult r = s.run({"-0", "arc", "p.exe"}, RunOptions().in(work).using_binary((bin / "zarvo").string()));
    if (!c.beside) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "./to_train_models.dic: No such file or directory\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string used = c.here ? here_text : beside_text;
    EXPECT_EQ(read_trailer(read_file(work / "arc")).training_hash, fingerprint(used.data(), used.size()));
  }
}

// (b) Names that would break the list, or not read back whole, are left out.
TEST(Faults, NamesTheListCannotHoldAreLeftOut) {
  Sandbox src;
  // A list line holds "5", TAB and the name; read_line keeps 511 characters, the CR included.
  const std::string dirs = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  const std::string longest = dirs + std::string(508 - dirs.size(), 'f');
  const std::string too_long = dirs + std::string(509 - dirs.size(), 'g');
  const std::string bad[] = {"new\nline", "carriage\rreturn", "end\x1aof-text", too_long};
  for (const std::string& name : bad) src.write(name, "MZbad");
  src.write(longest, "MZlong");
  src.write("ok.exe", "MZok!");
  std::vector<std::string> args{"-1", "arc"};
  args.insert(args.end(), std::begin(bad), std::end(bad));
  args.push_back(longest);
  args.push_back("ok.exe");
  RunResult r = src.run(args);
  EXPECT_EQ(r.status, 1);
  // Shown escaped, as every name in a message is.
  EXPECT_EQ(r.err,
            "new\\nline: name contains CR, LF or byte 26, left out\n"
            "carriage\\rreturn: name contains CR, LF or byte 26, left out\n"
            "end\\032of-text: name contains CR, LF or byte 26, left out\n" +
                too_long + ": name too long for the file list, left out\n" + kTrainingNote);
  const std::string list = "zarvo -+1\r\n6\t" + longest + "\r\n5\tok.exe\r\n\x1a";
  EXPECT_EQ(src.read("arc").substr(0, list.size()), list);

  Sandbox dst;
  dst.write("arc", src.read("arc"));
  r = dst.run({"arc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dst.read(longest), "MZlong");
  EXPECT_EQ(dst.read("ok.exe"), "MZok!");
}

// (c) A failed write of the archive ends the run, with the file's name and the system's text, and no
// summary. A failed write of an extracted file is that entry's failure: the others are still tried.
TEST(Faults, FailedWrites) {
  const std::string big = executable(60000, 13);
  Sandbox src;
  src.write("big.exe", big);
  RunResult r = src.run({"-1", "arc", "big.exe"}, RunOptions().file_size(20000));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kTrainingNote + "arc: File too large\n");
  EXPECT_EQ(r.out.find(" -> 6"), std::string::npos) << r.out;
  EXPECT_EQ(names_in(src.root()), (std::set<std::string>{"big.exe", "to_train_models.dic"}));

  // The issue's case: a text entry, which goes through a scratch copy that the limit stops first, then
  // an executable, whose own writes fail; the small file after each is extracted all the same.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of a text\n";
  text.resize(300000);
  src.write("big.txt", text);
  src.write("huge.exe", executable(300000, 15));
  src.write("small.exe", "MZsmall");
  for (const char* name : {"big.txt", "huge.exe"}) {
    ASSERT_EQ(src.run({"-0", "packed", name, "small.exe"}).status, 0);
    Sandbox dst;
    dst.write("arc", src.read("packed"));
    fs::remove(src / "packed");
    r = dst.run({"arc"}, RunOptions().file_size(102400));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, std::string(name) + ": File too large, not extracted\n");
    EXPECT_EQ(parse_summary(r.out).entries,
              std::to_string(src.read(name).size()) + "\t" + name + ": \n7\tsmall.exe: extracted  \n");
    EXPECT_EQ(names_in(dst.root()), (std::set<std::string>{"arc", "small.exe", "to_train_models.dic"}));
  }
}

// A file written to while the run packs it is still packed at its listed size, and the run says so
// and fails: the archive holds a file that is no longer the one on disk.
TEST(Faults, FileChangedWhilePackedFails) {
  Sandbox s;
  s.write("log.txt", "first line\n");
  s.write("still.txt", "unchanged\n");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Appends all through the run, so the size at the listing and after packing always differ.
    std::ofstream log(s / "log.txt", std::ios::app);
    while (!done.load()) {
      log << "another line\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const RunResult r = s.run({"-0", "arc", "log.txt", "still.txt"});
  done.store(true);
  writer.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "log.txt: file changed while it was packed\n");
  ASSERT_TRUE(fs::exists(s / "arc"));
  EXPECT_EQ(s.run({"-t", "arc"}).status, 0);

  // A file of /proc lists a size of 0 and reads as more, its size and time unchanged.
  if (!fs::exists("/proc/version")) return;
  const RunResult proc = s.run({"-0", "proc.zrv", "/proc/version"});
  EXPECT_EQ(proc.status, 1);
  EXPECT_EQ(proc.err,
            "Removing leading '/' from member names\n/proc/version: file changed while it was packed\n");
  EXPECT_EQ(parse_summary(proc.out).entries, "0\tproc/version:  ->    1   \n");
}

// (d) Stored names are relative: a leading "/" and "../" are removed at both ends, with a note; a name
// with ".." inside is refused. Extraction creates the directories a name needs.
TEST(Faults, StoredNamesStayInsideTheExtractionDirectory) {
  Sandbox src;
  const fs::path work = src / "work";
  write_file(src / "up.exe", "MZup");
  write_file(work / "sub/dir/file.exe", "MZsub");
  write_file(work / "ok.exe", "MZok");
  fs::copy_file(src / "to_train_models.dic", work / "to_train_models.dic");
  const std::string absolute = (work / "sub/dir/file.exe").string();
  RunResult r =
      src.run({"-1", "arc", "../up.exe", absolute, "sub/../ok.exe", "ok.exe"}, RunOptions().in(work));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Removing leading '../' from member names\nRemoving leading '/' from member names\n"
            "sub/../ok.exe: name contains a '..' component, left out\n" +
                kTrainingNote);
  const std::string stored = absolute.substr(1);
  const std::string list = "zarvo -+1\r\n4\tup.exe\r\n5\t" + stored + "\r\n4\tok.exe\r\n\x1a";
  EXPECT_EQ(read_file(work / "arc").substr(0, list.size()), list);

  // Whatever an archive holds: here a crafted plain one.
  Sandbox dst;
  const fs::path deep = dst / "x/y";
  fs::create_directories(deep);
  fs::copy_file(dst / "to_train_models.dic", deep / "to_train_models.dic");
  write_file(deep / "arc", std::string("zarvo -0\r\n4\t../up.exe\r\n4\t/abs.exe\r\n4\tsub/../in.exe\r\n"
                                       "4\tsub/dir/file.exe\r\n\x1a") +
                               "\x02MZup\x02MZab\x02MZin\x02MZsu");
  r = dst.run({"arc"}, RunOptions().in(deep));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Removing leading '../' from member names\nRemoving leading '/' from member names\n"
            "sub/../in.exe: name contains a '..' component, not extracted\n");
  EXPECT_EQ(parse_summary(r.out).entries,
            "4\t../up.exe: extracted  \n4\t/abs.exe: extracted  \n4\tsub/../in.exe: skipped    \n"
            "4\tsub/dir/file.exe: extracted  \n");
  EXPECT_EQ(read_file(deep / "up.exe"), "MZup");
  EXPECT_EQ(read_file(deep / "abs.exe"), "MZab");
  EXPECT_EQ(read_file(deep / "sub/dir/file.exe"), "MZsu");
  EXPECT_EQ(names_in(dst / "x"), (std::set<std::string>{"y"}));
  EXPECT_FALSE(fs::exists("/abs.exe"));
}

// An archive from elsewhere grants no more than the extracting user's umask allows.
TEST(Faults, ExtractedModesAreLimitedByTheUmask) {
  Sandbox src;
  src.write("open.exe", "MZopen");
  src.write("tool.exe", "MZtool");
  fs::permissions(src / "open.exe", fs::perms(0666));
  fs::permissions(src / "tool.exe", fs::perms(0755));
  ASSERT_EQ(src.run({"-0", "arc", "open.exe", "tool.exe"}).status, 0);
  Sandbox dst;
  dst.write("arc", src.read("arc"));
  const mode_t saved = ::umask(077);  // the program inherits it
  const RunResult r = dst.run({"arc"});
  ::umask(saved);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, mode] : {std::pair{"open.exe", 0600u}, std::pair{"tool.exe", 0700u}}) {
    struct stat st;
    ASSERT_EQ(stat((dst / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// (e) A truncated archive is reported, never decoded silently: the plain form by the coder running out
// of bytes, the default form by its missing record.
TEST(Faults, TruncatedArchiveIsReported) {
  const std::string bytes = executable(4000, 14);
  for (const bool plain : {true, false}) {
    for (int level : {0, 1}) {
      Sandbox src;
      src.write("p.exe", bytes);
      std::vector<std::string> args{level_option(level), "arc", "p.exe"};
      if (plain) args.insert(args.begin(), "--plain");
      ASSERT_EQ(src.run(args).status, 0);
      const std::string archive = src.read("arc");
      const std::size_t coded_start = archive.find('\x1a') + 1;
      std::vector<std::size_t> lengths{coded_start, coded_start + (archive.size() - coded_start) / 2};
      if (level == 0 || !plain) lengths.push_back(archive.size() - 1);
      for (std::size_t length : lengths) {
        Sandbox dst;
        dst.write("arc", archive.substr(0, length));
        RunResult r = dst.run({"arc"});
        EXPECT_EQ(r.status, 1) << level << " " << length;
        EXPECT_EQ(r.err, plain ? "Archive arc is truncated\n" : "arc: damaged archive\n")
            << level << " " << length;
        EXPECT_EQ(r.out.find("extracted"), std::string::npos);
        EXPECT_EQ(names_in(dst.root()), (std::set<std::string>{"arc", "to_train_models.dic"}));
      }
    }
  }
}

// (e) A type-4 entry whose stream cannot be rebuilt is never reported as extracted.
TEST(Faults, DamagedTextEntryIsNotReportedExtracted) {
  Sandbox s;
  s.write("arc", std::string("zarvo -0\r\n8\tt.txt\r\n\x1a\x04\xff\xff\xff\xff"
                             "abcd"));
  RunResult r = s.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.out.find("extracted"), std::string::npos) << r.out;
}

// (f) An allocation that fails is reported in one line.
TEST(Faults, OutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  Sandbox s;
  s.write("p.exe", "MZ");
  RunResult r = s.run({"-9", "arc", "p.exe"}, RunOptions().address_space(rlim_t{160} << 20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Out of memory\n");
  EXPECT_EQ(names_in(s.root()), (std::set<std::string>{"p.exe", "to_train_models.dic"}));
#endif
}

// (h) Sizes are measured in 64 bits: any total of 2^31 bytes or more stops the list.
// The one-stream forms keep the 2 GB limit of their 32-bit list (the block form has none).
TEST(Faults, SizesOf2GBOrMoreStopTheList) {
  const std::vector<std::pair<std::string, std::int64_t>> cases[] = {
      {{"big", std::int64_t{1} << 31}},
      {{"huge", (std::int64_t{1} << 32) + 5}},
      {{"a", (std::int64_t{1} << 31) - 1}, {"b", 1}},
  };
  for (const auto& files : cases) {
    Sandbox s;
    std::vector<std::string> args{"--solid", "-1", "arc"};
    for (const auto& [name, size] : files) {
      std::ofstream(s / name).close();
      std::error_code error;
      fs::resize_file(s / name, static_cast<std::uintmax_t>(size), error);  // sparse: no data is written
      if (error) GTEST_SKIP() << "cannot make a file of " << size << " bytes here: " << error.message();
      args.push_back(name);
    }
    RunResult r = s.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File sizes must total less than 2 gigabytes\n");
    EXPECT_FALSE(fs::exists(s / "arc"));
    // The list of an older program that reached the limit ends with a marker line.
    std::string list = "zarvo -1\r\n";
    if (files.size() == 2) list += "2147483647\ta\r\n";
    s.write("arc", list + "-1\tError: over 2 GB\r\n");
    r = s.run({"arc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive arc is incomplete\n");
  }
  // Listed sizes up to 2^63 - 1 end the list without overflowing the total (found by fuzzing).
  for (const char* size : {"2147483643", "9223372036854775807"}) {
    Sandbox s;
    s.write("arc", std::string("zarvo -0\r\n5\ta.exe\r\n") + size + "\tb\r\n\x1a\x02MZabc");
    const RunResult r = s.run({"arc"});
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.err, "arc: entry 2: sizes in the list reach 2 GB, the rest is left out\n") << size;
    const std::string entries = "5\ta.exe: extracted  \n" + std::string(size) + "\tb: ";
    EXPECT_EQ(r.out.substr(0, entries.size()), entries) << size;
    EXPECT_EQ(s.read("a.exe"), "MZabc") << size;
  }
}

// (i) Pipes and other non-regular files are left out; existing ones are not extracted over.
TEST(Faults, NonRegularFilesAreLeftOut) {
  Sandbox src;
  fs::create_directories(src / "dir");
  ASSERT_EQ(mkfifo((src / "fifo").c_str(), 0666), 0);
  src.write("first.exe", "MZ1");
  src.write("second.exe", "MZ22");
  RunResult r = src.run({"-1", "arc", "dir", "fifo", "first.exe", "second.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fifo: Not a regular file\n" + kTrainingNote);  // the empty directory adds nothing
  const std::string list = "zarvo -+1\r\n3\tfirst.exe\r\n4\tsecond.exe\r\n\x1a";
  EXPECT_EQ(src.read("arc").substr(0, list.size()), list);

  Sandbox dst;
  dst.write("arc", src.read("arc"));
  fs::create_directories(dst / "first.exe");
  r = dst.run({"arc"});
  EXPECT_EQ(r.status, 1);  // an entry skipped is not success
  EXPECT_EQ(r.err, "first.exe: Is a directory\n");
  EXPECT_EQ(parse_summary(r.out).entries, "3\tfirst.exe: skipped    \n4\tsecond.exe: extracted  \n");
  EXPECT_EQ(dst.read("second.exe"), "MZ22");
}

}  // namespace
}  // namespace zarvo::testing
