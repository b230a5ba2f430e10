// Word and text contexts: word hashes, sentence and line structure, letter and space counts, followers.
#pragma once

#include "coding/model_state.hpp"
#include "primitives/blender.hpp"

namespace zarvo {

class LexicalModel {
 public:
  explicit LexicalModel(Core& core);
  void update(LogisticBlender& blender);  // 45 contexts x 6 inputs
};

}  // namespace zarvo
