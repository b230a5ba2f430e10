// Dictionary files: how lines are cut, which words get which numbers, the charset pairs and code bytes,
// the word limit, the secondary dictionary, and discovery next to the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/wrt_support.hpp"

namespace zarvo::wrt_test {
namespace {

// Installs small crafted dictionary files in a bench's directory, loads them and compares the
// resulting words, numbers, charset choice and code bytes. A file is a number line, twelve charset
// lines forming six pairs, and then the words, numbered from 1 in file order. Some tests call load
// directly; others go through forward and inverse, where the stream header names the files, or
// through classify, which searches the directory. The word limit tests share one large list, built
// once for their fixture.
std::vector<std::string> stored_words(const WordDictionary& t) {
  std::vector<std::string> words;
  for (int n = 1; n <= t.table.stored_words(); ++n)
    words.emplace_back(reinterpret_cast<const char*>(t.table.text(n)), t.table.lengths[n]);
  return words;
}

// Gives 0 for a word the dictionary does not hold; numbers start at 1.
int find(const WordDictionary& t, const std::string& w) {
  return t.find_word(reinterpret_cast<const std::uint8_t*>(w.data()), static_cast<int>(w.size()));
}

struct LoadCase {
  const char* what;
  std::string file;
  bool loads;
  std::vector<std::string> words;
};

// CR LF counts as one line end, while two LF in a row enclose an empty word that takes a number. A
// repeated word takes none: ab, cd, ab, ef, cd gives ab 1, cd 2, ef 3. The longest word kept has
// 255 letters.
TEST(DictionaryLoad, LinesEndAtBytesUpTo32AndUnequalPairsRefuseTheFile) {
  const std::string pairs(12, '\n');
  Dictionary crlf_file;
  crlf_file.words = {"ab", "cd"};
  crlf_file.eol = "\r\n";
  const std::vector<LoadCase> cases = {
      {"plain", "3\n" + pairs + "ab\ncd\n", true, {"ab", "cd"}},
      {"CR LF line ends", crlf_file.text(), true, {"ab", "cd"}},
      {"a space splits a word line", "3\n" + pairs + "ab cd\nef\n", true, {"ab", "cd", "ef"}},
      {"last word without line end is lost", "3\n" + pairs + "ab\ncd", true, {"ab"}},
      {"duplicates are skipped without a gap",
       "3\n" + pairs + "ab\ncd\nab\nef\ncd\n",
       true,
       {"ab", "cd", "ef"}},
      {"the empty word is numbered", "3\n" + pairs + "ab\n\ncd\n", true, {"ab", "", "cd"}},
      {"number line text is skipped", "12 words, 1 file\n" + pairs + "ab\n", true, {"ab"}},
      // "A B" gives pair 0 the lines A and B; every later charset line moves up one text line, so the last
      // charset text line (empty) becomes the first word.
      {"a space ends a charset line early", "3\nA B\n" + std::string(11, '\n') + "ab\n", true, {"", "ab"}},
      {"pair 0 lines of different length", "3\nAB\na\n" + std::string(10, '\n') + "ab\n", false, {}},
      {"selected pair 5 shorter than pair 0", "3\nA\na\n" + std::string(8, '\n') + "\nb\nab\n", false, {}},
      {"no words at all", "3\n" + pairs, true, {}},
      {"a word of 256 letters is not loaded",
       "3\n" + pairs + std::string(256, 'x') + "\n" + std::string(255, 'y') + "\nab\n",
       true,
       {std::string(255, 'y'), "ab"}},
  };
  for (const auto& c : cases) {
    TransformBench bench;
    bench.install("d.dic", c.file);
    testing::internal::CaptureStdout();
    const bool loaded = bench.load("d.dic");
    // Unequal pairs make this load return false without a message, unlike a missing file or a bad
    // secondary dictionary.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(loaded, c.loads) << c.what;
    if (loaded) {
      EXPECT_EQ(stored_words(bench.dictionary()), c.words) << c.what;
    }
  }
}

TEST(DictionaryLoad, MissingFileIsReported) {
  TransformBench bench;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bench.load("none.dic"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open dictionary " + bench.dir.path + "./none.dic\n");
}

TEST(DictionaryLoad, OverlongCharsetLinesStayInsideTheTables) {
  TransformBench bench;
  std::string line;
  // The bytes run from 33 to 122, so none of the 300 ends the line. 256 letters are kept, and the
  // other 44 must not spill into the next charset line or the words.
  for (int i = 0; i < 300; ++i) line.push_back(static_cast<char>(33 + i % 90));
  bench.install("d.dic", "3\n" + line + "\n" + line + "\n" + std::string(10, '\n') + "ab\n");
  ASSERT_TRUE(bench.load("d.dic"));
  EXPECT_EQ(bench.dictionary().charset.upper_count[0], 256);
  EXPECT_EQ(stored_words(bench.dictionary()), std::vector<std::string>{"ab"});
}

TEST(DictionaryLoad, AsciiPairGivesCodeBytes128To255) {
  TransformBench bench;
  bench.install("d.dic", Dictionary{{"ab"}});
  ASSERT_TRUE(bench.load("d.dic"));
  const CodeTable& codes = bench.dictionary().codes;
  EXPECT_EQ(bench.dictionary().charset.charset_index, 0);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(codes.is_code[c], c >= 128) << c;
    if (c >= 128) {
      EXPECT_EQ(codes.rank_to_byte[c - 128], c);
      EXPECT_EQ(codes.byte_to_rank[c], c - 128);
    }
  }
  int escaped = 0;
  // The six are the mark bytes 6, 7, 8, 12, 14 and 64; text holding one is written with 12 in
  // front.
  for (int c = 0; c < 128; ++c) escaped += codes.must_escape[c];
  EXPECT_EQ(escaped, 6);
}

TEST(DictionaryCharsets, Pair5IsChosenAndTheWordsConvertedIntoIt) {
  TransformBench bench;
  bench.install("d.dic", accented_dictionary(true));
  ASSERT_TRUE(bench.load("d.dic"));
  const WordDictionary& t = bench.dictionary();
  EXPECT_EQ(t.charset.charset_index, 5);
  EXPECT_EQ(stored_words(t), (std::vector<std::string>{"caf\x82", "the"}));
  // The lower-case letters of pair 5 are no code bytes; its upper-case ones are.
  EXPECT_FALSE(t.codes.is_code[0x82]);
  EXPECT_FALSE(t.codes.is_code[0x80]);
  EXPECT_TRUE(t.codes.is_code[0x90]);
  // The ranks close up over 0x80 and 0x82, which are no code bytes, so 126 are left for ranks 0 to
  // 125. Word 1 is therefore written as 0x81 and word 2 as 0x83.
  EXPECT_EQ(t.codes.rank_to_byte[0], 0x81);
  EXPECT_EQ(t.codes.rank_to_byte[1], 0x83);
  EXPECT_EQ(t.codes.rank_to_byte[125], 0xFF);
  EXPECT_EQ(t.codes.rank_to_byte[126], 0);  // fewer than 128 code bytes
  // The forward transform then knows only A to Z and a to z as letters.
  EXPECT_EQ(t.charset.lower_pos[5][0x82], 0);
  EXPECT_EQ(t.charset.lower_pos[0][0xE9], 0);
}

// The word is looked up as caf, without its 0x82, and is not found, so it is spelled out behind
// the mark 64. The header names charset 5, which tells the inverse which bytes are codes.
TEST(DictionaryCharsets, ForwardWithPair5WritesItsLettersAsOtherBytes) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", accented_dictionary(true));
  // a pair-5 lower-case letter ends a word and stays; a pair-5 capital is a code byte and is escaped
  const std::string text = "Caf\x82 CAF\x90 the";
  const std::string stream = bench.forward(text);
  EXPECT_EQ(stream,
            stream_of(bytes({64, 'c', 'a', 'f', 0x82, 32, 7, 'c', 'a', 'f', 12, 0x90, 32, 0x83}), '1', 5));
  EXPECT_EQ(bench.inverse(stream).text, text);
}

struct CharsetInverseCase {
  const char* what;
  bool pair5;
  int charset;
  std::string body;
  std::string text;
};

// Word 1 is caf with an e-acute. Its code 128 gives 0xE9 under charset 0 and 0xF0 under charset 1,
// and behind the all-caps mark 7 these become 0xC9 and 0xD0. With pair 5 the code is 0x81, because
// 0x80 is a letter there.
TEST(DictionaryCharsets, InverseCapitalisesByPair0AndConvertsIntoTheSelectedPair) {
  const std::vector<CharsetInverseCase> cases = {
      {"pair-0 letter capitalised in a word", false, 0, bytes({7, 128}), "CAF\xC9"},
      {"pair-0 lower-case letter as a literal", false, 0, bytes({64, 0xE9, 0xE9}), "\xC9\xE9"},
      {"word converted into pair 1", false, 1, bytes({128, 32, 7, 128}), "caf\xF0 CAF\xD0"},
      {"pair-5 literal takes its own capital", true, 5, bytes({64, 0x82, 0x82}), "\x90\x82"},
      {"pair-5 word", true, 5, bytes({64, 0x81}), "Caf\x82"},
  };
  for (const auto& c : cases) {
    TransformBench bench;
    bench.install("temp_VLMX_dict1.dic", accented_dictionary(c.pair5));
    EXPECT_EQ(bench.inverse(stream_of(c.body, '1', c.charset)).text, c.text) << c.what;
  }
}

TEST(DictionaryCharsets, CharsetLettersAreWordLettersForPair0) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", accented_dictionary(false));
  const std::string text = "Caf\xE9 CAF\xC9 caf\xE9";
  const std::string stream = bench.forward(text);
  // E-acute of pair 0 is a lower-case letter; its capital lies above 127 and is escaped.
  EXPECT_EQ(stream, stream_of(bytes({64, 128, 32, 7, 'c', 'a', 'f', 12, 0xC9, 32, 128})));
  EXPECT_EQ(bench.inverse(stream).text, text);
}

