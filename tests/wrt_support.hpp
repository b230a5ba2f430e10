// Fixtures for the word-transform tests: crafted dictionaries in a temporary directory, and the forward
// and inverse transforms run over in-memory byte strings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/dictionary_files.hpp"
#include "base/byte_stream.hpp"
#include "wrt/forward.hpp"
#include "wrt/inverse.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo::wrt_test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/zarvo_wrt_XXXXXX";
    path = mkdtemp(pattern);
    path += "/";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;  // with a trailing "/"
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dictionary file loaded on its own, as the forward transform loads its primary.
inline bool load_file(WordDictionary& d, const std::filesystem::path& file) {
  const DictionaryDirectory directory(file.parent_path().string() + "/");
  return d.load(directory, file.filename().string(), "", true);
}

// A dictionary file: number line, six charset pairs (upper line, lower line), one word per line.
struct Dictionary {
  std::vector<std::string> words;
  std::array<std::string, 12> charset_lines{};  // pair r is lines 2r and 2r+1 here
  std::string eol = "\n";
  bool last_word_ended = true;

  std::string text() const {
    std::string s = "45" + eol;
    for (const auto& line : charset_lines) s += line + eol;
    for (std::size_t i = 0; i < words.size(); ++i) {
      s += words[i];
      if (i + 1 < words.size() || last_word_ended) s += eol;
    }
    return s;
  }
};

struct Decoded {
  std::string text;
  std::int32_t consumed = 0;
  bool rebuild_failed = false;
};

// The shared dictionaries in a temporary directory that stands for the program's own, and one state
// carried from each transform to the next, as in a packing run.
class TransformBench {
 public:
  void install(const std::string& name, const std::string& content) { write_file(dir.path + name, content); }
  void install(const std::string& name, const Dictionary& d) { install(name, d.text()); }

  // Loads entries of the directory as the forward transform (choose) or an inverse of pair 0 does.
  bool load(const std::string& primary, const std::string& secondary = "", bool choose = true) {
    loaded =
        dictionaries.load(primary, secondary, choose ? WordDictionaries::kChooseCharset : 0, &state.charset);
    return loaded != nullptr;
  }
  // The dictionary of the last load or inverse.
  const WordDictionary& dictionary() const { return *loaded; }

  // What classifying a text file does.
  void classify() { selection = select_for_text_file(dictionaries, state); }

  std::string forward(const std::string& text) {
    classify();
    MemorySource input(text);
    MemorySink stream;
    forward_transform(dictionaries, selection, state, input, stream);
    return std::string(stream.bytes());
  }

  // Decodes the stream as the check in compress does, until -1 or limit bytes.
  Decoded inverse(const std::string& stream, std::size_t limit = 1 << 20) {
    MemorySource source(stream);
    InverseTransform inverse(dictionaries, state, source);
    Decoded d;
    for (int c; d.text.size() < limit && (c = inverse.get()) != -1;) d.text.push_back(static_cast<char>(c));
    return finish(inverse, d);
  }

  // Decodes exactly listed bytes, as extraction of an entry of that listed size does.
  Decoded inverse_listed(const std::string& stream, std::size_t listed) {
    MemorySource source(stream);
    InverseTransform inverse(dictionaries, state, source);
    Decoded d;
    for (std::size_t i = 0; i < listed; ++i) d.text.push_back(static_cast<char>(inverse.get()));
    return finish(inverse, d);
  }

  TempDir dir;
  DictionaryDirectory files{dir.path + "./"};
  WordDictionaries dictionaries{files};
  TransformState state;
  DictionarySelection selection;
  std::shared_ptr<const WordDictionary> loaded;

 private:
  Decoded& finish(const InverseTransform& inverse, Decoded& d) {
    d.consumed = static_cast<std::int32_t>(inverse.consumed());
    d.rebuild_failed = inverse.rebuild_failed();
    if (inverse.dictionary()) loaded = inverse.dictionary();
    return d;
  }
};

// The stream header this system writes with the primary temp_VLMX_dict<c>.dic (or none).
inline std::string header(int body_length, char primary = 0, int charset = 0) {
  const int h = primary ? 10 : 9;
  const int l = h + body_length + 4;
  std::string s = bytes({l >> 24 & 255, l >> 16 & 255, l >> 8 & 255, l & 255, 75, 32, charset, 0});
  if (primary) {
    s.push_back(1);
    s.push_back(primary);
  } else {
    s.push_back(0);
  }
  return s;
}

inline std::string stream_of(const std::string& body, char primary = '1', int charset = 0) {
  return header(static_cast<int>(body.size()), primary, charset) + body;
}

// Words 1..10; code byte of word n is 127 + n.
inline Dictionary small_dictionary() {
  Dictionary d;
  d.words = {"the", "of", "and", "to", "hello", "national", "standing", "abcdefg", "hijklmn", "abcdefgh"};
  return d;
}

// Distinct six-letter words, none a duplicate of another.
inline std::vector<std::string> generated_words(int count) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::uint64_t x = (static_cast<std::uint64_t>(i) * 7919 + 12345) % 308915776;  // 26^6
    std::string w(6, 'a');
    for (int k = 5; k >= 0; --k, x /= 26) w[k] = static_cast<char>('a' + x % 26);
    words.push_back(w);
  }
  return words;
}

// Pair 0 is Latin-1 e-acute (with x), pair 1 another code page of it; with pair 5, the cp850 forms
// 0x90 and 0x82 (and 0x80 as a lower-case letter), which the dictionary's words are converted into.
inline Dictionary accented_dictionary(bool with_pair5) {
  Dictionary d;
  d.charset_lines[0] = with_pair5 ? "\xC9X" : "\xC9";
  d.charset_lines[1] = with_pair5 ? "\xE9x" : "\xE9";
  d.charset_lines[2] = with_pair5 ? "\xD0Y" : "\xD0";
  d.charset_lines[3] = with_pair5 ? "\xF0y" : "\xF0";
  if (with_pair5) {
    d.charset_lines[10] = "\x90Z";
    d.charset_lines[11] = "\x82\x80";
  }
  d.words = {"caf\xE9", "the"};
  return d;
}

}  // namespace zarvo::wrt_test
