#include "archive/layout.hpp"

#include "models/png_model.hpp"

namespace zarvo {

// The PNG model follows the payload by these kinds.
static_assert(kSegmentEnd == png_payload::kEnd && kSegmentStored == png_payload::kStored &&
              kSegmentDeflate == png_payload::kDeflate && kSegmentPng == png_payload::kPng);

const char* entry_type_name(int type) {
  switch (type) {
    case plain:
      return "plain";
    case executable:
      return "executable";
    case binary_text:
    case text:
      return "text";
    case recreated:
      return "deflate";
    case jpeg:
      return "jpeg";
    case png:
      return "png";
    default:
      return "unknown";
  }
}

std::string header_line(ArchiveForm form, char option) {
  switch (form) {
    case ArchiveForm::plain:
      return std::string(kPlainHeaderStart) + option + "\r\n";
    case ArchiveForm::one_stream:
      return std::string(kPlainHeaderStart) + kTrailerMark + option + "\r\n";
    case ArchiveForm::blocks:
      break;
    case ArchiveForm::compact:
      return std::string(kCompactHeaderStart) + option + "\r\n";
  }
  return std::string(kBlockHeaderStart) + option + "\r\n";
}

std::optional<int> header_level(const std::string& line) {
  if (std::string_view(line).substr(0, kPlainHeaderStart.size()) != kPlainHeaderStart) return std::nullopt;
  const char last = line.back();
  return last >= '0' && last <= '9' ? last - '0' : 4;
}

std::optional<Header> parse_header(const std::string& line) {
  const std::string_view l(line);
  if (l.size() == kBlockHeaderStart.size() + 1 &&
      l.substr(0, kBlockHeaderStart.size()) == kBlockHeaderStart && l.back() >= '0' && l.back() <= '9')
    return Header{ArchiveForm::blocks, l.back() - '0'};
  if (l.size() == kCompactHeaderStart.size() + 1 &&
      l.substr(0, kCompactHeaderStart.size()) == kCompactHeaderStart && l.back() >= '0' && l.back() <= '9')
    return Header{ArchiveForm::compact, l.back() - '0'};
  const std::optional<int> level = header_level(line);
  if (!level) return std::nullopt;
  // A plain writer puts the level right after "zarvo -": the mark there makes the default form.
  const bool marked = l.size() > kPlainHeaderStart.size() + 1 && l[kPlainHeaderStart.size()] == kTrailerMark;
  return Header{marked ? ArchiveForm::one_stream : ArchiveForm::plain, *level};
}

std::int64_t default_block_size(int level) {
  constexpr std::int64_t kMB = 1 << 20;
  switch (level) {
    case 0:
      return 16 * kMB;
    case 1:
    case 2:
    case 3:
    case 4:
      // Measured on a 13 MB tree of sources, headers, programs and documents: at level 4, 1 MB blocks
      // made the archive 5.2% larger than one stream, 1.5 MB ones 2.2%, 2 MB ones 1.1%, in 25, 35 and
      // 46 s on 15 cores; at level 1, 1.5 MB blocks were 1.7% larger and 1 MB ones 3.3%.
      return 3 * kMB / 2;
    case 5:
    case 6:
      return 2 * kMB;
    default:
      return 4 * kMB;
  }
}

}  // namespace zarvo
