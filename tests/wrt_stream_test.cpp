// The transformed stream: what the forward transform writes for each kind of text, and what the inverse
// makes of crafted bodies, including streams that are damaged or cut short.
#include <gtest/gtest.h>

#include "tests/wrt_support.hpp"

namespace zarvo::wrt_test {
namespace {

// Compares the exact bytes forward writes with hand-made bodies, and feeds whole, damaged and cut
// streams to the inverse. In a body, 64 capitalises what follows, 7 starts capitals and 6 ends
// them, 8 precedes a suffix code, 12 escapes one byte, 14 is CR LF, and bytes from 128 up are word
// codes. Each fixture test gets a new bench with a ten-word dictionary, because a bench's state
// carries the corruption flag and the format variant from one stream to the next. The last tests
// work without a dictionary, with one that is refused, and with pseudo-random input.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { bench.install("temp_VLMX_dict1.dic", small_dictionary()); }
  TransformBench bench;
};

struct ForwardCase {
  const char* what;
  std::string text;
  std::string body;
};

// The mark 6 is needed only where small letters follow capitals directly, as in ABCdef; in HELLO
// world the space already ends the capitals. A word not found whole may be coded by a prefix or
// suffix: the eight-letter suffix standing beats the seven-letter prefix abcdefg. Words are
// handled in pieces of at most 1023 letters, each with its own mark, so 2047 letters make pieces
// of 1023, 1023 and 1.
TEST_F(StreamTest, ForwardWritesEachKindOfWordWithItsMarksCodesAndEscapes) {
  const std::string x1023(1023, 'x');
  const std::vector<ForwardCase> cases = {
      {"capitalised word, literal word, CR LF", "The cat\r\n", bytes({64, 128, 32, 'c', 'a', 't', 13, 10})},
      {"all-caps word", "HELLO world", bytes({7, 132, 32}) + "world"},
      {"capital inside a word starts a new word", "McDonald", bytes({64, 'm', 'c', 64}) + "donald"},
      {"upper-case run before lower-case letters", "ABCdef", bytes({7, 'a', 'b', 'c', 6}) + "def"},
      {"lone capital", "A ", bytes({64, 'a', 32})},
      {"two capitals", "AB ", bytes({7, 'a', 'b', 32})},
      {"prefix match", "nationality", bytes({133}) + "ity"},
      {"suffix match", "outstanding", "out" + bytes({8, 134})},
      {"longest prefix", "abcdefghz", bytes({137, 'z'})},
      {"equal gains go to the prefix", "abcdefgxhijklmn", bytes({135}) + "xhijklmn"},
      {"larger suffix gain wins", "abcdefgxstanding", "abcdefgx" + bytes({8, 134})},
      {"no partial match in 7 letters", "nationa", "nationa"},
      {"prefix one letter short of the word", "nationalx", bytes({133, 'x'})},
      {"control bytes and code bytes are escaped", bytes({6, 7, 8, 12, 14, 64, 128, 200, 255}),
       bytes({12, 6, 12, 7, 12, 8, 12, 12, 12, 14, 12, 64, 12, 128, 12, 200, 12, 255})},
      {"an escape ends the word in progress", "the@the", bytes({128, 12, 64, 128})},
      {"CR alone and other bytes stay literal", "a\r1-\n", "a\r1-\n"},
      {"1023 letters then a word", x1023 + "the", x1023 + bytes({128})},
      {"second piece takes its own capital", x1023 + "Yz", x1023 + bytes({64, 'y', 'z'})},
      {"all-caps piece of 1023", std::string(1023, 'A') + "B",
       bytes({7}) + std::string(1023, 'a') + bytes({64, 'b'})},
      {"three pieces", std::string(2047, 'q'), std::string(2047, 'q')},
  };
  for (const auto& c : cases) {
    const std::string stream = bench.forward(c.text);
    EXPECT_EQ(stream, stream_of(c.body)) << c.what;
  }
}

// The length field counts the 10 header bytes plus 4, hence 14.
TEST_F(StreamTest, EmptyTextIsTheHeaderAlone) {
  EXPECT_EQ(bench.forward(""), bytes({0, 0, 0, 14, 75, 32, 0, 0, 1, '1'}));
  const Decoded d = bench.inverse(bench.forward(""));
  EXPECT_EQ(d.text, "");
  EXPECT_EQ(d.consumed, 10);
}

// The inverse is asked for just text.size() bytes and must by then have consumed the whole stream.
// The third text forces splitting: 3000 letters make three pieces and 1500 make two.
TEST_F(StreamTest, ForwardThenInverseGivesTheTextBack) {
  const std::vector<std::string> texts = {
      "The cat\r\nHELLO world, McDonald's ABCdef A AB.\n",
      "nationality outstanding abcdefgxhijklmn THE NATIONAL Standing\n",
      std::string(3000, 'k') + " " + std::string(1500, 'Z') + "\n",
      bytes({6, 7, 8, 12, 14, 64, 128, 255, 0, 13, 10, 32, 'x'}),
  };
  for (const auto& text : texts) {
    const std::string stream = bench.forward(text);
    const Decoded d = bench.inverse_listed(stream, text.size());
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.consumed, static_cast<std::int32_t>(stream.size()));
    EXPECT_FALSE(d.rebuild_failed);
  }
}

