/*
 * Builds the report line for one entry from its outcome and the job, taking the job's ending from
 * not_done except for damaged entries, which have their own wording per job.
 */
#include "app/entry_outcome.hpp"

#include "base/errors.hpp"

namespace zarvo {

namespace {

const char* not_done(EntryJob job) {
  switch (job) {
    case EntryJob::extract:
      return ", not extracted";
    case EntryJob::compare:
      return ", not compared";
    case EntryJob::test:
      break;
  }
  return ", not tested";
}

}  // namespace

std::string outcome_message(EntryJob job, Outcome outcome, const std::string& shown_name, int error) {
  switch (outcome) {
    case Outcome::damaged:
      switch (job) {
        case EntryJob::extract:
          return shown_name + ": damaged, not extracted";
        case EntryJob::compare:
          return shown_name + ": damaged in the archive";
        case EntryJob::test:
          return shown_name + ": damaged";
      }
      break;
    case Outcome::in_damaged_block:
      return shown_name + ": in a damaged block" + not_done(job);
    case Outcome::local_error:
      break;
  }
  // Reached for local_error, where error becomes text through open_failure; with EntryJob::compare
  // the line ends in ", not compared".
  return open_failure(shown_name, error) + not_done(job);
}

}  // namespace zarvo
