// Word and text contexts: word hashes, sentence and line structure, letter and space counts, followers.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/blender.hpp"
#include "primitives/context_slot_table.hpp"
#include "primitives/model_state.hpp"

namespace zarvo {

inline constexpr int kLexicalContexts = 45;

// Text state of the lexical model; carries on across files, never reset.
struct TextState {
  std::uint32_t letter_mask = 0;  // bit k: the byte k + 1 back was a letter
  int letter_count = 0;
  std::uint32_t space_mask = 0;  // bit k: the byte k + 1 back was 32 or 10
  int space_count = 0;
  std::uint32_t word_hash = 0;  // 0 when the last byte was not a letter
  std::uint32_t past_word1 = 0, past_word2 = 0, past_word3 = 0, past_word4 = 0;
  int sentence_words = 0;  // 0..63
  int newline_pos = -2;
  int prev_newline_pos = -3;
  int column = 0;
  int byte_above = 0;
  // Per byte x: the last four bytes that followed an x. Per pair: the last two bytes that followed it.
  std::vector<std::uint32_t> follow_byte = std::vector<std::uint32_t>(256);
  std::vector<std::uint16_t> follow_pair = std::vector<std::uint16_t>(65536);

  template <typename V>
  void visit_state(V& v) {
    v(letter_mask);
    v(letter_count);
    v(space_mask);
    v(space_count);
    v(word_hash);
    v(past_word1);
    v(past_word2);
    v(past_word3);
    v(past_word4);
    v(sentence_words);
    v(newline_pos);
    v(prev_newline_pos);
    v(column);
    v(byte_above);
    v(follow_byte);
    v(follow_pair);
  }
};

// Bytes that count as word letters: a..z, 6, 8, and dictionary codes (128 and up) unless escaped by a 12.
inline bool is_word_letter(int c, int previous) {
  return (c >= 97 && c <= 122) || c == 8 || c == 6 || (c >= 128 && previous != 12);
}

// Folds the byte just completed (state.byte1) into the text state and writes the 45 context values in the
// order they are registered. echo_history is the order model's, already updated for this byte.
void lexical_step(TextState& text, const ModelState& state, const HistoryBuffer& history,
                  std::uint32_t echo_history, std::uint32_t (&contexts)[kLexicalContexts]);

class LexicalModel {
 public:
  explicit LexicalModel(Core& core);
  // At a byte boundary, before any update of the byte: sets the contexts, so their buckets load meanwhile.
  void start_byte();
  void update(LogisticBlender& blender);  // 45 contexts x 6 inputs

  const TextState& text() const { return text_; }

  template <typename V>
  void visit_state(V& v) {
    v(table_);
    v(text_);
  }

 private:
  Core& core_;
  ContextSlotTable table_;
  TextState text_;
};

}  // namespace zarvo
