// The inverse word transform over a transformed stream: the first two bytes give the listed size, the
// rest is the stream, fed through a level-0 coder as an archive entry would be.
#include <stdio.h>

#include <cstdint>

#include "app/dictionary_files.hpp"
#include "app/word_filter.hpp"
#include "base/errors.hpp"
#include "base/platform.hpp"
#include "coding/bit_coder.hpp"
#include "coding/entry_stream.hpp"
#include "wrt/word_transform.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return freopen("/dev/null", "w", stdout) == nullptr;  // dictionary reports
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static zarvo::Engine engine;
  engine.core.state.level = 0;  // the coder passes bytes through; the models are not used
  static const zarvo::DictionaryDirectory dictionaries(zarvo::program_directory() + "./");
  static const zarvo::WordDictionaries words(dictionaries);
  const int listed = data[0] << 8 | data[1];
  zarvo::MemorySource stream(data + 2, size - 2);
  try {
    zarvo::BitCoder coder(engine, stream, "stream");
    zarvo::DecodingSource entries(coder);
    auto filter = zarvo::make_word_filter(&entries, words);
    filter->listed_size = listed;
    for (int i = 0; i < listed; ++i) filter->decode();
    filter->rebuild_failed();
  } catch (const zarvo::FatalError&) {
  }
  return 0;
}