struct InverseCase {
  const char* what;
  std::string body;
  std::string text;
};

// Capitals started by 7 last until a byte that is not a letter: 7, a, b, space, c gives AB c. Word
// codes do not end them. The mark 64 covers one token only and is used up even by a digit or an
// escaped byte. A closing escape with nothing behind it still counts as consumed.
TEST_F(StreamTest, InverseReadsEveryTokenClass) {
  const std::vector<InverseCase> cases = {
      {"escape as last byte gives nothing", bytes({'a', 12}), "a"},
      {"escaped byte is output unchanged", bytes({64, 12, 'b', 'c'}), "bc"},
      {"caps_end drops a following space", bytes({7, 'a', 6, 32, 'b'}), "Ab"},
      {"caps_end leaves another byte", bytes({7, 'a', 6, 'b'}), "Ab"},
      {"bare crlf is CR LF", bytes({'a', 14, 'b'}), "a\r\nb"},
      {"all-caps until a byte that is not a letter", bytes({7, 'a', 'b', 32, 'c'}), "AB c"},
      {"all-caps stays on across word codes", bytes({7, 132, 128}), "HELLOTHE"},
      {"capitalised word code", bytes({64, 132, 128}), "Hellothe"},
      {"suffix mark gives nothing", bytes({'o', 'u', 't', 8, 134}), "outstanding"},
      {"capitalise flag ends at the next literal", bytes({64, '1', 'a'}), "1a"},
  };
  for (const auto& c : cases) {
    const std::string stream = stream_of(c.body);
    const Decoded d = bench.inverse(stream);
    EXPECT_EQ(d.text, c.text) << c.what;
    EXPECT_EQ(d.consumed, static_cast<std::int32_t>(stream.size())) << c.what;
    EXPECT_FALSE(bench.state.corrupted) << c.what;
  }
}

// Reads through get directly to show that the end is lasting: further calls after the first -1
// give -1 again.
TEST_F(StreamTest, EmptyBodyKeepsAnsweringMinusOne) {
  const std::string stream = stream_of("");
  MemorySource source(stream);
  InverseTransform inverse(bench.dictionaries, bench.state, source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inverse.get(), -1);
}

