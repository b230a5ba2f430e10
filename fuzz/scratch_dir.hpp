// The working directory of a fuzz target that runs the whole program: a fresh directory under /tmp made
// once, emptied and entered for each input, and left for the one the target started in afterwards, so
// that what an input writes never meets the next input or the caller's files.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class ScratchDir {
 public:
  // pattern: a mkdtemp pattern ending in XXXXXX.
  explicit ScratchDir(std::string pattern) : path_(std::move(pattern)) {
    if (mkdtemp(path_.data()) == nullptr) abort();
    home_ = open(".", O_RDONLY | O_DIRECTORY);
    if (home_ < 0) abort();
  }
  void enter_empty() const {
    if (chdir(path_.c_str()) != 0) abort();
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
  }
  void leave() const {
    if (fchdir(home_) != 0) abort();
  }

 private:
  std::string path_;
  int home_ = -1;
};
