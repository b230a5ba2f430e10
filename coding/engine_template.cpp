/*
 * Carries a warmed engine's state into other engines in two parts: a byte stream read back field
 * by field, and large tables copied directly from the warmed engine's memory.
 */
#include "coding/engine_template.hpp"

#include <cstring>

#include "base/errors.hpp"

namespace zarvo {

EngineTemplate::EngineTemplate(Engine& warmed) : level_(warmed.core.state.level) {
  if (level_ == 0) return;  // bytes pass the coder through: no model is used
  warmed.predictor.build_tables();
  warmed.visit_state(state_);
}

void EngineTemplate::start(Engine& engine) const {
  if (level_ == 0) return;
  engine.predictor.build_tables();
  StateReader reader(state_.stream().data(), state_.stream().size(), state_.tables_size());
  engine.visit_state(reader);
  // Checked before any table is copied, so the loop can pair both lists by index.
  if (!reader.ok() || !reader.at_end() || reader.tables().size() != state_.tables().size())
    throw FatalError("internal error: an engine does not have the shape of the warmed one");
  for (std::size_t i = 0; i < reader.tables().size(); ++i) {
    const StateTable& to = reader.tables()[i];
    const StateTable& from = state_.tables()[i];
    // Equal sizes keep the memcpy inside the destination.
    if (to.bytes != from.bytes) throw FatalError("internal error: a table differs from the warmed one");
    std::memcpy(to.data, from.data, from.bytes);
  }
}

}  // namespace zarvo