class WordNumbers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Positions 100 to 43100 hold 44 repeats, which leaves at most 44956 different words for 44880
    // numbers. No repeat may lie beyond the limit: it would still be found under its old number,
    // where the limit test expects 0.
    words_ = new std::vector<std::string>(generated_words(45000));
    // Repeats among the words must not open gaps in the numbering.
    for (int i = 100; i < 44000; i += 1000) (*words_)[static_cast<std::size_t>(i)] = (*words_)[7];
  }
  static void TearDownTestSuite() { delete words_; }
  static std::vector<std::string>* words_;
};
std::vector<std::string>* WordNumbers::words_ = nullptr;

// Walks the list in file order, with expected as the number the next new word must get. A repeat
// is found under an earlier number and passed over. Once the last number has been seen, each
// further lookup must give 0.
TEST_F(WordNumbers, FirstAcceptedWordsAreNumberedWithoutGapsUpToTheLimit) {
  TransformBench bench;
  Dictionary d;
  d.words = *words_;
  bench.install("d.dic", d);
  ASSERT_TRUE(bench.load("d.dic"));
  EXPECT_EQ(bench.dictionary().table.stored_words(), kMaxWords);
  int expected = 1;
  bool limit_passed = false;
  for (const std::string& w : *words_) {
    const int n = find(bench.dictionary(), w);
    if (limit_passed) {
      EXPECT_EQ(n, 0) << w;
    } else if (n >= expected) {
      EXPECT_EQ(n, expected) << w;
      if (n == kMaxWords) limit_passed = true;
      ++expected;
    }
  }
  EXPECT_TRUE(limit_passed);
}

