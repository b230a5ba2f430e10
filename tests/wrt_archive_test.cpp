// Text entries through the real program: level-0 archives hold the transformed streams as they are, and
// extraction and comparison undo them; damaged text entries are never extracted as if they were whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli_support.hpp"
#include "tests/wrt_support.hpp"

namespace zarvo::wrt_test {
namespace {

namespace cli = zarvo::testing;
namespace fs = std::filesystem;

// A sandbox holding a copy of the program, so that the dictionaries beside it are the test's own.
class ProgramSandbox : public cli::Sandbox {
 public:
  ProgramSandbox() { fs::copy_file(ZARVO_BINARY, *this / "zarvo"); }
  void dictionary(const std::string& name, const Dictionary& d) { write(name, d.text()); }
  cli::RunResult zarvo(const std::vector<std::string>& args) const {
    return run(args, cli::RunOptions{}.using_binary((*this / "zarvo").string()));
  }
};

struct Entry {
  std::string name;
  std::string content;
  std::string stored;  // type byte and payload
};

std::string level0_archive(const std::vector<Entry>& entries) {
  std::string list, data;
  for (const auto& e : entries) {
    list += std::to_string(e.content.size()) + "\t" + e.name + "\r\n";
    data += e.stored;
  }
  return "zarvo -0\r\n" + list + "\x1a" + data;
}

std::string text_entry(const std::string& body, char primary = '1', int charset = 0) {
  return bytes({4}) + stream_of(body, primary, charset);
}

int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Packs the entries (in their order, which must be the archive's), checks the archive byte for byte,
// then extracts them into the emptied sandbox and compares them with the files.
void expect_archive_round_trip(ProgramSandbox& box, const std::vector<Entry>& entries) {
  // The plain form gives every file but "MZ" ones to the transform, binary-looking fixtures included.
  std::vector<std::string> args = {"--plain", "-0", "arc"};
  for (const auto& e : entries) {
    box.write(e.name, e.content);
    args.push_back(e.name);
  }
  const cli::RunResult created = box.zarvo(args);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(count(created.out, "File is corrupted!"), 0);
  const std::string archive = box.read("arc");
  const std::string expected = level0_archive(entries);
  EXPECT_EQ(archive, expected);
  if (archive != expected) {
    // Name the first entry that differs.
    std::size_t at = expected.find('\x1a') + 1;
    for (const auto& e : entries) {
      if (archive.compare(at, e.stored.size(), e.stored) != 0)
        ADD_FAILURE() << "entry " << e.name << " differs";
      at += e.stored.size();
    }
  }

  for (const auto& e : entries) fs::remove(box / e.name);
  const cli::RunResult extracted = box.zarvo({"arc"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(count(extracted.out, "extracted  \n"), static_cast<int>(entries.size())) << extracted.out;
  for (const auto& e : entries) EXPECT_EQ(box.read(e.name), e.content) << e.name;

  const cli::RunResult compared = box.zarvo({"arc"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(count(compared.out, "identical  \n"), static_cast<int>(entries.size())) << compared.out;
}

TEST(TextArchive, TextEntriesAreStoredAsTheirTransformedStreams) {
  ProgramSandbox box;
  box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
  const std::string x1023(1023, 'x');
  expect_archive_round_trip(
      box, {
               {"cat.txt", "The cat\r\n", text_entry(bytes({64, 128, 32, 'c', 'a', 't', 13, 10}))},
               {"hello.txt", "HELLO world", text_entry(bytes({7, 132, 32}) + "world")},
               {"mcdonald.txt", "McDonald", text_entry(bytes({64, 'm', 'c', 64}) + "donald")},
               {"abc.txt", "ABCdef", text_entry(bytes({7, 'a', 'b', 'c', 6}) + "def")},
               {"capital.txt", "A AB ", text_entry(bytes({64, 'a', 32, 7, 'a', 'b', 32}))},
               {"long.txt", x1023 + "Yz the", text_entry(x1023 + bytes({64, 'y', 'z', 32, 128}))},
               {"escapes.txt", bytes({6, 7, 8, 12, 14, 64, 128, 255}),
                text_entry(bytes({12, 6, 12, 7, 12, 8, 12, 12, 12, 14, 12, 64, 12, 128, 12, 255}))},
               {"partial.txt", "nationality outstanding abcdefgxhijklmn",
                text_entry(bytes({133}) + "ity out" + bytes({8, 134, 32, 135}) + "xhijklmn")},
               // Empty: the check reads none of its 10 stream bytes, so it is stored as it is.
               {"empty.txt", "", bytes({0})},
               {"prog.exe", "MZ the", "\x02MZ the"},
           });
}

// At a coded level the word filter takes each stream from the coder: every entry after a text entry
// must start where its coding started.
TEST(TextArchive, CodedLevelRoundTripsTextAndOtherEntries) {
  ProgramSandbox box;
  box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "The national HELLO of standing\r\n" + std::string(40000, 'z')},
      {"b.exe", "MZ" + cli::pseudo_random_bytes(5000, 3)},
      {"c.bin", cli::pseudo_random_bytes(20000, 4)},
      {"d.txt", "and to the"},
  };
  // The plain form gives the random bytes to the transform too: three text entries among the others.
  std::vector<std::string> args = {"--plain", "-2", "arc"};
  for (const auto& [name, content] : files) {
    box.write(name, content);
    args.push_back(name);
  }
  const cli::RunResult created = box.zarvo(args);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(count(created.out, "(text)"), 3) << created.out;
  for (const auto& [name, content] : files) fs::remove(box / name);
  const cli::RunResult extracted = box.zarvo({"arc"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  for (const auto& [name, content] : files) EXPECT_EQ(box.read(name), content) << name;
}

TEST(TextArchive, WithoutADictionaryWordsAreLiteral) {
  ProgramSandbox box;
  expect_archive_round_trip(
      box,
      {{"a.txt", "The CAT\n", bytes({4, 0, 0, 0, 23, 75, 32, 0, 0, 0, 64}) + "the " + bytes({7}) + "cat\n"}});
}

TEST(TextArchive, WordCodesOnTheLengthBoundariesAndTheWordLimit) {
  ProgramSandbox box;
  Dictionary d;
  d.words = generated_words(45000);
  for (int i = 500; i < 40000; i += 2000) d.words[static_cast<std::size_t>(i)] = d.words[3];  // duplicates
  box.dictionary("temp_VLMX_dict1.dic", d);
  WordDictionary t;
  ASSERT_TRUE(load_file(t, box / "temp_VLMX_dict1.dic"));
  auto word = [&](int n) {
    return std::string(reinterpret_cast<const char*>(t.table.text(n)), t.table.lengths[n]);
  };
  const std::string beyond = d.words.back();  // past the limit: not a word
  const std::string text =
      word(80) + " " + word(81) + " " + word(3920) + " " + word(3921) + " " + word(44880) + " " + beyond;
  const std::string body =
      bytes({207, 32, 208, 128, 32, 255, 207, 32, 240, 208, 128, 32, 255, 239, 207, 32}) + beyond;
  expect_archive_round_trip(box, {{"words.txt", text, text_entry(body)}});
}

TEST(TextArchive, Charset5StreamsCarryTheirCharset) {
  ProgramSandbox box;
  box.dictionary("temp_VLMX_dict1.dic", accented_dictionary(true));
  expect_archive_round_trip(
      box,
      {{"cp850.txt", "Caf\x82 CAF\x90 the",
        text_entry(bytes({64, 'c', 'a', 'f', 0x82, 32, 7, 'c', 'a', 'f', 12, 0x90, 32, 0x83}), '1', 5)}});
}

// A dictionary that fails its checks leaves the six-byte stream; the check stores the file as it is,
// without calling it corrupted.
TEST(TextArchive, DictionaryThatFailsToLoadStoresTheFileAsItIs) {
  ProgramSandbox box;
  Dictionary d = small_dictionary();
  d.charset_lines[0] = "AB";
  box.dictionary("temp_VLMX_dict1.dic", d);
  box.write("a.txt", "the cat");
  const cli::RunResult created = box.zarvo({"--plain", "-0", "arc", "a.txt"});
  EXPECT_EQ(created.status, 0);
  EXPECT_NE(created.out.find("filter 4 failed at 0: 116 -> -1, skipping\n"), std::string::npos)
      << created.out;
  EXPECT_EQ(count(created.out, "corrupted"), 0);
  EXPECT_EQ(box.read("arc"), level0_archive({{"a.txt", "the cat", bytes({0}) + "the cat"}}));
}

// Crafted archives whose text entries cannot be rebuilt: each is reported on standard error, the entries
// after it are still extracted, and the run ends with status 1.
struct DamageCase {
  const char* what;
  std::string stored;
  std::string stdout_part;
};

TEST(TextArchive, EntriesThatCannotBeRebuiltAreReportedAndRemoved) {
  // This header names the secondary temp_VLMX_dict_shx.dic: ns = 1, 'x'.
  const std::string bad_secondary_charset = bytes({0, 0, 0, 16, 75, 32, 0, 1, 'x', 1, '1', 128});
  const std::vector<DamageCase> cases = {
      {"missing dictionary", text_entry(bytes({128}), '9'), "Can't open dictionary "},
      {"corrupted stream", text_entry(bytes({'a', 200, 'b'})), "File is corrupted!\n"},
      {"code cut short", text_entry(bytes({'a', 240})), "File is corrupted!\n"},
      {"header with charset 6", bytes({4, 0, 0, 0, 15, 75, 32, 6, 0, 1, '1', 128}), ""},
      {"bad secondary charset", bytes({4}) + bad_secondary_charset, "Bad the first charset in "},
  };
  for (const auto& c : cases) {
    ProgramSandbox box;
    box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
    Dictionary secondary{{"sun"}};
    secondary.charset_lines[0] = "Q";
    box.dictionary("temp_VLMX_dict_shx.dic", secondary);
    box.write("arc", level0_archive({{"bad.txt", "the", c.stored}, {"after.exe", "MZab", "\x02MZab"}}));
    const cli::RunResult r = box.zarvo({"arc"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.stdout_part), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find("bad.txt"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(box.read("after.exe"), "MZab") << c.what;
  }
}

// The partly written file of such an entry must not stay behind.
TEST(TextArchive, PartlyWrittenFileOfADamagedEntryIsRemoved) {
  ProgramSandbox box;
  box.write("arc", level0_archive({{"bad.txt", "the", text_entry(bytes({128}), '9')}}));
  EXPECT_EQ(box.zarvo({"arc"}).status, 1);
  EXPECT_FALSE(fs::exists(box / "bad.txt"));
}

TEST(TextArchive, MissingDictionaryMakesComparisonDiffer) {
  ProgramSandbox box;
  box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
  box.write("a.txt", "the cat");
  ASSERT_EQ(box.zarvo({"--plain", "-0", "arc", "a.txt"}).status, 0);
  fs::remove(box / "temp_VLMX_dict1.dic");
  const cli::RunResult r = box.zarvo({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("differ at 0: file=116 archive=-1\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("a.txt"), "the cat");
}

// The default form knows the dictionaries its text entries need: one that is missing or differs ends the
// run before anything is written.
TEST(TextArchive, DictionaryOtherThanThePackersIsANamedError) {
  const std::pair<bool, std::string> cases[] = {
      {false, "arc: archive was made with dictionary temp_VLMX_dict1.dic, which is missing\n"},
      {true, "arc: archive was made with another dictionary temp_VLMX_dict1.dic\n"},
  };
  for (const auto& [replaced, message] : cases) {
    ProgramSandbox box;
    box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
    box.write("a.txt", "the cat");
    ASSERT_EQ(box.zarvo({"-0", "arc", "a.txt"}).status, 0);
    fs::remove(box / "temp_VLMX_dict1.dic");
    fs::remove(box / "a.txt");
    if (replaced) box.dictionary("TEMP_vlmx_DICT1.dic", accented_dictionary(true));
    const cli::RunResult r = box.zarvo({"arc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(box / "a.txt"));
  }
}

// A stream length no transform of the listed file could have ends the run before anything is decoded.
TEST(TextArchive, ImpossibleStreamLengthIsADamagedArchive) {
  ProgramSandbox box;
  // Within the file, so that the stored entries end with it (one that ran past the end would be cut).
  const std::string stored = bytes({4, 0, 0, 0x02, 0x58}) + std::string(600 - 8, 'x');
  box.write("arc", level0_archive({{"big.txt", "abc", stored}}));
  const cli::RunResult r = box.zarvo({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("damaged archive"), std::string::npos) << r.err;
  EXPECT_LT(fs::exists(box / "big.txt") ? fs::file_size(box / "big.txt") : 0, 4u);
}

// Each entry unpacked starts from a fresh transform state: a corrupted text entry spoils none of the text
// entries after it, in extraction and in -t alike.
TEST(TextArchive, ACorruptedTextEntrySpoilsNoTextEntryAfterIt) {
  ProgramSandbox box;
  box.dictionary("temp_VLMX_dict1.dic", small_dictionary());
  const std::string good = "Hello the national";
  box.write("arc", level0_archive({{"bad.txt", "ab", text_entry(bytes({'a', 200, 'b'}))},
                                   {"good.txt", good, text_entry(bytes({64, 132, 32, 128, 32, 133}))}}));
  const cli::RunResult tested = box.zarvo({"-t", "arc"});
  EXPECT_EQ(tested.status, 1);
  EXPECT_EQ(tested.err, "bad.txt: damaged\n");
  const cli::RunResult extracted = box.zarvo({"arc"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, "bad.txt: damaged, not extracted\n");
  EXPECT_FALSE(fs::exists(box / "bad.txt"));
  EXPECT_EQ(box.read("good.txt"), good);
}

// Packing carries the state from entry to entry: once a check found a stream corrupted (here the reader
// finds the primary temp_VLMX_dict0-more.dic again as temp_VLMX_dict0.dic, which lacks its words), every
// later text file is stored as it is, even one the transform would keep.
TEST(TextArchive, CorruptionFoundWhilePackingStoresTheLaterTextFilesAsTheyAre) {
  ProgramSandbox box;
  Dictionary more;
  more.words = generated_words(60);
  box.dictionary("temp_VLMX_dict0-more.dic", more);
  box.dictionary("temp_VLMX_dict0.dic", small_dictionary());
  const std::string coded = more.words[50];
  box.write("a.txt", coded);
  box.write("b.txt", "1 2 3");
  const cli::RunResult alone = box.zarvo({"--plain", "-0", "b.arc", "b.txt"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(box.read("b.arc"), level0_archive({{"b.txt", "1 2 3", text_entry("1 2 3", '0')}}));
  const cli::RunResult both = box.zarvo({"--plain", "-0", "arc", "a.txt", "b.txt"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(count(both.out, "File is corrupted!"), 1) << both.out;
  EXPECT_EQ(box.read("arc"),
            level0_archive({{"a.txt", coded, bytes({0}) + coded}, {"b.txt", "1 2 3", bytes({0}) + "1 2 3"}}));
}

}  // namespace
}  // namespace zarvo::wrt_test
