#include "wrt/word_transform.hpp"

namespace zarvo {

std::shared_ptr<const WordDictionary> WordDictionaries::load(const std::string& primary,
                                                             const std::string& secondary, int charset,
                                                             CharsetTable* left) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const Key key{primary, secondary, charset};
  if (const auto found = loaded_.find(key); found != loaded_.end()) {
    if (left != nullptr) *left = found->second->charset;
    return found->second;
  }
  // A load depends only on the files and its arguments, so the one kept gives every later use the
  // tables a fresh load would.
  auto d = std::make_shared<WordDictionary>();
  const bool choose = charset == kChooseCharset;
  if (!choose) d->charset.charset_index = charset;
  const bool loaded = d->load(provider_, primary, secondary, choose);
  if (left != nullptr) *left = d->charset;
  if (!loaded) return nullptr;
  // No room for the words left a dictionary without them: a later load may have them.
  if ((!primary.empty() || !secondary.empty()) && d->table.word_count == 0) return d;
  loaded_.emplace(key, d);
  // Chosen as pair 0, it is the very dictionary an inverse reads with pair 0.
  if (choose && d->charset.charset_index != 5)
    loaded_.try_emplace(Key{primary, secondary, d->charset.charset_index}, d);
  return d;
}

}  // namespace zarvo
