// Dictionaries and the tables built from them: the six charset pairs, the code bytes of the selected
// pair, and the numbered words with their three-probe hash index; and the list of dictionaries found.
// Dictionaries come by name from a DictionaryProvider, so none of this opens a file.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/byte_stream.hpp"

namespace zarvo {

inline constexpr int kMaxWords = 44880;     // the size of the word-code space
inline constexpr int kMaxWordLength = 255;  // a word's length is kept in one byte
inline constexpr std::uint32_t kHashBits = 21;
inline constexpr std::uint32_t kHashMask = (1u << kHashBits) - 1;
inline constexpr int kCharsetPairs = 6;
// 1 + the most letters a charset line keeps: positions must fit the 256-entry letter tables.
inline constexpr int kMaxCharsetCount = 256;

// Bytes the reader gives a meaning of their own; a text byte of one of these values is escaped.
enum ControlByte : int {
  caps_end = 6,
  all_caps = 7,
  suffix_mark = 8,
  escape = 12,
  crlf = 14,
  capitalize = 64
};

struct CharsetTable {
  using Row = std::array<std::uint8_t, 256>;
  std::array<Row, kCharsetPairs> upper_pos{};
  std::array<Row, kCharsetPairs> lower_pos{};
  std::array<Row, kCharsetPairs> upper_letter{};
  std::array<Row, kCharsetPairs> lower_letter{};
  std::array<int, kCharsetPairs> upper_count{};
  std::array<int, kCharsetPairs> lower_count{};
  int charset_index = 0;

  void clear_letters() {
    upper_pos = {};
    lower_pos = {};
    upper_letter = {};
    lower_letter = {};
  }
  void clear_counts() {
    upper_count = {};
    lower_count = {};
  }
  // Pair-0 case conversion used for word texts and recorded names.
  std::uint8_t to_upper0(std::uint8_t c) const {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
    if (lower_pos[0][c] > 0) return upper_letter[0][lower_pos[0][c]];
    return c;
  }
  std::uint8_t to_lower0(std::uint8_t c) const {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c + 32);
    if (upper_pos[0][c] > 0) return lower_letter[0][upper_pos[0][c]];
    return c;
  }
  // By position from pair 0 into pair s (letters of neither pair-0 line are kept).
  std::uint8_t from_pair0(std::uint8_t c, int s) const {
    if (lower_pos[0][c] > 0) return lower_letter[s][lower_pos[0][c]];
    if (upper_pos[0][c] > 0) return upper_letter[s][upper_pos[0][c]];
    return c;
  }
};

struct CodeTable {
  std::array<std::uint8_t, 256> is_code{};
  std::array<std::uint8_t, 256> must_escape{};
  std::array<std::uint8_t, 256> rank_to_byte{};
  std::array<std::uint8_t, 256> byte_to_rank{};
};

struct WordTable {
  int word_count = 0;
  int max_words = 0;
  bool limit_reached = false;         // a word was accepted as number kMaxWords
  std::vector<std::uint32_t> words;   // word number -> offset of its NUL-terminated text in store
  std::vector<std::uint8_t> lengths;  // word number -> length
  std::vector<std::uint8_t> store;    // the word texts
  std::vector<std::int32_t> index;    // 2^21 slots of word numbers, 0 = empty

  // Number of stored words N: they are numbered 1..N.
  int stored_words() const {
    if (words.empty()) return 0;
    if (limit_reached) return kMaxWords;
    return word_count > 1 ? word_count - 1 : 0;
  }
  const std::uint8_t* text(int n) const { return store.data() + words[n]; }
};

std::uint32_t dictionary_hash(const std::uint8_t* bytes, int length);

// Line readers of the dictionary format. Each consumes the terminating byte, and after a CR one more.
namespace dictionary_lines {
// Skips a line that only a byte below 32 ends (a space belongs to the line).
void skip_line(ByteSource& in);
// Reads a charset line (letters are bytes above 32) into pos/letter starting at count.
void read_charset_line(ByteSource& in, std::uint8_t* pos, std::uint8_t* letter, int& count);
}  // namespace dictionary_lines

// "*" stands for any run of characters; A to Z match a to z.
bool matches_ignoring_case(const std::string& pattern, const std::string& name);
bool equal_ignoring_case(const std::string& a, const std::string& b);

// Where dictionaries come from, by entry name: the files of the program's directory, or memory.
class DictionaryProvider {
 public:
  virtual ~DictionaryProvider() = default;
  // Every entry, sorted by name (bytewise), so that the first dictionary found is the same on every run.
  virtual std::vector<std::string> entries() const = 0;
  virtual bool opens(const std::string& entry) const = 0;
  // The whole of entry; false when it cannot be read.
  virtual bool read(const std::string& entry, std::vector<std::uint8_t>& bytes) const = 0;
  // The entry as reports name it.
  virtual std::string where(const std::string& entry) const = 0;
  // Where the transform's reports go: a line, its end included, for the run to show.
  virtual void say(const std::string& text) const = 0;
};

// The tables of the dictionaries one stream names, as loaded (WordDictionaries keeps them for the run).
struct WordDictionary {
  // Empty entry names stand for none. choose picks the charset pair by the primary's pair 5 (forward);
  // otherwise charset.charset_index says it (inverse). False when a dictionary cannot be read (reported)
  // or its charset lines do not pair up (reported for the secondary).
  bool load(const DictionaryProvider& from, const std::string& primary, const std::string& secondary,
            bool choose);
  void build_code_tables();
  void release_word_table();
  int find_word(const std::uint8_t* bytes, int length) const;  // word number, 0 for none

  CharsetTable charset;
  CodeTable codes;
  WordTable table;

 private:
  // From the words' first line to end.
  void load_words(const std::uint8_t* next, const std::uint8_t* end);
};

// The dictionaries a forward transform may choose from: those whose entry names match a pattern.
struct DictionaryCatalog {
  // Registers the first 250 words of each match (up to 255 matches). The recorded names are lower-cased
  // by charset's pair 0 as it stands; its lower-case lines are overwritten while reading.
  void discover(const DictionaryProvider& from, const std::string& pattern, CharsetTable& charset);

  std::vector<std::string> names;    // lower-cased, as a stream records them
  std::vector<std::string> entries;  // the provider's names
  std::set<std::string> index;
};

// The entry whose name equals name ignoring letter case (the first in name order that opens), or name
// itself; false, with the report given, for a name no entry can have.
bool find_named_dictionary(const DictionaryProvider& from, const std::string& name, std::string& entry);

}  // namespace zarvo
