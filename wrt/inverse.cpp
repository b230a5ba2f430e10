// Inverse transform: the header, the dictionaries it names, and the body token by token.
#include <cstdint>
#include <cstdio>

#include "wrt/word_filter.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

int WordTransform::source_byte() {
  FileFilter* f = current_word_filter;
  if (f == nullptr) return -1;
  f->consumed += 1;
  if (f->scratch != nullptr) return getc_unlocked(f->scratch);
  return f->coder != nullptr ? f->coder->decode_byte() : -1;
}

int WordTransform::next_body_byte() {
  if (reader.body_taken >= reader.body_length) return -1;
  ++reader.body_taken;
  return source_byte();
}

void WordTransform::mark_corrupted() {
  std::printf("File is corrupted!\n");
  stream_corrupted = true;
}

bool WordTransform::inverse_start(std::FILE* stream) {
  charset.charset_index = 0;
  if (stream == nullptr) return false;
  // A header the stream's end cuts short is never read past its end.
  std::uint32_t length = 0;
  for (int k = 0; k < 4; ++k) {
    const int b = getc_unlocked(stream);
    if (b == EOF) return false;
    length = (length << 8) | static_cast<std::uint32_t>(b);
  }
  const int variant = getc_unlocked(stream);
  if (variant == EOF) return false;
  format_variant = variant % 4;
  if (getc_unlocked(stream) == EOF) return false;
  const int charset_byte = getc_unlocked(stream);
  if (charset_byte == EOF || charset_byte > 5) return false;

  std::string names[2];  // secondary, primary
  for (std::string& name : names) {
    const int count = getc_unlocked(stream);
    if (count == EOF) return false;
    for (int i = 0; i < count; ++i) {
      const int c = getc_unlocked(stream);
      if (c == EOF) return false;
      name.push_back(static_cast<char>(c));
    }
  }
  const std::int64_t header = 9 + static_cast<std::int64_t>(names[0].size() + names[1].size());
  if (std::int64_t{length} - 4 < header) return false;  // the length field leaves no room for the header
  charset.charset_index = charset_byte;

  std::string primary, secondary;
  if (!names[1].empty() && !find_named_dictionary("temp_VLMX_dict" + names[1] + ".dic", primary))
    return false;
  if (!names[0].empty() && !find_named_dictionary("temp_VLMX_dict_sh" + names[0] + ".dic", secondary))
    return false;
  if (!load_dictionaries(primary, secondary, false)) return false;

  std::fseek(stream, static_cast<long>(header), SEEK_SET);
  if (current_word_filter != nullptr) current_word_filter->consumed += static_cast<std::int32_t>(header);
  reader.body_length = std::int64_t{length} - header - 4;
  reader.body_taken = 0;
  reader.capitalise = false;
  reader.all_caps_on = false;
  reader.clear_output();
  if (reader.body_length <= 0) {
    reader.current = -1;
  } else {
    reader.current = source_byte();
    reader.body_taken = 1;
  }
  return true;
}

int WordTransform::literal(int b) {
  const int s = charset.charset_index;
  const bool lower = (b >= 'a' && b <= 'z') || charset.lower_pos[s][b] > 0;
  const int upper = (b >= 'a' && b <= 'z') ? b - 32 : charset.upper_letter[s][charset.lower_pos[s][b]];
  if (reader.all_caps_on) {
    if (lower) return upper;
    reader.all_caps_on = false;
    return b;
  }
  if (reader.capitalise) {
    reader.capitalise = false;
    return lower ? upper : b;
  }
  return b;
}

void WordTransform::inverse_step() {
  InverseReader& r = reader;
  const int b = r.current;
  if (b < 0) return;
  if (codes.is_code[b]) {
    const auto& rank = codes.byte_to_rank;
    const int r1 = rank[b];
    int v;
    if (r1 < 80) {
      v = r1;
    } else {
      const int b2 = next_body_byte();
      if (b2 < 0) {  // a code the body's end cuts short
        mark_corrupted();
        r.current = next_body_byte();
        return;
      }
      const int r2 = rank[b2];
      if (r2 < 80) {
        v = (r1 - 80) * 80 + 80 + r2;
      } else {
        const int b3 = next_body_byte();
        if (b3 < 0) {
          mark_corrupted();
          r.current = next_body_byte();
          return;
        }
        v = ((r1 - 80) * 80 - 2560) * 32 + (r2 - 80) * 80 + rank[b3] + 3920;
      }
    }
    const int n = v + 1;
    if (n < 1 || n > table.stored_words()) {
      mark_corrupted();
    } else {
      const int length = table.lengths[n];
      const std::uint8_t* text = table.text(n);
      for (int i = 0; i < length; ++i) r.word[i] = text[i];
      if (r.capitalise) {
        r.capitalise = false;
        if (length > 0) r.word[0] = charset.to_upper0(r.word[0]);
      }
      if (r.all_caps_on)
        for (int i = 0; i < length; ++i) r.word[i] = charset.to_upper0(r.word[i]);
      const int s = charset.charset_index;
      if (s > 0)
        for (int i = 0; i < length; ++i) r.word[i] = charset.from_pair0(r.word[i], s);
      for (int i = 0; i < length; ++i) r.append(r.word[i]);
    }
    r.current = next_body_byte();
    return;
  }
  switch (b) {
    case escape: {
      r.capitalise = false;
      r.all_caps_on = false;
      const int x = next_body_byte();
      if (x != -1) r.append(x);
      r.current = next_body_byte();
      return;
    }
    case suffix_mark:
      r.current = next_body_byte();
      return;
    case crlf:
      r.append(13);
      r.append(literal(10));
      r.current = next_body_byte();
      return;
    case capitalize:
      r.capitalise = true;
      r.all_caps_on = false;
      r.current = next_body_byte();
      return;
    case all_caps:
      r.all_caps_on = true;
      r.current = next_body_byte();
      return;
    case caps_end:
      r.capitalise = false;
      r.all_caps_on = false;
      r.current = next_body_byte();
      if (r.current == 32) r.current = next_body_byte();
      return;
    default:
      r.append(literal(b));
      r.current = next_body_byte();
      return;
  }
}

}  // namespace zarvo
