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
  // An engine of the template's level has the warmed one's shape.
  ZARVO_CHECK(reader.ok() && reader.at_end() && reader.tables().size() == state_.tables().size());
  for (std::size_t i = 0; i < reader.tables().size(); ++i) {
    const StateTable& to = reader.tables()[i];
    const StateTable& from = state_.tables()[i];
    ZARVO_CHECK(to.bytes == from.bytes);
    std::memcpy(to.data, from.data, from.bytes);
  }
}

}  // namespace zarvo
