/*
 * Pins the outcomes of the cache override through a fake lookup, so the process's real environment
 * plays no part.
 */
#include "platform/desktop/user_directories.h"

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace orvalise::platform {
namespace {

// Any name but the expected one reads as unset, so a lookup of the wrong variable would fail the
// first expectation.
std::optional<std::string> overrideFor(const char* value) {
  return cacheDirectoryOverride([&](const char* name) -> const char* {
    return std::string_view(name) == "ORVALISE_CACHE_DIR" ? value : nullptr;
  });
}

TEST(CacheDirectoryOverride, AnAbsolutePathWinsAndARelativeOneIsRefused) {
  EXPECT_EQ(overrideFor("/tmp/run-cache"), "/tmp/run-cache");
  EXPECT_EQ(overrideFor(nullptr), std::nullopt);
  EXPECT_EQ(overrideFor(""), std::nullopt);
  EXPECT_THROW(overrideFor("cache"), PlatformError);
}

}  // namespace
}  // namespace orvalise::platform
