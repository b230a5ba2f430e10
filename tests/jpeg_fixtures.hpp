// The small JPEG files of tests/fixtures/jpeg/, read whole.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zarvo {

inline std::string jpeg_fixture(const std::string& name) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tests/fixtures/jpeg/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zarvo
