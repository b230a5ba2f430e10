// The shipped data files: the dictionary must load as written (every word accepted, numbered in file
// order, ASCII charset with all 128 code bytes) and the training text must cover the warm-up length.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/wrt_support.hpp"

namespace zarvo {
namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines as the loader cuts them: a byte of value 32 or less ends a line, CR takes its LF along.
std::vector<std::string> loader_lines(const std::string& text, bool* last_terminated) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 32) {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (c == 13) ++i;
  }
  *last_terminated = line.empty();
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(DataFiles, DictionaryLoadsAsWritten) {
  const std::string text = read_file("temp_VLMX_dict1.dic");
  ASSERT_FALSE(text.empty()) << "data/temp_VLMX_dict1.dic missing";
  bool terminated = false;
  const auto lines = loader_lines(text, &terminated);
  EXPECT_TRUE(terminated) << "a last word without a line end is not loaded";
  ASSERT_EQ(lines.size(), 13u + 44880u);

  EXPECT_EQ(std::stoi(lines[0]), 44880);
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", lower = "abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(lines[1], upper);
  EXPECT_EQ(lines[2], lower);
  EXPECT_TRUE(lines[12].empty()) << "letters in pair 5 would select charset 5";
  for (int line = 1; line <= 12; ++line)
    for (unsigned char c : lines[line]) EXPECT_LT(c, 128) << "line " << line + 1;

  // The loader skips a word whose three probe slots are taken; every word must get a slot so that
  // word numbers follow the file order.
  WordDictionary loader;
  ASSERT_TRUE(wrt_test::load_file(loader, std::string(ZARVO_SOURCE_DIR) + "/data/temp_VLMX_dict1.dic"));
  ASSERT_EQ(loader.table.stored_words(), 44880);
  std::set<std::string> seen;
  for (std::size_t n = 1; n <= 44880; ++n) {
    const std::string& word = lines[12 + n];
    ASSERT_FALSE(word.empty()) << "word " << n;
    ASSERT_LE(word.size(), 255u) << "word " << n;
    for (char c : word) ASSERT_TRUE(c >= 'a' && c <= 'z') << "word " << n << ": " << word;
    ASSERT_TRUE(seen.insert(word).second) << "repeated word " << word;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(loader.table.text(static_cast<int>(n))),
                          loader.table.lengths[n]),
              word)
        << "word " << n << " is numbered differently by the loader";
    // A word shorter than its code would make every text that holds it longer: 1-byte codes for
    // words 1..80, 2-byte codes to 3920.
    const std::size_t code_length = n <= 80 ? 1 : n <= 3920 ? 2 : 3;
    EXPECT_GE(word.size(), code_length) << "word " << n << ": " << word;
  }
}

TEST(DataFiles, TrainingTextCoversWarmUp) {
  EXPECT_GE(read_file("to_train_models.dic").size(), 465211u);
}

}  // namespace
}  // namespace zarvo
