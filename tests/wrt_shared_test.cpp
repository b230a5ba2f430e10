// The dictionaries a run shares and the state one stream leaves for the next: a stream decodes the same
// alone as after the run's other transforms, corruption spoils only streams read with the state it was
// found in, and several threads may load and read the dictionaries at once.
#include <gtest/gtest.h>

#include <thread>

#include "tests/wrt_support.hpp"

namespace zarvo::wrt_test {
namespace {

// Decodes listed bytes of stream from a fresh state, as an entry being unpacked is.
Decoded decode_alone(const WordDictionaries& dictionaries, const std::string& stream, std::size_t listed) {
  MemorySource source(stream);
  TransformState state;
  InverseTransform inverse(dictionaries, state, source);
  Decoded d;
  for (std::size_t i = 0; i < listed; ++i) d.text.push_back(static_cast<char>(inverse.get()));
  d.consumed = static_cast<std::int32_t>(inverse.consumed());
  d.rebuild_failed = inverse.rebuild_failed();
  return d;
}

// Pair 5 is where the forward transform's dictionary (its letters cleared) and the inverse's differ:
// CAF followed by the pair-5 e-acute comes back with the capital form, so the check stores it as it is.
TEST(SharedDictionaries, AStreamDecodesAloneAsAfterTheRunsOtherTransforms) {
  TransformBench run;
  run.install("temp_VLMX_dict1.dic", accented_dictionary(true));
  run.install("temp_VLMX_dict2.dic", small_dictionary());
  const std::vector<std::string> texts = {"Caf\x82 CAF\x90 the", "CAF\x82", "the cat CAF\x82"};
  std::vector<std::string> streams;
  for (const std::string& text : texts) {
    streams.push_back(run.forward(text));
    run.inverse_listed(streams.back(), text.size());  // the check
  }
  // A stream naming the other dictionary, and one with no dictionary, read in between.
  streams.push_back(stream_of(bytes({64, 132, 32, 128}), '2'));
  streams.push_back(stream_of("plain words", 0));
  const std::vector<std::string> expected = {texts[0], "CAF\x90", "the cat CAF\x90", "Hello the",
                                             "plain words"};
  for (std::size_t k = 0; k < streams.size(); ++k) {
    const Decoded after = decode_alone(run.dictionaries, streams[k], expected[k].size());
    TransformBench alone;
    alone.install("temp_VLMX_dict1.dic", accented_dictionary(true));
    alone.install("temp_VLMX_dict2.dic", small_dictionary());
    const Decoded first = decode_alone(alone.dictionaries, streams[k], expected[k].size());
    EXPECT_EQ(after.text, expected[k]) << k;
    EXPECT_EQ(first.text, after.text) << k;
    EXPECT_EQ(first.consumed, after.consumed) << k;
    EXPECT_EQ(first.rebuild_failed, after.rebuild_failed) << k;
  }
}

TEST(SharedDictionaries, CorruptionSpoilsOnlyStreamsReadWithTheStateItWasFoundIn) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", small_dictionary());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench.inverse(stream_of(bytes({'a', 200}))).rebuild_failed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File is corrupted!\n");
  ASSERT_TRUE(bench.state.corrupted);
  const std::string next = stream_of(bytes({132, 32, 128}));
  const Decoded fresh = decode_alone(bench.dictionaries, next, 9);
  EXPECT_EQ(fresh.text, "hello the");
  EXPECT_FALSE(fresh.rebuild_failed);
  // The state the corruption was found in cuts the next stream after its first token.
  EXPECT_TRUE(bench.inverse_listed(next, 9).rebuild_failed);
}

// Every thread meets the dictionaries unloaded: the first uses load them while others read.
TEST(SharedDictionaries, ThreadsLoadAndReadTheDictionariesAtOnce) {
  TransformBench bench;
  bench.install("temp_VLMX_dict1.dic", small_dictionary());
  Dictionary accented = accented_dictionary(true);
  accented.words.insert(accented.words.end(), {"of", "and", "to", "hello"});
  bench.install("temp_VLMX_dicta.dic", accented);
  struct Case {
    std::string stream;
    std::string text;
  };
  const std::vector<Case> cases = {
      {stream_of(bytes({64, 132, 32, 128, 32, 7, 133})), "Hello the NATIONAL"},
      // Pair 5 leaves 0x80 and 0x82 out of the code bytes: "the" is 0x83 there, 0x81 in pair 0.
      {stream_of(bytes({7, 'c', 'a', 'f', 0x82, 32, 0x83}), 'a', 5), "CAF\x90 the"},
      {stream_of(bytes({64, 0x81, 32, 0x85}), 'a', 0), "The hello"},
      {stream_of(bytes({0x83, 32, 0x82}), 'a', 0), "and of"},
  };
  constexpr int kThreads = 8;
  std::vector<std::vector<Decoded>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const Case& c = cases[static_cast<std::size_t>(t + round) % cases.size()];
        results[static_cast<std::size_t>(t)].push_back(
            decode_alone(bench.dictionaries, c.stream, c.text.size()));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < 20; ++round) {
      const Case& c = cases[static_cast<std::size_t>(t + round) % cases.size()];
      const Decoded& d = results[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)];
      EXPECT_EQ(d.text, c.text) << t << " " << round;
      EXPECT_FALSE(d.rebuild_failed) << t << " " << round;
    }
  }
}

}  // namespace
}  // namespace zarvo::wrt_test
