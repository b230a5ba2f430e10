// The complete model set as the predictor drives it, levels 4 and up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coding/bit_predictor.hpp"
#include "coding/engine.hpp"
#include "models/order_model.hpp"

namespace zarvo {
namespace {

// A few kilobytes of text with words, sentences, lines, marked bytes and dictionary-like codes.
std::string sample_text() {
  std::string s;
  const char* words[] = {"the", "model", "of", "text", "ab", "zarvo", "line", "word"};
  std::uint32_t x = 7;
  for (int i = 0; i < 900; ++i) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
    const int sep = (x >> 24) % 16;
    s += sep == 0 ? ".\n" : sep == 1 ? ", " : sep == 2 ? "! " : sep == 3 ? std::string{'\x0C', '\xC8'} : " ";
    if (sep == 4) s += static_cast<char>(0x80 + (x >> 8) % 100);
  }
  return s;
}

// Feeds bytes to the predictor bit by bit as the coder does, and returns every prediction.
std::vector<int> predictions(Engine& engine, const std::string& bytes,
                             void (*after_update)(const Engine&, std::size_t) = nullptr) {
  std::vector<int> out;
  int p = 2048;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const int c = static_cast<unsigned char>(bytes[n]);
    for (int k = 7; k >= 0; --k) {
      ModelState& s = engine.core.state;
      s.bit = (c >> k) & 1;
      s.map_goal = s.bit ? s.map_target : 0;
      p = engine.predictor.update(p);
      out.push_back(p);
      if (after_update != nullptr) after_update(engine, n);
    }
  }
  return out;
}

TEST(FullModels, EveryModelAddsItsInputsEachBit) {
  Engine engine;
  engine.core.state.level = 4;
  engine.core.history.resize(engine.core.tally, 4);
  predictions(engine, sample_text().substr(0, 600), [](const Engine& e, std::size_t n) {
    const OrderModel* order = e.predictor.order_model();
    ASSERT_NE(order, nullptr);
    // Within the first byte only the bias, the match model, the run tables and the nine direct
    // predictors have inputs; from the second byte on, all 448.
    const bool first_byte = n == 0 && e.core.state.bit_position != 0;
    ASSERT_EQ(order->last_input_count(), first_byte ? 15 : 448) << n;
    ASSERT_EQ(e.core.cross.slot_input_mode, 3);
  });
}

TEST(FullModels, FreshEnginesPredictAlike) {
  // Two engines in one process must not share state: any static in a model would make the second
  // engine start from the first one's tables.
  const std::string text = sample_text();
  std::vector<int> first, second;
  {
    Engine engine;
    engine.core.state.level = 4;
    engine.core.history.resize(engine.core.tally, 4);
    first = predictions(engine, text);
  }
  {
    Engine engine;
    engine.core.state.level = 4;
    engine.core.history.resize(engine.core.tally, 4);
    second = predictions(engine, text);
  }
  EXPECT_EQ(first, second);

  // The text models learn: by the end the text's bits are predicted far better than even odds.
  long cost = 0;
  const std::size_t tail = first.size() - 8000;
  for (std::size_t i = tail; i < first.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i / 8]);
    const int bit = (c >> (7 - i % 8)) & 1;
    const int p = i == 0 ? 2048 : first[i - 1];
    cost += bit ? 4096 - p : p;
  }
  EXPECT_LT(cost / 8000, 500);
}

}  // namespace
}  // namespace zarvo
