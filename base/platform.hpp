// The few platform facts the archiver needs beyond standard streams.
#pragma once

#include <string>
#include <vector>

namespace zarvo {

// Directory of the running executable with a trailing "/", from its resolved real path; empty when it
// cannot be found.
std::string program_directory();

// Where the data files (dictionaries, training text, warm-up states) are looked for, in this order, each
// with a trailing "/": next to the program (the build tree), ../share/zarvo beside it (an installed tree,
// wherever it was moved), then the data directory of the prefix the program was configured for; first, when
// given, before them all (a library caller's own).
std::vector<std::string> data_directories(const std::string& first = {});

// The path of data file name in the first data directory that holds it as a regular file; empty when none
// does.
std::string find_data_file(const std::string& name, const std::string& first = {});

// Directory with a trailing "/" for the trained states of the higher levels: $XDG_CACHE_HOME/zarvo, or
// ~/.cache/zarvo without it; empty when ZARVO_CACHE=0 or no home is known. It may not exist yet.
std::string cache_directory();

// Creates path and its missing parents (mode 0700); false when it is not a directory afterwards.
bool make_directories(const std::string& path);

}  // namespace zarvo
