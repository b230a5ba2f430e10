// The archive reader end to end: the input is written as an archive, extracted in a scratch directory
// and listed, with fresh models instead of the warm-up so that each input runs quickly. Levels 0 and 1
// only; lists that promise more than a few hundred KB are passed over (a level-1 stream can decode
// forever from a few bytes, as any faithful reader would), but in a level 0 block archive of either
// layout. Crash files go where -artifact_prefix says: the working directory is the scratch one while
// an input runs.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>

#include "archive/list.hpp"
#include "base/memory.hpp"
#include "cli/program.hpp"
#include "fuzz/scratch_dir.hpp"
#include "zarvo/error.hpp"

namespace {

bool worth_reading(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos || line_end < 2) return false;
  const char level = text[line_end - (text[line_end - 1] == '\r' ? 2 : 1)];
  if (level != '0' && level != '1') return false;
  // The compact layout's list is coded: its sizes show only to its reader, which checks each stored
  // block's length against the file. Level 0 only, for the reason above.
  if (text.compare(0, 8, "zarvo:C+") == 0) return level == '0';
  // A level 0 block archive stores its blocks, whose lengths its reader checks against the file: its
  // list may claim far more than a few hundred KB, as crafted ones do.
  const std::int64_t limit =
      level == '0' && text.compare(0, 8, "zarvo:B+") == 0 ? std::int64_t{1} << 50 : 1 << 19;
  std::int64_t total = 0;
  std::size_t at = line_end + 1;
  while (at < text.size() && text[at] != '\x1a') {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const zarvo::ListEntry e = zarvo::parse_list_line(text.substr(at, end - at));
    if (e.size > limit - total) return false;
    if (e.size > 0) total += e.size;
    at = end + 1;
  }
  return true;
}

}  // namespace

ScratchDir* scratch = nullptr;  // where each input is extracted; the working directory only meanwhile

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new ScratchDir("/tmp/zarvo-fuzz-reader-XXXXXX");
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!worth_reading(data, size)) return 0;
  scratch->enter_empty();
  std::ofstream("arc", std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  char program[] = "zarvo", list[] = "-l", archive[] = "arc";
  char* extract_args[] = {program, archive, nullptr};
  char* list_args[] = {program, list, archive, nullptr};
  // Extraction, then -l, which reads the same list through the same reader.
  for (char** argv : {extract_args, list_args}) {
    try {
      zarvo::cli::run_program(argv == list_args ? 3 : 2, argv, {.cold_models = true});
    } catch (const zarvo::Error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  scratch->leave();
  return 0;
}
