#include "app/options.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "archive/layout.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

namespace {
constexpr int kMaxThreads = 256;
}  // namespace

// Takes nullptr as well, so the result of option_value can be passed on unchecked. Signs, leading
// spaces and fractions such as 1.5M give nothing.
std::optional<std::int64_t> parse_size(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  std::int64_t n = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Checked before the multiplication: a value of at most 2^50 times ten, plus a digit, still
    // fits in 64 bits.
    if (n > (std::int64_t{1} << 50)) return std::nullopt;
    n = n * 10 + (*p - '0');
  }
  // The place of a letter gives its power of 1024: k shifts by 10, m by 20, g by 30 and t by 40.
  // Setting bit 0x20 turns a capital into its small letter.
  static constexpr char kUnits[] = "kmgt";
  const char* unit = *p != '\0' ? std::strchr(kUnits, *p | 0x20) : nullptr;
  const int shift = unit != nullptr ? 10 * static_cast<int>(unit - kUnits + 1) : 0;
  if (unit != nullptr) ++p;
  // 4M, 4MB and 4MiB alike.
  if (unit != nullptr && (std::strcmp(p, "B") == 0 || std::strcmp(p, "iB") == 0)) p += std::strlen(p);
  // Leftover text such as the x of "4Mx" is refused, and so is a "B" without a unit letter. The
  // bound keeps the shifted result at 2^62 or less; for 4M, n is 4 and shift 20, which gives
  // 4194304.
  if (*p != '\0' || n > (std::int64_t{1} << (62 - shift))) return std::nullopt;
  return n << shift;
}

namespace {

// A name as users type it and as archives store it alike: "./" parts, repeated slashes and a trailing
// slash make no difference ("./linux/a.h", "linux//a.h/" and "linux/a.h" are one name). A leading slash
// stays, and a name of "." alone is the whole archive, given as "" (an empty name given stays one that
// matches nothing, as it names no entry).
std::string comparable_name(const std::string& name) {
  std::string result = name.starts_with('/') ? "/" : "";
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result.push_back('/');
      result.append(part);
    }
    start = end + 1;
  }
  return result;
}

}  // namespace

NameSelection::NameSelection(const Options& command)
    : active_(command.selected), given_(&command.names), found_(command.names.size(), false) {
  for (const std::string& name : command.names) {
    // std::nullopt: a name that matches nothing.
    names_.push_back(name.empty() ? std::nullopt : std::optional<std::string>(comparable_name(name)));
  }
}

bool NameSelection::matches(const std::string& stored) {
  if (!active_) return true;
  const std::string entry = comparable_name(stored);
  bool any = false;
  // Every name that matches counts as found: "f/t.txt" given twice, or "f" with "f/t.txt" below it.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (!names_[i]) continue;
    const std::string& wanted = *names_[i];
    if (wanted.empty() || entry == wanted ||
        (entry.size() > wanted.size() && entry.compare(0, wanted.size(), wanted) == 0 &&
         (entry[wanted.size()] == '/' || wanted == "/"))) {
      found_[i] = true;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> NameSelection::unmatched() const {
  std::vector<std::string> missing;
  if (!active_) return missing;
  for (std::size_t i = 0; i < found_.size(); ++i) {
    if (!found_[i]) missing.push_back((*given_)[i]);
  }
  return missing;
}

namespace {

std::int64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::int64_t>(pages) * page : std::int64_t{4} << 30;
}

int usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int threads_wanted(const Options& command) {
  if (command.threads > 0) return command.threads;
  if (const char* env = std::getenv("ZARVO_THREADS"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (*end != '\0' || n < 1 || n > kMaxThreads)
      throw FatalError("Bad ZARVO_THREADS=" + shown(env) + " (use 1 to 256)");
    return static_cast<int>(n);
  }
  return usable_cpus();
}

std::int64_t memory_budget(const Options& command) {
  if (command.memory > 0) return command.memory;
  if (const char* env = std::getenv("ZARVO_MEMORY"); env != nullptr && *env != '\0') {
    const std::optional<std::int64_t> size = parse_size(env);
    if (!size || *size == 0) throw FatalError("Bad ZARVO_MEMORY=" + shown(env));
    return *size;
  }
  return physical_memory() / 2;
}

}  // namespace zarvo
