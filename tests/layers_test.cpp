// tools/check_layers keeps every include pointing down the layers: a source that includes a layer its
// own does not stand on must fail the check, with the place named.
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

struct Checked {
  // The -1 stays when popen fails or the shell does not exit normally, so it matches neither 0 nor
  // 1, the statuses the cases expect.
  int status = -1;
  std::string out;
};

Checked check_layers(const fs::path& root) {
  // Joining stderr to stdout lets one pipe carry whatever the script prints. The root goes into
  // the shell command unquoted, so its path must hold no spaces or shell characters.
  const std::string command =
      std::string(ZARVO_PYTHON) + " " + ZARVO_SOURCE_DIR + "/tools/check_layers " + root.string() + " 2>&1";
  Checked c;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // Appends by count because the buffer has no terminating zero. A count of 0 ends the loop, and
    // draining the pipe before pclose keeps the script from being cut off while it writes.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) c.out.append(buffer, got);
    // pclose waits for the child and returns a wait status, not the exit code, hence the macros
    // below.
    const int status = pclose(pipe);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return c;
}

// A scratch source tree that lives as long as the object: a unique directory made on construction
// and deleted with its contents on destruction.
struct Tree {
  Tree() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zarvo_layers_XXXXXX";
    root = mkdtemp(pattern);
  }
  ~Tree() { fs::remove_all(root); }
  void add(const std::string& name, const std::string& text) const {
    fs::create_directories((root / name).parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the script runs.
    std::ofstream(root / name) << text;
  }
  fs::path root;
};

TEST(LayerCheck, PassesDownwardIncludesAndNamesEveryUpwardOne) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::vector<std::string> named;
  };
  // Folder names stand for the layers. Included files such as base/b.hpp are never created, so a
  // verdict can rest only on the include's text.
  const Case cases[] = {
      {"own layer, lower layers, system headers, tests and tools",
       {{"base/a.hpp", "#include <cstdio>\n#include \"base/b.hpp\"\n"},
        {"coding/c.cpp", "#include \"coding/c.hpp\"\n#include \"models/m.hpp\"\n#include \"base/a.hpp\"\n"},
        {"app/main.cpp", "#include \"wrt/w.hpp\"\n#include \"primitives/p.hpp\"\n"},
        {"tests/t.cpp", "#include \"app/archiver.hpp\"\n"},
        {"tools/x.cpp", "#include \"app/archiver.hpp\"\n"}},
       0,
       {}},
      {"upward and sideways includes in headers and sources",
       {{"base/a.hpp", "#pragma once\n#include \"app/errors.hpp\"\n"},
        {"primitives/p.cpp", "#include \"primitives/p.hpp\"\n  #  include \"coding/model_state.hpp\"\n"},
        {"wrt/w.cpp", "#include \"base/byte_stream.hpp\"\n#include \"coding/bit_coder.hpp\"\n"},
        {"models/m.hpp", "#include \"wrt/dictionary.hpp\"\n"}},
       1,
       {"base/a.hpp:2: base includes app", "primitives/p.cpp:2: primitives includes coding",
        "wrt/w.cpp:2: wrt includes coding", "models/m.hpp:1: models includes wrt"}},
      {"the program, the examples and the public headers on the public headers alone",
       {{"cli/main.cpp",
         "#include <unistd.h>\n#include \"cli/program.hpp\"\n#include \"zarvo/archive.hpp\"\n"},
        {"examples/e.cpp", "#include \"zarvo/zarvo.hpp\"\n"},
        {"include/zarvo/archive.hpp", "#include <string>\n#include \"zarvo/io.hpp\"\n"},
        {"api/library.cpp", "#include \"app/run.hpp\"\n#include \"zarvo/archive.hpp\"\n"}},
       0,
       {}},
      {"the public face reaching inside, and the inside reaching the public headers",
       {{"cli/program.cpp", "#include \"zarvo/archive.hpp\"\n#include \"app/run.hpp\"\n"},
        {"examples/e.cpp", "#include \"base/errors.hpp\"\n"},
        {"include/zarvo/io.hpp", "#include \"base/byte_stream.hpp\"\n"},
        {"app/packer.cpp", "#include \"zarvo/archive.hpp\"\n"},
        {"api/library.cpp", "#include \"cli/program.hpp\"\n"}},
       1,
       {"cli/program.cpp:2: cli includes app/run.hpp", "examples/e.cpp:1: examples includes base/errors.hpp",
        "include/zarvo/io.hpp:1: include/zarvo includes base/byte_stream.hpp",
        "app/packer.cpp:1: app includes the public header", "api/library.cpp:1: api includes cli"}},
  };
  for (const Case& c : cases) {
    // A new tree for each case keeps one case's files out of the next check.
    Tree tree;
    for (const auto& [name, text] : c.files) tree.add(name, text);
    const Checked r = check_layers(tree.root);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    for (const std::string& n : c.named)
      EXPECT_NE(r.out.find(n), std::string::npos) << c.what << "\n" << r.out;
  }
}

}  // namespace
}  // namespace zarvo
