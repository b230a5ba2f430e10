/*
 * Folds the byte just finished into running text state and derives from it the 45 contexts under
 * which the slot table predicts the next byte. At a byte boundary start_byte runs lexical_step,
 * registers the values in array order and publishes three text fields through core_.cross, where
 * the masked context model reads them. The order model must have advanced echo_history first.
 * After that, update only adds the table's inputs for each bit.
 */
#include "models/lexical_model.hpp"

#include <algorithm>

namespace zarvo {
namespace {

inline bool is_sentence_end(int c) {
  return c == 46 || c == 79 || c == 82;
}

}  // namespace

void lexical_step(TextState& t, const ModelState& s, const HistoryBuffer& history, std::uint32_t echo_history,
                  std::uint32_t (&cx)[kLexicalContexts]) {
  using u32 = std::uint32_t;
  const int c = s.byte1;
  const u32 uc = static_cast<u32>(c);

  // Bit 31 stands for the byte about to leave the 32-byte window. Taking it off before the shift
  // keeps each count equal to the set bits of its mask.
  t.space_count -= static_cast<int>(t.space_mask >> 31);
  t.letter_count -= static_cast<int>(t.letter_mask >> 31);
  t.space_mask <<= 1;
  t.letter_mask <<= 1;

  bool sentence_ended = false;
  if (is_word_letter(c, s.byte2)) {
    t.letter_mask |= 1;
    t.letter_count += 1;
    // 2104 is a multiple of 8, so each further letter moves the older ones at least three bits up
    // and finally out of the 32 bits: only the last 11 letters count.
    t.word_hash = t.word_hash * 2104 + uc;
  } else {
    if (c == 32 || c == 10) {
      t.space_mask |= 1;
      t.space_count += 1;
      if (c == 10) {
        t.prev_newline_pos = t.newline_pos;
        t.newline_pos = static_cast<int>(s.position - 1);
      }
    }
    // Only the first non-letter after a word shifts the history, so two spaces act like one. The
    // oldest slot is filled first, or one word would spread into all four.
    if (t.word_hash != 0) {
      t.past_word4 = t.past_word3 * 43;
      t.past_word3 = t.past_word2 * 47;
      t.past_word2 = t.past_word1 * 53;
      t.past_word1 = t.word_hash * 83;
      t.word_hash = 0;
      if (is_sentence_end(c)) {
        t.sentence_words = 0;
        sentence_ended = true;
      } else {
        t.sentence_words = std::min(t.sentence_words + 1, 63);
      }
    }
  }

  // Word contexts see the ordinary shift only; the pseudo-word of a sentence end comes after them.
  const u32 w = t.word_hash;
  const u32 w1 = t.past_word1, w2 = t.past_word2, w3 = t.past_word3, w4 = t.past_word4;
  const u32 base = uc + 271 * w;
  cx[0] = w;
  cx[1] = base + w1;
  cx[2] = 91 * w + 89 * w1;
  cx[3] = base + 79 * w1 + 71 * w2;
  cx[4] = base + w2;
  cx[5] = base + w3;
  cx[6] = base + w4;
  cx[7] = base + 73 * w1 + 61 * w3;
  cx[8] = base + 67 * w2 + 59 * w3;

  // The 46 counts as a word of its own: from the next byte on, the finished word sits in
  // past_word2 and the new sentence's first word has 46 before it.
  if (sentence_ended) {
    t.past_word4 = t.past_word3 * 31;
    t.past_word3 = t.past_word2 * 37;
    t.past_word2 = t.past_word1 * 41;
    t.past_word1 = 46;
  }

  // Newlines at 10 and 20 with position 24 give column 4 and the byte at 14, which stands above
  // the byte to come. The cap holds longer lines at column 31.
  t.column = std::min(static_cast<int>(s.position - static_cast<u32>(t.newline_pos)), 31);
  t.byte_above = history.at(static_cast<u32>(t.prev_newline_pos) + static_cast<u32>(t.column));

  const u32 b2 = static_cast<u32>(s.byte2), b3 = static_cast<u32>(s.byte3), b4 = static_cast<u32>(s.byte4);
  const u32 b5 = static_cast<u32>(s.byte5), b6 = static_cast<u32>(s.byte6), b8 = static_cast<u32>(s.byte8);
  const u32 col = static_cast<u32>(t.column);
  const u32 lc = static_cast<u32>(t.letter_count), sc = static_cast<u32>(t.space_count);
  const u32 sm = t.space_mask;
  const u32 ch = s.class_history;
  const u32 l = s.last4;
  cx[9] = b3 | b4 << 8;
  cx[10] = uc | b3 << 8 | b5 << 16;
  cx[11] = (ch & 3) == 1 ? 8 * static_cast<u32>(t.sentence_words) : 0;
  cx[12] = b2 | b4 << 8 | b6 << 16;
  cx[13] = static_cast<u32>(t.byte_above) | uc << 8 | col << 16;
  cx[14] = col << 8 | uc;
  cx[15] = c == 32 ? col : 0;
  cx[16] = sm & 0x7FFF;
  cx[17] = sm & 0xFF;
  cx[18] = sc / 2 + 64 * uc;
  cx[19] = lc / 2 + 32 * uc;
  // Both counts are at most 32, so 64 * lc + sc stays below 8192 and the three parts never
  // overlap.
  cx[20] = 8192 * uc + 64 * lc + sc;
  cx[21] = 64 * lc + sc;
  cx[22] = ((ch >> 2) << 8) + uc;
  cx[23] = (((ch >> 2) & 0xFFFF) << 8) + uc;
  cx[24] = (((ch >> 2) & 0xFF) << 8) + uc;
  cx[25] = (((ch >> 4) & 0xFFFF) << 16) | (l & 0xFFFF);
  cx[26] = (((ch >> 4) & 0xFF) << 16) | (l & 0xFFFF);
  cx[27] = (((ch >> 6) & 0xFF) << 24) | (l & 0xFFFFFF);

  // Filed under the true previous byte and pair: byte2 may stand for 46 after a marked byte.
  u32& followers = t.follow_byte[(l >> 8) & 255];
  followers = (followers << 8) | uc;
  std::uint16_t& pair_followers = t.follow_pair[(l >> 8) & 65535];
  pair_followers = static_cast<std::uint16_t>(((pair_followers & 255u) << 8) | uc);

  // Read after the store, so a doubled byte already finds itself as its latest follower. After
  // "the th" the low 16 bits of f hold e, then h.
  const u32 f = (t.follow_byte[uc] << 8) | uc;
  const u32 g = t.follow_pair[l & 65535];
  const u32 e = echo_history;
  cx[28] = f & 0xFFFF;
  cx[29] = f & 0xFFFFFF;
  cx[30] = f;
  cx[31] = ((g & 0xFF) << 16) | (l & 0xFFFF);
  cx[32] = (g << 16) | (l & 0xFFFF);
  cx[33] = e & 0xFF00FF;
  cx[34] = e & 0xFF0000FF;
  cx[35] = e & 0xFFFF00;
  cx[36] = l & 0xFF00FF00;
  cx[37] = 0x20000 + b5 * 256 + uc;
  cx[38] = 0x40000 + b6 * 256 + uc;
  cx[39] = l & 0xFF00FFFF;
  cx[40] = 0x80000 + b8 * 256 + b4;
  cx[41] = l & 0xFFFF;
  cx[42] = ch & 0xF;
  cx[43] = s.nibble_history;
  cx[44] = ((ch & 0x3F) + 0x1400) << 7;
}

LexicalModel::LexicalModel(Core& core)
    : core_(core), table_(core, std::uint64_t{1} << (22 + core.state.level), kLexicalContexts) {}

void LexicalModel::start_byte() {
  std::uint32_t contexts[kLexicalContexts];
  lexical_step(text_, core_.state, core_.history, core_.cross.echo_history, contexts);
  for (const std::uint32_t h : contexts) table_.set_context(h);
  core_.cross.letter_mask = text_.letter_mask;
  core_.cross.column = text_.column;
  core_.cross.sentence_words = text_.sentence_words;
}

void LexicalModel::update(LogisticBlender& blender) {
  table_.contribute(blender);
}

}  // namespace zarvo
