// Placeholder until the transform lands: the word filter writes no valid stream, so the check in
// compress always fails and text files are stored untransformed.
#include "wrt/word_transform.hpp"

namespace zarvo {

WordTransform::WordTransform() = default;
WordTransform::~WordTransform() = default;
bool WordTransform::dictionary_index_empty() const { return true; }
void WordTransform::discover_dictionaries(const std::string&, const std::string&) {}
void WordTransform::select_for_text_file() {
  primary_index = 0;
  primary_suffix_length = 1;
  secondary_index = -1;
  secondary_suffix_length = 0;
}

namespace {
class PendingWordFilter : public FileFilter {
 public:
  using FileFilter::FileFilter;
  void encode(std::FILE*, std::int64_t) override {}
  int decode() override { return -1; }
  bool rebuild_failed() const override { return true; }
};
}  // namespace

std::unique_ptr<FileFilter> make_word_filter(BitCoder* coder, WordTransform&) {
  return std::make_unique<PendingWordFilter>(coder);
}

}  // namespace zarvo
