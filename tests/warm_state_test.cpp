// A saved warm-up state must put an engine exactly where the warm-up would have left it, and a state that
// does not fit or is damaged must never be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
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
  explicit FreshEngine(int level) : engine(level) {}
  // Codes bytes with a coder of its own and returns what it wrote.
  std::string code(const std::string& bytes) {
    MemorySink out;
    BitCoder coder(engine, out);
    for (unsigned char c : bytes) coder.encode_byte(c);
    coder.flush();
    return std::string(out.bytes());
  }
  Engine engine;
};

// Saves engine's state at path and returns the file's bytes.
std::string saved_state(Engine& engine, const WarmStateKey& key, const fs::path& path) {
  std::string problem;
  EXPECT_TRUE(save_warm_state(engine, key, path.string(), problem)) << problem;
  return read_file(path);
}

Restore restore(Engine& engine, const WarmStateKey& key, const fs::path& path, const std::string& file,
                TableLoad load) {
  write_file(path, file);
  const int fd = open(path.c_str(), O_RDONLY);
  const Restore result = restore_warm_state(engine, key, fd, load);
  close(fd);
  return result;
}

const char* load_name(TableLoad load) {
  return load == TableLoad::map ? "mapped" : "copied";
}

class WarmStateEngine : public ::testing::Test {
 protected:
  void SetUp() override { key = {build_identity(), 0x1234, 0}; }
  Sandbox sandbox;
  WarmStateKey key;
};

// Every field an engine holds must travel: a restored engine codes what follows exactly as the one it
// was saved from, with the same memory figure, whether its tables are copied or mapped; a mapped file
// is not changed by what the engine then does.
TEST_F(WarmStateEngine, RestoredEngineCodesLikeTheOriginal) {
  for (int level : {1, 4}) {
    key.level = level;
    FreshEngine original(level);
    original.code(mixed_bytes(6000, 1));
    const std::string file = saved_state(original.engine, key, sandbox / "saved.state");
    const std::string next = mixed_bytes(6000, 2);
    const std::string expected = original.code(next);
    for (TableLoad load : {TableLoad::copy, TableLoad::map}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " " << load_name(load));
      FreshEngine copy(level);
      ASSERT_EQ(restore(copy.engine, key, sandbox / "restored.state", file, load), Restore::restored);
      EXPECT_EQ(copy.engine.core.tally.peak, original.engine.core.tally.peak);
      EXPECT_EQ(copy.engine.core.tally.current, original.engine.core.tally.current);
      EXPECT_EQ(copy.code(next), expected);
      EXPECT_EQ(read_file(sandbox / "restored.state"), file);
    }
  }
}

TEST_F(WarmStateEngine, StatesThatDoNotFitOrAreDamagedAreRefused) {
  key.level = 1;
  FreshEngine original(1);
  original.code(mixed_bytes(3000, 3));
  const std::string file = saved_state(original.engine, key, sandbox / "saved.state");

  auto flipped = [&](std::size_t at) {
    std::string f = file;
    f[at] = static_cast<char>(f[at] ^ 0x10);
    return f;
  };
  auto with = [&](auto change) {
    WarmStateKey k = key;
    change(k);
    return k;
  };
  struct Case {
    const char* what;
    WarmStateKey key;
    std::string file;
    Restore expected;
  };
  const std::vector<Case> cases = {
      {"other level", with([](WarmStateKey& k) { k.level = 2; }), file, Restore::absent},
      {"other training text", with([](WarmStateKey& k) { k.training += 1; }), file, Restore::absent},
      {"other build", with([](WarmStateKey& k) { k.identity += 1; }), file, Restore::absent},
      {"not a state file", key, "zarvo -1\r\n", Restore::absent},
      {"damaged magic", key, flipped(0), Restore::absent},
      {"empty", key, "", Restore::absent},
      {"damaged checksum", key, flipped(48), Restore::damaged},
      {"damaged stream", key, flipped(72), Restore::damaged},
      {"damaged table", key, flipped(file.size() / 2), Restore::damaged},
      {"damaged last byte", key, flipped(file.size() - 1), Restore::damaged},
      {"cut short", key, file.substr(0, file.size() - 100), Restore::damaged},
      {"cut to the header", key, file.substr(0, 64), Restore::damaged},
      {"trailing bytes", key, file + "x", Restore::damaged},
  };
  for (const Case& c : cases) {
    for (TableLoad load : {TableLoad::copy, TableLoad::map}) {
      SCOPED_TRACE(::testing::Message() << c.what << " " << load_name(load));
      FreshEngine target(1);
      EXPECT_EQ(restore(target.engine, c.key, sandbox / "read.state", c.file, load), c.expected);
    }
  }
}

