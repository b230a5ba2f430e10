#include "base/shown_name.hpp"

namespace zarvo {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (a byte of 128 or more), 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void append_octal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string shown(std::string_view name) {
  static constexpr char kEscapes[] = "abtnvfr";  // bytes 7 to 13
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      out += kEscapes[c - 7];
    } else if (c < 32 || c == 127) {
      append_octal(out, c);
    } else if (c < 128) {
      out += static_cast<char>(c);
    } else if (const std::size_t length = utf8_length(name, i);
               length > 0 && !(c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
      out.append(name.substr(i, length));
      i += length;
      continue;
    } else {
      append_octal(out, c);  // the C1 controls' two bytes, or a byte that is not UTF-8
      if (length > 0) append_octal(out, static_cast<unsigned char>(name[++i]));
    }
    ++i;
  }
  return out;
}

}  // namespace zarvo
