// Makes the state file a run of PROGRAM at LEVEL starts from when its training text is TRAINING:
//   build_warm_state PROGRAM TRAINING LEVEL OUTPUT
// It runs the same warm-up in this process, with the same library, and keys the file to PROGRAM's bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/warm_up.hpp"
#include "base/errors.hpp"

namespace {

int fail(const std::string& what) {
  zarvo::report("build_warm_state: " + what);
  return zarvo::kFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo;
  if (argc != 5) return fail("usage: build_warm_state PROGRAM TRAINING LEVEL OUTPUT");
  const int level = std::atoi(argv[3]);
  if (level < 1 || level > 9) return fail("LEVEL must be 1 to 9");

  WarmStateKey key;
  key.level = level;
  if (!hash_file(argv[1], key.program)) return fail(std::string(argv[1]) + ": " + std::strerror(errno));
  std::FILE* training = std::fopen(argv[2], "rb");
  TrainingText text;
  if (training == nullptr || !read_training_text(training, text))
    return fail(std::string(argv[2]) + ": " + std::strerror(errno));
  std::fclose(training);
  key.training = training_hash(text);

  try {
    Engine engine;
    engine.core.state.level = level;
    engine.core.history.resize(engine.core.tally, level);
    std::FILE* scratch_file = std::tmpfile();
    if (scratch_file == nullptr) return fail(std::string("scratch file: ") + std::strerror(errno));
    code_training_text(engine, text, scratch_file);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::ftell(scratch_file)));
    std::rewind(scratch_file);
    if (std::fread(scratch.data(), 1, scratch.size(), scratch_file) != scratch.size())
      return fail("scratch file cannot be read back");
    std::fclose(scratch_file);

    // Written aside and renamed, so a run never sees half a file.
    const std::string output = argv[4];
    const std::string partial = output + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) return fail(partial + ": " + std::strerror(errno));
    const bool written = save_warm_state(engine, key, scratch, out);
    if (std::fclose(out) != 0 || !written) {
      std::remove(partial.c_str());
      return fail(partial + ": write failed");
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) return fail(output + ": " + std::strerror(errno));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
