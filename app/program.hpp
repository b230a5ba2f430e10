// The program: parses the command line and runs its one job (pack, extract or compare, test, list), or
// prints the usage, help or version text. Returns the exit status; a fatal error throws FatalError
// (OutOfMemory is one), which the entry point reports.
#pragma once

#include "app/options.hpp"
#include "app/run.hpp"

namespace zarvo {

int run_program(int argc, char** argv, RunSettings settings = {});

// Runs a parsed command line that names an archive.
int run_command(const Options& command, RunSettings settings = {});

}  // namespace zarvo
