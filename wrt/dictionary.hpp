// Dictionary files and the tables built from them: the six charset pairs, the code bytes of the selected
// pair, and the numbered words with their three-probe hash index.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
void skip_line(std::FILE* f);
// Reads a charset line (letters are bytes above 32) into pos/letter starting at count.
void read_charset_line(std::FILE* f, std::uint8_t* pos, std::uint8_t* letter, int& count);
}  // namespace dictionary_lines

}  // namespace zarvo
