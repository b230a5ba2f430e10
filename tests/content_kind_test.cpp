// Classification by the first bytes: every signature, and the share of control characters that makes
// data binary.
#include "app/content_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

ContentKind kind_of(const std::string& bytes) {
  return content_kind({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ContentKind, SignaturesDecideWhateverFollows) {
  const std::string words = " followed by ordinary words of text\n";
  const std::pair<std::string, ContentKind> cases[] = {
      {"\x7f"
       "ELF",
       ContentKind::executable},
      {"\xfe\xed\xfa\xce", ContentKind::executable},
      {"\xfe\xed\xfa\xcf", ContentKind::executable},
      {"\xce\xfa\xed\xfe", ContentKind::executable},
      {"\xcf\xfa\xed\xfe", ContentKind::executable},
      {"\xca\xfe\xba\xbe", ContentKind::executable},
      {"MZ", ContentKind::pe},
      {"\x1f\x8b", ContentKind::compressed},
      {std::string("\xfd"
                   "7zXZ\0",
                   6),
       ContentKind::compressed},
      {"BZh", ContentKind::compressed},
      {"\x28\xb5\x2f\xfd", ContentKind::compressed},
      {"PK\x03\x04", ContentKind::compressed},
      {"PK\x05\x06", ContentKind::compressed},
      {"7z\xbc\xaf\x27\x1c", ContentKind::compressed},
      {"\xff\xd8\xff", ContentKind::compressed},
      {"\x89PNG\r\n\x1a\n", ContentKind::compressed},
      {"GIF87a", ContentKind::compressed},
      {"GIF89a", ContentKind::compressed},
      // Near misses are judged by their bytes.
      {"\x7f"
       "EL",
       ContentKind::maybe_text},
      {std::string("\xfd"
                   "7zXZ",
                   5),
       ContentKind::maybe_text},
      {"GIF88a", ContentKind::maybe_text},
      {"M", ContentKind::maybe_text},
      {"PK", ContentKind::maybe_text},
  };
  for (const auto& [signature, kind] : cases) {
    EXPECT_EQ(kind_of(signature + words), kind) << signature;
  }
}

TEST(ContentKind, ControlCharactersAboveOneInTwentyMakeDataBinary) {
  const std::string line = "abcdefghijklmnopqrs";  // 19 bytes: one control byte among 20 is 5%
  const std::pair<std::string, ContentKind> cases[] = {
      {"", ContentKind::maybe_text},
      {line + '\0', ContentKind::maybe_text},
      {line.substr(1) + '\0' + '\0', ContentKind::binary},
      {line + '\x7f' + "\x01", ContentKind::binary},
      // Tab, line and page ends, backspace and escape are text, and so are bytes of 128 and above.
      {"\t\n\v\f\r\b\x1b[1m", ContentKind::maybe_text},
      {"Caf\x82 \x90t\xe9 \xff\xfe", ContentKind::maybe_text},
      {std::string(64, '\x1a'), ContentKind::binary},
  };
  for (const auto& [bytes, kind] : cases) {
    EXPECT_EQ(kind_of(bytes), kind) << bytes.size();
  }
  // Only the first 64 KB count.
  EXPECT_EQ(kind_of(std::string(kContentSample, 'a') + std::string(1000, '\0')), ContentKind::maybe_text);
}

}  // namespace
}  // namespace zarvo
