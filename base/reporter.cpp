/*
 * Prints entry text in order by queueing what belongs to entries behind the first open one. print
 * and end_entry both go through add, which writes or holds the text; ending the first entry
 * releases what follows.
 */
#include "base/reporter.hpp"

#include <cstdarg>
#include <cstdio>

namespace zarvo {

int Reporter::begin_entry() {
  waiting_.emplace_back();
  return first_ + static_cast<int>(waiting_.size()) - 1;
}

void Reporter::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its va_list, so the second pass needs its own.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (waiting_.empty()) {
    std::fputs(text.c_str(), stdout);
  } else {
    add(first_ + static_cast<int>(waiting_.size()) - 1, text);
  }
}

void Reporter::add(int entry, const std::string& text) {
  if (entry == first_) {
    std::fputs(text.c_str(), stdout);
  } else {
    waiting_[static_cast<std::size_t>(entry - first_)].text += text;
  }
}

void Reporter::end_entry(int entry, const std::string& text) {
  add(entry, text);
  waiting_[static_cast<std::size_t>(entry - first_)].ended = true;
  // If 1 ended while 0 was open, ending 0 prints 1's text, pops 1, then prints what 2 has so far.
  while (!waiting_.empty() && waiting_.front().ended) {
    waiting_.pop_front();
    ++first_;
    if (!waiting_.empty()) {
      std::fputs(waiting_.front().text.c_str(), stdout);
      waiting_.front().text.clear();
    }
  }
}

}  // namespace zarvo
