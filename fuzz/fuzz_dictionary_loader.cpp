// The dictionary loader: the input is a dictionary file, found by discovery and then loaded whole.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "app/dictionary_files.hpp"
#include "wrt/word_transform.hpp"

namespace {
// Set once at start-up and ends in a slash, since file names are appended to it as they stand.
std::string directory;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zarvo-fuzz-dictionary-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  directory = std::string(pattern) + "/";
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();  // dictionary reports
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = directory + "temp_VLMX_dict1.dic";
  // The temporary stream closes at the end of this statement, so the input is written out before
  // discovery looks for it. Opening truncates, so nothing of a longer earlier input remains.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  const zarvo::DictionaryDirectory dictionaries(directory);
  zarvo::WordDictionaries words(dictionaries);
  zarvo::TransformState state;
  words.discover("temp_VLMX_dict*.dic", state.charset);
  // A result that tests false skips the lookup.
  if (const auto d = words.load("temp_VLMX_dict1.dic", "", zarvo::WordDictionaries::kChooseCharset)) {
    const std::uint8_t word[] = {'t', 'h', 'e'};
    d->find_word(word, sizeof word);
  }
  return 0;
}
