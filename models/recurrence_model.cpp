// Placeholder until the model lands.
#include "models/recurrence_model.hpp"

namespace zarvo {

RecurrenceModel::RecurrenceModel(Core&) {}
void RecurrenceModel::update(LogisticBlender&) {}

}  // namespace zarvo
