// The installed tree: the program alone in bin/, its data in share/zarvo/, the man page, libzarvo with
// its headers, zarvo.pc and CMake package; the program found from any working directory after strip, the
// example built against the library with pkg-config, and all of it gone again after uninstall.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/cli_support.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::testing {
namespace {

// An instrumented library needs its sanitizer's runtime in the programs built on it.
#if ZARVO_ADDRESS_SANITIZER
constexpr char kUserFlags[] = "-fsanitize=address,undefined";
#else
constexpr char kUserFlags[] = "";
#endif

// Hands the command to /bin/sh as one -c argument, so redirections and leading assignments such as
// DESTDIR=... work. Callers put paths in single quotes, so a path must not contain one itself.
RunResult shell(const std::string& command, const fs::path& directory) {
  return run_program({"-c", command}, RunOptions().in(directory).using_binary("/bin/sh"));
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Lexically: fs::relative would name a symbolic link by what it points to.
    if (!e.is_directory()) files.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Install, IntoADestdirRunsStrippedFromAnywhereAndUninstallsClean) {
  Sandbox s;
  const fs::path build = fs::path(ZARVO_BINARY).parent_path();
  const fs::path stage = s / "stage";
  // Installing from the built tree rebuilds nothing.
  RunResult r = shell(
      "DESTDIR='" + stage.string() + "' cmake --install '" + build.string() + "' --prefix /usr >/dev/null",
      s.root());
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> files = files_under(stage);
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.starts_with("usr/bin/"); }),
            1);
  for (const char* expected :
       {"usr/bin/zarvo", "usr/share/man/man1/zarvo.1", "usr/share/zarvo/temp_VLMX_dict1.dic",
        "usr/share/zarvo/to_train_models.dic", "usr/lib/libzarvo.a", "usr/lib/libzarvo.so",
        "usr/lib/libzarvo.so.0", "usr/include/zarvo/zarvo.hpp", "usr/include/zarvo/archive.hpp",
        "usr/include/zarvo/version.hpp", "usr/lib/pkgconfig/zarvo.pc",
        "usr/lib/cmake/zarvo/zarvoConfig.cmake", "usr/lib/cmake/zarvo/zarvoConfigVersion.cmake"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
  }

  const std::string program = (stage / "usr/bin/zarvo").string();
  ASSERT_EQ(shell("strip '" + program + "'", s.root()).status, 0);
  // A working directory with no data files: everything comes from share/zarvo beside bin/.
  const fs::path work = s / "work";
  const std::string text = "The words of a text that the dictionary knows, and the other words.\n";
  write_file(work / "words.txt", text);
  fs::remove(s / "to_train_models.dic");
  r = run_program({"-1", "arc", "words.txt"}, RunOptions().in(work).using_binary(program));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(text)"), std::string::npos) << r.out;
  r = run_program({"-t", "arc"}, RunOptions().in(work).using_binary(program));
  EXPECT_EQ(r.status, 0) << r.err;
  fs::remove(work / "words.txt");
  r = run_program({"arc"}, RunOptions().in(work).using_binary(program));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "words.txt"), text);

  // The shared library exports the public API and nothing of its insides.
  r = shell("nm -D --defined-only -C '" + (stage / "usr/lib/libzarvo.so").string() + "'", s.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("zarvo::Archive::open("), std::string::npos);
  for (const char* inside : {"zarvo::Packer", "zarvo::Run::", "zarvo::FatalError"})
    EXPECT_EQ(r.out.find(inside), std::string::npos) << inside;
  std::istringstream symbols(r.out);
  for (std::string address, kind, name;
       symbols >> address >> kind && std::getline(symbols >> std::ws, name);) {
    EXPECT_TRUE(name.starts_with("zarvo::") || name.starts_with("typeinfo for zarvo::") ||
                name.starts_with("typeinfo name for zarvo::") || name.starts_with("vtable for zarvo::"))
        << name;
  }

  // The example, compiled as a user would with the flags pkg-config gives for the staged prefix, packs a
  // small tree and extracts it elsewhere through the shared library.
  const std::string pkg = "PKG_CONFIG_PATH='" + (stage / "usr/lib/pkgconfig").string() +
                          "' pkg-config --define-variable=prefix='" + (stage / "usr").string() + "'";
  r = shell(std::string("c++ ") + kUserFlags +
                " -o example '" ZARVO_SOURCE_DIR "/examples/pack_and_extract.cpp' $(" + pkg +
                " --cflags --libs zarvo)",
            work);
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(work / "tree/notes.txt", text);
  write_file(work / "tree/sub/data.bin", std::string("\x00\x01\xfe\xff", 4));
  write_file(work / "tree/sub/empty", "");
  fs::create_directory(work / "out");
  r = shell("LD_LIBRARY_PATH='" + (stage / "usr/lib").string() + "' ./example tree tree.zv out '" +
                (stage / "usr/share/zarvo").string() + "'",
            work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tree/notes.txt: 68 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("68\ttree/notes.txt: extracted"), std::string::npos) << r.out;
  for (const char* name : {"tree/notes.txt", "tree/sub/data.bin", "tree/sub/empty"})
    EXPECT_EQ(read_file(work / "out" / name), read_file(work / name)) << name;

  // The same through the CMake package, linked to the static library.
  write_file(s / "user/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.22)\nproject(user CXX)\nfind_package(zarvo 0.1 REQUIRED)\n"
             "add_executable(example " ZARVO_SOURCE_DIR
             "/examples/pack_and_extract.cpp)\n"
             "target_link_libraries(example PRIVATE zarvo::zarvo_static)\n");
  r = shell(std::string("'") + ZARVO_CMAKE + "' -S user -B user/build -DCMAKE_PREFIX_PATH='" +
                (stage / "usr").string() + "' -DCMAKE_CXX_FLAGS='" + kUserFlags + "' >/dev/null && '" +
                ZARVO_CMAKE + "' --build user/build >/dev/null",
            s.root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::create_directory(work / "out2");
  r = shell("'" + (s / "user/build/example").string() + "' tree again.zv out2 '" +
                (stage / "usr/share/zarvo").string() + "'",
            work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "out2/tree/sub/data.bin"), read_file(work / "tree/sub/data.bin"));

  r = shell("make -s -C '" ZARVO_SOURCE_DIR "' uninstall BUILD='" + build.string() + "' DESTDIR='" +
                stage.string() + "' PREFIX=/usr",
            s.root());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stage)) << "left behind: " << files_under(stage).size() << " files";
}

}  // namespace
}  // namespace zarvo::testing
