// Forward transform: text into a transformed stream of literal bytes, escapes, capitalisation marks and
// word codes.
#include "wrt/forward.hpp"

#include <cstdint>
#include <string>

#include "wrt/stream_length.hpp"

namespace zarvo {

namespace {

// Turns text into a header and a body of word codes, marks and literal bytes. The scanner gathers
// letters into one pending word, folded to charset pair 0 for the table lookup. Whatever cannot
// join that word flushes it first, so the output keeps the text's order. A flush writes the case
// mark, then a code for the whole word, a code for one end of it with the rest as letters, or
// letters alone. The length field starts as zeros and is filled in last, when the size is known.
inline constexpr int kWordBuffer = 1023;

// Must agree with the ranges in write_word_code, which works on n - 1: word 80 is the last with
// one byte, word 3920 the last with two.
int code_length(int n) {
  return n <= 80 ? 1 : n <= 3920 ? 2 : 3;
}

class Scanner {
 public:
  Scanner(const WordDictionary& d, const TransformState& state, ByteSink& out)
      : state_(state), d_(d), cs_(d.charset), out_(out) {}

  void run(ByteSource& in) {
    const int s = cs_.charset_index;
    int c = in.get();
    while (c != EOF) {
      // Nothing in the scanner sets this flag, so a corruption left by an earlier stream ends the
      // body before its first byte.
      if (state_.corrupted) return;
      if (d_.codes.must_escape[c]) {
        flush();
        put(escape);
        put(c);
      } else if ((c >= 'a' && c <= 'z') || cs_.lower_pos[s][c] > 0) {
        if (s > 0 && cs_.lower_pos[s][c] > 0) c = cs_.lower_letter[0][cs_.lower_pos[s][c]];
        if (length_ == 0) {
          cap_state_ = 0;
          append(c);
        } else if (cap_state_ == 2) {
          flush();
          // In HELLOworld the inverse would go on raising the letters after HELLO, so caps_end has
          // to stop it.
          put(caps_end);
          start(c, 0);
        } else {
          append(c);
        }
      } else if ((c >= 'A' && c <= 'Z') || cs_.upper_pos[s][c] > 0) {
        if (s > 0 && cs_.upper_pos[s][c] > 0) c = cs_.upper_letter[0][cs_.upper_pos[s][c]];
        if (length_ == 0) {
          cap_state_ = 1;
          append(c);
        } else if (cap_state_ == 1 && length_ == 1) {
          cap_state_ = 2;
          append(c);
        } else if (cap_state_ == 1 || cap_state_ == 0) {
          // A mark covers either the first letter or the whole word, so a capital further in
          // starts a new word: camelCase goes out as camel, then capitalize and case.
          flush();
          start(c, 1);
        } else {
          append(c);
        }
      } else {
        flush();
        put(c);
      }
      c = in.get();
    }
    flush();
  }

 private:
  void put(int c) { out_.put(c); }

  void start(int c, int cap_state) {
    word_[0] = static_cast<std::uint8_t>(c);
    length_ = 1;
    cap_state_ = cap_state;
  }

  void append(int c) {
    word_[length_++] = static_cast<std::uint8_t>(c);
    if (length_ == kWordBuffer) flush();  // overlong words go out in pieces of 1023 bytes
  }

  // A partial match has at least 7 letters and a code at most 3 bytes, so 0 means no match.
  int gain(int n) const { return n == 0 ? 0 : d_.table.lengths[n] - code_length(n); }

  // Ranks from 80 up lead a code and ranks below 80 end it. Word 81 gives ranks 80, 0 and word
  // 3921 gives 112, 80, 0. Two-byte codes also use lead ranks 112 to 127, so only the second rank,
  // below 80 or not, tells the two lengths apart.
  void write_word_code(int n) {
    const auto& rank = d_.codes.rank_to_byte;
    const int v = n - 1;
    if (v < 80) {
      put(rank[v]);
    } else if (v < 3920) {
      put(rank[80 + (v - 80) / 80]);
      put(rank[(v - 80) % 80]);
    } else {
      put(rank[112 + (v - 3920) / 2560]);
      put(rank[80 + ((v - 3920) % 2560) / 80]);
      put(rank[(v - 3920) % 80]);
    }
  }

  void write_literal(const std::uint8_t* bytes, int count) {
    const int s = cs_.charset_index;
    for (int i = 0; i < count; ++i) put(s > 0 ? cs_.from_pair0(bytes[i], s) : bytes[i]);
  }

