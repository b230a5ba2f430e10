// Placeholder until the model lands.
#include "models/lexical_model.hpp"

namespace zarvo {

LexicalModel::LexicalModel(Core&) {}
void LexicalModel::update(LogisticBlender&) {}

}  // namespace zarvo
