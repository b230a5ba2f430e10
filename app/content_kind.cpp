#include "app/content_kind.hpp"

#include <string_view>

namespace zarvo {

namespace {

struct Signature {
  std::string_view bytes;
  ContentKind kind;
};

using namespace std::string_view_literals;
constexpr Signature kSignatures[] = {
    {"\x7f"
     "ELF"sv,
     ContentKind::executable},
    {"\xfe\xed\xfa\xce"sv, ContentKind::executable},  // Mach-O, 32 and 64 bits, both byte orders
    {"\xfe\xed\xfa\xcf"sv, ContentKind::executable},
    {"\xce\xfa\xed\xfe"sv, ContentKind::executable},
    {"\xcf\xfa\xed\xfe"sv, ContentKind::executable},
    {"\xca\xfe\xba\xbe"sv, ContentKind::executable},  // Mach-O universal
    {"MZ"sv, ContentKind::pe},
    {"\x1f\x8b"sv, ContentKind::compressed},
    {"\xfd"
     "7zXZ\0"sv,
     ContentKind::compressed},
    {"BZh"sv, ContentKind::compressed},
    {"\x28\xb5\x2f\xfd"sv, ContentKind::compressed},
    {"PK\x03\x04"sv, ContentKind::compressed},
    {"PK\x05\x06"sv, ContentKind::compressed},  // an empty zip
    {"7z\xbc\xaf\x27\x1c"sv, ContentKind::compressed},
    {"\xff\xd8\xff"sv, ContentKind::compressed},
    {"\x89PNG\r\n\x1a\n"sv, ContentKind::compressed},
    {"GIF87a"sv, ContentKind::compressed},
    {"GIF89a"sv, ContentKind::compressed},
};

// Control characters other than backspace, tab, line and page ends and escape. Bytes of 128 and above
// are not counted: text in an 8-bit code page holds many of them.
std::size_t control_bytes(std::span<const std::uint8_t> b) {
  std::size_t count = 0;
  for (const std::uint8_t c : b) count += c < 8 || (c >= 14 && c < 32 && c != 27) || c == 127;
  return count;
}

}  // namespace

ContentKind content_kind(std::span<const std::uint8_t> head) {
  if (head.size() > kContentSample) head = head.first(kContentSample);
  const std::string_view view(reinterpret_cast<const char*>(head.data()), head.size());
  for (const Signature& s : kSignatures) {
    if (view.starts_with(s.bytes)) return s.kind;
  }
  // Text measured on the corpus and in /usr/share/doc holds none of them; binary data 7% (a PDF) to 96%,
  // and random bytes about 10%.
  return control_bytes(head) * 20 > head.size() ? ContentKind::binary : ContentKind::maybe_text;
}

}  // namespace zarvo
