// The whole archiver both ways: the input becomes a few files, packed in blocks of 4 KB on 1 to 4
// workers at level 0, 1 or 4 with fresh models, then extracted into an empty directory; every file must come
// back byte for byte. Input: a control byte (bit 0 the level, bits 1-2 the workers, bit 3 one stream
// instead of blocks, bit 4 level 4 instead, where PNGs take their own path), then files separated by the
// byte 0xFF 0x00.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/program.hpp"
#include "fuzz/scratch_dir.hpp"
#include "zarvo/error.hpp"

namespace {

namespace fs = std::filesystem;

ScratchDir* scratch = nullptr;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "zarvo";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zarvo::cli::run_program(static_cast<int>(argv.size() - 1), argv.data(), {.cold_models = true});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new ScratchDir("/tmp/zarvo-fuzz-round-trip-XXXXXX");
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> files;
  for (std::size_t at = 0;;) {
    const std::size_t end = input.find(std::string("\xff\x00", 2), at);
    files.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos || files.size() == 8) break;
    at = end + 2;
  }
  scratch->enter_empty();
  fs::create_directory("out");
  std::vector<std::string> args = {
      std::string("-") + static_cast<char>(data[0] & 16 ? '4' : '0' + (data[0] & 1)),
      "-j" + std::to_string(1 + ((data[0] >> 1) & 3))};
  if (data[0] & 8) {
    args.push_back("--solid");
  } else {
    args.insert(args.end(), {"-b", "4K"});
  }
  args.push_back("arc");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
    std::ofstream(name, std::ios::binary).write(files[i].data(), static_cast<long>(files[i].size()));
    args.push_back(name);
  }
  try {
    if (run(args) != 0) abort();  // packing readable files must succeed
    if (run({"-C", "out", "arc"}) != 0) abort();
  } catch (const zarvo::Error& e) {
    fprintf(stderr, "%s\n", e.what());
    abort();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (read_all(fs::path("out") / ("f" + std::to_string(i))) != files[i]) abort();
  }
  scratch->leave();
  return 0;
}