TEST_F(WordNumbers, CodesOnTheLengthBoundaries) {
  TransformBench bench;
  Dictionary d;
  d.words = *words_;
  bench.install("temp_VLMX_dict1.dic", d);
  ASSERT_TRUE(bench.load("temp_VLMX_dict1.dic"));
  auto word = [&](int n) {
    return std::string(reinterpret_cast<const char*>(bench.dictionary().table.text(n)),
                       bench.dictionary().table.lengths[n]);
  };
  // One-byte codes are 128 to 207, 80 words. Two-byte codes open with 208 to 255 and add 48 * 80,
  // up to 3920. Three-byte codes open with 240 to 255, then 208 to 239, then 128 to 207, and add
  // 16 * 32 * 80 = 40960, up to 44880.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, bytes({128})},
      {80, bytes({207})},
      {81, bytes({208, 128})},
      {3920, bytes({255, 207})},
      {3921, bytes({240, 208, 128})},
      {44880, bytes({255, 239, 207})},
  };
  for (const auto& [n, code] : cases) {
    const std::string text = word(n);
    const std::string stream = bench.forward(text + "-");
    EXPECT_EQ(stream, stream_of(code + "-")) << n;
    EXPECT_EQ(bench.inverse(stream).text, text + "-") << n;
  }
}

