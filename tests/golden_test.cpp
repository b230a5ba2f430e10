// The golden archives of tests/golden/ freeze the archive format, the plain form beside it and the default
// form in default/: each must extract to its inputs, and packing the inputs again must give it byte for
// byte. A failure here means the coded stream changed;
// only tools/make_goldens remakes the goldens, and only for a deliberate format change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli_support.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::testing {
namespace {

const fs::path kGolden = fs::path(ZARVO_SOURCE_DIR) / "tests" / "golden";

struct Golden {
  std::string archive;  // below tests/golden
  int level = 0;
  std::vector<std::string> names;
  bool plain = true;
  std::string block_size;  // the block form's -b; empty for the one-stream forms
};

// The mode and time the inputs of the default form's goldens had, which their records hold.
constexpr unsigned kInputMode = 0644;
constexpr std::int64_t kInputTime = 1700000000;

void PrintTo(const Golden& g, std::ostream* os) {
  *os << g.archive;
}

// Rows of tests/golden/archives.txt (the plain form), default/archives.txt and blocks/archives.txt:
// archive, level, for the block form the block size, then the names as given when it was made.
std::vector<Golden> goldens() {
  std::vector<Golden> rows;
  for (const std::string folder : {"", "default/", "blocks/"}) {
    std::ifstream manifest(kGolden / folder / "archives.txt");
    for (std::string line; std::getline(manifest, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Golden g;
      fields >> g.archive >> g.level;
      if (folder == "blocks/") fields >> g.block_size;
      g.archive = folder + g.archive;
      g.plain = folder.empty();
      for (std::string name; fields >> name;) g.names.push_back(name);
      rows.push_back(g);
    }
  }
  return rows;
}

// Names the first differing byte instead of printing two binary files.
::testing::AssertionResult same_bytes(const std::string& what, const std::string& expected,
                                      const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << what << ": " << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at byte " << at;
}

class GoldenArchive : public ::testing::TestWithParam<Golden> {
 protected:
  void SetUp() override {
#ifdef ZARVO_ADDRESS_SANITIZER
    // Levels 5 to 9 run level 4's models with larger tables, and each run trains for 40 s or more here.
    if (GetParam().level >= kFirstSkippedLevel)
      GTEST_SKIP() << "levels " << kFirstSkippedLevel << " and up train too slowly under the sanitizers; "
                   << "the optimised build checks them";
#endif
    // The program must take the training text beside it, the one the goldens were made with.
    fs::remove(sandbox / "to_train_models.dic");
  }

  static constexpr int kFirstSkippedLevel = 5;
  Sandbox sandbox;
};

TEST_P(GoldenArchive, ExtractsToItsInputs) {
  const Golden& g = GetParam();
  fs::copy_file(kGolden / g.archive, sandbox / "golden.zrv");
  const RunResult r = sandbox.run({"golden.zrv"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  for (const std::string& name : g.names) {
    EXPECT_TRUE(same_bytes(name, read_file(kGolden / "inputs" / name), sandbox.read(name)));
    if (g.plain) continue;
    struct stat st;
    ASSERT_EQ(stat((sandbox / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, kInputMode) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, kInputTime) << name;
  }
}

TEST_P(GoldenArchive, PackingItsInputsGivesItAgain) {
  const Golden& g = GetParam();
  std::vector<std::string> args = {"-" + std::to_string(g.level), "new.zrv"};
  if (g.plain) args.insert(args.begin(), "--plain");
  if (!g.block_size.empty()) args.insert(args.begin(), {"-b", g.block_size});
  const timespec times[2] = {{kInputTime, 0}, {kInputTime, 0}};
  for (const std::string& name : g.names) {
    sandbox.write(name, read_file(kGolden / "inputs" / name));
    fs::permissions(sandbox / name, fs::perms(kInputMode));
    utimensat(AT_FDCWD, (sandbox / name).c_str(), times, 0);
    args.push_back(name);
  }
  // The number of workers never changes a byte of the block form.
  const std::vector<std::string> workers = g.block_size.empty()
                                               ? std::vector<std::string>{"-j1"}
                                               : std::vector<std::string>{"-j1", "-j2", "-j4", "-j8"};
  for (const std::string& j : workers) {
    SCOPED_TRACE(j);
    fs::remove(sandbox / "new.zrv");
    std::vector<std::string> with = args;
    with.insert(with.begin(), j);
    const RunResult r = sandbox.run(with);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(same_bytes(g.archive, read_file(kGolden / g.archive), sandbox.read("new.zrv")));
  }
}

INSTANTIATE_TEST_SUITE_P(Goldens, GoldenArchive, ::testing::ValuesIn(goldens()), [](const auto& info) {
  const std::string form = info.param.plain ? "" : info.param.block_size.empty() ? "default_" : "blocks_";
  return form + fs::path(info.param.archive).stem().string();
});

}  // namespace
}  // namespace zarvo::testing