// A header the stream cuts short, or one that cannot be right, readies no body: -1 at once, with no
// corruption report, exactly as after a dictionary that fails to load.
TEST_F(StreamTest, BrokenHeaderGivesNothingAndIsNotCorruption) {
  const std::string valid = stream_of(bytes({128}));
  std::vector<std::pair<std::string, std::string>> cases;
  // The full header has 10 bytes, so each of these cuts falls inside it.
  for (std::size_t n = 0; n < 10; ++n) cases.push_back({"cut at " + std::to_string(n), valid.substr(0, n)});
  std::string bad_charset = valid;
  // Byte 6 of the header is the charset; the pairs are 0 to 5, so 6 is the first value out of
  // range.
  bad_charset[6] = 6;
  cases.push_back({"charset 6", bad_charset});
  // The field counts the stream size plus 4, so a 10-byte header needs at least 14.
  cases.push_back({"length field below the header", bytes({0, 0, 0, 13, 75, 32, 0, 0, 1, '1', 128})});
  cases.push_back({"failed load: six bytes", bytes({0, 0, 0, 0, 75, 32})});
  for (const auto& [what, stream] : cases) {
    testing::internal::CaptureStdout();
    const Decoded d = bench.inverse(stream);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.text, "") << what;
    EXPECT_TRUE(d.rebuild_failed) << what;
    EXPECT_EQ(out, "") << what;
    EXPECT_FALSE(bench.state.corrupted) << what;
  }
}

TEST_F(StreamTest, CodeOfAMissingWordIsCorruption) {
  testing::internal::CaptureStdout();
  const Decoded d = bench.inverse(stream_of(bytes({'a', 138, 'b', 'c'})));  // word 11 of 10
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File is corrupted!\n");
  EXPECT_TRUE(bench.state.corrupted);
  EXPECT_TRUE(d.rebuild_failed);
  // The call that met the bad code still hands out what it decoded, then the reader is finished.
  EXPECT_EQ(d.text, "ab");
}

TEST_F(StreamTest, CodeCutShortByTheBodyEndIsCorruption) {
  // 208 needs a second byte and 240, 208 a third. Each body gets its own bench, since the
  // corruption flag set by the first would affect the second.
  for (const std::string& body : {bytes({'a', 208}), bytes({'a', 240, 208})}) {
    TransformBench fresh;
    fresh.install("temp_VLMX_dict1.dic", small_dictionary());
    testing::internal::CaptureStdout();
    const Decoded d = fresh.inverse(stream_of(body));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File is corrupted!\n");
    EXPECT_EQ(d.text, "a");
    EXPECT_TRUE(fresh.state.corrupted);
  }
}

TEST_F(StreamTest, CorruptionStopsLaterTransformsOfTheSameState) {
  testing::internal::CaptureStdout();
  // Code 200 means word 73 of a dictionary that has ten.
  bench.inverse(stream_of(bytes({200})));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(bench.state.corrupted);
  // A later inverse hands out what its first call decoded, then -1.
  const Decoded later = bench.inverse(stream_of(bytes({132, 32, 128})));
  EXPECT_EQ(later.text, "hello");
  EXPECT_TRUE(later.rebuild_failed);
  // A text of one token is whole all the same.
  EXPECT_FALSE(bench.inverse(stream_of(bytes({132}))).rebuild_failed);
  // A later forward transform stops at once, leaving the stream short.
  EXPECT_EQ(bench.forward("the cat"), bytes({0, 0, 0, 14, 75, 32, 0, 0, 1, '1'}));
}

TEST_F(StreamTest, FormatVariantIsKeptFromTheLastStreamRead) {
  std::string stream = stream_of("x");
  stream[4] = 73;  // variant 1
  bench.inverse(stream);
  EXPECT_EQ(bench.forward("")[4], 73);
}

// Without a dictionary the name length is 0 and the body starts at byte 9, so the field is 9 + 10
// + 4 = 23.
TEST(StreamWithoutDictionary, WordsAreWrittenLiterallyWithTheirMarks) {
  TransformBench bench;
  const std::string stream = bench.forward("The CAT\n");
  EXPECT_EQ(stream, bytes({0, 0, 0, 23, 75, 32, 0, 0, 0, 64, 't', 'h', 'e', 32, 7, 'c', 'a', 't', 10}));
  EXPECT_EQ(bench.inverse(stream).text, "The CAT\n");
}