// Streams this system writes never name a secondary dictionary, but a stream may, and its reader loads it
// first: its words come first in the numbering, and its charset lines extend the primary's.
std::string secondary_stream(const std::string& body, int charset = 0) {
  // The length field is the stream size plus 4: 11 header bytes and a body of 7 give 22. Only its
  // lowest byte is filled, so a body may have at most 240 bytes.
  const int l = 11 + static_cast<int>(body.size()) + 4;
  return bytes({0, 0, 0, l, 75, 32, charset, 1, 'x', 1, '1'}) + body;
}

// sun, the and moon take 1 to 3. The primary's "the" is a repeat and takes no number, so "of"
// becomes 4, code 131.
TEST(SecondaryDictionary, ItsWordsAreNumberedFirst) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", Dictionary{{"the", "of"}});
  bench.install("temp_VLMX_dict_shx.dic", Dictionary{{"sun", "the", "moon"}});
  EXPECT_EQ(bench.inverse(secondary_stream(bytes({128, 32, 129, 32, 130, 32, 131}))).text, "sun the moon of");
}

// charset_lines[k] stands on line k + 2 of the file, behind the number line. Index 7 is thus the
// 9th line, the second of pair 3, which is the pair the header asks for in that case.
TEST(SecondaryDictionary, BadCharsetLinesAreReported) {
  struct Case {
    int charset;
    int line;  // charset line of the secondary to lengthen, 0-based
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 0, "Bad the first charset in %s (the 2nd and the 3rd line length are different)\n"},
      {3, 7, "Bad the second charset in %s (the 8th and the 9th line length are different)\n"},
  };
  for (const auto& c : cases) {
    TransformBench bench;
    bench.install("temp_VLMX_dict1.dic", Dictionary{{"the"}});
    Dictionary secondary{{"sun"}};
    secondary.charset_lines[static_cast<std::size_t>(c.line)] = "Q";
    bench.install("temp_VLMX_dict_shx.dic", secondary);
    testing::internal::CaptureStdout();
    const Decoded d = bench.inverse(secondary_stream(bytes({128}), c.charset));
    std::string expected = c.message;
    // The message must contain %s: without it find would give npos and replace would throw.
    expected.replace(expected.find("%s"), 2, bench.dir.path + "./temp_VLMX_dict_shx.dic");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(d.text, "");
    EXPECT_TRUE(d.rebuild_failed);
  }
}

TEST(SecondaryDictionary, MissingOneIsReported) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", Dictionary{{"the"}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(bench.inverse(secondary_stream(bytes({128}))).text, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open dictionary " + bench.dir.path + "./temp_VLMX_dict_shx.dic\n");
}

// The secondary has words enough for each number but is held to 44879. That leaves 44880, code
// 255, 239, 207, to the primary's first word and nothing to its second.
TEST_F(WordNumbers, PrimaryTakesTheLastNumberWhenTheSecondaryReachesTheLimit) {
  TransformBench bench;
  Dictionary secondary;
  secondary.words = *words_;
  bench.install("temp_VLMX_dict_shx.dic", secondary);
  bench.install("temp_VLMX_dict1.dic", Dictionary{{"primaryword", "other"}});
  EXPECT_EQ(bench.inverse(secondary_stream(bytes({255, 239, 207}))).text, "primaryword");
  EXPECT_EQ(find(bench.dictionary(), "primaryword"), kMaxWords);
  EXPECT_EQ(find(bench.dictionary(), "other"), 0);
}