// The saved state of an engine that never saw the training text, keyed as if it had: a run that uses it
// makes an archive unlike the one a real warm-up gives, which shows that the run did use it.
std::string planted_state(int level, const fs::path& training, const fs::path& path) {
  FreshEngine engine(level);
  engine.code(mixed_bytes(2000, 9));
  std::FILE* in = std::fopen(training.c_str(), "rb");
  TrainingText text;
  EXPECT_TRUE(in != nullptr && read_training_text(in, text));
  if (in != nullptr) std::fclose(in);
  return saved_state(engine.engine, warm_state_key(level, text), path);
}

// Through the program: a run that starts from a state file makes the same archive as one that codes the
// training text, and falls back to coding it whenever the file does not fit.
class WarmStateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"saved", "plain"}) install(sandbox / dir);
    fs::remove(sandbox / "to_train_models.dic");  // the one next to the program
    const auto built =
        testing::run_program({(sandbox / "saved" / "to_train_models.dic").string(), "1",
                              (sandbox / "saved" / "warm_up_1.state").string()},
                             testing::RunOptions().in(sandbox.root()).using_binary(ZARVO_STATE_BUILDER));
    ASSERT_EQ(built.status, 0) << built.err;
    sandbox.write("work/notes.txt", mixed_bytes(5000, 4));
    sandbox.write("work/data.bin", pseudo_random_bytes(3000, 5));
  }

  // The program and its data files in dir.
  void install(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(ZARVO_BINARY, dir / "zarvo");
    for (const auto& entry : fs::directory_iterator(fs::path(ZARVO_SOURCE_DIR) / "data"))
      if (entry.path().extension() == ".dic") fs::copy_file(entry.path(), dir / entry.path().filename());
  }

  struct Packed {
    std::string archive, memory;  // memory: the summary's Kb figure
    bool operator==(const Packed&) const = default;
  };
  // A run at level of the program at binary, from a fresh work directory.
  Packed pack(const fs::path& binary, const std::string& tag, int level = 1,
              testing::RunOptions options = testing::RunOptions()) {
    const fs::path work = sandbox / ("run-" + tag);
    fs::create_directories(work);
    fs::remove(work / "a.zarvo");
    fs::copy(sandbox / "work", work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (fs::exists(sandbox / "cwd_training.dic"))
      fs::copy_file(sandbox / "cwd_training.dic", work / "to_train_models.dic");
    const auto r =
        testing::run_program({"--plain", "-" + std::to_string(level), "a.zarvo", "notes.txt", "data.bin"},
                             options.in(work).using_binary(binary.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto comma = r.out.rfind(", ");
    EXPECT_NE(comma, std::string::npos) << r.out;
    return {read_file(work / "a.zarvo"), comma == std::string::npos ? "" : r.out.substr(comma)};
  }
  Packed pack_in(const std::string& dir, const std::string& tag) {
    return pack(sandbox / dir / "zarvo", tag);
  }

  Sandbox sandbox;
};

TEST_F(WarmStateProgram, SameArchiveWithAndWithoutTheStateFile) {
  const Packed plain = pack_in("plain", "plain");
  ASSERT_GT(plain.archive.size(), 100u);
  EXPECT_EQ(pack_in("saved", "saved"), plain);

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
  const Packed plain = pack_in("plain", "plain");
  EXPECT_EQ(pack_in("saved", "damaged"), plain);

  // Not a regular file: must not even block the run.
  fs::remove(state);
  ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
  EXPECT_EQ(pack_in("saved", "fifo"), plain);

  // A training text of the working directory that differs from the one the state was made with.
  sandbox.write("cwd_training.dic", mixed_bytes(20000, 6));
  EXPECT_EQ(pack_in("saved", "foreign"), pack_in("plain", "plain-foreign"));
}

// The state is keyed to the build, not to the program's bytes: a stripped program finds it beside
// itself, and an installed one in ../share/zarvo.
TEST_F(WarmStateProgram, StrippedAndInstalledProgramsUseTheirStates) {
  const Packed plain = pack_in("plain", "plain");
  install(sandbox / "stripped");
  install(sandbox / "prefix" / "bin");
  fs::create_directories(sandbox / "prefix" / "share" / "zarvo");
  const fs::path training = sandbox / "plain" / "to_train_models.dic";
  planted_state(1, training, sandbox / "stripped" / "warm_up_1.state");
  planted_state(1, training, sandbox / "prefix" / "share" / "zarvo" / "warm_up_1.state");
  const auto stripped =
      testing::run_program({(sandbox / "stripped" / "zarvo").string()},
                           testing::RunOptions().in(sandbox.root()).using_binary("/usr/bin/strip"));
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  ASSERT_NE(read_file(sandbox / "stripped" / "zarvo"), read_file(ZARVO_BINARY));

  for (const fs::path& binary : {sandbox / "stripped" / "zarvo", sandbox / "prefix" / "bin" / "zarvo"}) {
    SCOPED_TRACE(binary);
    const Packed planted = pack(binary, "planted");
    EXPECT_NE(planted.archive, plain.archive);
  }
}

// The higher levels keep their trained state in the cache. Each of these runs at level 5 and trains at
// least once, so they are kept to the cases that matter, and left out of the sanitizer build, where a
// level-5 warm-up takes minutes (the engine tests above cover the same loading code there).
class WarmStateCache : public WarmStateProgram {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "level-5 runs are too slow under the sanitizers";
#endif
    WarmStateProgram::SetUp();
  }
  fs::path cache_file() const {
    return sandbox / "cache" / "zarvo" / "warm_up_5.state";
  }
  testing::RunOptions cached() const {
    return testing::RunOptions().cache(sandbox / "cache");
  }
  Packed pack5(const std::string& tag, testing::RunOptions options) {
    return pack(sandbox / "plain" / "zarvo", tag, 5, std::move(options));
  }
  // The cache holds a valid state for this build and training text.
  bool cache_is_valid() {
    FreshEngine target(5);
    std::FILE* in = std::fopen((sandbox / "plain" / "to_train_models.dic").c_str(), "rb");
    TrainingText text;
    if (in == nullptr || !read_training_text(in, text)) return false;
    std::fclose(in);
    const int fd = open(cache_file().c_str(), O_RDONLY);
    const Restore r = restore_warm_state(target.engine, warm_state_key(5, text), fd, TableLoad::copy);
    if (fd >= 0) close(fd);
    return r == Restore::restored;
  }
};

TEST_F(WarmStateCache, FirstRunFillsTheCacheLaterRunsUseIt) {
  const Packed first = pack5("first", cached());
  ASSERT_TRUE(cache_is_valid());
  struct stat before;
  ASSERT_EQ(stat(cache_file().c_str(), &before), 0);
  EXPECT_EQ(pack5("second", cached()), first);
  struct stat after;
  ASSERT_EQ(stat(cache_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // used, not made again

  // A planted state is what the run starts from, unless the cache is off.
  const std::string planted = planted_state(5, sandbox / "plain" / "to_train_models.dic", cache_file());
  EXPECT_NE(pack5("planted", cached()).archive, first.archive);
  EXPECT_EQ(pack5("off", cached().with_env("ZARVO_CACHE", "0")), first);
  EXPECT_EQ(read_file(cache_file()), planted);
}

// A state installed beside the program comes first at these levels too: the run trains nothing, so it
// writes no cache.
TEST_F(WarmStateCache, AStateBesideTheProgramComesFirst) {
  planted_state(5, sandbox / "plain" / "to_train_models.dic", sandbox / "plain" / "warm_up_5.state");
  pack5("installed", cached());
  EXPECT_FALSE(fs::exists(cache_file()));
}

// With the cache off nothing is written; where it cannot be written the run still succeeds, and leaves
// no partial file behind.
TEST_F(WarmStateCache, OffOrUnwritableCache) {
  pack5("off", cached().with_env("ZARVO_CACHE", "0"));
  EXPECT_FALSE(fs::exists(sandbox / "cache"));

  sandbox.write("cache", "a file where the directory would be");
  pack5("not a directory", cached());
  EXPECT_EQ(sandbox.read("cache"), "a file where the directory would be");

  fs::remove(sandbox / "cache");
  pack5("disk full", cached().file_size(1 << 20));
  EXPECT_TRUE(fs::is_empty(cache_file().parent_path()));
}

// A cache file that is damaged, cut short or made by another build is never trusted: the run trains and
// makes it again. Each starts from a planted state, which a run that trusted it would give away.
TEST_F(WarmStateCache, BadCacheFilesAreIgnoredAndMadeAgain) {
  const Packed plain = pack5("plain", testing::RunOptions());
  fs::create_directories(cache_file().parent_path());
  const std::string planted = planted_state(5, sandbox / "plain" / "to_train_models.dic", cache_file());
  std::string damaged = planted;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 4);
  std::string foreign = planted;
  foreign[8] = static_cast<char>(foreign[8] ^ 1);  // the build identity
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"damaged", damaged}, {"cut short", planted.substr(0, planted.size() - 4096)}, {"foreign", foreign}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    write_file(cache_file(), bytes);
    EXPECT_EQ(pack5(what, cached()), plain);
    EXPECT_TRUE(cache_is_valid());
  }
}

// Two runs that both find the cache empty both train, and the cache ends up whole, with no partial file
// left beside it.
TEST_F(WarmStateCache, ConcurrentFirstRuns) {
  Packed a, b;
  std::thread other([&] { b = pack5("b", cached()); });
  a = pack5("a", cached());
  other.join();
  EXPECT_EQ(a, b);
  EXPECT_TRUE(cache_is_valid());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache_file().parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"warm_up_5.state"});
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
