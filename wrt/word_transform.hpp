// The word-replacing transform, split by who shares what. WordDictionaries holds what every transform of
// a run reads: the provider, the catalog of dictionaries found, and the loaded dictionaries. A
// TransformState holds what one stream's transform leaves for the next. The forward transform
// (forward.hpp) rewrites text into word codes, the inverse (inverse.hpp) restores it, and the round-trip
// check (round_trip.hpp) decides whether a text is stored in its transformed form; all of them work on
// byte sources and sinks.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "wrt/dictionary.hpp"

namespace zarvo {

// The names of the dictionary files.
constexpr char kDictionaryPattern[] = "temp_VLMX_dict*.dic";

// The dictionaries of one forward transform, chosen when its file is classified: indexes into the
// catalog (-1 for none) and how many characters of each recorded name the stream carries.
struct DictionarySelection {
  int primary_index = 0;
  int secondary_index = 0;
  int primary_suffix_length = 0;
  int secondary_suffix_length = 0;

  // Every text file's: the first dictionary found, named in the stream by one character.
  static DictionarySelection for_text_file() { return {0, -1, 1, 0}; }
};

// What one stream's transform leaves for the next. A packing run passes one state from each text
// entry's forward transform and check to the next entry's, in list order, because the archive depends
// on it; an unpacking run gives each entry's inverse a fresh one, so that any entry decodes alone (the
// check stored every entry whose stream it found corrupted as it is, so an intact archive never needs
// what an earlier entry left).
struct TransformState {
  // From the header of the last stream read; the forward transform writes it into the next.
  int format_variant = 3;
  // A stream read was corrupted: later forward transforms stop at once, later inverses after their
  // first token.
  bool corrupted = false;
  // The charset tables as the last dictionary load left them: discovery lower-cases the names it records
  // by them.
  CharsetTable charset;
};

// The dictionaries a run shares. load (and provider) may be called from any number of threads at once,
// given a provider that takes concurrent calls as DictionaryDirectory does; a dictionary it returns is
// never changed. discover changes the catalog: it and the catalog's readers (index_empty, catalog, the
// forward transform) stay on the one thread that classifies files and transforms them forward.
class WordDictionaries {
 public:
  // For load: the forward transform chooses the charset pair from the primary.
  static constexpr int kChooseCharset = -1;

  explicit WordDictionaries(const DictionaryProvider& provider) : provider_(provider) {}
  WordDictionaries(const WordDictionaries&) = delete;
  WordDictionaries& operator=(const WordDictionaries&) = delete;

  const DictionaryProvider& provider() const { return provider_; }

  bool index_empty() const { return catalog_.index.empty(); }
  // Fills the catalog afresh, lower-casing the recorded names by charset (which it changes, as
  // DictionaryCatalog::discover says).
  void discover(const std::string& pattern, CharsetTable& charset) {
    catalog_.discover(provider_, pattern, charset);
  }
  const DictionaryCatalog& catalog() const { return catalog_; }

  // The dictionary of the primary and secondary entries (empty for none) read with charset pair
  // charset (kChooseCharset: chosen, and its letters cleared for pair 5, as the forward transform needs),
  // loaded on its first use and kept; none when it fails to load, which is reported and retried at
  // every use. left, when given, receives the charset tables the load leaves, a failed one's included.
  std::shared_ptr<const WordDictionary> load(const std::string& primary, const std::string& secondary,
                                             int charset, CharsetTable* left = nullptr) const;

 private:
  struct Key {
    std::string primary;
    std::string secondary;
    int charset;
    auto operator<=>(const Key&) const = default;
  };

  const DictionaryProvider& provider_;
  DictionaryCatalog catalog_;
  mutable std::mutex mutex_;
  mutable std::map<Key, std::shared_ptr<const WordDictionary>> loaded_;
};

// What classifying a text file does for the transform: discovery while no dictionary found has given a
// word, then the file's selection.
inline DictionarySelection select_for_text_file(WordDictionaries& dictionaries, TransformState& state) {
  if (dictionaries.index_empty()) dictionaries.discover(kDictionaryPattern, state.charset);
  return DictionarySelection::for_text_file();
}

}  // namespace zarvo
