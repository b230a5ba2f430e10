// The word-replacing transform: dictionaries found next to the program, the forward transform that
// rewrites text into word codes, and the inverse that restores it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "coding/file_filter.hpp"
#include "wrt/dictionary.hpp"

namespace zarvo {

class WordFilter;

// The names of the dictionary files, looked for in the data directories.
constexpr char kDictionaryPattern[] = "temp_VLMX_dict*.dic";

// The reader of one transformed stream; serves the filter named by current_word_filter.
struct InverseReader {
  int inverse_state = 0;  // 0 not started, 1 reading the body, 2 finished
  int current = -1;       // the next unread body byte, -1 when the body is used up
  std::int64_t body_length = 0;
  std::int64_t body_taken = 0;
  bool capitalise = false;
  bool all_caps_on = false;
  std::array<std::uint8_t, 1024> word{};
  std::array<std::uint8_t, 1024> out{};
  int out_fill = 0;
  int out_read = 0;

  bool has_output() const { return out_read < out_fill; }
  void clear_output() { out_fill = out_read = 0; }
  void append(int c) {
    if (out_fill < static_cast<int>(out.size())) out[out_fill++] = static_cast<std::uint8_t>(c);
  }
};

class WordTransform {
 public:
  WordTransform();
  ~WordTransform();
  WordTransform(const WordTransform&) = delete;
  WordTransform& operator=(const WordTransform&) = delete;

  bool dictionary_index_empty() const;
  void discover_dictionaries(const std::string& pattern, const std::string& directory);
  // The per-file selection made when a text file is classified.
  void select_for_text_file();

  int primary_index = 0;
  int secondary_index = 0;
  int primary_suffix_length = 0;
  int secondary_suffix_length = 0;
  bool stream_corrupted = false;

  // --- Dictionaries (loaded afresh for every text file in each direction) ---
  // A path that is empty stands for none.
  bool load_dictionaries(const std::string& primary, const std::string& secondary, bool choose);
  void build_code_tables();
  void release_word_table();
  int find_word(const std::uint8_t* bytes, int length) const;  // word number, 0 for none

  CharsetTable charset;
  CodeTable codes;
  WordTable table;
  int format_variant = 3;

  // Discovery: names as recorded (lower-cased) and the paths they were opened by.
  std::vector<std::string> dictionary_names;
  std::vector<std::string> dictionary_paths;
  std::set<std::string> dictionary_index;
  // Where discovery and the inverse look for dictionaries: the first data directory that holds one.
  std::string program_dir;

  // --- Forward transform: the text from input into a transformed stream in output ---
  void encode_stream(std::FILE* input, std::FILE* output);

  // --- Inverse transform ---
  WordFilter* current_word_filter = nullptr;
  InverseReader reader;
  // Reads the header, loads the named dictionaries and readies the body; false when it cannot.
  bool inverse_start(std::FILE* stream);
  void inverse_step();
  // One stream byte after the header, through current_word_filter.
  int source_byte();

 private:
  void load_words(std::FILE* f);
  // Path of the entry of program_dir whose name equals name ignoring letter case (the first in name
  // order that opens), or of name itself; false, with the report given, for a name no entry can have.
  bool find_named_dictionary(const std::string& name, std::string& path) const;
  int next_body_byte();
  void mark_corrupted();
  int literal(int b);
};

// Creates the word filter for one entry, returns the inverse transform to its not-started state and makes
// the new filter the current one.
std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform& transform);

}  // namespace zarvo
