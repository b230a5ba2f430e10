// A warmed-up engine kept as the starting point of every block: each block is coded by an engine of its
// own that starts from exactly this state, so that any block decodes alone.
#pragma once

#include "coding/engine.hpp"
#include "coding/state_io.hpp"

namespace zarvo {

class EngineTemplate {
 public:
  // Takes the state of warmed as it is now; warmed must outlive the template and stay unchanged.
  explicit EngineTemplate(Engine& warmed);
  int level() const { return level_; }
  // Puts the template's state into engine, a fresh Engine(level()) or one a block has used since.
  // Reads the template only, so several threads may start engines from it at once.
  void start(Engine& engine) const;

 private:
  int level_;
  StateWriter state_;
};

}  // namespace zarvo
