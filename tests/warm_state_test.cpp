// A saved warm-up state must put an engine exactly where the warm-up would have left it, and a state that
// does not fit or is damaged must never be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/warm_up.hpp"
#include "cli_support.hpp"
#include "coding/bit_coder.hpp"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::pseudo_random_bytes;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// Text with repeats, then binary: reaches the match, run and text models.
std::string mixed_bytes(std::size_t n, std::uint32_t seed) {
  std::string text;
  const std::string random = pseudo_random_bytes(n, seed);
  for (std::size_t i = 0; text.size() < n / 2; ++i) {
    const unsigned char c = static_cast<unsigned char>(random[i]);
    text += c < 50 ? ' ' : c < 60 ? '\n' : c < 64 ? '.' : static_cast<char>('a' + c % 26);
    if (c % 97 == 0) text += "the cat sat on the mat. ";
  }
  return text + random.substr(0, n - text.size());
}

struct FreshEngine {
  explicit FreshEngine(int level) {
    engine.core.state.level = level;
    engine.core.history.resize(engine.core.tally, level);
  }
  // Codes bytes with a coder of its own and returns what it wrote.
  std::string code(const std::string& bytes) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
      BitCoder coder(engine, CoderMode::encoding, out);
      for (unsigned char c : bytes) coder.encode_byte(c);
      coder.flush();
    }
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
  }
  Engine engine;
};

std::string saved_state(Engine& engine, const WarmStateKey& key, const std::vector<std::uint8_t>& scratch) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_TRUE(save_warm_state(engine, key, scratch, out));
  std::fclose(out);
  std::string result(buffer, size);
  std::free(buffer);
  return result;
}

Restore restore(Engine& engine, int level, std::uint64_t training, const std::string& program,
                std::string file, std::vector<std::uint8_t>& scratch) {
  std::FILE* in = fmemopen(file.data(), file.size(), "rb");
  const Restore result = restore_warm_state(engine, level, training, program.c_str(), in, scratch);
  std::fclose(in);
  return result;
}

class WarmStateEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.write("program", "stands in for the program's bytes");
    program = (sandbox / "program").string();
    ASSERT_TRUE(hash_file(program.c_str(), key.program));
    key.training = 0x1234;
  }
  Sandbox sandbox;
  std::string program;
  WarmStateKey key;
};

// Every field an engine holds must travel: a restored engine codes what follows exactly as the one it
// was saved from, with the same memory figure.
TEST_F(WarmStateEngine, RestoredEngineCodesLikeTheOriginal) {
  for (int level : {1, 4}) {
    SCOPED_TRACE(level);
    key.level = level;
    FreshEngine original(level);
    original.code(mixed_bytes(6000, 1));
    const std::vector<std::uint8_t> scratch = {7, 0, 255};
    const std::string file = saved_state(original.engine, key, scratch);

    FreshEngine copy(level);
    std::vector<std::uint8_t> restored_scratch;
    ASSERT_EQ(restore(copy.engine, level, key.training, program, file, restored_scratch), Restore::restored);
    EXPECT_EQ(restored_scratch, scratch);
    EXPECT_EQ(copy.engine.core.tally.peak, original.engine.core.tally.peak);
    EXPECT_EQ(copy.engine.core.tally.current, original.engine.core.tally.current);

    const std::string next = mixed_bytes(6000, 2);
    EXPECT_EQ(copy.code(next), original.code(next));
  }
}

