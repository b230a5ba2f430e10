// The dictionaries as the files of one directory (the program's own), whose names the format treats
// without regard to letter case on a file system that does not.
#pragma once

#include <string>
#include <vector>

#include "app/output.hpp"
#include "wrt/dictionary.hpp"

namespace zarvo {

// Names of the directory's entries that are not directories, sorted by name (bytewise).
std::vector<std::string> list_directory_sorted(const std::string& directory);

// The first data directory that holds a dictionary; the program's own directory when none does.
std::string dictionary_directory(const std::string& first = {});

class DictionaryDirectory final : public DictionaryProvider {
 public:
  // directory ends in "/"; empty stands for the current directory.
  explicit DictionaryDirectory(std::string directory) : directory_(std::move(directory)) {}

  std::vector<std::string> entries() const override { return list_directory_sorted(directory_); }
  bool opens(const std::string& entry) const override;
  // A read error ends the bytes early, as the end of the file does.
  bool read(const std::string& entry, std::vector<std::uint8_t>& bytes) const override;
  std::string where(const std::string& entry) const override { return directory_ + entry; }
  // To the run's voice once one is set; standard output before.
  void say(const std::string& text) const override;
  Output* output = nullptr;

 private:
  std::string directory_;
};

}  // namespace zarvo
