// The complete model set as the predictor drives it, levels 4 and up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coding/bit_coder.hpp"
#include "coding/bit_predictor.hpp"
#include "coding/engine.hpp"
#include "models/order_model.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo {
namespace {

// A few kilobytes of text with words, sentences, lines, marked bytes and dictionary-like codes.
std::string sample_text() {
  std::string s;
  const char* words[] = {"the", "model", "of", "text", "ab", "zarvo", "line", "word"};
  std::uint32_t x = 7;
  for (int i = 0; i < 900; ++i) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
    const int sep = (x >> 24) % 16;
    s += sep == 0 ? ".\n" : sep == 1 ? ", " : sep == 2 ? "! " : sep == 3 ? std::string{'\x0C', '\xC8'} : " ";
    if (sep == 4) s += static_cast<char>(0x80 + (x >> 8) % 100);
  }
  return s;
}

// Feeds bytes to the predictor bit by bit as the coder does, and returns every prediction.
std::vector<int> predictions(Engine& engine, const std::string& bytes,
                             void (*after_update)(const Engine&, std::size_t) = nullptr) {
  std::vector<int> out;
  int p = 2048;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const int c = static_cast<unsigned char>(bytes[n]);
    for (int k = 7; k >= 0; --k) {
      ModelState& s = engine.core.state;
      s.bit = (c >> k) & 1;
      s.map_goal = s.bit ? s.map_target : 0;
      p = engine.predictor.update(p);
      out.push_back(p);
      if (after_update != nullptr) after_update(engine, n);
    }
  }
  return out;
}

TEST(FullModels, EveryModelAddsItsInputsEachBit) {
  Engine engine(4);
  predictions(engine, sample_text().substr(0, 600), [](const Engine& e, std::size_t n) {
    const OrderModel* order = e.predictor.order_model();
    ASSERT_NE(order, nullptr);
    // Within the first byte only the bias, the match model, the run tables and the nine direct
    // predictors have inputs; from the second byte on, all 448.
    const bool first_byte = n == 0 && e.core.state.bit_position != 0;
    ASSERT_EQ(order->last_input_count(), first_byte ? 15 : 448) << n;
    ASSERT_EQ(e.core.cross.slot_input_mode, 3);
  });
}

TEST(FullModels, FreshEnginesPredictAlike) {
  // Two engines in one process must not share state: any static in a model would make the second
  // engine start from the first one's tables.
  const std::string text = sample_text();
  std::vector<int> first, second;
  {
    Engine engine(4);
    first = predictions(engine, text);
  }
  {
    Engine engine(4);
    second = predictions(engine, text);
  }
  EXPECT_EQ(first, second);

  // The text models learn: by the end the text's bits are predicted far better than even odds.
  long cost = 0;
  const std::size_t tail = first.size() - 8000;
  for (std::size_t i = tail; i < first.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i / 8]);
    const int bit = (c >> (7 - i % 8)) & 1;
    const int p = i == 0 ? 2048 : first[i - 1];
    cost += bit ? 4096 - p : p;
  }
  EXPECT_LT(cost / 8000, 500);
}

TEST(FullModels, RoundTripAtLevel4) {
  std::string data = sample_text();
  for (int i = 0; i < 2048; ++i) data += static_cast<char>((i * 37) ^ (i >> 3));  // every byte value
  MemorySink archive;
  {
    Engine engine(4);
    BitCoder coder(engine, archive);
    for (const char c : data) coder.encode_byte(static_cast<unsigned char>(c));
    coder.flush();
  }
  EXPECT_LT(archive.bytes().size(), data.size() / 2);
  MemorySource coded(archive.bytes());
  std::string decoded;
  {
    Engine engine(4);
    BitCoder coder(engine, coded);
    for (std::size_t i = 0; i < data.size(); ++i) decoded += static_cast<char>(coder.decode_byte());
  }
  EXPECT_TRUE(decoded == data);
}

struct RunResult {
  int status = -1;
  std::string err;
};

// Runs the program in dir with its address space capped at limit bytes.
[[maybe_unused]] RunResult run_limited(const std::string& dir, rlim_t limit,
                                       const std::vector<std::string>& args) {
  const std::string err_path = dir + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    dup2(out, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("zarvo"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZARVO_BINARY, argv.data());
    _exit(127);
  }
  RunResult r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  std::ifstream in(err_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  r.err = text.str();
  return r;
}

TEST(FullModels, TablesThatCannotBeAllocatedEndTheRunWithOutOfMemory) {
#ifdef ZARVO_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap leaves";
#endif
  char pattern[] = "/tmp/zarvo_oom_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/to_train_models.dic") << "a small training text\n";
  std::ofstream(dir + "/input") << "MZ a file for the identity filter";
  // Level 9 wants 2 GiB for the word table alone, beyond 31 bits; the cap leaves room for the history
  // buffer, the order tables and the mixer.
  const RunResult r = run_limited(dir, rlim_t{7} << 28, {"-9", "archive", "input"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Out of memory\n");
  for (const char* name : {"/stderr", "/to_train_models.dic", "/input", "/archive"})
    std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace zarvo
