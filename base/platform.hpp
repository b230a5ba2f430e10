// The few platform facts the archiver needs beyond standard streams.
#pragma once

#include <string>

namespace zarvo {

// Directory of the running executable with a trailing "/", from its resolved real path; empty when it
// cannot be found.
std::string program_directory();

}  // namespace zarvo
