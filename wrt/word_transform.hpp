// The word-replacing transform: what it keeps from one text to the next within a run, in both
// directions. The forward transform (forward.hpp) rewrites text into word codes, the inverse
// (inverse.hpp) restores it, and the round-trip check (round_trip.hpp) decides whether a text is stored
// in its transformed form; all of them work on byte sources and sinks.
#pragma once

#include <string>

#include "wrt/dictionary.hpp"

namespace zarvo {

// The names of the dictionary files.
constexpr char kDictionaryPattern[] = "temp_VLMX_dict*.dic";

struct WordTransform {
  explicit WordTransform(const DictionaryProvider& dictionaries) : dictionaries(dictionaries) {}
  WordTransform(const WordTransform&) = delete;
  WordTransform& operator=(const WordTransform&) = delete;

  bool dictionary_index_empty() const { return catalog.index.empty(); }
  void discover_dictionaries(const std::string& pattern) {
    catalog.discover(dictionaries, pattern, dictionary.charset);
  }
  // The per-file selection made when a text file is classified: the first dictionary found, named in
  // the stream by one character.
  void select_for_text_file() {
    primary_index = 0;
    primary_suffix_length = 1;
    secondary_index = -1;
    secondary_suffix_length = 0;
  }

  const DictionaryProvider& dictionaries;
  DictionaryCatalog catalog;
  WordDictionary dictionary;

  int primary_index = 0;
  int secondary_index = 0;
  int primary_suffix_length = 0;
  int secondary_suffix_length = 0;
  // From the header of the last stream read; the forward transform writes it into the next.
  int format_variant = 3;
  // A stream read in this run was corrupted: later transforms of the run stop early.
  bool stream_corrupted = false;
};

}  // namespace zarvo
