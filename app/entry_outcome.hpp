// The words for what became of an entry, in one table for both archive forms, so that extraction,
// comparison and -t cannot word the same outcome differently.
#pragma once

#include <string>

namespace zarvo {

// What a run does with the entries it reads.
enum class EntryJob { extract, compare, test };

enum class Outcome {
  damaged,           // its bytes did not decode to the listed size or failed the entry's check value
  in_damaged_block,  // the block form: a block holding it failed its check value
  local_error,       // a failure here (its file, a scratch copy), which says nothing of the archive
};

// The line on standard error; shown_name is already escaped, error an errno for local_error.
std::string outcome_message(EntryJob job, Outcome outcome, const std::string& shown_name, int error = 0);

}  // namespace zarvo
