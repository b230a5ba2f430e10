// The names a create run packs: those given, with every directory replaced by the regular files under it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/output.hpp"

namespace zarvo {

// A directory adds the regular files under it, depth first, each directory's entries in bytewise name
// order, named by the directory as given followed by the path below it. Symbolic links and special files
// met inside are skipped with a note; a name given is followed as the file it points to,
// and any name that is not a directory is kept for the list to judge.
std::vector<std::string> expand_directories(const std::vector<std::string>& names, Output& voice);

// One name a line from input, up to a blank line, byte 26 or the end; CR is dropped and a last line without
// its line end counts. False when no name is left.
bool read_name(std::FILE* input, std::string& name);

}  // namespace zarvo
