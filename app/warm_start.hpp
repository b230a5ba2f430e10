// The run's engine and how it starts: fresh at the archive's level, then warmed up on the training text
// or restored from a saved state of that warm-up (installed beside the program, or for the higher levels
// kept in the cache from the first run on).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/options.hpp"
#include "app/warm_up.hpp"
#include "coding/engine.hpp"

namespace zarvo {

class WarmStart {
 public:
  // The first level whose trained state lives in the cache rather than beside the program.
  static constexpr int kFirstCachedLevel = 5;

  // A fresh engine at level, its history buffer sized, not yet warmed up.
  void start_engine(int level);
  // Trains the engine by coding the training text into a discarding sink, at the engine's level, or
  // restores the saved state of that. to_code is about what the run will code.
  void warm_up(std::int64_t to_code = 0);
  // A note when the training text found first is not the installed one: only a run that finds the same
  // text can read the archive.
  std::optional<std::string> training_text_note() const;
  // Workers for engines of the engine's level, with the blocks of block_size they hold, within the
  // memory budget; a budget too small for one is fatal, named after the archive. largest_jpeg: the
  // largest photo a worker codes with the JPEG model (0 for none), whose model and block it holds too;
  // largest_png: likewise the largest PNG block.
  int worker_count(const Options& command, const std::string& archive, std::int64_t block_size,
                   std::int64_t largest_jpeg = 0, std::int64_t largest_png = 0);

  Engine& engine() { return *engine_; }
  // Looked in first for the training text and the saved states; empty for the usual places alone.
  std::string data_directory;
  std::uint64_t training_fingerprint() const { return training_fingerprint_; }

 private:
  // True when the engine now holds the saved state for key.
  bool restore_saved_state(const WarmStateKey& key, std::int64_t to_code);

  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  std::uint64_t training_fingerprint_ = 0;
  std::string training_name_;  // of the training text the warm-up read
};

}  // namespace zarvo