// The refused load leaves the length field at 0 and ends the stream after six bytes. The inverse
// must take that as an empty result, not as corruption.
TEST(StreamWithoutDictionary, DictionaryThatFailsToLoadLeavesSixBytes) {
  TransformBench bench;
  Dictionary d = small_dictionary();
  d.charset_lines[0] = "AB";  // pair 0 upper line longer than its lower line
  d.charset_lines[1] = "a";
  bench.install("temp_VLMX_dict1.dic", d);
  testing::internal::CaptureStdout();
  const std::string stream = bench.forward("the cat");
  const Decoded decoded = bench.inverse(stream);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(stream, bytes({0, 0, 0, 0, 75, 32}));
  EXPECT_EQ(decoded.text, "");
  EXPECT_FALSE(bench.state.corrupted);
}

// Arbitrary dictionaries and streams are read without leaving the tables or buffers (the sanitizer
// build watches), and every reader finishes.
TEST(ArbitraryInput, DictionariesAndStreamsAreReadSafely) {
  // The fixed seed makes each run use the same input. next gives the top 8 bits, 0 to 255.
  std::uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>(x >> 24);
  };
  int loaded = 0;
  for (int round = 0; round < 60; ++round) {
    TransformBench bench;
    // Charset pairs of equal line lengths (pair 5 empty in every other round), then arbitrary word lines.
    std::string dictionary = "7\n";
    const int line_length = next() % 40;
    for (int pair = 0; pair < 6; ++pair) {
      const int letters = (pair == 5 && round % 2 == 0) ? 0 : line_length;
      for (int line = 0; line < 2; ++line) {
        // Values from 33 to 255 cannot end a line, so the two lines of a pair keep equal lengths
        // and the charset check passes.
        for (int i = 0; i < letters; ++i) dictionary.push_back(static_cast<char>(33 + next() % 223));
        dictionary.push_back('\n');
      }
    }
    for (int i = 0; i < 4000; ++i) {
      const int c = next();
      // About one byte in six becomes a line end, which keeps most words short.
      dictionary.push_back(static_cast<char>(c < 40 ? "\n\r \t"[c % 4] : c));
    }
    bench.install("temp_VLMX_dict1.dic", dictionary);
    // The number line and charset lines take at most 2 + 12 * 40 = 482 bytes, so the cut at 1000
    // starts among the words, and the secondary's charset lines are arbitrary text.
    bench.install("temp_VLMX_dict_sha.dic", dictionary.substr(1000));
    std::string stream = header(0, '1', next() % 6);
    if (round % 3 == 0) stream = bytes({0, 0, 0, 0, 75, 32, next() % 6, 1, 'a', 1, '1'});
    for (int i = 0, n = next() * 4; i < n; ++i) stream.push_back(static_cast<char>(next()));
    // In even rounds the field matches the stream; in odd rounds it is 3 too small, so the body
    // ends before the stream does.
    const int length = static_cast<int>(stream.size()) + 4 - (round % 2) * 3;
    for (int k = 0; k < 4; ++k)
      stream[static_cast<std::size_t>(k)] = static_cast<char>(length >> (24 - 8 * k));
    ::testing::internal::CaptureStdout();
    const Decoded d = bench.inverse(stream);
    ::testing::internal::GetCapturedStdout();
    loaded += bench.loaded && bench.loaded->table.stored_words() > 0;
    // A stored word has at most 255 letters, so no stream byte can account for more than 256 bytes
    // of text.
    EXPECT_LE(d.text.size(), stream.size() * 256);
    std::string text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>(next()));
    ::testing::internal::CaptureStdout();
    // Runs on the state the inverse left behind, so after corruption it stops at once.
    bench.forward(text);
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_GT(loaded, 20);  // most rounds get as far as the body
}

}  // namespace
}  // namespace zarvo::wrt_test