TEST_F(WarmStateEngine, StatesThatDoNotFitOrAreDamagedAreRefused) {
  key.level = 1;
  FreshEngine original(1);
  original.code(mixed_bytes(3000, 3));
  const std::string file = saved_state(original.engine, key, {1, 2, 3});
  sandbox.write("other program", "another build");
  const std::string other_program = (sandbox / "other program").string();

  auto flipped = [&](std::size_t at) {
    std::string f = file;
    f[at] = static_cast<char>(f[at] ^ 0x10);
    return f;
  };
  struct Case {
    const char* what;
    int level;
    std::uint64_t training;
    std::string program;
    std::string file;
    Restore expected;
  };
  const std::vector<Case> cases = {
      {"other level", 2, key.training, program, file, Restore::absent},
      {"other training text", 1, key.training + 1, program, file, Restore::absent},
      {"other program", 1, key.training, other_program, file, Restore::absent},
      {"program cannot be read", 1, key.training, (sandbox / "missing").string(), file, Restore::absent},
      {"not a state file", 1, key.training, program, "zarvo -1\r\n", Restore::absent},
      {"damaged magic", 1, key.training, program, flipped(0), Restore::absent},
      {"empty", 1, key.training, program, "", Restore::absent},
      {"damaged scratch", 1, key.training, program, flipped(41), Restore::damaged},
      {"damaged table", 1, key.training, program, flipped(file.size() / 2), Restore::damaged},
      {"damaged checksum", 1, key.training, program, flipped(file.size() - 1), Restore::damaged},
      {"cut short", 1, key.training, program, file.substr(0, file.size() - 100), Restore::damaged},
      {"trailing bytes", 1, key.training, program, file + "x", Restore::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshEngine target(c.level);
    std::vector<std::uint8_t> scratch;
    EXPECT_EQ(restore(target.engine, c.level, c.training, c.program, c.file, scratch), c.expected);
  }
}

// Through the program: a run that starts from a state file makes the same archive and scratch file as
// one that codes the training text, and falls back to coding it whenever the file does not fit.
class WarmStateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox / "saved");
    fs::create_directories(sandbox / "plain");
    for (const char* dir : {"saved", "plain"}) {
      fs::copy_file(ZARVO_BINARY, sandbox / dir / "zarvo");
      for (const auto& entry : fs::directory_iterator(fs::path(ZARVO_SOURCE_DIR) / "data"))
        if (entry.path().extension() == ".dic")
          fs::copy_file(entry.path(), sandbox / dir / entry.path().filename());
    }
    fs::remove(sandbox / "to_train_models.dic");  // the one next to the program
    const auto built = testing::run_program(
        {(sandbox / "saved" / "zarvo").string(), (sandbox / "saved" / "to_train_models.dic").string(), "1",
         (sandbox / "saved" / "warm_up_1.state").string()},
        testing::RunOptions().in(sandbox.root()).using_binary(ZARVO_STATE_BUILDER));
    ASSERT_EQ(built.status, 0) << built.err;
    sandbox.write("work/notes.txt", mixed_bytes(5000, 4));
    sandbox.write("work/data.bin", pseudo_random_bytes(3000, 5));
  }

  struct Packed {
    std::string archive, memory;  // memory: the summary's Kb figure
    bool operator==(const Packed&) const = default;
  };
  // A level-1 run of the program in dir, from a fresh work directory.
  Packed pack(const std::string& dir, const std::string& tag) {
    const fs::path work = sandbox / ("run-" + tag);
    fs::create_directories(work);
    fs::remove(work / "a.zarvo");
    fs::copy(sandbox / "work", work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (fs::exists(sandbox / "cwd_training.dic"))
      fs::copy_file(sandbox / "cwd_training.dic", work / "to_train_models.dic");
    const auto r =
        testing::run_program({"--plain", "-1", "a.zarvo", "notes.txt", "data.bin"},
                             testing::RunOptions().in(work).using_binary((sandbox / dir / "zarvo").string()));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto comma = r.out.rfind(", ");
    EXPECT_NE(comma, std::string::npos) << r.out;
    return {read_file(work / "a.zarvo"), comma == std::string::npos ? "" : r.out.substr(comma)};
  }

  Sandbox sandbox;
};

TEST_F(WarmStateProgram, SameArchiveWithAndWithoutTheStateFile) {
  const Packed plain = pack("plain", "plain");
  ASSERT_GT(plain.archive.size(), 100u);
  EXPECT_EQ(pack("saved", "saved"), plain);

  // Extraction from a state file gives back the files.
  const fs::path work = sandbox / "run-saved";
  fs::remove(work / "notes.txt");
  fs::remove(work / "data.bin");
  const auto r = testing::run_program(
      {"a.zarvo"}, testing::RunOptions().in(work).using_binary((sandbox / "saved" / "zarvo").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "notes.txt"), read_file(sandbox / "work" / "notes.txt"));
  EXPECT_EQ(read_file(work / "data.bin"), read_file(sandbox / "work" / "data.bin"));
}

TEST_F(WarmStateProgram, DamagedOrForeignStateFilesAreNotUsed) {
  const fs::path state = sandbox / "saved" / "warm_up_1.state";
  std::string bytes = read_file(state);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  write_file(state, bytes);
  const Packed plain = pack("plain", "plain");
  EXPECT_EQ(pack("saved", "damaged"), plain);

  // Not a regular file: must not even block the run.
  fs::remove(state);
  ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
  EXPECT_EQ(pack("saved", "fifo"), plain);

  // A training text of the working directory that differs from the one the state was made with.
  sandbox.write("cwd_training.dic", mixed_bytes(20000, 6));
  EXPECT_EQ(pack("saved", "foreign"), pack("plain", "plain-foreign"));
}

// The states the build saves next to the program, where the optimised build makes them.
TEST(WarmStateBuilt, LevelFourStateMatchesTheWarmUp) {
  const fs::path built = fs::path(ZARVO_BINARY).parent_path();
  if (!fs::exists(built / "warm_up_4.state")) GTEST_SKIP() << "this build saves no level 4 state";
  Sandbox sandbox;
  fs::remove(sandbox / "to_train_models.dic");
  fs::create_directories(sandbox / "plain");
  fs::copy_file(ZARVO_BINARY, sandbox / "plain" / "zarvo");
  for (const auto& entry : fs::directory_iterator(built))
    if (entry.path().extension() == ".dic")
      fs::copy_file(entry.path(), sandbox / "plain" / entry.path().filename());
  sandbox.write("notes.txt", mixed_bytes(4000, 7));
  const auto saved = sandbox.run({"--plain", "-4", "saved.zarvo", "notes.txt"});
  const auto plain = sandbox.run({"--plain", "-4", "plain.zarvo", "notes.txt"},
                                 testing::RunOptions().using_binary((sandbox / "plain" / "zarvo").string()));
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(sandbox.read("saved.zarvo"), sandbox.read("plain.zarvo"));
}

}  // namespace
}  // namespace zarvo
