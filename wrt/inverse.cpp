// Inverse transform: the header, the dictionaries it names, and the body token by token.
#include "wrt/inverse.hpp"

#include <cstdio>
#include <string>

#include "wrt/stream_length.hpp"

namespace zarvo {

// Decodes a stream on demand: the first refill reads the header and loads its dictionaries, then
// steps run until one yields text, which is given out byte by byte. Between steps current_ holds
// the next body byte, fetched by the step before. The two case flags outlast a step, so a mark can
// act on the code or letters after it. Corruption is recorded in the state shared with the run, so
// it also cuts later streams short.
int InverseTransform::refill() {
  if (phase_ == 0) {
    const bool ready = start();
    fill_ = 0;
    if (!ready) {
      // Nothing of the body can be read without its dictionaries or a whole header.
      start_failed_ = true;
      current_ = -1;
    }
    phase_ = 1;
  }
  if (phase_ == 1) {
    if (current_ == -1) {
      phase_ = 2;
    } else {
      const bool was_corrupted = state_.corrupted;
      // Marks yield no text, so steps repeat until one does. Setting phase_ to 2 does not discard
      // text already in out_: it is still given out, and the refill after it returns -1.
      do {
        fill_ = 0;
        step();
        if (state_.corrupted) phase_ = 2;
      } while (fill_ == 0 && current_ != -1);
      // A corruption, this stream's own or an earlier one's, that leaves body bytes unread cuts the text.
      if (state_.corrupted && (!was_corrupted || current_ != -1)) corrupted_ = true;
      if (fill_ > 0) {
        next_ = out_.data();
        end_ = out_.data() + fill_;
        return *next_++;
      }
      phase_ = 2;
    }
  }
  return -1;
}

// The length field bounds the body, so bytes that follow this stream in the source stay unread.
int InverseTransform::next_body_byte() {
  if (body_taken_ >= body_length_) return -1;
  ++body_taken_;
  return source_byte();
}

void InverseTransform::mark_corrupted() {
  dictionaries_.provider().say("File is corrupted!\n");
  state_.corrupted = true;
}

bool InverseTransform::start() {
  // A header the stream's end cuts short is never read past its end.
  std::uint32_t length = 0;
  for (int k = 0; k < kStreamLengthBytes; ++k) {
    const int b = stream_.get();
    if (b == -1) return false;
    length = add_length_byte(length, b);
  }
  const int variant = stream_.get();
  if (variant == -1) return false;
  // The writer adds the variant to 72, a multiple of 4, so the remainder gives back a variant of 0
  // to 3.
  state_.format_variant = variant % 4;
  if (stream_.get() == -1) return false;
  const int charset_byte = stream_.get();
  if (charset_byte == -1 || charset_byte > 5) return false;

  std::string names[2];  // secondary, primary
  for (std::string& name : names) {
    const int count = stream_.get();
    if (count == -1) return false;
    for (int i = 0; i < count; ++i) {
      const int c = stream_.get();
      if (c == -1) return false;
      name.push_back(static_cast<char>(c));
    }
  }
  // The 9 fixed bytes are the length field, the two bytes after it, the charset byte and the two
  // name counts. A 100-byte stream without names has length 104, header 9 and body 91. The check
  // subtracts in 64 bits because a length under 4 would wrap around.
  const std::int64_t header = 9 + static_cast<std::int64_t>(names[0].size() + names[1].size());
  if (std::int64_t{length} - 4 < header) return false;  // the length field leaves no room for the header

  std::string primary, secondary;
  const DictionaryProvider& from = dictionaries_.provider();
  if (!names[1].empty() && !find_named_dictionary(from, "temp_VLMX_dict" + names[1] + ".dic", primary))
    return false;
  if (!names[0].empty() && !find_named_dictionary(from, "temp_VLMX_dict_sh" + names[0] + ".dic", secondary))
    return false;
  d_ = dictionaries_.load(primary, secondary, charset_byte, &state_.charset);
  if (!d_) return false;

  consumed_ += header;
  body_length_ = std::int64_t{length} - header - 4;
  body_taken_ = 0;
  capitalise_ = false;
  all_caps_on_ = false;
  fill_ = 0;
  if (body_length_ <= 0) {
    current_ = -1;
  } else {
    current_ = source_byte();
    body_taken_ = 1;
  }
  return true;
}

// An all-capital run ends by itself at the first byte that is not a lower-case letter, so a space
// after it needs no caps_end. A pending capitalise is used up by the next byte, letter or not.
int InverseTransform::literal(int b) {
  const CharsetTable& charset = d_->charset;
  const int s = charset.charset_index;
  const bool lower = (b >= 'a' && b <= 'z') || charset.lower_pos[s][b] > 0;
  const int upper = (b >= 'a' && b <= 'z') ? b - 32 : charset.upper_letter[s][charset.lower_pos[s][b]];
  if (all_caps_on_) {
    if (lower) return upper;
    all_caps_on_ = false;
    return b;
  }
  if (capitalise_) {
    capitalise_ = false;
    return lower ? upper : b;
  }
  return b;
}

void InverseTransform::step() {
  const CodeTable& codes = d_->codes;
  const WordTable& table = d_->table;
  const CharsetTable& charset = d_->charset;
  const int b = current_;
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
        current_ = next_body_byte();
        return;
      }
      const int r2 = rank[b2];
      if (r2 < 80) {
        v = (r1 - 80) * 80 + 80 + r2;
      } else {
        const int b3 = next_body_byte();
        if (b3 < 0) {
          mark_corrupted();
          current_ = next_body_byte();
          return;
        }
        // Ranks 112, 80, 0 give (2560 - 2560) * 32 + 0 + 0 + 3920 = 3920, which is word 3921.
        // Ranks 80, 80, 0 give -78000, which the range check below turns away.
        v = ((r1 - 80) * 80 - 2560) * 32 + (r2 - 80) * 80 + rank[b3] + 3920;
      }
    }
    const int n = v + 1;
    if (n < 1 || n > table.stored_words()) {
      mark_corrupted();
    } else {
      const int length = table.lengths[n];
      const std::uint8_t* text = table.text(n);
      for (int i = 0; i < length; ++i) word_[i] = text[i];
      // Case changes come before the move to pair s, because to_upper0 knows only the letters of
      // pair 0. all_caps_on_ stays set for plain letters that follow a prefix's code.
      if (capitalise_) {
        capitalise_ = false;
        if (length > 0) word_[0] = charset.to_upper0(word_[0]);
      }
      if (all_caps_on_)
        for (int i = 0; i < length; ++i) word_[i] = charset.to_upper0(word_[i]);
      const int s = charset.charset_index;
      if (s > 0)
        for (int i = 0; i < length; ++i) word_[i] = charset.from_pair0(word_[i], s);
      for (int i = 0; i < length; ++i) append(word_[i]);
    }
    current_ = next_body_byte();
    return;
  }
  switch (b) {
    // The escaped byte bypasses literal and comes out unchanged; clearing the flags keeps an
    // earlier mark from reaching the text after it.
    case escape: {
      capitalise_ = false;
      all_caps_on_ = false;
      const int x = next_body_byte();
      if (x != -1) append(x);
      current_ = next_body_byte();
      return;
    }
    case suffix_mark:
      current_ = next_body_byte();
      return;
    case crlf:
      append(13);
      // Passing 10 through literal lets the line end stop an all-capital run or use up a pending
      // capitalise.
      append(literal(10));
      current_ = next_body_byte();
      return;
    case capitalize:
      capitalise_ = true;
      all_caps_on_ = false;
      current_ = next_body_byte();
      return;
    case all_caps:
      all_caps_on_ = true;
      current_ = next_body_byte();
      return;
    case caps_end:
      capitalise_ = false;
      all_caps_on_ = false;
      current_ = next_body_byte();
      // A space directly after caps_end belongs to the mark and is dropped from the text.
      if (current_ == 32) current_ = next_body_byte();
      return;
    default:
      append(literal(b));
      current_ = next_body_byte();
      return;
  }
}

}  // namespace zarvo
