#include "app/classifier.hpp"

#include <vector>

#include "app/content_kind.hpp"
#include "app/word_filter.hpp"

namespace zarvo {

Classification Classifier::classify(std::FILE* file) {
  int type;
  if (plain_form_) {
    const int first = getc_unlocked(file);
    type = first == 'M' && getc_unlocked(file) == 'Z' ? executable : text;
  } else {
    type = type_by_content(file);
  }
  if (type == text) selection_ = select_for_text_file(words_, state_);
  return {type, selection_};
}

int Classifier::type_by_content(std::FILE* file) const {
  std::vector<std::uint8_t> head(kContentSample);
  head.resize(std::fread(head.data(), 1, head.size(), file));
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
  if (is_text_type(type)) {
    // Packing carries the transform's state from entry to entry; each entry unpacked starts afresh.
    filter = make_word_filter(entries, words, entries == nullptr ? packing_state : nullptr, selection);
  } else {
    filter = std::make_unique<IdentityFilter>(entries);
  }
  filter->output = &output;
  return filter;
}

}  // namespace zarvo
