// The few platform facts the archiver needs beyond standard streams.
#pragma once

#include <string>

namespace zarvo {

// Directory of the running executable with a trailing "/", from its resolved real path; empty when it
// cannot be found.
std::string program_directory();

// Path of one of the program's data files: next to the program, then in ../share/zarvo beside it, then
// in the installed data directory; empty when none holds it.
std::string find_data_file(const std::string& name);

// Directory with a trailing "/" for the trained states of the higher levels: $XDG_CACHE_HOME/zarvo, or
// ~/.cache/zarvo without it; empty when ZARVO_CACHE=0 or no home is known. It may not exist yet.
std::string cache_directory();

// Creates path and its missing parents (mode 0700); false when it is not a directory afterwards.
bool make_directories(const std::string& path);

}  // namespace zarvo
