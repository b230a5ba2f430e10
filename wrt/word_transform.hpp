// The word-replacing transform: dictionaries found next to the program, the forward transform that
// rewrites text into word codes, and the inverse that restores it.
#pragma once

#include <memory>
#include <string>

#include "app/file_filter.hpp"
#include "app/platform.hpp"

namespace zarvo {

class WordTransform {
 public:
  WordTransform();
  ~WordTransform();

  bool dictionary_index_empty() const;
  void discover_dictionaries(const std::string& pattern, const std::string& directory);
  // The per-file selection made when a text file is classified.
  void select_for_text_file();

  int primary_index = 0;
  int secondary_index = 0;
  int primary_suffix_length = 0;
  int secondary_suffix_length = 0;
  bool stream_corrupted = false;
};

// Creates the word filter for one entry, returns the inverse transform to its not-started state and makes
// the new filter the current one.
std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform& transform);

}  // namespace zarvo
