// The data builder in tools/ chooses the dictionary's words by its own copy of the loader's rules and
// writes the training text with its own copy of the word codes: a word the two number or code apart
// would warm the models up on codes no text ever gets.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/wrt_support.hpp"

namespace zarvo::wrt_test {
namespace {

struct Listed {
  int number = 0;
  std::string word;
  std::string code;  // the code bytes
};

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Runs tests/tools_dictionary.py: it writes the dictionary to path and lists what the tools expect of it.
std::vector<Listed> tools_listing(const std::string& path, int* status) {
  const std::string command =
      std::string(ZARVO_PYTHON) + " " + ZARVO_SOURCE_DIR + "/tests/tools_dictionary.py " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    *status = pclose(pipe);
  } else {
    *status = -1;
  }
  std::vector<Listed> listed;
  std::istringstream lines(out);
  for (std::string number, word, code;
       std::getline(lines, number, '\t') && std::getline(lines, word, '\t') && std::getline(lines, code);)
    listed.push_back({std::stoi(number), word, from_hex(code)});
  return listed;
}

TEST(ToolsDictionary, BuilderAndProgramGiveTheSameWordsNumbersAndCodes) {
  TransformBench bench;
  const std::string path = bench.dir.path + "temp_VLMX_dict1.dic";
  int status = 0;
  const std::vector<Listed> listed = tools_listing(path, &status);
  ASSERT_EQ(status, 0) << "tests/tools_dictionary.py failed";
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kMaxWords));

  ASSERT_TRUE(bench.load("temp_VLMX_dict1.dic"));
  const WordTable& table = bench.dictionary().table;
  ASSERT_EQ(table.stored_words(), kMaxWords);
  std::string text;
  for (const Listed& l : listed) {
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(table.text(l.number)), table.lengths[l.number]),
              l.word)
        << "word " << l.number;
    ASSERT_EQ(bench.dictionary().find_word(reinterpret_cast<const std::uint8_t*>(l.word.data()),
                                           static_cast<int>(l.word.size())),
              l.number)
        << l.word;
    text += l.word + " ";
  }

  // Code bytes are never spaces, so the body splits back into one code per word.
  const std::string stream = bench.forward(text);
  const std::string body = stream.substr(stream_of("").size());
  std::size_t at = 0;
  for (const Listed& l : listed) {
    const std::size_t end = body.find(' ', at);
    ASSERT_NE(end, std::string::npos) << "the body ends before word " << l.number;
    ASSERT_EQ(body.substr(at, end - at), l.code) << "code of word " << l.number << " (" << l.word << ")";
    at = end + 1;
  }
  EXPECT_EQ(at, body.size());
}

}  // namespace
}  // namespace zarvo::wrt_test
