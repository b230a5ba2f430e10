// The build identity keys the saved warm states: it must follow every file that shapes one and nothing
// else, so that an edited help text or a new archive folder keeps the installed states and the users'
// caches valid, while an edited model makes them stale.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

struct Hashed {
  int status = -1;
  std::string out;     // what cmake printed
  std::string source;  // the generated source, holding the identity
};

// A copy of the source tree's layers and data files, for a case to edit.
class SourceCopy {
 public:
  SourceCopy() {
    char pattern[] = "/tmp/zarvo_identity_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directory(tree());
    for (const char* folder : {"app", "base", "coding", "primitives", "models", "wrt", "data"})
      fs::copy(fs::path(ZARVO_SOURCE_DIR) / folder, tree() / folder, fs::copy_options::recursive);
  }
  ~SourceCopy() { fs::remove_all(root_); }
  SourceCopy(const SourceCopy&) = delete;
  SourceCopy& operator=(const SourceCopy&) = delete;

  fs::path tree() const { return root_ / "tree"; }

  // Appends text to the named file, making it (and its folder) when absent.
  void append(const std::string& name, const std::string& text) const {
    fs::create_directories((tree() / name).parent_path());
    std::ofstream(tree() / name, std::ios::app | std::ios::binary) << text;
  }

  // Runs tools/build_identity.cmake over the copy, as the build does, with extra as the compiler.
  Hashed hash(const std::string& extra = "GNU 12.2.0 x86_64") const {
    const fs::path output = root_ / "build_identity.cpp";
    fs::remove(output);
    const std::string command = std::string(ZARVO_CMAKE) + " '-DROOT=" + tree().string() +
                                "' '-DOUTPUT=" + output.string() + "' '-DEXTRA=" + extra + "' -P " +
                                ZARVO_SOURCE_DIR + "/tools/build_identity.cmake 2>&1";
    Hashed h;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        h.out.append(buffer, got);
      const int status = pclose(pipe);
      h.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in(output, std::ios::binary);
    h.source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return h;
  }

 private:
  fs::path root_;
};

TEST(BuildIdentity, FollowsTheFilesThatShapeAWarmStateAndNoOthers) {
  const Hashed before = SourceCopy().hash();
  ASSERT_EQ(before.status, 0) << before.out;
  ASSERT_NE(before.source.find("std::uint64_t zarvo::build_identity() {\n  return 0x"), std::string::npos)
      << before.source;

  struct Case {
    const char* file;  // edited, or made when absent
    bool changes;
  };
  const Case cases[] = {
      // Messages, options, the archive layer, the word transform: nothing a warm-up runs.
      {"app/options.cpp", false},
      {"app/a_file_yet_to_come.cpp", false},
      {"archive/archive_writer.hpp", false},
      {"deflate/inflate.cpp", false},
      {"app/entry_filter.cpp", false},
      {"coding/block_coder.cpp", false},
      {"app/output.cpp", false},
      {"wrt/forward.cpp", false},
      {"data/temp_VLMX_dict1.dic", false},
      // The engine, its models and primitives, the warm-up, the state file, the training text.
      {"models/order_model.cpp", true},
      {"models/a_model_yet_to_come.hpp", true},
      {"primitives/blender.hpp", true},
      {"coding/bit_coder.cpp", true},
      {"coding/engine.hpp", true},
      {"coding/state_io.cpp", true},
      {"base/memory.hpp", true},
      {"base/byte_stream.cpp", true},
      {"app/warm_up.cpp", true},
      {"app/warm_up.hpp", true},
      {"data/to_train_models.dic", true},
  };
  for (const Case& c : cases) {
    SourceCopy copy;
    copy.append(c.file, "\nconst char* const kEdited = \"  -x  an option of its own\\n\";\n");
    const Hashed after = copy.hash();
    ASSERT_EQ(after.status, 0) << c.file << "\n" << after.out;
    EXPECT_EQ(after.source != before.source, c.changes) << c.file;
  }

  const Hashed other_compiler = SourceCopy().hash("Clang 16.0.6 x86_64");
  ASSERT_EQ(other_compiler.status, 0) << other_compiler.out;
  EXPECT_NE(other_compiler.source, before.source);
}

// Code the identity does not see must not reach the warm-up unnoticed: the build stops and names it.
TEST(BuildIdentity, RefusesAHashedFileThatReachesALeftOutOne) {
  struct Case {
    const char* file;
    const char* line;
    const char* named;
  };
  const Case cases[] = {
      {"models/order_model.cpp", "#include \"archive/layout.hpp\"\n",
       "models/order_model.cpp includes archive/layout.hpp"},
      {"coding/bit_predictor.hpp", "  #  include \"app/options.hpp\"\n",
       "coding/bit_predictor.hpp includes app/options.hpp"},
      {"base/memory.cpp", "#include \"base/memory.hpp\"\n",
       "base/memory.cpp defines what base/memory.hpp declares"},
  };
  for (const Case& c : cases) {
    SourceCopy copy;
    copy.append("archive/layout.hpp", "");
    copy.append("app/options.hpp", "");
    copy.append(c.file, c.line);
    const Hashed h = copy.hash();
    EXPECT_NE(h.status, 0) << c.file;
    EXPECT_NE(h.out.find(c.named), std::string::npos) << h.out;
    EXPECT_TRUE(h.source.empty()) << c.file;
  }

  SourceCopy copy;
  fs::remove(copy.tree() / "coding" / "state_io.cpp");
  const Hashed h = copy.hash();
  EXPECT_NE(h.status, 0);
  EXPECT_NE(h.out.find("coding/state_io.cpp: named by"), std::string::npos) << h.out;
}

}  // namespace
}  // namespace zarvo
