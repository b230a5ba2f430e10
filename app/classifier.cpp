#include "app/classifier.hpp"

#include <vector>

#include "app/content_kind.hpp"
#include "app/recreate_filter.hpp"
#include "app/word_filter.hpp"

namespace zarvo {

Classification Classifier::classify(std::FILE* file) {
  std::vector<std::uint8_t> head(kContentSample);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  Classification c;
  if (plain_form_) {
    c.type = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z' ? executable : text;
  } else {
    c.type = type_by_content(head);
    c.recreate = recreate_ && holds_deflate_streams(head.data(), head.size());
    // Measured on the mix's PNGs: at levels 1 to 3 the engine packs them in a sixth of the time the
    // PNG path takes, which gains a third of their size; from level 4 on it costs a fifth more time.
    c.png = recreate_ && level_ >= 4 && is_png(head.data(), head.size());
    if (jpeg_model_ && head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
      c.type = jpeg;
  }
  if (c.type == text) selection_ = select_for_text_file(words_, state_);
  c.selection = selection_;
  return c;
}

int Classifier::type_by_content(std::span<const std::uint8_t> head) const {
  switch (content_kind(head)) {
    case ContentKind::pe:
      return executable;
    case ContentKind::executable:
      // Measured on ELF programs: at levels 1 to 3 the word transform still gives the smaller archive.
      return level_ >= 1 && level_ <= 3 ? text : executable;
    case ContentKind::compressed:
    case ContentKind::binary:
      return plain;
    case ContentKind::maybe_text:
      break;
  }
  return text;
}

std::unique_ptr<FileFilter> make_entry_filter(int type, ByteSource* entries, const WordDictionaries& words,
                                              TransformState* packing_state,
                                              const DictionarySelection& selection, Output& output) {
  std::unique_ptr<FileFilter> filter;
  if (type == recreated || type == png) {
    filter = std::make_unique<RecreateFilter>(entries, type == png);
  } else if (is_text_type(type)) {
    // Packing carries the transform's state from entry to entry; each entry unpacked starts afresh.
    filter = make_word_filter(entries, words, entries == nullptr ? packing_state : nullptr, selection);
  } else {
    filter = std::make_unique<IdentityFilter>(entries);
  }
  filter->output = &output;
  return filter;
}

}  // namespace zarvo