// --- Discovery ---

TEST(Discovery, FirstNameInOrderIsThePrimaryAndNamesAreRecordedLowerCased) {
  TransformBench bench;
  bench.install("temp_VLMX_dict2.dic", Dictionary{{"two"}});
  bench.install("TEMP_vlmx_DICTB.DIC", Dictionary{{"bee"}});
  bench.install("temp_VLMX_dict1.dic", Dictionary{{"one"}});
  bench.install("temp_VLMX_dict1.txt", Dictionary{{"txt"}});
  bench.install("other.dic", Dictionary{{"other"}});
  std::filesystem::create_directory(bench.dir.path + "temp_VLMX_dict0.dic");
  bench.classify();
  EXPECT_EQ(bench.dictionaries.catalog().names,
            (std::vector<std::string>{"temp_vlmx_dictb.dic", "temp_vlmx_dict1.dic", "temp_vlmx_dict2.dic"}));
  // The upper-case name sorts first; it is opened by its real name and found again by the reader.
  const std::string stream = bench.forward("bee one");
  EXPECT_EQ(stream, stream_of(bytes({128}) + " one", 'b'));
  EXPECT_EQ(bench.inverse(stream).text, "bee one");
}

// Discovery keeps a space inside a word, where load would split the line. words[250] is the 251st
// word and so the first one left out.
TEST(Discovery, RegistersTheFirst250WordsOfEachFile) {
  TransformBench bench;
  Dictionary d;
  d.words = generated_words(300);
  d.words[0] = "two words";  // here a space belongs to the word
  bench.install("temp_VLMX_dict1.dic", d);
  bench.classify();
  EXPECT_EQ(bench.dictionaries.catalog().index.size(), 250u);
  EXPECT_EQ(bench.dictionaries.catalog().index.count("two words"), 1u);
  EXPECT_EQ(bench.dictionaries.catalog().index.count(d.words[250]), 0u);
}

TEST(Discovery, IsRepeatedWhileNoDictionaryHasBeenFound) {
  TransformBench bench;
  // The dictionary name has length 0, so the header takes 9 bytes and the length field is 9 + 3 +
  // 4 = 16. The index stays empty, which makes the next forward call search again.
  EXPECT_EQ(bench.forward("the"), bytes({0, 0, 0, 16, 75, 32, 0, 0, 0, 't', 'h', 'e'}));
  EXPECT_TRUE(bench.dictionaries.index_empty());
  bench.install("temp_VLMX_dict1.dic", Dictionary{{"the"}});
  EXPECT_EQ(bench.forward("the"), stream_of(bytes({128})));
  // Once found, the list stays: a dictionary that appears later is not looked at.
  bench.install("temp_VLMX_dict0.dic", Dictionary{{"zero"}});
  EXPECT_EQ(bench.forward("the"), stream_of(bytes({128})));
}

// The load fills the state's charset with the accented pair 0, and discover lowers names through
// it, so 0xC9 is recorded as 0xE9. discover is called directly because a forward call no longer
// searches once a dictionary is known.
TEST(Discovery, NamesAreLowerCasedByTheLastLoadedCharset) {
  TransformBench bench;
  bench.install("temp_VLMX_dictx.dic", accented_dictionary(false));
  bench.classify();
  ASSERT_TRUE(bench.load("temp_VLMX_dictx.dic"));
  bench.install("temp_VLMX_dict\xC9.dic", Dictionary{{"e"}});
  bench.dictionaries.discover("temp_VLMX_dict*.dic", bench.state.charset);
  EXPECT_EQ(bench.dictionaries.catalog().names,
            (std::vector<std::string>{"temp_vlmx_dictx.dic", "temp_vlmx_dict\xE9.dic"}));
}

}  // namespace
}  // namespace zarvo::wrt_test
