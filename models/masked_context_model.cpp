// Placeholder until the model lands.
#include "models/masked_context_model.hpp"

namespace zarvo {

MaskedContextModel::MaskedContextModel(Core&) {}
void MaskedContextModel::update(LogisticBlender&) {}

}  // namespace zarvo
