#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace orvalise::platform {

// The fixture of the platform tests that work in one fresh directory, removed
// with everything in it after each test.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch_.at(name); }
  static std::string readFile(const std::string& path) { return testing::readFile(path); }

  testing::ScratchDir scratch_;
  const std::string dir_ = scratch_.path();
};

}  // namespace orvalise::platform
