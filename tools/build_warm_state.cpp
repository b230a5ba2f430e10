// Makes the state file a run at LEVEL starts from when its training text is TRAINING:
//   build_warm_state TRAINING LEVEL OUTPUT
// It runs the same warm-up in this process, with the same library, so the file carries the same build
// identity as the program.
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
  std::fprintf(stderr, "build_warm_state: %s\n", what.c_str());
  return zarvo::kFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo;
  if (argc != 4) return fail("usage: build_warm_state TRAINING LEVEL OUTPUT");
  const int level = std::atoi(argv[2]);
  if (level < 1 || level > 9) return fail("LEVEL must be 1 to 9");

  std::FILE* training = std::fopen(argv[1], "rb");
  TrainingText text;
  if (training == nullptr || !read_training_text(training, text))
    return fail(std::string(argv[1]) + ": " + std::strerror(errno));
  std::fclose(training);

  try {
    Engine engine(level);
    NullSink dropped;
    code_training_text(engine, text, dropped);
    std::string problem;
    if (!save_warm_state(engine, warm_state_key(level, text), argv[3], problem)) return fail(problem);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
