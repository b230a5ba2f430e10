// The warm-up pass, and the saved form of the state it leaves behind: a state file next to the program
// lets a run skip coding the training text when nothing that decides the result has changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/engine.hpp"

namespace zarvo {

// Bytes of training text coded before the first entry of every archive.
constexpr int kTrainingLength = 465211;

// What a warm-up reads of the training text: at most kTrainingLength bytes; the rest codes as end of
// input.
struct TrainingText {
  std::vector<std::uint8_t> bytes;
};

// False on a read error.
bool read_training_text(std::FILE* in, TrainingText& text);

// Codes the type byte 0 and the training text into out with a coder of its own, at the engine's level.
void code_training_text(Engine& engine, const TrainingText& text, std::FILE* out);

// Everything that decides the state a warm-up leaves: the program, the training text and the level.
struct WarmStateKey {
  std::uint64_t program = 0;
  std::uint64_t training = 0;
  int level = 0;
};

std::uint64_t training_hash(const TrainingText& text);
// Hash of a whole file (the program itself); false when it cannot be read.
bool hash_file(const char* path, std::uint64_t& hash);

// "warm_up_N.state", looked up next to the program.
std::string warm_state_name(int level);

// Writes the engine's state after a warm-up with key, and the scratch bytes that warm-up wrote.
bool save_warm_state(Engine& engine, const WarmStateKey& key, const std::vector<std::uint8_t>& scratch,
                     std::FILE* out);

enum class Restore {
  absent,    // no usable state for this key; the engine is untouched
  restored,  // the engine holds the warmed-up state, scratch what the warm-up wrote
  damaged,   // the file broke off or failed its checksum; the engine may be half filled
};

// program_path is hashed only once the file's level and training text match.
Restore restore_warm_state(Engine& engine, int level, std::uint64_t training, const char* program_path,
                           std::FILE* in, std::vector<std::uint8_t>& scratch);

}  // namespace zarvo
