// What each file to pack becomes: its entry type, and for text the dictionaries its transform uses, and
// the filter that codes and decodes an entry of a type.
#pragma once

#include <cstdio>
#include <memory>
#include <span>

#include "app/entry_filter.hpp"
#include "app/output.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

struct Classification {
  int type = plain;
  // It holds deflate streams worth trying to re-create; type is what it is coded as when none is.
  bool recreate = false;
  // A PNG whose IDAT stream is tried first, for an entry of type png in a PNG block.
  bool png = false;
  // The dictionaries of the last text file classified: the list's order keys take it for every file.
  DictionarySelection selection;
};

class Classifier {
 public:
  // plain_form: classify as the plain form does, by "MZ" alone. state: the packing run's transform state.
  // recreate: files that hold deflate streams are tried for re-creation; jpeg_model: JPEG files are
  // coded by the JPEG model (both in the block form only).
  Classifier(bool plain_form, int level, bool recreate, bool jpeg_model, WordDictionaries& words,
             TransformState& state)
      : plain_form_(plain_form),
        level_(level),
        recreate_(recreate),
        jpeg_model_(jpeg_model),
        words_(words),
        state_(state) {}

  // The type of the open file, read from its first bytes; the file's position is left after them.
  Classification classify(std::FILE* file);
  // What a file that cannot be read sorts by: plain, with the last selection.
  DictionarySelection last_selection() const { return selection_; }

 private:
  int type_by_content(std::span<const std::uint8_t> head) const;
  bool plain_form_;
  int level_;
  bool recreate_;
  bool jpeg_model_;
  WordDictionaries& words_;
  TransformState& state_;
  DictionarySelection selection_;
};

// The filter of an entry of type. entries: where unpacking takes the payload from (none when packing,
// which then carries state from entry to entry); selection: the packed file's dictionaries.
std::unique_ptr<FileFilter> make_entry_filter(int type, ByteSource* entries, const WordDictionaries& words,
                                              TransformState* packing_state,
                                              const DictionarySelection& selection, Output& output);

}  // namespace zarvo