  // Partial matches are proper parts of at least 7 bytes; no stored word is longer than 255.
  int longest_prefix_word() const {
    int found = 0;
    const int last = length_ - 1 < kMaxWordLength ? length_ - 1 : kMaxWordLength;
    // Lengths rise, so the last hit is the longest; a miss at one length says nothing about longer
    // ones.
    for (int m = 7; m <= last; ++m)
      if (const int n = d_.find_word(word_, m)) found = n;
    return found;
  }

  int longest_suffix_word() const {
    const int first = length_ - 1 < kMaxWordLength ? length_ - 1 : kMaxWordLength;
    for (int m = first; m >= 7; --m)
      if (const int n = d_.find_word(word_ + length_ - m, m)) return n;
    return 0;
  }

  void flush() {
    const int length = length_;
    if (length == 0) return;
    int mark = 0;
    if (cap_state_ == 1) {
      word_[0] = cs_.to_lower0(word_[0]);
      mark = capitalize;
    } else if (cap_state_ == 2) {
      for (int i = 0; i < length; ++i) word_[i] = cs_.to_lower0(word_[i]);
      mark = all_caps;
    }
    const int n = d_.find_word(word_, length);
    if (mark != 0) put(mark);
    if (n != 0) {
      write_word_code(n);
    } else {
      const int prefix = longest_prefix_word();
      const int suffix = longest_suffix_word();
      // On equal gain the prefix wins. With two-byte codes, a 7-letter prefix gains 5 and an
      // 8-letter suffix 6, so a 12-letter word goes out as 4 plain letters, suffix_mark and the
      // suffix's code.
      if (gain(prefix) < gain(suffix)) {
        const int head = length - d_.table.lengths[suffix];
        write_literal(word_, head);
        put(suffix_mark);
        write_word_code(suffix);
      } else if (gain(prefix) > 0) {
        write_word_code(prefix);
        const int used = d_.table.lengths[prefix];
        write_literal(word_ + used, length - used);
      } else {
        write_literal(word_, length);
      }
    }
    length_ = 0;
  }

  const TransformState& state_;
  const WordDictionary& d_;
  const CharsetTable& cs_;
  ByteSink& out_;
  std::uint8_t word_[kWordBuffer + 1] = {};
  int length_ = 0;
  int cap_state_ = 0;
};

void put_name_characters(ByteSink& out, int count, const std::string& name, std::size_t from) {
  for (int i = 0; i < count; ++i) {
    const std::size_t k = from + static_cast<std::size_t>(i);
    out.put(k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0);
  }
}

}  // namespace

void forward_transform(const WordDictionaries& dictionaries, const DictionarySelection& selection,
                       TransformState& state, ByteSource& text, ByteSink& stream) {
  const DictionaryCatalog& catalog = dictionaries.catalog();
  const int names = static_cast<int>(catalog.names.size());
  std::string primary, secondary;
  int primary_suffix = selection.primary_suffix_length;
  int secondary_suffix = selection.secondary_suffix_length;
  // An unusable selection also zeroes the suffix length, because the header's count byte must then
  // say that no name follows.
  if (primary_suffix > 0 && selection.primary_index >= 0 && selection.primary_index < names)
    primary = catalog.entries[selection.primary_index];
  else
    primary_suffix = 0;
  if (secondary_suffix > 0 && selection.secondary_index >= 0 && selection.secondary_index < names)
    secondary = catalog.entries[selection.secondary_index];
  else
    secondary_suffix = 0;

  const std::int64_t start = stream.size();
  for (int i = 0; i < 4; ++i) stream.put(0);
  stream.put(72 + state.format_variant);
  stream.put(32);

  const std::shared_ptr<const WordDictionary> d =
      dictionaries.load(primary, secondary, WordDictionaries::kChooseCharset, &state.charset);
  if (!d) return;

  stream.put(d->charset.charset_index);
  stream.put(secondary_suffix);
  // The offsets 17 and 14 skip temp_VLMX_dict_sh and temp_VLMX_dict, which the inverse puts back
  // in front of the recorded characters.
  if (secondary_suffix > 0)
    put_name_characters(stream, secondary_suffix, catalog.names[selection.secondary_index], 17);
  stream.put(primary_suffix);
  if (primary_suffix > 0)
    put_name_characters(stream, primary_suffix, catalog.names[selection.primary_index], 14);

  Scanner(*d, state, stream).run(text);

  const auto field = stream_length_field(stream.size() - start);
  stream.overwrite(start, field.data(), kStreamLengthBytes);
}

}  // namespace zarvo
