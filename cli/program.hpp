// The program: parses the command line and runs its one job (pack, extract or compare, test, list)
// through the library, or prints the usage, help or version text. Returns the exit status; a fatal
// error throws zarvo::Error, which the entry point reports.
#pragma once

namespace zarvo::cli {

// How the program runs, apart from the command line.
struct ProgramSettings {
  // For fuzzing: entries are coded and decoded by fresh models, without the warm-up, so that each input
  // is quick.
  bool cold_models = false;
};

int run_program(int argc, char** argv, ProgramSettings settings = {});

// A line on standard error, after what standard output holds.
void note(const char* text);

}  // namespace zarvo::cli
