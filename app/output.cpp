/*
 * Sends a run's text to a sink if there is one, else to the standard streams. Text for the oldest
 * open entry goes out at once through put, while text for later entries collects in waiting_ until
 * those before them have ended. The progress line shares the terminal with this text, so
 * error_text wipes it first.
 */
#include "app/output.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace zarvo {

namespace {
constexpr int kWidth = 40;
constexpr auto kInterval = std::chrono::milliseconds(200);
}  // namespace

void Progress::start_run(std::int64_t total) {
  total_ = total;
  done_ = 0;
  start_ = Clock::now();
  // One interval back, so that the first show is not held off.
  last_ = start_ - kInterval;
}

void Progress::start_entry(std::int64_t listed_size) {
  entry_ = listed_size;
}

void Progress::show(std::int64_t i, std::int64_t n) {
  if (total_ <= 0 || n <= 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last_ < kInterval) return;
  last_ = now;
  // Scales the loop position to the listed size: 32768 of 65536 in an entry listed at 50000 adds
  // 25000.
  const double position = static_cast<double>(done_) +
                          static_cast<double>(entry_) * static_cast<double>(i) / static_cast<double>(n);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[96];
  int length = std::snprintf(line, sizeof line, "\r%3d%%",
                             static_cast<int>(100 * position / static_cast<double>(total_)));
  // A rate from the first moments, when workers are only starting, would promise hours.
  if (seconds >= 1 && position > 0) {
    const double speed = position / seconds;
    // Adding 0.5 rounds to the nearest second; 3725 seconds print as 1:02:05.
    const long left = static_cast<long>((static_cast<double>(total_) - position) / speed + 0.5);
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                            "  %8.1f KB/s  %ld:%02ld:%02ld left", speed / 1000, left / 3600, left / 60 % 60,
                            left % 60);
  }
  char padded[sizeof line + kWidth];
  // The padding overwrites the tail of a longer text drawn before.
  std::snprintf(padded, sizeof padded, "%-*s", kWidth, line);
  draw(static_cast<std::int64_t>(position), false, padded);
  shown_ = true;
}

void Progress::draw(std::int64_t done, bool wiped, const char* text) {
  if (sink_ != nullptr) return sink_->progress(done, total_, wiped, text);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void Progress::clear() {
  if (!shown_) return;
  // Room for the blanks, two CRs and the terminating null.
  char blank[kWidth + 3];
  std::snprintf(blank, sizeof blank, "\r%*s\r", kWidth, "");
  draw(done_, true, blank);
  shown_ = false;
}

void Progress::end_entry() {
  clear();
  done_ += entry_;
  entry_ = 0;
}

Output::Output(bool quiet) : Output(quiet, nullptr, false) {}

// Quiet overrides everything; without a sink the progress argument is ignored and the terminal
// check decides.
Output::Output(bool quiet, TextSink* sink, bool progress)
    : quiet_(quiet),
      sink_(sink),
      progress_(!quiet && (sink != nullptr ? progress : isatty(STDERR_FILENO) == 1), sink) {}

void Output::put(const std::string& text) {
  if (quiet_) return;
  if (sink_ != nullptr) {
    // With after_line_ "x\n", the text "a\nb" goes out as "a\nx\n" and then "b"; text without a
    // line end leaves after_line_ pending.
    const std::size_t end = after_line_.empty() ? std::string::npos : text.find('\n');
    if (end == std::string::npos) return sink_->lines(text);
    sink_->lines(text.substr(0, end + 1) + after_line_);
    after_line_.clear();
    if (end + 1 < text.size()) sink_->lines(text.substr(end + 1));
    return;
  }
  const std::size_t end = after_line_.empty() ? std::string::npos : text.find('\n');
  if (end == std::string::npos) {
    std::fputs(text.c_str(), lines_);
    return;
  }
  std::fwrite(text.data(), 1, end + 1, lines_);
  std::fputs(after_line_.c_str(), lines_);
  after_line_.clear();
  std::fputs(text.c_str() + end + 1, lines_);
}

int Output::begin_entry() {
  waiting_.emplace_back();
  return first_ + static_cast<int>(waiting_.size()) - 1;
}

void Output::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
  // formatting.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (waiting_.empty()) {
    put(text);
  } else {
    add(first_ + static_cast<int>(waiting_.size()) - 1, text);
  }
}

// The entry must still be in waiting_, as its index is its distance from first_.
void Output::add(int entry, const std::string& text) {
  if (entry == first_) {
    put(text);
  } else {
    waiting_[static_cast<std::size_t>(entry - first_)].text += text;
  }
}

void Output::end_entry(int entry, const std::string& text) {
  add(entry, text);
  waiting_[static_cast<std::size_t>(entry - first_)].ended = true;
  // If entry 1 ends before entry 0, its text stays held; ending 0 then releases 1, and after it
  // what 2 has gathered so far.
  while (!waiting_.empty() && waiting_.front().ended) {
    waiting_.pop_front();
    ++first_;
    if (!waiting_.empty()) {
      put(waiting_.front().text);
      // Emptied because later text for this entry now goes straight out.
      waiting_.front().text.clear();
    }
  }
}

void Output::error_text(const std::string& text) {
  progress_.clear();
  if (sink_ != nullptr) return sink_->notes(text);
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

}  // namespace zarvo
